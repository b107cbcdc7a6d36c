#include "common/test_pki.h"
#include "ksef/auth.h"

#include <benchmark/benchmark.h>

using namespace mirelund;
using namespace mirelund::test;

// Building and signing one authentication request, as every connect does: canonicalisation, three
// SHA-256 digests and one signature.
static void BM_build_and_sign(benchmark::State& state)
{
    const KeyKind kind = state.range(0) == 0 ? KeyKind::EcP256 : KeyKind::Rsa2048;
    state.SetLabel(kind == KeyKind::EcP256 ? "EC P-256" : "RSA-2048");
    TestPki pki;
    const ClientFiles files = pki.write_client(pki.make_client({kind}), QStringLiteral("client"));
    CertificateManager manager(files.cert_pem, files.key_pem);
    manager.load();
    const XAdESSigner signer(manager);
    for (auto _ : state)
        benchmark::DoNotOptimize(signer.build_and_sign(QStringLiteral("20250514-CR-226FB7B000-3ACF9BE4C0-10"),
                                                       QStringLiteral("5260250274")));
}
BENCHMARK(BM_build_and_sign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
