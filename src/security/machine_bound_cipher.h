#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace mirelund::security {

// Secrets kept at rest on this computer only: a Fernet token under derive_key of the machine identity's
// composite hash. The key is worked out afresh on every call and kept nowhere, so a token opens only on
// the machine (and with the hardware) it was made on.

// The token as ASCII text; empty with error set when no key could be derived or encryption failed.
QByteArray seal_for_this_machine(const QByteArray& plain, QString* error = nullptr);

// The plain bytes, or nothing with error set (another machine, a damaged or altered token, empty text).
std::optional<QByteArray> open_on_this_machine(const QByteArray& token, QString* error = nullptr);

} // namespace mirelund::security
