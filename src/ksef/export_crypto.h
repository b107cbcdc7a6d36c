#pragma once
// The cryptography of KSeF's encrypted batch export: the Ministry of Finance's public key for symmetric
// key encryption (fetched, chosen by usage, cached until it expires), a fresh AES-256 key and IV per
// export attempt wrapped with RSA-OAEP (SHA-256, MGF1-SHA-256), and decryption and digest checks of the
// package parts.
#include "utils/json.h"
#include "utils/time_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace mirelund {

// The AES key and IV of one export attempt (in memory only, never written) and the request's
// "encryption" map: "encryptedSymmetricKey" and "initializationVector", both Base64.
struct ExportKeyMaterial
{
    QByteArray aes_key; // 32 bytes
    QByteArray iv;      // 16 bytes
    Json encryption_request;
};

class ExportCryptoManager
{
public:
    // The certificate list as GET /security/public-key-certificates answers it (a list, or a map holding
    // it under "publicKeyCertificates"). Its failures (the client's errors) pass on to the caller of
    // fetch_mf_public_key, which tells a rate limit from other failures.
    using CertificateFetch = std::function<Json()>;

    explicit ExportCryptoManager(CertificateFetch fetch, SystemClock clock = {});
    ~ExportCryptoManager();
    ExportCryptoManager(const ExportCryptoManager&) = delete;
    ExportCryptoManager& operator=(const ExportCryptoManager&) = delete;

    // Loads the public key unless a held one is still valid (a key without a valid-until time is fetched
    // again on every call). Returns the failure text, empty on success.
    QString fetch_mf_public_key(bool force = false);
    bool has_public_key() const { return _public_key != nullptr; }
    std::optional<QDateTime> valid_until() const { return _valid_until; }

    // A fresh key and IV from the cryptographically secure source, the key wrapped under the held public
    // key. Nothing (error set) without a public key or when the random source or the wrap fails.
    std::optional<ExportKeyMaterial> generate_encryption_params(QString* error = nullptr) const;

    // AES-256-CBC with PKCS#7 padding; nothing when the key, IV or padding is wrong.
    static std::optional<QByteArray> decrypt_export_part(const QByteArray& encrypted, const QByteArray& key,
                                                         const QByteArray& iv);
    // True when the SHA-256 digest of the data equals the Base64-decoded expected one.
    static bool verify_hash(const QByteArray& data, const QString& expected_base64);

    // The entry whose "usage" is, or lists, "SymmetricKeyEncryption"; null when there is none. Any other
    // usage (the key for KSeF tokens) is never taken.
    static Json select_symmetric_key_certificate(const Json& answer);

private:
    CertificateFetch _fetch;
    SystemClock _clock;
    std::shared_ptr<EVP_PKEY> _public_key;
    std::optional<QDateTime> _valid_until;
};

} // namespace mirelund
