/*
 * Runs a certificate login test on a worker thread. run() wraps _run_test, which opens a
 * certificate session, authenticates with it, reads the subject's common name and disconnects.
 * step_progress is emitted before each stage, and finished carries the success flag and a detail
 * text. Exceptions are turned into a failed finished in run().
 */
#include "ksef/cert_test_thread.h"

#include "ksef/auth.h"
#include "ksef/ksef_errors.h"

#include <QLoggingCategory>
#include <memory>

Q_LOGGING_CATEGORY(lcCertTest, "Mirelund.gui.ksef_wizard")

namespace mirelund {

CertTestThread::CertTestThread(QString cert_path, QString key_path, QString password, QString nip, QString environment,
                               KSeFClientOptions options, KSeFSessionTiming timing, QObject* parent)
    : QThread(parent), _login{std::move(cert_path),   std::move(key_path), std::move(password), std::move(nip),
                              std::move(environment), std::move(options),  std::move(timing)}
{
    setObjectName(QStringLiteral("CertTestThread"));
}

void CertTestThread::run()
{
    try {
        _run_test();
    } catch (const std::exception& e) {
        const QString text = failure_text(e);
        qCWarning(lcCertTest).noquote() << "Certificate test failed:" << text;
        Q_EMIT finished(false, text);
    } catch (...) {
        Q_EMIT finished(false, QStringLiteral("Nieznany błąd autoryzacji"));
    }
}

void CertTestThread::_run_test()
{
    Q_EMIT step_progress(QStringLiteral("Ładowanie certyfikatu..."));
    const CertificateLogin login = open_certificate_session(_login);
    // A login without a session is reported as a certificate outside its validity period, and no
    // authentication is attempted.
    if (!login.session) {
        Q_EMIT finished(false, QStringLiteral("Certyfikat wygasł lub jeszcze nie jest ważny"));
        return;
    }
    Q_EMIT step_progress(QStringLiteral("Pobieranie wyzwania z KSeF..."));
    KSeFSession& session = *login.session;
    const std::shared_ptr<CertificateManager>& manager = login.manager;

    Q_EMIT step_progress(QStringLiteral("Podpisywanie XAdES i autoryzacja..."));
    if (!session.authenticate()) {
        // authenticate() signals failure by returning false, so the text comes from last_error,
        // with a fixed fallback when it is absent or empty.
        const QString error = session.last_error().value_or(QString());
        Q_EMIT finished(false, error.isEmpty() ? QStringLiteral("Nieznany błąd autoryzacji") : error);
        return;
    }
    const CertificateSubjectInfo subject = manager->get_subject_info();
    // The name is looked up under "commonName" first, then "CN", then falls back to "unknown", so
    // the success text always names someone.
    QString cn = subject.value(QStringLiteral("commonName"));
    if (cn.isEmpty())
        cn = subject.value(QStringLiteral("CN"));
    if (cn.isEmpty())
        cn = QStringLiteral("unknown");
    Q_EMIT step_progress(QStringLiteral("Rozłączanie..."));
    // The test session is disconnected before success is reported.
    session.disconnect();
    Q_EMIT finished(true, QStringLiteral("Połączono jako: %1").arg(cn));
}

} // namespace mirelund
