// Invoice database at 100,000 invoices: loading every row (against a bare sqlite3 SELECT of the same
// rows, also timed side by side in each run) with its memory per invoice, a 1,000-invoice printed
// batch, and the single-invoice insert on a store of its own.
#include "bench_store.h"
#include "database/db_manager.h"

#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <sqlite3.h>

using namespace mirelund;

namespace {

constexpr int INVOICES = 100000;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes held by the program: small chunks plus the large blocks that malloc maps separately.
size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Store
{
    QTemporaryDir dir;
    std::unique_ptr<DatabaseManager> db;
    QStringList numbers;

    Store()
        : db(std::make_unique<DatabaseManager>(dir.filePath("invoices.db"))), numbers(bench::fill_store(*db, INVOICES))
    {
    }
};

Store& store()
{
    static Store s;
    return s;
}

// The query get_all_invoices sends (every column, no order), stepped over every row and column on a
// plain connection: the floor for the program's load. Returns its seconds.
double bare_select_all(sqlite3* db)
{
    std::string sql = "SELECT ";
    for (size_t i = 0; i < invoice_column_names().size(); ++i)
        sql += std::string(i ? ", " : "") + invoice_column_names()[i];
    sql += " FROM invoices";
    const auto start = Clock::now();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < INVOICE_COLUMN_COUNT; ++c) {
            benchmark::DoNotOptimize(sqlite3_column_text(st, c));
            bytes += sqlite3_column_bytes(st, c);
        }
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(bytes);
    return seconds_since(start);
}

struct BareConnection
{
    sqlite3* db = nullptr;
    BareConnection() { sqlite3_open_v2(store().db->db_path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr); }
    ~BareConnection() { sqlite3_close_v2(db); }
};

void BM_BareSelectAll(benchmark::State& state)
{
    BareConnection bare;
    for (auto _ : state)
        state.SetIterationTime(bare_select_all(bare.db));
}
BENCHMARK(BM_BareSelectAll)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each iteration times get_all_invoices and the bare SELECT of the same query side by side, taking
// turns which goes first so neither always finds the caches the other left warm; `vs_bare_select` is
// the median of the per-iteration ratios, which a busy machine disturbs far less than either time.
void BM_GetAllInvoices(benchmark::State& state)
{
    BareConnection bare;
    size_t rows = 0;
    double bytes_per_invoice = 0;
    std::vector<double> ratios;
    std::vector<double> bare_times;
    for (auto _ : state) {
        const bool bare_first = ratios.size() % 2 == 1;
        double bare_time = bare_first ? bare_select_all(bare.db) : 0.0;
        // mallinfo2 walks the heap, so it stays outside the timed part.
        const size_t before = heap_in_use();
        const auto start = Clock::now();
        auto result = store().db->get_all_invoices();
        const double load = seconds_since(start);
        state.SetIterationTime(load);
        const size_t after = heap_in_use();
        rows = result.value.size();
        bytes_per_invoice = (double(after) - double(before)) / double(rows);
        benchmark::DoNotOptimize(result);
        result = {};
        if (!bare_first)
            bare_time = bare_select_all(bare.db);
        ratios.push_back(load / bare_time);
        bare_times.push_back(bare_time);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(bare_times.begin(), bare_times.end());
    state.counters["rows"] = double(rows);
    state.counters["bytes_per_invoice"] = bytes_per_invoice;
    state.counters["vs_bare_select"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["bare_select_ms"] = bare_times.empty() ? 0.0 : bare_times[bare_times.size() / 2] * 1e3;
}
// A fixed count of pairs, whatever the machine's speed, so the median ratio rests on enough of them.
BENCHMARK(BM_GetAllInvoices)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_MarkPrinted1000(benchmark::State& state)
{
    int batch = 0;
    for (auto _ : state) {
        const QStringList numbers = store().numbers.mid((batch++ % 100) * 1000, 1000);
        const DbStatus st = store().db->mark_multiple_as_printed(numbers);
        if (!st.success)
            state.SkipWithError(st.error.toUtf8().constData());
    }
}
BENCHMARK(BM_MarkPrinted1000)->Unit(benchmark::kMillisecond);

// One invoice per call, each in its own transaction, as importers and the downloader store them.
void BM_InsertInvoice(benchmark::State& state)
{
    QTemporaryDir dir;
    DatabaseManager db(dir.filePath("insert.db"));
    int i = 0;
    for (auto _ : state) {
        if (db.insert_invoice(bench::sample_invoice(i++)) != InsertStatus::inserted)
            state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertInvoice)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Without debugging the program formats its log lines and drops them in its message handler; so
    // does this one (the default handler would time writes to standard error instead).
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
