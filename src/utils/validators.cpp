#include "utils/validators.h"

#include <QRegularExpression>

namespace mirelund {

bool is_valid_email(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(email.trimmed()).hasMatch();
}

} // namespace mirelund
