/*
 * Downloads one tax ID's invoices from KSeF for each configured subject type and files them in
 * local storage and the database. download_new_invoices checks the session, fixes the run's tax ID
 * and storage roots, then for each subject type picks a start date, estimates how many invoices
 * are new from at most two newest-first listing pages, and uses a batch export above
 * BATCH_EXPORT_THRESHOLD or one request per invoice otherwise, falling back to the latter when an
 * export fails with nothing stored. Both paths report each invoice to a SyncBookmarkTracker, and
 * the bookmark is saved only when it moved past the start. _session_seen_ksef and _failed_in_run
 * live for one run across all subject types, so an invoice listed under two types is handled once.
 * Every API call first waits on the shared pacing object and is recorded after success or a
 * KSeFAPIError.
 */
#include "ksef/ksef_downloader.h"

#include "database/db_manager.h"
#include "ksef/export_processor.h"
#include "ksef/ksef_errors.h"
#include "ksef/ksef_session.h"
#include "ksef/sync_bookmarks.h"
#include "parsers/zip_handler.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <deque>
#include <stdexcept>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcDownloader, "Mirelund.ksef.downloader")

using std::chrono::milliseconds;
using std::chrono::seconds;

// Appended to error_details wherever a cancel check stops work, so a cancelled result never
// carries empty error details.
const QString CANCELLED = QStringLiteral("Anulowano przez użytkownika");
// Listings and exports select by the date KSeF stored the invoice for good: KSeF's high-water mark
// vouches for that date only, and an invoice accepted early but stored late still lies after the bookmark.
const char* const LISTING_DATE_TYPE = "PermanentStorage";
// The smallest span that a listing refused as too long is split into.
constexpr qint64 SMALLEST_SPLIT_SECS = 3600;

// A failure of one invoice, worded for its error text.
class InvoiceFailure : public std::runtime_error
{
public:
    // The text goes through toStdString, so what() carries it; the processing loops catch it as
    // std::exception and count it as one invoice's error.
    explicit InvoiceFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// One entry of a metadata page: the number is empty when the entry has no string ksefNumber, and
// storage_date is unset when permanentStorageDate is missing or unreadable.
struct ListedInvoice
{
    QString ksef_number;
    std::optional<QDateTime> storage_date;
};

struct Listing
{
    std::vector<ListedInvoice> invoices;
    bool has_more = false;
    // Set when KSeF cut the listing; paging then restarts from the last storage date seen instead
    // of moving to the next offset.
    bool truncated = false;
    // KSeF's permanentStorageHwmDate for the listing, handed to the tracker as the date it vouches
    // for.
    std::optional<QDateTime> hwm;
};

// A missing or non-string field gives nullopt; otherwise the result is whatever read_ksef_time
// makes of the text.
std::optional<QDateTime> time_field(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? read_ksef_time(json_text(*it)) : std::nullopt;
}

// A missing or non-boolean field reads as false, so an answer without hasMore ends the paging.
bool bool_field(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The list is taken from "invoices", or from "invoiceMetadataList" only when "invoices" is absent;
// an answer that is not an object gives an empty listing with has_more false. Non-object entries
// are dropped, but entries without a number are kept so their storage date can still move the
// continuation point.
Listing read_listing(const Json& answer)
{
    Listing listing;
    if (!answer.is_object())
        return listing;
    auto list = answer.find("invoices");
    if (list == answer.end())
        list = answer.find("invoiceMetadataList");
    if (list != answer.end() && list->is_array()) {
        for (const Json& entry : *list) {
            if (!entry.is_object())
                continue;
            const auto number = entry.find("ksefNumber");
            listing.invoices.push_back({number != entry.end() && number->is_string() ? json_text(*number) : QString(),
                                        time_field(entry, "permanentStorageDate")});
        }
    }
    listing.has_more = bool_field(answer, "hasMore");
    listing.truncated = bool_field(answer, "isTruncated");
    listing.hwm = time_field(answer, "permanentStorageHwmDate");
    return listing;
}

// Keeps page order and duplicates and leaves out empty numbers, so its size can be smaller than
// the page's entry count.
QStringList numbers_of(const Listing& listing)
{
    QStringList numbers;
    for (const ListedInvoice& invoice : listing.invoices)
        if (!invoice.ksef_number.isEmpty())
            numbers << invoice.ksef_number;
    return numbers;
}

// Used only in progress texts; the day is the one in the QDateTime's own time spec.
QString day_text(const QDateTime& when)
{
    return when.toString(QStringLiteral("dd.MM.yyyy"));
}

// Sizes are compared first, so files of different length are never read; a file that cannot be
// opened counts as different, and both files are read whole into memory.
bool same_bytes(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    return fa.size() == fb.size() && fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) &&
           fa.readAll() == fb.readAll();
}

// Keeps millisecond precision and gives a fixed zero offset, the same time spec as
// KSEF_LAUNCH_DATE.
QDateTime utc_of(std::chrono::system_clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toOffsetFromUtc(0);
}

} // namespace

// A function-local static, built once on first call; C++ makes that first initialisation safe
// across threads.
const QMap<QString, QString>& SUBJECT_TYPE_LABELS()
{
    static const QMap<QString, QString> labels{{QStringLiteral("Subject1"), QStringLiteral("Faktury sprzedażowe")},
                                               {QStringLiteral("Subject2"), QStringLiteral("Faktury zakupowe")},
                                               {QStringLiteral("Subject3"), QStringLiteral("Faktury jako Podmiot3")}};
    return labels;
}

// A subject type with no label is shown as given.
QString subject_type_label(const QString& subject_type)
{
    return SUBJECT_TYPE_LABELS().value(subject_type, subject_type);
}

// Midnight at the start of 2022 at a fixed zero offset from UTC.
QDateTime KSEF_LAUNCH_DATE()
{
    return QDateTime(QDate(2022, 1, 1), QTime(0, 0), Qt::OffsetFromUTC, 0);
}

// Splits [start, end) into back-to-back periods of at most MAX_DATE_RANGE_DAYS days, each starting
// where the last ended, the final one cut at end. For a limit of N days a span of 2N+1 days gives
// three periods, the last one day long; start at or after end gives none.
std::vector<DownloadPeriod> download_periods(const QDateTime& start, const QDateTime& end)
{
    std::vector<DownloadPeriod> periods;
    for (QDateTime from = start; from < end;) {
        const QDateTime to = std::min(from.addDays(MAX_DATE_RANGE_DAYS), end);
        periods.push_back({from, to});
        from = to;
    }
    return periods;
}

// _context is built from _options.sleeper after options was moved in, so _options must be
// initialised first, which C++ decides by declaration order. A pacing object given in the options
// is shared; otherwise a new one runs on _options.steady.
KSeFDownloader::KSeFDownloader(KSeFSession& session, DatabaseManager& db_manager, ConfigManager& config,
                               InvoiceXmlParser xml_parser_fn, InvoicePdfGenerator pdf_gen_fn,
                               DownloadProgress progress_callback, std::function<bool()> cancel_check,
                               KSeFDownloaderOptions options)
    : _session(session), _db(db_manager), _config(config), _parse(std::move(xml_parser_fn)),
      _render_pdf(std::move(pdf_gen_fn)),
      _options(std::move(options)), _context{_options.sleeper, std::move(cancel_check), std::move(progress_callback)},
      _pacing(_options.pacing)
{
    if (!_pacing)
        _pacing = std::make_shared<KSeFRequestPacing>(_options.steady);
}

KSeFDownloader::~KSeFDownloader() = default;

// An injected clock replaces the system clock for every "now" the downloader uses.
QDateTime KSeFDownloader::_now() const
{
    return utc_of(_options.clock ? _options.clock() : std::chrono::system_clock::now());
}

// Returns failed at once, before any setting is read, when there is no session or the token cannot
// be refreshed. Per subject type the counts are summed, the latest last_sync_date is kept, an
// exception becomes one "Nieoczekiwany błąd" detail and the loop goes on, while a rate limit ends
// the run so the remaining types are not tried.
DownloadResult KSeFDownloader::download_new_invoices(const std::optional<QDateTime>& since)
{
    DownloadResult run;
    if (!_session.is_authenticated()) {
        run.error_details << QStringLiteral("Brak aktywnej sesji KSeF");
        run.failed = true;
        return run;
    }
    if (!_session.refresh_if_needed()) {
        run.error_details << QStringLiteral("Nie udało się odświeżyć tokenu");
        run.failed = true;
        return run;
    }
    // The session was opened for one tax ID; the setting may have moved on since.
    _run_nip = _session.nip().isEmpty() ? get_run_nip(_config) : std::optional<QString>(_session.nip());
    // Called before any subject type reads its last sync date below.
    migrate_sync_dates(_config);
    const QStringList subject_types = get_subject_types(_config);
    // Both sets span all subject types of this run and are cleared only here, at its start.
    _session_seen_ksef.clear();
    _failed_in_run.clear();
    const StoragePaths paths(_config);
    _xml_root = paths.get_xml_storage_path();
    _pdf_root = paths.get_pdf_storage_path();
    qCInfo(lcDownloader).noquote() << "[DOWNLOAD] run started for" << subject_types.join(QLatin1Char(','))
                                   << (since ? QStringLiteral("since ") + ksef_time_text(*since) : QString());

    for (const QString& subject_type : subject_types) {
        // Checked between subject types only; counts already gathered stay in the result.
        if (_is_cancelled()) {
            run.error_details << CANCELLED;
            break;
        }
        _report_progress(0, 0,
                         QStringLiteral("%1 — rozpoczynam synchronizację...").arg(subject_type_label(subject_type)));
        DownloadResult part;
        try {
            part = _download_for_subject_type(subject_type, since);
        } catch (const std::exception& e) {
            part.error_details << QStringLiteral("Nieoczekiwany błąd: %1").arg(failure_text(e));
            part.failed = true;
        }
        run.failed = run.failed || part.failed;
        run.total_found += part.total_found;
        run.downloaded += part.downloaded;
        run.skipped += part.skipped;
        run.errors += part.errors;
        run.error_details << part.error_details;
        // The run reports the latest bookmark saved by any subject type.
        if (part.last_sync_date && (!run.last_sync_date || *part.last_sync_date > *run.last_sync_date))
            run.last_sync_date = part.last_sync_date;
        if (part.rate_limited) {
            run.rate_limited = true;
            break;
        }
    }
    qCInfo(lcDownloader).noquote() << QStringLiteral("[DOWNLOAD] run done: found %1, new %2, skipped %3, errors %4%5")
                                          .arg(run.total_found)
                                          .arg(run.downloaded)
                                          .arg(run.skipped)
                                          .arg(run.errors)
                                          .arg(run.rate_limited ? QStringLiteral(", rate limited") : QString());
    return run;
}

// The start is the given since, else the saved bookmark, else MAX_DATE_RANGE_DAYS before now; a
// start later than now is pulled back to one hour before now. A rate limit on the estimate longer
// than RATE_LIMIT_GIVE_UP_S ends the type; a shorter one is waited out with a countdown, a true
// answer from countdown_wait being treated as cancellation, and then the estimate is tried once
// more.
DownloadResult KSeFDownloader::_download_for_subject_type(const QString& subject_type,
                                                          const std::optional<QDateTime>& since)
{
    const QDateTime now = _now();
    const QString label = subject_type_label(subject_type);
    QDateTime start = since ? *since : get_last_sync_date(_config, _run_nip, subject_type).value_or(QDateTime());
    if (!start.isValid())
        start = now.addDays(-MAX_DATE_RANGE_DAYS);
    if (start > now)
        start = now.addSecs(-3600);

    DownloadResult result;
    const auto limit_text = [](int wait) {
        return QStringLiteral("Limit API KSeF (%1s) — spróbuj za kilka minut").arg(wait);
    };
    int estimate = 0;
    try {
        estimate = _estimate_invoice_count(subject_type, start, now);
    } catch (const KSeFRateLimitError& e) {
        if (e.retry_after() > RATE_LIMIT_GIVE_UP_S) {
            result.rate_limited = true;
            result.failed = true;
            result.error_details << limit_text(e.retry_after());
            return result;
        }
        if (countdown_wait(seconds(e.retry_after()),
                           QStringLiteral("%1 — Limit API KSeF, ponawiam za {remaining}s...").arg(label), nullptr,
                           _context)) {
            result.error_details << CANCELLED;
            return result;
        }
        try {
            estimate = _estimate_invoice_count(subject_type, start, now);
        } catch (const KSeFRateLimitError& again) {
            result.rate_limited = true;
            result.failed = true;
            result.error_details << limit_text(again.retry_after());
            return result;
        }
    }
    qCInfo(lcDownloader).noquote() << "[STRATEGY]" << subject_type << "estimate" << estimate
                                   << (estimate > BATCH_EXPORT_THRESHOLD ? "-> batch export" : "-> single downloads");

    // When the export has errors and stored nothing, its bookmark was not saved, and the same span
    // is fetched again one invoice at a time.
    if (estimate > BATCH_EXPORT_THRESHOLD) {
        _report_progress(
            0, 0, QStringLiteral("%1 — Szacunkowo ~%2 faktur, tryb eksportu paczki...").arg(label).arg(estimate));
        result = _download_via_batch_export(subject_type, start, now, label);
        if (result.error_details.isEmpty() || result.downloaded > 0)
            return result;
        qCWarning(lcDownloader).noquote()
            << "[STRATEGY] batch export failed, single downloads:" << result.error_details.join(QStringLiteral("; "));
        _report_progress(
            0, 0,
            QStringLiteral("%1 — Eksport paczki nie powiódł się, przełączam na pobieranie pojedyncze...").arg(label));
    }
    return _download_via_individual_get(subject_type, start, now, label);
}

// Lists by the permanent storage date. Pacing waits silently beforehand, and the call is recorded
// on success and on a KSeFAPIError; other exceptions pass on unrecorded.
Json KSeFDownloader::_query_metadata(const QString& subject_type, const QDateTime& from, const QDateTime& to,
                                     int page_offset, int page_size, const QString& sort_order)
{
    const Json filters = {
        {"subjectType", ustr(subject_type)},
        {"dateRange",
         {{"dateType", LISTING_DATE_TYPE}, {"from", ustr(ksef_time_text(from))}, {"to", ustr(ksef_time_text(to))}}}};
    _pace(KSeFRequestKind::MetadataQuery, QString(), nullptr);
    try {
        Json answer =
            _session.client().query_invoice_metadata(_access_token(), filters, page_offset, page_size, sort_order);
        _pacing->record(KSeFRequestKind::MetadataQuery);
        return answer;
    } catch (const KSeFAPIError&) {
        _pacing->record(KSeFRequestKind::MetadataQuery);
        throw;
    }
}

// With no message the exact wait is slept; with a message the countdown runs whole seconds plus
// one: a wait of 2300 ms gives floor 2 s + 1 = 3 s.
void KSeFDownloader::_pace(KSeFRequestKind kind, const QString& message, const DownloadResult* running)
{
    const milliseconds wait = _pacing->wait_time(kind);
    if (wait <= milliseconds::zero())
        return;
    if (message.isEmpty())
        cancellable_sleep(wait, _context);
    else // whole seconds of the wait plus one, counted down
        countdown_wait(seconds(std::chrono::floor<seconds>(wait).count() + 1), message, running, _context);
}

// The result of refresh_if_needed is not checked; whatever token the session holds afterwards is
// returned.
QString KSeFDownloader::_access_token()
{
    // A long run (hours under KSeF's hourly limits) outlives one access token: it is renewed as it nears
    // its end. A failed renewal leaves the old token, which KSeF then refuses for that request.
    if (_session._needs_refresh())
        _session.refresh_if_needed();
    return _session.access_token();
}

// A database failure becomes a std::runtime_error with the database's text, which callers catch as
// one invoice's or one subject type's error.
QSet<QString> KSeFDownloader::_stored_numbers(const QStringList& numbers)
{
    DbResult<QSet<QString>> stored = _db.get_existing_ksef_numbers(numbers);
    if (!stored.success)
        throw std::runtime_error(stored.error.toStdString());
    return stored.value;
}

// Gives an estimate, not a count, of unstored invoices, reading newest first. An empty first page
// gives 0; a last first page gives its new count; a first page with nothing new gives 0 even when
// more pages exist. Otherwise a second page is read: 40 new then 10 new with no more pages gives
// 50, while a second page with more behind it and something new gives beyond. A rate limit on the
// first page propagates for the caller's retry; any other failure gives beyond, which chooses the
// batch export.
int KSeFDownloader::_estimate_invoice_count(const QString& subject_type, const QDateTime& from, const QDateTime& to)
{
    const int beyond = BATCH_EXPORT_THRESHOLD + 1;
    const auto new_on = [&](const Listing& page) {
        const QStringList numbers = numbers_of(page);
        return static_cast<int>(numbers.size() - _stored_numbers(numbers).size());
    };
    Json first;
    try {
        first = _query_metadata(subject_type, from, to, 0, ESTIMATE_PAGE_SIZE, QStringLiteral("Desc"));
    } catch (const KSeFRateLimitError&) {
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcDownloader).noquote() << "[ESTIMATE] first page failed:" << failure_text(e);
        return beyond;
    }
    try {
        const Listing page0 = read_listing(first);
        if (page0.invoices.empty())
            return 0;
        const int new1 = new_on(page0);
        if (!page0.has_more)
            return new1;
        if (new1 == 0)
            return 0;
        const Listing page1 =
            read_listing(_query_metadata(subject_type, from, to, 1, ESTIMATE_PAGE_SIZE, QStringLiteral("Desc")));
        const int new2 = new_on(page1);
        return !page1.has_more || new2 == 0 ? new1 + new2 : beyond;
    } catch (const std::exception& e) {
        qCWarning(lcDownloader).noquote() << "[ESTIMATE] failed:" << failure_text(e);
        return beyond;
    }
}

// The bookmark only moves forward: when the tracker's value is not after start nothing is saved
// and last_sync_date stays unset.
void KSeFDownloader::_save_bookmark(const QString& subject_type, const QDateTime& start,
                                    const SyncBookmarkTracker& tracker, DownloadResult& result)
{
    const QDateTime bookmark = tracker.bookmark();
    if (bookmark <= start) {
        qCInfo(lcDownloader).noquote() << "[SYNC_DATE]" << subject_type << "bookmark stays at" << ksef_time_text(start);
        return;
    }
    save_last_sync_date(_config, _run_nip, bookmark, subject_type);
    result.last_sync_date = bookmark;
}

// Runs exports back to back while KSeF marks them truncated, each starting at the previous one's
// last permanent storage date. An exporter from the options replaces the processor; the built
// lambda captures processor by reference, which outlives it within this call. Every failure or
// cancellation marks the tracker incomplete before leaving the loop.
DownloadResult KSeFDownloader::_download_via_batch_export(const QString& subject_type, const QDateTime& start,
                                                          const QDateTime& now, const QString& label)
{
    DownloadResult result;
    SyncBookmarkTracker tracker(start);
    // One processor per subject type's batch path: the public key is fetched once for all its exports.
    std::optional<KSeFExportProcessor> processor;
    BatchExporter exporter = _options.exporter;
    if (!exporter) {
        processor.emplace(_session, _config, _context.progress, _context.cancel_check);
        exporter = [&processor](const QString& type, const QDateTime& from, const QDateTime& to,
                                const QString& folder) { return processor->export_invoices(type, from, to, folder); };
    }
    QDateTime export_start = start;
    for (int k = 1;; ++k) {
        if (_is_cancelled()) {
            result.error_details << CANCELLED;
            tracker.incomplete();
            break;
        }
        _report_progress(result.downloaded + result.skipped, result.total_found,
                         QStringLiteral("%1 — Eksport paczki #%2: %3 – %4...")
                             .arg(label)
                             .arg(k)
                             .arg(day_text(export_start), day_text(now)),
                         &result);
        // Removed with its files when it leaves scope at the end of each iteration, after the XMLs
        // were filed into storage.
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ksef_batch_XXXXXX"));
        if (!folder.isValid()) {
            result.error_details
                << QStringLiteral("Nie można utworzyć folderu tymczasowego: %1").arg(folder.errorString());
            result.failed = true;
            tracker.incomplete();
            break;
        }
        const ExportResult exported = exporter(subject_type, export_start, now, folder.path());
        if (!exported.error.isEmpty()) {
            result.error_details << exported.error;
            result.failed = true;
            tracker.incomplete();
            break;
        }
        if (!exported.xml_paths.isEmpty()) {
            _report_progress(
                result.downloaded + result.skipped, result.total_found + exported.invoice_count,
                QStringLiteral("%1 — Przetwarzanie %2 faktur z eksportu...").arg(label).arg(exported.invoice_count),
                &result);
            try {
                _process_exported_xmls(exported.xml_paths, result, label, exported.storage_dates, &tracker);
            } catch (const std::exception& e) {
                result.error_details << QStringLiteral("Nieoczekiwany błąd: %1").arg(failure_text(e));
                result.failed = true;
                tracker.incomplete();
                break;
            }
            if (!tracker.complete()) // cancelled while processing
                break;
        }
        // The export's high-water mark is stored in the settings only when the run has a tax ID,
        // but reaches the tracker either way when readable.
        if (exported.hwm_date) {
            if (_run_nip)
                _config.set_export_hwm_date(*_run_nip, subject_type, *exported.hwm_date);
            if (const auto hwm = read_ksef_time(*exported.hwm_date))
                tracker.high_water_mark(*hwm);
        }
        if (!exported.is_truncated)
            break;
        const auto next =
            exported.last_permanent_storage_date ? read_ksef_time(*exported.last_permanent_storage_date) : std::nullopt;
        if (!next) {
            // A cut-off package that names no place to go on from: what lies after it is unknown.
            qCWarning(lcDownloader).noquote() << "[DOWNLOAD] truncated export without a continuation date";
            tracker.incomplete();
            break;
        }
        export_start = *next;
    }
    // A failed export with nothing stored falls back to single downloads, which set the bookmark.
    if (result.error_details.isEmpty() || result.downloaded > 0)
        _save_bookmark(subject_type, start, tracker, result);
    return result;
}

// A file's number is its base name; of two files with one number the later path wins and the
// number is handled once. Numbers seen earlier in the run are not counted again: with 10 files, 2
// seen and 5 stored (1 of them seen), total_found grows by 8 and new_count is 10 − 2 − 4 = 4.
// Parse and storage failures are counted as errors, remembered in _failed_in_run and reported as
// not done so they hold the bookmark.
void KSeFDownloader::_process_exported_xmls(const QStringList& paths, DownloadResult& result, const QString& label,
                                            const QHash<QString, QString>& storage_dates, SyncBookmarkTracker* tracker)
{
    QStringList numbers;
    QHash<QString, QString> path_of;
    for (const QString& path : paths) {
        const QString number = QFileInfo(path).completeBaseName();
        if (!path_of.contains(number))
            numbers << number;
        path_of.insert(number, path);
    }
    const QSet<QString> stored = _stored_numbers(numbers);
    QSet<QString> cross;
    for (const QString& number : numbers)
        if (_session_seen_ksef.contains(number))
            cross.insert(number);
    result.total_found += static_cast<int>(numbers.size() - cross.size());
    const int new_count = static_cast<int>(numbers.size() - cross.size() - (stored - cross).size());

    const auto listed = [&](const QString& number, bool done) {
        if (tracker)
            tracker->listed(read_ksef_time(storage_dates.value(number)), done);
    };
    for (const QString& number : numbers) {
        if (_is_cancelled()) {
            result.error_details << CANCELLED;
            if (tracker)
                tracker->incomplete();
            return;
        }
        // Already handled under another type or export: it is done for the bookmark unless it
        // failed earlier in this run.
        if (cross.contains(number)) {
            listed(number, !_failed_in_run.contains(number));
            continue;
        }
        _session_seen_ksef.insert(number);
        if (stored.contains(number)) {
            ++result.skipped;
            listed(number, true);
            continue;
        }
        _report_progress(result.downloaded + result.skipped + 1, result.total_found,
                         QStringLiteral("%1 — Przetwarzanie %2/%3: %4")
                             .arg(label)
                             .arg(result.downloaded + 1)
                             .arg(new_count)
                             .arg(number),
                         &result);
        try {
            const std::optional<Invoice> invoice = _parse(path_of.value(number));
            if (!invoice)
                throw InvoiceFailure(QStringLiteral("Failed to parse XML: %1").arg(number));
            // False means another run stored it meanwhile, so it counts as skipped.
            if (_file_and_store(*invoice, path_of.value(number), number, QStringLiteral("DB insert failed")))
                ++result.downloaded;
            else
                ++result.skipped;
            listed(number, true);
        } catch (const std::exception& e) {
            ++result.errors;
            result.error_details << QStringLiteral("%1: %2").arg(number, failure_text(e));
            _failed_in_run.insert(number);
            listed(number, false);
        }
    }
}

// Periods sit in a deque so a span KSeF refuses can be replaced at the front by its two halves.
// Then total grows by one and i is stepped back, so the first half keeps the refused period's
// number: period 2/3 refused becomes 2/4 and 3/4. The bookmark is saved after every ending,
// failures included, since the tracker's incomplete marks decide how far it may go.
DownloadResult KSeFDownloader::_download_via_individual_get(const QString& subject_type, const QDateTime& start,
                                                            const QDateTime& now, const QString& label)
{
    DownloadResult result;
    SyncBookmarkTracker tracker(start);
    const std::vector<DownloadPeriod> planned = download_periods(start, now);
    std::deque<DownloadPeriod> periods(planned.begin(), planned.end());
    int total = std::max<int>(1, static_cast<int>(periods.size()));
    for (int i = 1; !periods.empty(); ++i) {
        if (_is_cancelled()) {
            result.error_details << CANCELLED;
            tracker.incomplete();
            break;
        }
        const DownloadPeriod period = periods.front();
        periods.pop_front();
        const QString chunk = QStringLiteral("%1 — Okres %2/%3").arg(label).arg(i).arg(total);
        _report_progress(result.downloaded + result.skipped, result.total_found,
                         QStringLiteral("%1: %2 – %3").arg(chunk, day_text(period.from), day_text(period.to)), &result);
        try {
            if (!_download_date_range(period, result, chunk, subject_type, tracker))
                break;
        } catch (const KSeFRateLimitError& e) {
            result.error_details << QStringLiteral("Rate limit — odczekaj %1s").arg(e.retry_after());
            result.rate_limited = true;
            result.failed = true;
            tracker.incomplete();
            break;
        } catch (const KSeFAPIError& e) {
            const qint64 span = period.from.secsTo(period.to);
            // Only a refusal whose text contains "Zakres filtrowania" is split; any other API
            // error ends the subject type.
            if (e.text().contains(QLatin1String("Zakres filtrowania")) && span > SMALLEST_SPLIT_SECS) {
                // KSeF refused the span: both halves are asked for, so nothing of it is skipped.
                const QDateTime middle = period.from.addSecs(span / 2);
                qCInfo(lcDownloader).noquote() << "[DOWNLOAD] range refused, split at" << ksef_time_text(middle);
                periods.push_front({middle, period.to});
                periods.push_front({period.from, middle});
                ++total;
                --i;
                continue;
            }
            result.error_details << e.text();
            result.failed = true;
            tracker.incomplete();
            break;
        } catch (const std::exception& e) {
            result.error_details << QStringLiteral("Nieoczekiwany błąd: %1").arg(failure_text(e));
            result.failed = true;
            tracker.incomplete();
            break;
        }
    }
    _save_bookmark(subject_type, start, tracker, result);
    return result;
}

// Pages through one period in ascending storage order, MAX_PAGE_SIZE entries at a time. A
// truncated page restarts the listing at the last storage date seen with offset 0, so entries at
// that date come back, are found in _session_seen_ksef and are not fetched again. False, on
// cancellation or a truncated page without a date, makes the caller stop the subject type.
bool KSeFDownloader::_download_date_range(const DownloadPeriod& period, DownloadResult& result, const QString& label,
                                          const QString& subject_type, SyncBookmarkTracker& tracker)
{
    const QString prefix = label.isEmpty() ? QString() : label + QStringLiteral(" — ");
    QDateTime listing_start = period.from;
    int page_offset = 0;
    for (;;) {
        if (_is_cancelled()) {
            // Said in the result also here: a cancelled run must never look like a clean one.
            result.error_details << CANCELLED;
            tracker.incomplete();
            return false;
        }
        _report_progress(result.downloaded + result.skipped, result.total_found,
                         QStringLiteral("%1Pobieranie listy faktur (strona %2)...").arg(prefix).arg(page_offset + 1),
                         &result);
        // Rate limits on the listing are waited out by the helper; one it gives up on propagates
        // to the caller as KSeFRateLimitError.
        const Json answer = query_metadata_with_rate_limit_retry<KSeFRateLimitError>(
            [&] {
                return _query_metadata(subject_type, listing_start, period.to, page_offset, MAX_PAGE_SIZE,
                                       QStringLiteral("Asc"));
            },
            prefix, &result, _context);
        const Listing page = read_listing(answer);
        if (page.hwm)
            tracker.high_water_mark(*page.hwm);
        const QStringList numbers = numbers_of(page);
        const QSet<QString> stored = _stored_numbers(numbers);
        QSet<QString> cross;
        for (const QString& number : numbers)
            if (_session_seen_ksef.contains(number))
                cross.insert(number);
        // Counts every entry of the page, those without a number included, except ones already
        // handled in this run.
        result.total_found += static_cast<int>(page.invoices.size() - cross.size());
        if (!page.invoices.empty())
            _report_progress(
                result.downloaded + result.skipped, result.total_found,
                QStringLiteral("%1Znaleziono %2 faktur, przetwarzanie...").arg(prefix).arg(page.invoices.size()),
                &result);

        // The storage date of the last page entry that has one, taken before the number checks, so
        // empty-numbered, seen and stored entries move it too.
        std::optional<QDateTime> last_date;
        // Invoices of the page from `from` on were neither fetched nor stored: they hold the bookmark.
        const auto leave_page = [&](size_t from) {
            for (size_t rest = from; rest < page.invoices.size(); ++rest)
                tracker.listed(page.invoices[rest].storage_date, false);
        };
        for (size_t idx = 0; idx < page.invoices.size(); ++idx) {
            const ListedInvoice& listed = page.invoices[idx];
            const QString& number = listed.ksef_number;
            if (_is_cancelled()) {
                result.error_details << CANCELLED;
                leave_page(idx);
                tracker.incomplete();
                return false;
            }
            if (listed.storage_date)
                last_date = listed.storage_date;
            if (number.isEmpty())
                continue;
            if (cross.contains(number)) {
                tracker.listed(listed.storage_date, !_failed_in_run.contains(number));
                continue;
            }
            _session_seen_ksef.insert(number);
            if (stored.contains(number)) {
                ++result.skipped;
                tracker.listed(listed.storage_date, true);
                continue;
            }
            // The message counts downloads so far against found minus skipped, e.g. 12 downloaded,
            // 50 found, 8 skipped gives "12/42".
            _pace(KSeFRequestKind::InvoiceDownload,
                  QStringLiteral("%1Pobrano %2/%3 — limit API, następna za {remaining}s...")
                      .arg(prefix)
                      .arg(result.downloaded)
                      .arg(result.total_found - result.skipped),
                  &result);
            if (_is_cancelled()) {
                result.error_details << CANCELLED;
                // Inserted above but never fetched, so it leaves the seen set again.
                _session_seen_ksef.remove(number);
                leave_page(idx);
                tracker.incomplete();
                return false;
            }
            _report_progress(result.downloaded + result.skipped + 1, result.total_found,
                             QStringLiteral("%1Pobieranie %2/%3: %4")
                                 .arg(prefix)
                                 .arg(result.downloaded + 1)
                                 .arg(result.total_found - result.skipped)
                                 .arg(number),
                             &result);
            try {
                bool inserted = false;
                // Rate limits are waited out inside the helper; only one it gives up on reaches
                // the first catch below.
                download_with_rate_limit_retry<KSeFRateLimitError>(
                    [&] { inserted = _download_and_process_invoice(number); }, prefix, &result, _context);
                // Increments downloaded for a new row and skipped when the invoice was already in
                // the database.
                ++(inserted ? result.downloaded : result.skipped);
                tracker.listed(listed.storage_date, true);
            } catch (const KSeFRateLimitError& e) {
                ++result.errors;
                result.rate_limited = true;
                result.failed = true;
                result.error_details
                    << QStringLiteral("%1: Rate limit exceeded, retry after %2s").arg(number).arg(e.retry_after());
                _failed_in_run.insert(number);
                leave_page(idx);
                break;
            } catch (const std::exception& e) {
                ++result.errors;
                result.error_details << QStringLiteral("%1: %2").arg(number, failure_text(e));
                _failed_in_run.insert(number);
                tracker.listed(listed.storage_date, false);
            }
        }

        // An empty page ends the period even when KSeF says more follow, so paging cannot loop on
        // nothing.
        if (!page.has_more || page.invoices.empty())
            return true;
        if (page.truncated) {
            if (!last_date) {
                // Cut off without a date to go on from: what follows is unknown, so the period is not done.
                qCWarning(lcDownloader).noquote() << "[DOWNLOAD] truncated listing without a continuation date";
                tracker.incomplete();
                return false;
            }
            listing_start = *last_date;
            page_offset = 0;
        } else {
            ++page_offset;
        }
    }
}

// The XML is written under the invoice's own number in a temporary folder, which is removed on
// return, so filing sees that name. Pacing is recorded on success and on a KSeFAPIError; other
// exceptions pass on unrecorded.
bool KSeFDownloader::_download_and_process_invoice(const QString& ksef_number)
{
    QByteArray xml;
    try {
        xml = _session.client().download_invoice(_access_token(), ksef_number);
        _pacing->record(KSeFRequestKind::InvoiceDownload);
    } catch (const KSeFAPIError&) {
        _pacing->record(KSeFRequestKind::InvoiceDownload);
        throw;
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ksef_dl_XXXXXX"));
    if (!folder.isValid())
        throw InvoiceFailure(QStringLiteral("Cannot create a temporary folder: %1").arg(folder.errorString()));
    const QString path = folder.filePath(ksef_number + QStringLiteral(".xml"));
    QFile file(path);
    // Also a short write counts as failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        throw InvoiceFailure(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    const std::optional<Invoice> invoice = _parse(path);
    if (!invoice)
        throw InvoiceFailure(QStringLiteral("Failed to parse invoice XML: %1").arg(ksef_number));
    return _file_and_store(*invoice, path, ksef_number, QStringLiteral("DB insert failed for %1").arg(ksef_number));
}

// Tags the invoice with its number and the run's tax ID, files the XML by issue date, renders a
// PDF when a folder and a renderer exist, and inserts the row with a busy timeout of
// DOWNLOAD_INSERT_BUSY_MS. Returns true when inserted and false when the row was already present,
// and throws InvoiceFailure on a filing or database failure.
bool KSeFDownloader::_file_and_store(Invoice invoice, const QString& source_xml, const QString& ksef_number,
                                     const QString& db_failure_text)
{
    invoice.ksef_number = ksef_number;
    invoice.owner_nip = _run_nip;
    ZipHandler handler(_xml_root, _pdf_root, QString(), _run_nip);
    const StoredFiles filed = handler.copy_to_storage(source_xml, QString(), invoice.issue_date);
    if (!filed.success)
        throw InvoiceFailure(filed.error);
    // A run that ended between filing and storing left this very file under its own name: that copy
    // serves, so an invoice never lies in its folder twice.
    QString xml_path = filed.xml_path;
    // The path the source file's own name has in the folder chosen; a filed copy under another
    // name with the same bytes as this file is dropped in its favour.
    const QString own_name = QFileInfo(xml_path).dir().filePath(QFileInfo(source_xml).fileName());
    if (xml_path != own_name && same_bytes(own_name, xml_path)) {
        QFile::remove(xml_path);
        xml_path = own_name;
    }
    invoice.xml_path = xml_path;

    const QString pdf_dir = handler.get_pdf_subfolder_path(invoice.issue_date);
    const QString pdf = pdf_dir.isEmpty() || !_render_pdf ? QString() : _render_pdf(invoice, xml_path, pdf_dir);
    if (pdf.isEmpty())
        qCWarning(lcDownloader).noquote() << "[DOWNLOAD] PDF generation failed for" << ksef_number;
    // A missing PDF is stored as an empty but non-null string, and the invoice is stored anyway.
    invoice.pdf_path = pdf.isEmpty() ? QStringLiteral("") : pdf;

    switch (_db.insert_invoice(invoice, QStringLiteral("online"), DOWNLOAD_INSERT_BUSY_MS)) {
    case InsertStatus::inserted:
        return true;
    // Only a copy filed under another name is removed; the own-named file is the one the other run
    // filed.
    case InsertStatus::already_present:
        // Stored meanwhile by another run, which files under the invoice's own name.
        if (xml_path != own_name)
            QFile::remove(xml_path);
        return false;
    case InsertStatus::failed:
        break;
    }
    // Reached for InsertStatus::failed, and for any status the switch does not return on.
    throw InvoiceFailure(db_failure_text);
}

} // namespace mirelund
