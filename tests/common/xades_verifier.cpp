/*
 * Checks a signed KSeF AuthTokenRequest. libxml2 parses it, its shape and signature references are
 * checked by hand, and then xmlsec verifies the signature with the key of the certificate taken
 * from KeyInfo. That certificate must chain to the expected CA at the given time, grant the
 * request's NIP and match the XAdES CertDigest, and SigningTime must lie within the allowed skew.
 * Each failed check throws a Refusal, which verify_xades_auth_request turns into the verdict's
 * reason; fields filled before the failure stay in the verdict.
 */
#include "common/xades_verifier.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>

namespace mirelund::test {

namespace {

constexpr const char* NS_AUTH = "http://ksef.mf.gov.pl/auth/token/2.0";
constexpr const char* NS_DSIG = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* NS_XADES = "http://uri.etsi.org/01903/v1.3.2#";
constexpr const char* ALG_ENVELOPED = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* TYPE_SIGNED_PROPERTIES = "http://uri.etsi.org/01903#SignedProperties";

// The verdict so far; each check returns false with the reason it failed.
struct Refusal
{
    QString reason;
};

// Throws rather than returns; unique_ptr owners free their resources as the stack unwinds to
// verify_xades_auth_request.
[[noreturn]] void refuse(const QString& reason)
{
    throw Refusal{reason};
}

const xmlChar* X(const char* s)
{
    return reinterpret_cast<const xmlChar*>(s);
}

// The content joins all descendant text, and trimming makes whitespace around a challenge or
// Base64 block irrelevant.
QString text_of(const xmlNode* n)
{
    xmlChar* content = xmlNodeGetContent(n);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(content)).trimmed();
    xmlFree(content);
    return text;
}

// A missing attribute and an empty one both give an empty array; where the difference matters,
// xmlHasProp is checked first.
QByteArray attr(const xmlNode* n, const char* name)
{
    xmlChar* v = xmlGetProp(n, X(name));
    if (!v)
        return {};
    QByteArray out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
}

// Both the local name and the namespace URI must match, so the prefix is irrelevant and
// unqualified elements never match.
bool is(const xmlNode* n, const char* ns, const char* name)
{
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, X(name)) && n->ns &&
           xmlStrEqual(n->ns->href, X(ns));
}

// The element children; any non-blank text between them is a malformed request.
std::vector<xmlNode*> elements(xmlNode* parent)
{
    std::vector<xmlNode*> out;
    // Comments and other non-element, non-text nodes are skipped.
    for (xmlNode* c = parent->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE)
            out.push_back(c);
        else if (c->type == XML_TEXT_NODE && !xmlIsBlankNode(c))
            refuse(QStringLiteral("unexpected text in <%1>")
                       .arg(QString::fromUtf8(reinterpret_cast<const char*>(parent->name))));
    }
    return out;
}

xmlNode* child(xmlNode* parent, const char* ns, const char* name)
{
    // Returns the first match only. A missing element refuses instead of returning null, so nested
    // child calls stop at the outermost missing level and name it.
    if (parent)
        for (xmlNode* c = parent->children; c; c = c->next)
            if (is(c, ns, name))
                return c;
    refuse(QStringLiteral("missing <%1>").arg(QLatin1String(name)));
}

// --- xmlsec ---------------------------------------------------------------------------------------

thread_local QString xmlsec_last_error;

// Keeps only the latest xmlsec error for this thread; verify_signature clears it before each
// verification.
void collect_xmlsec_error(const char*, int, const char* func, const char*, const char* subject, int reason,
                          const char* msg)
{
    xmlsec_last_error = QStringLiteral("%1: %2 (%3, reason %4)")
                            .arg(QString::fromUtf8(func ? func : "?"), QString::fromUtf8(msg ? msg : ""),
                                 QString::fromUtf8(subject ? subject : ""))
                            .arg(reason);
}

void init_xmlsec()
{
    static std::once_flag once;
    // Runs once per process; any thread that arrives while set-up is running waits for it.
    std::call_once(once, [] {
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
            qFatal("xmlsec could not be initialised");
        xmlSecErrorsSetCallback(&collect_xmlsec_error);
    });
}

struct DocFree
{
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct X509Free
{
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// xmlsec checks every reference digest and the signature value over SignedInfo with the certificate's
// public key; the key is handed over directly, so nothing in KeyInfo decides which key counts.
void verify_signature(xmlNode* signature, X509* cert)
{
    std::unique_ptr<xmlSecDSigCtx, decltype(&xmlSecDSigCtxDestroy)> ctx(xmlSecDSigCtxCreate(nullptr),
                                                                        &xmlSecDSigCtxDestroy);
    // X509_get_pubkey returns a new reference. On success xmlsec adopts it; otherwise it is freed
    // here.
    EVP_PKEY* pub = X509_get_pubkey(cert);
    xmlSecKeyDataPtr data = pub ? xmlSecOpenSSLEvpKeyAdopt(pub) : nullptr;
    if (!data) {
        EVP_PKEY_free(pub);
        refuse(QStringLiteral("the certificate's public key is not usable"));
    }
    xmlSecKeyPtr key = xmlSecKeyCreate();
    if (!key || xmlSecKeySetValue(key, data) < 0) {
        xmlSecKeyDataDestroy(data);
        if (key)
            xmlSecKeyDestroy(key);
        refuse(QStringLiteral("the certificate's public key is not usable"));
    }
    ctx->signKey = key; // owned by the context from here on
    // Only references with an empty URI or a same-document '#id' are dereferenced; any other URI
    // makes verification fail.
    ctx->enabledReferenceUris =
        xmlSecTransformUriType(xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
    xmlsec_last_error.clear();
    // A negative result means the signature could not be processed; a status other than succeeded
    // means a digest or the signature value did not match.
    if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0)
        refuse(QStringLiteral("signature could not be processed: %1").arg(xmlsec_last_error));
    if (ctx->status != xmlSecDSigStatusSucceeded)
        refuse(QStringLiteral("signature does not verify"));
}

// --- certificate ----------------------------------------------------------------------------------

X509Ptr certificate_from_key_info(xmlNode* signature)
{
    // Uses the first X509Certificate of the first X509Data. Trust in it comes from verify_chain,
    // not from KeyInfo.
    xmlNode* x509_cert =
        child(child(child(signature, NS_DSIG, "KeyInfo"), NS_DSIG, "X509Data"), NS_DSIG, "X509Certificate");
    const QByteArray der = QByteArray::fromBase64(text_of(x509_cert).toLatin1());
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr cert(d2i_X509(nullptr, &in, long(der.size())));
    if (!cert)
        refuse(QStringLiteral("KeyInfo holds no readable certificate"));
    return cert;
}

void verify_chain(X509* cert, const QByteArray& ca_pem, const QDateTime& now)
{
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(ca_pem.constData(), int(ca_pem.size())), &BIO_free);
    int anchors = 0;
    // Reads every PEM certificate in ca_pem. The read that ends the loop leaves an error queued,
    // which is cleared so it does not show up in later OpenSSL error text.
    while (X509* ca = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // The store keeps its own reference, so the local one is released.
        X509_STORE_add_cert(store.get(), ca);
        X509_free(ca);
        ++anchors;
    }
    ERR_clear_error();
    if (anchors == 0)
        refuse(QStringLiteral("no trusted CA configured"));
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr);
    // Validity is judged at now rather than the system clock, so tests can check certificates at a
    // chosen time.
    X509_STORE_CTX_set_time(ctx.get(), 0, time_t(now.toSecsSinceEpoch()));
    if (X509_verify_cert(ctx.get()) != 1)
        refuse(QStringLiteral("certificate does not chain to the CA: %1")
                   .arg(QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())))));
}

QString subject_entry(X509* cert, int nid)
{
    const X509_NAME* name = X509_get_subject_name(cert);
    // Reads only the first entry with that NID; absence or a failed conversion gives an empty
    // string.
    const int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i < 0)
        return {};
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    if (len < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return text;
}

// A company seal names its tax ID as organisation identifier "VATPL-<nip>", a person as serial number
// "TINPL-<nip>".
void verify_grants_nip(X509* cert, const QString& nip)
{
    // The NIP comes from the request, so the certificate must grant that exact NIP; e.g. NIP
    // 5260250274 needs VATPL-5260250274 or TINPL-5260250274.
    if (subject_entry(cert, NID_organizationIdentifier) == QStringLiteral("VATPL-") + nip ||
        subject_entry(cert, NID_serialNumber) == QStringLiteral("TINPL-") + nip)
        return;
    refuse(QStringLiteral("certificate does not grant NIP %1").arg(nip));
}

// Only these four URIs are recognised; any other gives null, which the caller refuses.
const EVP_MD* digest_by_uri(const QByteArray& uri)
{
    if (uri == "http://www.w3.org/2001/04/xmlenc#sha256")
        return EVP_sha256();
    if (uri == "http://www.w3.org/2001/04/xmldsig-more#sha384")
        return EVP_sha384();
    if (uri == "http://www.w3.org/2001/04/xmlenc#sha512")
        return EVP_sha512();
    if (uri == "http://www.w3.org/2000/09/xmldsig#sha1")
        return EVP_sha1();
    return nullptr;
}

// --- the request ----------------------------------------------------------------------------------

void check(const QByteArray& signed_xml, const XadesExpectations& expect, XadesVerdict& verdict)
{
    init_xmlsec();
    // NONET keeps libxml2 from fetching anything over the network, and the two silencing flags
    // stop parser messages. Malformed input gives a null document.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(signed_xml.constData(), int(signed_xml.size()), nullptr, nullptr,
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root)
        refuse(QStringLiteral("not well-formed XML"));
    // Any DTD, internal or external, is refused.
    if (doc->intSubset || doc->extSubset)
        refuse(QStringLiteral("a document type declaration is not allowed"));
    if (!is(root, NS_AUTH, "AuthTokenRequest"))
        refuse(QStringLiteral("root element is not AuthTokenRequest in %1").arg(QLatin1String(NS_AUTH)));

    const std::vector<xmlNode*> kids = elements(root);
    const char* order[] = {"Challenge", "ContextIdentifier", "SubjectIdentifierType"};
    // Exactly four element children in this fixed order; an extra element or stray text is
    // refused.
    if (kids.size() != 4 || !is(kids[0], NS_AUTH, order[0]) || !is(kids[1], NS_AUTH, order[1]) ||
        !is(kids[2], NS_AUTH, order[2]) || !is(kids[3], NS_DSIG, "Signature"))
        refuse(QStringLiteral("root children must be Challenge, ContextIdentifier, SubjectIdentifierType, Signature"));
    // Challenge and NIP are stored before the later checks, so a refused verdict can still carry
    // them.
    verdict.challenge = text_of(kids[0]);
    const std::vector<xmlNode*> context = elements(kids[1]);
    if (context.size() != 1 || !is(context[0], NS_AUTH, "Nip"))
        refuse(QStringLiteral("ContextIdentifier must hold one Nip"));
    verdict.nip = text_of(context[0]);
    if (text_of(kids[2]) != QLatin1String("certificateSubject"))
        refuse(QStringLiteral("SubjectIdentifierType must be certificateSubject"));
    // An empty expected challenge accepts any challenge.
    if (!expect.challenge.isEmpty() && verdict.challenge != expect.challenge)
        refuse(QStringLiteral("unknown challenge %1").arg(verdict.challenge));

    // The signature must cover the whole request (enveloped) and the signed properties of this signature.
    xmlNode* signature = kids[3];
    xmlNode* signed_properties = child(child(child(signature, NS_DSIG, "Object"), NS_XADES, "QualifyingProperties"),
                                       NS_XADES, "SignedProperties");
    const QByteArray properties_id = attr(signed_properties, "Id");
    bool covers_document = false, covers_properties = false;
    // These checks only establish what is referenced; the digests themselves are checked by xmlsec
    // later.
    for (xmlNode* ref : elements(child(signature, NS_DSIG, "SignedInfo"))) {
        if (!is(ref, NS_DSIG, "Reference"))
            continue;
        // A Reference with no URI attribute does not count as covering the whole document; only
        // URI="" with an enveloped-signature transform does.
        if (xmlHasProp(ref, X("URI")) && attr(ref, "URI").isEmpty()) {
            xmlNode* transforms = child(ref, NS_DSIG, "Transforms");
            for (xmlNode* t : elements(transforms))
                covers_document = covers_document || attr(t, "Algorithm") == ALG_ENVELOPED;
        } else if (!properties_id.isEmpty() && attr(ref, "URI") == '#' + properties_id &&
                   attr(ref, "Type") == TYPE_SIGNED_PROPERTIES) {
            covers_properties = true;
        }
    }
    if (!covers_document)
        refuse(QStringLiteral("no enveloped reference to the whole document"));
    if (!covers_properties)
        refuse(QStringLiteral("SignedProperties are not signed"));

    // Registers each Id attribute under the root as an XML ID so '#id' references resolve; it must
    // happen before verify_signature.
    const xmlChar* ids[] = {X("Id"), nullptr};
    xmlSecAddIDs(doc.get(), root, ids);
    X509Ptr cert = certificate_from_key_info(signature);
    unsigned char* der = nullptr;
    // The signer's certificate is recorded before any trust check, so a refused verdict can still
    // carry it.
    if (const int der_len = i2d_X509(cert.get(), &der); der_len > 0) {
        verdict.signer_cert_der = QByteArray(reinterpret_cast<const char*>(der), der_len);
        OPENSSL_free(der);
    }
    verify_signature(signature, cert.get());

    const QDateTime now = expect.now.isValid() ? expect.now : QDateTime::currentDateTimeUtc();
    verify_chain(cert.get(), expect.ca_pem, now);
    verify_grants_nip(cert.get(), verdict.nip);

    xmlNode* signature_properties = child(signed_properties, NS_XADES, "SignedSignatureProperties");
    const QDateTime signing_time =
        QDateTime::fromString(text_of(child(signature_properties, NS_XADES, "SigningTime")), Qt::ISODateWithMs);
    if (!signing_time.isValid())
        refuse(QStringLiteral("SigningTime is not a date and time"));
    // Skew counts in both directions; e.g. with a limit of 300 s, a SigningTime 600 s before now
    // is refused.
    if (qAbs(signing_time.secsTo(now)) > expect.max_clock_skew_seconds)
        refuse(QStringLiteral("SigningTime %1 is more than %2 s from now")
                   .arg(signing_time.toString(Qt::ISODate))
                   .arg(expect.max_clock_skew_seconds));

    xmlNode* cert_digest = child(child(child(signature_properties, NS_XADES, "SigningCertificate"), NS_XADES, "Cert"),
                                 NS_XADES, "CertDigest");
    const EVP_MD* md = digest_by_uri(attr(child(cert_digest, NS_DSIG, "DigestMethod"), "Algorithm"));
    if (!md)
        refuse(QStringLiteral("unknown CertDigest algorithm"));
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest is taken over the certificate's DER and compared, Base64-encoded, with the
    // trimmed DigestValue text.
    if (X509_digest(cert.get(), md, buf, &len) != 1 ||
        QByteArray(reinterpret_cast<const char*>(buf), int(len)).toBase64() !=
            text_of(child(cert_digest, NS_DSIG, "DigestValue")).toLatin1())
        refuse(QStringLiteral("CertDigest does not match the signing certificate"));
}

} // namespace

XadesVerdict verify_xades_auth_request(const QByteArray& signed_xml, const XadesExpectations& expect)
{
    XadesVerdict verdict;
    // Only Refusal is caught; ok becomes true only when every check in check has passed.
    try {
        check(signed_xml, expect, verdict);
        verdict.ok = true;
    } catch (const Refusal& r) {
        verdict.reason = r.reason;
    }
    return verdict;
}

} // namespace mirelund::test
