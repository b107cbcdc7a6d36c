#pragma once
#include <QString>

namespace mirelund {

// A plausible address: one '@', no white space, and a dot after the '@' with text on both sides.
bool is_valid_email(const QString& email);

} // namespace mirelund
