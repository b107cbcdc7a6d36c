/*
 * Times the security primitives one by one: key derivation from a certificate path, a Fernet
 * encrypt-then-decrypt round trip at 64 and 4096 bytes, signing a JSON request with a fixed
 * timestamp, and taking the machine fingerprint. The benchmarks share no state, apart from the
 * fingerprint environment, which is set back to an empty one when its loop ends.
 */
#include "security/hardware_id.h"
#include "security/request_signing.h"
#include "security/secret_cipher.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace mirelund;
using namespace mirelund::security;

// One derive_key is the cost of every encrypt/decrypt of a stored secret (100,000 PBKDF2 rounds).
static void BM_derive_key(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(derive_key(QStringLiteral("C:/certs/firma.crt")));
}
BENCHMARK(BM_derive_key)->Unit(benchmark::kMillisecond);

static void BM_fernet_round_trip(benchmark::State& state)
{
    const Fernet f(Fernet::generate_key());
    const QByteArray data(state.range(0), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(f.decrypt(f.encrypt(data)));
}
BENCHMARK(BM_fernet_round_trip)->Arg(64)->Arg(4096);

static void BM_sign_request(benchmark::State& state)
{
    Json payload = {{"subject", "Drukarka nie działa"}, {"machine_id", "A1B2C3D4"}, {"priority", 2}};
    // Over 2000 bytes with multibyte UTF-8 letters and a newline, which JSON writes as an escape.
    payload["description"] = std::string(2000, 'a') + "zażółć gęślą jaźń\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(sign_request(payload, 1700000000));
}
BENCHMARK(BM_sign_request);

// A fresh fingerprint of this machine (file reads, CPUID, the remembered components in the store).
static void BM_fingerprint(benchmark::State& state)
{
    QTemporaryDir dir;
    // Only the second field is given; it points into the temporary folder, so whatever the
    // fingerprint remembers is stored there.
    HardwareIDv2::set_environment({nullptr, dir.filePath("registry.ini"), nullptr});
    for (auto _ : state)
        benchmark::DoNotOptimize(HardwareIDv2::get_fingerprint());
    HardwareIDv2::set_environment({});
}
BENCHMARK(BM_fingerprint)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
