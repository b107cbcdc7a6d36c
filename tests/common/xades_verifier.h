#pragma once
// An independent check of a signed KSeF authentication request (AuthTokenRequest with an enveloped
// XAdES-BES signature), as the KSeF double applies it at POST /auth/xades-signature. The signature itself
// is verified with libxmlsec1, so the program's own signer is never its own judge.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace mirelund::test {

struct XadesExpectations
{
    QByteArray ca_pem; // trust anchor(s) the signing certificate must chain to
    QString challenge; // when set, the request must carry exactly this challenge
    QDateTime now;     // invalid: the current time (SigningTime and certificate validity)
    int max_clock_skew_seconds = 300;
};

struct XadesVerdict
{
    bool ok = false;
    QString reason;             // why the request was refused; empty when ok
    QString challenge;          // as read from the request (also when refused, where it could be read)
    QString nip;                // ContextIdentifier/Nip
    QByteArray signer_cert_der; // the signing certificate (DER), once it was read
    explicit operator bool() const { return ok; }
};

// Checks the root element and its children, the challenge, the signature (xmlsec), SigningTime within
// the allowed skew, the SigningCertificate digest, the chain to the CA and that the certificate grants
// the request's tax ID.
XadesVerdict verify_xades_auth_request(const QByteArray& signed_xml, const XadesExpectations& expect);

} // namespace mirelund::test
