// A download run end to end against the KSeF double on loopback: listing, GET, parse, filing, PDF and
// store of every invoice. Waits run on a fake clock, so the first benchmark measures the program's own
// work ("invoices_per_s", and "peak_rss_MB" of the run itself: the high-water mark is reset before it)
// and the second replays KSeF's published limits: "answered_429" should stay 0, and "virtual_h" is the
// waited time beside "minimum_h", the least those limits allow for the requests the run made.
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "database/db_manager.h"
#include "ksef/auth.h"
#include "common/fake_time.h"
#include "ksef/ksef_downloader.h"
#include "ksef/ksef_session.h"
#include "parsers/pdf/pdf_generator.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

using namespace mirelund;
using namespace mirelund::test;

namespace {

const QString NIP = QStringLiteral("5260250274");
const std::string METADATA = "POST /invoices/query/metadata";
const std::string INVOICE = "GET /invoices/ksef/{ksefNumber}";
const std::string EXPORT_START = "POST /invoices/exports";
const std::string EXPORT_STATUS = "GET /invoices/exports/{referenceNumber}";

void discard_log(QtMsgType, const QMessageLogContext&, const QString&) {}

// Kilobytes of a "Vm...:" line of /proc/self/status.
double status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble();
    return 0;
}

void reset_peak_rss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The least time, in hours, that the windows allow for `calls` requests of one kind.
double minimum_hours(int calls, const std::vector<RateWindow>& windows)
{
    double seconds = 0;
    for (const RateWindow& w : windows)
        if (calls > w.max_calls)
            seconds = std::max(seconds, double((calls - 1) / w.max_calls) * double(w.window.count()) / 1000.0);
    return seconds / 3600.0;
}

struct Office
{
    TempAppEnv env;
    ConfigManager config;
    StoragePaths paths{config};
    DatabaseManager db{paths.get_database_path()};
    Office()
    {
        config.set_active_nip(NIP);
        config.set(setting_key::ksef_subject_types, Json::array({"Subject2"}));
    }
};

struct Rig
{
    TestPki pki;
    FakeTime time;
    std::unique_ptr<KSeFDouble> ksef;
    std::shared_ptr<CertificateManager> cert;
    std::unique_ptr<KSeFSession> session;

    explicit Rig(int invoices)
    {
        ksef = std::make_unique<KSeFDouble>(pki);
        ksef->set_clock([this] { return time.now_qt(); });
        const ClientFiles files = pki.write_client(pki.make_client(ClientOptions(KeyKind::EcP256, NIP)), "bench");
        cert = std::make_shared<CertificateManager>(files.cert_pem, files.key_pem);
        cert->load();
        // Spread over 80 days: one listing period.
        ksef->seed_invoices(NIP.toStdString(), "Subject2", invoices, time.now_qt().addDays(-80),
                            std::chrono::seconds(80 * 86400 / invoices));
        session = std::make_unique<KSeFSession>(fake_time_client(ksef->base_url(), pki.ca_file(), time, 30), cert, NIP,
                                                KSeFSessionTiming{time.clock(), time.sleeper()});
        if (!session->authenticate())
            qFatal("bench: authentication failed");
    }

    DownloadResult run(Office& office, std::shared_ptr<KSeFRequestPacing> pacing)
    {
        KSeFDownloaderOptions options;
        options.clock = time.clock();
        options.sleeper = time.sleeper();
        options.steady = [this] { return std::chrono::steady_clock::time_point(time.now().time_since_epoch()); };
        options.pacing = std::move(pacing);
        KSeFDownloader downloader(
            *session, office.db, office.config, parse_invoice,
            [](const Invoice& inv, const QString& xml, const QString& dir) {
                return generate_invoice_pdf(inv, xml, dir);
            },
            {}, {}, options);
        return downloader.download_new_invoices();
    }
};

} // namespace

// 2,000 invoices with every limit off (the double's and the downloader's pacing).
static void BM_download_run_unlimited(benchmark::State& state)
{
    const int invoices = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(invoices);
        Office office;
        const auto unpaced = std::make_shared<KSeFRequestPacing>(
            std::vector<std::pair<KSeFRequestKind, std::vector<RateWindow>>>{}, SteadyClock{});
        const double rss_before = status_kb("VmRSS:");
        reset_peak_rss();
        QElapsedTimer timer;
        timer.start();
        state.ResumeTiming();
        const DownloadResult result = rig.run(office, unpaced);
        state.PauseTiming();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (result.downloaded != invoices)
            state.SkipWithError("not every invoice was stored");
        state.counters["invoices_per_s"] = double(result.downloaded) / seconds;
        state.counters["peak_rss_MB"] = status_kb("VmHWM:") / 1024.0;
        state.counters["rss_before_MB"] = rss_before / 1024.0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_download_run_unlimited)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 500 invoices under KSeF's published limits, enforced by the double on the fake clock.
static void BM_download_run_published_limits(benchmark::State& state)
{
    const int invoices = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(invoices);
        Office office;
        const auto windows_of = [](KSeFRequestKind kind) {
            std::vector<std::pair<int, std::chrono::seconds>> windows;
            for (const RateWindow& w : ksef_published_limits(kind))
                windows.emplace_back(w.max_calls, std::chrono::duration_cast<std::chrono::seconds>(w.window));
            return windows;
        };
        rig.ksef->set_rate_limits(INVOICE, windows_of(KSeFRequestKind::InvoiceDownload));
        rig.ksef->set_rate_limits(METADATA, windows_of(KSeFRequestKind::MetadataQuery));
        rig.ksef->set_rate_limits(EXPORT_START, windows_of(KSeFRequestKind::ExportStart));
        rig.ksef->set_rate_limits(EXPORT_STATUS, windows_of(KSeFRequestKind::ExportStatus));
        const auto started = rig.time.now();
        state.ResumeTiming();
        const DownloadResult result = rig.run(office, nullptr);
        state.PauseTiming();
        const int gets = rig.ksef->request_count(INVOICE);
        const int listings = rig.ksef->request_count(METADATA);
        const int exports = rig.ksef->request_count(EXPORT_START);
        const int polls = rig.ksef->request_count(EXPORT_STATUS);
        // The least time the requests made can take: the slowest kind under its limits, plus the waits
        // before the export's status polls that the export itself prescribes.
        double minimum_s = 3600.0 * std::max({minimum_hours(gets, ksef_published_limits(KSeFRequestKind::InvoiceDownload)),
                                              minimum_hours(listings, ksef_published_limits(KSeFRequestKind::MetadataQuery)),
                                              minimum_hours(exports, ksef_published_limits(KSeFRequestKind::ExportStart)),
                                              minimum_hours(polls, ksef_published_limits(KSeFRequestKind::ExportStatus))});
        for (int i = 0; i < polls; ++i)
            minimum_s += POLL_INTERVALS[std::min<size_t>(i, std::size(POLL_INTERVALS) - 1)];
        state.counters["stored"] = result.downloaded;
        state.counters["answered_429"] = rig.ksef->rate_limited_count();
        state.counters["virtual_s"] = std::chrono::duration<double>(rig.time.now() - started).count();
        state.counters["minimum_s"] = minimum_s;
        state.counters["exports"] = exports;
        state.counters["status_polls"] = polls;
        state.counters["gets"] = gets;
        state.counters["listings"] = listings;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_download_run_published_limits)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv); // the PDF step lays out text with the application's fonts
    qInstallMessageHandler(discard_log);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
