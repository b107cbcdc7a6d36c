// JST recipient records: reading a 2,000-line CSV, importing it (one transaction per unit), reading
// 20,000 assignments into the invoice list's map, and auto-matching a 2,000-invoice import.
#include "database/assignment_manager.h"
#include "database/jst_recipients_manager.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace mirelund;

namespace {

// Counts the data lines only; the header line from CSV_COLUMNS comes on top, and BM_ImportCsv
// expects exactly this many imported.
constexpr int CSV_LINES = 2000;
constexpr int RECIPIENTS = 200;
// With RECIPIENTS at 200, the store gets these numbers in 200 batch_assign calls of ASSIGNMENTS /
// RECIPIENTS = 100 numbers each.
constexpr int ASSIGNMENTS = 20000;
constexpr int IMPORTED = 2000;

QString nip_of(int i)
{
    // Pads i to five digits after the fixed prefix, so nip_of(42) is "7740000042"; every i below
    // 100,000 gives a distinct ten-character value.
    return QStringLiteral("77400%1").arg(i, 5, 10, QChar('0'));
}

QByteArray sample_csv()
{
    QString text = csv_line(JSTRecipientsManager::CSV_COLUMNS);
    for (int i = 0; i < CSV_LINES; ++i) {
        // Each line has a comma and doubled quotes inside the name, and a cell opening with a dash
        // that holds a CRLF line break, so every record goes through the quoted-field handling.
        text += csv_line({QStringLiteral("Szkoła Podstawowa nr %1, im. \"Jana Kochanowskiego\"").arg(i), nip_of(i),
                          QStringLiteral("sekretariat%1@gmina.pl").arg(i), "+48 61 123 45 67", "Oświata",
                          "- uwagi\r\ndruga linia", "61-001", "Poznań", "ul. Św. Marcin 1", "123456785"});
    }
    // Prepends the UTF-8 byte order mark, as a file saved by a spreadsheet may start.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

void BM_ParseCsv(benchmark::State& state)
{
    // Decodes once outside the loop, so only parse_csv is timed.
    const QString text = QString::fromUtf8(sample_csv());
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_csv(text));
    state.SetItemsProcessed(state.iterations() * CSV_LINES);
}
BENCHMARK(BM_ParseCsv)->Unit(benchmark::kMillisecond);

void BM_ImportCsv(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath("in.csv");
    QFile f(csv);
    f.open(QIODevice::WriteOnly);
    f.write(sample_csv());
    f.close();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<JSTRecipientsManager>(dir.filePath(QStringLiteral("r%1.db").arg(run++)));
        state.ResumeTiming();
        const auto r = manager->import_from_csv(csv);
        if (!r.success || r.value.imported != CSV_LINES)
            state.SkipWithError("import failed");
    }
    state.SetItemsProcessed(state.iterations() * CSV_LINES);
}
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond);

// One DatabaseManager is shared by both managers; members are destroyed in reverse order, so the
// managers and the database close before dir removes the folder.
struct AssignedStore
{
    QTemporaryDir dir;
    std::unique_ptr<DatabaseManager> db;
    std::unique_ptr<JSTRecipientsManager> recipients;
    std::unique_ptr<AssignmentManager> assignments;

    AssignedStore()
    {
        db = std::make_unique<DatabaseManager>(dir.filePath("invoices.db"));
        recipients = std::make_unique<JSTRecipientsManager>(*db);
        assignments = std::make_unique<AssignmentManager>(*db);
        std::vector<qint64> ids;
        for (int i = 0; i < RECIPIENTS; ++i) {
            RecipientFields f;
            f.name = QStringLiteral("Jednostka %1").arg(i);
            f.nip = nip_of(i);
            f.email = QStringLiteral("j%1@gmina.pl").arg(i);
            // Dereferences the returned id without a check; a failed add ends the run here.
            ids.push_back(*recipients->add_recipient(f).value);
        }
        QStringList batch;
        for (int i = 0; i < ASSIGNMENTS; ++i) {
            // The six-digit padded index keeps all 20,000 numbers distinct, which
            // BM_GetAllAssignments relies on for its count.
            batch << QStringLiteral("5261040828-20260301-0A1B2C3D%1-00").arg(i, 6, 10, QChar('0'));
            if (batch.size() == ASSIGNMENTS / RECIPIENTS) {
                assignments->batch_assign(batch, ids[static_cast<size_t>(i) % ids.size()]);
                batch.clear();
            }
        }
    }
};

void BM_GetAllAssignments(benchmark::State& state)
{
    AssignedStore store;
    for (auto _ : state) {
        const auto all = store.assignments->get_all_assignments();
        if (all.value.size() != ASSIGNMENTS)
            state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * ASSIGNMENTS);
}
BENCHMARK(BM_GetAllAssignments)->Unit(benchmark::kMillisecond);

void BM_AutoMatch(benchmark::State& state)
{
    AssignedStore store;
    // Recipients are read once outside the loop, so only the matching and its writes are timed.
    const std::vector<RecipientRow> recipients = store.recipients->get_all_recipients().value;
    int run = 0;
    for (auto _ : state) {
        std::vector<MatchCandidate> invoices;
        for (int i = 0; i < IMPORTED; ++i)
            invoices.push_back({QStringLiteral("IMPORT-%1-%2").arg(run).arg(i), nip_of(i % (RECIPIENTS * 2))});
        ++run;
        const auto matched = store.assignments->auto_match_recipients(invoices, recipients);
        if (matched.value != IMPORTED / 2)
            state.SkipWithError("wrong match count");
    }
    state.SetItemsProcessed(state.iterations() * IMPORTED);
}
BENCHMARK(BM_AutoMatch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
