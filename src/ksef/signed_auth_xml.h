#pragma once
// Recognises the KSeF authorisation request (AuthTokenRequest) that the user signed on the government's
// e-signature page, so that a dropped or opened file of that kind goes to certificate enrolment instead
// of the invoice import.
#include <QByteArray>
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
// The same for the bytes of such a file (at most MAX_INVOICE_XML_SIZE).
SignedAuthXml detect_signed_auth_xml_data(const QByteArray& data);

// Whether the file carries an XML signature (present, not verified), with the message the certificate
// dialogs show: "Podpis cyfrowy znaleziony", "Brak podpisu cyfrowego (ds:Signature) w pliku XML",
// "Nieprawidłowy plik XML: ..." or "Błąd odczytu pliku: ...". Never throws.
struct SignatureCheck
{
    bool ok = false;
    QString message;
};
SignatureCheck validate_signed_xml(const QString& path);

} // namespace mirelund
