/*
 * Builds the PKI declared in test_pki.h with OpenSSL: make_key makes keys, and make_cert sets
 * names, validity and X.509v3 extensions, then signs with the issuer's key or the certificate's
 * own key. The constructor makes the CA first, then the server certificate under it, and writes
 * both as PEM files in the temporary folder. Client, enrolled and encryption certificates are made
 * on request under the same CA. Each OpenSSL step that set-up depends on goes through need, so a
 * failure ends the test program instead of leaving a half-built identity.
 */
#include "common/test_pki.h"

#include <QFile>
#include <QtGlobal>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace mirelund::test {

namespace {

// Test set-up has no way to go on without its certificates: a failure ends the test program.
void need(bool ok, const char* what)
{
    // Success returns at once; only a failure reads the OpenSSL error queue, and the oldest entry
    // is the one reported.
    if (ok)
        return;
    // When the failure is not OpenSSL's, such as the temporary folder or a file write, the queue
    // may hold nothing, and the text after the colon may not describe the cause.
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    qFatal("test PKI: %s failed: %s", what, buf);
}

struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};

// Runs one OpenSSL encoder into a memory BIO and copies out what it wrote. The encoders used here
// return 1 or a byte count on success, so any result that is not above zero is fatal. QByteArray
// takes its own copy before the BIO is freed on return.
template <typename Write> QByteArray to_bytes(Write&& write)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    need(write(bio.get()) > 0, "encoding");
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(len));
}

// Appends a UTF-8 entry as a new RDN at the end of the name (loc -1, set 0), so entries keep the
// order they are added in. The field name doubles as the failure label.
void add_name(X509_NAME* name, const char* field, const QString& value)
{
    const QByteArray v = value.toUtf8();
    need(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(v.constData()),
                                    int(v.size()), -1, 0) == 1,
         field);
}

// Builds an extension from OpenSSL's config text with issuer and subject set in the context. The
// 'hash' subject key identifier and the 'keyid:always' authority key identifier need this; the
// latter copies the issuer's subject key identifier.
void add_ext(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    need(ext != nullptr, value);
    // The certificate holds its own copy of the extension, so the built one is freed right away.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A random serial of `bytes` bytes, positive.
QByteArray random_serial(int bytes)
{
    QByteArray serial(bytes, '\0');
    need(RAND_bytes(reinterpret_cast<unsigned char*>(serial.data()), bytes) == 1, "serial");
    // The top bit is cleared so the DER INTEGER stays positive; e.g. 0x9c becomes 0x1c. A first
    // byte of 0x80 or 0x00 would become zero, BN_bin2bn would then drop it and shorten the serial,
    // so it is set to 1 instead.
    serial[0] = char(serial[0] & 0x7f);
    if (serial[0] == 0)
        serial[0] = 1; // keeps the serial's length
    return serial;
}

// A certificate for `name` over `key`; self-signed when no issuer is given. The serial is random unless
// given (big-endian bytes).
X509Ptr make_cert(const X509_NAME* name, EVP_PKEY* key, const TestIdentity* issuer, const QDateTime& not_before,
                  const QDateTime& not_after, const std::vector<std::pair<int, const char*>>& exts,
                  const QByteArray& serial = random_serial(16))
{
    X509Ptr cert(X509_new(), X509Free{});
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    // The serial bytes are read big-endian and written into the serial field the new certificate
    // already holds.
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.constData()), int(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_set_subject_name(cert.get(), name);
    // Without an issuer, the certificate names itself as issuer, serves as its own extension
    // context and is signed with its own key.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), not_before.toSecsSinceEpoch());
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), not_after.toSecsSinceEpoch());
    // The public key must be set before the extensions, because the 'hash' subject key identifier
    // is computed from it. Signing comes last so the signature covers every field.
    X509_set_pubkey(cert.get(), key);
    X509* signer_cert = issuer ? issuer->cert.get() : cert.get();
    for (const auto& [nid, value] : exts)
        add_ext(cert.get(), signer_cert, nid, value);
    // X509_sign returns the signature's length, so zero or less is a failure.
    need(X509_sign(cert.get(), issuer ? issuer->key.get() : key, EVP_sha256()) > 0, "certificate signing");
    return cert;
}

// An invalid time means 'not given' and becomes the current UTC time shifted by offset_secs; e.g.
// -3600 gives an hour ago.
QDateTime or_default(const QDateTime& t, qint64 offset_secs)
{
    return t.isValid() ? t : QDateTime::currentDateTimeUtc().addSecs(offset_secs);
}

} // namespace

PkeyPtr make_key(KeyKind kind)
{
    // The parameters follow the kind: 2048 bits for RSA, the curve name for EC, none for Ed25519.
    EVP_PKEY* key = kind == KeyKind::Rsa2048  ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048))
                    : kind == KeyKind::EcP256 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                              : EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    need(key != nullptr, "key generation");
    return PkeyPtr(key, PkeyFree{});
}

QByteArray oaep_sha256_decrypt(EVP_PKEY* key, const QByteArray& wrapped)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
    // 512 bytes holds the output for keys up to 4096 bits. length goes in as that capacity and
    // comes back as the plaintext's size.
    QByteArray out(512, '\0');
    size_t length = size_t(out.size());
    // Unlike need, a failing step, such as the wrong key or altered input, is reported to the
    // caller as an empty result.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                         reinterpret_cast<const unsigned char*>(wrapped.constData()), size_t(wrapped.size())) != 1)
        return {};
    out.resize(qsizetype(length));
    return out;
}

QByteArray TestIdentity::cert_pem() const
{
    return to_bytes([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
}

QByteArray TestIdentity::cert_der() const
{
    return to_bytes([&](BIO* b) { return i2d_X509_bio(b, cert.get()); });
}

QByteArray TestIdentity::key_pem() const
{
    // A null cipher writes an unencrypted PKCS#8 block.
    return to_bytes(
        [&](BIO* b) { return PEM_write_bio_PKCS8PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

QByteArray TestIdentity::key_pem_traditional() const
{
    return to_bytes([&](BIO* b) {
        return PEM_write_bio_PrivateKey_traditional(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

QByteArray TestIdentity::key_der() const
{
    return to_bytes(
        [&](BIO* b) { return i2d_PKCS8PrivateKey_bio(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

QByteArray TestIdentity::key_pem_encrypted(const QByteArray& password) const
{
    return to_bytes([&](BIO* b) {
        // The password is passed with its byte length, so non-ASCII passwords are used as their
        // raw bytes and need no terminator.
        return PEM_write_bio_PKCS8PrivateKey(b, key.get(), EVP_aes_256_cbc(), password.constData(),
                                             int(password.size()), nullptr, nullptr);
    });
}

QByteArray TestIdentity::key_der_encrypted(const QByteArray& password) const
{
    return to_bytes([&](BIO* b) {
        return i2d_PKCS8PrivateKey_bio(b, key.get(), EVP_aes_256_cbc(), password.constData(), int(password.size()),
                                       nullptr, nullptr);
    });
}

TestPki::TestPki(const QString& ca_name)
{
    // Without the folder, every later _write would be fatal; checking it first names the real
    // cause.
    need(_dir.isValid(), "temporary folder");
    // One time serves both certificates. Starting a day back means they are already valid on a
    // slightly skewed clock.
    const QDateTime now = QDateTime::currentDateTimeUtc();

    // The CA is made first, because the server certificate below is signed with its key and copies
    // its subject key identifier.
    _ca.key = make_key(KeyKind::EcP256);
    X509_NAME* ca_subject = X509_NAME_new();
    add_name(ca_subject, "C", QStringLiteral("PL"));
    add_name(ca_subject, "O", QStringLiteral("Mirelund Tests"));
    add_name(ca_subject, "CN", ca_name);
    _ca.cert = make_cert(ca_subject, _ca.key.get(), nullptr, now.addDays(-1), now.addYears(5),
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
    X509_NAME_free(ca_subject);
    _ca_file = _write(QStringLiteral("ca.pem"), _ca.cert_pem());

    _server.key = make_key(KeyKind::Rsa2048);
    X509_NAME* server_subject = X509_NAME_new();
    add_name(server_subject, "CN", QStringLiteral("localhost"));
    _server.cert = make_cert(server_subject, _server.key.get(), &_ca, now.addDays(-1), now.addYears(1),
                             {{NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                              {NID_authority_key_identifier, "keyid:always"}});
    X509_NAME_free(server_subject);
    _server_cert_file = _write(QStringLiteral("server.crt"), _server.cert_pem());
    // The key is written as unencrypted PKCS#8, so the server can read it without a password.
    _server_key_file = _write(QStringLiteral("server.key"), _server.key_pem());
}

TestIdentity TestPki::make_client(const ClientOptions& options) const
{
    TestIdentity id;
    id.key = make_key(options.kind);
    X509_NAME* subject = X509_NAME_new();
    // An empty common name leaves out CN and, for a seal, O as well.
    if (!options.common_name.isEmpty())
        add_name(subject, "CN", options.common_name);
    // A seal gets organizationIdentifier VATPL-<nip>; a person gets a fixed GN and SN plus
    // serialNumber TINPL-<nip>. With the default options the subject holds organizationIdentifier
    // VATPL-5260250274.
    if (options.nip_in == NipIn::OrganizationIdentifier) {
        if (!options.common_name.isEmpty())
            add_name(subject, "O", options.common_name);
        add_name(subject, "organizationIdentifier", QStringLiteral("VATPL-") + options.nip);
    } else {
        add_name(subject, "GN", QStringLiteral("Jan"));
        add_name(subject, "SN", QStringLiteral("Kowalski"));
        add_name(subject, "serialNumber", QStringLiteral("TINPL-") + options.nip);
    }
    add_name(subject, "C", QStringLiteral("PL"));
    // The defaults run from an hour ago to 365*24*3600 = 31,536,000 s from now. Each default reads
    // the clock on its own.
    id.cert = make_cert(subject, id.key.get(), &_ca, or_default(options.not_before, -3600),
                        or_default(options.not_after, 365 * 24 * 3600),
                        {{NID_basic_constraints, "critical,CA:FALSE"},
                         {NID_key_usage, "critical,digitalSignature,nonRepudiation"},
                         {NID_authority_key_identifier, "keyid:always"}});
    X509_NAME_free(subject);
    return id;
}

X509Ptr TestPki::issue_certificate(const X509_NAME* subject, EVP_PKEY* public_key, const QByteArray& serial,
                                   const QDateTime& not_before) const
{
    // Validity is two calendar years from not_before, and the caller's serial replaces the random
    // default.
    return make_cert(subject, public_key, &_ca, not_before, not_before.addYears(2),
                     {{NID_basic_constraints, "critical,CA:FALSE"},
                      {NID_key_usage, "critical,digitalSignature"},
                      {NID_authority_key_identifier, "keyid:always"}},
                     serial);
}

TestIdentity TestPki::make_encryption_certificate(const QString& common_name) const
{
    TestIdentity id;
    id.key = make_key(KeyKind::Rsa2048);
    X509_NAME* subject = X509_NAME_new();
    add_name(subject, "CN", common_name);
    add_name(subject, "C", QStringLiteral("PL"));
    // Invalid times make both defaults apply: from an hour ago to 4*365*24*3600 = 126,144,000 s
    // (1,460 days) from now.
    id.cert = make_cert(subject, id.key.get(), &_ca, or_default({}, -3600), or_default({}, 4 * 365 * 24 * 3600),
                        {{NID_basic_constraints, "critical,CA:FALSE"},
                         {NID_key_usage, "critical,keyEncipherment,dataEncipherment"},
                         {NID_authority_key_identifier, "keyid:always"}});
    X509_NAME_free(subject);
    return id;
}

const TestIdentity& TestPki::symmetric_key_encryption() const
{
    // One mutex guards both lazily made identities, so the first caller generates the key and
    // others wait. The returned reference stays valid because nothing resets the optional
    // afterwards.
    std::lock_guard lock(_encryption_mutex);
    if (!_symmetric_key_encryption)
        _symmetric_key_encryption = make_encryption_certificate(QStringLiteral("KSeF SymmetricKeyEncryption"));
    return *_symmetric_key_encryption;
}

const TestIdentity& TestPki::ksef_token_encryption() const
{
    std::lock_guard lock(_encryption_mutex);
    if (!_ksef_token_encryption)
        _ksef_token_encryption = make_encryption_certificate(QStringLiteral("KSeF KsefTokenEncryption"));
    return *_ksef_token_encryption;
}

ClientFiles TestPki::write_client(const TestIdentity& id, const QString& base_name, const QByteArray& password) const
{
    ClientFiles f;
    f.password = password;
    f.cert_pem = _write(base_name + ".crt", id.cert_pem());
    f.cert_der = _write(base_name + ".der", id.cert_der());
    f.key_pem = _write(base_name + ".key", id.key_pem());
    // Ed25519 has no traditional PEM form, so for it key_pem_traditional stays an empty path.
    if (EVP_PKEY_get_base_id(id.key.get()) != EVP_PKEY_ED25519) // has no traditional form
        f.key_pem_traditional = _write(base_name + ".trad.key", id.key_pem_traditional());
    f.key_der = _write(base_name + ".key.der", id.key_der());
    f.key_pem_encrypted = _write(base_name + ".enc.key", id.key_pem_encrypted(password));
    f.key_der_encrypted = _write(base_name + ".enc.key.der", id.key_der_encrypted(password));
    f.key_and_cert_pem = _write(base_name + ".both.pem", id.key_pem() + id.cert_pem());
    return f;
}

QString TestPki::_write(const QString& name, const QByteArray& data) const
{
    // The name is relative to the PKI folder. An existing file is truncated and rewritten, and a
    // short write is fatal.
    const QString path = _dir.filePath(name);
    QFile f(path);
    need(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size(), "writing a file");
    return path;
}

} // namespace mirelund::test
