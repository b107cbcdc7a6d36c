#include "utils/validators.h"

#include <QRegularExpression>

namespace mirelund {

bool is_valid_email(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(email.trimmed()).hasMatch();
}

bool is_ksef_number(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{10}-[0-9]{8}-[0-9A-Fa-f]{12}-[0-9A-Fa-f]{2}$"));
    return pattern.match(text).hasMatch();
}

} // namespace mirelund
