/*
 * Times building and signing one authentication request with an EC P-256 key and with an RSA-2048
 * key. For each, a self-signed certificate over a fresh key is written as PEM files in a temporary
 * directory, loaded through CertificateManager and handed to XAdESSigner. Only the signing call
 * runs in the timed loop, so key generation and file writing stay out of the measurement.
 */
#include "ksef/auth.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <openssl/pem.h>

using namespace mirelund;

namespace {

// A self-signed certificate over a fresh key, written as PEM files: the signer only needs a pair that
// matches. Returns the certificate and key paths.
std::pair<QString, QString> write_identity(const QTemporaryDir& dir, bool ec)
{
    EVP_PKEY* key = ec ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                       : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
    X509* cert = X509_new();
    // The value 2 marks an X.509 version 3 certificate, since the field counts from zero.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "organizationIdentifier", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("VATPL-5260250274"), -1, -1, 0);
    // The issuer equals the subject, so the certificate is self-signed.
    X509_set_issuer_name(cert, name);
    // Valid from an hour before to an hour after now, so it is current throughout the run.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    const QString cert_path = dir.filePath(QStringLiteral("bench.crt"));
    const QString key_path = dir.filePath(QStringLiteral("bench.key"));
    BIO* out = BIO_new_file(cert_path.toLocal8Bit().constData(), "w");
    PEM_write_bio_X509(out, cert);
    BIO_free(out);
    out = BIO_new_file(key_path.toLocal8Bit().constData(), "w");
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(out);
    // Only the files remain; the manager reads its pair from them.
    X509_free(cert);
    EVP_PKEY_free(key);
    return {cert_path, key_path};
}

} // namespace

// Building and signing one authentication request, as every connect does: canonicalisation, three
// SHA-256 digests and one signature.
static void BM_build_and_sign(benchmark::State& state)
{
    // Argument 0 selects EC and 1 selects RSA.
    const bool ec = state.range(0) == 0;
    state.SetLabel(ec ? "EC P-256" : "RSA-2048");
    QTemporaryDir dir;
    const auto [cert_path, key_path] = write_identity(dir, ec);
    CertificateManager manager(cert_path, key_path);
    manager.load();
    const XAdESSigner signer(manager);
    for (auto _ : state)
        benchmark::DoNotOptimize(signer.build_and_sign(QStringLiteral("20250514-CR-226FB7B000-3ACF9BE4C0-10"),
                                                       QStringLiteral("5260250274")));
}
BENCHMARK(BM_build_and_sign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
