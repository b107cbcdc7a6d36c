#pragma once
// KSeF authentication material: the format checks of a tax ID and a challenge, the certificate and key
// read from files, and the XAdES-BES signed authentication request (AuthTokenRequest) sent to
// POST /auth/xades-signature.
#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace mirelund {

// Target namespace of the KSeF authentication-token request, version 2.0.
inline constexpr const char* NS_AUTH = "http://ksef.mf.gov.pl/auth/token/2.0";

// The format checks of the authentication module. They live in their own namespace because
// mirelund::validate_nip (utils/validators.h) is the published checksum test, a different rule.
namespace ksef {

// Matched against the whole text. Ten digits; the first is not 0; the second and third are not both 0.
// No check digit.
inline constexpr const char* NIP_PATTERN = "[1-9](?!00)[0-9]{9}";
// Eight digits, "-CR-", then ten, ten and two upper-case hexadecimal characters joined by "-".
inline constexpr const char* CHALLENGE_PATTERN = "[0-9]{8}-CR-[0-9A-F]{10}-[0-9A-F]{10}-[0-9A-F]{2}";

bool validate_nip(const QString& nip);
bool validate_challenge(const QString& challenge);

} // namespace ksef

// The oldest OpenSSL error of the calling thread as text (the fallback when there is none); clears the
// thread's error queue.
QString openssl_error_text(const char* fallback);

// The unsigned AuthTokenRequest for the challenge and tax ID, without XML declaration or whitespace.
// Throws CertificateError "Invalid challenge format: ..." or "Invalid NIP format: ...".
QString auth_token_request_xml(const QString& challenge, const QString& nip);

// A certificate, key or signing failure. The text is what the user is shown; callers tell the kinds
// apart by its words ("match", "password", ...).
class CertificateError : public std::runtime_error
{
public:
    explicit CertificateError(const QString& text);
    QString text() const { return QString::fromUtf8(what()); }
};

// A certificate or key file that is missing or cannot be read.
class CertificateFileError : public CertificateError
{
public:
    using CertificateError::CertificateError;
};

// Subject attributes by their long names ("commonName", "organizationIdentifier", ...) plus
// "not_before", "not_after" (ISO 8601, UTC, "+00:00") and "issuer_CN" when the issuer has a common name.
using CertificateSubjectInfo = QMap<QString, QString>;

// The subject's attributes by their long names as OpenSSL names them (the dotted OID for a type without
// one); a later attribute of a type overwrites an earlier one.
QMap<QString, QString> certificate_subject_attributes(const X509* cert);

class CertificateManager
{
public:
    // The password is trimmed; an empty result means the key is not encrypted.
    CertificateManager(QString cert_path, QString key_path, std::optional<QString> password = std::nullopt);

    // Reads the certificate, then the key, then checks they belong together. True, or throws the
    // CertificateError of the first step that failed.
    bool load();
    void _load_certificate();
    void _load_private_key();
    void _verify_key_matches_cert();

    X509* get_certificate() const;
    EVP_PKEY* get_private_key() const;
    QByteArray get_certificate_der() const;
    QString get_fingerprint_sha256() const;
    // Within not-before and not-after, both ends included; false before loading.
    bool is_valid(const QDateTime& now_utc = QDateTime::currentDateTimeUtc()) const;
    CertificateSubjectInfo get_subject_info() const;

    const QString& cert_path() const { return _cert_path; }
    const QString& key_path() const { return _key_path; }

private:
    QString _cert_path;
    QString _key_path;
    std::optional<QByteArray> _password; // UTF-8
    std::shared_ptr<X509> _cert;
    std::shared_ptr<EVP_PKEY> _key;
    QByteArray _cert_der; // kept with the certificate: every signature embeds it
};

// Builds the authentication request and signs it, enveloped XAdES-BES: exclusive C14N, SHA-256
// digests, rsa-sha256 or ecdsa-sha256, SigningTime and SigningCertificate among the signed properties.
class XAdESSigner
{
public:
    using Clock = std::function<QDateTime()>;

    // The manager must be loaded and outlive the signer.
    explicit XAdESSigner(const CertificateManager& cert_manager, Clock clock = {});

    QString build_auth_token_request(const QString& challenge, const QString& nip) const;
    QString sign_xml(const QString& xml_content) const;
    QString build_and_sign(const QString& challenge, const QString& nip) const;

    // Signature over `data` with the named digest ("sha256"): PKCS#1 v1.5 for RSA; for EC the raw r
    // followed by s, each left-padded to the key's byte length (never DER).
    QByteArray signproc(const QByteArray& data, const QString& digest_name) const;

private:
    const CertificateManager& _cert_manager;
    Clock _clock;
};

} // namespace mirelund
