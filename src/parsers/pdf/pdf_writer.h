#pragma once
// The PDF back end of the layout engine: pages drawn through a Canvas are written as one PDF in memory. Text
// goes in as the glyph runs that Qt laid out; each TrueType face is embedded once per document as a subset of
// the glyphs used (CIDFontType2, Identity-H) with a ToUnicode map, so the text stays searchable. Images are
// Flate-compressed XObjects, streams are Flate-compressed, the cross-reference table is the classic one.

#include "parsers/pdf/layout_engine.h"

#include <QByteArray>
#include <QSizeF>

#include <memory>

namespace mirelund::pdf {

class PdfWriter
{
public:
    explicit PdfWriter(QSizeF page_size_pt);
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Starts a page and gives the canvas to draw it with; valid until the next page or finish().
    Canvas& new_page();
    // The whole file. A document without pages still gets one empty page.
    QByteArray finish();

    struct Impl; // the document being written; its page canvases add fonts and images to it

private:
    std::unique_ptr<Impl> _d;
};

} // namespace mirelund::pdf
