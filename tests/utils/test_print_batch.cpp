/*
 * Checks run_print_batch and print_summary_text. For each stored row, run_print_batch resolves the
 * XML, renders a PDF into a temporary folder, hands it to the print hook and reports success.
 * Recorder supplies the hooks. It records, in call order, every print call and every success
 * report, the folder each PDF came from and its page count. It can also make one chosen print call
 * fail. The tests check which rows end up printed or listed as errors, and the order of calls.
 * They also check that the QR option adds a page, that a stop request is honoured between rows,
 * and how the summary is worded.
 */
#include "common/test_env.h"
#include "utils/print_batch.h"

#include <QPdfDocument>
#include <QtTest>

using namespace mirelund;

namespace {

InvoiceRow stored_row(const QString& ksef, const QString& xml_path)
{
    return InvoiceRow::from_map({{"ksef_number", ksef}, {"xml_path", xml_path}});
}

QString fixture(const char* name)
{
    return test::shared_fixture(QStringLiteral("invoices/fa3/") + name);
}

// The hooks capture this, so a Recorder must outlive every run that uses its hooks.
struct Recorder
{
    QStringList calls; // "print:<n>" and "printed:<ksef>" in the order they happened
    QStringList folders;
    QList<int> page_counts;
    int fail_call = -1; // the print call (from 1) that fails
    int prints = 0;

    PrintBatchHooks hooks()
    {
        PrintBatchHooks h;
        // Hands back the stored path only when it names an existing file. The empty string tells
        // the batch that the XML is missing.
        h.resolve_xml = [](const QString& stored) { return QFileInfo(stored).isFile() ? stored : QString(); };
        h.print = [this](const QString& pdf) {
            ++prints;
            calls << QStringLiteral("print:%1").arg(prints);
            folders << QFileInfo(pdf).absolutePath();
            QPdfDocument doc;
            doc.load(pdf);
            page_counts << doc.pageCount();
            // Returning false reports a failed print. Calls are counted from 1, so with fail_call
            // 2 the second call fails.
            return prints != fail_call;
        };
        h.on_printed = [this](const QString& ksef) { calls << "printed:" + ksef; };
        return h;
    }
};

} // namespace

class TestPrintBatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each failure becomes one entry and the run goes on; every printed invoice is reported before the
    // next one is drawn; no temporary folder is left behind.
    void failures_are_listed_and_printed_ones_reported_at_once()
    {
        QTemporaryDir dir;
        const QString broken = test::touch_file(dir.filePath("broken.xml"), "<Faktura><nope");
        const std::vector<InvoiceRow> rows{stored_row("A", fixture("FA3_example_1.xml")),
                                           stored_row("B", dir.filePath("gone.xml")), stored_row("C", broken),
                                           stored_row("D", fixture("FA3_example_2.xml")),
                                           stored_row("E", fixture("FA3_example_3.xml"))};
        Recorder rec;
        // Only rows that reach printing are counted. B has no file and C does not render, so the
        // second print call belongs to D.
        rec.fail_call = 2; // D
        PrintBatchOptions options;
        const PrintBatchResult result = run_print_batch(rows, options, rec.hooks());

        QCOMPARE(result.printed, (QStringList{"A", "E"}));
        QCOMPARE(result.errors, (QStringList{"B: brak pliku XML", "C: błąd generowania PDF",
                                             "D: błąd drukowania PDF (szczegóły w logach --debug)"}));
        // Each printed entry comes right after its own print call, before the next row is handled.
        // print:2 has none because D failed.
        QCOMPARE(rec.calls, (QStringList{"print:1", "printed:A", "print:2", "print:3", "printed:E"}));
        QCOMPARE(rec.folders.size(), 3);
        for (const QString& folder : rec.folders) {
            QVERIFY(QFileInfo(folder).fileName().startsWith("ml_print_"));
            // The folder of every rendered PDF must be gone once the run ends.
            QVERIFY(!QFileInfo::exists(folder));
        }
    }

    // Without the QR setting the printed PDF lacks exactly the verification page.
    void qr_page_follows_the_option()
    {
        const std::vector<InvoiceRow> rows{stored_row("A", fixture("FA3_example_1.xml"))};
        Recorder with, without;
        PrintBatchOptions options;
        options.include_qr = true;
        run_print_batch(rows, options, with.hooks());
        options.include_qr = false;
        run_print_batch(rows, options, without.hooks());
        QCOMPARE(with.page_counts.size(), 1);
        QCOMPARE(without.page_counts.size(), 1);
        QVERIFY(without.page_counts[0] >= 1);
        // Turning the QR setting on adds exactly one page to the same invoice.
        QCOMPARE(with.page_counts[0], without.page_counts[0] + 1);
    }

    void stop_request_ends_the_run_between_invoices()
    {
        const std::vector<InvoiceRow> rows{stored_row("A", fixture("FA3_example_1.xml")),
                                           stored_row("B", fixture("FA3_example_2.xml"))};
        Recorder rec;
        PrintBatchHooks hooks = rec.hooks();
        // The stop check is polled between invoices. After A's print it returns true, so B is
        // never drawn and no error is recorded.
        hooks.should_stop = [&rec] { return rec.prints >= 1; };
        const PrintBatchResult result = run_print_batch(rows, {}, hooks);
        QVERIFY(result.stopped);
        QCOMPARE(result.printed, QStringList{"A"});
        QVERIFY(result.errors.isEmpty());
    }

    void summary_text_data()
    {
        QTest::addColumn<int>("printed");
        QTest::addColumn<int>("errors");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0 << 0 << "Brak akcji.";
        QTest::newRow("printed only") << 3 << 0 << "Wysłano do drukarki: 3";
        QTest::newRow("errors only") << 0 << 1 << "\nBłędy (1):\ne1";
        // At most five errors are listed, while the count still shows seven. The printed line and
        // the error block are joined by blank lines, so an errors-only text starts with a newline.
        // Zero of both gives a fixed text.
        QTest::newRow("seven errors, five shown")
            << 1 << 7 << "Wysłano do drukarki: 1\n\n\nBłędy (7):\ne1\ne2\ne3\ne4\ne5";
    }
    void summary_text()
    {
        QFETCH(int, printed);
        QFETCH(int, errors);
        QFETCH(QString, text);
        QStringList list;
        for (int i = 1; i <= errors; ++i)
            list << QStringLiteral("e%1").arg(i);
        QCOMPARE(print_summary_text(printed, list), text);
    }
};

QTEST_MAIN(TestPrintBatch)
#include "test_print_batch.moc"
