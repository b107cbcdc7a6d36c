/*
 * Tests invoice PDF generation end to end: an invoice is built in memory or read from example XML,
 * rendered to PDF bytes, then read back as text, words or a page image to check what a reader
 * sees. base_invoice fills one fixed baseline record; each data row's Edit lambda changes only
 * what its case needs, and render runs the generator with a fixed clock so the generated-at line
 * never varies. File-level tests call generate_invoice_pdf in temporary folders and check naming,
 * reuse of an existing file, forced rebuilds and that a failed rebuild leaves nothing behind.
 * Readback goes through external tools (pdftotext, pdffonts-style helpers, zbarimg), and the
 * example check runs every fixture on worker threads at once.
 */
#include "common/pdf_readback.h"
#include "common/test_env.h"
#include "parsers/pdf/pdf_generator.h"

#include <QtConcurrent>
#include <QtTest>

#include <functional>
#include <map>
#include <set>

using namespace mirelund;
using Edit = std::function<void(Invoice&, InvoiceDetails&)>;
// Registering the std::function type lets QTest data columns hold Edit values, which QFETCH reads
// back in page_texts and third_party_rules.
Q_DECLARE_METATYPE(Edit)

namespace {

// Collects the fixture XML files folder by folder, fa2 before fa3, each sorted by name, so the
// list order is the same on every run; renders_every_example expects exactly 46 of them.
QStringList example_invoices()
{
    QStringList out;
    for (const char* folder : {"invoices/fa2", "invoices/fa3"}) {
        QDir dir(test::shared_fixture(folder));
        for (const QString& name : dir.entryList({"*.xml"}, QDir::Files, QDir::Name))
            out << dir.filePath(name);
    }
    return out;
}

QString decode_qr(const QImage& image)
{
    // zbarimg reads files, so the image goes through a temporary PNG; QTemporaryFile replaces
    // XXXXXX with a unique suffix and removes the file when png goes out of scope.
    QTemporaryFile png(QDir::tempPath() + "/qr_XXXXXX.png");
    if (!png.open() || !image.save(&png, "PNG"))
        return {};
    // Flushing before starting the process makes the whole PNG visible on disk to zbarimg.
    png.flush();
    QProcess p;
    // --raw prints only the decoded payload and -q drops status lines; a failed save, start or a
    // run over 60 s gives an empty string, which then fails the comparison with the expected link.
    p.start("zbarimg", {"--raw", "-q", png.fileName()});
    if (!p.waitForFinished(60000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

using test::read_all;

// Plain text of a PDF, white space collapsed, so that lines broken by the layout still match.
QString flat_text(const QByteArray& pdf)
{
    // simplified() turns every run of white space, newlines included, into one space, so a phrase
    // the layout wrapped over two lines still matches the single-line strings the tests look for.
    return test::run_pdf_tool("pdftotext", {}, pdf).simplified();
}

// A small invoice built in memory; each case changes what it needs.
void base_invoice(Invoice& inv, InvoiceDetails& d)
{
    // These values are what the basic case expects on the page: one line item of net 100 at 23%
    // gives gross 123, printed as 123,00 PLN with a decimal comma.
    inv.ksef_number = "5265877635-20250626-010080DD2B5E-26";
    inv.invoice_number = "FV/2025/001";
    inv.invoice_type = "VAT";
    inv.issue_date = "15.03.2025";
    inv.delivery_date = "14.03.2025";
    inv.currency = "PLN";
    inv.amount_gross = "123.00";
    inv.seller_nip = "5260250274";
    inv.seller_name = "Sprzedawca sp. z o.o.";
    inv.buyer_nip = "1111111111";
    inv.buyer_name = "Nabywca S.A.";
    inv.schema_version = "FA (3)";
    d.seller_address_lines = {"ul. Prosta 1", "00-001 Warszawa"};
    d.seller_country = "PL";
    d.buyer_address_lines = {"ul. Krzywa 2"};
    // The single line item is also the prototype that several cases copy through line_items[0], so
    // those edits depend on it being present.
    LineItem item;
    item.nr = "1";
    item.name = "Usługa";
    item.unit_price_net = "100";
    item.unit_price_gross = "123";
    item.quantity = "1.000";
    item.unit = "szt.";
    item.vat_rate = "23";
    item.net_value = "100";
    item.gross_value = "123";
    d.line_items = {item};
    d.vat_summary = {{"23% lub 22%", "100.00", "23.00", "123.00"}};
}

// Builds the baseline invoice, applies the case's edit, and renders with a fixed clock; any
// failure comes back as empty bytes, which is how template_switches detects a rejected template.
QByteArray render(const Edit& edit, const PdfTemplateConfig& tpl = PdfTemplateConfig(), const QByteArray* xml = nullptr)
{
    Invoice inv;
    InvoiceDetails d;
    base_invoice(inv, d);
    // An empty Edit() has no target and calling it would throw std::bad_function_call, so Edit()
    // here means the baseline unchanged.
    if (edit)
        edit(inv, d);
    InvoicePdfOptions options;
    // The fixed time 2 April 2025 09:07 is what produces "02.04.2025 09:07" in the basic row's
    // generated-at line.
    options.now = [] { return QDateTime(QDate(2025, 4, 2), QTime(9, 7)); };
    // xml is null unless a case passes bytes; long_item_list_and_verification_page passes some to
    // get the verification page with its QR.
    const InvoicePdfResult r = render_invoice_pdf(inv, d, tpl, xml, options);
    return r.success ? r.pdf : QByteArray();
}

} // namespace

class TestPdfGenerator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fonts are registered once before any test slot renders.
    void initTestCase() { _register_fonts(); }

    // Every official example renders; the reader finds its key data and the QR decodes to its KOD I link.
    void renders_every_example()
    {
        const QStringList files = example_invoices();
        // The exact count guards against fixtures silently missing from the folders, which would
        // otherwise pass with nothing checked.
        QCOMPARE(files.size(), 46);
        QTemporaryDir out;
        const QString keep = qEnvironmentVariable("MIRELUND_KEEP_PDFS"); // for looking at the pages by eye
        struct Outcome
        {
            QString file, problem;
        };
        // Returns an Outcome whose empty problem means success, so every file is checked fully in
        // parallel and the failures are gathered afterwards instead of stopping at the first.
        auto check = [&](const QString& xml_path) -> Outcome {
            const auto inv = parse_invoice(xml_path);
            if (!inv)
                return {xml_path, "does not read"};
            // Each PDF goes into a folder named after its fixture folder, so fa2 and fa3 files
            // with the same stem do not overwrite each other.
            const QString folder = out.filePath(QFileInfo(xml_path).dir().dirName());
            // The same base URL is passed to build_kod_i_link below, so the QR printed on the page
            // and the link it is compared with come from one base.
            const QString pdf_path =
                generate_invoice_pdf(*inv, xml_path, folder, true, false, QString(), "http://127.0.0.1:9");
            if (pdf_path.isEmpty() || !QFileInfo::exists(pdf_path))
                return {xml_path, "no PDF"};
            if (!keep.isEmpty())
                QFile::copy(pdf_path, keep + "/" + QFileInfo(pdf_path).fileName());
            const QByteArray pdf = read_all(pdf_path);
            const QString text = flat_text(pdf);
            // The placeholder of a file not named after its KSeF number: the file name's stem.
            const QString number = QFileInfo(xml_path).completeBaseName();
            // The amount is formatted with the same _fmt_pl helper and joined with the currency,
            // e.g. 123.00 and PLN give the Polish-format amount followed by " PLN".
            const QStringList wanted = {inv->invoice_number.simplified(), inv->seller_nip, inv->buyer_nip,
                                        _fmt_pl(inv->amount_gross) + " " + inv->currency, "Numer KSEF:" + number};
            for (const QString& w : wanted)
                if (!text.contains(w))
                    return {xml_path, "missing " + w};
            // The output file must carry the same stem as the placeholder number, tying the file
            // name to the header text.
            if (QFileInfo(pdf_path).completeBaseName() != number)
                return {xml_path, "file named " + pdf_path};
            const int pages = test::pdf_page_count(pdf);
            const QString link =
                build_kod_i_link(read_all(xml_path), inv->seller_nip, inv->issue_date, "http://127.0.0.1:9");
            // The QR sits on the last page; it is rendered at 150 dpi for zbarimg and must decode
            // to exactly the expected link.
            const QString decoded = decode_qr(test::pdf_page_image(pdf, pages - 1, 150));
            if (decoded != link)
                return {xml_path, "QR gives '" + decoded + "', expected " + link};
            return {xml_path, {}};
        };
        // blockingMapped calls check on worker threads and returns results in input order;
        // wrapping the lambda in std::function gives it a plain result type to collect.
        const QList<Outcome> outcomes =
            QtConcurrent::blockingMapped(files, std::function<Outcome(const QString&)>(check));
        // Every failing file is listed with its reason so one run reports all broken examples
        // together.
        QStringList problems;
        for (const Outcome& o : outcomes)
            if (!o.problem.isEmpty())
                problems << QFileInfo(o.file).fileName() + ": " + o.problem;
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // The page texts that the invoice data decides, checked on the PDF as a reader sees it.
    void page_texts_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        // The absent list shows that optional sections and fields with no data in the baseline
        // print neither their heading nor their label.
        QTest::newRow("basic") << Edit()
                               << QStringList{"Numer KSEF:5265877635-20250626-010080DD2B5E-26",
                                              "Faktura podstawowa",
                                              "Faktura wystawiona w cenach netto w walucie PLN",
                                              "Cena jedn. netto",
                                              "100,00",
                                              "23%",
                                              "Kwota należności ogółem: 123,00 PLN",
                                              "Informacja o płatności: Brak zapłaty",
                                              "Wygenerowano w: Mirelund • 02.04.2025 09:07 • Schemat: FA (3)"}
                               << QStringList{"Forma płatności", "Nr rachunku",     "Termin płatności",   "Adnotacje",
                                              "Korekta",         "Dane kontaktowe", "Miejsce wystawienia"};
        // With a correction reason and corrected-invoice data set, the reason, type and each
        // identifier of the corrected invoice appear in the header's correction block.
        QTest::newRow("correction kinds")
            << Edit([](Invoice& i, InvoiceDetails& d) {
                   i.invoice_type = "KOR_ZAL";
                   d.przyczyna_korekty = "Błędna cena";
                   d.typ_korekty = "2";
                   d.dane_fa_korygowanej = DaneFaKorygowanej{"2025-01-02", "FV/1", "123-KSEF"};
               })
            << QStringList{"Faktura KOR_ZAL", "Korekta Przyczyna korekty: Błędna cena Typ korekty: 2",
                           "Nr faktury korygowanej: FV/1", "Data wystawienia korygowanej: 2025-01-02",
                           "Nr KSeF korygowanej: 123-KSEF"}
            << QStringList{};
        // A correction type with no reason and no corrected-invoice data must not open the
        // correction block at all.
        QTest::newRow("correction type alone opens nothing") << Edit([](Invoice& i, InvoiceDetails& d) {
            i.invoice_type = "KOR";
            d.typ_korekty = "1";
        }) << QStringList{"Faktura korygująca"} << QStringList{"Korekta", "Typ korekty"};
        // The first item's rate is cleared and its copy gets "zw": the cleared rate prints no
        // percentage after the unit, and the exemption code prints bare, without a percent sign.
        QTest::newRow("gross prices") << Edit([](Invoice&, InvoiceDetails& d) {
            d.is_brutto = true;
            d.line_items[0].vat_rate.clear();
            d.line_items.push_back(d.line_items[0]);
            d.line_items[1].vat_rate = "zw";
        }) << QStringList{"cenach brutto", "Cena jedn. brutto", "Wartość sprzedaży brutto", "123,00", " zw "}
                                      << QStringList{"szt. 23%", "100,00 1", "zw%"};
        // With the NIP cleared and no other identifier, the buyer block goes straight to the name,
        // and only the JST marker set to TAK and the e-mail appear; GV set to NIE and the empty
        // phone stay off the page.
        QTest::newRow("buyer without any identifier, JST and GV markers")
            << Edit([](Invoice& i, InvoiceDetails& d) {
                   i.buyer_nip.clear();
                   d.buyer_jst = "TAK";
                   d.buyer_gv = "NIE";
                   d.buyer_contact_email = "a@b.pl";
               })
            << QStringList{"sp. z o.o. Nazwa: Nabywca S.A.", "Faktura dotyczy jednostki podrzędnej JST: TAK",
                           "Dane kontaktowe E-mail: a@b.pl"}
            << QStringList{"Faktura dotyczy członka grupy GV", "Tel.:", "NIP: Nazwa: Nabywca"};
        // A buyer without a Polish NIP shows the identifier it has, as third parties do.
        QTest::newRow("EU buyer") << Edit([](Invoice& i, InvoiceDetails& d) {
            i.buyer_nip.clear();
            d.buyer_id.kod_ue = "DE";
            d.buyer_id.nr_vat_ue = "123456789";
        }) << QStringList{"o.o. NIP UE: DE123456789 Nazwa: Nabywca S.A."}
                                  << QStringList{"NIP: Nazwa"};
        // A non-EU identifier is printed as country code, a space, then the number.
        QTest::newRow("non-EU buyer") << Edit([](Invoice& i, InvoiceDetails& d) {
            i.buyer_nip.clear();
            d.buyer_id.kod_kraju_id = "US";
            d.buyer_id.nr_id = "12-3456";
        }) << QStringList{"o.o. Nr ID: US 12-3456 Nazwa: Nabywca"}
                                      << QStringList{"NIP: Nazwa"};
        // brak_id set prints a fixed no-identifier text in place of any NIP label.
        QTest::newRow("buyer marked as having no identifier") << Edit([](Invoice& i, InvoiceDetails& d) {
            i.buyer_nip.clear();
            d.buyer_id.brak_id = "1";
        }) << QStringList{"o.o. Brak identyfikatora podatkowego Nazwa: Nabywca"}
                                                              << QStringList{"NIP: Nazwa"};
        // The first row is flagged as the state before the correction and gets that prefix; its
        // copy with quantity 2 is the state after and prints plainly.
        QTest::newRow("correction rows before and after") << Edit([](Invoice& i, InvoiceDetails& d) {
            i.invoice_type = "KOR";
            d.line_items.push_back(d.line_items[0]);
            d.line_items[0].stan_przed = "1";
            d.line_items[1].quantity = "2";
        }) << QStringList{"1 Stan przed korektą: Usługa 100,00 1 szt.", "1 Usługa 100,00 2 szt."}
                                                          << QStringList{};
        // An empty section prints neither its heading nor its rule.
        QTest::newRow("empty sections") << Edit([](Invoice&, InvoiceDetails& d) {
            d.rozliczenie = Rozliczenie{};
            d.warunki_transakcji = WarunkiTransakcji{};
            // A single advance-invoice entry whose three fields are all empty still counts as an
            // empty section and prints nothing.
            d.faktura_zaliczkowa = {{std::nullopt, std::nullopt, std::nullopt}};
        }) << QStringList{"Płatność"} << QStringList{"Rozliczenie", "Warunki transakcji", "Faktury zaliczkowe"};
        // A value far longer than the schema allows is cut with a mark instead of filling pages.
        QTest::newRow("over-long item name")
            << Edit([](Invoice&, InvoiceDetails& d) { d.line_items[0].name = QString("bardzo ").repeated(3000); })
            << QStringList{"bardzo bardzo b… (skrócono z 21000 znaków)"} << QStringList{};
        // Text must stay searchable: no "fi"/"fl" ligature glyphs in the text layer.
        QTest::newRow("words with fi stay searchable") << Edit([](Invoice&, InvoiceDetails& d) {
            d.podmiot3_list.assign(1, ThirdParty{});
            d.podmiot3_list[0].nazwa = "Odbiorca";
            d.podmiot3_list[0].brak_id = "1";
        }) << QStringList{"identyfikatora"} << QStringList{"\uFB01"};
        QTest::newRow("paid with a date, form and accounts")
            << Edit([](Invoice&, InvoiceDetails& d) {
                   d.zaplacono = "1";
                   d.data_zaplaty = "2025-03-01";
                   d.payment_form = "6";
                   // The 26-digit account is grouped in fours as account_grouping shows; the
                   // 20-character one is printed unchanged.
                   d.payment_accounts = {BankAccount{"12345678901234567890123456", "", "", "Bank X", ""},
                                         BankAccount{"12345678901234567890", "", "", "", ""}};
                   d.skonto = Skonto{"", "2%"};
               })
            << QStringList{"Informacja o płatności: Zapłacono (data: 2025-03-01)", "Forma płatności: Przelew/transfer",
                           "Nr rachunku: 1234 5678 9012 3456 7890 1234 56 Nazwa banku: Bank X",
                           "Nr rachunku: 12345678901234567890", "Skonto: Wysokość skonta: 2%"}
            << QStringList{"Brak zapłaty"};
        QTest::newRow("partial payment and other form")
            << Edit([](Invoice& i, InvoiceDetails& d) {
                   d.znacznik_zaplaty_czesciowej = "1";
                   // The entry with empty amount and date prints nothing and the date-only entry
                   // prints just its date, which the absent "Opis:" and the joined expected string
                   // confirm.
                   d.zaplata_czesciowa = {{"50", "2025-03-02"}, {"", ""}, {"", "2025-03-09"}};
                   d.payment_other = "1";
                   d.payment_description = "Kompensata";
                   i.payment_date = "2025-04-01";
               })
            << QStringList{"Zapłata częściowa Kwota: 50,00, Data: 2025-03-02 Data: 2025-03-09",
                           "Forma płatności: Płatność inna Opis płatności innej: Kompensata",
                           "Termin płatności 2025-04-01"}
            << QStringList{"Opis:"};
        QTest::newRow("third parties") << Edit([](Invoice&, InvoiceDetails& d) {
            ThirdParty a;
            a.kod_ue = "DE";
            a.nr_vat_ue = "123456789";
            a.nazwa = "Odbiorca GmbH";
            a.rola = "2";
            a.country = "DE";
            ThirdParty b;
            b.brak_id = "1";
            b.nazwa = "Inny";
            b.rola = "12";
            d.podmiot3_list = {a, b};
        })
                                       << QStringList{"NIP UE: DE123456789 Nazwa: Odbiorca GmbH Rola: Odbiorca",
                                                      "Podmiot inny 1 Adres Niemcy", "Podmiot inny 2 Brak identy",
                                                      "podatkowego Nazwa: Inny Rola: 12"}
                                       << QStringList{};
        // Each expected string spans several sections, so it only matches when those sections come
        // in this order with nothing printed between them.
        QTest::newRow("annotations and optional sections in their order")
            << Edit([](Invoice&, InvoiceDetails& d) {
                   d.adnotacje = Adnotacje{"1", "2", "", "1", "", ""};
                   d.fp = true;
                   d.rozliczenie = Rozliczenie{};
                   d.warunki_transakcji = WarunkiTransakcji{};
                   d.warunki_transakcji->zamowienia = {{"ZAM/1", "2025-01-01"}};
                   d.warunki_transakcji->transport = {{"3", ""}};
                   d.wz_list = {"WZ/1"};
                   d.faktura_zaliczkowa = {{std::nullopt, QString("KSEF-1"), QString("FZ/1")}};
                   d.stopka_informacje = {"Kapitał zakładowy 5 000 zł"};
               })
            << QStringList{"Adnotacje Metoda kasowa Mechanizm podzielonej płatności Płatność",
                           "Dodatkowe informacje Faktura, o której mowa w art. 109 ust. 3d ustawy (FP) "
                           "Warunki transakcji Zamówienia Nr zamówienia Data ZAM/1",
                           "Rodzaj transportu: 3",
                           "2025-01-01 Dokumenty magazynowe WZ Lp. Numer WZ 1 WZ/1 Faktury zaliczkowe Nr: FZ/1, KSeF: "
                           "KSEF-1 "
                           "Pozostałe informacje Kapitał zakładowy 5 000 zł"}
            << QStringList{"Samofakturowanie", "Istniejące powiązania", "Opis:"};
        // Values from the invoice are shown as typed: tags and entities in a name or item must
        // reach the page unparsed.
        QTest::newRow("invoice values stay literal") << Edit([](Invoice& i, InvoiceDetails& d) {
            i.buyer_name = "<b>A&amp;B</b>";
            d.line_items[0].name = "Kabel <br/> 2m";
        }) << QStringList{"Nazwa: <b>A&amp;B</b>", "Kabel <br/> 2m"}
                                                     << QStringList{};
    }
    // Every present string must be found and every absent one missing in the flattened text; a
    // failure prints the whole page text to show what was there.
    void page_texts()
    {
        QFETCH(Edit, edit);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const QByteArray pdf = render(edit);
        QVERIFY(!pdf.isEmpty());
        const QString text = flat_text(pdf);
        for (const QString& p : present)
            QVERIFY2(text.contains(p), qPrintable("missing '" + p + "' in: " + text));
        for (const QString& a : absent)
            QVERIFY2(!text.contains(a), qPrintable("unexpected '" + a + "' in: " + text));
    }

    // What the reader gives the page for some examples: the buyer's identifier when it has no NIP, and the rows
    // that show the state before a correction.
    void example_texts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("present");
        QTest::addColumn<int>("count");
        QTest::newRow("EU buyer") << "fa3/FA3_example_22.xml"
                                  << "NIP UE: DE999999999 Nazwa:" << 1;
        QTest::newRow("buyer outside the EU") << "fa3/FA3_example_23.xml"
                                              << "Nr ID: US 999999999 Nazwa:" << 1;
        QTest::newRow("correction, FA (3)") << "fa3/FA3_example_2.xml"
                                            << "Stan przed korektą:" << 1;
        QTest::newRow("correction, FA (2)") << "fa2/FA2_example_2.xml"
                                            << "Stan przed korektą:" << 1;
    }
    // Parses record and details straight from the bytes and renders without XML, so no
    // verification page is added; the phrase must occur exactly count times, catching both a
    // missing and a doubled block.
    void example_texts()
    {
        QFETCH(QString, file);
        QFETCH(QString, present);
        QFETCH(int, count);
        const QString path = test::shared_fixture("invoices/" + file);
        const QByteArray xml = read_all(path);
        const auto inv = parse_invoice_data(xml, path);
        QVERIFY(inv);
        const InvoiceDetails d = parse_invoice_detailed_data(xml, path);
        const InvoicePdfResult r = render_invoice_pdf(*inv, d, PdfTemplateConfig(), nullptr);
        QVERIFY(r.success);
        const QString text = flat_text(r.pdf);
        QVERIFY2(text.count(present) == count, qPrintable(text));
    }

    void template_switches()
    {
        // The user JSON switches off the footer and the annotations block, so neither the
        // generated-at line nor an annotation that is set may appear.
        Json user = Json::object();
        user["sections"] = {{"show_footer", false}, {"show_annotations", false}};
        const PdfTemplateConfig tpl(user);
        const QString text = flat_text(
            render([](Invoice&, InvoiceDetails& d) { d.adnotacje = Adnotacje{"1", "", "", "", "", ""}; }, tpl));
        QVERIFY(!text.isEmpty());
        QVERIFY(!text.contains("Wygenerowano"));
        QVERIFY(!text.contains("Metoda kasowa"));

        // A value the layout cannot use fails the generation instead of guessing.
        Json bad = Json::object();
        // A string where the layout needs a number makes the whole render fail, which render
        // reports as empty bytes.
        bad["layout"] = {{"header_left_ratio", "wide"}};
        QVERIFY(render(Edit(), PdfTemplateConfig(bad)).isEmpty());
        Json bad_margin = Json::object();
        // Even a numeric-looking string is rejected for the margin; the type, not the content,
        // decides.
        bad_margin["page"] = {{"margin_mm", "15"}};
        QVERIFY(render(Edit(), PdfTemplateConfig(bad_margin)).isEmpty());
    }

    // A long item list flows over pages under a repeated heading; the verification page comes last, alone.
    void long_item_list_and_verification_page()
    {
        // Any XML bytes make render add the verification page, which this test expects to be last.
        const QByteArray xml = "<Faktura/>";
        const QByteArray pdf = render(
            [](Invoice&, InvoiceDetails& d) {
                const LineItem proto = d.line_items[0];
                d.line_items.clear();
                // 120 items with long names are enough to run the item table over several pages.
                for (int i = 1; i <= 120; ++i) {
                    LineItem it = proto;
                    it.nr = QString::number(i);
                    it.name = QString("Pozycja numer %1 z dłuższym opisem towaru").arg(i);
                    d.line_items.push_back(it);
                }
            },
            PdfTemplateConfig(), &xml);
        const auto words = test::pdf_words(pdf);
        const int pages = test::pdf_page_count(pdf);
        QVERIFY2(pages >= 4, qPrintable(QString::number(pages)));
        std::set<int> heading_pages;
        for (const auto& w : test::find_words(words, "Lp."))
            heading_pages.insert(w.page);
        // Every page of items starts with the heading row; the VAT table has its own.
        for (const auto& w : test::find_words(words, "120"))
            QVERIFY(heading_pages.count(w.page));
        QVERIFY(heading_pages.count(0) && heading_pages.count(1) && heading_pages.count(2));
        // The "Sprawdź," word of the verification text may appear only on the last page, and that
        // page must hold no item or payment words.
        for (const auto& w : words) {
            const bool on_last = w.page == pages - 1;
            const bool qr_word = w.text == QString::fromUtf8("Sprawdź,");
            if (qr_word)
                QVERIFY(on_last);
            if (on_last)
                QVERIFY2(w.text != "Pozycja" && w.text != "Płatność", qPrintable(w.text));
        }
        QVERIFY(!test::find_words(words, QString::fromUtf8("Sprawdź,")).empty());
    }

    // Five-digit item numbers and long quantities stay whole in their narrow columns, one line per row, so that a
    // full page holds about as many rows as with short numbers.
    void numbers_stay_whole()
    {
        // 200 items numbered 99800 to 99999 with a two-decimal quantity exercise the narrow number
        // columns.
        const QByteArray pdf = render([](Invoice&, InvoiceDetails& d) {
            const LineItem proto = d.line_items[0];
            d.line_items.clear();
            for (int i = 0; i < 200; ++i) {
                LineItem it = proto;
                it.nr = QString::number(99800 + i);
                it.quantity = "288.52";
                d.line_items.push_back(it);
            }
        });
        if (const QString keep = qEnvironmentVariable("MIRELUND_KEEP_PDFS"); !keep.isEmpty()) {
            QFile out(keep + "/numbers_stay_whole.pdf");
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(pdf);
        }
        const auto words = test::pdf_words(pdf);
        std::map<int, int> rows_on_page;
        for (int i = 0; i < 200; ++i) {
            const auto nr = test::find_words(words, QString::number(99800 + i));
            // Finding each number exactly once as one word shows it was not broken across lines.
            QVERIFY2(nr.size() == 1, qPrintable(QString::number(99800 + i)));
            ++rows_on_page[nr[0].page];
        }
        QCOMPARE(int(test::find_words(words, "288,52").size()), 200);
        // Page 1 is a page of items only, so it should hold at least 45 one-line rows; wrapped
        // numbers would double row heights and push this well below.
        QVERIFY2(rows_on_page[1] >= 45, qPrintable(QString::number(rows_on_page[1])));
    }

    void existing_file_force_and_folders()
    {
        QTemporaryDir tmp;
        const QString xml_path = test::shared_fixture("invoices/fa3/FA3_example_1.xml");
        auto inv = parse_invoice(xml_path);
        QVERIFY(inv);
        // A fixed KSeF number fixes the expected file name, checked below as folder plus number
        // plus .pdf.
        inv->ksef_number = "1111111111-20250101-ABCDEF123456-01";
        // The nested folders do not exist yet; the generator has to create them.
        const QString folder = tmp.filePath("a/b/c");
        const QString path = generate_invoice_pdf(*inv, xml_path, folder);
        QCOMPARE(path, folder + "/" + inv->ksef_number + ".pdf");
        QVERIFY(read_all(path).startsWith("%PDF"));

        // An existing file is trusted as it stands, even when the XML is gone.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        QCOMPARE(generate_invoice_pdf(*inv, tmp.filePath("missing.xml"), folder), path);
        QCOMPARE(read_all(path), QByteArray("old"));

        // A failed rebuild leaves the old file whole and no temporary file behind.
        const QString bad_template = tmp.filePath("user.json");
        QFile t(bad_template);
        QVERIFY(t.open(QIODevice::WriteOnly));
        // margin_mm as a string is rejected by the template, so the forced rebuild below must
        // fail.
        t.write(R"({"page": {"margin_mm": "wide"}})");
        t.close();
        QVERIFY(generate_invoice_pdf(*inv, xml_path, folder, true, true, bad_template).isEmpty());
        QCOMPARE(read_all(path), QByteArray("old"));
        // Hidden files are listed too, so a leftover temporary file, dot-named or not, would make
        // this list longer than the one PDF.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});

        // Force rebuilds; a missing XML gives the page of the record alone, without the verification page.
        QCOMPARE(generate_invoice_pdf(*inv, xml_path, folder, true, true), path);
        QVERIFY(read_all(path).startsWith("%PDF"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
        // With force and no XML the record page is still written, but the verification text is
        // absent.
        QCOMPARE(generate_invoice_pdf(*inv, tmp.filePath("missing.xml"), folder, true, true), path);
        const QString text = flat_text(read_all(path));
        QVERIFY(text.contains(inv->invoice_number));
        QVERIFY(!text.contains(QString::fromUtf8("Sprawdź")));

        // From an invoice already read: nothing read again, the verification page from the bytes read; a reading
        // without a record makes no file.
        InvoiceReading read = parse_invoice_and_details(xml_path);
        // The reading gets the same KSeF number so its output lands on the same path as before.
        read.invoice->ksef_number = inv->ksef_number;
        QCOMPARE(generate_invoice_pdf(read, xml_path, folder, true, true), path);
        QVERIFY(flat_text(read_all(path)).contains(QString::fromUtf8("Sprawdź")));
        // A default InvoiceReading has no record; it must return an empty path and not even create
        // the target folder.
        QVERIFY(generate_invoice_pdf(InvoiceReading(), xml_path, tmp.filePath("none"), true, true).isEmpty());
        QVERIFY(!QFileInfo::exists(tmp.filePath("none")));
    }

    void account_grouping_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("expected");
        // 26 digits are split into groups of four from the left, the last group holding the two
        // digits left over.
        QTest::newRow("26 digits") << "12345678901234567890123456"
                                   << "1234 5678 9012 3456 7890 1234 56";
        // A 28-character IBAN with its country prefix is grouped in fours the same way.
        QTest::newRow("28-character IBAN") << "PL12345678901234567890123456"
                                           << "PL12 3456 7890 1234 5678 9012 3456";
        // A number of another length is returned unchanged, and an empty one stays empty.
        QTest::newRow("20 characters") << "12345678901234567890"
                                       << "12345678901234567890";
        QTest::newRow("empty") << ""
                               << "";
    }
    void account_grouping()
    {
        QFETCH(QString, number);
        QFETCH(QString, expected);
        QCOMPARE(_format_account_number(number), expected);
    }

    void third_party_rules_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("role");
        // Wraps a change to a single third party into an Edit that first replaces the list with
        // one default entry.
        auto tp = [](std::function<void(ThirdParty&)> f) {
            return Edit([f](Invoice&, InvoiceDetails& d) {
                d.podmiot3_list.assign(1, ThirdParty{});
                f(d.podmiot3_list[0]);
            });
        };
        // When a NIP is set it is shown even though an EU VAT number is also present; role code 1
        // is shown as Faktor.
        QTest::newRow("nip wins") << tp([](ThirdParty& p) {
            p.nip = "123";
            p.kod_ue = "DE";
            p.nr_vat_ue = "9";
            p.rola = "1";
        }) << "NIP: 123"
                                  << "Faktor";
        // With rola_inna set, the free-text role description is shown instead of the role code.
        QTest::newRow("country id") << tp([](ThirdParty& p) {
            p.kod_kraju_id = "US";
            p.nr_id = "77";
            p.rola_inna = "1";
            p.opis_roli = "Spedytor";
            p.rola = "2";
        }) << "Nr ID: US 77"
                                    << "Spedytor";
        // An EU country code with no number gives neither an identifier nor a role.
        QTest::newRow("EU code without number") << tp([](ThirdParty& p) { p.kod_ue = "DE"; }) << ""
                                                << "";
    }
    // Calls the two formatting helpers directly on the edited third party, without rendering a
    // PDF.
    void third_party_rules()
    {
        QFETCH(Edit, edit);
        QFETCH(QString, id);
        QFETCH(QString, role);
        Invoice inv;
        InvoiceDetails d;
        edit(inv, d);
        QCOMPARE(_format_podmiot3_id(d.podmiot3_list[0]), id);
        QCOMPARE(_format_podmiot3_role(d.podmiot3_list[0]), role);
    }
};

QTEST_MAIN(TestPdfGenerator)
#include "test_pdf_generator.moc"
