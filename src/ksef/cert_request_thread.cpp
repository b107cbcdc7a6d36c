/*
 * Writes the KSeF authorisation request on a worker thread. run() calls _write_request, which
 * fetches a challenge, builds the unsigned XML from it and the NIP, and writes it atomically into
 * the Downloads folder. The caller learns the outcome through finished_signal: the file path on
 * success, the error text on failure.
 */
#include "ksef/cert_request_thread.h"

#include "ksef/cert_generator.h"
#include "ksef/ksef_errors.h"
#include "utils/atomic_file.h"
#include "utils/json.h"

#include <QDir>
#include <QLoggingCategory>

namespace mirelund {

Q_LOGGING_CATEGORY(lcCertRequest, "Mirelund.ksef.cert_request")

QString downloads_folder()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
}

CertRequestThread::CertRequestThread(QString nip, QString environment, KSeFClientOptions options, QObject* parent)
    : QThread(parent), _nip(std::move(nip)), _environment(std::move(environment)), _options(std::move(options))
{
    setObjectName(QStringLiteral("CertRequestThread"));
}

void CertRequestThread::run()
{
    // Exceptions are caught here because one escaping run() would end the thread with no result
    // signal. API errors keep their own text, other standard exceptions go through failure_text,
    // and anything else gets a fixed message.
    try {
        const QString path = _write_request();
        qCInfo(lcCertRequest).noquote() << "Authorisation request written:" << path;
        Q_EMIT finished_signal(true, path);
    } catch (const KSeFAPIError& e) {
        qCWarning(lcCertRequest).noquote() << "Authorisation request failed (API):" << e.text();
        Q_EMIT finished_signal(false, e.text());
    } catch (const std::exception& e) {
        const QString text = failure_text(e);
        qCWarning(lcCertRequest).noquote() << "Authorisation request failed:" << text;
        Q_EMIT finished_signal(false, text);
    } catch (...) {
        Q_EMIT finished_signal(false, QStringLiteral("nieznany błąd"));
    }
}

QString CertRequestThread::_write_request()
{
    KSeFClient client(_environment, 30, _options);
    const QString challenge = json_text(client.get_challenge().value("challenge", Json()));
    const QString xml = build_unsigned_auth_xml(challenge, _nip);

    const QString folder = downloads_folder();
    // mkpath also returns true when the folder already exists, so only a real creation failure
    // stops the request.
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("Nie można utworzyć folderu %1").arg(folder).toStdString());
    const QString path = QDir(folder).filePath(QLatin1String(AUTH_REQUEST_FILE_NAME));
    // write_file_atomically reports failure as non-empty text rather than throwing, so it is
    // rethrown here for run() to report like any other failure.
    const QString error = write_file_atomically(path, xml.toUtf8());
    if (!error.isEmpty())
        throw std::runtime_error(QStringLiteral("Nie można zapisać pliku %1: %2").arg(path, error).toStdString());
    return path;
}

} // namespace mirelund
