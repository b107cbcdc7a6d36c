#pragma once
// The PDF back end of the layout engine: pages drawn through a Canvas are written as one PDF in memory. Text
// goes in as the glyph runs that Qt laid out, so it stays searchable whatever faces the machine has: each
// TrueType face is embedded once per document as a subset of the glyphs used (CIDFontType2), each CFF-flavoured
// OpenType face as a subset of its CFF program (CIDFontType0), both Identity-H with a ToUnicode map; a face with
// nothing to embed (Type 1, bitmap) is written as the standard Helvetica face of its weight and slant. Images are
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
