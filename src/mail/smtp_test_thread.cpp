#include "mail/smtp_test_thread.h"

#include <exception>

namespace mirelund {

ConnectionTest default_connection_test()
{
    // Until the mail sender is linked in, a test reports that it cannot run.
    return [](const QVariantMap&) {
        return QVariantMap{{"success", false},
                           {"error", QStringLiteral("Nieoczekiwany błąd: moduł wysyłki poczty jest niedostępny")},
                           {"server_info", QVariant()}};
    };
}

SMTPTestThread::SMTPTestThread(QVariantMap smtp_config, ConnectionTest test, QObject* parent)
    : QThread(parent), _smtp_config(std::move(smtp_config)), _test(std::move(test))
{
    setObjectName(QStringLiteral("SMTPTestThread"));
}

void SMTPTestThread::run()
{
    QVariantMap answer;
    try {
        answer = _test(_smtp_config);
    } catch (const std::exception& e) {
        answer = {{"success", false},
                  {"error", QStringLiteral("Nieoczekiwany błąd: %1").arg(QString::fromUtf8(e.what()))},
                  {"server_info", QVariant()}};
    }
    Q_EMIT result(answer);
}

} // namespace mirelund
