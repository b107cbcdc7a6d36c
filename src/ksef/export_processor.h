#pragma once
// One encrypted batch export of KSeF for a subject type and period: a fresh AES key wrapped with the
// Ministry's public key, the export request, status polls until the package is ready, and the parts
// downloaded from their pre-signed addresses, checked, decrypted and unpacked into the caller's folder.
// Up to EXPORT_MAX_RETRIES attempts, each from scratch; waits go through the session client's sleeper and
// clock and look at the cancel check every second. Never throws: every outcome is an ExportResult.
#include "ksef/download_pacing.h"
#include "ksef/export_crypto.h"
#include "ksef/export_package.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace mirelund {

class ConfigManager;
class KSeFSession;

inline constexpr int EXPORT_WAIT_CAP_S = 120;         // longest wait between attempts on a rate limit
inline constexpr int EXPORT_CONCURRENCY_WAIT_S = 120; // wait after KSeF's "too many exports" (21182)
inline constexpr int POLL_RATE_LIMIT_CAP_S = 30;      // longest wait after a rate-limited status poll

class KSeFExportProcessor
{
public:
    // The session lends its client and, for every request afresh, its access token; the settings are not
    // consulted. The public key is cached for the processor's life while it is valid.
    KSeFExportProcessor(KSeFSession& session, ConfigManager& config, DownloadProgress progress_callback = {},
                        std::function<bool()> cancel_check = {});

    // The invoices whose permanent-storage date lies between from and to (sent with their own UTC
    // offsets), unpacked into `folder`, which the caller made and removes.
    ExportResult export_invoices(const QString& subject_type, const QDateTime& from, const QDateTime& to,
                                 const QString& folder);

    // One attempt. KSeF's failures and every other failure of the attempt are thrown for
    // export_invoices to sort; a cancel request returns a result carrying its text.
    ExportResult _execute_export(const QString& subject_type, const QDateTime& from, const QDateTime& to,
                                 const QString& folder);
    // The status answer once its processing code is not 100; nothing when cancelled. Throws the polling
    // time-out and the status request's failures other than a rate limit.
    std::optional<Json> _poll_export_status(const QString& reference_number);
    bool _is_cancelled() const;
    // True when cancelled before the time ran out.
    bool _cancellable_sleep(std::chrono::seconds duration) const;
    void _report_progress(int current, int total, const QString& message) const;

private:
    KSeFSession& _session;
    [[maybe_unused]] ConfigManager& _config; // the export reads no setting
    PacingContext _context;
    SystemClock _clock;
    ExportCryptoManager _crypto;
};

} // namespace mirelund
