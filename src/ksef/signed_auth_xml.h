#pragma once
// Recognises the KSeF authorisation request (AuthTokenRequest) that the user signed on the government's
// e-signature page, so that a dropped or opened file of that kind goes to certificate enrolment instead
// of the invoice import.
#include <QString>
#include <optional>

namespace mirelund {

struct SignedAuthXml
{
    bool is_signed_request = false;
    std::optional<QString> nip; // trimmed; nullopt when the request names none
};

// True only for a root whose name contains "AuthTokenRequest" carrying an XML signature (present, not
// verified). Any other file, or one that cannot be read, gives false and no tax ID.
SignedAuthXml detect_signed_auth_xml(const QString& path);

} // namespace mirelund
