// The summaries of an invoice e-mail, read back as a recipient's tools read them: the CSV as bytes,
// the XLSX through openpyxl (Debian's python3-openpyxl), the ZIP through libzip.
#include "common/system_python.h"
#include "mail/email_rows.h"
#include "mail/email_summaries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <zip.h>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Three invoices that cover the cases the summaries must tell apart.
InvoiceRows three_invoices()
{
    // Expected totals: net 0 (from "abc") + 37410.00 − 81.71 = 37328.29; gross 1228.77 + 46014.30
    // (amount_gross wins over amount) − 100.50 = 47142.57.
    return {
        // printed and e-mailed, no custom status; a number with ";" and a net that is no number
        row_of({{"ksef_number", "KSEF-1"},
                {"invoice_number", "FV;1"},
                {"issue_date", "31.01.2025"},
                {"amount", "1228.77"},
                {"amount_net", "abc"},
                {"currency", "PLN"},
                {"printed_at", "2026-02-01T10:00:00"},
                {"emailed_at", "2026-02-02T10:00:00"}}),
        // in error and printed; a number a spreadsheet would run; the gross from amount_gross
        row_of({{"ksef_number", "KSEF-2"},
                {"invoice_number", "=HYPERLINK(\"http://x\")"},
                {"issue_date", "2025-02-01"},
                {"amount", "1.00"},
                {"amount_gross", "46014.3"},
                {"amount_net", "37410.00"},
                {"currency", "EUR"},
                {"printed_at", "2026-02-01T10:00:00"},
                {"error_at", "2026-02-03T10:00:00"}}),
        // a custom status; no currency; a negative correction
        row_of({{"ksef_number", "KSEF-3"},
                {"invoice_number", "-KOR/3"},
                {"issue_date", "luty"},
                {"amount", "-100.50"},
                {"amount_net", "-81.71"},
                {"custom_status_id", 3}}),
    };
}

// Adds to MailFixture an output folder under the test environment; the summaries are written
// there.
struct Fixture : MailFixture
{
    QString folder = env.path("mirelund_email_x");
};

// Every written cell of the first sheet and the sheet's layout, as openpyxl reads them.
const char* const READ_XLSX = R"PY(
import json, sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is None:
            continue
        v = c.value
        if isinstance(v, datetime.datetime):
            v = v.strftime("%Y-%m-%d")
        cells[c.coordinate] = {"value": v, "type": c.data_type, "date": c.is_date, "format": c.number_format,
                               "bold": bool(c.font.b), "font": c.font.name, "size": c.font.sz,
                               "color": (c.font.color.rgb if c.font.color is not None and isinstance(c.font.color.rgb, str) else None),
                               "align": c.alignment.horizontal}
print(json.dumps({"title": ws.title, "cells": cells, "freeze": ws.freeze_panes, "filter": ws.auto_filter.ref,
                  "merged": [str(r) for r in ws.merged_cells.ranges],
                  "widths": {k: d.width for k, d in ws.column_dimensions.items()},
                  "sheets": len(wb.worksheets)}))
)PY";

// Runs READ_XLSX with the file as sys.argv[1] and waits up to 60 s. Invalid output yields an empty
// object, so the later comparisons fail instead of crashing. The script turns datetimes into
// "YYYY-MM-DD" strings so they compare as text.
QJsonObject read_xlsx(const QString& path)
{
    QProcess p;
    p.start(SYSTEM_PYTHON, {"-c", QString::fromUtf8(READ_XLSX), path});
    p.waitForFinished(60000);
    const QByteArray out = p.readAllStandardOutput();
    if (p.exitCode() != 0)
        qWarning() << p.readAllStandardError();
    return QJsonDocument::fromJson(out).object();
}

// One archive entry: its name, its uncompressed bytes, and its compression method, which stays −1
// until read.
struct ZipRead
{
    QString name;
    QByteArray data;
    int method = -1;
};

// Reads every entry in index order. If the archive cannot be opened, the list comes back empty and
// the size check fails.
std::vector<ZipRead> read_zip(const QString& path)
{
    std::vector<ZipRead> entries;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // The buffer is sized to the uncompressed size that zip_fread then fills.
        ZipRead e{QString::fromUtf8(st.name), QByteArray(static_cast<qsizetype>(st.size), '\0'), st.comp_method};
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, e.data.data(), st.size);
        zip_fclose(f);
        entries.push_back(e);
    }
    // Closes the archive read-only, without writing anything back.
    zip_discard(za);
    return entries;
}

// Creates the parent directories first. A failed QVERIFY returns from this helper only, but it
// still marks the test failed.
void write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class TestEmailSummaries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase skips every test, so a missing openpyxl shows up as a single
        // clear message.
        const PythonRun r = run_system_python("import openpyxl");
        QVERIFY2(r.finished && r.exit_code == 0, "python3-openpyxl is missing (scripts/setup-deps.sh installs it)");
    }

    void csv_summary()
    {
        Fixture f;
        const SummaryFile csv = _build_csv_attachment(f.content(three_invoices()), f.folder);
        QVERIFY2(csv.success, qPrintable(csv.error));
        QCOMPARE(csv.path, f.folder + "/FV-KSeF-20260315-102030.csv");
        QFile file(csv.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Expected bytes: a UTF-8 BOM; ";" separators and CRLF line ends; fields with ";" or
        // quotes are quoted, with inner quotes doubled; a leading "=" or "-" gets an apostrophe;
        // ISO dates become dd.mm.yyyy while "luty" stays as it is; "abc" counts as 0,00; amounts
        // use a space as thousands separator and a comma as decimal mark; a missing currency shows
        // as PLN.
        const QByteArray expected =
            "\xEF\xBB\xBF"
            "Nr KSeF;Nr Faktury;Data wystawienia;Kwota netto;Kwota brutto;Waluta;Status\r\n"
            "KSEF-1;\"FV;1\";31.01.2025;0,00;1 228,77;PLN;Wydrukowano, Wysłano\r\n"
            "KSEF-2;\"'=HYPERLINK(\"\"http://x\"\")\";01.02.2025;37 410,00;46 014,30;EUR;Błąd\r\n"
            "KSEF-3;'-KOR/3;luty;-81,71;-100,50;PLN;Do wyjaśnienia\r\n"
            "Razem (3 dok.);;;37 328,29;47 142,57;;\r\n";
        QCOMPARE(file.readAll(), expected);
    }

    // Gross 1228.77 + 46014.3: the total is exact, not a sum of binary fractions.
    void csv_totals_are_exact()
    {
        Fixture f;
        // Ten rows of 0.10 give net 1.00; gross is 1228.77 + 46014.3 + 1.00 = 47244.07. Summing
        // binary doubles could drift in the last digit.
        InvoiceRows rows = {row_of({{"amount", "1228.77"}}), row_of({{"amount", "46014.3"}})};
        for (int i = 0; i < 10; ++i)
            rows.push_back(row_of({{"amount", "0.10"}, {"amount_net", "0.10"}}));
        const SummaryFile csv = _build_csv_attachment(f.content(rows), f.folder);
        QVERIFY(csv.success);
        QFile file(csv.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith("Razem (12 dok.);;;1,00;47 244,07;;\r\n"));
    }

    void xlsx_summary()
    {
        Fixture f;
        const SummaryFile xlsx = _build_xlsx_attachment(f.content(three_invoices()), f.folder);
        QVERIFY2(xlsx.success, qPrintable(xlsx.error));
        QCOMPARE(xlsx.path, f.folder + "/FV-KSeF-20260315-102030.xlsx");
        const QJsonObject sheet = read_xlsx(xlsx.path);
        QCOMPARE(sheet["sheets"].toInt(), 1);
        QCOMPARE(sheet["title"].toString(), QString("Faktury KSeF"));
        QCOMPARE(sheet["freeze"].toString(), QString("A2"));
        // The filter covers the header and the three invoice rows, not the totals row.
        QCOMPARE(sheet["filter"].toString(), QString("A1:J4"));
        // Only the totals label is merged, across A:C.
        QCOMPARE(sheet["merged"].toArray(), QJsonArray({"A5:C5"}));
        // Widths in character units; the file adds the cell padding to each.
        QCOMPARE(int(sheet["widths"].toObject()["A"].toDouble()), 35);
        QCOMPARE(int(sheet["widths"].toObject()["F"].toDouble()), 8);
        const QJsonObject cells = sheet["cells"].toObject();
        const auto cell = [&](const char* ref) { return cells[ref].toObject(); };
        const auto value = [&](const char* ref) { return cell(ref)["value"].toVariant(); };

        const QStringList headers = {"Nr KSeF", "Nr Faktury", "Data wystawienia", "Kwota netto", "Kwota brutto",
                                     "Waluta",  "Status",     "Wydrukowano",      "Wysłano",     "Błąd"};
        // Header cells A1..J1 are addressed as 'A' + c.
        for (int c = 0; c < 10; ++c) {
            const QJsonObject h = cells[QString(QChar('A' + c)) + "1"].toObject();
            QCOMPARE(h["value"].toString(), headers[c]);
            QVERIFY(h["bold"].toBool());
            QCOMPARE(h["font"].toString(), QString("Arial"));
            QCOMPARE(h["align"].toString(), QString("center"));
        }

        // Numbers are numbers, dates are dates; an unreadable date stays text.
        QCOMPARE(cell("E2")["type"].toString(), QString("n"));
        QCOMPARE(value("E2").toDouble(), 1228.77);
        QCOMPARE(cell("E2")["format"].toString(), QString("#,##0.00"));
        QVERIFY(!cells.contains("D2")); // "abc": empty
        QCOMPARE(value("D3").toDouble(), 37410.0);
        QCOMPARE(value("E3").toDouble(), 46014.3);
        QCOMPARE(value("D4").toDouble(), -81.71);
        QVERIFY(cell("C2")["date"].toBool());
        // "31.01.2025" and ISO "2025-02-01" both become real dates.
        QCOMPARE(value("C2").toString(), QString("2025-01-31"));
        QCOMPARE(value("C3").toString(), QString("2025-02-01"));
        QCOMPARE(cell("C3")["format"].toString(), QString("dd.mm.yyyy"));
        QCOMPARE(cell("C4")["type"].toString(), QString("s"));
        QCOMPARE(value("C4").toString(), QString("luty"));

        // Texts from invoices stay text, guarded like the CSV.
        QCOMPARE(cell("B3")["type"].toString(), QString("s"));
        QCOMPARE(value("B3").toString(), QString("'=HYPERLINK(\"http://x\")"));
        QCOMPARE(value("B4").toString(), QString("'-KOR/3"));
        QCOMPARE(value("F4").toString(), QString("PLN"));

        // Printed and e-mailed: no status word, the printer and the envelope.
        QVERIFY(!cells.contains("G2") || value("G2").toString().isEmpty());
        // Private-use glyphs that render only in the font checked below.
        QCOMPARE(value("H2").toString(), QString(QChar(0xE749)));
        QCOMPARE(value("I2").toString(), QString(QChar(0xE715)));
        QVERIFY(!cells.contains("J2"));
        QCOMPARE(cell("H2")["font"].toString(), QString("Segoe MDL2 Assets"));
        QCOMPARE(cell("H2")["color"].toString(), QString("FF22C55E"));
        // In error: "Błąd" and the cross alone.
        QCOMPARE(value("G3").toString(), QString("Błąd"));
        QCOMPARE(cell("G3")["color"].toString(), QString("FFEF4444"));
        QVERIFY(cell("G3")["bold"].toBool());
        // An invoice in error shows neither the printed nor the e-mailed mark, although it has
        // printed_at.
        QVERIFY(!cells.contains("H3") && !cells.contains("I3"));
        QCOMPARE(value("J3").toString(), QString(QChar(0xE711)));
        // A custom status in its colour.
        QCOMPARE(value("G4").toString(), QString("Do wyjaśnienia"));
        QCOMPARE(cell("G4")["color"].toString(), QString("FFF59E0B"));

        // Totals: label over A:C, formulas over the invoice rows only.
        QCOMPARE(value("A5").toString(), QString("Razem (3 dok.)"));
        QVERIFY(cell("A5")["bold"].toBool());
        QCOMPARE(cell("D5")["type"].toString(), QString("f"));
        QCOMPARE(value("D5").toString(), QString("=SUM(D2:D4)"));
        QCOMPARE(value("E5").toString(), QString("=SUM(E2:E4)"));
        QCOMPARE(cell("E5")["format"].toString(), QString("#,##0.00"));
        QVERIFY(cell("E5")["bold"].toBool());
        // No cell in row 6, so the totals row is the last row.
        QCOMPARE(cells.keys().filter(QRegularExpression("^[A-J]6$")), QStringList());
    }

    void xlsx_without_invoices_writes_nothing()
    {
        Fixture f;
        // No invoices: success, but with an empty path and no file written.
        const SummaryFile xlsx = _build_xlsx_attachment(f.content({}), f.folder);
        QVERIFY(xlsx.success);
        QVERIFY(xlsx.path.isEmpty());
        QVERIFY(QDir(f.folder).isEmpty());
    }

    // Invoices of two tax IDs may share a file name: both reach the archive. Missing paths are left
    // out, the inputs and the archive stay where they are.
    void zip_keeps_every_file()
    {
        Fixture f;
        const QString a = f.env.path("PDF/111/202601/FV_1.pdf");
        const QString b = f.env.path("PDF/222/202601/FV_1.pdf");
        const QString c = f.env.path("PDF/222/202601/fv_1.PDF");
        write_file(a, "first");
        write_file(b, "second");
        write_file(c, "third");
        const SummaryFile csv = _build_csv_attachment(f.content(three_invoices()), f.folder);
        const QStringList paths = {a, f.env.path("gone.pdf"), b, c, csv.path};

        // The archive takes the same timestamped base name as the CSV.
        const ZipPackResult zip = _pack_attachments_zip(paths, f.folder, FIXED_NOW);
        QVERIFY2(zip.success, qPrintable(zip.error));
        QCOMPARE(zip.paths, QStringList{f.folder + "/FV-KSeF-20260315-102030.zip"});
        const std::vector<ZipRead> entries = read_zip(zip.paths.front());
        QCOMPARE(entries.size(), size_t(4));
        // Clashing names get _2 and _3 by position. The skipped missing path takes no number, and
        // fv_1.PDF clashes despite its different case.
        QCOMPARE(entries[0].name, QString("FV_1.pdf"));
        QCOMPARE(entries[0].data, QByteArray("first"));
        QCOMPARE(entries[1].name, QString("FV_1_2.pdf"));
        QCOMPARE(entries[1].data, QByteArray("second"));
        QCOMPARE(entries[2].name, QString("fv_1_3.PDF"));
        QCOMPARE(entries[2].data, QByteArray("third"));
        QCOMPARE(entries[3].name, QString("FV-KSeF-20260315-102030.csv"));
        // Every entry, the CSV included, is deflated.
        for (const ZipRead& e : entries)
            QCOMPARE(e.method, ZIP_CM_DEFLATE);
        // The inputs are neither moved nor deleted.
        for (const QString& p : paths.mid(2))
            QVERIFY(QFileInfo::exists(p));

        // One second later the timestamp changes, so this archive cannot reuse the first one's
        // name; with nothing to pack the call fails with a message.
        const ZipPackResult none = _pack_attachments_zip({f.env.path("gone.pdf")}, f.folder, FIXED_NOW.addSecs(1));
        QVERIFY(!none.success);
        QVERIFY(!none.error.isEmpty());
    }
};

// The .moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestEmailSummaries)
#include "test_email_summaries.moc"
