/*
 * Tests the invoice XML readers against the official example files and against small invoices
 * built by invoice_xml. It checks the summary record from parse_invoice, the detailed reading from
 * parse_invoice_detailed, and the combined readings that parse once for both. Each case either
 * writes its bytes into a temporary directory through write() and reads them back by path, or
 * hands the bytes straight to the _data variants. Failures are reported two ways: parse_invoice
 * prints on standard output, caught by StdoutCapture, while the detailed reader logs warnings of
 * its category, caught by WarningCapture. The last cases check that refused entity declarations
 * free their memory and that parallel readings match serial ones.
 */
#include "common/test_env.h"
#include "parsers/xml_parser.h"
#include "utils/decimal.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <cstdio>
#include <malloc.h>
#include <mutex>
#include <unistd.h>

using namespace mirelund;

namespace {

// Root namespace expected for the fa3 examples; examples checks that _detect_namespace reports it
// for every file under fa3, and invoice_xml uses it by default.
const QString FA3_NS = QStringLiteral("http://crd.gov.pl/wzor/2025/06/25/13775/");
// Counterpart for files under fa2; a document in this namespace with no kodSystemowy attribute
// still reads as schema FA (2).
const QString FA2_NS = QStringLiteral("http://crd.gov.pl/wzor/2023/06/29/12648/");

// A small invoice: the given parts go under the root (`root_tail`) and into `Fa` (`fa_body`).
QByteArray invoice_xml(const QString& fa_body, const QString& root_tail = QString(), const QString& ns = FA3_NS,
                       const QString& kod_attr = QStringLiteral(" kodSystemowy=\"FA (3)\""))
{
    // The placeholders take, in order: the namespace; the attribute text spliced into
    // KodFormularza, with its leading space, so an empty one leaves the tag plain; the extra root
    // elements; and the Fa element. A null fa_body leaves Fa out entirely, while an empty but
    // non-null one yields an empty Fa; detailed_rules relies on this to read an invoice with no
    // Fa.
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<Faktura xmlns=\"%1\">\n"
                       "  <Naglowek><KodFormularza%2 "
                       "wersjaSchemy=\"1-0E\">FA</KodFormularza><SystemInfo>Test</SystemInfo></Naglowek>\n"
                       "  <Podmiot1>\n"
                       "    <DaneIdentyfikacyjne><NIP>9999999999</NIP><Nazwa>Sprzedawca</Nazwa></DaneIdentyfikacyjne>\n"
                       "    <Adres><KodKraju>PL</KodKraju><AdresL1>ul. Kwiatowa 1</AdresL1><AdresL2>00-001 "
                       "Warszawa</AdresL2></Adres>\n"
                       "  </Podmiot1>\n"
                       "  "
                       "<Podmiot2><DaneIdentyfikacyjne><NIP>1111111111</NIP><Nazwa>Nabywca</Nazwa></"
                       "DaneIdentyfikacyjne></Podmiot2>\n"
                       "  %3\n"
                       "  %4\n"
                       "</Faktura>\n"
                       "")
            .arg(ns, kod_attr, root_tail, fa_body.isNull() ? QString() : QStringLiteral("<Fa>%1</Fa>").arg(fa_body));
    // Encoded as UTF-8 to match the encoding named in the prolog.
    return xml.toUtf8();
}

// Collects the warnings of the xml_parser category.
struct WarningCapture
{
    // lines() is one static list shared by every capture, so the constructor empties it and a new
    // capture never sees warnings left by an earlier test.
    WarningCapture()
    {
        lines().clear();
        // Keeps the previous handler so the destructor can put it back; while this one is
        // installed, any message other than this category's warnings goes nowhere.
        previous = qInstallMessageHandler(&handler);
    }
    ~WarningCapture() { qInstallMessageHandler(previous); }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    // Filters by both message type and category name, so debug or info output of the parser and
    // warnings of other categories are dropped.
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
    {
        if (type == QtWarningMsg && QByteArray(ctx.category) == "Mirelund.parsers.xml_parser")
            lines() << msg;
    }
    QtMessageHandler previous;
};

// Captures what the calling code writes to standard output.
class StdoutCapture
{
public:
    // Flushes first so text already buffered for the real stdout is not written into the capture
    // file.
    StdoutCapture()
    {
        std::fflush(stdout);
        // The duplicate of the original descriptor lets restore() point descriptor 1 back at it
        // after dup2 replaces it with the temporary file.
        _saved = ::dup(STDOUT_FILENO);
        _file = std::tmpfile();
        ::dup2(::fileno(_file), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    // Restores stdout before reading, so the final flush lands in the temporary file and later
    // output goes to the real stdout again. After this the capture has stopped, so text() belongs
    // at the end of a capture's use.
    QString text()
    {
        restore();
        std::rewind(_file);
        QByteArray all;
        char buf[4096];
        size_t n = 0;
        // Reads from the start of the file in 4096-byte chunks until fread returns 0.
        while ((n = std::fread(buf, 1, sizeof buf, _file)) > 0)
            all.append(buf, static_cast<qsizetype>(n));
        return QString::fromUtf8(all);
    }

private:
    // Runs its work only once: _saved is -1 after the first call, so calling text() and then the
    // destructor restores a single time.
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(_saved, STDOUT_FILENO);
        ::close(_saved);
        _saved = -1;
    }
    int _saved = -1;
    FILE* _file = nullptr;
};

// The examples hold elements the readers pass over; their log lines are not under test there.
struct QuietLog
{
    // Turns off only the warning level of the parser's category; the destructor clears all filter
    // rules set through setFilterRules, not just this one.
    QuietLog() { QLoggingCategory::setFilterRules("Mirelund.parsers.xml_parser.warning=false"); }
    ~QuietLog() { QLoggingCategory::setFilterRules(QString()); }
};

// Sorted so the row order in examples_data and the index mapping in
// parallel_reading_matches_serial stay the same from run to run.
QStringList all_examples()
{
    QStringList files;
    for (const QString& sub : {QStringLiteral("fa2"), QStringLiteral("fa3")}) {
        // Walks both schema directories of the shared fixtures, taking only regular files that end
        // in .xml.
        QDirIterator it(test::shared_fixture("invoices/" + sub), {"*.xml"}, QDir::Files);
        while (it.hasNext())
            files << it.next();
    }
    files.sort();
    return files;
}

// Every field of a record, for comparing two readings.
QStringList record_fields(const Invoice& i)
{
    // owner_nip is optional, so an unset value becomes "<unset>" rather than an empty string,
    // which keeps it distinct from a present but empty value.
    return {i.ksef_number,    i.invoice_number, i.issue_date,
            i.delivery_date,  i.payment_date,   i.amount_net,
            i.amount_vat,     i.amount_gross,   i.currency,
            i.seller_name,    i.seller_nip,     i.buyer_name,
            i.buyer_nip,      i.invoice_type,   i.schema_version,
            i.seller_address, i.recipient_name, i.recipient_nip,
            i.xml_path,       i.pdf_path,       i.owner_nip.value_or(QStringLiteral("<unset>"))};
}

// Converts an amount text to whole grosze through parse_grosze. An unreadable text becomes the
// minimum qint64, so it fails any comparison with a real sum instead of silently counting as zero.
qint64 grosze(const QString& text)
{
    const auto v = parse_grosze(text);
    return v ? *v : std::numeric_limits<qint64>::min();
}

} // namespace

class TestXmlParser : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Numbers the generated file names, so each write() without a name gets a fresh file: f1.xml,
    // f2.xml and so on.
    int _counter = 0;

    // Writes the bytes into the temporary directory and returns the path. A given name replaces
    // the generated one; logs_each_unlisted_element needs this to get a known file name in its log
    // lines. Truncate lets a name be reused.
    QString write(const QByteArray& content, const QString& name = QString())
    {
        const QString path = _dir.filePath(name.isEmpty() ? QStringLiteral("f%1.xml").arg(++_counter) : name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        return path;
    }

private Q_SLOTS:
    // Every official example yields a complete record whose totals agree with its own VAT summary.
    void examples_data()
    {
        // One row per example file, named by its file name.
        QTest::addColumn<QString>("path");
        const QStringList files = all_examples();
        // The number of example files the fixtures are expected to hold; adding or removing a
        // fixture changes it.
        QCOMPARE(files.size(), 46);
        for (const QString& f : files)
            QTest::newRow(qPrintable(QFileInfo(f).fileName())) << f;
    }
    void examples()
    {
        QFETCH(QString, path);
        QuietLog quiet;
        const auto inv = parse_invoice(path);
        QVERIFY(inv);
        QVERIFY(!inv->invoice_number.isEmpty());
        // The issue date must come out as dd.mm.yyyy whatever form the file uses.
        QVERIFY(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4}$").match(inv->issue_date).hasMatch());
        QCOMPARE(inv->seller_nip, QStringLiteral("9999999999"));
        QVERIFY(!inv->seller_name.isEmpty());
        QVERIFY(!inv->buyer_name.isEmpty() || !inv->buyer_nip.isEmpty()); // simplified invoices name no buyer
        QVERIFY(!inv->seller_address.isEmpty());
        QVERIFY(QRegularExpression("^[A-Z]{3}$").match(inv->currency).hasMatch());
        QVERIFY(!inv->invoice_type.isEmpty());
        // The schema label depends only on the fixture directory the file came from.
        QCOMPARE(inv->schema_version, path.contains("/fa2/") ? QStringLiteral("FA (2)") : QStringLiteral("FA (3)"));
        QCOMPARE(_detect_namespace(path), path.contains("/fa2/") ? FA2_NS : FA3_NS);
        QVERIFY(parse_grosze(inv->amount_gross));
        // amount() is expected to return the gross amount text unchanged.
        QCOMPARE(inv->amount(), inv->amount_gross);
        QCOMPARE(inv->xml_path, path);
        QVERIFY(inv->ksef_number.isEmpty()); // example names are no KSeF numbers
        QVERIFY(!inv->owner_nip);

        const InvoiceDetails d = parse_invoice_detailed(path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        QVERIFY(d.line_items_count);
        // Counting "<FaWiersz>" in the raw bytes counts opening tags only, since closing tags
        // begin with "</", so it equals the number of line items.
        QCOMPARE(*d.line_items_count, static_cast<int>(raw.count("<FaWiersz>")));
        QCOMPARE(d.line_items.size(), size_t(*d.line_items_count));
        // Again counts opening tags only, one per third party.
        QCOMPARE(d.podmiot3_list.size(), size_t(raw.count("<Podmiot3>")));
        QCOMPARE(d.system_info.has_value(), raw.contains("<SystemInfo>"));
        QVERIFY(d.adnotacje);
        // The summary covers every rate field, so its rows add up to the record's totals.
        qint64 net = 0, vat = 0;
        // Sums the rows in whole grosze, so no rounding creeps in; each row's gross must also
        // equal its own net plus VAT.
        for (const VatSummaryRow& row : d.vat_summary) {
            net += grosze(row.net);
            vat += grosze(row.vat);
            QCOMPARE(grosze(row.gross), grosze(row.net) + grosze(row.vat));
        }
        QCOMPARE(net, grosze(inv->amount_net));
        QCOMPARE(vat, grosze(inv->amount_vat));
        // One summary row per "<P_13_" opening tag. This holds because every example's rate fields
        // are readable; detailed_rules shows that unreadable ones are dropped.
        QCOMPARE(d.vat_summary.size(), size_t(raw.count("<P_13_")));

        // One parse for both readings, from the bytes or from the file read once, gives what each reader gives
        // on its own, and the bytes it read.
        for (const InvoiceReading& both :
             {parse_invoice_and_details_data(raw, path), parse_invoice_and_details(path)}) {
            QVERIFY(both.invoice);
            QCOMPARE(record_fields(*both.invoice), record_fields(*inv));
            QCOMPARE(both.details.to_json(), d.to_json());
            QCOMPARE(both.xml, raw);
        }
    }

    // Each row names a fixture and the eleven record fields listed in the column comment, in that
    // order.
    void known_values_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected"); // number, issue, delivery, payment, net, vat, gross, currency,
                                                   // type, buyer NIP, recipient
        QTest::newRow("two rates") << "fa2/FA2_example_1.xml"
                                   << QStringList{
                                          "FV2022/02/150", "15.02.2022", "27.01.2022", "", "1667.61", "383.38", "2051",
                                          "PLN",           "VAT",        "1111111111", ""};
        // A correction keeps the minus sign. Net and VAT are written with two decimals, while the
        // gross "-200" stays as written.
        QTest::newRow("correction") << "fa2/FA2_example_2.xml"
                                    << QStringList{
                                           "FK2022/03/200", "15.03.2022", "27.01.2022", "", "-162.60", "-37.40", "-200",
                                           "PLN",           "KOR",        "1111111111", ""};
        // The payment date keeps its yyyy-mm-dd form, while issue and delivery dates come out as
        // dd.mm.yyyy.
        QTest::newRow("margin") << "fa2/FA2_example_8.xml"
                                << QStringList{
                                       "FM2022/02/150", "27.01.2022", "27.01.2022", "2022-03-15", "15000.00", "0.00",
                                       "15000",         "PLN",        "VAT",        "1111111111", ""};
        QTest::newRow("exempt, recipient") << "fa2/FA2_example_9.xml"
                                           << QStringList{"FV2022/02/150",
                                                          "15.02.2022",
                                                          "",
                                                          "2022-03-15",
                                                          "2300.00",
                                                          "460.00",
                                                          "2760",
                                                          "PLN",
                                                          "VAT",
                                                          "1111111111",
                                                          "Szkoła Podstawowa w Bzdziszewie"};
        // Net and VAT cancel out: 2221.34 plus -2221.34 gives a gross of 0.
        QTest::newRow("advance correction") << "fa3/FA3_example_11.xml"
                                            << QStringList{"FK2026/03/5",
                                                           "15.03.2026",
                                                           "15.02.2026",
                                                           "",
                                                           "2221.34",
                                                           "-2221.34",
                                                           "0",
                                                           "PLN",
                                                           "KOR_ZAL",
                                                           "1111111111",
                                                           "F.H.U. Grażyna Kowalska"};
        QTest::newRow("two third parties") << "fa3/FA3_example_14.xml"
                                           << QStringList{"FV2026/08/12",
                                                          "17.08.2026",
                                                          "17.09.2026",
                                                          "2026-09-15",
                                                          "284277.75",
                                                          "23357.25",
                                                          "307635",
                                                          "PLN",
                                                          "ROZ",
                                                          "1111111111",
                                                          "F.H.U. Grażyna Kowalska"};
        QTest::newRow("foreign currency")
            << "fa3/FA3_example_20.xml"
            << QStringList{"FV2026/02/150", "15.02.2026", "",    "2026-03-15", "13560.00", "3118.80",
                           "16678.80",      "EUR",        "VAT", "1111111111", ""};
        // This example has no buyer NIP, so buyer_nip must come out empty instead of the reading
        // failing.
        QTest::newRow("intra-EU supply") << "fa3/FA3_example_22.xml"
                                         << QStringList{"FV2026/02/150", "15.02.2026", "",    "", "4000.00", "0.00",
                                                        "4000",          "EUR",        "VAT", "", ""};
        QTest::newRow("export") << "fa3/FA3_example_23.xml"
                                << QStringList{"FV2026/02/150", "15.06.2026", "",    "", "8000.00", "0.00",
                                               "8000",          "USD",        "VAT", "", ""};
    }
    // Compares the listed fields as one list, so a mismatch shows all eleven values at once.
    void known_values()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        const auto inv = parse_invoice(test::shared_fixture("invoices/" + file));
        QVERIFY(inv);
        const QStringList actual{inv->invoice_number, inv->issue_date, inv->delivery_date, inv->payment_date,
                                 inv->amount_net,     inv->amount_vat, inv->amount_gross,  inv->currency,
                                 inv->invoice_type,   inv->buyer_nip,  inv->recipient_name};
        QCOMPARE(actual, expected);
    }

    void details_of_examples()
    {
        // Resolves a file name under the shared invoices fixture directory.
        const auto path = [](const char* f) { return test::shared_fixture(QStringLiteral("invoices/") + f); };

        const InvoiceDetails exempt = parse_invoice_detailed(path("fa2/FA2_example_9.xml"));
        QCOMPARE(exempt.vat_summary.size(), size_t(2));
        // The exempt row carries the label "zw." and, having no tax, a gross equal to its net.
        QCOMPARE(exempt.vat_summary[1].rate_label, QStringLiteral("zw."));
        QCOMPARE(exempt.vat_summary[1].gross, exempt.vat_summary[1].net);
        QCOMPARE(exempt.payment_account, OptText("73111111111111111111111111"));
        QCOMPARE(exempt.buyer_nr_klienta, OptText("fdfd778343"));
        QVERIFY(!exempt.buyer_jst); // FA (2) has no JST flag

        const InvoiceDetails wdt = parse_invoice_detailed(path("fa3/FA3_example_22.xml"));
        QCOMPARE(wdt.vat_summary.size(), size_t(1));
        QCOMPARE(wdt.vat_summary[0].rate_label, QStringLiteral("0% (WDT)"));
        QCOMPARE(wdt.vat_summary[0].gross, QStringLiteral("4000.00"));

        const InvoiceDetails margin = parse_invoice_detailed(path("fa2/FA2_example_8.xml"));
        QCOMPARE(margin.vat_summary[0].rate_label, QStringLiteral("marża"));
        QVERIFY(!margin.adnotacje->p_marzy.isEmpty());

        const InvoiceDetails correction = parse_invoice_detailed(path("fa2/FA2_example_2.xml"));
        QVERIFY(correction.dane_fa_korygowanej);
        QCOMPARE(correction.dane_fa_korygowanej->numer_ksef, QStringLiteral("9999999999-20230908-8BEF280C8D35-4D"));
        QCOMPARE(correction.typ_korekty, OptText("3"));
        QVERIFY(correction.przyczyna_korekty->startsWith("obniżka ceny"));

        const InvoiceDetails roz = parse_invoice_detailed(path("fa3/FA3_example_14.xml"));
        QCOMPARE(roz.podmiot3_list.size(), size_t(2));
        QCOMPARE(roz.podmiot3_list[0].nip, QStringLiteral("3333333333"));
        QCOMPARE(roz.podmiot3_list[0].rola, QStringLiteral("4"));
        QCOMPARE(roz.podmiot3_list[1].nazwa, QStringLiteral("ABC Developex sp. z o.o."));

        const InvoiceDetails power = parse_invoice_detailed(path("fa3/FA3_example_24.xml"));
        QCOMPARE(power.zalacznik.size(), size_t(1));
        // Checks the key of the second metadata entry of the single attachment.
        QCOMPARE(power.zalacznik[0].meta_dane[1].klucz, QStringLiteral("Kod PPE"));
        QVERIFY(!power.zalacznik[0].tabele.empty());
        QVERIFY(!power.zalacznik[0].tabele[0].wiersze.empty());
        QCOMPARE(power.rozliczenie->do_zaplaty, OptText("53.63"));
        QCOMPARE(power.stopka_informacje, QStringList{"Kapiał zakładowy 5 000 000"});
        QCOMPARE(power.buyer_jst, OptText("NIE"));
        QCOMPARE(power.seller_contact_email, OptText("elektrownia@elektrownia.pl"));

        // The test expects 46 top-level keys with line_items_count first, so both the key count
        // and the key order of to_json are checked; adding a field to the JSON changes the count
        // here.
        const Json j = power.to_json();
        QCOMPARE(j.size(), size_t(46));
        QCOMPARE(QString::fromStdString(j.begin().key()), QStringLiteral("line_items_count"));
        // Line items appear in the JSON as an array of objects with a name key.
        QCOMPARE(j["line_items"][0]["name"].get<std::string>(), std::string("Razem za energię czynną"));
    }

    // The summary record's field rules on small hand-made invoices.
    void field_rules_data()
    {
        // Each row builds an invoice, names one record field from the map in field_rules, and
        // gives that field's expected text.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");

        // With no P_13 fields the net sum is 0.00, not empty.
        QTest::newRow("no net fields") << invoice_xml("<P_15>10</P_15>") << "amount_net"
                                       << "0.00";
        // A comma is read as a decimal separator: 100 + 50,5 gives 150.50, written with two
        // decimals.
        QTest::newRow("net sum with comma") << invoice_xml("<P_13_1>100</P_13_1><P_13_2>50,5</P_13_2>") << "amount_net"
                                            << "150.50";
        // All thirteen rate fields, each 1, must sum to 13.00; leaving any one out of the sum
        // would give 12.00.
        QTest::newRow("every rate field counts")
            << invoice_xml("<P_13_1>1</P_13_1><P_13_2>1</P_13_2><P_13_3>1</P_13_3><P_13_4>1</P_13_4><P_13_5>1</P_13_5>"
                           "<P_13_6_1>1</P_13_6_1><P_13_6_2>1</P_13_6_2><P_13_6_3>1</P_13_6_3><P_13_7>1</P_13_7>"
                           "<P_13_8>1</P_13_8><P_13_9>1</P_13_9><P_13_10>1</P_13_10><P_13_11>1</P_13_11>")
            << "amount_net"
            << "13.00";
        // A field that is not a number adds nothing rather than failing the reading.
        QTest::newRow("non-number skipped") << invoice_xml("<P_13_3>abc</P_13_3>") << "amount_net"
                                            << "0.00";
        // Whitespace around the number, newline and tab included, is trimmed before it is read.
        QTest::newRow("spaces around numbers")
            << invoice_xml("<P_13_1> 100.10 </P_13_1><P_14_1>\n23.02\t</P_14_1>") << "amount_vat"
            << "23.02";
        // 9999999999999999.99 + 0.01 needs 19 significant digits, more than a double holds. The
        // sum must be exact decimal to give 10000000000000000.00.
        QTest::newRow("exact beyond double")
            << invoice_xml("<P_13_1>9999999999999999.99</P_13_1><P_13_2>0.01</P_13_2>") << "amount_net"
            << "10000000000000000.00";
        // In binary floating point 0.10 + 0.20 is not exactly 0.30; the exact sum must print as
        // 0.30.
        QTest::newRow("tenths add exactly") << invoice_xml("<P_14_1>0.10</P_14_1><P_14_2>0.20</P_14_2>") << "amount_vat"
                                            << "0.30";
        // The W variant of the tax field is not added: 10 alone gives 10.00, whereas adding it
        // would give 53.00.
        QTest::newRow("converted tax left out")
            << invoice_xml("<P_14_1>10</P_14_1><P_14_1W>43</P_14_1W>") << "amount_vat"
            << "10.00";
        // Unlike net and VAT, the gross text is not reformatted: 1234.5 keeps its single decimal.
        QTest::newRow("gross kept as written") << invoice_xml("<P_15>1234.5</P_15>") << "amount_gross"
                                               << "1234.5";
        // A missing P_15 gives 0.00.
        QTest::newRow("gross missing") << invoice_xml("") << "amount_gross"
                                       << "0.00";
        // The yyyy-mm-dd form is rewritten as dd.mm.yyyy. Input already in dd.mm.yyyy passes
        // unchanged, and a time part after T is dropped.
        QTest::newRow("iso issue date") << invoice_xml("<P_1>2025-02-01</P_1>") << "issue_date"
                                        << "01.02.2025";
        QTest::newRow("polish issue date") << invoice_xml("<P_1>01.02.2025</P_1>") << "issue_date"
                                           << "01.02.2025";
        QTest::newRow("issue date with time") << invoice_xml("<P_1>2025-06-30T10:15:00</P_1>") << "issue_date"
                                              << "30.06.2025";
        QTest::newRow("no delivery date") << invoice_xml("<P_1>2025-02-01</P_1>") << "delivery_date"
                                          << "";
        // The first TerminPlatnosci has only a description, so the date comes from the second, and
        // the third is ignored. The date keeps its yyyy-mm-dd form.
        QTest::newRow("first payment term with a date")
            << invoice_xml("<Platnosc><TerminPlatnosci><TerminOpis>x</TerminOpis></TerminPlatnosci>"
                           "<TerminPlatnosci><Termin>2025-04-01</Termin></TerminPlatnosci>"
                           "<TerminPlatnosci><Termin>2025-05-01</Termin></TerminPlatnosci></Platnosc>")
            << "payment_date"
            << "2025-04-01";
        // A KodWaluty holding only spaces trims to empty and stays empty, while an empty or
        // missing element falls back to PLN.
        QTest::newRow("blank currency") << invoice_xml("<KodWaluty>  </KodWaluty>") << "currency"
                                        << "";
        QTest::newRow("empty currency") << invoice_xml("<KodWaluty></KodWaluty>") << "currency"
                                        << "PLN";
        QTest::newRow("missing currency") << invoice_xml("") << "currency"
                                          << "PLN";
        // A missing invoice type falls back to VAT.
        QTest::newRow("missing type") << invoice_xml("") << "invoice_type"
                                      << "VAT";
        // The first Podmiot3 has no NIP; the expected recipient NIP is the one in the second
        // Podmiot3, whose Rola is 8.
        QTest::newRow("second third party named")
            << invoice_xml("", "<Podmiot3><Rola>4</Rola></Podmiot3><Podmiot3><DaneIdentyfikacyjne><NIP>2222222222</NIP>"
                               "</DaneIdentyfikacyjne><Rola>8</Rola></Podmiot3>")
            << "recipient_nip"
            << "2222222222";
        // The schema label comes from the FA2 namespace when there is no kodSystemowy attribute.
        // For an unknown namespace it is the attribute text, and it is empty when neither is
        // known.
        QTest::newRow("fa2 label without attribute") << invoice_xml("", "", FA2_NS, "") << "schema_version"
                                                     << "FA (2)";
        QTest::newRow("other namespace, attribute")
            << invoice_xml("", "", "urn:other", " kodSystemowy=\"FA (9)\"") << "schema_version"
            << "FA (9)";
        QTest::newRow("other namespace, no attribute") << invoice_xml("", "", "urn:other", "") << "schema_version"
                                                       << "";
        // AdresL1 and AdresL2 are joined with a comma and a space.
        QTest::newRow("seller address") << invoice_xml("") << "seller_address"
                                        << "ul. Kwiatowa 1, 00-001 Warszawa";
        // The P_2 in a foreign namespace is skipped, so the number comes from the unprefixed P_2
        // after it.
        QTest::newRow("element of another namespace ignored")
            << invoice_xml("<x:P_2 xmlns:x=\"urn:x\">OBCY</x:P_2><P_2>FV/1</P_2>") << "invoice_number"
            << "FV/1";
        // CDATA text is taken verbatim, angle brackets included.
        QTest::newRow("CDATA text") << invoice_xml("<P_2><![CDATA[FV/<1>]]></P_2>") << "invoice_number"
                                    << "FV/<1>";
        // A leading UTF-8 byte order mark must not stop the reading.
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") + invoice_xml("<P_2>FV/BOM</P_2>")
                                         << "invoice_number"
                                         << "FV/BOM";
    }
    void field_rules()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const auto inv = parse_invoice(write(xml));
        QVERIFY(inv);
        // Maps the field names used in the data rows to record values; a row naming a field
        // missing here fails at the contains check.
        const QHash<QString, QString> fields{{"amount_net", inv->amount_net},
                                             {"amount_vat", inv->amount_vat},
                                             {"amount_gross", inv->amount_gross},
                                             {"issue_date", inv->issue_date},
                                             {"delivery_date", inv->delivery_date},
                                             {"payment_date", inv->payment_date},
                                             {"currency", inv->currency},
                                             {"invoice_type", inv->invoice_type},
                                             {"recipient_nip", inv->recipient_nip},
                                             {"schema_version", inv->schema_version},
                                             {"seller_address", inv->seller_address},
                                             {"invoice_number", inv->invoice_number}};
        QVERIFY(fields.contains(field));
        QCOMPARE(fields.value(field), expected);
        // QString compares null and empty as equal, so this line separately requires that an
        // expected empty value is a non-null string.
        QVERIFY(!fields.value(field).isNull());
    }

    void ksef_number_from_file_name_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The number used in every positive row; the expected result is always the bare number.
        const QString n = QStringLiteral("5265877635-20250626-010080DD2B5E-26");
        QTest::newRow("number with .xml") << "/tmp/x/" + n + ".xml" << n;
        // Backslashes are treated as path separators too.
        QTest::newRow("windows path") << "C:\\Faktury\\" + n + ".xml" << n;
        QTest::newRow("no extension") << n << n;
        // A suffix of an underscore, eight digits, an underscore and six digits, optionally
        // followed by an underscore and a counter, is stripped before matching.
        QTest::newRow("clash suffix") << "/a/" + n + "_20250301_101500.xml" << n;
        QTest::newRow("second clash suffix") << "/a/" + n + "_20250301_101500_2.xml" << n;
        // A name that is not exactly a number, with or without a known suffix, gives an empty
        // string. This covers text glued onto the number and a percent-encoded separator.
        QTest::newRow("plain name") << "/a/faktura.xml"
                                    << "";
        QTest::newRow("two extensions") << "/a/faktura.backup.xml"
                                        << "";
        QTest::newRow("dot file") << "/a/.xml"
                                  << "";
        QTest::newRow("number with extra text") << "/a/" + n + "x.xml"
                                                << "";
        QTest::newRow("path characters") << "/a/..%2F" + n + ".xml"
                                         << "";
    }
    void ksef_number_from_file_name()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(_extract_ksef_number(path), expected);
    }

    // Bad input gives a clear answer and no record; the detailed reading gives its defaults.
    void rejects_bad_input_data()
    {
        // detailed_warns tells whether parse_invoice_detailed must log exactly one "Detailed XML
        // parsing error" warning; rows that fail at namespace detection expect none.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("detailed_warns");

        const QByteArray good = invoice_xml("<P_2>FV/1</P_2>");
        // Removing the xmlns attribute leaves a well-formed document whose namespace cannot be
        // detected.
        QTest::newRow("no namespace") << QByteArray(good).replace(" xmlns=\"" + FA3_NS.toUtf8() + "\"", "")
                                      << "Cannot detect namespace for" << false;
        QTest::newRow("empty file") << QByteArray() << "Cannot detect namespace for" << false;
        QTest::newRow("not xml") << QByteArray("%PDF-1.4 binary") << "Cannot detect namespace for" << false;
        // Cutting the last 12 bytes removes a newline, "</Faktura>" and the final newline (1 + 10
        // + 1). The root is left unclosed while its namespace can still be read.
        QTest::newRow("broken after root") << good.left(good.size() - 12) << "XML parsing error for" << true;
        // Well-formed and in the right namespace, but with another root element.
        QTest::newRow("not an invoice") << QByteArray("<Order xmlns=\"" + FA3_NS.toUtf8() + "\"><Fa/></Order>")
                                        << "the root element is not Faktura" << true;
        // Puts an ill-formed UTF-8 sequence into the invoice number.
        QTest::newRow("invalid utf-8") << QByteArray(good).replace("FV/1", "FV\xC3\x28/1") << "XML parsing error for"
                                       << true;
        // Each entity references the previous one twenty times, so &g; would expand to 20^6, that
        // is 64,000,000, copies of a's text. The reading must fail with a parsing error instead of
        // expanding it.
        QTest::newRow("entity bomb")
            << QByteArray(
                   "<?xml version=\"1.0\"?>\n"
                   "<!DOCTYPE Faktura [\n"
                   " <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
                   " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                   " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                   " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
                   " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
                   " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
                   " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
                   "]>\n"
                   "<Faktura xmlns=\"http://crd.gov.pl/wzor/2025/06/25/13775/\"><Fa><P_2>&g;</P_2></Fa></Faktura>")
            << "XML parsing error for" << true;
        {
            // One byte over the cap; a comment keeps it well-formed, so only the size refuses it.
            QByteArray huge = good;
            // The comment adds its 4 + 3 marker bytes plus MAX_INVOICE_XML_SIZE - size - 6 spaces,
            // so the total is MAX_INVOICE_XML_SIZE + 1 bytes.
            huge.insert(huge.indexOf("<Faktura"),
                        "<!--" + QByteArray(MAX_INVOICE_XML_SIZE - good.size() - 6, ' ') + "-->");
            QTest::newRow("larger than an invoice may be") << huge << "bytes an invoice may have" << true;
        }
        // An entity pointing at a local file must be refused at the document type declaration,
        // before anything is read from that file.
        QTest::newRow("external entity")
            << QByteArray(
                   "<?xml version=\"1.0\"?>\n"
                   "<!DOCTYPE Faktura [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                   "<Faktura xmlns=\"http://crd.gov.pl/wzor/2025/06/25/13775/\"><Fa><P_2>&x;</P_2></Fa></Faktura>")
            << "document type declarations are not accepted" << true;
    }
    void rejects_bad_input()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(bool, detailed_warns);
        const QString path = write(content);
        {
            // The stdout capture ends with this scope, before WarningCapture is created, so stdout
            // is restored first.
            StdoutCapture out;
            QVERIFY(!parse_invoice(path));
            const QString text = out.text();
            // The message must name the path; the captured text is shown if the check fails.
            QVERIFY2(text.contains(message) && text.contains(path), qPrintable(text));
            QVERIFY(!text.contains("root:")); // nothing of /etc/passwd
        }
        WarningCapture warnings;
        const InvoiceDetails d = parse_invoice_detailed(path);
        // On any failure the detailed reading equals a default InvoiceDetails.
        QCOMPARE(d.to_json(), InvoiceDetails().to_json());
        QCOMPARE(warnings.lines().filter("Detailed XML parsing error for " + path).size(), detailed_warns ? 1 : 0);

        // Both readings from one parse: the answers and messages of the two readers of the same bytes.
        const auto messages = [&](const auto& read) {
            // Runs one reading and returns what it printed on stdout followed by the warnings it
            // logged. The shared warning list is cleared first so earlier readings do not count.
            warnings.lines().clear();
            StdoutCapture out;
            read();
            return out.text() + warnings.lines().join('\n');
        };
        const QString separate = messages([&] {
            QVERIFY(!parse_invoice_data(content, path));
            QCOMPARE(parse_invoice_detailed_data(content, path).to_json(), InvoiceDetails().to_json());
        });
        QVERIFY(separate.contains(path));
        // The combined reading of the same bytes must print and log exactly what the two separate
        // readers did together, in the same order.
        const QString shared = messages([&] {
            const InvoiceReading both = parse_invoice_and_details_data(content, path);
            QVERIFY(!both.invoice);
            QCOMPARE(both.details.to_json(), InvoiceDetails().to_json());
        });
        QCOMPARE(shared, separate);
        // The same from the file (an oversized one is refused before it is read, by each reader).
        const QString separate_files = messages([&] {
            QVERIFY(!parse_invoice(path));
            QCOMPARE(parse_invoice_detailed(path).to_json(), InvoiceDetails().to_json());
        });
        // The combined file reader must likewise reproduce the two separate file readers'
        // messages.
        const QString shared_file = messages([&] {
            const InvoiceReading both = parse_invoice_and_details(path);
            QVERIFY(!both.invoice);
            QCOMPARE(both.details.to_json(), InvoiceDetails().to_json());
        });
        QCOMPARE(shared_file, separate_files);
    }

    // A document that declares entities is refused, and every reading path frees what libxml2 built for
    // it: the namespace probe used to keep a document of the declarations per file.
    void entity_declarations_leave_nothing_behind()
    {
        const QByteArray body = invoice_xml("<P_2>FV/1</P_2>");
        // Splices in, just before the root element, a DOCTYPE whose internal entity holds 1 << 20
        // = 1,048,576 bytes; the rest of the invoice is unchanged.
        const QByteArray xml = body.left(body.indexOf("<Faktura")) + "<!DOCTYPE Faktura [<!ENTITY big \"" +
                               QByteArray(1 << 20, 'a') + "\">]>" + body.mid(body.indexOf("<Faktura"));
        const QString path = write(xml);
        // Each round reads the document five ways: two namespace probes, two summary readings and
        // one detailed reading.
        const auto read_all_ways = [&] {
            StdoutCapture out;
            // Namespace detection still succeeds on this document, even though every parser
            // refuses it.
            QCOMPARE(_detect_namespace(path), FA3_NS);
            QCOMPARE(_detect_namespace_data(xml), FA3_NS);
            QVERIFY(!parse_invoice(path));
            QVERIFY(!parse_invoice_data(xml, path));
            QCOMPARE(parse_invoice_detailed(path).to_json(), InvoiceDetails().to_json());
        };
        QuietLog quiet;
        // This round runs before the baseline is taken, so lasting allocations the library makes
        // once are not counted as growth.
        read_all_ways(); // one-time allocations of the library
        // uordblks is glibc's count of bytes in allocated heap chunks; growth beyond 8 MiB over
        // twenty rounds fails the test.
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < 20; ++i)
            read_all_ways();
        // A leak keeps at least the 1 MB declaration per reading: over 60 MB here.
        QVERIFY2(mallinfo2().uordblks < before + 8 * 1024 * 1024,
                 qPrintable(QString::number(qint64(mallinfo2().uordblks) - qint64(before))));
    }

    void missing_file()
    {
        // A path in the temporary directory that is never written.
        const QString path = _dir.filePath("nope.xml");
        {
            StdoutCapture out;
            QVERIFY(!parse_invoice(path));
            // The printed message must begin with the error prefix followed by the path.
            QVERIFY(out.text().startsWith("XML parsing error for " + path));
        }
        WarningCapture warnings;
        QCOMPARE(parse_invoice_detailed(path).to_json(), InvoiceDetails().to_json());
        QCOMPARE(warnings.lines().filter("Detailed XML parsing error").size(), 1);
        // A file that cannot be read yields a null namespace string.
        QVERIFY(_detect_namespace(path).isNull());

        // Read once for both: each reader's message, no record, no bytes.
        StdoutCapture out;
        // The combined reader must print the summary reader's message, log the detailed reader's
        // warning and return no bytes.
        const InvoiceReading both = parse_invoice_and_details(path);
        QVERIFY(!both.invoice && both.xml.isEmpty());
        QCOMPARE(both.details.to_json(), InvoiceDetails().to_json());
        QVERIFY(out.text().startsWith("XML parsing error for " + path));
        // The warning list was not cleared after the earlier detailed reading, so the combined
        // reading's warning brings the count to 2.
        QCOMPARE(warnings.lines().filter("Detailed XML parsing error").size(), 2);
    }

    void detailed_rules()
    {
        // No Fa: the Fa keys keep their defaults, the parties are still read.
        const InvoiceDetails no_fa = parse_invoice_detailed(write(invoice_xml(QString(), "<Podmiot3/>")));
        QVERIFY(!no_fa.line_items_count);
        QVERIFY(!no_fa.issue_place);
        QVERIFY(!no_fa.payment_form);
        QCOMPARE(no_fa.seller_address_lines, QStringList({"ul. Kwiatowa 1", "00-001 Warszawa"}));
        QCOMPARE(no_fa.seller_country, OptText("PL"));
        QCOMPARE(no_fa.podmiot3_list.size(), size_t(1));

        // Two lines: the first gives a gross unit price and value (P_9B, P_11A), the second net
        // ones (P_9A, P_11). There are two bank accounts, the first with an empty number.
        const InvoiceDetails lines = parse_invoice_detailed(write(
            invoice_xml("<FaWiersz><NrWierszaFa>1</NrWierszaFa><P_9B>12.30</P_9B><P_11A>24.60</P_11A></FaWiersz>"
                        "<FaWiersz><NrWierszaFa>2</NrWierszaFa><P_9A>10</P_9A><P_11>10</P_11></FaWiersz>"
                        "<Platnosc><RachunekBankowy><NrRB></NrRB></RachunekBankowy>"
                        "<RachunekBankowy><NrRB>PL61109010140000071219812874</NrRB></RachunekBankowy></Platnosc>")));
        QCOMPARE(lines.line_items_count, std::optional<int>(2));
        // A gross line value makes the invoice count as gross, and the first line's value is
        // expected in both net_value and gross_value.
        QVERIFY(lines.is_brutto);
        QCOMPARE(lines.line_items[0].unit_price, QStringLiteral("12.30"));
        QCOMPARE(lines.line_items[0].net_value, QStringLiteral("24.60"));
        QCOMPARE(lines.line_items[0].gross_value, QStringLiteral("24.60"));
        QCOMPARE(lines.line_items[1].unit_price, QStringLiteral("10"));
        // A Platnosc without a payment form gives an empty but present text.
        QCOMPARE(lines.payment_form, OptText(""));
        QCOMPARE(lines.payment_accounts.size(), size_t(2));
        // payment_accounts keeps both entries, the empty one included, while payment_account stays
        // unset.
        QVERIFY(!lines.payment_account);

        // The rate pairs: _1 has net 100 and no VAT, _2 has net x, _3 has VAT bad, _4 has 50 with
        // 2.00, and _10 has 7,5.
        const InvoiceDetails summary = parse_invoice_detailed(
            write(invoice_xml("<P_13_1>100</P_13_1><P_13_2>x</P_13_2><P_14_2>1</P_14_2><P_13_3>10</P_13_3>"
                              "<P_14_3>bad</P_14_3><P_13_4>50</P_13_4><P_14_4>2.00</P_14_4><P_13_10>7,5</P_13_10>")));
        QCOMPARE(summary.vat_summary.size(), size_t(3)); // the unreadable _2 and _3 rows are dropped
        QCOMPARE(summary.vat_summary[0].rate_label, QStringLiteral("23% lub 22%"));
        // Row 1: net 100, missing VAT read as 0, gross 100.00. Row 2 is rate _4: 50 + 2.00 =
        // 52.00. Row 3 is _10, with 7,5 read as 7.50.
        QCOMPARE(summary.vat_summary[0].net, QStringLiteral("100.00"));
        QCOMPARE(summary.vat_summary[0].vat, QStringLiteral("0.00"));
        QCOMPARE(summary.vat_summary[0].gross, QStringLiteral("100.00"));
        QCOMPARE(summary.vat_summary[1].gross, QStringLiteral("52.00"));
        QCOMPARE(summary.vat_summary[2].rate_label, QStringLiteral("odwrotne obciążenie"));
        QCOMPARE(summary.vat_summary[2].net, QStringLiteral("7.50"));

        // Two DaneFaKorygowanej, of which the first is expected to be used, with its number taken
        // from NrKSeFFaKorygowanej rather than NrKSeF. Fa also holds one order line and one
        // DaneZaliczek, and the root holds two Stopka Informacje entries.
        const InvoiceDetails parties = parse_invoice_detailed(write(invoice_xml(
            "<DaneFaKorygowanej><NrFaKorygowanej>A</NrFaKorygowanej><NrKSeF>1</NrKSeF>"
            "<NrKSeFFaKorygowanej>5265877635-20250626-010080DD2B5E-26</NrKSeFFaKorygowanej></DaneFaKorygowanej>"
            "<DaneFaKorygowanej><NrFaKorygowanej>B</NrFaKorygowanej></DaneFaKorygowanej>"
            "<Zamowienie><ZamowienieWiersz><NrWierszaZam>1</NrWierszaZam></ZamowienieWiersz></Zamowienie>"
            "<DaneZaliczek><NrKSeFZal662>K</NrKSeFZal662><NrFaZal662>Z/1</NrFaZal662></DaneZaliczek>",
            "<Stopka><Informacje><StopkaFaktury>a</StopkaFaktury></Informacje>"
            "<Informacje><StopkaFaktury>b</StopkaFaktury></Informacje></Stopka>")));
        QCOMPARE(parties.dane_fa_korygowanej->numer, QStringLiteral("A"));
        QCOMPARE(parties.dane_fa_korygowanej->numer_ksef, QStringLiteral("5265877635-20250626-010080DD2B5E-26"));
        // Two entries are expected: the first carries the order line number, the second the number
        // from DaneZaliczek.
        QCOMPARE(parties.faktura_zaliczkowa.size(), size_t(2));
        QCOMPARE(parties.faktura_zaliczkowa[0].numer_zam, OptText("1"));
        QCOMPARE(parties.faktura_zaliczkowa[1].numer, OptText("Z/1"));
        QCOMPARE(parties.stopka_informacje, QStringList({"a", "b"}));
        QVERIFY(parties.stopka_rejestry.empty());
        // There is no JST element, so buyer_jst stays unset.
        QVERIFY(!parties.buyer_jst);
    }

    void tak_nie_flags_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<OptText>("expected");
        // 1 maps to TAK, 2 to NIE, and any other value leaves the flag unset.
        QTest::newRow("1") << "1" << OptText("TAK");
        QTest::newRow("2") << "2" << OptText("NIE");
        QTest::newRow("3") << "3" << OptText();
    }
    void tak_nie_flags()
    {
        QFETCH(QString, value);
        QFETCH(OptText, expected);
        QByteArray xml = invoice_xml("");
        // Both flags go at the end of Podmiot2 with the same value, so one row checks both.
        xml.replace("</Podmiot2>", QStringLiteral("<JST>%1</JST><GV>%1</GV></Podmiot2>").arg(value).toUtf8());
        const InvoiceDetails d = parse_invoice_detailed(write(xml));
        QCOMPARE(d.buyer_jst, expected);
        QCOMPARE(d.buyer_gv, expected);
    }

    void logs_each_unlisted_element()
    {
        WarningCapture warnings;
        // Places a root-level element in a foreign namespace and an unknown Fa child with two
        // children. The file name is fixed so the messages can be compared exactly.
        const QString path =
            write(invoice_xml("<Nowy><Dziecko/><Dziecko2/></Nowy><P_2>1</P_2>", "<o:Obcy xmlns:o=\"urn:o\"/>"),
                  "unlisted.xml");
        parse_invoice_detailed(path);
        const QStringList lines = warnings.lines().filter("[XML_UNKNOWN]");
        // The lines follow document order, root-level element first. A foreign namespace shows as
        // {uri}local, while elements of the invoice namespace show by local name only. Each child
        // of an unknown element gets its own line, and only the file name, not the full path,
        // appears.
        QCOMPARE(lines, QStringList({"[XML_UNKNOWN] Unhandled element <{urn:o}Obcy> in unlisted.xml",
                                     "[XML_UNKNOWN] Unhandled element <Nowy> in unlisted.xml",
                                     "[XML_UNKNOWN] Unhandled element <Dziecko> in unlisted.xml",
                                     "[XML_UNKNOWN] Unhandled element <Dziecko2> in unlisted.xml"}));
        // The summary reading never logs them.
        warnings.lines().clear();
        QVERIFY(parse_invoice(path));
        QVERIFY(warnings.lines().isEmpty());
    }

    // Readers run on several threads at once without shared state.
    void parallel_reading_matches_serial()
    {
        QuietLog quiet;
        const QStringList files = all_examples();
        // One string per file, built from the detailed JSON and two record fields; the record is
        // assumed to be present for every example.
        auto digest = [](const QString& path) {
            const auto inv = parse_invoice(path);
            return QString::fromStdString(parse_invoice_detailed(path).to_json().dump()) + inv->amount_net +
                   inv->invoice_number;
        };
        QStringList serial;
        for (const QString& f : files)
            serial << digest(f);
        QStringList repeated;
        // Eight copies of the file list give eight readings of each file, shared across four
        // threads.
        for (int i = 0; i < 8; ++i)
            repeated << files;
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        // blockingMapped keeps the input order, so result i belongs to files[i % n] and is
        // compared with the serial digest at that index.
        const QStringList parallel = QtConcurrent::blockingMapped<QStringList>(&pool, repeated, digest);
        for (int i = 0; i < parallel.size(); ++i)
            QCOMPARE(parallel[i], serial[i % serial.size()]);
    }
};

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestXmlParser)
#include "test_xml_parser.moc"
