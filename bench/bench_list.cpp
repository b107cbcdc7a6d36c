// The invoice list's work per filter change: filter + sort + page over 100,000 rows held in memory
// as the window holds them (one bulk read of a real database file).
#include "database/db_manager.h"
#include "invoice_list/invoice_list.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace mirelund;

namespace {

// Built once per process on first call. The rows are written into a temporary database file and
// read back in one bulk read, and every benchmark shares the result.
const InvoiceRows& rows()
{
    static const InvoiceRows loaded = [] {
        QTemporaryDir dir;
        DatabaseManager db(dir.filePath("invoices.db"));
        // One prepared statement inside one write transaction. reset() after each exec lets the
        // statement be bound again for the next row.
        db._write_transaction([](SqliteDb& conn) {
            Statement st = conn.prepare(
                "INSERT INTO invoices (ksef_number, invoice_number, issue_date, payment_date, amount, amount_net, "
                "currency, seller_name, seller_nip, buyer_name, buyer_nip, recipient_name, recipient_nip, printed_at, "
                "owner_nip) VALUES (?1, ?2, ?3, '2026-03-15', ?4, ?5, 'PLN', ?6, ?7, 'Gmina Mirelund', '7251801126', "
                "?8, ?9, ?10, '7251801126')");
            // Values repeat on short cycles of r. The issue date is day 1 + r % 28 and month 1 + r
            // % 12, always in 2026: r = 30 gives "03.07.2026".
            for (int r = 0; r < 100000; ++r) {
                // r is written as 8 hex digits in the KSeF number (r = 255 gives "000000ff"), so
                // all 100,000 numbers differ.
                st.bind(1, QString("5265877635-20260201-%1-AB").arg(r, 8, 16, QChar('0')))
                    .bind(2, QString("FV/%1/02/2026").arg(r))
                    .bind(3,
                          QString("%1.%2.2026").arg(1 + r % 28, 2, 10, QChar('0')).arg(1 + r % 12, 2, 10, QChar('0')))
                    .bind(4, QString::number(100.0 + r % 9000, 'f', 2))
                    .bind(5, QString::number(81.3 + r % 7000, 'f', 2))
                    .bind(6, QString("Zakład Usług Komunalnych nr %1 Sp. z o.o.").arg(r % 500))
                    .bind(7, QString("52658776%1").arg(r % 100, 2, 10, QChar('0')))
                    .bind(8, r % 4 ? QString("Szkoła Podstawowa nr %1").arg(r % 40) : QString(""))
                    .bind(9, r % 4 ? QString("72518011%1").arg(r % 40, 2, 10, QChar('0')) : QString(""));
                // Rows where r % 3 is non-zero are printed, and the rest have NULL printed_at.
                // That gives two printed rows to every unprinted one for the status filter.
                if (r % 3)
                    st.bind(10, QString("2026-02-03T10:00:00.000000"));
                else
                    st.bind_null(10);
                st.exec();
                st.reset();
            }
        });
        // db is closed before the lambda returns. Destruction runs in reverse order, so the
        // database is gone before dir deletes the folder.
        InvoiceRows shared = share_rows(std::move(db.get_all_invoices().value));
        db.close_all();
        return shared;
    }();
    return loaded;
}

// One change of the filter bar as the window runs it: filter, sort on the column, cut the first page.
void run_change(benchmark::State& state, const InvoiceFilter& filter, const QString& sort_key, bool ascending)
{
    // Fetched before the loop, so the one-time build of the table stays out of the timing.
    const InvoiceRows& all = rows();
    size_t shown = 0;
    for (auto _ : state) {
        // Each iteration filters the full set afresh, because sort_invoices reorders its own copy
        // in place.
        InvoiceRows filtered = filter_invoices(all, filter);
        sort_invoices(filtered, sort_key, ascending);
        // rows_shown reports the whole filtered count, not the 50 rows of page 1.
        const InvoicePage page = paginate(filtered, 1, 50);
        shown = filtered.size();
        benchmark::DoNotOptimize(page.rows.data());
    }
    state.counters["rows_shown"] = double(shown);
}

void BM_DateRangeSortByIssueDate(benchmark::State& state)
{
    InvoiceFilter f;
    // Spans all of 2026, the year of every seeded issue date.
    f.date_from = "01.01.2026";
    f.date_to = "31.12.2026";
    run_change(state, f, "issue_date", false);
}

void BM_TypedCounterpartySortBySeller(benchmark::State& state)
{
    InvoiceFilter f;
    // Lower-case, as typed. Among seeded names it occurs only in the recipient names of rows where
    // r % 4 is non-zero.
    f.kontrahent = "szkoła podstawowa";
    run_change(state, f, "seller_name", true);
}

void BM_TypedNumberSortByGross(benchmark::State& state)
{
    InvoiceFilter f;
    // Matches the start of numbers such as FV/1/…, FV/10/… and FV/1000/…, given in lower case.
    f.number = "fv/1";
    run_change(state, f, "amount", false);
}

void BM_NipAndStatusSortByStatus(benchmark::State& state)
{
    InvoiceFilter f;
    // Typed with a dash. The seeded buyer NIP 7251801126 and every recipient NIP 72518011xx begin
    // with these digits.
    f.nip = "725-180";
    f.stats_filter = "not_printed";
    run_change(state, f, "printed_at", true);
}

void BM_StatsCardCounts(benchmark::State& state)
{
    // The cards count the rows of the active tax ID on every page fill.
    InvoiceFilter f;
    // Typed with spaces. Every seeded row has owner_nip 7251801126. The empty sort key leaves the
    // filtered order as it is.
    f.active_nip = "725 180 11 26";
    run_change(state, f, QString(), true);
}

} // namespace

BENCHMARK(BM_DateRangeSortByIssueDate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedCounterpartySortBySeller)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedNumberSortByGross)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NipAndStatusSortByStatus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsCardCounts)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
