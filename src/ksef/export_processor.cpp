/*
 * Runs a KSeF batch export with retries. export_invoices loops over up to EXPORT_MAX_RETRIES
 * attempts and sorts each attempt's exception. Rate limits and "too many exports" wait before the
 * next attempt. Retryable statuses and the attempt's own failures retry at once, and other KSeF
 * errors end the export. Each _execute_export fetches the public key, makes fresh key material,
 * starts the export, waits in _poll_export_status and hands the ready answer to
 * fetch_export_package. All waits and progress go through the one PacingContext, so a cancel
 * request ends any wait.
 */
#include "ksef/export_processor.h"

#include "ksef/ksef_errors.h"
#include "ksef/ksef_session.h"
#include "ksef/ksef_time.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace mirelund {

namespace {

using std::chrono::seconds;

// Codes from KSeF's failure body: 21181 ends the export with an empty, error-free result; 21182
// waits EXPORT_CONCURRENCY_WAIT_S and tries again.
constexpr int CODE_NOTHING_TO_EXPORT = 21181;
constexpr int CODE_TOO_MANY_EXPORTS = 21182;

// Processing codes 210 (expired) and 415 (KSeF could not unwrap the key): the next attempt, with a new
// key, may succeed.
class RetryableExportStatus : public KSeFAPIError
{
public:
    using KSeFAPIError::KSeFAPIError;
};

// A failure of the attempt's own work (public key, key material, part size, decryption, digest, ZIP).
class ExportAttemptFailure : public std::runtime_error
{
public:
    explicit ExportAttemptFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Reads status.code of a status answer; nothing when either level is missing or the code is not an
// integer.
std::optional<int> processing_code(const Json& status_answer)
{
    const Json status = status_answer.is_object() ? status_answer.value("status", Json()) : Json();
    const Json code = status.is_object() ? status.value("code", Json()) : Json();
    return code.is_number_integer() ? std::optional<int>(code.get<int>()) : std::nullopt;
}

QString code_text(const Json& status_answer)
{
    const Json status = status_answer.is_object() ? status_answer.value("status", Json()) : Json();
    return json_text(status.is_object() ? status.value("code", Json()) : Json());
}

ExportResult failed(const QString& text)
{
    ExportResult result;
    result.error = text;
    return result;
}

} // namespace

// Members are set in declaration order, so _clock is ready before _crypto receives it. The
// key-fetching lambda holds the session by reference, so the session must outlive the processor.
KSeFExportProcessor::KSeFExportProcessor(KSeFSession& session, ConfigManager& config,
                                         DownloadProgress progress_callback, std::function<bool()> cancel_check)
    : _session(session), _config(config), _context{session.client().options().sleeper, std::move(cancel_check),
                                                   std::move(progress_callback)},
      _clock(session.client().options().clock),
      _crypto([&session] { return session.client().get_public_key_certificates(); }, _clock)
{
}

ExportResult KSeFExportProcessor::export_invoices(const QString& subject_type, const QDateTime& from,
                                                  const QDateTime& to, const QString& folder)
{
    qCInfo(lcExportProcessor).noquote()
        << QStringLiteral("Export %1: %2 – %3").arg(subject_type, ksef_time_text(from), ksef_time_text(to));
    for (int attempt = 1; attempt <= EXPORT_MAX_RETRIES; ++attempt) {
        const bool last = attempt == EXPORT_MAX_RETRIES;
        try {
            return _execute_export(subject_type, from, to, folder);
        } catch (const KSeFRateLimitError& e) {
            if (last)
                return failed(QStringLiteral("Rate limit po %1 próbach: %2").arg(EXPORT_MAX_RETRIES).arg(e.text()));
            const int wait = std::min(e.retry_after(), EXPORT_WAIT_CAP_S);
            qCWarning(lcExportProcessor).noquote()
                << QStringLiteral("Export attempt %1 rate limited, next attempt in %2s").arg(attempt).arg(wait);
            if (_cancellable_sleep(seconds(wait)))
                return failed(QStringLiteral("Anulowano przez użytkownika"));
        } catch (const RetryableExportStatus& e) {
            qCWarning(lcExportProcessor).noquote()
                << QStringLiteral("Export attempt %1/%2 failed: %3").arg(attempt).arg(EXPORT_MAX_RETRIES).arg(e.text());
            if (last)
                return failed(e.text());
        } catch (const KSeFAPIError& e) {
            // Nothing to export counts as success: an empty result whose error is empty.
            if (e.error_code() == CODE_NOTHING_TO_EXPORT) {
                qCInfo(lcExportProcessor) << "Nothing to export in the period";
                return ExportResult{};
            }
            // Any other KSeF error ends the export on its first occurrence; 21182 ends it only on
            // the last attempt.
            if (e.error_code() != CODE_TOO_MANY_EXPORTS || last) {
                qCWarning(lcExportProcessor).noquote() << "Export failed:" << e.text();
                return failed(e.text());
            }
            qCWarning(lcExportProcessor).noquote()
                << QStringLiteral("Too many concurrent exports, attempt %1 waits %2s")
                       .arg(attempt)
                       .arg(EXPORT_CONCURRENCY_WAIT_S);
            _report_progress(
                0, 0, QStringLiteral("Limit równoczesnych eksportów — czekam %1s...").arg(EXPORT_CONCURRENCY_WAIT_S));
            if (_cancellable_sleep(seconds(EXPORT_CONCURRENCY_WAIT_S)))
                return failed(QStringLiteral("Anulowano przez użytkownika"));
        } catch (const std::exception& e) {
            qCWarning(lcExportProcessor).noquote() << QStringLiteral("Export attempt %1/%2 failed: %3")
                                                          .arg(attempt)
                                                          .arg(EXPORT_MAX_RETRIES)
                                                          .arg(failure_text(e));
            if (last)
                return failed(QStringLiteral("Eksport nie powiódł się: %1").arg(failure_text(e)));
        }
    }
    return failed(QStringLiteral("Eksport nie powiódł się")); // not reached: the last attempt always returns
}

// Each attempt starts from the public key and new key material, so a retry never reuses the key of
// a failed export.
ExportResult KSeFExportProcessor::_execute_export(const QString& subject_type, const QDateTime& from,
                                                  const QDateTime& to, const QString& folder)
{
    KSeFClient& client = _session.client();
    _report_progress(0, 0, QStringLiteral("Pobieranie klucza publicznego MF..."));
    QString error = _crypto.fetch_mf_public_key();
    if (!error.isEmpty())
        throw ExportAttemptFailure(error);

    _report_progress(0, 0, QStringLiteral("Generowanie kluczy szyfrujących..."));
    const std::optional<ExportKeyMaterial> keys = _crypto.generate_encryption_params(&error);
    if (!keys)
        throw ExportAttemptFailure(error);

    _report_progress(0, 0, QStringLiteral("Inicjowanie eksportu paczki faktur..."));
    // The range filters on the permanent-storage date, with both ends written by ksef_time_text.
    const Json filters = {
        {"subjectType", ustr(subject_type)},
        {"dateRange",
         {{"dateType", "PermanentStorage"}, {"from", ustr(ksef_time_text(from))}, {"to", ustr(ksef_time_text(to))}}}};
    const Json answer = client.initiate_export(_session.access_token(), filters, keys->encryption_request);
    const Json reference = answer.is_object() ? answer.value("referenceNumber", Json()) : Json();
    // A missing or empty reference is thrown as KSeFAPIError, so export_invoices ends the export
    // through that branch unless its code is 21181 or 21182.
    if (!reference.is_string() || reference.get<std::string>().empty())
        throw KSeFAPIError(QStringLiteral("No reference number in export response"));
    const QString reference_number = json_text(reference);
    qCInfo(lcExportProcessor).noquote() << "Export started:" << reference_number;

    const std::optional<Json> status = _poll_export_status(reference_number);
    // A cancel during the polls is returned, not thrown, so no further attempt follows it.
    if (!status)
        return failed(QStringLiteral("Anulowano podczas oczekiwania na eksport"));
    const std::optional<int> code = processing_code(*status);
    qCInfo(lcExportProcessor).noquote()
        << QStringLiteral("Export %1 finished with status %2").arg(reference_number, code_text(*status));
    // A status without an integer code becomes 0 and falls to the default branch. 210 and 415 are
    // retried. 420 and unknown codes end the export at once. 500 and 550 end it through
    // export_invoices' KSeFAPIError branch unless their code is 21181 or 21182.
    switch (code.value_or(0)) {
    case 200:
        break;
    case 210:
        throw RetryableExportStatus(QStringLiteral("Export expired (status 210)"));
    case 415:
        throw RetryableExportStatus(QStringLiteral("Export key decryption error (status 415)"));
    case 420:
        return failed(QStringLiteral("Zakres eksportu poza dostępnymi danymi (kod 420)"));
    case 500:
        throw KSeFAPIError(QStringLiteral("Export server error (status 500)"));
    case 550:
        throw KSeFAPIError(QStringLiteral("Export cancelled by server (status 550)"));
    default:
        return failed(QStringLiteral("Nieoczekiwany status eksportu: %1").arg(code_text(*status)));
    }

    // Pre-signed addresses take no token; the client checks each part's size against the package.
    const ExportPartDownload download = [&client](const ExportPartInfo& part) {
        return client.download_export_part(part.url, part.encrypted_size);
    };
    ExportResult result = fetch_export_package(*status, *keys, download, folder, _context);
    // The cancel text is compared to tell a cancel from a failure: only real failures are thrown
    // for another attempt.
    if (result.error == QString::fromUtf8(PARTS_CANCELLED))
        return result;
    if (!result.error.isEmpty())
        throw ExportAttemptFailure(result.error);
    qCInfo(lcExportProcessor).noquote() << QStringLiteral("Export %1: %2 invoice files, truncated: %3")
                                               .arg(reference_number)
                                               .arg(result.invoice_count)
                                               .arg(result.is_truncated ? QLatin1String("yes") : QLatin1String("no"));
    return result;
}

std::optional<Json> KSeFExportProcessor::_poll_export_status(const QString& reference_number)
{
    KSeFClient& client = _session.client();
    const auto start = _clock();
    int polls = 0;
    for (;;) {
        const auto elapsed = _clock() - start;
        // The limit is checked before each sleep, so the last poll can come later: at 595 s
        // elapsed it still sleeps 30 s and polls, and only the next round throws.
        if (elapsed > seconds(POLL_MAX_SECONDS))
            throw KSeFAPIError(QStringLiteral("Export polling timeout (%1s exceeded)").arg(POLL_MAX_SECONDS));
        _report_progress(0, 0,
                         QStringLiteral("Oczekiwanie na eksport... (%1s / %2s)")
                             .arg(std::chrono::duration_cast<seconds>(elapsed).count())
                             .arg(POLL_MAX_SECONDS));
        // The index stops at the table's end: polls 0, 1 and 2 wait 5, 10 and 20 s, and every poll
        // from the fourth on waits 30 s.
        const int interval = POLL_INTERVALS[std::min<size_t>(size_t(polls), std::size(POLL_INTERVALS) - 1)];
        if (_cancellable_sleep(seconds(interval)))
            return std::nullopt;
        // Counted before the request, so a rate-limited poll also advances to the next interval.
        ++polls;
        Json status;
        try {
            status = client.check_export_status(_session.access_token(), reference_number);
        } catch (const KSeFRateLimitError& e) {
            // This wait comes on top of the next interval: a Retry-After of 60 waits 30 s, then
            // the interval.
            const int wait = std::min(e.retry_after(), POLL_RATE_LIMIT_CAP_S);
            qCWarning(lcExportProcessor).noquote()
                << QStringLiteral("Export status poll rate limited, waiting %1s").arg(wait);
            if (_cancellable_sleep(seconds(wait)))
                return std::nullopt;
            continue;
        }
        // An answer without an integer code also differs from 100 and is returned; _execute_export
        // then reports it as an unexpected status.
        if (processing_code(status) != 100)
            return status;
        qCDebug(lcExportProcessor).noquote()
            << QStringLiteral("Export %1 still processing (poll %2)").arg(reference_number).arg(polls);
    }
}

bool KSeFExportProcessor::_is_cancelled() const
{
    return _context.is_cancelled();
}

bool KSeFExportProcessor::_cancellable_sleep(seconds duration) const
{
    return cancellable_sleep(duration, _context);
}

void KSeFExportProcessor::_report_progress(int current, int total, const QString& message) const
{
    _context.report(current, total, message);
}

} // namespace mirelund
