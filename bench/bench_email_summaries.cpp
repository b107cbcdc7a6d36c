// The attachments the compose dialog builds for 1,000 invoices: the CSV and the XLSX summary (each with
// its fresh status read from a real database file) and the ZIP of the invoice PDFs (8 KiB each, bytes
// that do not compress, like the packed streams of a real PDF) with both summaries.
#include "database/db_manager.h"
#include "mail/email_summaries.h"
#include "utils/config_manager.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace mirelund;

namespace {

// The count of database rows, of in-memory invoice rows and of PDF files alike.
constexpr int INVOICES = 1000;

struct Setup
{
    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    QString db_path;
    InvoiceRows rows;
    QStringList pdfs;

    // Fills the database file directly, closes it, then builds the invoice rows and PDFs; the
    // summaries later read each invoice's status from the file by db_path.
    Setup()
    {
        config = std::make_unique<ConfigManager>(dir.filePath("settings"));
        db_path = dir.filePath("invoices.db");
        DatabaseManager db(db_path);
        // All rows go in one transaction through one prepared statement, reset after each row so
        // it can be bound and run again.
        db._write_transaction([&](SqliteDb& conn) {
            Statement st = conn.prepare("INSERT INTO invoices (ksef_number, issue_date, printed_at, custom_status_id) "
                                        "VALUES (?1, ?2, ?3, ?4)");
            for (int i = 0; i < INVOICES; ++i) {
                st.bind(1, ksef(i)).bind(2, date(i));
                // printed_at stays null when i is a multiple of 3: 334 of the 1,000 rows are
                // unprinted.
                if (i % 3)
                    st.bind(3, QStringLiteral("2026-03-01T10:00:00"));
                else
                    st.bind_null(3);
                // Every seventh row (143 of them) gets a custom status from 1 to 5: i = 7 gives 1
                // + 7 % 5 = 3.
                if (i % 7 == 0)
                    st.bind(4, 1 + i % 5);
                else
                    st.bind_null(4);
                st.exec();
                st.reset();
            }
        });
        // Closes the manager's connections before it leaves scope; only the file is used
        // afterwards.
        db.close_all();

        QRandomGenerator random(42);
        QDir().mkpath(dir.filePath("PDF"));
        for (int i = 0; i < INVOICES; ++i) {
            // The rows carry these fields only; status comes from the database. i = 5 gives amount
            // "105.23" and net "86.49".
            QVariantMap m{{"ksef_number", ksef(i)},
                          {"invoice_number", QStringLiteral("FV/%1/03/2026").arg(i)},
                          {"issue_date", date(i)},
                          {"amount", QString::number(100 + i % 9000) + QStringLiteral(".23")},
                          {"amount_net", QString::number(81 + i % 7000) + QStringLiteral(".49")},
                          {"currency", "PLN"},
                          {"seller_name", QStringLiteral("Zakład Usług Komunalnych nr %1 Sp. z o.o.").arg(i % 50)}};
            rows.push_back(std::make_shared<InvoiceRow>(InvoiceRow::from_map(m)));
            // 8 KiB of random words, 2,048 of them filling the whole buffer; seed 42 keeps the
            // files the same from run to run.
            QByteArray bytes(8 * 1024, '\0');
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            const QString pdf = dir.filePath(QStringLiteral("PDF/%1.pdf").arg(ksef(i)));
            QFile f(pdf);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            pdfs << pdf;
        }
    }

    // The index is written in hex, padded to 12 digits: i = 255 gives "0000000000ff".
    static QString ksef(int i) { return QStringLiteral("5265877635-20260301-%1-AB").arg(i, 12, 16, QChar('0')); }
    // The day cycles 01 to 28: i = 30 gives day 03.
    static QString date(int i) { return QStringLiteral("%1.03.2026").arg(1 + i % 28, 2, 10, QChar('0')); }
};

// Built on first use and shared by every benchmark; each caller reaches it before its timed loop,
// so the set-up is never timed.
Setup& setup()
{
    static Setup s;
    return s;
}

using SummaryBuilder = SummaryFile (*)(const EmailContent&, const QString&);

// The content is built once outside the loop; each iteration only runs the given builder into the
// same output directory.
void BM_Summary(benchmark::State& state, SummaryBuilder build)
{
    Setup& s = setup();
    const EmailContent content(*s.config, s.db_path, s.rows);
    QTemporaryDir out;
    for (auto _ : state) {
        if (!build(content, out.path()).success)
            state.SkipWithError("the summary failed");
    }
}
BENCHMARK_CAPTURE(BM_Summary, csv, &_build_csv_attachment)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Summary, xlsx, &_build_xlsx_attachment)->Unit(benchmark::kMillisecond);

void BM_ZipOfPdfs(benchmark::State& state)
{
    Setup& s = setup();
    QTemporaryDir out;
    for (auto _ : state) {
        if (!_pack_attachments_zip(s.pdfs, out.path(), QDateTime::currentDateTime()).success)
            state.SkipWithError("the ZIP failed");
    }
}
BENCHMARK(BM_ZipOfPdfs)->Unit(benchmark::kMillisecond);

// What one send of 1,000 invoices costs: both summaries, then the archive of everything.
void BM_AllAttachments(benchmark::State& state)
{
    Setup& s = setup();
    const EmailContent content(*s.config, s.db_path, s.rows);
    QTemporaryDir out;
    for (auto _ : state) {
        // The summaries come first because the archive takes their paths.
        const SummaryFile csv = _build_csv_attachment(content, out.path());
        const SummaryFile xlsx = _build_xlsx_attachment(content, out.path());
        const ZipPackResult zip =
            _pack_attachments_zip(s.pdfs + QStringList{csv.path, xlsx.path}, out.path(), content.now());
        // Failures are checked after all three steps, so each iteration times the whole sequence
        // either way.
        if (!csv.success || !xlsx.success || !zip.success)
            state.SkipWithError("an attachment failed");
    }
}
BENCHMARK(BM_AllAttachments)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The per-invoice debug line of the status read reaches the log only with --debug; left out here.
    QLoggingCategory::setFilterRules(QStringLiteral("Mirelund.email.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
