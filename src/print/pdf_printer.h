#pragma once
// Printing a PDF file: every page is rasterised with Qt Pdf and painted onto a configured printer, so
// the printout equals the on-screen preview and no PDF viewer is needed. Only when that cannot start
// is the file handed to the system's print spooler.
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>

class QPdfDocument;
class QPrinter;

namespace mirelund {

// Raster resolution of the printed pages (PDF page sizes are in points of 1/72 inch).
inline constexpr int RENDER_DPI = 300;
// Largest page image: an oversized page is rasterised at a lower resolution instead of allocating
// gigabytes (A0 at 300 dpi is about 140 million pixels).
inline constexpr qint64 MAX_PAGE_PIXELS = 160'000'000;

// Pixel size of a page of the given point size at RENDER_DPI (each side cut to a whole number),
// scaled down with its aspect ratio kept when it would exceed MAX_PAGE_PIXELS.
QSize page_raster_size(const QSizeF& points);

// Renders one page at the given size; a null image is a failure.
using PageRenderer = std::function<QImage(QPdfDocument& doc, int page, const QSize& size)>;

enum class RasterOutcome {
    printed,     // every page went into the job
    not_started, // nothing reached the printer; the spooler may still print the file
    aborted,     // a page failed after the job began; the job was withdrawn and must not be repeated
};

// Prints the existing PDF at pdf_path on the printer. True when the job was handed to the printer or
// to the spooler. Never throws. Callers call on the GUI thread; it blocks until the pages are handed over.
bool print_pdf(const QString& pdf_path, QPrinter* printer);

// The raster path alone: one page image at a time, each fitted to the printer's page keeping its aspect
// ratio. The first page is rendered before the job begins. A failure after that withdraws the job: the
// printer is told to abort and a file output is removed. Qt cannot cancel a job already handed to a
// CUPS queue, which then gets the pages drawn so far; either way the file is not sent a second time.
RasterOutcome print_pdf_raster(const QString& pdf_path, QPrinter& printer, const PageRenderer& render = {});

// Printer names for which the system's default destination is used instead of the name.
bool is_virtual_printer(const QString& printer_name);

// The largest rectangle of the image's aspect ratio inside target, centred.
QRect fit_keeping_aspect(const QSize& image, const QRect& target);

} // namespace mirelund
