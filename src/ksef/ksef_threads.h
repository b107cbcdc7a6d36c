#pragma once
// The two worker threads of the window's KSeF loop. KSeFAuthThread loads the certificate and opens a
// session for one tax ID; the session it made is handed to the window by its result signal.
// KSeFDownloadThread runs one download run of that session. Both end with exactly one result signal;
// nothing they do throws across the thread's edge.
#include "ksef/ksef_client.h"
#include "ksef/ksef_downloader.h"
#include "ksef/ksef_session.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

namespace mirelund {

class ConfigManager;
class DatabaseManager;

using KSeFSessionPtr = std::shared_ptr<KSeFSession>;

// Times and waits of the window's KSeF loop; tests move them onto a fake clock.
struct KSeFLoopHooks
{
    KSeFSessionTiming session_timing; // sessions and their clients; unset: the system's
    KSeFDownloaderOptions downloader; // clock, sleeper and pacing of the download runs
};

// What one download run reports to the window.
struct DownloadRunResult
{
    int total_found = 0;
    int downloaded = 0;
    int skipped = 0;
    int errors = 0;
    QStringList error_details;
    std::optional<QString> last_sync_date; // ISO 8601 with offset
    bool rate_limited = false;
    // The run failed as a whole (see DownloadResult::failed); shown as a failure even with errors 0.
    bool failed = false;
    QString nip; // the tax ID the run filed under

    static DownloadRunResult from(const DownloadResult& result, const QString& nip);
    // A worker that died on an exception: one error with its text.
    static DownloadRunResult failure(const QString& text, const QString& nip);
    // No single invoice failed, no message, no rate limit: the bookmarks may be written again.
    bool clean() const { return errors == 0 && error_details.isEmpty() && !rate_limited && !failed; }
    // The errors as the pill and the toast count them: a failed run counts at least one.
    int shown_errors() const { return failed ? std::max(errors, 1) : errors; }
};

class KSeFAuthThread : public QThread
{
    Q_OBJECT
public:
    // options: the environment's address and CA file (ksef_client_options); timing: the session's clock
    // and sleeper.
    KSeFAuthThread(QString cert_path, QString key_path, QString password, QString nip,
                   QString environment = QStringLiteral("prod"), KSeFClientOptions options = {},
                   KSeFSessionTiming timing = {}, QObject* parent = nullptr);
    QString nip() const { return _login.nip; }

Q_SIGNALS:
    // A KSeFSessionStatus value and a progress text.
    void status_changed(const QString& status, const QString& detail);
    void finished_signal(bool success, const QString& error, mirelund::KSeFSessionPtr session);

protected:
    void run() override;

private:
    const CertificateLoginRequest _login;
};

class KSeFDownloadThread : public QThread
{
    Q_OBJECT
public:
    // The store and the settings outlive the thread (the window stops its store workers before it
    // swaps or closes the store). options: clock, sleeper and pacing of the run (tests).
    KSeFDownloadThread(KSeFSessionPtr session, DatabaseManager& db_manager, ConfigManager& config,
                       std::optional<QDateTime> since = std::nullopt, KSeFDownloaderOptions options = {},
                       QObject* parent = nullptr);
    // Any thread; the run stops at the downloader's next cancel check.
    void request_cancel() { _cancel.store(true); }
    bool cancel_requested() const { return _cancel.load(); }
    KSeFSessionPtr session() const { return _session; }

Q_SIGNALS:
    void progress(int current, int total, const QString& message);
    void finished_signal(const mirelund::DownloadRunResult& result);

protected:
    void run() override;

private:
    void _on_progress(int current, int total, const QString& message) { Q_EMIT progress(current, total, message); }

    KSeFSessionPtr _session;
    DatabaseManager& _db;
    ConfigManager& _config;
    const std::optional<QDateTime> _since;
    KSeFDownloaderOptions _options;
    std::atomic_bool _cancel{false};
};

} // namespace mirelund

Q_DECLARE_METATYPE(mirelund::KSeFSessionPtr)
Q_DECLARE_METATYPE(mirelund::DownloadRunResult)
