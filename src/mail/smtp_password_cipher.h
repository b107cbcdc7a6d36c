#pragma once
// The SMTP password at rest (setting smtp_password_encrypted): a token that opens only on this machine.
#include <QString>

namespace mirelund {

// The token text; empty with error set ("Nie udało się zaszyfrować hasła SMTP." and a second line) when
// it cannot be made. The password and the token are never logged.
QString encrypt_smtp_password(const QString& password, QString* error = nullptr);

// The password, or the empty text on any failure (a token of another machine or of changed hardware,
// a damaged token, the empty text).
QString decrypt_smtp_password(const QString& token);

} // namespace mirelund
