/*
 * Builds the mail sender's connection test and runs one such test on a worker thread.
 * default_connection_test computes the sender options once and returns a closure that makes a
 * fresh EmailSender for each call. SMTPTestThread holds a config and a test, runs the test in
 * run() and emits the answer map through result.
 */
#include "mail/smtp_test_thread.h"

#include "mail/email_sender.h"
#include "mail/oauth_manager.h"

#include <exception>

namespace mirelund {

ConnectionTest default_connection_test(const ConfigManager& config)
{
    return default_connection_test(config, OAuthEnvironment{});
}

ConnectionTest default_connection_test(const ConfigManager& config, const OAuthEnvironment& oauth)
{
    const EmailSenderOptions options = email_sender_options(config, oauth_access_tokens(oauth));
    return [options](const QVariantMap& smtp_config) { return EmailSender(options).test_connection(smtp_config); };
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
        // A std::exception becomes a failed result map of the same shape, so result is emitted
        // once whether the test returns or throws one.
        answer = _test(_smtp_config);
    } catch (const std::exception& e) {
        answer = {{"success", false},
                  {"error", QStringLiteral("Nieoczekiwany błąd: %1").arg(QString::fromUtf8(e.what()))},
                  {"server_info", QVariant()}};
    }
    Q_EMIT result(answer);
}

} // namespace mirelund
