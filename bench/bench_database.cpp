// Invoice database at 100,000 invoices: bulk insert, loading every row (against a bare sqlite3 SELECT
// of the same rows) with its memory per invoice, and a 1,000-invoice printed batch.
#include "database/db_manager.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

using namespace mirelund;

namespace {

constexpr int INVOICES = 100000;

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

struct Store
{
    QTemporaryDir dir;
    std::unique_ptr<DatabaseManager> db;
    QStringList numbers;
    double insert_seconds = 0;

    Store()
    {
        db = std::make_unique<DatabaseManager>(dir.filePath("invoices.db"));
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < INVOICES; ++i) {
            const InvoiceRecord inv = sample_invoice(i);
            db->insert_invoice(inv);
            numbers << inv.ksef_number;
        }
        insert_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

Store& store()
{
    static Store s;
    return s;
}

void BM_BulkInsert100k(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(store().insert_seconds);
    state.counters["per_invoice_us"] = store().insert_seconds * 1e6 / INVOICES;
}
BENCHMARK(BM_BulkInsert100k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareSelectAll(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(store().db->db_path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string sql = "SELECT ";
    for (size_t i = 0; i < invoice_column_names().size(); ++i)
        sql += std::string(i ? ", " : "") + invoice_column_names()[i];
    sql += " FROM invoices";
    for (auto _ : state) {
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
    }
    sqlite3_close_v2(db);
}
BENCHMARK(BM_BareSelectAll)->Unit(benchmark::kMillisecond);

void BM_GetAllInvoices(benchmark::State& state)
{
    size_t rows = 0;
    double bytes_per_invoice = 0;
    for (auto _ : state) {
        // mallinfo2 walks the heap, so it stays outside the timed part.
        state.PauseTiming();
        const size_t before = heap_in_use();
        state.ResumeTiming();
        auto result = store().db->get_all_invoices();
        state.PauseTiming();
        const size_t after = heap_in_use();
        rows = result.value.size();
        bytes_per_invoice = (double(after) - double(before)) / double(rows);
        benchmark::DoNotOptimize(result);
        result = {};
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    state.counters["bytes_per_invoice"] = bytes_per_invoice;
}
BENCHMARK(BM_GetAllInvoices)->Unit(benchmark::kMillisecond);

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

} // namespace

BENCHMARK_MAIN();
