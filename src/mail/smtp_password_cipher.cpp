#include "mail/smtp_password_cipher.h"

#include "security/machine_bound_cipher.h"
#include "utils/logger.h"

namespace mirelund {

QString encrypt_smtp_password(const QString& password, QString* error)
{
    QString failure;
    const QByteArray token = security::seal_for_this_machine(password.toUtf8(), &failure);
    if (!token.isEmpty())
        return QString::fromLatin1(token);
    qCWarning(lcMirelund).noquote() << "SMTP password encryption failed: " + failure;
    if (error)
        *error = QStringLiteral("Nie udało się zaszyfrować hasła SMTP.\n"
                                "Sprawdź, czy moduł szyfrowania jest zainstalowany.");
    return QString();
}

QString decrypt_smtp_password(const QString& token)
{
    QString failure;
    const auto plain = security::open_on_this_machine(token.toLatin1(), &failure);
    if (plain)
        return QString::fromUtf8(*plain);
    qCWarning(lcMirelund).noquote() << "SMTP password decryption failed: " + failure;
    return QString();
}

} // namespace mirelund
