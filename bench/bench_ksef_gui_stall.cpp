// The window stays responsive while KSeF downloads: the main window connects to the KSeF double and
// downloads 2,000 invoices (batch export, filing, PDF, store, list reload) while a 10 ms timer runs on
// the GUI thread. "worst_late_ms" is the longest that timer fired late, i.e. the GUI thread's longest
// stall during the whole run from connect to the reloaded list; "p99_late_ms" the 99th percentile.
// Waits of the KSeF protocol run on a fake clock, so the run is as busy as the program can make it.
#include "common/fake_time.h"
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "gui/main_window/main_window.h"
#include "gui/status_indicators.h"
#include "ksef/cert_password.h"
#include "utils/config_manager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

using namespace mirelund;
using namespace mirelund::test;

namespace {

const QString NIP = QStringLiteral("5260250274");

void discard_log(QtMsgType, const QMessageLogContext&, const QString&) {}

template <typename Pred> bool wait_for(Pred done, int limit_ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void BM_GuiStallDuringDownload(benchmark::State& state)
{
    const int invoices = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TempAppEnv env;
        TestPki pki;
        FakeTime time;
        KSeFDouble ksef(pki);
        ksef.set_clock([&time] { return time.now_qt(); });
        ksef.seed_invoices(NIP.toStdString(), "Subject2", invoices, time.now_qt().addDays(-80),
                           std::chrono::seconds(80 * 86400 / invoices));
        const ClientFiles files = pki.write_client(pki.make_client(ClientOptions(KeyKind::EcP256, NIP)), "stall");
        {
            ConfigManager c;
            c.set(setting_key::ksef_cert_path, files.cert_pem);
            c.set(setting_key::ksef_key_path, files.key_pem_encrypted);
            c.add_nip(NIP);
            c.set_active_nip(NIP);
            c.set(setting_key::ksef_environment, "test");
            c.set(setting_key::ksef_api_url_test, ksef.base_url());
            c.set(setting_key::ksef_ca_file, pki.ca_file());
            c.set(setting_key::ksef_subject_types, Json::array({"Subject2"}));
            save_cert_password(c, files.cert_pem, QString::fromUtf8(files.password));
        }
        MainWindowServices s = default_main_window_services();
        s.password_login = [](ConfigManager&, const ThemePalette&) { return true; };
        s.ksef_auto_start_ms = -1;
        s.ksef.session_timing = {time.clock(), time.sleeper()};
        s.ksef.downloader.clock = time.clock();
        s.ksef.downloader.sleeper = time.sleeper();
        s.ksef.downloader.steady = [&time] {
            return std::chrono::steady_clock::time_point(time.now().time_since_epoch());
        };
        MainWindow w(QString(), nullptr, false, false, QString(), s);
        if (!wait_for([&] { return w.lifecycle().data_loaded(); }, 30000)) {
            state.SkipWithError("window did not load");
            return;
        }

        QElapsedTimer run;
        // The probe: a 10 ms timer whose every lateness is kept.
        std::vector<double> late_ms;
        QElapsedTimer since_tick;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            late_ms.push_back(std::max(0.0, since_tick.nsecsElapsed() / 1e6 - 10.0));
            if (qEnvironmentVariableIsSet("STALL_TRACE") && late_ms.back() > 30)
                fprintf(stderr, "stall %.1f ms at %.3f s, pill=%s rows=%d\n", late_ms.back(), run.elapsed() / 1000.0,
                        qPrintable(w._sync_indicator->state()), int(w.invoice_table().model().all_rows().size()));
            since_tick.restart();
        });
        state.ResumeTiming();

        run.start();
        since_tick.start();
        probe.start();
        w.ksef()._ksef_auto_start();
        const bool done = wait_for(
            [&] {
                const QString s = w._sync_indicator->state();
                return s == QLatin1String("completed") || s == QLatin1String("error");
            },
            600000);
        // The list reload that follows the run belongs to it.
        wait_for([&] { return static_cast<int>(w.invoice_table().model().all_rows().size()) >= invoices; }, 60000);
        probe.stop();
        state.PauseTiming();
        if (!done || w._sync_indicator->state() != QLatin1String("completed")) {
            state.SkipWithError("download did not complete");
            return;
        }
        std::sort(late_ms.begin(), late_ms.end());
        state.counters["worst_late_ms"] = late_ms.empty() ? 0.0 : late_ms.back();
        state.counters["p99_late_ms"] = late_ms.empty() ? 0.0 : late_ms[late_ms.size() * 99 / 100];
        state.counters["ticks"] = static_cast<double>(late_ms.size());
        state.counters["run_s"] = run.elapsed() / 1000.0;
        state.counters["rows"] = static_cast<double>(w.invoice_table().model().all_rows().size());
        w.ksef().shutdown();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_GuiStallDuringDownload)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(discard_log);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
