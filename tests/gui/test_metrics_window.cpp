/*
 * Tests the invoice metrics window. Each test builds an InvoiceRow from a fixed sample map,
 * applies per-test overrides, opens MetricsWindow on it and reads the shown text through value(),
 * which finds a label by group and row caption. Two tests also write an edited copy of a shared
 * invoice XML into a temporary directory and point xml_path at it, so the account and the line
 * count come from that file. Before show() the account row still reads "...", so tests call show()
 * before reading it. Printing is checked through metrics_print_html, print_to and print(); print()
 * uses a replaceable make_printer and reports through a RecordingUserInteraction that records
 * notices instead of showing boxes.
 */
#include "common/pdf_readback.h"
#include "common/gui/recording_user_interaction.h"
#include "common/test_env.h"
#include "gui/metrics_window.h"

#include <QLabel>
#include <QPrinter>
#include <QRegularExpression>
#include <QtTest>

using namespace mirelund;

namespace {

const QString SOURCE = "fa3/FA3_example_14.xml"; // one bank account, two lines

// A copy of the example invoice with its account replaced and, when asked, its lines removed.
QString invoice_copy(const QString& dir, const QString& account, bool without_lines = false)
{
    // The fixture is read from the shared fixtures folder; if it cannot be opened, the copy is not
    // written.
    QFile in(test::shared_fixture("invoices/" + SOURCE));
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    QString xml = QString::fromUtf8(in.readAll());
    // Every occurrence of this digit string is replaced. Callers that want to keep the account
    // pass the same string back, which leaves the text unchanged.
    xml.replace("73111111111111111111111111", account);
    if (without_lines)
        xml.remove(QRegularExpression("<FaWiersz>.*?</FaWiersz>", QRegularExpression::DotMatchesEverythingOption));
    return test::touch_file(dir + "/invoice.xml", xml.toUtf8());
}

// Overrides in extra are inserted over the defaults. A null QVariant replaces a default with an
// empty value, which is how the tests produce missing fields. The seller name contains <, > and &
// to exercise escaping.
InvoiceRow sample_row(const QVariantMap& extra = {})
{
    QVariantMap m{{"ksef_number", "5265877635-20260817-0102030405AB-01"},
                  {"invoice_number", "FV2026/08/12"},
                  {"seller_name", "Sprzedawca <Główny> & Syn"},
                  {"seller_nip", "5265877635"},
                  {"buyer_name", "Nabywca"},
                  {"buyer_nip", "7740001454"},
                  {"amount_net", "100.00"},
                  {"amount_vat", "23.00"},
                  {"amount", "123.00"},
                  {"currency", "EUR"},
                  {"issue_date", "17.08.2026"},
                  {"created_at", "2026-08-18 09:05:07"}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        m.insert(it.key(), it.value());
    return InvoiceRow::from_map(m);
}

QString value(MetricsWindow& w, const char* group, const char* label)
{
    QLabel* l = w.value_label(QString::fromUtf8(group), QString::fromUtf8(label));
    // A missing row gives "<no row>", so QCOMPARE fails with a readable value instead of
    // dereferencing a null label.
    return l ? l->text() : QStringLiteral("<no row>");
}

} // namespace

class TestMetricsWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Long accounts are split into groups of four from the left, and the last group keeps the
    // remainder. For example, the 26 digits become six groups of four followed by "74". A
    // 20-character value is shown unchanged.
    void account_grouping_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("shown");
        QTest::newRow("28 characters") << "PL61109010140000071219812874"
                                       << "PL61 1090 1014 0000 0712 1981 2874";
        QTest::newRow("26 digits") << "61109010140000071219812874"
                                   << "6110 9010 1400 0007 1219 8128 74";
        QTest::newRow("20 characters") << "12345678901234567890"
                                       << "12345678901234567890";
    }
    void account_grouping()
    {
        QFETCH(QString, account);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        MetricsWindow w(sample_row({{"xml_path", invoice_copy(dir.path(), account)}}));
        // Before the window is shown the account row holds only the placeholder.
        QCOMPARE(value(w, "Płatność", "Konto:"), QStringLiteral("..."));
        w.show();
        QCOMPARE(value(w, "Płatność", "Konto:"), shown);
        // The fixture's two FaWiersz elements are counted as "2" positions.
        QCOMPARE(value(w, "Szczegóły", "Pozycji:"), QStringLiteral("2"));
    }

    // Invoice texts stay literal in the window and in the printout; missing values get their defaults.
    void content_and_defaults()
    {
        QTemporaryDir dir;
        // Passing the same account leaves the XML as it is; true strips all lines, so the position
        // count has no data.
        const QString xml = invoice_copy(dir.path(), "73111111111111111111111111", true);
        // 2048 bytes divided by 1024 gives 2.0, which appears below as "(2.0 KB)" with one
        // decimal.
        const QString pdf = test::touch_file(dir.path() + "/invoice.pdf", QByteArray(2048, 'x'));
        // The null values for net amount, currency and delivery date exercise the defaults. The
        // window shows "N/A" and falls back to PLN, while the printout further down uses "brak
        // danych".
        MetricsWindow w(sample_row({{"xml_path", xml},
                                    {"pdf_path", pdf},
                                    {"amount_net", QVariant()},
                                    {"currency", QVariant()},
                                    {"delivery_date", QVariant()}}));
        w.show();
        QCOMPARE(w.windowTitle(), QStringLiteral("Metryka: FV2026/08/12"));
        QCOMPARE(value(w, "Sprzedawca", "Nazwa:"), QStringLiteral("Sprzedawca <Główny> & Syn"));
        // Plain-text format makes the label show the angle brackets literally instead of parsing
        // them as a tag.
        QCOMPARE(w.value_label("Sprzedawca", "Nazwa:")->textFormat(), Qt::PlainText);
        QCOMPARE(value(w, "Kwoty", "Netto:"), QStringLiteral("N/A PLN"));
        QCOMPARE(value(w, "Kwoty", "Brutto:"), QStringLiteral("123.00 PLN"));
        QCOMPARE(value(w, "Terminy", "Dostawa:"), QStringLiteral("N/A"));
        QCOMPARE(value(w, "Szczegóły", "Pozycji:"), QStringLiteral("brak danych"));
        // The XML size is recomputed from the real file, because removing the lines changed its
        // length.
        QCOMPARE(value(w, "Pliki", "XML:"),
                 QStringLiteral("invoice.xml (%1 KB)").arg(QString::number(QFileInfo(xml).size() / 1024.0, 'f', 1)));
        QCOMPARE(value(w, "Pliki", "PDF:"), QStringLiteral("invoice.pdf (2.0 KB)"));
        // The stored import time "2026-08-18 09:05:07" is shown in the window to the minute only.
        QCOMPARE(value(w, "Pliki", "Import:"), QStringLiteral("18.08.2026 09:05"));

        // The HTML is built from a fresh row without file paths, plus the window's details(). A
        // fixed generation time makes the footer text predictable.
        const QString html = metrics_print_html(sample_row({{"amount_net", QVariant()}, {"currency", QVariant()}}),
                                                w.details(), QDateTime(QDate(2026, 9, 1), QTime(8, 0, 5)));
        // Seller text is HTML-escaped in the printout, and the raw tag never appears.
        QVERIFY(html.contains("Sprzedawca &lt;Główny&gt; &amp; Syn"));
        QVERIFY(!html.contains("<Główny>"));
        QVERIFY(html.contains("brak danych PLN"));
        QVERIFY(html.contains("Wygenerowano: 01.09.2026 08:00:05 | Mirelund"));
        // The printout keeps the import time's seconds, unlike the window.
        QVERIFY(html.contains("18.08.2026 09:05:07"));

        // A PDF printer writing to a file lets the rendered sheet be read back as text.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.path() + "/sheet.pdf");
        QString error;
        QVERIFY2(w.print_to(printer, &error), qPrintable(error));
        QFile out(dir.path() + "/sheet.pdf");
        QVERIFY(out.open(QIODevice::ReadOnly));
        // pdftotext -layout extracts the sheet's text; simplified() collapses the layout's runs of
        // spaces and line breaks so the contains() checks see single spaces.
        const QString text = test::run_pdf_tool("pdftotext", {"-layout"}, out.readAll()).simplified();
        QVERIFY2(text.contains("Sprzedawca <Główny> & Syn"), qPrintable(text));
        QVERIFY(text.contains("Liczba pozycji: brak danych"));
        QVERIFY(text.contains("Netto: brak danych PLN"));
    }

    void files_not_found()
    {
        MetricsWindow w(sample_row({{"xml_path", ""}, {"pdf_path", "/no/such/file.pdf"}}));
        w.show();
        QCOMPARE(value(w, "Pliki", "XML:"), QStringLiteral("Niedostępny"));
        QCOMPARE(value(w, "Pliki", "PDF:"), QStringLiteral("Niedostępny"));
        QCOMPARE(value(w, "Płatność", "Konto:"), QStringLiteral("brak danych"));
    }

    // format_import_time turns a stored timestamp into day.month.year, with or without seconds. A
    // date alone gets 00:00, a written offset is not converted (23:30+02:00 stays 23:30), and
    // fractional seconds are dropped. Text that is not a date, or an impossible date such as 30
    // February, is returned unchanged.
    void import_time_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("seconds");
        QTest::newRow("engine UTC text") << "2026-03-05 14:07:09"
                                         << "05.03.2026 14:07"
                                         << "05.03.2026 14:07:09";
        QTest::newRow("date only") << "2026-03-05"
                                   << "05.03.2026 00:00"
                                   << "05.03.2026 00:00:00";
        QTest::newRow("offset kept as written") << "2026-03-05T23:30:00.123456+02:00"
                                                << "05.03.2026 23:30"
                                                << "05.03.2026 23:30:00";
        QTest::newRow("not a date") << "wczoraj"
                                    << "wczoraj"
                                    << "wczoraj";
        QTest::newRow("impossible date") << "2026-02-30 10:00:00"
                                         << "2026-02-30 10:00:00"
                                         << "2026-02-30 10:00:00";
    }
    void import_time()
    {
        QFETCH(QString, stored);
        QFETCH(QString, minutes);
        QFETCH(QString, seconds);
        QCOMPARE(format_import_time(stored, false), minutes);
        QCOMPARE(format_import_time(stored, true), seconds);
    }

    // A printer that cannot start its job is reported as a failure, never as sent.
    void print_failure_is_reported()
    {
        QTemporaryDir dir;
        test::RecordingUserInteraction ui;
        // The recorder passed as the third argument collects the window's notices instead of
        // showing boxes.
        MetricsWindow w(sample_row(), nullptr, ui);
        QPrinter broken(QPrinter::HighResolution);
        broken.setOutputFormat(QPrinter::PdfFormat);
        // The output file sits in folders that do not exist, so the printer cannot open it and
        // print_to must fail with a message.
        broken.setOutputFileName(dir.path() + "/no/such/folder/sheet.pdf");
        QString error;
        QVERIFY(!w.print_to(broken, &error));
        QVERIFY(!error.isEmpty());

        // print() obtains its printer from make_printer. This one fails at print time, which must
        // produce exactly one warning notice.
        w.make_printer = [&](QString*) {
            auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(dir.path() + "/no/such/folder/sheet.pdf");
            return p;
        };
        w.print();
        QCOMPARE(ui.notices.size(), 1);
        QVERIFY(ui.notice_lines()[0].startsWith("warning|Drukowanie|Nie udało się wydrukować metryki:"));

        // A factory that returns no printer must fill the error text, and print() appends that
        // text after a line break in its warning.
        w.make_printer = [](QString* e) -> std::unique_ptr<QPrinter> {
            *e = "Brak domyślnej drukarki w systemie.";
            return nullptr;
        };
        w.print();
        QCOMPARE(ui.notice_lines().last(), QStringLiteral("warning|Drukowanie|Nie udało się wydrukować metryki:\n"
                                                          "Brak domyślnej drukarki w systemie."));

        // A writable path makes print() succeed, report the information notice and leave a
        // non-empty file.
        w.make_printer = [&](QString*) {
            auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(dir.path() + "/sheet.pdf");
            return p;
        };
        w.print();
        QCOMPARE(ui.notice_lines().last(), QStringLiteral("information|Drukowanie|✅ Metryka wysłana do drukarki."));
        QVERIFY(QFileInfo(dir.path() + "/sheet.pdf").size() > 0);
    }
};

QTEST_MAIN(TestMetricsWindow)
#include "test_metrics_window.moc"
