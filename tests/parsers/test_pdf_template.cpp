/*
 * Checks how a PDF template is loaded from a JSON file. Each data row writes a file into a
 * temporary directory and loads it while a scoped message handler collects warnings of one logging
 * category. The row then compares the warning count, the JSON text at one pointer and, when asked,
 * the whole template against the built-in defaults. The other slots pin the exact warning texts,
 * the constructor's merge without checks, the deep-merge rule, exporting the defaults and reading
 * them back, three number formats and the label tables. init empties the shared warning list
 * before every row, so no count carries over.
 */
#include "common/test_env.h"
#include "parsers/pdf/pdf_template.h"
#include "utils/config_manager.h"
#include "utils/user_template.h"

#include <QtTest>

using namespace mirelund;

namespace {

// Warnings of the PDF category seen while the object lives.
class WarningCatcher
{
public:
    // Only one handler is active at a time; the replaced one is kept so the destructor can put it
    // back, and nested catchers unwind in reverse order.
    WarningCatcher() { _previous = qInstallMessageHandler(&WarningCatcher::handler); }
    ~WarningCatcher() { qInstallMessageHandler(_previous); }
    // Shared by every catcher and never emptied by the constructor, so tests clear it themselves
    // before counting.
    static inline QStringList warnings;

private:
    // Messages that fail the test are dropped, not forwarded to the previous handler, so nothing
    // else sees them while a catcher lives.
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
    {
        // Only warnings count, and only those of this one category, so debug output or other
        // modules' warnings never change a row's count.
        if (type == QtWarningMsg && QByteArray(ctx.category) == "Mirelund.parsers.pdf_generator")
            warnings << msg;
    }
    QtMessageHandler _previous;
};

// JSON written with single quotes, so the test data reads without escapes.
QByteArray j(const char* text)
{
    // Every single quote becomes a double quote, so j("{'a':1}") yields {"a":1}; test data cannot
    // contain a literal apostrophe.
    return QByteArray(text).replace('\'', '"');
}

} // namespace

class TestPdfTemplate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before every data row as well as every function, so each row counts from
    // zero.
    void init() { WarningCatcher::warnings.clear(); }

    void load_from_file_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<QString>("pointer");  // a JSON pointer into the loaded template
        QTest::addColumn<QString>("expected"); // its JSON text
        // When true, the whole loaded template must dump exactly as the defaults do, which proves
        // that a bad value or a bad file left nothing of its own behind.
        QTest::addColumn<bool>("all_defaults");

        QTest::newRow("empty object") << QByteArray("{}") << 0 << "/page/margin_mm"
                                      << "15" << true;
        // Each digit of a three-digit colour is doubled with its case kept: "#AbC" becomes
        // "#AAbbCC", with no warning.
        QTest::newRow("short colour widens")
            << QByteArray(j("{'colors':{'text_primary':'#AbC'}}")) << 0 << "/colors/text_primary"
            << "\"#AAbbCC\"" << false;
        // This row and the next use the same file: the bad colour alone falls back with one
        // warning, while margin 20 is still applied, so the template is not all defaults.
        QTest::newRow("colour name outside the seven")
            << QByteArray(j("{'colors':{'separator':'purple'},'page':{'margin_mm':20}}")) << 1 << "/colors/separator"
            << "\"#cccccc\"" << false;
        QTest::newRow("other keys of a repaired file still apply")
            << QByteArray(j("{'colors':{'separator':'purple'},'page':{'margin_mm':20}}")) << 1 << "/page/margin_mm"
            << "20" << false;
        // A colour name is accepted in any case and stored exactly as written.
        QTest::newRow("colour name in any case") << QByteArray(j("{'colors':{'link':'BLUE'}}")) << 0 << "/colors/link"
                                                 << "\"BLUE\"" << false;
        QTest::newRow("colour as number") << QByteArray(j("{'colors':{'link':5}}")) << 1 << "/colors/link"
                                          << "\"#0000EE\"" << false;
        // A key missing from the defaults still gets checked; a bad value falls back to a fixed
        // colour, as a bad added font size falls back to 9.
        QTest::newRow("added colour key invalid")
            << QByteArray(j("{'colors':{'my_colour':'nope'}}")) << 1 << "/colors/my_colour"
            << "\"#222222\"" << false;
        // Zero and the text "10" are both refused for a size; since that key was the only change,
        // the result equals the defaults.
        QTest::newRow("font size zero") << QByteArray(j("{'fonts':{'body_size':0}}")) << 1 << "/fonts/body_size"
                                        << "9" << true;
        QTest::newRow("font size text") << QByteArray(j("{'fonts':{'body_size':'10'}}")) << 1 << "/fonts/body_size"
                                        << "9" << true;
        QTest::newRow("added font key invalid")
            << QByteArray(j("{'fonts':{'extra_size':null}}")) << 1 << "/fonts/extra_size"
            << "9" << false;
        // Sizes need not be whole numbers; 9.5 is kept unchanged.
        QTest::newRow("fractional font size kept")
            << QByteArray(j("{'fonts':{'body_size':9.5}}")) << 0 << "/fonts/body_size"
            << "9.5" << false;
        // 10+60+23+11+13+22+41 = 180, so the widths are accepted.
        QTest::newRow("item widths summing to 180")
            << QByteArray(j("{'layout':{'items_col_widths_mm':[10,60,23,11,13,22,41]}}")) << 0
            << "/layout/items_col_widths_mm"
            << "[10,60,23,11,13,22,41]" << false;
        // 7+65+23+11+13+22+30 = 171, not 180, so the whole list is replaced by the default, whose
        // last width 39 brings it to 180.
        QTest::newRow("item widths summing to 171")
            << QByteArray(j("{'layout':{'items_col_widths_mm':[7,65,23,11,13,22,30]}}")) << 1
            << "/layout/items_col_widths_mm"
            << "[7,65,23,11,13,22,39]" << true;
        // An empty list escapes the sum check and is kept.
        QTest::newRow("empty item widths pass")
            << QByteArray(j("{'layout':{'items_col_widths_mm':[]}}")) << 0 << "/layout/items_col_widths_mm"
            << "[]" << false;
        // Lists are not merged element by element: a one-item list replaces the default list.
        QTest::newRow("list replaces list whole")
            << QByteArray(j("{'layout':{'vat_col_widths_mm':[180]}}")) << 0 << "/layout/vat_col_widths_mm"
            << "[180]" << false;
        QTest::newRow("unknown keys stay")
            << QByteArray(j("{'extra':{'a':1},'sections':{'show_footer':false}}")) << 0 << "/extra/a"
            << "1" << false;
        // Whole-file failures: one warning, every default.
        QTest::newRow("colors is a text") << QByteArray(j("{'colors':'red'}")) << 1 << "/colors/link"
                                          << "\"#0000EE\"" << true;
        // A width that is not a number fails the whole file, unlike a wrong sum, which resets only
        // that list.
        QTest::newRow("widths not numbers")
            << QByteArray(j("{'layout':{'items_col_widths_mm':['a']}}")) << 1 << "/layout/items_col_widths_mm"
            << "[7,65,23,11,13,22,39]" << true;
        QTest::newRow("array") << QByteArray("[1,2]") << 1 << "/page/margin_mm"
                               << "15" << true;
        QTest::newRow("not JSON") << QByteArray("{colors:") << 1 << "/page/margin_mm"
                                  << "15" << true;
        // Hostile nesting would overflow the stack in the merge; it is refused like any broken file.
        QTest::newRow("nested far too deep")
            << (QByteArray("{\"extra\":") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}") << 1
            << "/page/margin_mm"
            << "15" << true;
        // A UTF-8 byte-order mark makes the file unreadable, so margin 20 is lost and every
        // default is used.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"page\":{\"margin_mm\":20}}") << 1
                                         << "/page/margin_mm"
                                         << "15" << true;
    }
    void load_from_file()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, warnings);
        QFETCH(QString, pointer);
        QFETCH(QString, expected);
        QFETCH(bool, all_defaults);

        QTemporaryDir dir;
        const QString path = dir.filePath("user.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        // Installed after the file is written, so only warnings raised while loading are counted.
        WarningCatcher catcher;
        // Copied before loading so the last check can prove that loading never writes into the
        // shared defaults.
        const Json before = DEFAULT_TEMPLATE();
        const PdfTemplateConfig tpl = PdfTemplateConfig::load_from_file(path);
        QCOMPARE(WarningCatcher::warnings.size(), warnings);
        QCOMPARE(qstr(tpl.data().at(Json::json_pointer(ustr(pointer))).dump()), expected);
        if (all_defaults)
            QCOMPARE(qstr(tpl.data().dump()), qstr(DEFAULT_TEMPLATE().dump()));
        QCOMPARE(qstr(DEFAULT_TEMPLATE().dump()), qstr(before.dump())); // the defaults never change
    }

    // A single file with three faults gives three warnings in the order colors, fonts, layout,
    // each naming the value and the key.
    void warning_texts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("user.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(j("{'colors':{'separator':'purple'},'fonts':{'body_size':0},"
                  "'layout':{'items_col_widths_mm':[7,65,23,11,13,22,30]}}"));
        f.close();
        WarningCatcher catcher;
        PdfTemplateConfig::load_from_file(path);
        QCOMPARE(
            WarningCatcher::warnings,
            QStringList({"Template: invalid color 'purple' for 'separator', using default",
                         "Template: invalid font size '0' for 'body_size', using default",
                         QString::fromUtf8("Template: items_col_widths_mm sum=171, expected 180 — using default")}));
        WarningCatcher::warnings.clear();
        // A missing file gives one warning naming the path and ending in "using defaults", plural,
        // unlike the per-key "using default".
        PdfTemplateConfig::load_from_file(dir.filePath("missing.json"));
        QCOMPARE(WarningCatcher::warnings.size(), 1);
        QVERIFY(WarningCatcher::warnings[0].startsWith("Failed to load template from " + dir.filePath("missing.json")));
        QVERIFY(WarningCatcher::warnings[0].endsWith(QString::fromUtf8(" — using defaults")));
    }

    // The constructor only merges: a size of 0 is kept and no warning is raised, while a section
    // that is not an object is read through the accessor as the built-in one.
    void constructor_merges_without_validation()
    {
        WarningCatcher catcher;
        const PdfTemplateConfig none;
        QCOMPARE(qstr(none.data().dump()), qstr(DEFAULT_TEMPLATE().dump()));
        const PdfTemplateConfig merged(Json::parse(j("{'fonts':{'body_size':0},'page':'x'}").toStdString()));
        QCOMPARE(merged.data()["fonts"]["body_size"].get<int>(), 0);
        QCOMPARE(merged.data()["fonts"]["title_size"].get<int>(), 18);
        QCOMPARE(merged.page()["margin_mm"].get<int>(), 15); // a non-object section reads as the built-in one
        QVERIFY(WarningCatcher::warnings.isEmpty());
    }

    // Objects merge key by key; anything else in the override replaces the base value, as the list
    // y, the number b turned object and the object c turned number show. In the expected text,
    // keys of the base keep their places and new keys such as w and z follow them.
    void deep_merge_rules()
    {
        const Json base = Json::parse(j("{'a':{'x':1,'y':[1,2]},'b':2,'c':{'k':1}}").toStdString());
        const Json over = Json::parse(j("{'z':0,'a':{'y':[3],'w':5},'b':{'n':1},'c':7}").toStdString());
        QCOMPARE(qstr(_deep_merge(base, over).dump()),
                 QString::fromLatin1(j("{'a':{'x':1,'y':[3],'w':5},'b':{'n':1},'c':7,'z':0}")));
    }

    // The export is pretty-printed with two-space indents and one list item per line, and loading
    // it back raises no warning, so the defaults pass their own checks.
    void export_round_trip()
    {
        test::TempAppEnv env;
        const QString path = env.path("Style-FA/user.json");
        QVERIFY(QDir().mkpath(env.path("Style-FA")));
        QVERIFY(export_default_template(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.startsWith("{\n  \"meta\": {\n    \"name\": \"Domyślny\","));
        QVERIFY(text.contains("\"margin_mm\": 15,"));
        QVERIFY(text.contains("\"header_left_ratio\": 0.45,"));
        QVERIFY(text.contains("\"items_col_widths_mm\": [\n      7,\n      65,"));
        QVERIFY(text.contains("\"show_annotations\": true,"));
        QVERIFY(text.endsWith("}"));
        WarningCatcher catcher;
        const PdfTemplateConfig loaded = PdfTemplateConfig::load_from_file(path);
        QVERIFY(WarningCatcher::warnings.isEmpty());
        QCOMPARE(qstr(loaded.data().dump()), qstr(DEFAULT_TEMPLATE().dump()));

        // The settings store creates the user file through the same export.
        ConfigManager config;
        // Returns the path of the file it creates, which must load exactly as the defaults.
        const QString user = ensure_user_template(config);
        QVERIFY(QFileInfo(user).isFile());
        QCOMPARE(qstr(PdfTemplateConfig::load_from_file(user).data().dump()), qstr(DEFAULT_TEMPLATE().dump()));

        QString error;
        // Export does not create missing directories: it fails and fills the error text.
        QVERIFY(!export_default_template(env.path("no/such/dir/user.json"), &error));
        QVERIFY(!error.isEmpty());
    }

    // pl keeps two decimals with a comma: 0.125 gives 0,12 and 2.675, stored in binary just below
    // itself, gives 2,67. Input is trimmed; text that does not fully parse as a number, or
    // overflows as 1e400 does, comes back with each point turned into a comma. price keeps at
    // least two decimals and drops only the zeros after them, without rounding 1.005; qty drops
    // trailing zeros and a bare point.
    void number_formats_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        const QList<std::array<const char*, 3>> cases = {
            {"pl", "1234.5", "1234,50"},
            {"pl", "-0.5", "-0,50"},
            {"pl", "0.125", "0,12"},
            {"pl", "2.675", "2,67"},
            {"pl", "", ""},
            {"pl", " 7 ", "7,00"},
            {"pl", "1e3", "1000,00"},
            {"pl", "12,5", "12,5"},
            {"pl", "1.2.3", "1,2,3"},
            {"pl", "1234567.891", "1234567,89"},
            {"pl", ".5", "0,50"},
            {"pl", "+3.1", "3,10"},
            {"pl", "1e+2", "100,00"},
            {"pl", "1e", "1e"},
            {"pl", ".", ","},
            {"pl", "-", "-"},
            {"pl", "+-1", "+-1"},
            {"pl", "1e400", "1e400"},
            {"pl", "\u0663.5", "\u0663,5"},
            {"price", "12", "12,00"},
            {"price", "12.000", "12,00"},
            {"price", "12.5", "12,50"},
            {"price", "12.50000000", "12,50"},
            {"price", "0.12345678", "0,12345678"},
            {"price", "1.005", "1,005"},
            {"price", "", ""},
            {"price", "abc.d", "abc,d"},
            {"qty", "2.000", "2"},
            {"qty", "1.500", "1,5"},
            {"qty", "0.25", "0,25"},
            {"qty", "", ""},
            {"qty", "x.5", "x,5"},
        };
        for (const auto& c : cases)
            QTest::addRow("%s %s", c[0], c[1]) << c[0] << c[1] << QString::fromUtf8(c[2]);
    }
    void number_formats()
    {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(QString, output);
        // Any kind other than pl or price goes to the quantity formatter.
        const QString got = kind == "pl" ? _fmt_pl(input) : kind == "price" ? _fmt_price(input) : _fmt_qty(input);
        QCOMPARE(got, output);
    }

    // Country codes match in any case; an unknown code, a payment form or a type label without an
    // entry comes back as given, the type label prefixed with "Faktura".
    void labels()
    {
        QCOMPARE(_format_country("CH"), QString::fromUtf8("Szwajcaria"));
        QCOMPARE(_format_country("de"), QString::fromUtf8("Niemcy"));
        QCOMPARE(_format_country("JP"), QString("JP"));
        QCOMPARE(_format_country("jp"), QString("jp"));
        QCOMPARE(_format_country(""), QString());
        QCOMPARE(COUNTRY_NAMES().size(), 29);
        QCOMPARE(_format_payment_form("6"), QString("Przelew/transfer"));
        QCOMPARE(_format_payment_form("7"), QString("7"));
        QCOMPARE(_format_payment_form(""), QString());
        QCOMPARE(_format_type_label("KOR"), QString::fromUtf8("Faktura korygująca"));
        QCOMPARE(_format_type_label("KOR_ZAL"), QString("Faktura KOR_ZAL"));
        QCOMPARE(ROLE_LABELS().value("11"), QString("Pracownik"));
    }
};

QTEST_MAIN(TestPdfTemplate)
#include "test_pdf_template.moc"
