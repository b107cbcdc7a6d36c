/*
 * Runs one e-mail send on a worker thread and turns every outcome into a result map with success
 * and error keys. run checks the attachments first, then calls the injected delivery function and
 * passes its answer through judge_send_result, so a partial delivery is reported as a failure. A
 * std::exception becomes a failure too. default_mail_delivery computes the sender options once,
 * with the OAuth access tokens, and builds a new EmailSender on each call. progress is emitted
 * before any work, and result once at the end of each run.
 */
#include "mail/email_send_thread.h"

#include "mail/oauth_manager.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <exception>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcEmailSend, "Mirelund.email")

EmailSendResult failed(const QString& error)
{
    // message_id is present but empty in each failure, so all three keys can be read.
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}, {QStringLiteral("message_id"), {}}};
}

} // namespace

MailDelivery default_mail_delivery(const ConfigManager& config)
{
    // The options are computed when the delivery is made, not when it runs; the lambda keeps its
    // own copy.
    const EmailSenderOptions options = email_sender_options(config, oauth_access_tokens());
    return [options](const SMTPConfig& smtp_config, const QString& to, const QString& subject, const QString& body_html,
                     const QStringList& attachments) {
        return EmailSender(options).send_email(smtp_config, to, subject, body_html, attachments);
    };
}

EmailSendResult judge_send_result(const EmailSendResult& sent)
{
    // A success with refused recipients becomes a failure that names them and keeps the refused
    // list. A failed send, or one with none refused, passes through unchanged.
    const QStringList refused = sent.value(QStringLiteral("refused_recipients")).toStringList();
    if (!sent.value(QStringLiteral("success")).toBool() || refused.isEmpty())
        return sent;
    // The server took the message for the others: not a send to every recipient.
    EmailSendResult r = failed(QStringLiteral("Serwer odrzucił adresy odbiorców: %1. Wiadomość dotarła tylko do "
                                              "pozostałych odbiorców.")
                                   .arg(refused.join(QStringLiteral("; "))));
    r[QStringLiteral("refused_recipients")] = refused;
    return r;
}

QStringList missing_attachments(const QStringList& attachments)
{
    QStringList missing;
    for (const QString& path : attachments) {
        const QFileInfo info(path);
        // A path that is missing, not a regular file or unreadable counts; only its file name is
        // reported, e.g. "/tmp/a.pdf" gives "a.pdf".
        if (!info.isFile() || !info.isReadable())
            missing << info.fileName();
    }
    return missing;
}

EmailSendThread::EmailSendThread(SMTPConfig smtp_config, QString to, QString subject, QString body_html,
                                 QStringList attachments, MailDelivery delivery, QObject* parent)
    : QThread(parent), _smtp_config(std::move(smtp_config)), _to(std::move(to)), _subject(std::move(subject)),
      _body_html(std::move(body_html)), _attachments(std::move(attachments)), _delivery(std::move(delivery))
{
    setObjectName(QStringLiteral("EmailSendThread"));
}

void EmailSendThread::run()
{
    Q_EMIT progress(QStringLiteral("Wysyłanie wiadomości..."));
    EmailSendResult answer;
    // The sender would leave a vanished file out silently; the user listed it, so the send stops.
    if (const QStringList missing = missing_attachments(_attachments); !missing.isEmpty()) {
        answer = failed(QStringLiteral("Brak załączników: %1").arg(missing.join(QStringLiteral(", "))));
    } else {
        try {
            // Only std::exception is caught, and its message goes into the error text.
            answer = judge_send_result(_delivery(_smtp_config, _to, _subject, _body_html, _attachments));
        } catch (const std::exception& e) {
            answer = failed(QStringLiteral("Nieoczekiwany błąd: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    // Only failures are logged; the result signal carries success and failure alike.
    if (!answer.value(QStringLiteral("success")).toBool())
        qCWarning(lcEmailSend).noquote()
            << QStringLiteral("[EMAIL] send failed: %1").arg(answer.value(QStringLiteral("error")).toString());
    Q_EMIT result(answer);
}

} // namespace mirelund
