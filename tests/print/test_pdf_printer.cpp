/*
 * Tests PDF printing by generating colour-filled source PDFs with QPdfWriter, printing them into a
 * margin-free A4 PDF file through print_pdf or print_pdf_raster, and loading the result with
 * QPdfDocument to sample pixel colours. A FakeLp script placed first on PATH records the arguments
 * lp is called with, so tests can check whether and how the spooler was asked without printing
 * anything. The pure helpers fit_keeping_aspect, page_raster_size and is_virtual_printer are
 * checked through tables of inputs and expected results.
 */
#include "common/test_env.h"
#include "platform/system_print.h"
#include "print/pdf_printer.h"

#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QtTest>

using namespace mirelund;

namespace {

// Size, orientation and fill colour of one page of a generated source PDF.
struct SourcePage
{
    QPageSize size;
    QPageLayout::Orientation orientation;
    QColor color;
};

// A PDF whose pages are each filled with one colour.
QString write_pdf(const QString& path, const std::vector<SourcePage>& pages)
{
    // At 72 dpi one device pixel is one PDF point, so paintRectPixels(72) gives the page area in
    // points.
    QPdfWriter writer(path);
    writer.setResolution(72);
    // pages is read at index 0 unchecked, so callers pass at least one page.
    writer.setPageLayout(QPageLayout(pages[0].size, pages[0].orientation, QMarginsF()));
    QPainter painter(&writer);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            // The layout is changed before newPage() so each page gets its own size and
            // orientation.
            writer.setPageLayout(QPageLayout(pages[i].size, pages[i].orientation, QMarginsF()));
            writer.newPage();
        }
        painter.fillRect(QRect(QPoint(0, 0), writer.pageLayout().paintRectPixels(72).size()), pages[i].color);
    }
    painter.end();
    return path;
}

// An A4 portrait printer without margins writing a PDF file.
void make_file_printer(QPrinter& printer, const QString& output)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(output);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
}

// Colour at a relative point of a page of the printed file.
QColor printed_color(QPdfDocument& doc, int page, double x, double y)
{
    // Rendered at 150x212, near the A4 ratio; x and y run 0..1 and scale to pixel indices, e.g. x
    // = 0.5 picks column int(0.5 * 149) = 74.
    const QImage image = doc.render(page, QSize(150, 212));
    return image.pixelColor(int(x * (image.width() - 1)), int(y * (image.height() - 1)));
}

bool near(const QColor& a, const QColor& b)
{
    // Each channel may differ by less than 40, so small rendering differences still match.
    return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
}

// A stand-in for the spooler's lp that records its arguments, one per line, and exits with the code.
class FakeLp
{
public:
    // Writes a shell script named lp into a temporary folder that appends each argument as a line
    // to args.txt and exits with exit_code, then puts that folder first on PATH.
    explicit FakeLp(int exit_code = 0)
    {
        _old_path = qgetenv("PATH");
        _log = _dir.path() + "/args.txt";
        test::touch_file(_dir.path() + "/lp",
                         QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '%1'; done\nexit %2\n")
                             .arg(_log)
                             .arg(exit_code)
                             .toUtf8());
        QFile::setPermissions(_dir.path() + "/lp", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(_dir.path()) + ":" + _old_path);
    }
    // PATH goes back to its old value, so later code finds the real lp again.
    ~FakeLp() { qputenv("PATH", _old_path); }
    QStringList args() const
    {
        // No log file means lp never ran, reported as an empty list.
        QFile f(_log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // SkipEmptyParts drops the empty piece after the last line end.
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir _dir;
    QString _log;
    QByteArray _old_path;
};

} // namespace

class TestPdfPrinter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every page reaches the printer as its own page; a landscape page on a portrait sheet keeps its
    // proportions (white bands above and below) instead of being stretched.
    void pages_printed_in_order_keeping_aspect()
    {
        QTemporaryDir dir;
        const QString source =
            write_pdf(dir.filePath("in.pdf"), {{QPageSize(QPageSize::A4), QPageLayout::Portrait, Qt::red},
                                               {QPageSize(QPageSize::A4), QPageLayout::Landscape, Qt::blue},
                                               {QPageSize(QPageSize::A4), QPageLayout::Portrait, Qt::green}});
        QPrinter printer(QPrinter::HighResolution);
        make_file_printer(printer, dir.filePath("out.pdf"));
        QVERIFY(print_pdf(source, &printer));

        QPdfDocument out;
        QCOMPARE(out.load(dir.filePath("out.pdf")), QPdfDocument::Error::None);
        QCOMPARE(out.pageCount(), 3);
        QVERIFY(near(printed_color(out, 0, 0.5, 0.05), Qt::red));
        QVERIFY(near(printed_color(out, 0, 0.5, 0.95), Qt::red));
        QVERIFY(near(printed_color(out, 1, 0.5, 0.5), Qt::blue));
        // Landscape A4 scaled to the portrait width covers 210/297 of the width in height, about
        // 25% to 75%, so 10% and 90% fall in white bands.
        QVERIFY(near(printed_color(out, 1, 0.5, 0.1), Qt::white));
        QVERIFY(near(printed_color(out, 1, 0.5, 0.9), Qt::white));
        QVERIFY(near(printed_color(out, 2, 0.5, 0.5), Qt::green));
    }

    // The image is scaled by the smaller of the two ratios and centred. Landscape row: 200x100
    // into 100x200 scales by 0.5 to 100x50, top (200 - 50) / 2 = 75. Portrait row: 100x200 into
    // 200x100 at (10,10) gives 50x100, left 10 + (200 - 50) / 2 = 85.
    void fit_keeps_aspect_and_centres_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("target");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("same shape") << QSize(100, 200) << QRect(0, 0, 50, 100) << QRect(0, 0, 50, 100);
        QTest::newRow("landscape on portrait") << QSize(200, 100) << QRect(0, 0, 100, 200) << QRect(0, 75, 100, 50);
        QTest::newRow("portrait on landscape") << QSize(100, 200) << QRect(10, 10, 200, 100) << QRect(85, 10, 50, 100);
    }
    void fit_keeps_aspect_and_centres()
    {
        QFETCH(QSize, image);
        QFETCH(QRect, target);
        QFETCH(QRect, fitted);
        QCOMPARE(fit_keeping_aspect(image, target), fitted);
    }

    // A page that cannot be rendered after others went into the job withdraws the job: nothing is
    // left of the partial printout, later pages are not drawn and the spooler is not asked. A first page
    // that fails leaves the printer untouched.
    void failing_page_withdraws_the_partial_job_data()
    {
        QTest::addColumn<int>("failing_page");
        QTest::addColumn<int>("outcome");
        // The enum travels as int so the data column has a plain type.
        QTest::newRow("second page") << 1 << int(RasterOutcome::aborted);
        QTest::newRow("first page") << 0 << int(RasterOutcome::not_started);
    }
    void failing_page_withdraws_the_partial_job()
    {
        QFETCH(int, failing_page);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const QPageSize a4(QPageSize::A4);
        const QString source = write_pdf(dir.filePath("in.pdf"), {{a4, QPageLayout::Portrait, Qt::red},
                                                                  {a4, QPageLayout::Portrait, Qt::blue},
                                                                  {a4, QPageLayout::Portrait, Qt::green}});
        FakeLp lp;
        QPrinter printer(QPrinter::HighResolution);
        make_file_printer(printer, dir.filePath("out.pdf"));
        QList<int> rendered;
        // Records every page asked for and returns a null QImage for failing_page, which
        // print_pdf_raster must treat as failure.
        const PageRenderer render = [&](QPdfDocument& doc, int page, const QSize& size) {
            rendered << page;
            return page == failing_page ? QImage() : doc.render(page, size);
        };
        QCOMPARE(int(print_pdf_raster(source, printer, render)), outcome);
        // The failing page is the last one requested, so nothing after it was rendered.
        QCOMPARE(rendered.last(), failing_page);
        QVERIFY(!QFileInfo::exists(dir.filePath("out.pdf")));
        QVERIFY(lp.args().isEmpty());
    }

    void oversized_pages_are_rastered_smaller()
    {
        // A4 in points; 2480x3507 is about 300 pixels per inch (595.276 / 72 * 300 ≈ 2480.3).
        const QSize a4 = page_raster_size(QSizeF(595.276, 841.89));
        QCOMPARE(a4, QSize(2480, 3507));
        // A 2:1 page too big for MAX_PAGE_PIXELS at that density must shrink under the cap and
        // keep its ratio within 0.01.
        const QSize huge = page_raster_size(QSizeF(14173, 7086)); // 5 m x 2.5 m
        QVERIFY(qint64(huge.width()) * huge.height() <= MAX_PAGE_PIXELS);
        QVERIFY(qAbs(double(huge.width()) / huge.height() - 2.0) < 0.01);
    }

    void missing_file_prints_nothing()
    {
        QTemporaryDir dir;
        FakeLp lp;
        QPrinter printer(QPrinter::HighResolution);
        make_file_printer(printer, dir.filePath("out.pdf"));
        // With a printer and with nullptr alike, a missing file returns false, writes no output
        // and never calls lp.
        QVERIFY(!print_pdf(dir.filePath("gone.pdf"), &printer));
        QVERIFY(!print_pdf(dir.filePath("gone.pdf"), nullptr));
        QVERIFY(!QFileInfo::exists(dir.filePath("out.pdf")));
        QVERIFY(lp.args().isEmpty());
    }

    // A file the renderer cannot open goes to the spooler as a list of arguments; a name that looks
    // like an option or holds shell characters stays one argument.
    void unreadable_pdf_goes_to_the_spooler_data()
    {
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<bool>("printed");
        QTest::newRow("lp accepts") << 0 << true;
        QTest::newRow("lp refuses") << 1 << false;
    }
    void unreadable_pdf_goes_to_the_spooler()
    {
        QFETCH(int, exit_code);
        QFETCH(bool, printed);
        QTemporaryDir dir;
        // The name starts with a dash and holds shell characters; lp must get it whole as the
        // single argument after --.
        const QString file = test::touch_file(dir.filePath("-x; rm -rf ~.pdf"), "not a pdf");
        FakeLp lp(exit_code);
        // With no printer the result follows lp's exit code.
        QCOMPARE(print_pdf(file, nullptr), printed);
        QCOMPARE(lp.args(), (QStringList{"--", file}));
    }

    void spooler_gets_printer_as_one_argument()
    {
        QTemporaryDir dir;
        const QString file = test::touch_file(dir.filePath("a.pdf"), "%PDF");
        FakeLp lp;
        QString error;
        QVERIFY(spool_pdf_file(file, "Biuro $(id)", &error));
        // The printer name, space and $(id) included, follows -d as one argument, and -- ends the
        // options before the file.
        QCOMPARE(lp.args(), (QStringList{"-d", "Biuro $(id)", "--", file}));
    }

    void virtual_printers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("is_virtual");
        // Matching ignores case and surrounding blanks; an empty name is not virtual.
        QTest::newRow("pdf, other case, blanks") << "  MICROSOFT Print to PDF " << true;
        QTest::newRow("xps") << "Microsoft XPS Document Writer" << true;
        QTest::newRow("real printer") << "HP_LaserJet" << false;
        QTest::newRow("empty") << "" << false;
    }
    void virtual_printers()
    {
        QFETCH(QString, name);
        QFETCH(bool, is_virtual);
        QCOMPARE(is_virtual_printer(name), is_virtual);
    }
};

QTEST_MAIN(TestPdfPrinter)
#include "test_pdf_printer.moc"
