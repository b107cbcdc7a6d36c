#include "parsers/pdf/qr_code.h"

#include <qrcodegen/qrcodegen.hpp>
#include <qrencode.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace mirelund {

namespace {

// The symbol with the mask chosen by the penalty rules. qrcodegen scores each of the eight masks over a vector of
// bits per row, several times the cost of all the rest of the verification page; libqrencode scores them over
// run lengths. qrcodegen still decides the version and the level (M, raised while the version stays), with a fixed
// mask, which costs little; libqrencode is held to them.
std::optional<qrcodegen::QrCode> size_symbol(const std::vector<std::uint8_t>& data)
{
    try {
        return qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(data)},
                                                 qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, 0, true);
    } catch (const qrcodegen::data_too_long&) {
        return std::nullopt;
    }
}

QRecLevel level_of(qrcodegen::QrCode::Ecc ecc)
{
    switch (ecc) {
    case qrcodegen::QrCode::Ecc::LOW:
        return QR_ECLEVEL_L;
    case qrcodegen::QrCode::Ecc::MEDIUM:
        return QR_ECLEVEL_M;
    case qrcodegen::QrCode::Ecc::QUARTILE:
        return QR_ECLEVEL_Q;
    case qrcodegen::QrCode::Ecc::HIGH:
        break;
    }
    return QR_ECLEVEL_H;
}

} // namespace

QrMatrix encode_qr(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::vector<std::uint8_t> data(utf8.begin(), utf8.end());
    const std::optional<qrcodegen::QrCode> sized = size_symbol(data);
    if (!sized)
        return {};
    // One byte-mode segment of the whole text, as qrcodegen sized it.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(
        QRcode_encodeData(int(data.size()), data.data(), sized->getVersion(),
                          level_of(sized->getErrorCorrectionLevel())),
        &QRcode_free);
    if (!symbol || symbol->version != sized->getVersion())
        return {};
    QrMatrix m;
    m.size = symbol->width;
    m.dark.resize(size_t(m.size) * size_t(m.size));
    // libqrencode keeps each module in a byte whose lowest bit is the colour.
    for (size_t i = 0; i < m.dark.size(); ++i)
        m.dark[i] = symbol->data[i] & 1;
    return m;
}

QImage qr_image(const QrMatrix& qr, int scale, int border)
{
    if (qr.isNull() || scale <= 0 || border < 0)
        return {};
    const int side = (qr.size + 2 * border) * scale;
    QImage image(side, side, QImage::Format_Mono);
    if (image.isNull())
        return {};
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    // Each module row is packed once into a scanline (most significant bit first) and copied scale times.
    const qsizetype bytes = image.bytesPerLine();
    std::vector<uchar> line(static_cast<size_t>(bytes));
    for (int y = 0; y < qr.size; ++y) {
        std::fill(line.begin(), line.end(), uchar(0));
        for (int x = 0; x < qr.size; ++x) {
            if (!qr.at(x, y))
                continue;
            for (int px = (x + border) * scale, end = px + scale; px < end; ++px)
                line[size_t(px >> 3)] |= uchar(0x80 >> (px & 7));
        }
        for (int dy = 0; dy < scale; ++dy)
            std::memcpy(image.scanLine((y + border) * scale + dy), line.data(), size_t(bytes));
    }
    return image;
}

QPainterPath qr_outline(const QrMatrix& qr, double side, int border, QPointF origin)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (qr.isNull() || border < 0)
        return path;
    const int n = qr.size, corners = n + 1;
    auto dark = [&](int x, int y) { return x >= 0 && y >= 0 && x < n && y < n && qr.at(x, y); };
    // Every side of a dark module that faces a light one, clockwise around the dark (y grows downwards), so
    // outer outlines and the outlines of holes wind in opposite senses. Corners are numbered y * corners + x.
    // A corner starts at most two such sides (dark and light alternate at most twice around it), kept in the
    // order they were found; -1 marks a free place.
    std::vector<std::array<int, 2>> from(size_t(corners) * size_t(corners), {-1, -1});
    std::vector<std::pair<int, int>> edges; // corner to corner
    edges.reserve(size_t(n) * size_t(n));
    auto add = [&](int x0, int y0, int x1, int y1) {
        std::array<int, 2>& out = from[size_t(y0 * corners + x0)];
        out[out[0] < 0 ? 0 : 1] = int(edges.size());
        edges.emplace_back(y0 * corners + x0, y1 * corners + x1);
    };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            if (!dark(x, y))
                continue;
            if (!dark(x, y - 1))
                add(x, y, x + 1, y);
            if (!dark(x + 1, y))
                add(x + 1, y, x + 1, y + 1);
            if (!dark(x, y + 1))
                add(x + 1, y + 1, x, y + 1);
            if (!dark(x - 1, y))
                add(x, y + 1, x, y);
        }
    // Walk the edges into closed loops (each corner has as many sides in as out), keeping only the corners where
    // the direction turns.
    const double module = side / (n + 2 * border);
    auto point = [&](int corner) {
        return QPointF(origin.x() + (corner % corners + border) * module,
                       origin.y() + (corner / corners + border) * module);
    };
    std::vector<char> used(edges.size(), 0);
    std::vector<int> loop, turns;
    for (size_t first = 0; first < edges.size(); ++first) {
        if (used[first])
            continue;
        loop.clear();
        for (int e = int(first); e >= 0;) {
            used[size_t(e)] = 1;
            loop.push_back(edges[size_t(e)].first);
            int next = -1;
            for (int candidate : from[size_t(edges[size_t(e)].second)])
                if (candidate >= 0 && !used[size_t(candidate)]) {
                    next = candidate;
                    break;
                }
            e = next;
        }
        turns.clear();
        for (size_t i = 0; i < loop.size(); ++i) {
            const int prev = loop[(i + loop.size() - 1) % loop.size()], here = loop[i],
                      next = loop[(i + 1) % loop.size()];
            if (here - prev != next - here)
                turns.push_back(here);
        }
        if (turns.empty())
            continue;
        path.moveTo(point(turns.front()));
        for (size_t i = 1; i < turns.size(); ++i)
            path.lineTo(point(turns[i]));
        path.closeSubpath();
    }
    return path;
}

void QrCodeFlowable::draw(pdf::Canvas& canvas, double x, double y) const
{
    // The quiet zone is light whatever lies under the code, as a scanner needs it.
    canvas.fill_rect(QRectF(x, y, _side, _side), Qt::white);
    // Drawn in modules and scaled to points: whole numbers keep the path short.
    const int modules = _qr.size + 2 * _border;
    const double module = _side / modules;
    canvas.fill_path(qr_outline(_qr, modules, _border, QPointF(0, 0)), Qt::black,
                     QTransform(module, 0, 0, module, x, y));
}

} // namespace mirelund
