#pragma once
// One download run: the new invoices of the run's tax ID, per configured subject type, from KSeF into
// the invoice store. Each subject type lists its period (paged metadata listings, or a batch export when
// more than BATCH_EXPORT_THRESHOLD invoices are new), fetches what the store lacks, and sends every
// invoice XML through one pipeline: parse, file under XML root / tax ID / month, render the PDF, store
// with the source "online". The sync bookmark of each subject type moves only as far as KSeF's listing
// vouches for: never past an invoice that was listed but not stored, and never from this computer's
// clock. Runs on the download worker thread; never throws.
#include "ksef/download_pacing.h"
#include "ksef/export_package.h"
#include "ksef/ksef_time.h"
#include "parsers/xml_parser.h"
#include "utils/json.h"
#include "utils/time_text.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mirelund {

class ConfigManager;
class DatabaseManager;
class KSeFSession;
class SyncBookmarkTracker;
class ZipHandler;

inline constexpr int MAX_PAGE_SIZE = 100;
inline constexpr int MAX_DATE_RANGE_DAYS = 89;
inline constexpr int BATCH_EXPORT_THRESHOLD = 10;
inline constexpr int ESTIMATE_PAGE_SIZE = 10;
// insert_invoice's busy time-out on a network store: a locked store fails the one invoice quickly.
inline constexpr int DOWNLOAD_INSERT_BUSY_MS = 3000;

// Label that begins the progress texts of a subject type; a type without one shows its own name.
const QMap<QString, QString>& SUBJECT_TYPE_LABELS();
QString subject_type_label(const QString& subject_type);
// Earliest start date that the missing-invoices dialog offers.
QDateTime KSEF_LAUNCH_DATE();

// The counters of a run or of one subject type (DownloadCounters), then what else it reports.
struct DownloadResult : DownloadCounters
{
    QStringList error_details; // every failure text, in the order it arose
    std::optional<QDateTime> last_sync_date;
    bool rate_limited = false;
    // The run stopped short of its end for a reason other than a cancel (no session, a failed token
    // renewal, a refused listing, a rate limit that did not clear, an unexpected error): a failure as a
    // whole even when no single invoice failed.
    bool failed = false;
};

// One listing period of the single-invoice path.
struct DownloadPeriod
{
    QDateTime from;
    QDateTime to;
};

// The periods of at most MAX_DATE_RANGE_DAYS that cover start to end, at least one.
std::vector<DownloadPeriod> download_periods(const QDateTime& start, const QDateTime& end);

// The batch export of one period into a folder (the export processor's export_invoices).
using BatchExporter = std::function<ExportResult(const QString& subject_type, const QDateTime& from,
                                                 const QDateTime& to, const QString& folder)>;
// Path of an invoice XML -> its record, or nothing when the file cannot be read.
using InvoiceXmlParser = std::function<std::optional<Invoice>(const QString& xml_path)>;
// (record, stored XML, output folder) -> path of the PDF, empty on failure.
using InvoicePdfGenerator =
    std::function<QString(const Invoice& invoice, const QString& xml_path, const QString& output_dir)>;

struct KSeFDownloaderOptions
{
    SystemClock clock;      // "now" of the run; default: the system clock
    KSeFSleeper sleeper;    // every wait; default: sleeps the thread
    SteadyClock steady;     // the pacers' clock; default: std::chrono::steady_clock
    BatchExporter exporter; // unset: KSeF's encrypted batch export (KSeFExportProcessor)
    // The pacers of the run; null: KSeF's published limits and DOWNLOAD_RATE_LIMIT per window.
    std::shared_ptr<KSeFRequestPacing> pacing;
};

class KSeFDownloader
{
public:
    KSeFDownloader(KSeFSession& session, DatabaseManager& db_manager, ConfigManager& config,
                   InvoiceXmlParser xml_parser_fn, InvoicePdfGenerator pdf_gen_fn,
                   DownloadProgress progress_callback = {}, std::function<bool()> cancel_check = {},
                   KSeFDownloaderOptions options = {});
    ~KSeFDownloader();

    void set_batch_exporter(BatchExporter exporter) { _options.exporter = std::move(exporter); }

    // One run; `since` replaces every subject type's bookmark as the start. Files and bookmarks go
    // under the session's tax ID (the active one of the settings only for a session without one).
    DownloadResult download_new_invoices(const std::optional<QDateTime>& since = std::nullopt);

    // --- the steps of a run (public for the tests) ---
    DownloadResult _download_for_subject_type(const QString& subject_type, const std::optional<QDateTime>& since);
    int _estimate_invoice_count(const QString& subject_type, const QDateTime& from, const QDateTime& to);
    DownloadResult _download_via_batch_export(const QString& subject_type, const QDateTime& start, const QDateTime& now,
                                              const QString& label);
    void _process_exported_xmls(const QStringList& paths, DownloadResult& result, const QString& label,
                                const QHash<QString, QString>& storage_dates = {},
                                SyncBookmarkTracker* tracker = nullptr);
    DownloadResult _download_via_individual_get(const QString& subject_type, const QDateTime& start,
                                                const QDateTime& now, const QString& label);

    bool _is_cancelled() const { return _context.is_cancelled(); }
    void _report_progress(int current, int total, const QString& message, const DownloadResult* running = nullptr) const
    {
        _context.report(current, total, message, running);
    }
    std::optional<QString> run_nip() const { return _run_nip; }

private:
    struct PageOutcome;
    Json _query_metadata(const QString& subject_type, const QDateTime& from, const QDateTime& to, int page_offset,
                         int page_size, const QString& sort_order);
    // One period; false when it stopped before its end (the tracker is then marked incomplete).
    bool _download_date_range(const DownloadPeriod& period, DownloadResult& result, const QString& label,
                              const QString& subject_type, SyncBookmarkTracker& tracker);
    // GETs, parses, files and stores one invoice; false when the store held it already. Throws on failure.
    bool _download_and_process_invoice(const QString& ksef_number);
    // Files, renders and stores one parsed invoice from `source_xml`. Throws the failure text.
    bool _file_and_store(Invoice invoice, const QString& source_xml, const QString& ksef_number,
                         const QString& db_failure_text);
    QSet<QString> _stored_numbers(const QStringList& numbers);
    QString _access_token();
    void _pace(KSeFRequestKind kind, const QString& message, const DownloadResult* running);
    void _save_bookmark(const QString& subject_type, const QDateTime& start, const SyncBookmarkTracker& tracker,
                        DownloadResult& result);
    QDateTime _now() const;

    KSeFSession& _session;
    DatabaseManager& _db;
    ConfigManager& _config;
    InvoiceXmlParser _parse;
    InvoicePdfGenerator _render_pdf;
    KSeFDownloaderOptions _options;
    PacingContext _context;
    std::shared_ptr<KSeFRequestPacing> _pacing;

    std::optional<QString> _run_nip;
    QSet<QString> _session_seen_ksef;
    QSet<QString> _failed_in_run; // seen and not stored: a later listing of them holds its bookmark too
    QString _xml_root;
    QString _pdf_root;
};

} // namespace mirelund
