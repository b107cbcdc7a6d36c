/*
 * Runs the KSeF sign-in and the invoice download on their own QThreads and reports back through
 * signals. KSeFAuthThread loads the certificate, builds a session and authenticates it, and hands
 * the session over in finished_signal only on success. KSeFDownloadThread runs a KSeFDownloader
 * over a shared session, with the invoice parser and the PDF generator as callbacks. It forwards
 * progress, polls its cancel flag and emits one DownloadRunResult, built either from the run or
 * from the failure.
 */
#include "ksef/ksef_threads.h"

#include "database/db_manager.h"
#include "ksef/auth.h"
#include "ksef/ksef_errors.h"
#include "ksef/ksef_time.h"
#include "parsers/pdf/pdf_generator.h"
#include "parsers/xml_parser.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/user_template.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKsefThreads, "Mirelund.ksef.threads")

namespace mirelund {

namespace {

// Registers the session pointer and result types during static initialisation so they can travel
// in queued signals between threads; each constructor refers to registered_types.
const int registered_types = [] {
    qRegisterMetaType<KSeFSessionPtr>("mirelund::KSeFSessionPtr");
    qRegisterMetaType<DownloadRunResult>("mirelund::DownloadRunResult");
    return 0;
}();

} // namespace

// Copies the run's counters and formats last_sync_date as KSeF time text; a run without a sync
// date leaves that field at its default.
DownloadRunResult DownloadRunResult::from(const DownloadResult& result, const QString& nip)
{
    DownloadRunResult r;
    r.total_found = result.total_found;
    r.downloaded = result.downloaded;
    r.skipped = result.skipped;
    r.errors = result.errors;
    r.error_details = result.error_details;
    if (result.last_sync_date)
        r.last_sync_date = ksef_time_text(*result.last_sync_date);
    r.rate_limited = result.rate_limited;
    r.failed = result.failed;
    r.nip = nip;
    return r;
}

// A failure counts as one error, with the text as its only detail and failed set.
DownloadRunResult DownloadRunResult::failure(const QString& text, const QString& nip)
{
    DownloadRunResult r;
    r.errors = 1;
    r.error_details << text;
    r.failed = true;
    r.nip = nip;
    return r;
}

// ----- authentication ------------------------------------------------------------------------------

KSeFAuthThread::KSeFAuthThread(QString cert_path, QString key_path, QString password, QString nip, QString environment,
                               KSeFClientOptions options, KSeFSessionTiming timing, QObject* parent)
    : QThread(parent), _login{std::move(cert_path),   std::move(key_path), std::move(password), std::move(nip),
                              std::move(environment), std::move(options),  std::move(timing)}
{
    (void)registered_types;
    setObjectName(QStringLiteral("KSeFAuthThread"));
}

// Every path ends in exactly one finished_signal, and the session pointer in it is non-null only
// on success.
void KSeFAuthThread::run()
{
    try {
        Q_EMIT status_changed(status_value(KSeFSessionStatus::CONNECTING), QStringLiteral("Ładowanie certyfikatu..."));
        const CertificateLogin login = open_certificate_session(_login);
        if (!login.session) {
            // A null session means the certificate is outside its validity, which is reported as
            // expired.
            Q_EMIT finished_signal(false, QStringLiteral("Certyfikat wygasł"), nullptr);
            return;
        }
        const std::shared_ptr<KSeFSession>& session = login.session;
        Q_EMIT status_changed(status_value(KSeFSessionStatus::CONNECTING), QStringLiteral("Autoryzacja XAdES..."));
        if (session->authenticate()) {
            Q_EMIT finished_signal(true, QString(), session);
            return;
        }
        // A missing or empty last error is shown as "Nieznany błąd".
        const QString error = session->last_error().value_or(QString());
        Q_EMIT finished_signal(false, error.isEmpty() ? QStringLiteral("Nieznany błąd") : error, nullptr);
    } catch (const std::exception& e) {
        // failure_text uses the KSeF text for API errors and what() for anything else.
        const QString text = failure_text(e);
        qCWarning(lcMirelund).noquote() << "KSeF auth thread error: " + text;
        Q_EMIT finished_signal(false, text, nullptr);
    } catch (...) {
        qCWarning(lcMirelund).noquote() << "KSeF auth thread error: unknown";
        Q_EMIT finished_signal(false, QStringLiteral("Nieznany błąd"), nullptr);
    }
}

// ----- download ------------------------------------------------------------------------------------

KSeFDownloadThread::KSeFDownloadThread(KSeFSessionPtr session, DatabaseManager& db_manager, ConfigManager& config,
                                       std::optional<QDateTime> since, KSeFDownloaderOptions options, QObject* parent)
    : QThread(parent), _session(std::move(session)), _db(db_manager), _config(config), _since(std::move(since)),
      _options(std::move(options))
{
    (void)registered_types;
    setObjectName(QStringLiteral("KSeFDownloadThread"));
}

void KSeFDownloadThread::run()
{
    // The tax ID is read before the try block so that even a failure result carries it; without a
    // session it is empty.
    const QString nip = _session ? _session->nip() : QString();
    DownloadRunResult result;
    try {
        if (!_session)
            throw std::runtime_error("Brak aktywnej sesji KSeF");
        // The template path and QR base are read once and captured by value, so the PDF callback
        // does not query the config for each invoice.
        const QString template_path = get_pdf_template_path(_config);
        const QString qr_base = kod_i_base_url(_config);
        // The progress and cancel callbacks capture this; the cancel callback reads _cancel with
        // load() on each poll.
        KSeFDownloader downloader(
            *_session, _db, _config, [](const QString& xml) { return parse_invoice(xml); },
            [template_path, qr_base](const Invoice& invoice, const QString& xml, const QString& dir) {
                return generate_invoice_pdf(invoice, xml, dir, true, false, template_path, qr_base);
            },
            [this](int current, int total, const QString& message) { _on_progress(current, total, message); },
            [this] { return _cancel.load(); }, _options);
        const DownloadResult run = downloader.download_new_invoices(_since);
        // The downloader's own tax ID wins when it reports one; otherwise the session's is used.
        result = DownloadRunResult::from(run, downloader.run_nip().value_or(nip));
        qCInfo(lcMirelund).noquote()
            << QStringLiteral(
                   "[THREAD] KSeFDownloadThread emitting finished_signal: downloaded=%1, errors=%2, rate_limited=%3")
                   .arg(result.downloaded)
                   .arg(result.errors)
                   .arg(result.rate_limited ? QStringLiteral("True") : QStringLiteral("False"));
    } catch (const std::exception& e) {
        const QString text = failure_text(e);
        qCWarning(lcMirelund).noquote() << "KSeF download thread error: " + text;
        // Any exception becomes a failed result, so the signal below is still emitted.
        result = DownloadRunResult::failure(text, nip);
    } catch (...) {
        qCWarning(lcMirelund).noquote() << "KSeF download thread error: unknown";
        result = DownloadRunResult::failure(QStringLiteral("Nieznany błąd"), nip);
    }
    // Emitted once on every path, whether the run succeeded or failed.
    Q_EMIT finished_signal(result);
}

} // namespace mirelund
