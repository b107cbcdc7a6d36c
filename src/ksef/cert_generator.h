#pragma once
// The cryptographic and XML work of obtaining a KSeF authentication certificate by enrolment: the
// unsigned authorisation request the user signs on the government's e-signature page, the EC P-256 key
// with its password and encrypted key file, the PKCS#10 request with the subject KSeF dictates, the
// names of the key and certificate files, and the facts of the issued certificate. Stateless; called on
// the enrolment worker's thread and on the GUI thread alike.
#include "ksef/signed_auth_xml.h"
#include "utils/json.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace mirelund {

inline constexpr const char* OID_ORGANIZATION_IDENTIFIER = "2.5.4.97";
inline constexpr const char* OID_UNIQUE_IDENTIFIER = "2.5.4.45";
// Base name and extensions of the files an enrolment writes into the certificate folder.
inline constexpr const char* CERT_FILE_BASE = "ksef_auth";
inline constexpr const char* KEY_FILE_EXTENSION = ".key";
inline constexpr const char* CERT_FILE_EXTENSION = ".crt";

// The subject KSeF dictates for the certification request (GET /certificates/enrollments/data).
struct EnrollmentData
{
    QString common_name;
    QString country_name = QStringLiteral("PL");
    QString given_name;
    QString surname;
    QString serial_number;
    QString unique_identifier;
    QString organization_name;
    QString organization_identifier;

    // Reads the fields from `enrollmentData` when the answer has it, else from the answer itself. An
    // absent key keeps the default; null counts as empty (so a null country gives no country at all).
    static EnrollmentData from_api_response(const Json& answer);
};

// The outcome of one successful enrolment. Validity in UTC as "YYYY-MM-DD HH:MM", serial and
// fingerprint in upper-case hex.
struct GeneratedCertFiles
{
    QString key_path;
    QString cert_path;
    QString password;
    QString serial_number;
    QString common_name;
    QString not_before;
    QString not_after;
    QString fingerprint_sha256;
};

// Subject attributes by their X.500 long names ("commonName", ...) plus "serial_number" (the
// certificate's serial), "not_before", "not_after" and "fingerprint_sha256".
using CertificateInfo = QMap<QString, QString>;

// A failure of key, request or file work; the enrolment worker shows its text.
class CertGeneratorError : public std::runtime_error
{
public:
    explicit CertGeneratorError(const QString& text);
    QString text() const { return QString::fromUtf8(what()); }
};

using PrivateKey = std::shared_ptr<EVP_PKEY>;

// A new key on NIST P-256 from the secure random source.
PrivateKey generate_private_key();
// 32 random bytes as unpadded Base64url: always 43 characters.
QString generate_password();
// The key as an encrypted PKCS#8 PEM block (PBES2, AES-256-CBC) under the UTF-8 password, written
// owner-only; missing parent folders are created owner-only; an existing file is replaced.
void save_private_key(EVP_PKEY* key, const QString& path, const QString& password);
// The key password as a text file of its own, owner-only (the user may keep it beside the key).
void save_key_password(const QString& path, const QString& password);
// The DER PKCS#10 request: the enrolment data's non-empty values, one attribute per RDN in the order
// CN, SN, GN, O, organizationIdentifier, C, serialNumber, uniqueIdentifier; C and serialNumber as
// PrintableString, the rest UTF8String; no attributes or extensions; ECDSA with SHA-256.
QByteArray build_csr(EVP_PKEY* key, const EnrollmentData& data);
// Standard Base64 with padding, one line.
QString csr_to_base64(const QByteArray& der);
// Decodes the Base64 DER certificate and writes it as one PEM block; missing parent folders are created.
void save_certificate(const QString& cert_base64, const QString& path);
// "ksef_auth.key"/"ksef_auth.crt" in the folder, or the first "ksef_auth_N.*" pair (N from 2) of
// which neither file exists. Creates nothing.
std::pair<QString, QString> get_cert_file_paths(const QString& folder);
// The request the user signs: an XML declaration and a line feed before the AuthTokenRequest.
// Throws CertificateError "Invalid challenge format: ..." or "Invalid NIP format: ...".
QString build_unsigned_auth_xml(const QString& challenge, const QString& nip);
// Reads a PEM or DER certificate file.
CertificateInfo parse_certificate_info(const QString& path);

} // namespace mirelund

Q_DECLARE_METATYPE(mirelund::GeneratedCertFiles)
