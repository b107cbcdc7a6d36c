/*
 * Implements the certificate work declared in its header on top of OpenSSL, turning each failed
 * OpenSSL call into a CertGeneratorError that carries the OpenSSL error text. Keys and
 * certificates are first written as PEM into in-memory BIOs, and the bytes are then written
 * atomically once the parent folder exists. A table of subject attributes sets both the order and
 * the ASN.1 string type of the request subject. The key and password files are written owner-only;
 * the certificate goes through the plain atomic writer. Certificate facts are read through the
 * certificate manager's loader.
 */
#include "ksef/cert_generator.h"

#include "ksef/auth.h"
#include "utils/atomic_file.h"
#include "utils/user_only.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcCertGen, "Mirelund.ksef.cert_generator")

struct BioFree
{
    // The unique_ptr deleter frees the memory BIO on every exit path, including when fail throws
    // halfway through.
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Callers rely on this throwing, so no code after a failed OpenSSL call runs; fallback is passed
// on for the error text.
[[noreturn]] void fail(const QString& what, const char* fallback = "unknown error")
{
    throw CertGeneratorError(QStringLiteral("%1: %2").arg(what, openssl_error_text(fallback)));
}

// The pointer refers into the BIO's own buffer, so the bytes are copied into the QByteArray before
// the BIO is freed.
QByteArray bio_bytes(BIO* bio)
{
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(len));
}

// Creates the folder that will hold `path`; levels made here are owner-only.
void make_parent_folder(const QString& path)
{
    // absolutePath also works for relative paths, so "certs/ksef_auth.key" gives the absolute
    // "certs" folder.
    const QString folder = QFileInfo(path).absolutePath();
    if (!make_user_only_dir(folder))
        throw CertGeneratorError(QStringLiteral("Cannot create folder %1").arg(folder));
}

QString file_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1; each field is zero-padded,
// so month index 2 prints as "03". A null time or a failed conversion throws.
QString utc_minutes(const ASN1_TIME* t)
{
    struct tm tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        throw CertGeneratorError(QStringLiteral("Certificate validity cannot be read"));
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(tm.tm_year + 1900, 4, 10, QLatin1Char('0'))
        .arg(tm.tm_mon + 1, 2, 10, QLatin1Char('0'))
        .arg(tm.tm_mday, 2, 10, QLatin1Char('0'))
        .arg(tm.tm_hour, 2, 10, QLatin1Char('0'))
        .arg(tm.tm_min, 2, 10, QLatin1Char('0'));
}

// PrintableString's alphabet (X.680): letters, digits, space and ' ( ) + , - . / : = ?
bool is_printable_string(const QString& text)
{
    // One character outside the set rejects the whole text, so a Polish letter such as 'ą' fails;
    // an empty text passes because the loop never runs.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!alnum && !QStringLiteral(" '()+,-./:=?").contains(c))
            return false;
    }
    return true;
}

// Ties an attribute's dotted OID and log label to its EnrollmentData field through a member
// pointer, together with the ASN.1 string type it is stored as.
struct SubjectAttribute
{
    const char* oid;
    const char* label; // as the log names it
    QString EnrollmentData::*field;
    int string_type;
};

// The order and string types KSeF compares the request's subject against.
const SubjectAttribute SUBJECT_ORDER[] = {
    {"2.5.4.3", "CN", &EnrollmentData::common_name, V_ASN1_UTF8STRING},
    {"2.5.4.4", "SN", &EnrollmentData::surname, V_ASN1_UTF8STRING},
    {"2.5.4.42", "GN", &EnrollmentData::given_name, V_ASN1_UTF8STRING},
    {"2.5.4.10", "O", &EnrollmentData::organization_name, V_ASN1_UTF8STRING},
    {OID_ORGANIZATION_IDENTIFIER, "organizationIdentifier", &EnrollmentData::organization_identifier,
     V_ASN1_UTF8STRING},
    {"2.5.4.6", "C", &EnrollmentData::country_name, V_ASN1_PRINTABLESTRING},
    {"2.5.4.5", "serialNumber", &EnrollmentData::serial_number, V_ASN1_PRINTABLESTRING},
    {OID_UNIQUE_IDENTIFIER, "uniqueIdentifier", &EnrollmentData::unique_identifier, V_ASN1_UTF8STRING},
};

// The PrintableString check runs first, then the two-character rule for C, which counts QString
// units. Passing loc -1 and set 0 appends each value as a new RDN at the end, so calls in table
// order give one attribute per RDN in that order.
void add_attribute(X509_NAME* name, const SubjectAttribute& attribute, const QString& value)
{
    if (attribute.string_type == V_ASN1_PRINTABLESTRING && !is_printable_string(value))
        throw CertGeneratorError(
            QStringLiteral("%1 cannot be encoded as PrintableString: %2").arg(QLatin1String(attribute.label), value));
    if (qstrcmp(attribute.label, "C") == 0 && value.size() != 2)
        throw CertGeneratorError(QStringLiteral("Country name must be exactly 2 characters: %1").arg(value));
    // With no_name set to 1, OBJ_txt2obj accepts only the dotted numeric form that the table
    // holds.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(attribute.oid, 1), &ASN1_OBJECT_free);
    const QByteArray bytes = value.toUtf8();
    // An explicit string type is stored as given: OpenSSL's table would make 2.5.4.45 a BIT STRING.
    if (!obj || X509_NAME_add_entry_by_OBJ(name, obj.get(), attribute.string_type,
                                           reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()),
                                           -1, 0) != 1)
        fail(QStringLiteral("Cannot add %1 to the request subject").arg(QLatin1String(attribute.label)));
}

} // namespace

CertGeneratorError::CertGeneratorError(const QString& text) : std::runtime_error(text.toStdString()) {}

// {"enrollmentData":{"commonName":"X"}} is read from the inner object, and {"commonName":"X"} from
// the top level; a non-object answer returns the defaults, including country "PL".
EnrollmentData EnrollmentData::from_api_response(const Json& answer)
{
    const Json& source = answer.is_object() && answer.contains("enrollmentData") && answer["enrollmentData"].is_object()
                             ? answer["enrollmentData"]
                             : answer;
    EnrollmentData data;
    if (!source.is_object())
        return data;
    const std::pair<const char*, QString EnrollmentData::*> keys[] = {
        {"commonName", &EnrollmentData::common_name},
        {"countryName", &EnrollmentData::country_name},
        {"givenName", &EnrollmentData::given_name},
        {"surname", &EnrollmentData::surname},
        {"serialNumber", &EnrollmentData::serial_number},
        {"uniqueIdentifier", &EnrollmentData::unique_identifier},
        {"organizationName", &EnrollmentData::organization_name},
        {"organizationIdentifier", &EnrollmentData::organization_identifier},
    };
    for (const auto& [key, field] : keys) {
        if (!source.contains(key))
            continue;
        const Json& value = source[key];
        // A null value becomes an empty string, which build_csr skips. So a null countryName drops
        // C from the request, whereas an absent key keeps "PL".
        data.*field = value.is_null() ? QString() : json_text(value);
    }
    return data;
}

PrivateKey generate_private_key()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key)
        fail(QStringLiteral("EC P-256 key generation failed"));
    qCInfo(lcCertGen) << "Generated EC P-256 private key";
    // The shared_ptr uses EVP_PKEY_free as its deleter, so the key is freed when the last copy
    // goes away.
    return PrivateKey(key, &EVP_PKEY_free);
}

QString generate_password()
{
    QByteArray raw(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(raw.size())) != 1)
        fail(QStringLiteral("Random source failed"));
    // 32 bytes encode to 44 Base64 characters ending in one '='; dropping the '=' leaves 43. The
    // URL alphabet uses '-' and '_' instead of '+' and '/'.
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void save_private_key(EVP_PKEY* key, const QString& path, const QString& password)
{
    // The length passed to OpenSSL counts UTF-8 bytes, so a non-ASCII password is measured in
    // bytes, not characters.
    const QByteArray pass = password.toUtf8();
    BioPtr bio(BIO_new(BIO_s_mem()));
    // PKCS#8 with a cipher is PBES2 (PBKDF2-HMAC-SHA256) in OpenSSL 3.
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), pass.constData(), int(pass.size()),
                                              nullptr, nullptr) != 1)
        fail(QStringLiteral("Cannot encrypt the private key"));
    // The folder is created only after encryption succeeded, so a failed encryption leaves no new
    // folder behind.
    make_parent_folder(path);
    if (const QString error = write_user_only_file_atomically(path, bio_bytes(bio.get())); !error.isEmpty())
        throw CertGeneratorError(QStringLiteral("Cannot write %1: %2").arg(path, error));
    qCInfo(lcCertGen).noquote() << "Private key saved to" << file_name(path);
}

// The password is stored as bare UTF-8 text with no trailing line feed.
void save_key_password(const QString& path, const QString& password)
{
    make_parent_folder(path);
    if (const QString error = write_user_only_file_atomically(path, password.toUtf8()); !error.isEmpty())
        throw CertGeneratorError(QStringLiteral("Cannot write %1: %2").arg(path, error));
}

QByteArray build_csr(EVP_PKEY* key, const EnrollmentData& data)
{
    // Both objects are freed on every path, including after a throw.
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), &X509_REQ_free);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), &X509_NAME_free);
    if (!req || !name)
        fail(QStringLiteral("Cannot build the request"), "out of memory");
    QStringList names;
    // Empty values are skipped, so data holding only CN and C gives two RDNs, CN then C. The log
    // names only the labels, never the values.
    for (const SubjectAttribute& attribute : SUBJECT_ORDER) {
        const QString& value = data.*attribute.field;
        if (value.isEmpty())
            continue;
        add_attribute(name.get(), attribute, value);
        names << QLatin1String(attribute.label);
    }
    // Version value 0 is the only PKCS#10 version. The public half is taken from the same key that
    // signs the request.
    if (X509_REQ_set_version(req.get(), 0) != 1 || X509_REQ_set_subject_name(req.get(), name.get()) != 1 ||
        X509_REQ_set_pubkey(req.get(), key) != 1)
        fail(QStringLiteral("Cannot build the request"));
    if (X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0)
        fail(QStringLiteral("Cannot sign the request"));
    // With a null output pointer, i2d allocates the buffer itself; it is copied into the
    // QByteArray and then released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int len = i2d_X509_REQ(req.get(), &der);
    if (len <= 0)
        fail(QStringLiteral("Cannot encode the request"));
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    qCInfo(lcCertGen).noquote() << QStringLiteral("CSR built with %1 DN attributes: %2")
                                       .arg(names.size())
                                       .arg(names.join(QStringLiteral(", ")));
    return out;
}

QString csr_to_base64(const QByteArray& der)
{
    return QString::fromLatin1(der.toBase64());
}

void save_certificate(const QString& cert_base64, const QString& path)
{
    // Aborting on decoding errors rejects any non-Base64 character, including the '?' that
    // toLatin1 puts in place of a non-Latin-1 character. Empty input also fails.
    const auto decoded =
        QByteArray::fromBase64Encoding(cert_base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw CertGeneratorError(QStringLiteral("Certificate is not valid Base64"));
    const auto* in = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &in, long(decoded.decoded.size())), &X509_free);
    if (!cert)
        fail(QStringLiteral("Cannot parse the certificate (DER)"));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1)
        fail(QStringLiteral("Cannot encode the certificate"));
    make_parent_folder(path);
    // The certificate is written with the plain atomic writer, unlike the key and password files,
    // which are owner-only.
    if (const QString error = write_file_atomically(path, bio_bytes(bio.get())); !error.isEmpty())
        throw CertGeneratorError(QStringLiteral("Cannot write %1: %2").arg(path, error));
    qCInfo(lcCertGen).noquote() << "Certificate saved to" << file_name(path);
}

std::pair<QString, QString> get_cert_file_paths(const QString& folder)
{
    const QDir dir(folder);
    const QString base = QLatin1String(CERT_FILE_BASE);
    // n = 1 is the plain pair; there is no "_1".
    for (int n = 1;; ++n) {
        const QString stem = n == 1 ? base : QStringLiteral("%1_%2").arg(base).arg(n);
        const QString key = dir.filePath(stem + QLatin1String(KEY_FILE_EXTENSION));
        const QString cert = dir.filePath(stem + QLatin1String(CERT_FILE_EXTENSION));
        if (!QFileInfo::exists(key) && !QFileInfo::exists(cert))
            return {key, cert};
    }
}

QString build_unsigned_auth_xml(const QString& challenge, const QString& nip)
{
    return QStringLiteral("<?xml version='1.0' encoding='utf-8'?>\n") + auth_token_request_xml(challenge, nip);
}

CertificateInfo parse_certificate_info(const QString& path)
{
    // The certificate manager's reader: PEM first, DER second, with its failure texts.
    CertificateManager manager(path, QString());
    manager._load_certificate();
    X509* cert = manager.get_certificate();
    CertificateInfo info = certificate_subject_attributes(cert);
    // The serial goes through a BIGNUM to hex, with "0" if the conversion fails. Leading zeros are
    // then stripped down to one digit, so "00A1" becomes "A1" and "0" stays "0".
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = bn ? BN_bn2hex(bn) : nullptr;
    QString serial = QString::fromLatin1(hex ? hex : "0").toUpper();
    OPENSSL_free(hex);
    BN_free(bn);
    while (serial.size() > 1 && serial.startsWith(QLatin1Char('0')))
        serial.remove(0, 1);
    info.insert(QStringLiteral("serial_number"), serial);
    info.insert(QStringLiteral("not_before"), utc_minutes(X509_get0_notBefore(cert)));
    info.insert(QStringLiteral("not_after"), utc_minutes(X509_get0_notAfter(cert)));
    info.insert(QStringLiteral("fingerprint_sha256"), manager.get_fingerprint_sha256().toUpper());
    return info;
}

} // namespace mirelund
