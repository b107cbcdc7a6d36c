/*
 * Prints a PDF by rasterising each page with Qt Pdf and painting it onto a QPrinter, and turns to
 * the lp spooler only when no page has reached the printer. print_pdf checks the file, tries
 * print_pdf_raster and reads its RasterOutcome: printed ends with true, aborted ends with false,
 * and not_started goes on to spool_pdf_file. print_pdf_raster renders page 0 before opening the
 * painter, then handles one image at a time, and any later failure goes through withdraw_job.
 * page_raster_size and fit_keeping_aspect set each image's pixel size and its place on the paper.
 */
#include "print/pdf_printer.h"

#include "platform/system_print.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>
#include <cmath>
#include <exception>

namespace mirelund {

Q_LOGGING_CATEGORY(lcPrint, "Mirelund.utils.pdf_printer")

namespace {

// valueToKey gives a null pointer for a value the enum does not name, and that case is written as
// "Unknown".
QString load_error_text(QPdfDocument::Error err)
{
    const char* key = QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(int(err));
    return QString::fromLatin1(key ? key : "Unknown");
}

// A page whose point size gives an empty raster, such as a zero-width page, returns a null image,
// and the caller treats that as a failed page. An injected renderer, when one is set, replaces
// QPdfDocument::render at the same size.
QImage render_page(QPdfDocument& doc, int page, const PageRenderer& render)
{
    const QSize size = page_raster_size(doc.pagePointSize(page));
    if (size.isEmpty())
        return {};
    return render ? render(doc, page, size) : doc.render(page, size);
}

void draw_page(QPainter& painter, QPrinter& printer, const QImage& image)
{
    // Painter coordinates start at the printable area's corner; the rectangle has its size.
    const QRect area(QPoint(0, 0), printer.pageRect(QPrinter::DevicePixel).toRect().size());
    // The white fill covers the margins left when the image's aspect ratio differs from the
    // page's, and any part the page image leaves transparent.
    painter.fillRect(area, Qt::white);
    painter.drawImage(fit_keeping_aspect(image.size(), area), image);
}

// Ends a job that holds only some of the pages. Qt's PDF and CUPS engines cannot cancel a job they
// have begun; for those, the file the job writes is removed after the painter ends.
void withdraw_job(QPainter& painter, QPrinter& printer, int pages_done, int page_count)
{
    // The abort request is made while the painter is still active on the job, and the painter is
    // ended afterwards either way. A file output removed after that also counts as withdrawn when
    // the log level is chosen.
    const bool aborted = printer.abort();
    painter.end();
    const QString output = printer.outputFileName();
    bool removed = false;
    if (!output.isEmpty() && QFileInfo::exists(output))
        removed = QFile::remove(output);
    if (aborted || removed)
        qCWarning(lcPrint).noquote()
            << QStringLiteral("[PRINT] Partial job withdrawn after %1 of %2 pages").arg(pages_done).arg(page_count);
    else
        qCCritical(lcPrint).noquote()
            << QStringLiteral("[PRINT] Partial job of %1 of %2 pages could not be withdrawn by the printer %3")
                   .arg(pages_done)
                   .arg(page_count)
                   .arg(printer.printerName());
}

bool pdf_module_available()
{
    // Linked into the program, so known once at start; the line tells support staff it was checked.
    static const bool available = [] {
        qCDebug(lcPrint) << "[PRINT] Qt PDF module available: true";
        return true;
    }();
    return available;
}

} // namespace

QSize page_raster_size(const QSizeF& points)
{
    // Points are 1/72 inch, so an A4 page of 595×842 points becomes 2479.2×3508.3 pixels, cut to
    // 2479×3508, far below the cap.
    double w = points.width() * RENDER_DPI / 72.0;
    double h = points.height() * RENDER_DPI / 72.0;
    // Both sides are scaled by the square root of the ratio, so the area lands on the cap. For
    // example, 10000×10000 points gives about 41667×41667 pixels, the scale is about 0.3036, and
    // the result is about 12649×12649.
    if (w * h > double(MAX_PAGE_PIXELS)) {
        const double scale = std::sqrt(double(MAX_PAGE_PIXELS) / (w * h));
        w *= scale;
        h *= scale;
    }
    return QSize(int(w), int(h));
}

bool is_virtual_printer(const QString& printer_name)
{
    // Trimming and lower-casing make the match ignore case and surrounding spaces. Any other name,
    // an empty one included, is not virtual.
    const QString name = printer_name.trimmed().toLower();
    return name == QLatin1String("microsoft print to pdf") || name == QLatin1String("microsoft xps document writer");
}

QRect fit_keeping_aspect(const QSize& image, const QRect& target)
{
    if (image.isEmpty() || target.isEmpty())
        return target;
    const QSize fitted = image.scaled(target.size(), Qt::KeepAspectRatio);
    // Halving the space left over centres the result. A 2480×3508 image in a 1000×1000 target
    // scales to 706×1000 and starts 147 pixels from the left.
    return QRect(target.x() + (target.width() - fitted.width()) / 2,
                 target.y() + (target.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

RasterOutcome print_pdf_raster(const QString& pdf_path, QPrinter& printer, const PageRenderer& render)
{
    QPdfDocument doc;
    const QPdfDocument::Error err = doc.load(pdf_path);
    qCDebug(lcPrint).noquote() << QStringLiteral("[PRINT] QPdfDocument.load result: %1").arg(load_error_text(err));
    if (err != QPdfDocument::Error::None) {
        qCCritical(lcPrint).noquote()
            << QStringLiteral("[PRINT] QPdfDocument.load failed: %1 for %2").arg(load_error_text(err), pdf_path);
        return RasterOutcome::not_started;
    }
    const int page_count = doc.pageCount();
    qCInfo(lcPrint).noquote()
        << QStringLiteral("[PRINT] PDF loaded OK, pages=%1, printer=%2").arg(page_count).arg(printer.printerName());

    // An empty document counts as printed without any job being opened, so print_pdf does not
    // spool it either.
    if (page_count == 0) {
        doc.close();
        qCInfo(lcPrint) << "[PRINT] Document has no pages; no job started";
        return RasterOutcome::printed;
    }

    // The first page is drawn before the job begins: a document that cannot be rendered at all leaves
    // the printer untouched.
    QImage image;
    try {
        image = render_page(doc, 0, render);
        if (image.isNull()) {
            qCCritical(lcPrint) << "[PRINT] Page 0 render returned null QImage";
            doc.close();
            return RasterOutcome::not_started;
        }
    } catch (const std::exception& e) {
        qCCritical(lcPrint).noquote() << QStringLiteral("[PRINT] Render error on page loop: %1").arg(e.what());
        doc.close();
        return RasterOutcome::not_started;
    }

    QPainter painter;
    // A printer that refuses the painter has received nothing yet, so the spooler may still be
    // tried.
    if (!painter.begin(&printer)) {
        doc.close();
        qCCritical(lcPrint).noquote()
            << QStringLiteral("[PRINT] QPainter.begin failed for printer: %1").arg(printer.printerName());
        return RasterOutcome::not_started;
    }
    int page = 0;
    try {
        for (; page < page_count; ++page) {
            // Page 0 was rendered before the job began. Each later page is rendered before
            // newPage, so a render failure stops the job before a new page is started for it.
            if (page > 0) {
                image = render_page(doc, page, render);
                if (image.isNull()) {
                    qCCritical(lcPrint).noquote()
                        << QStringLiteral("[PRINT] Page %1 render returned null QImage").arg(page);
                    // page is the index of the failing page, so it is also the number of pages
                    // already drawn.
                    withdraw_job(painter, printer, page, page_count);
                    doc.close();
                    return RasterOutcome::aborted;
                }
                if (!printer.newPage()) {
                    qCCritical(lcPrint).noquote()
                        << QStringLiteral("[PRINT] New page %1 refused by the printer").arg(page);
                    withdraw_job(painter, printer, page, page_count);
                    doc.close();
                    return RasterOutcome::aborted;
                }
            }
            draw_page(painter, printer, image);
            image = QImage(); // one page image at a time
        }
    } catch (const std::exception& e) {
        qCCritical(lcPrint).noquote() << QStringLiteral("[PRINT] Render error on page loop: %1").arg(e.what());
        withdraw_job(painter, printer, page, page_count);
        doc.close();
        return RasterOutcome::aborted;
    }
    // Ending the painter hands the job over. A refusal here comes after pages were drawn, so it is
    // reported as aborted and the file is never spooled.
    const bool ended = painter.end();
    doc.close();
    if (!ended) {
        qCCritical(lcPrint).noquote()
            << QStringLiteral("[PRINT] Printer %1 did not accept the finished job").arg(printer.printerName());
        return RasterOutcome::aborted;
    }
    qCInfo(lcPrint).noquote()
        << QStringLiteral("[PRINT] All %1 pages rendered OK (render_dpi=%2)").arg(page_count).arg(RENDER_DPI);
    return RasterOutcome::printed;
}

bool print_pdf(const QString& pdf_path, QPrinter* printer)
{
    const QFileInfo file(pdf_path);
    if (!file.isFile()) {
        qCCritical(lcPrint).noquote() << QStringLiteral("[PRINT] PDF not found: %1").arg(pdf_path);
        return false;
    }
    qCInfo(lcPrint).noquote()
        << QStringLiteral("[PRINT] Starting print: %1 (size=%2 bytes)").arg(pdf_path).arg(file.size());
    // Without a printer the raster path is skipped and the file goes to lp's default destination.
    if (printer && pdf_module_available()) {
        switch (print_pdf_raster(pdf_path, *printer)) {
        case RasterOutcome::printed:
            return true;
        case RasterOutcome::aborted:
            return false; // some pages may be out already: never send the whole file after them
        case RasterOutcome::not_started:
            qCWarning(lcPrint) << "[PRINT] QPdfDocument failed, trying spooler fallback";
            break;
        }
    }
    // A printer that writes a file has no spooler to fall back to.
    if (printer && !printer->outputFileName().isEmpty()) {
        qCCritical(lcPrint) << "[PRINT] No spooler fallback for a file printer";
        return false;
    }
    const QString name = printer ? printer->printerName() : QString();
    // For the names is_virtual_printer recognises, an empty destination sends the file to the
    // spooler's default instead of to the named printer.
    const QString destination = is_virtual_printer(name) ? QString() : name;
    qCInfo(lcPrint).noquote() << QStringLiteral("[PRINT] Fallback: lp %1, printer=%2")
                                     .arg(pdf_path, destination.isEmpty() ? QStringLiteral("(default)") : destination);
    QString error;
    if (!spool_pdf_file(pdf_path, destination, &error)) {
        qCCritical(lcPrint).noquote() << QStringLiteral("[PRINT] lp failed: %1").arg(error);
        return false;
    }
    qCInfo(lcPrint) << "[PRINT] lp succeeded";
    return true;
}

} // namespace mirelund
