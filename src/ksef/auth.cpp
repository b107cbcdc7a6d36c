/*
 * Loads an X.509 certificate and its private key from PEM or DER files, checks that they share a
 * public key, and produces an enveloped XAdES-BES signature over an XML document using libxml2
 * canonicalisation and OpenSSL digests and signing. CertificateManager owns the parsed
 * certificate, its DER bytes and the key. XAdESSigner keeps a reference to the manager and fetches
 * all three on every signing, so load() must have succeeded before sign_xml or signproc is called.
 * sign_xml digests the unsigned document first, then builds the ds:Signature tree, then digests
 * SignedProperties, and signs the canonical SignedInfo last, because each later digest covers
 * values written by the earlier step.
 */
#include "ksef/auth.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcAuth, "Mirelund.ksef.auth")

constexpr const char* NS_DSIG = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* NS_XADES = "http://uri.etsi.org/01903/v1.3.2#";
constexpr const char* NS_XSI = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* NS_XSD = "http://www.w3.org/2001/XMLSchema";
constexpr const char* ALG_EXC_C14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr const char* ALG_ENVELOPED = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* ALG_SHA256 = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr const char* ALG_RSA_SHA256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* ALG_ECDSA_SHA256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
constexpr const char* TYPE_SIGNED_PROPERTIES = "http://uri.etsi.org/01903#SignedProperties";
// These Ids tie the pieces together: the second Reference points at "#" plus SIGNED_PROPERTIES_ID,
// and QualifyingProperties' Target points back at "#" plus SIGNATURE_ID.
constexpr const char* SIGNATURE_ID = "Signature-mirelund";
constexpr const char* SIGNED_PROPERTIES_ID = "SignedProperties-mirelund";

const QString NOT_LOADED_CERT = QStringLiteral("Certificate not loaded — call load() first");
const QString NOT_LOADED_KEY = QStringLiteral("Private key not loaded — call load() first");

struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Returns a read-only BIO over the array's own bytes without copying them, so the array must
// outlive the returned BIO; the callers here use it only within one full expression.
BioPtr memory_bio(const QByteArray& data)
{
    return BioPtr(BIO_new_mem_buf(data.constData(), int(data.size())));
}

// A missing file and an unreadable one both become CertificateFileError, so callers can tell file
// problems from parse problems. An empty file still returns empty bytes and fails later in
// parsing.
QByteArray read_whole_file(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        throw CertificateFileError(QStringLiteral("No such file or directory: '%1'").arg(path));
    if (!f.open(QIODevice::ReadOnly))
        throw CertificateFileError(QStringLiteral("Cannot read '%1': %2").arg(path, f.errorString()));
    return f.readAll();
}

QDateTime asn1_time_utc(const ASN1_TIME* t)
{
    // OpenSSL's struct tm counts years from 1900 and months from 0, hence the +1900 and +1 below.
    // A null or unconvertible time yields an invalid QDateTime, which is_valid rejects.
    struct tm tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

QString iso_utc(const QDateTime& t)
{
    // The input is converted to UTC first, so a local-time value is shifted rather than
    // relabelled; the offset is then always written as "+00:00", never "Z".
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

QString asn1_string_text(const ASN1_STRING* s)
{
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the buffer. The text is copied into the QString and the buffer
    // freed; a negative length, meaning conversion failed, yields an empty string.
    const int len = ASN1_STRING_to_UTF8(&utf8, s);
    if (len < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return text;
}

QByteArray public_key_der(EVP_PKEY* key)
{
    // Produces the DER SubjectPublicKeyInfo of the key, which lets the certificate's key and the
    // private key be compared byte for byte. The result is empty on failure.
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key, &der);
    if (len <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return out;
}

// Hands the password to OpenSSL's key readers; without one an encrypted key fails instead of prompting.
int password_callback(char* buf, int size, int, void* user)
{
    const auto* password = static_cast<const std::optional<QByteArray>*>(user);
    // Returning -1 makes OpenSSL treat the read as failed. Otherwise the password bytes are copied
    // without a terminator and their count is returned.
    if (!*password || (*password)->size() > size)
        return -1;
    memcpy(buf, (*password)->constData(), size_t((*password)->size()));
    return int((*password)->size());
}

// Any key form OpenSSL knows (PKCS#8, encrypted PKCS#8, traditional RSA/EC) in the given input type.
EVP_PKEY* decode_key(const QByteArray& data, const char* input_type, const std::optional<QByteArray>& password)
{
    EVP_PKEY* key = nullptr;
    // The decoder writes into `key`. If decoding fails, any partly set key is freed and null is
    // returned, so the caller can simply try the next input type.
    OSSL_DECODER_CTX* ctx =
        OSSL_DECODER_CTX_new_for_pkey(&key, input_type, nullptr, nullptr, EVP_PKEY_KEYPAIR, nullptr, nullptr);
    if (!ctx)
        return nullptr;
    // The const_cast only matches the callback's void* parameter; password_callback reads the
    // optional and never changes it. The optional must outlive the decode, which it does because
    // the decode happens inside this call.
    OSSL_DECODER_CTX_set_pem_password_cb(ctx, &password_callback, const_cast<std::optional<QByteArray>*>(&password));
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    size_t len = size_t(data.size());
    if (OSSL_DECODER_from_data(ctx, &in, &len) != 1) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    OSSL_DECODER_CTX_free(ctx);
    return key;
}

// --- libxml2 helpers -------------------------------------------------------------------------------

struct DocFree
{
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Reinterprets the char string as libxml2's xmlChar with no conversion, so the input must already
// be UTF-8.
const xmlChar* X(const char* s)
{
    return reinterpret_cast<const xmlChar*>(s);
}

// This error handler discards libxml2's structured errors so that nothing is printed. The last
// error can still be read from the parser context.
void silent_error(void*, xmlErrorPtr) {}

DocPtr parse_xml(const QByteArray& bytes)
{
    static std::once_flag once;
    // call_once runs xmlInitParser a single time, even when several threads parse at once.
    std::call_once(once, [] { xmlInitParser(); });
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), &xmlFreeParserCtxt);
    if (!ctxt)
        throw CertificateError(QStringLiteral("Cannot parse XML to sign: out of memory"));
    // Sending errors to silent_error keeps libxml2 from printing them; the message is read back
    // below through xmlCtxtGetLastError.
    ctxt->sax->serror = &silent_error;
    // No network, no DTD loading, no entity substitution.
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.constData(), int(bytes.size()), nullptr, "UTF-8",
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A parse that yields no document, or a document with no root element, is rejected. The
    // message is libxml2's own when it has one, and "no root element" otherwise.
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        const xmlError* err = xmlCtxtGetLastError(ctxt.get());
        throw CertificateError(QStringLiteral("Cannot parse XML to sign: %1")
                                   .arg(err && err->message ? QString::fromUtf8(err->message).trimmed()
                                                            : QStringLiteral("no root element")));
    }
    return doc;
}

xmlNode* add(xmlNode* parent, xmlNs* ns, const char* name, const QByteArray& text = {})
{
    // xmlNewTextChild escapes the text, so "<" or "&" in a value stays text. An empty text gives
    // an empty element.
    return xmlNewTextChild(parent, ns, X(name), text.isEmpty() ? nullptr : X(text.constData()));
}

void set_attr(xmlNode* node, const char* name, const char* value)
{
    // Attributes here carry no namespace prefix, which matches the unprefixed Id, URI, Type,
    // Algorithm and Target attributes of XML-DSig and XAdES.
    xmlNewProp(node, X(name), X(value));
}

void set_text(xmlNode* node, const QByteArray& text)
{
    // Clears any existing content and then appends the bytes. DigestValue and SignatureValue nodes
    // already sit in the tree and are filled this way once their digests can be computed.
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContentLen(node, X(text.constData()), int(text.size()));
}

// Visibility of a node to the canonicaliser: inside the subtree rooted at `user` (namespace nodes by
// the element that carries them).
int in_subtree(void* user, xmlNodePtr node, xmlNodePtr parent)
{
    const auto* top = static_cast<const xmlNode*>(user);
    // A namespace declaration has no parent chain of its own, so the element that carries it
    // (`parent`) is walked instead.
    const xmlNode* n = (node && node->type != XML_NAMESPACE_DECL) ? node : parent;
    // Meeting `top` on the way up means the node is `top` itself or lies under it. For example, a
    // DigestMethod inside SignedProperties is visible, while the enclosing Signature element is
    // not.
    for (; n; n = n->parent)
        if (n == top)
            return 1;
    return 0;
}

// Exclusive C14N 1.0 without comments, of the whole document or of one element's subtree.
QByteArray exc_c14n(xmlDoc* doc, xmlNode* subtree)
{
    // Allocating the buffer with no encoder leaves the canonical bytes in UTF-8, as C14N output
    // requires.
    xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
    if (!buf)
        throw CertificateError(QStringLiteral("Canonicalisation failed: out of memory"));
    // With no subtree, the null visibility callback canonicalises the whole document; with one,
    // in_subtree limits output to that element. No inclusive-namespace prefixes are passed, and
    // the 0 drops comments.
    const int rc =
        xmlC14NExecute(doc, subtree ? &in_subtree : nullptr, subtree, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, buf);
    QByteArray out;
    // The content is copied out before the buffer is closed, because closing frees it. The throw
    // comes only after closing, so the buffer is released on failure as well.
    if (rc >= 0)
        out =
            QByteArray(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buf)), int(xmlOutputBufferGetSize(buf)));
    xmlOutputBufferClose(buf);
    if (rc < 0)
        throw CertificateError(QStringLiteral("Canonicalisation failed"));
    return out;
}

// Returns the raw 32-byte digest. Callers base64-encode it for a DigestValue (44 characters) or
// hex-encode it for the fingerprint (64 characters).
QByteArray sha256(const QByteArray& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), md, &len, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(md), int(len));
}

// Renders the issuer DN in RFC 2253 form (most specific attribute first, comma-separated,
// escaped), which is what X509IssuerName holds. The BIO's memory is copied into the QByteArray
// before the BIO is freed.
QByteArray issuer_name_rfc2253(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), X509_get_issuer_name(cert), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(len));
}

// Renders the serial number in decimal, as X509SerialNumber requires, by way of a BIGNUM. For
// example, serial bytes 0x01 0x00 give "256". When conversion fails the result is "0".
QByteArray serial_decimal(X509* cert)
{
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* dec = bn ? BN_bn2dec(bn) : nullptr;
    QByteArray out(dec ? dec : "0");
    OPENSSL_free(dec);
    BN_free(bn);
    return out;
}

// Appends a ds:Reference whose transforms keep a fixed order: enveloped-signature first (only when
// `enveloped` is set), then exclusive C14N. An empty digest_b64 leaves DigestValue blank, and
// digest_value_out then hands back that node so set_text can fill it later.
void add_reference(xmlNode* signed_info, xmlNs* ds, const char* uri, const char* type, bool enveloped,
                   const QByteArray& digest_b64, xmlNode** digest_value_out = nullptr)
{
    xmlNode* ref = add(signed_info, ds, "Reference");
    if (type)
        set_attr(ref, "Type", type);
    set_attr(ref, "URI", uri);
    xmlNode* transforms = add(ref, ds, "Transforms");
    if (enveloped)
        set_attr(add(transforms, ds, "Transform"), "Algorithm", ALG_ENVELOPED);
    set_attr(add(transforms, ds, "Transform"), "Algorithm", ALG_EXC_C14N);
    set_attr(add(ref, ds, "DigestMethod"), "Algorithm", ALG_SHA256);
    xmlNode* value = add(ref, ds, "DigestValue", digest_b64);
    if (digest_value_out)
        *digest_value_out = value;
}

} // namespace

QString openssl_error_text(const char* fallback)
{
    const unsigned long code = ERR_peek_error();
    QString text = QString::fromLatin1(fallback);
    if (code) {
        // 256 bytes holds OpenSSL's error strings; ERR_error_string_n truncates and terminates the
        // text within that size.
        char buf[256] = {};
        ERR_error_string_n(code, buf, sizeof buf);
        text = QString::fromLatin1(buf);
    }
    // The queue is cleared even when it was empty, so a stale error cannot surface in the next
    // OpenSSL report on this thread.
    ERR_clear_error();
    return text;
}

// One compiled pattern per thread: the checks run on worker threads as well as on the GUI thread.
bool ksef::validate_nip(const QString& nip)
{
    thread_local const QRegularExpression re(QRegularExpression::anchoredPattern(QLatin1String(ksef::NIP_PATTERN)));
    return re.match(nip).hasMatch();
}

bool ksef::validate_challenge(const QString& challenge)
{
    thread_local const QRegularExpression re(
        QRegularExpression::anchoredPattern(QLatin1String(ksef::CHALLENGE_PATTERN)));
    return re.match(challenge).hasMatch();
}

// The text is stored as UTF-8 inside runtime_error, and text() decodes it back, so non-ASCII
// messages round-trip intact.
CertificateError::CertificateError(const QString& text) : std::runtime_error(text.toStdString()) {}

// --- CertificateManager ----------------------------------------------------------------------------

CertificateManager::CertificateManager(QString cert_path, QString key_path, std::optional<QString> password)
    : _cert_path(std::move(cert_path)), _key_path(std::move(key_path))
{
    // A password that is only whitespace counts as none, leaving _password empty, so the key must
    // then be unencrypted. For example, "  secret " is stored as "secret".
    if (password) {
        const QString trimmed = password->trimmed();
        if (!trimmed.isEmpty())
            _password = trimmed.toUtf8();
    }
}

bool CertificateManager::load()
{
    // The order is required because the match check needs both the certificate and the key. On a
    // reload, _cert is replaced before the key is read. A failure is logged and then rethrown
    // unchanged.
    try {
        _load_certificate();
        _load_private_key();
        _verify_key_matches_cert();
    } catch (const CertificateError& e) {
        qCCritical(lcAuth).noquote() << "Certificate load failed:" << e.text();
        throw;
    }
    qCInfo(lcAuth).noquote() << "Certificate loaded:" << _cert_path;
    return true;
}

void CertificateManager::_load_certificate()
{
    const QByteArray data = read_whole_file(_cert_path);
    // PEM is tried first. Its errors are cleared before the DER attempt, so openssl_error_text
    // reports the DER failure and not the PEM one.
    X509* cert = PEM_read_bio_X509(memory_bio(data).get(), nullptr, nullptr, nullptr);
    if (!cert) {
        ERR_clear_error();
        const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
        cert = d2i_X509(nullptr, &in, long(data.size()));
        if (!cert)
            throw CertificateError(
                QStringLiteral("Cannot parse certificate (PEM/DER): %1").arg(openssl_error_text("not a certificate")));
    }
    // _cert_der is re-encoded from the parsed certificate rather than copied from the file, so a
    // PEM input still yields DER bytes. It stays empty if re-encoding fails.
    _cert.reset(cert, &X509_free);
    _cert_der.clear();
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len > 0) {
        _cert_der = QByteArray(reinterpret_cast<const char*>(der), len);
        OPENSSL_free(der);
    }
}

void CertificateManager::_load_private_key()
{
    const QByteArray data = read_whole_file(_key_path);
    // PEM is tried first, then DER, each through the OSSL decoder so that PKCS#8, encrypted PKCS#8
    // and traditional keys all load. A wrong password and an unknown format fail the same way,
    // which is why the message names both.
    EVP_PKEY* key = decode_key(data, "PEM", _password);
    if (!key) {
        ERR_clear_error();
        key = decode_key(data, "DER", _password);
    }
    if (!key) {
        const QString detail = openssl_error_text("no key found");
        throw CertificateError(
            QStringLiteral("Cannot parse private key (PEM/DER): could not deserialize the key data: it is in an "
                           "unknown format, or the password is wrong or missing (%1)")
                .arg(detail));
    }
    _key.reset(key, &EVP_PKEY_free);
}

void CertificateManager::_verify_key_matches_cert()
{
    if (!_cert || !_key)
        throw CertificateError(QStringLiteral("Certificate or key not loaded"));
    // Compares the DER SubjectPublicKeyInfo of the two keys. An empty encoding from the
    // certificate counts as a mismatch, so two failed encodings never compare equal.
    const QByteArray from_cert = public_key_der(X509_get0_pubkey(_cert.get()));
    if (from_cert.isEmpty() || from_cert != public_key_der(_key.get()))
        throw CertificateError(QStringLiteral("Private key does not match certificate"));
}

X509* CertificateManager::get_certificate() const
{
    // Throws rather than returning null, so signing with an unloaded manager reports
    // NOT_LOADED_CERT. The pointer belongs to the manager and stays valid until the next load().
    if (!_cert)
        throw CertificateError(NOT_LOADED_CERT);
    return _cert.get();
}

EVP_PKEY* CertificateManager::get_private_key() const
{
    if (!_key)
        throw CertificateError(NOT_LOADED_KEY);
    return _key.get();
}

QByteArray CertificateManager::get_certificate_der() const
{
    if (!_cert)
        throw CertificateError(NOT_LOADED_CERT);
    return _cert_der;
}

QString CertificateManager::get_fingerprint_sha256() const
{
    // Returns the lower-case hex of SHA-256 over the DER certificate, 64 characters long; it
    // throws when no certificate is loaded.
    return QString::fromLatin1(sha256(get_certificate_der()).toHex());
}

bool CertificateManager::is_valid(const QDateTime& now_utc) const
{
    if (!_cert)
        return false;
    const QDateTime not_before = asn1_time_utc(X509_get0_notBefore(_cert.get()));
    const QDateTime not_after = asn1_time_utc(X509_get0_notAfter(_cert.get()));
    // A bound that cannot be parsed makes the certificate invalid rather than unbounded on that
    // side.
    return not_before.isValid() && not_after.isValid() && not_before <= now_utc && now_utc <= not_after;
}

QMap<QString, QString> certificate_subject_attributes(const X509* cert)
{
    QMap<QString, QString> info;
    const X509_NAME* subject = X509_get_subject_name(cert);
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(entry);
        const int nid = OBJ_obj2nid(obj);
        QString key;
        if (nid != NID_undef) {
            key = QString::fromLatin1(OBJ_nid2ln(nid));
        } else {
            // Types OpenSSL has no name for are keyed by their dotted numeric OID (no_name = 1).
            // The 128-byte buffer bounds that text, and OBJ_obj2txt truncates longer OIDs to fit.
            char oid[128] = {};
            OBJ_obj2txt(oid, sizeof oid, obj, 1);
            key = QString::fromLatin1(oid);
        }
        info.insert(key, asn1_string_text(X509_NAME_ENTRY_get_data(entry)));
    }
    return info;
}

CertificateSubjectInfo CertificateManager::get_subject_info() const
{
    // An unloaded manager yields an empty map here instead of throwing, unlike the getters.
    if (!_cert)
        return {};
    CertificateSubjectInfo info = certificate_subject_attributes(_cert.get());
    info.insert(QStringLiteral("not_before"), iso_utc(asn1_time_utc(X509_get0_notBefore(_cert.get()))));
    info.insert(QStringLiteral("not_after"), iso_utc(asn1_time_utc(X509_get0_notAfter(_cert.get()))));
    const X509_NAME* issuer = X509_get_issuer_name(_cert.get());
    // Searching from index -1 finds only the first commonName of the issuer.
    const int cn = X509_NAME_get_index_by_NID(issuer, NID_commonName, -1);
    if (cn >= 0)
        info.insert(QStringLiteral("issuer_CN"),
                    asn1_string_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, cn))));
    return info;
}

// --- XAdESSigner -----------------------------------------------------------------------------------

XAdESSigner::XAdESSigner(const CertificateManager& cert_manager, Clock clock)
    : _cert_manager(cert_manager), _clock(std::move(clock))
{
    // A null clock falls back to the current UTC time. A clock passed by the caller fixes
    // SigningTime, for example to get repeatable output.
    if (!_clock)
        _clock = [] { return QDateTime::currentDateTimeUtc(); };
}

QString XAdESSigner::build_auth_token_request(const QString& challenge, const QString& nip) const
{
    return auth_token_request_xml(challenge, nip);
}

QString auth_token_request_xml(const QString& challenge, const QString& nip)
{
    // The challenge is checked before the NIP, so input that is bad in both places reports the
    // challenge.
    if (!ksef::validate_challenge(challenge))
        throw CertificateError(QStringLiteral("Invalid challenge format: %1").arg(challenge));
    if (!ksef::validate_nip(nip))
        throw CertificateError(QStringLiteral("Invalid NIP format: %1").arg(nip));
    // Both values passed their patterns (digits, upper-case hex, "-CR-"): nothing in them needs escaping.
    return QStringLiteral("<AuthTokenRequest xmlns=\"%1\" xmlns:xsi=\"%2\" xmlns:xsd=\"%3\">"
                          "<Challenge>%4</Challenge>"
                          "<ContextIdentifier><Nip>%5</Nip></ContextIdentifier>"
                          "<SubjectIdentifierType>certificateSubject</SubjectIdentifierType>"
                          "</AuthTokenRequest>")
        .arg(QLatin1String(NS_AUTH), QLatin1String(NS_XSI), QLatin1String(NS_XSD), challenge, nip);
}

QString XAdESSigner::build_and_sign(const QString& challenge, const QString& nip) const
{
    return sign_xml(build_auth_token_request(challenge, nip));
}

QString XAdESSigner::sign_xml(const QString& xml_content) const
{
    const QByteArray bytes = xml_content.toUtf8();
    // Each of these getters throws CertificateError before any XML work is done if the manager is
    // not loaded.
    X509* cert = _cert_manager.get_certificate();
    const QByteArray cert_der = _cert_manager.get_certificate_der();
    EVP_PKEY* key = _cert_manager.get_private_key();
    // Any key that is not EC is labelled rsa-sha256 in SignatureMethod; signproc later rejects key
    // types other than RSA and EC.
    const bool ec = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;

    DocPtr doc = parse_xml(bytes);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // With the signature not yet in place, the document canonicalises exactly as the enveloped-signature
    // transform leaves it.
    const QByteArray document_digest = sha256(exc_c14n(doc.get(), nullptr)).toBase64();

    // The Signature element declares the ds namespace on itself and is appended as the root's last
    // child, so the enveloped digest taken above stays the digest of the document without it.
    xmlNode* signature = xmlNewDocNode(doc.get(), nullptr, X("Signature"), nullptr);
    xmlNs* ds = xmlNewNs(signature, X(NS_DSIG), X("ds"));
    xmlSetNs(signature, ds);
    set_attr(signature, "Id", SIGNATURE_ID);
    xmlAddChild(root, signature);

    xmlNode* signed_info = add(signature, ds, "SignedInfo");
    set_attr(add(signed_info, ds, "CanonicalizationMethod"), "Algorithm", ALG_EXC_C14N);
    set_attr(add(signed_info, ds, "SignatureMethod"), "Algorithm", ec ? ALG_ECDSA_SHA256 : ALG_RSA_SHA256);
    // The first Reference uses URI "", meaning the whole document, and carries the digest taken
    // before the signature existed.
    add_reference(signed_info, ds, "", nullptr, true, document_digest);
    xmlNode* properties_digest = nullptr;
    // The second Reference points at "#SignedProperties-mirelund". Its DigestValue stays empty
    // until the properties it covers are complete.
    add_reference(signed_info, ds, QByteArray('#' + QByteArray(SIGNED_PROPERTIES_ID)).constData(),
                  TYPE_SIGNED_PROPERTIES, false, {}, &properties_digest);
    // SignatureValue likewise stays empty until SignedInfo is final.
    xmlNode* signature_value = add(signature, ds, "SignatureValue");
    add(add(add(signature, ds, "KeyInfo"), ds, "X509Data"), ds, "X509Certificate", cert_der.toBase64());

    // QualifyingProperties is created without a namespace and then given the xades namespace
    // declared on itself, so the prefix is declared once for the whole properties subtree.
    xmlNode* qualifying = add(add(signature, ds, "Object"), nullptr, "QualifyingProperties");
    xmlNs* xades = xmlNewNs(qualifying, X(NS_XADES), X("xades"));
    xmlSetNs(qualifying, xades);
    set_attr(qualifying, "Target", QByteArray('#' + QByteArray(SIGNATURE_ID)).constData());
    xmlNode* signed_properties = add(qualifying, xades, "SignedProperties");
    set_attr(signed_properties, "Id", SIGNED_PROPERTIES_ID);
    xmlNode* signature_properties = add(signed_properties, xades, "SignedSignatureProperties");
    add(signature_properties, xades, "SigningTime", iso_utc(_clock()).toLatin1());
    // SigningCertificate identifies the signer by the SHA-256 of its DER together with the issuer
    // name and decimal serial; the digest children use the ds namespace.
    xmlNode* cert_id = add(add(signature_properties, xades, "SigningCertificate"), xades, "Cert");
    xmlNode* cert_digest = add(cert_id, xades, "CertDigest");
    set_attr(add(cert_digest, ds, "DigestMethod"), "Algorithm", ALG_SHA256);
    add(cert_digest, ds, "DigestValue", sha256(cert_der).toBase64());
    xmlNode* issuer_serial = add(cert_id, xades, "IssuerSerial");
    add(issuer_serial, ds, "X509IssuerName", issuer_name_rfc2253(cert));
    add(issuer_serial, ds, "X509SerialNumber", serial_decimal(cert));

    // The order of these two lines is required: SignedProperties must be final before it is
    // digested, and that digest sits inside SignedInfo, which must be final before it is signed.
    // Exclusive C14N renders only the namespaces a subtree uses, so ancestor declarations do not
    // change the digest.
    set_text(properties_digest, sha256(exc_c14n(doc.get(), signed_properties)).toBase64());
    set_text(signature_value, signproc(exc_c14n(doc.get(), signed_info), QStringLiteral("sha256")).toBase64());

    doc->standalone = 0; // the declaration names standalone="no"
    xmlChar* out = nullptr;
    int len = 0;
    // The document is serialised with an XML declaration naming UTF-8. The buffer belongs to
    // libxml2 and is freed with xmlFree after being copied into the QString.
    xmlDocDumpMemoryEnc(doc.get(), &out, &len, "UTF-8");
    if (!out)
        throw CertificateError(QStringLiteral("Cannot write the signed request"));
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(out), len);
    xmlFree(out);
    return text;
}

QByteArray XAdESSigner::signproc(const QByteArray& data, const QString& digest_name) const
{
    EVP_PKEY* key = _cert_manager.get_private_key();
    const int type = EVP_PKEY_get_base_id(key);
    // The key type is checked before any signing, so other types get a named error: the short name
    // from OBJ_nid2sn, or else the provider's type name.
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        const char* name = OBJ_nid2sn(type);
        throw CertificateError(QStringLiteral("Unsupported key type: %1")
                                   .arg(QString::fromLatin1(name ? name : EVP_PKEY_get0_type_name(key))));
    }
    // The digest name is upper-cased before lookup, so "sha256" becomes "SHA256".
    const EVP_MD* md = EVP_get_digestbyname(digest_name.toUpper().toLatin1().constData());
    if (!md)
        throw CertificateError(QStringLiteral("Unsupported digest: %1").arg(digest_name));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t len = 0;
    QByteArray sig;
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    // EVP_DigestSign runs in two passes. The first, with a null buffer, reports the maximum
    // length; the second writes the signature and sets its actual length, which for an ECDSA DER
    // signature can be shorter, hence the second resize.
    if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, in, size_t(data.size())) != 1)
        throw CertificateError(QStringLiteral("Signing failed: %1").arg(openssl_error_text("no signature")));
    sig.resize(qsizetype(len));
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in, size_t(data.size())) != 1)
        throw CertificateError(QStringLiteral("Signing failed: %1").arg(openssl_error_text("no signature")));
    sig.resize(qsizetype(len));
    if (type == EVP_PKEY_RSA)
        return sig;

    // XML-DSig wants (r, s) as two fixed-width big-endian integers, not the DER sequence OpenSSL gives.
    const auto* der = reinterpret_cast<const unsigned char*>(sig.constData());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> pair(d2i_ECDSA_SIG(nullptr, &der, long(sig.size())),
                                                               &ECDSA_SIG_free);
    if (!pair)
        throw CertificateError(
            QStringLiteral("Signing failed: %1").arg(openssl_error_text("malformed ECDSA signature")));
    // The byte width rounds the key's bit size up. A 256-bit key gives (256+7)/8 = 32, so raw is
    // 64 bytes; a 521-bit key gives 66, so raw is 132 bytes.
    const int width = (EVP_PKEY_get_bits(key) + 7) / 8;
    QByteArray raw(2 * width, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // BN_bn2binpad left-pads with zeros to exactly `width` bytes and returns -1 when the number
    // does not fit, which the != width test catches.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(pair.get()), out, width) != width ||
        BN_bn2binpad(ECDSA_SIG_get0_s(pair.get()), out + width, width) != width)
        throw CertificateError(QStringLiteral("Signing failed: ECDSA value wider than the key"));
    return raw;
}

} // namespace mirelund
