#pragma once
// A throw-away public-key infrastructure made with OpenSSL at test time: a CA, a TLS server certificate
// for 127.0.0.1/localhost and KSeF client certificates (RSA-2048 or EC P-256) that grant a tax ID. Every
// file lives in a temporary folder that goes away with the object.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <optional>

namespace mirelund::test {

struct X509Free
{
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::shared_ptr<X509>;
using PkeyPtr = std::shared_ptr<EVP_PKEY>;

// Ed25519 is a key type KSeF does not sign with: for the refusal of unsupported keys.
enum class KeyKind { Rsa2048, EcP256, Ed25519 };

// How a client certificate names the tax ID it grants: the organisation identifier of a company seal
// ("VATPL-<nip>") or the serial number of a person ("TINPL-<nip>"), as the semantics identifiers of
// qualified certificates write them.
enum class NipIn { OrganizationIdentifier, SerialNumber };

// A certificate and its private key, with their encodings.
struct TestIdentity
{
    X509Ptr cert;
    PkeyPtr key;

    QByteArray cert_pem() const;
    QByteArray cert_der() const;
    QByteArray key_pem() const;                                     // PKCS#8 "PRIVATE KEY"
    QByteArray key_pem_traditional() const;                         // "RSA PRIVATE KEY" / "EC PRIVATE KEY"
    QByteArray key_der() const;                                     // PKCS#8
    QByteArray key_pem_encrypted(const QByteArray& password) const; // PBES2, AES-256-CBC
    QByteArray key_der_encrypted(const QByteArray& password) const;
};

struct ClientOptions
{
    ClientOptions(KeyKind kind = KeyKind::EcP256, QString nip = QStringLiteral("5260250274"),
                  NipIn nip_in = NipIn::OrganizationIdentifier)
        : kind(kind), nip(std::move(nip)), nip_in(nip_in)
    {
    }

    KeyKind kind;
    QString nip;
    NipIn nip_in;
    QString common_name = QStringLiteral("Mirelund Test"); // empty: a subject without a common name
    QDateTime not_before;                                  // invalid: an hour ago
    QDateTime not_after;                                   // invalid: a year from now
};

// The files written for one client identity (paths in the PKI's folder).
struct ClientFiles
{
    QString cert_pem;
    QString cert_der;
    QString key_pem;
    QString key_pem_traditional; // RSA and EC only
    QString key_der;
    QString key_pem_encrypted;
    QString key_der_encrypted;
    QString key_and_cert_pem; // key block first, certificate after it
    QByteArray password;      // of the two encrypted key files
};

class TestPki
{
public:
    explicit TestPki(const QString& ca_name = QStringLiteral("Mirelund Test CA"));

    QString dir() const { return _dir.path(); }

    const TestIdentity& ca() const { return _ca; }
    QString ca_file() const { return _ca_file; } // PEM, for the CA-file setting

    // Server certificate for 127.0.0.1, ::1 and localhost, signed by the CA (RSA-2048).
    const TestIdentity& server() const { return _server; }
    QString server_cert_file() const { return _server_cert_file; }
    QString server_key_file() const { return _server_key_file; }

    TestIdentity make_client(const ClientOptions& options = {}) const;
    // A certificate under the CA for a subject and public key taken from a certification request, with
    // the given serial (big-endian bytes), valid for two years from not_before: an enrolled certificate.
    X509Ptr issue_certificate(const X509_NAME* subject, EVP_PKEY* public_key, const QByteArray& serial,
                              const QDateTime& not_before) const;
    // An RSA-2048 certificate for key encipherment under the CA, as the Ministry publishes its public keys.
    TestIdentity make_encryption_certificate(const QString& common_name) const;
    // The Ministry's two public keys of a KSeF double: for the symmetric key of an export and for KSeF
    // tokens. Made on first use (key generation is slow) and kept for the PKI's life.
    const TestIdentity& symmetric_key_encryption() const;
    const TestIdentity& ksef_token_encryption() const;
    // Writes every encoding of the identity as <base_name>.* and returns the paths.
    ClientFiles write_client(const TestIdentity& id, const QString& base_name,
                             const QByteArray& password = QByteArrayLiteral("zażółć-hasło")) const;

private:
    QString _write(const QString& name, const QByteArray& data) const;

    QTemporaryDir _dir;
    TestIdentity _ca;
    TestIdentity _server;
    QString _ca_file;
    QString _server_cert_file;
    QString _server_key_file;
    mutable std::mutex _encryption_mutex;
    mutable std::optional<TestIdentity> _symmetric_key_encryption;
    mutable std::optional<TestIdentity> _ksef_token_encryption;
};

// A fresh key of the given kind.
PkeyPtr make_key(KeyKind kind);

// RSA-OAEP (SHA-256, MGF1-SHA-256, no label) decryption, as KSeF unwraps an export key; empty when the
// key does not unwrap.
QByteArray oaep_sha256_decrypt(EVP_PKEY* key, const QByteArray& wrapped);

} // namespace mirelund::test
