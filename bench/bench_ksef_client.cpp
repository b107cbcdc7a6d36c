// Small GETs through KSeFClient against the KSeF double on loopback, beside a bare libcurl loop (one
// easy handle per thread, kept) in the same run: the difference is the client's own cost per call
// (a fresh easy handle on the shared connections, headers, logging, answer handling). The counter
// "handshakes_per_thread" shows how many TLS handshakes the double saw per worker thread.
#include "common/ksef_double.h"
#include "common/test_pki.h"
#include "ksef/ksef_client.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

using namespace mirelund;
using namespace mirelund::test;

namespace {

struct Peer
{
    TestPki pki;
    KSeFDouble server{pki};
};

Peer& peer()
{
    static Peer p;
    return p;
}

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

void discard_log(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

static void BM_client_small_get(benchmark::State& state)
{
    static std::unique_ptr<KSeFClient> client;
    static int handshakes_before = 0;
    if (state.thread_index() == 0) {
        KSeFClientOptions options;
        options.base_url = peer().server.base_url();
        options.ca_file = peer().pki.ca_file();
        client = std::make_unique<KSeFClient>(QStringLiteral("test"), 30, options);
        handshakes_before = peer().server.handshakes();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(client->get_public_key_certificates());
    if (state.thread_index() == 0) {
        state.counters["handshakes_per_thread"] =
            double(peer().server.handshakes() - handshakes_before) / double(state.threads());
    }
}
BENCHMARK(BM_client_small_get)->Iterations(1000)->Threads(1)->Threads(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_bare_curl_small_get(benchmark::State& state)
{
    const QByteArray url = (peer().server.base_url() + QStringLiteral("/security/public-key-certificates")).toUtf8();
    const QByteArray ca = peer().pki.ca_file().toLocal8Bit();
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    for (auto _ : state) {
        if (curl_easy_perform(h) != CURLE_OK)
            state.SkipWithError("bare GET failed");
    }
    curl_easy_cleanup(h);
}
BENCHMARK(BM_bare_curl_small_get)
    ->Iterations(1000)
    ->Threads(1)
    ->Threads(4)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(discard_log); // as the program without --debug
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
