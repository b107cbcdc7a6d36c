/*
 * Implements ExportCryptoManager. fetch_mf_public_key pulls the certificate list through the
 * injected fetch, picks the SymmetricKeyEncryption entry, parses its PEM or Base64 DER
 * certificate, and caches the RSA public key with its validTo time. generate_encryption_params
 * then wraps a fresh random AES key under that cached key, so the key must be loaded first.
 * decrypt_export_part and verify_hash are stateless helpers for downloaded parts. The manager's
 * own failures come back as text or empty optionals rather than exceptions.
 */
#include "ksef/export_crypto.h"

#include "ksef/ksef_time.h"
#include "security/secret_cipher.h"

#include <QCryptographicHash>
#include <QLoggingCategory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcExportCrypto, "Mirelund.ksef.export_crypto")

constexpr const char* SYMMETRIC_KEY_USAGE = "SymmetricKeyEncryption";

bool has_usage(const Json& usage)
{
    // "usage" may be one string or an array. Non-string array items are skipped, and any other
    // type counts as no match.
    if (usage.is_string())
        return usage.get<std::string>() == SYMMETRIC_KEY_USAGE;
    if (usage.is_array())
        for (const Json& u : usage)
            if (u.is_string() && u.get<std::string>() == SYMMETRIC_KEY_USAGE)
                return true;
    return false;
}

const Json& certificate_list(const Json& answer)
{
    // A static empty array lets every path return a reference. An answer of any other shape yields
    // no certificates.
    static const Json empty = Json::array();
    if (answer.is_array())
        return answer;
    if (answer.is_object()) {
        const auto it = answer.find("publicKeyCertificates");
        if (it != answer.end() && it->is_array())
            return *it;
    }
    return empty;
}

std::optional<QByteArray> random_bytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // Qt::Uninitialized skips zero-filling because RAND_bytes writes every byte. On failure the
    // buffer is discarded.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        return std::nullopt;
    return bytes;
}

QString openssl_error()
{
    // The queue's newest entry says most; the rest is dropped so it does not leak into later calls.
    char text[256] = {};
    // The newest error is read without removing it, then the whole queue is cleared. With an empty
    // queue the returned text is empty.
    if (const unsigned long code = ERR_peek_last_error())
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QString::fromLatin1(text);
}

// The certificate of a PEM text or of Base64 DER; nothing when neither reads.
X509* read_certificate(const QByteArray& text)
{
    // PEM is recognised only by its header line. Anything else is decoded as Base64 DER, and a
    // Base64 error gives null rather than garbage bytes.
    if (text.contains("-----BEGIN CERTIFICATE-----")) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.constData(), int(text.size())), &BIO_free);
        return bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    // The caller owns the returned certificate; fetch_mf_public_key wraps it in a unique_ptr.
    return d2i_X509(nullptr, &p, long(decoded.decoded.size()));
}

} // namespace

ExportCryptoManager::ExportCryptoManager(CertificateFetch fetch, SystemClock clock)
    : _fetch(std::move(fetch)),
      _clock(clock ? std::move(clock) : SystemClock([] { return std::chrono::system_clock::now(); }))
{
}

ExportCryptoManager::~ExportCryptoManager() = default;

Json ExportCryptoManager::select_symmetric_key_certificate(const Json& answer)
{
    for (const Json& entry : certificate_list(answer))
        if (entry.is_object() && has_usage(entry.value("usage", Json())))
            return entry;
    return Json();
}

QString ExportCryptoManager::fetch_mf_public_key(bool force)
{
    // The injected clock becomes a UTC QDateTime at millisecond precision so it can be compared
    // with the parsed validTo time.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(_clock().time_since_epoch()).count(), Qt::UTC);
    // The cache is used only when a key is held, has a valid-until time, and that time is still
    // ahead. force bypasses the check.
    if (!force && _public_key && _valid_until && now < *_valid_until)
        return QString();

    const Json answer = _fetch();
    const Json entry = select_symmetric_key_certificate(answer);
    if (entry.is_null()) {
        // When nothing matches, the error lists each entry's usage, or "null" for non-object
        // entries, to show what the service offered.
        QStringList usages;
        for (const Json& e : certificate_list(answer))
            usages << (e.is_object() ? json_text(e.value("usage", Json())) : QStringLiteral("null"));
        return QStringLiteral("No SymmetricKeyEncryption certificate found in MF response. Available usages: [%1]")
            .arg(usages.join(QStringLiteral(", ")));
    }
    const Json cert_text = entry.value("certificate", Json());
    if (!cert_text.is_string() || cert_text.get<std::string>().empty())
        return QStringLiteral("Empty certificate in MF response");
    std::unique_ptr<X509, decltype(&X509_free)> cert(read_certificate(QByteArray::fromStdString(cert_text)),
                                                     &X509_free);
    // X509_get_pubkey returns a new reference. It is freed on the rejection path, otherwise handed
    // to _public_key, so the certificate itself can be released at scope end.
    EVP_PKEY* key = cert ? X509_get_pubkey(cert.get()) : nullptr;
    if (!key || EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        // A parsed certificate without an RSA key reports "not an RSA key"; only a parse failure
        // uses OpenSSL's error queue.
        const QString reason = cert ? QStringLiteral("not an RSA key") : openssl_error();
        return QStringLiteral("Cannot parse MF public key certificate: %1").arg(reason);
    }
    // The held key and valid-until time are replaced only after the new key is accepted. After any
    // earlier failure the previous key stays in use.
    _public_key.reset(key, &EVP_PKEY_free);
    _valid_until = read_ksef_time(json_text(entry.value("validTo", Json())));
    qCInfo(lcExportCrypto).noquote() << "MF public key loaded, valid until"
                                     << (_valid_until ? ksef_time_text(*_valid_until) : QStringLiteral("(none)"));
    return QString();
}

std::optional<ExportKeyMaterial> ExportCryptoManager::generate_encryption_params(QString* error) const
{
    // Every failure path logs, fills error when a pointer is given and returns nothing, so callers
    // may pass null.
    auto fail = [error](const QString& text) {
        qCWarning(lcExportCrypto).noquote() << text;
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (!_public_key)
        return fail(QStringLiteral("MF public key not loaded"));
    // 32 bytes for AES-256 and 16 for the CBC IV, the sizes the export parts are decrypted with.
    const auto key = random_bytes(32);
    const auto iv = random_bytes(16);
    if (!key || !iv)
        return fail(QStringLiteral("No random bytes: %1").arg(openssl_error()));

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(_public_key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(key->constData());
    // Padding is set before the OAEP digests. The first encrypt call, with null output, only
    // reports the needed length, e.g. 256 bytes for a 2048-bit key.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, size_t(key->size())) != 1)
        return fail(QStringLiteral("RSA-OAEP key wrap failed: %1").arg(openssl_error()));
    QByteArray wrapped(qsizetype(length), Qt::Uninitialized);
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(wrapped.data()), &length, in,
                         size_t(key->size())) != 1)
        return fail(QStringLiteral("RSA-OAEP key wrap failed: %1").arg(openssl_error()));
    // The second call may report fewer bytes, so the buffer is trimmed to what was written.
    wrapped.resize(qsizetype(length));

    // The raw key and IV stay in the material for decryption. The request carries only the wrapped
    // key and the IV, Base64-encoded.
    ExportKeyMaterial material{*key, *iv, Json::object()};
    material.encryption_request["encryptedSymmetricKey"] = wrapped.toBase64().toStdString();
    material.encryption_request["initializationVector"] = iv->toBase64().toStdString();
    return material;
}

std::optional<QByteArray> ExportCryptoManager::decrypt_export_part(const QByteArray& encrypted, const QByteArray& key,
                                                                   const QByteArray& iv)
{
    // Only the key length is checked here; IV and padding problems are left to aes_cbc.
    if (key.size() != 32)
        return std::nullopt;
    return security::aes_cbc(false, key, iv, encrypted);
}

bool ExportCryptoManager::verify_hash(const QByteArray& data, const QString& expected_base64)
{
    const auto expected =
        QByteArray::fromBase64Encoding(expected_base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An unreadable digest, or one that is not 32 bytes long, fails without hashing the data.
    if (!expected || expected.decoded.size() != 32)
        return false;
    const QByteArray actual = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    if (actual == expected.decoded)
        return true;
    // On a mismatch both digests are logged in Base64 so they can be compared.
    qCWarning(lcExportCrypto).noquote() << "SHA-256 mismatch: expected" << expected_base64 << "got"
                                        << QString::fromLatin1(actual.toBase64());
    return false;
}

} // namespace mirelund
