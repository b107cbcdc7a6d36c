#pragma once
// The KOD I QR code as a module matrix, drawn either as vector squares (PDF: sharp at any zoom, a few hundred
// bytes) or as a bilevel raster built row by row.

#include "parsers/pdf/layout_engine.h"

#include <QImage>
#include <QPainterPath>
#include <QString>

#include <cstdint>
#include <vector>

namespace mirelund {

struct QrMatrix
{
    int size = 0;                   // modules per side; 0 when the text could not be encoded
    std::vector<std::uint8_t> dark; // size * size, row by row; 1 is a dark module

    bool isNull() const { return size == 0; }
    bool at(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)] != 0; }
};

// The QR code of text: one byte-mode segment, level M raised while the version stays the same, the smallest
// version, the mask by the penalty rules. Null when the text does not fit any version.
QrMatrix encode_qr(const QString& text);

// The matrix as a bilevel image (white 0, black 1): scale pixels per module, border modules of quiet zone.
// Null for a null matrix or an unusable scale or border.
QImage qr_image(const QrMatrix& qr, int scale, int border);

// The outline of the dark modules as one shape (winding fill), in a square of side points whose edge holds border
// modules of quiet zone, with its top-left corner at origin. One shape rather than many squares: no viewer can
// leave a hairline between neighbouring modules, and the file stays small.
QPainterPath qr_outline(const QrMatrix& qr, double side, int border, QPointF origin);

// The code as a vector shape, side × side points with its quiet zone, dark modules black on white.
class QrCodeFlowable : public pdf::Flowable
{
public:
    QrCodeFlowable(QrMatrix qr, double side, int border = 2) : _qr(std::move(qr)), _side(side), _border(border) {}
    QSizeF wrap(double, double) override { return {_side, _side}; }
    void draw(pdf::Canvas& canvas, double x, double y) const override;

private:
    QrMatrix _qr;
    double _side;
    int _border;
};

} // namespace mirelund
