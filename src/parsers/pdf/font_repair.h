#pragma once
#include <QByteArray>

namespace mirelund {

// Gives every embedded TrueType font program (a stream with /Length1) whose cmap lacks a Windows subtable a
// (3,1) format-4 subtable with its Macintosh mapping, so that viewers that read only Windows maps draw the
// glyphs. Never fails: when nothing needs repair, or on any doubt about the result, the input comes back
// byte for byte. The CID-keyed subsets of our own writer carry no cmap and pass through unchanged.
QByteArray _fix_pdf_font_cmaps(const QByteArray& pdf);

} // namespace mirelund
