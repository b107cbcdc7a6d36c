// Process start to the window shown with its first page of invoices, on a database of 100,000
// invoices with the program's own schema and indexes; the median of several starts, and the resident
// memory of the process at that point.
#include "bench_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// The store the program opens, made by DatabaseManager itself: the schema and indexes a real store has,
// so no start in the loop spends its time on creating or migrating them.
void make_database(const QString& path, int n)
{
    mirelund::DatabaseManager db(path);
    mirelund::bench::fill_store(db, n);
    db.close_all();
}

long rss_kib(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

void BM_StartupToFirstPage(benchmark::State& state)
{
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/home";
    const QString appdata = tmp.path() + "/appdata";
    QDir().mkpath(home + "/Documents/Mirelund/BazaDanych");
    QDir().mkpath(appdata + "/Mirelund");
    QDir().mkpath(tmp.path() + "/run");
    QFile::setPermissions(tmp.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    make_database(home + "/Documents/Mirelund/BazaDanych/invoices.db", int(state.range(0)));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("APPDATA", appdata);
    env.insert("XDG_RUNTIME_DIR", tmp.path() + "/run");
    env.insert("MIRELUND_STARTUP_MARKER", "1");
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString program = QCoreApplication::applicationDirPath() + "/mirelund";

    // Starts the program and waits for its first page; the seconds it took and its resident memory then,
    // or a negative time when the page never showed.
    const auto start_once = [&](long& rss) {
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(program, {"--multi"});
        bool seen = false;
        while (!seen && p.waitForReadyRead(20000))
            seen = p.readAllStandardOutput().contains("MIRELUND_FIRST_PAGE_SHOWN");
        const double secs = seen ? t.nsecsElapsed() / 1e9 : -1.0;
        if (seen)
            rss = rss_kib(p.processId());
        p.kill();
        p.waitForFinished();
        return secs;
    };

    // One start outside the measure: it writes the first settings file and brings the program and the
    // store into the page cache, as any start after the first finds them.
    long rss = 0;
    if (start_once(rss) < 0) {
        state.SkipWithError("the window never showed its first page");
        return;
    }
    std::vector<double> times;
    std::vector<double> rss_values;
    for (auto _ : state) {
        const double secs = start_once(rss);
        if (secs < 0) {
            state.SkipWithError("the window never showed its first page");
            break;
        }
        state.SetIterationTime(secs);
        times.push_back(secs);
        rss_values.push_back(double(rss));
    }
    std::sort(times.begin(), times.end());
    std::sort(rss_values.begin(), rss_values.end());
    if (!times.empty()) {
        state.counters["median_ms"] = times[times.size() / 2] * 1e3;
        state.counters["min_ms"] = times.front() * 1e3;
        state.counters["max_ms"] = times.back() * 1e3;
        state.counters["rss_MiB"] = rss_values[rss_values.size() / 2] / 1024.0;
    }
}

} // namespace

// The median of this many starts moves by a few per cent between runs on an idle machine.
constexpr int STARTS = 11;
BENCHMARK(BM_StartupToFirstPage)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(STARTS);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
