#pragma once
// Sends one message off the GUI thread and reports it once through `result`. Besides what the mail
// sender reports, the worker counts as failed a send that could not carry every attachment (a file
// gone since the list was made) or that some recipients refused: the caller marks invoices as mailed
// only after a send that reached every recipient with everything it listed.
#include "mail/email_sender.h"

#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <functional>

namespace mirelund {

class ConfigManager;

// Delivers one message (the mail sender's send_email without Cc); never throws.
using MailDelivery =
    std::function<EmailSendResult(const SMTPConfig& smtp_config, const QString& to, const QString& subject,
                                  const QString& body_html, const QStringList& attachments)>;

// The mail sender with the settings' Graph address and CA file and the program's OAuth tokens.
MailDelivery default_mail_delivery(const ConfigManager& config);

// The result of a send as the callers judge it: a send that some recipients refused (the sender's
// refused_recipients) is a failure naming them.
EmailSendResult judge_send_result(const EmailSendResult& sent);

// The listed paths that name no readable file, by file name; empty when all are there.
QStringList missing_attachments(const QStringList& attachments);

class EmailSendThread : public QThread
{
    Q_OBJECT
public:
    EmailSendThread(SMTPConfig smtp_config, QString to, QString subject, QString body_html, QStringList attachments,
                    MailDelivery delivery, QObject* parent = nullptr);

Q_SIGNALS:
    void progress(const QString& text);
    void result(const QVariantMap& send_result);

protected:
    void run() override;

private:
    SMTPConfig _smtp_config;
    QString _to;
    QString _subject;
    QString _body_html;
    QStringList _attachments;
    MailDelivery _delivery;
};

} // namespace mirelund
