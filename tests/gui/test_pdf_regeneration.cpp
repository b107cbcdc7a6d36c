/*
 * Tests PDF regeneration for stored invoices in three ways: the sampling rule that judges whether
 * PDFs are missing across a list, the background batch worker, and the single-invoice call. Store
 * fills a database inside the temporary app environment, files example XMLs for chosen numbers,
 * and turns stored rows into regeneration items. The worker and the single call read those items,
 * write PDFs under the PDF root and record the paths back into the same database. Each test that
 * builds a Store opens a TempAppEnv first, so config and paths point inside it.
 */
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "gui/pdf_regeneration.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QSignalSpy>
#include <QtTest>

using namespace mirelund;

namespace {

// Owner folder under the XML root; the batch test expects PDFs under the same owner and the 202603
// month folder of the PDF root.
const QString OWNER = "7740001454";

// The store of the environment with one invoice per number; an invoice whose number is listed in
// `with_xml` gets a copy of an example XML filed under the XML root.
struct Store
{
    ConfigManager config;
    // Members are built in declaration order, so config must stay declared above paths for paths
    // to read an initialised config.
    const StoragePaths paths{config};
    // Held by unique_ptr so get() can hand the worker a raw pointer while the Store keeps
    // ownership.
    std::unique_ptr<DatabaseManager> db;

    // Every number in with_xml must also be in numbers. The counter i advances only for invoices
    // that get XML, so the first gets FA3_example_1, the second FA3_example_2, and so on.
    explicit Store(const QStringList& numbers, const QStringList& with_xml)
    {
        db = std::make_unique<DatabaseManager>(paths.get_database_path());
        const QString xml_dir = paths.get_xml_storage_path() + "/" + OWNER + "/202603";
        int i = 1;
        for (const QString& k : numbers) {
            InvoiceRecord inv = test::make_invoice(k);
            if (with_xml.contains(k)) {
                // Slashes become underscores, so "../../../escaped" is filed as
                // ".._.._.._escaped.xml" inside xml_dir and never outside it.
                const QString xml = xml_dir + "/" + QString(k).replace('/', '_') + ".xml";
                // QFile::copy does not create folders, so the month folder must exist first.
                QDir().mkpath(xml_dir);
                QFile::copy(test::shared_fixture(QStringLiteral("invoices/fa3/FA3_example_%1.xml").arg(i++)), xml);
                inv.xml_path = xml;
            } else {
                // This file is never created, so regeneration finds no XML for these invoices.
                inv.xml_path = xml_dir + "/gone.xml";
            }
            db->insert_invoice(inv);
        }
    }
    // The lookup result is dereferenced unchecked, so k must be a stored number; the column may
    // hold a relative form, which the batch test resolves.
    QString stored_pdf(const QString& k) { return db->get_invoice(k).value->text(InvoiceColumn::pdf_path); }
    // Items come from the rows as stored now, in the order of numbers.
    std::vector<PdfRegenItem> items(const QStringList& numbers)
    {
        std::vector<PdfRegenItem> out;
        for (const QString& k : numbers)
            out.push_back(pdf_regen_item(*db->get_invoice(k).value));
        return out;
    }
};

// Row i gets ksef_number "i" and pdf_path "x.pdf" when present[i] is true, otherwise an empty
// path; {true,false} gives "0" with a PDF and "1" without.
InvoiceRows rows_with_pdfs(const QList<bool>& present)
{
    InvoiceRows rows;
    for (int i = 0; i < present.size(); ++i)
        rows.push_back(std::make_shared<InvoiceRow>(InvoiceRow::from_map(
            {{"ksef_number", QString::number(i)}, {"pdf_path", present[i] ? "x.pdf" : QString()}})));
    return rows;
}

} // namespace

class TestPdfRegeneration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The cases show the rule: at most ten rows are probed, and the answer is true when at least
    // half of the probed rows lack a PDF. For example, 2 of 3 gives true, 1 of 3 gives false, and
    // an empty list gives false.
    void sampling_rule_data()
    {
        QTest::addColumn<QList<bool>>("present");
        QTest::addColumn<bool>("missing");
        QTest::newRow("empty list") << QList<bool>{} << false;
        QTest::newRow("one row, missing") << QList<bool>{false} << true;
        QTest::newRow("one row, present") << QList<bool>{true} << false;
        QTest::newRow("2 of 3 missing") << QList<bool>{false, true, false} << true;
        QTest::newRow("1 of 3 missing") << QList<bool>{true, false, true} << false;
        // Ten rows are all drawn, each once: exactly half missing is enough, less is not.
        QTest::newRow("5 of 10 missing") << QList<bool>{false, true, false, true, false, true, false, true, false, true}
                                         << true;
        QTest::newRow("4 of 10 missing") << QList<bool>{false, true, false, true, false, true, false, true, true, true}
                                         << false;
        // Only ten of the 500 are probed, and all ten are missing.
        QTest::newRow("all of 500 missing") << QList<bool>(500, false) << true;
    }
    void sampling_rule()
    {
        QFETCH(QList<bool>, present);
        QFETCH(bool, missing);
        const InvoiceRows rows = rows_with_pdfs(present);
        // Twenty seeds make the outcome hold for any draw, not just one lucky order.
        for (quint32 seed = 1; seed <= 20; ++seed) {
            QRandomGenerator random(seed);
            int asked = 0;
            const bool result = pdfs_missing_on_large_scale(
                rows,
                [&](const InvoiceRow& r) {
                    ++asked;
                    return !r.text(InvoiceColumn::pdf_path).isEmpty();
                },
                random);
            QCOMPARE(result, missing);
            // Probes per call: 3 for three rows, 10 for 500.
            QCOMPARE(asked, std::min(10, int(rows.size())));
        }
    }

    // Every invoice with its XML gets its PDF in the owner's month folder and the store learns the
    // path; one without XML counts as an error.
    void batch_regenerates_and_stores_paths()
    {
        test::TempAppEnv env;
        const QStringList numbers = test::numbered("5265877635-20260305", 3);
        // The first two numbers get XML; the third points at the missing gone.xml.
        Store s(numbers, numbers.mid(0, 2));
        PdfRegenerationThread worker(s.items(numbers), &s.config, s.db.get());
        QSignalSpy progress(&worker, &PdfRegenerationThread::progress);
        QSignalSpy finished(&worker, &PdfRegenerationThread::finished);
        worker.start();
        QVERIFY(finished.wait(60000));
        // The finished signal carries two regenerated invoices and one error.
        QCOMPARE(finished.first(), (QVariantList{2, 1}));
        QCOMPARE(progress.size(), 3);
        // One progress signal per invoice: a 1-based position, the total and the number.
        QCOMPARE(progress.at(0), (QVariantList{1, 3, numbers[0]}));
        for (const QString& k : numbers.mid(0, 2)) {
            const QString expected = s.paths.get_pdf_storage_path() + "/" + OWNER + "/202603/" + k + ".pdf";
            QVERIFY(QFileInfo(expected).isFile());
            // The stored form may differ from the absolute path, so it is compared after
            // resolving.
            QCOMPARE(s.paths.resolve_pdf_path(s.stored_pdf(k)), expected);
        }
        // The failed invoice keeps no PDF path.
        QVERIFY(s.stored_pdf(numbers[2]).isEmpty());
    }

    // A cancel stops the loop before the next invoice; the one under way is completed and reported.
    void cancel_stops_before_the_next_invoice()
    {
        test::TempAppEnv env;
        const QStringList numbers = test::numbered("5265877635-20260305", 3);
        Store s(numbers, numbers);
        PdfRegenerationThread worker(s.items(numbers), &s.config, s.db.get());
        // DirectConnection runs the lambda in the worker's thread while progress is emitted. A
        // queued call would wait for the test thread's event loop and could arrive after later
        // invoices began.
        connect(
            &worker, &PdfRegenerationThread::progress, &worker,
            [&worker](int current, int, const QString&) {
                if (current == 1)
                    worker.cancel();
            },
            Qt::DirectConnection);
        QSignalSpy finished(&worker, &PdfRegenerationThread::finished);
        worker.start();
        QVERIFY(finished.wait(60000));
        // Only the first invoice is regenerated, and there are no errors.
        QCOMPARE(finished.first(), (QVariantList{1, 0}));
        QVERIFY(!s.stored_pdf(numbers[0]).isEmpty());
        QVERIFY(s.stored_pdf(numbers[1]).isEmpty());
        QVERIFY(!QFileInfo::exists(s.paths.get_pdf_storage_path() + "/" + OWNER + "/202603/" + numbers[1] + ".pdf"));
    }

    // A number from another station that is no plain file name never places a file elsewhere.
    void number_that_is_no_file_name_is_refused()
    {
        test::TempAppEnv env;
        const QString evil = "../../../escaped";
        // The XML still lands inside the XML root because of the underscore rule in Store.
        Store s({evil}, {evil});
        QString error;
        // The call returns an empty path and fills the error text.
        QVERIFY(regenerate_invoice_pdf(s.items({evil}).front(), s.config, *s.db, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        // The checked location lies outside the PDF root; the number must leave no file there and
        // no stored path.
        QVERIFY(!QFileInfo::exists(s.paths.get_pdf_storage_path() + "/../../escaped.pdf"));
        QVERIFY(s.stored_pdf(evil).isEmpty());
    }
};

// QTEST_MAIN supplies the application whose event loop QSignalSpy::wait spins to receive the
// worker's signals.
QTEST_MAIN(TestPdfRegeneration)
#include "test_pdf_regeneration.moc"
