// Invoice database at 100,000 invoices: loading every row (against a bare sqlite3 SELECT of the same
// rows, also timed side by side in each run) with its memory per invoice, a 1,000-invoice printed
// batch, and the single-invoice insert on a store of its own.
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

InvoiceRecord sample_invoice(int i)
{
    InvoiceRecord inv;
    inv.ksef_number = QStringLiteral("5261040828-202603%1-0A1B2C3D4E5F-%2")
                          .arg(i % 28 + 1, 2, 10, QChar('0'))
                          .arg(i % 100, 2, 10, QChar('0')) +
                      QString::number(i);
    inv.invoice_number = QStringLiteral("FV/%1/03/2026").arg(i);
    inv.issue_date = QStringLiteral("%1.%2.2025").arg(i % 28 + 1, 2, 10, QChar('0')).arg(i % 12 + 1, 2, 10, QChar('0'));
    inv.payment_date = "2026-04-15";
    inv.amount_gross = "1230.00";
    inv.seller_name = "Przedsiębiorstwo Handlowo-Usługowe Sp. z o.o.";
    inv.seller_nip = "5261040828";
    inv.buyer_name = "Gmina Przykładowa";
    inv.buyer_nip = "7740001454";
    inv.pdf_path = "/home/user/Dokumenty/Mirelund/PDF/7740001454/202603/" + inv.ksef_number + ".pdf";
    inv.xml_path = "/home/user/.local/share/Mirelund/XMLs/7740001454/202603/" + inv.ksef_number + ".xml";
    inv.amount_net = "1000.00";
    inv.amount_vat = "230.00";
    inv.currency = "PLN";
    inv.invoice_type = "VAT";
    inv.schema_version = "FA (3)";
    inv.delivery_date = inv.issue_date;
    inv.seller_address = "ul. Długa 12, 00-001 Warszawa";
    inv.owner_nip = "7740001454";
    return inv;
}

// The 100,000 invoices go in through the store's own write transaction, all in one: one insert_invoice
// per invoice would spend most of the set-up on 100,000 commits (BM_InsertInvoice measures that path).
struct Store
{
    QTemporaryDir dir;
    std::unique_ptr<DatabaseManager> db;
    QStringList numbers;

    Store()
    {
        db = std::make_unique<DatabaseManager>(dir.filePath("invoices.db"));
        const DbStatus st = db->_write_transaction([&](SqliteDb& conn) {
            Statement insert = conn.prepare(
                "INSERT INTO invoices (ksef_number, invoice_number, issue_date, payment_date, amount, seller_name, "
                "seller_nip, buyer_name, buyer_nip, pdf_path, xml_path, amount_net, amount_vat, currency, "
                "invoice_type, schema_version, delivery_date, recipient_name, recipient_nip, ksef_source, "
                "seller_address, owner_nip) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                "?15, ?16, ?17, '', '', 'import', ?18, ?19)");
            for (int i = 0; i < INVOICES; ++i) {
                const InvoiceRecord inv = sample_invoice(i);
                int at = 1;
                for (const QString* v :
                     {&inv.ksef_number, &inv.invoice_number, &inv.issue_date, &inv.payment_date, &inv.amount_gross,
                      &inv.seller_name, &inv.seller_nip, &inv.buyer_name, &inv.buyer_nip, &inv.pdf_path, &inv.xml_path,
                      &inv.amount_net, &inv.amount_vat, &inv.currency, &inv.invoice_type, &inv.schema_version,
                      &inv.delivery_date, &inv.seller_address, &inv.owner_nip})
                    insert.bind(at++, *v);
                insert.exec();
                insert.reset();
                numbers << inv.ksef_number;
            }
        });
        if (!st.success)
            qFatal("fixture: %s", qPrintable(st.error));
    }
};

Store& store()
{
    static Store s;
    return s;
}

// A plain read of every column of every row, the floor for get_all_invoices; returns its seconds.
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

// Timed alone; each iteration also times the bare SELECT right after it, and `vs_bare_select` is the
// median of the per-iteration ratios, which a busy machine disturbs far less than either time.
void BM_GetAllInvoices(benchmark::State& state)
{
    BareConnection bare;
    size_t rows = 0;
    double bytes_per_invoice = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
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
        ratios.push_back(load / bare_select_all(bare.db));
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["rows"] = double(rows);
    state.counters["bytes_per_invoice"] = bytes_per_invoice;
    state.counters["vs_bare_select"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_GetAllInvoices)->UseManualTime()->Unit(benchmark::kMillisecond);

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
        if (db.insert_invoice(sample_invoice(i++)) != InsertStatus::inserted)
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
