#include "parsers/pdf/layout_engine.h"

#include "parsers/pdf/pdf_writer.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextOption>

#include <algorithm>
#include <deque>

namespace mirelund::pdf {

namespace {

constexpr double kEpsilon = 1e-6;
constexpr QChar kLineBreak = QChar::LineSeparator;

// ---------------------------------------------------------------- face registry

struct FaceInfo
{
    QString qt_family;
    bool bold = false;
    bool italic = false;
};

struct FaceRegistry
{
    QMutex mutex;
    QHash<QString, FaceInfo> faces;
    QHash<QString, QStringList> families; // family -> normal, bold, italic, bold italic
    QHash<QString, QString> family_of;    // face -> family

    FaceRegistry()
    {
        // The standard faces: the system's Helvetica (or its substitute) under the PDF names.
        const QStringList helv = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"};
        for (int i = 0; i < 4; ++i) {
            faces.insert(helv[i], FaceInfo{QStringLiteral("Helvetica"), (i & 1) != 0, (i & 2) != 0});
            family_of.insert(helv[i], QStringLiteral("Helvetica"));
        }
        families.insert(QStringLiteral("Helvetica"), helv);
    }
};

FaceRegistry& registry()
{
    static FaceRegistry r;
    return r;
}

// Every measurement happens at 72 dpi so that one unit is one point on every output.
const QPaintDevice* measure_device()
{
    thread_local QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32);
        img.setDotsPerMeterX(2835);
        img.setDotsPerMeterY(2835);
        return img;
    }();
    return &device;
}

int style_index(bool bold, bool italic)
{
    return (bold ? 1 : 0) + (italic ? 2 : 0);
}

Qt::Alignment qt_alignment(HAlign a)
{
    switch (a) {
    case HAlign::Center:
        return Qt::AlignHCenter;
    case HAlign::Right:
        return Qt::AlignRight;
    case HAlign::Left:
        break;
    }
    return Qt::AlignLeft;
}

double aligned_x(HAlign a, double x, double avail, double width)
{
    switch (a) {
    case HAlign::Center:
        return x + (avail - width) / 2;
    case HAlign::Right:
        return x + avail - width;
    case HAlign::Left:
        break;
    }
    return x;
}

} // namespace

void register_face(const QString& face_name, const QString& qt_family, bool bold, bool italic)
{
    FaceRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    r.faces.insert(face_name, FaceInfo{qt_family, bold, italic});
}

void register_family(const QString& family, const QString& normal, const QString& bold, const QString& italic,
                     const QString& bold_italic)
{
    FaceRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    const QStringList faces = {normal, bold, italic, bold_italic};
    r.families.insert(family, faces);
    for (const QString& f : faces)
        r.family_of.insert(f, family);
}

void unregister_family(const QString& family)
{
    FaceRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    for (const QString& f : r.families.value(family)) {
        r.faces.remove(f);
        r.family_of.remove(f);
    }
    r.families.remove(family);
}

bool is_face_registered(const QString& face_name)
{
    FaceRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.faces.contains(face_name);
}

QString resolve_face(const QString& face_name, bool bold, bool italic)
{
    FaceRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    const auto face = r.faces.constFind(face_name);
    const bool base_bold = face != r.faces.cend() && face->bold;
    const bool base_italic = face != r.faces.cend() && face->italic;
    const int idx = style_index(base_bold || bold, base_italic || italic);
    const QString family = r.family_of.value(face_name);
    if (!family.isEmpty()) {
        const QString wanted = r.families.value(family).value(idx);
        if (r.faces.contains(wanted))
            return wanted;
    } else if (face != r.faces.cend() && !bold && !italic) {
        return face_name;
    }
    // A face the family lacks takes the matching standard face.
    return r.families.value(QStringLiteral("Helvetica")).value(idx);
}

QFont font_for_face(const QString& face_name, double size)
{
    FaceInfo info;
    {
        FaceRegistry& r = registry();
        QMutexLocker lock(&r.mutex);
        info = r.faces.value(face_name, FaceInfo{QStringLiteral("Helvetica"), false, false});
    }
    QFont font(info.qt_family);
    font.setWeight(info.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(info.italic);
    font.setPointSizeF(size);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferNoShaping));
    return QFont(font, measure_device());
}

// ---------------------------------------------------------------- painter canvas

void PainterCanvas::fill_rect(const QRectF& rect, const QColor& color)
{
    _p.fillRect(rect, color);
}

void PainterCanvas::stroke_line(QPointF from, QPointF to, double width, const QColor& color, Qt::PenCapStyle cap)
{
    _p.save();
    _p.setPen(QPen(color, width, Qt::SolidLine, cap));
    _p.drawLine(from, to);
    _p.restore();
}

void PainterCanvas::draw_image(const QRectF& target, const QImage& image)
{
    _p.drawImage(target, image);
}

void PainterCanvas::draw_text(const QTextLayout& layout, QPointF origin)
{
    layout.draw(&_p, origin);
}

// ---------------------------------------------------------------- paragraph

QString escape_markup(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == '<')
            out += QStringLiteral("&lt;");
        else if (c == '>')
            out += QStringLiteral("&gt;");
        else if (c == '&')
            out += QStringLiteral("&amp;");
        else
            out += c;
    }
    return out;
}

Paragraph::Paragraph(const QString& markup, ParagraphStyle style) : _style(std::move(style))
{
    _parse(markup);
}

FlowablePtr Paragraph::literal(const QString& text, const ParagraphStyle& style)
{
    return std::make_shared<Paragraph>(escape_markup(text), style);
}

void Paragraph::_parse(const QString& markup)
{
    int bold = 0;
    int italic = 0;
    std::vector<QColor> colors;

    auto append = [&](QChar c) {
        const bool space = c.isSpace() && c != kLineBreak;
        if (space) {
            if (_text.isEmpty() || _text.back() == ' ' || _text.back() == kLineBreak)
                return;
            c = ' ';
        }
        if (c == kLineBreak && !_text.isEmpty() && _text.back() == ' ') {
            _text.chop(1);
            if (--_runs.back().length == 0)
                _runs.pop_back();
        }
        const QColor color = colors.empty() ? QColor() : colors.back();
        const bool b = bold > 0, i = italic > 0;
        if (_runs.empty() || _runs.back().bold != b || _runs.back().italic != i || _runs.back().color != color)
            _runs.push_back(Run{static_cast<int>(_text.size()), 0, b, i, color});
        _text += c;
        ++_runs.back().length;
    };
    auto append_text = [&](const QString& s) {
        for (QChar c : s)
            append(c);
    };

    static const QHash<QString, QChar> entities = {{"lt", '<'},   {"gt", '>'},    {"amp", '&'},
                                                   {"quot", '"'}, {"apos", '\''}, {"nbsp", QChar(0xA0)}};

    for (qsizetype i = 0; i < markup.size(); ++i) {
        const QChar c = markup[i];
        if (c == '&') {
            const qsizetype semi = markup.indexOf(';', i);
            if (semi > i && semi - i <= 10) {
                const QString name = markup.mid(i + 1, semi - i - 1);
                bool ok = false;
                uint code = 0;
                if (name.startsWith(QStringLiteral("#x")) || name.startsWith(QStringLiteral("#X")))
                    code = name.mid(2).toUInt(&ok, 16);
                else if (name.startsWith('#'))
                    code = name.mid(1).toUInt(&ok, 10);
                if (ok && code > 0 && code <= 0x10FFFF) {
                    append_text(QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1));
                    i = semi;
                    continue;
                }
                if (entities.contains(name)) {
                    append(entities.value(name));
                    i = semi;
                    continue;
                }
            }
            append(c);
            continue;
        }
        if (c != '<') {
            append(c);
            continue;
        }
        const qsizetype close = markup.indexOf('>', i);
        if (close < 0) {
            append(c);
            continue;
        }
        const QString raw = markup.mid(i, close - i + 1);
        QString inner = markup.mid(i + 1, close - i - 1).trimmed();
        const bool closing = inner.startsWith('/');
        if (closing)
            inner = inner.mid(1).trimmed();
        const bool self_closing = inner.endsWith('/');
        if (self_closing)
            inner.chop(1);
        static const QRegularExpression space(QStringLiteral("\\s"));
        const qsizetype name_end = inner.indexOf(space);
        const QString name = (name_end < 0 ? inner : inner.left(name_end)).toLower();
        bool known = true;
        if (name == "b" || name == "strong") {
            bold += closing ? (bold > 0 ? -1 : 0) : 1;
        } else if (name == "i" || name == "em") {
            italic += closing ? (italic > 0 ? -1 : 0) : 1;
        } else if (name == "br" && !closing) {
            append(kLineBreak);
        } else if (name == "font") {
            if (closing) {
                if (!colors.empty())
                    colors.pop_back();
            } else {
                static const QRegularExpression color_attr(
                    QStringLiteral("color\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s]+))"),
                    QRegularExpression::CaseInsensitiveOption);
                const auto m = color_attr.match(inner);
                QColor color = colors.empty() ? QColor() : colors.back();
                if (m.hasMatch()) {
                    const QString v = m.captured(1) + m.captured(2) + m.captured(3);
                    const QColor parsed = QColor::fromString(v);
                    if (parsed.isValid())
                        color = parsed;
                }
                if (!self_closing)
                    colors.push_back(color);
            }
        } else {
            known = false;
        }
        if (!known)
            append_text(raw);
        i = close;
    }
    while (!_text.isEmpty() && (_text.back() == ' ')) {
        _text.chop(1);
        if (--_runs.back().length == 0)
            _runs.pop_back();
    }
}

void Paragraph::_relayout(double width)
{
    _width = width;
    _layout = std::make_unique<QTextLayout>(_text, font_for_face(_style.font_name, _style.font_size),
                                            const_cast<QPaintDevice*>(measure_device()));
    QTextOption option(qt_alignment(_style.alignment));
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    _layout->setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (const Run& run : _runs) {
        QTextCharFormat f;
        f.setFont(font_for_face(resolve_face(_style.font_name, run.bold, run.italic), _style.font_size));
        f.setForeground(run.color.isValid() ? run.color : _style.text_color);
        formats.append(QTextLayout::FormatRange{run.start, run.length, f});
    }
    _layout->setFormats(formats);
    _layout->beginLayout();
    if (!_text.isEmpty()) {
        for (int i = 0;; ++i) {
            QTextLine line = _layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            line.setPosition(QPointF(0, i * _style.leading + (_style.leading - line.height()) / 2));
        }
    }
    _layout->endLayout();
}

QSizeF Paragraph::wrap(double avail_width, double)
{
    if (!_layout || std::abs(_width - avail_width) > kEpsilon)
        _relayout(avail_width);
    return {avail_width, _layout->lineCount() * _style.leading};
}

std::shared_ptr<Paragraph> Paragraph::_tail(int from_char, bool keep_space_after) const
{
    auto p = std::shared_ptr<Paragraph>(new Paragraph());
    p->_style = _style;
    p->_style.space_before = 0;
    if (!keep_space_after)
        p->_style.space_after = 0;
    p->_text = _text.mid(from_char);
    for (const Run& r : _runs) {
        const int start = std::max(r.start, from_char);
        const int end = r.start + r.length;
        if (end > start)
            p->_runs.push_back(Run{start - from_char, end - start, r.bold, r.italic, r.color});
    }
    return p;
}

std::vector<FlowablePtr> Paragraph::split(double avail_width, double avail_height)
{
    wrap(avail_width, avail_height);
    const int lines = _layout->lineCount();
    const int fit = static_cast<int>((avail_height + kEpsilon) / _style.leading);
    if (fit <= 0 || fit >= lines)
        return {};
    const int cut = _layout->lineAt(fit).textStart();
    auto head = std::shared_ptr<Paragraph>(new Paragraph());
    head->_style = _style;
    head->_style.space_after = 0;
    // The forced break that ends the last kept line would open an empty line of its own.
    int head_end = cut;
    while (head_end > 0 && (_text[head_end - 1] == kLineBreak || _text[head_end - 1] == ' '))
        --head_end;
    head->_text = _text.left(head_end);
    for (const Run& r : _runs) {
        const int end = std::min(r.start + r.length, head_end);
        if (end > r.start)
            head->_runs.push_back(Run{r.start, end - r.start, r.bold, r.italic, r.color});
    }
    return {head, _tail(cut, true)};
}

void Paragraph::draw(Canvas& canvas, double x, double y) const
{
    if (_layout)
        canvas.draw_text(*_layout, QPointF(x, y));
}

// ---------------------------------------------------------------- rule, image

HorizontalRule::HorizontalRule(double thickness, QColor color, double space_before, double space_after,
                               double width_fraction, HAlign align, std::optional<double> absolute)
    : _thickness(thickness), _color(std::move(color)), _space_before(space_before), _space_after(space_after),
      _fraction(width_fraction), _align(align), _absolute(absolute)
{
}

QSizeF HorizontalRule::wrap(double avail_width, double)
{
    _width = _absolute ? *_absolute : avail_width * _fraction;
    return {_width, _thickness};
}

void HorizontalRule::draw(Canvas& canvas, double x, double y) const
{
    if (_thickness <= 0)
        return;
    const double mid = y + _thickness / 2;
    canvas.stroke_line(QPointF(x, mid), QPointF(x + _width, mid), _thickness, _color, Qt::FlatCap);
}

ImageFlowable::ImageFlowable(QImage image, double width, double height, HAlign align)
    : _image(std::move(image)), _w(width), _h(height), _align(align)
{
}

std::shared_ptr<ImageFlowable> ImageFlowable::from_data(const QByteArray& data, double width, double height,
                                                        HAlign align)
{
    return std::make_shared<ImageFlowable>(QImage::fromData(data), width, height, align);
}

void ImageFlowable::draw(Canvas& canvas, double x, double y) const
{
    if (!_image.isNull())
        canvas.draw_image(QRectF(x, y, _w, _h), _image);
}

// ---------------------------------------------------------------- table

TableStyle& TableStyle::line(TableCommand::Kind kind, double width, const QColor& color, int fc, int fr, int tc, int tr)
{
    TableCommand c;
    c.kind = kind;
    c.value = width;
    c.color = color;
    c.from_col = fc;
    c.from_row = fr;
    c.to_col = tc;
    c.to_row = tr;
    return add(c);
}

TableStyle& TableStyle::background(const QColor& color, int fc, int fr, int tc, int tr)
{
    return line(TableCommand::Kind::Background, 0, color, fc, fr, tc, tr);
}

TableStyle& TableStyle::padding(double left, double right, double top, double bottom)
{
    using K = TableCommand::Kind;
    const std::pair<K, double> sides[] = {
        {K::LeftPadding, left}, {K::RightPadding, right}, {K::TopPadding, top}, {K::BottomPadding, bottom}};
    for (const auto& [kind, value] : sides) {
        TableCommand c;
        c.kind = kind;
        c.value = value;
        add(c);
    }
    return *this;
}

TableStyle& TableStyle::valign(VAlign v)
{
    TableCommand c;
    c.kind = TableCommand::Kind::VerticalAlign;
    c.valign = v;
    return add(c);
}

Table::Table(std::vector<std::vector<CellContent>> rows, std::vector<double> col_widths, const TableStyle& style,
             int repeat_rows)
    : _col_widths(std::move(col_widths)), _repeat_rows(std::max(0, repeat_rows)), _align(style.h_align)
{
    int ncols = static_cast<int>(_col_widths.size());
    for (const auto& r : rows)
        ncols = std::max(ncols, static_cast<int>(r.size()));
    const int nrows = static_cast<int>(rows.size());
    _rows.resize(nrows, Row(ncols));
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < static_cast<int>(rows[r].size()); ++c)
            _rows[r][c].content = std::move(rows[r][c]);

    using K = TableCommand::Kind;
    auto norm = [](int v, int n) { return std::clamp(v < 0 ? n + v : v, 0, std::max(0, n - 1)); };
    for (const TableCommand& cmd : style.commands) {
        if (nrows == 0 || ncols == 0)
            break;
        const int c0 = norm(cmd.from_col, ncols), c1 = norm(cmd.to_col, ncols);
        const int r0 = norm(cmd.from_row, nrows), r1 = norm(cmd.to_row, nrows);
        const Line line{cmd.value, cmd.color};
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                Cell& cell = _rows[r][c];
                switch (cmd.kind) {
                case K::Grid:
                    cell.top = cell.bottom = cell.left = cell.right = line;
                    break;
                case K::Box:
                    if (r == r0)
                        cell.top = line;
                    if (r == r1)
                        cell.bottom = line;
                    if (c == c0)
                        cell.left = line;
                    if (c == c1)
                        cell.right = line;
                    break;
                case K::InnerGrid:
                    if (r > r0)
                        cell.top = line;
                    if (r < r1)
                        cell.bottom = line;
                    if (c > c0)
                        cell.left = line;
                    if (c < c1)
                        cell.right = line;
                    break;
                case K::LineAbove:
                    cell.top = line;
                    break;
                case K::LineBelow:
                    cell.bottom = line;
                    break;
                case K::LineBefore:
                    cell.left = line;
                    break;
                case K::LineAfter:
                    cell.right = line;
                    break;
                case K::Background:
                    cell.background = cmd.color;
                    break;
                case K::LeftPadding:
                    cell.pad[0] = cmd.value;
                    break;
                case K::RightPadding:
                    cell.pad[1] = cmd.value;
                    break;
                case K::TopPadding:
                    cell.pad[2] = cmd.value;
                    break;
                case K::BottomPadding:
                    cell.pad[3] = cmd.value;
                    break;
                case K::VerticalAlign:
                    cell.valign = cmd.valign;
                    break;
                case K::HorizontalAlign:
                    cell.halign = cmd.halign;
                    break;
                }
            }
        }
    }
}

Table::Table(std::vector<Row> rows, std::vector<double> widths, int repeat_rows, HAlign align)
    : _rows(std::move(rows)), _col_widths(std::move(widths)), _repeat_rows(repeat_rows), _align(align)
{
}

namespace {

// Height of a cell's flowables one below the other: every space after counts, the first space before does not.
double stack_height(const CellContent& content, double width, double avail_height, std::vector<QSizeF>* sizes)
{
    double h = 0;
    bool first = true;
    for (const FlowablePtr& f : content) {
        const QSizeF s = f->wrap(width, avail_height);
        if (sizes)
            sizes->push_back(s);
        h += s.height() + f->space_after() + (first ? 0 : f->space_before());
        first = false;
    }
    return h;
}

// Splits a cell's flowables so that the first part fits height; the first part is empty when nothing fits.
std::pair<CellContent, CellContent> split_stack(const CellContent& content, double width, double height)
{
    CellContent head, rest;
    double y = 0;
    for (size_t i = 0; i < content.size(); ++i) {
        const FlowablePtr& f = content[i];
        const double sb = head.empty() ? 0 : f->space_before();
        const QSizeF s = f->wrap(width, height - y - sb);
        if (y + sb + s.height() <= height + kEpsilon) {
            head.push_back(f);
            y += sb + s.height() + f->space_after();
            continue;
        }
        std::vector<FlowablePtr> parts = f->split(width, height - y - sb);
        if (parts.size() < 2 && head.empty())
            parts = f->split_oversized(width, height - y - sb);
        if (parts.size() >= 2) {
            head.push_back(parts[0]);
            rest.assign(parts.begin() + 1, parts.end());
        } else {
            rest.push_back(f);
        }
        rest.insert(rest.end(), content.begin() + static_cast<long>(i) + 1, content.end());
        break;
    }
    return {head, rest};
}

} // namespace

double Table::_row_height(Row& row) const
{
    double h = 0;
    for (size_t c = 0; c < row.size(); ++c) {
        const Cell& cell = row[c];
        const double inner = std::max(0.0, _used_widths[c] - cell.pad[0] - cell.pad[1]);
        h = std::max(h, stack_height(cell.content, inner, 1e9, nullptr) + cell.pad[2] + cell.pad[3]);
    }
    return h;
}

QSizeF Table::wrap(double avail_width, double)
{
    const size_t ncols = _rows.empty() ? _col_widths.size() : _rows.front().size();
    _used_widths.assign(ncols, 0);
    double given = 0;
    size_t free_cols = 0;
    for (size_t c = 0; c < ncols; ++c) {
        if (c < _col_widths.size()) {
            _used_widths[c] = _col_widths[c];
            given += _col_widths[c];
        } else {
            ++free_cols;
        }
    }
    // Columns without a width share what is left of the column.
    if (free_cols > 0) {
        const double share = std::max(0.0, avail_width - given) / static_cast<double>(free_cols);
        for (size_t c = _col_widths.size(); c < ncols; ++c)
            _used_widths[c] = share;
    }
    _heights.clear();
    for (Row& row : _rows)
        _heights.push_back(_row_height(row));
    double w = 0, h = 0;
    for (double x : _used_widths)
        w += x;
    for (double y : _heights)
        h += y;
    return {w, h};
}

std::shared_ptr<Table> Table::_piece(const std::vector<Row>& rows, bool with_heading) const
{
    std::vector<Row> out;
    if (with_heading)
        out.insert(out.end(), _rows.begin(), _rows.begin() + _repeat_rows);
    out.insert(out.end(), rows.begin(), rows.end());
    return std::shared_ptr<Table>(new Table(std::move(out), _col_widths, _repeat_rows, _align));
}

std::vector<FlowablePtr> Table::split(double avail_width, double avail_height)
{
    wrap(avail_width, avail_height);
    const int nrows = row_count();
    const int heading = std::min(_repeat_rows, nrows);
    int fit = 0;
    double y = 0;
    while (fit < nrows && y + _heights[fit] <= avail_height + kEpsilon)
        y += _heights[fit++];
    // At least one row below the heading must come along; a table that fits needs no split.
    if (fit <= heading || fit == 0 || fit >= nrows)
        return {};
    std::vector<Row> first(_rows.begin() + heading, _rows.begin() + fit);
    std::vector<Row> second(_rows.begin() + fit, _rows.end());
    return {_piece(first, heading > 0), _piece(second, heading > 0)};
}

std::vector<FlowablePtr> Table::split_oversized(double avail_width, double avail_height)
{
    std::vector<FlowablePtr> parts = split(avail_width, avail_height);
    if (!parts.empty())
        return parts;
    const int nrows = row_count();
    const int heading = std::min(_repeat_rows, nrows);
    const int r = heading < nrows ? heading : 0; // the first row below the heading
    if (nrows == 0)
        return {};
    double above = 0;
    for (int i = 0; i < r; ++i)
        above += _heights[i];
    const double room = avail_height - above;
    if (room <= 0)
        return {};

    // Break the row itself: every cell keeps what fits and hands the rest to a continuation row.
    Row head_row = _rows[r], tail_row = _rows[r];
    bool progress = false, remainder = false;
    for (size_t c = 0; c < head_row.size(); ++c) {
        const Cell& cell = _rows[r][c];
        const double inner_w = std::max(0.0, _used_widths[c] - cell.pad[0] - cell.pad[1]);
        const double inner_h = room - cell.pad[2] - cell.pad[3];
        auto [head, rest] = inner_h > 0 ? split_stack(cell.content, inner_w, inner_h)
                                        : std::pair<CellContent, CellContent>{{}, cell.content};
        progress = progress || !head.empty();
        remainder = remainder || !rest.empty();
        head_row[c].content = std::move(head);
        tail_row[c].content = std::move(rest);
    }
    if (!progress || !remainder)
        return {};
    std::vector<Row> first{head_row};
    std::vector<Row> second{tail_row};
    second.insert(second.end(), _rows.begin() + r + 1, _rows.end());
    const bool with_heading = r > 0;
    return {_piece(first, with_heading), _piece(second, with_heading)};
}

void Table::draw(Canvas& canvas, double x, double y) const
{
    double ry = y;
    for (size_t r = 0; r < _rows.size(); ++r) {
        const double rh = _heights[r];
        double cx = x;
        for (size_t c = 0; c < _rows[r].size(); ++c) {
            const Cell& cell = _rows[r][c];
            const double cw = _used_widths[c];
            if (cell.background.isValid())
                canvas.fill_rect(QRectF(cx, ry, cw, rh), cell.background);
            const double inner_w = std::max(0.0, cw - cell.pad[0] - cell.pad[1]);
            std::vector<QSizeF> sizes;
            const double content_h = stack_height(cell.content, inner_w, 1e9, &sizes);
            double cy = ry + cell.pad[2];
            if (cell.valign == VAlign::Bottom)
                cy = ry + rh - cell.pad[3] - content_h;
            else if (cell.valign == VAlign::Middle)
                cy = ry + cell.pad[2] + (rh - cell.pad[2] - cell.pad[3] - content_h) / 2;
            for (size_t i = 0; i < cell.content.size(); ++i) {
                const FlowablePtr& f = cell.content[i];
                if (i > 0)
                    cy += f->space_before();
                f->draw(canvas, aligned_x(cell.halign, cx + cell.pad[0], inner_w, sizes[i].width()), cy);
                cy += sizes[i].height() + f->space_after();
            }
            cx += cw;
        }
        ry += rh;
    }
    // Lines last, so that backgrounds of neighbours never cover them.
    ry = y;
    for (size_t r = 0; r < _rows.size(); ++r) {
        const double rh = _heights[r];
        double cx = x;
        for (size_t c = 0; c < _rows[r].size(); ++c) {
            const Cell& cell = _rows[r][c];
            const double cw = _used_widths[c];
            auto stroke = [&](const Line& l, QPointF a, QPointF b) {
                if (l.width > 0)
                    canvas.stroke_line(a, b, l.width, l.color, Qt::SquareCap);
            };
            stroke(cell.top, {cx, ry}, {cx + cw, ry});
            stroke(cell.bottom, {cx, ry + rh}, {cx + cw, ry + rh});
            stroke(cell.left, {cx, ry}, {cx, ry + rh});
            stroke(cell.right, {cx + cw, ry}, {cx + cw, ry + rh});
            cx += cw;
        }
        ry += rh;
    }
}

// ---------------------------------------------------------------- document

QSizeF PageSetup::page_size_pt() const
{
    return page_size.size(QPageSize::Millimeter) * (72.0 / 25.4);
}

QRectF PageSetup::frame_rect() const
{
    const QSizeF page = page_size_pt();
    return QRectF(margins.left() + frame_padding, margins.top() + frame_padding,
                  page.width() - margins.left() - margins.right() - 2 * frame_padding,
                  page.height() - margins.top() - margins.bottom() - 2 * frame_padding);
}

FlowDocument::FlowDocument(PageSetup setup) : _setup(std::move(setup)) {}

bool FlowDocument::build(std::vector<FlowablePtr> story)
{
    _pages.assign(1, {});
    _error.clear();
    const QRectF frame = _setup.frame_rect();
    std::deque<FlowablePtr> queue(story.begin(), story.end());
    double used = 0; // height taken on the current page
    // Each step places, splits or moves one flowable; a story that never shrinks is a fault of a flowable.
    long long budget = 100000 + 1000 * static_cast<long long>(story.size());
    int oversized_splits = 0; // in a row without placing anything

    auto new_page = [&] {
        _pages.emplace_back();
        used = 0;
    };
    while (!queue.empty()) {
        if (--budget < 0) {
            _error = QStringLiteral("layout does not progress");
            return false;
        }
        FlowablePtr f = queue.front();
        queue.pop_front();
        if (!f)
            continue;
        const bool page_empty = _pages.back().empty();
        if (f->is_page_break()) {
            if (!page_empty)
                new_page();
            continue;
        }
        const double sb = page_empty ? 0 : f->space_before();
        const double room = frame.height() - used - sb;
        const QSizeF size = f->wrap(frame.width(), room);
        if (size.height() <= room + kEpsilon) {
            const double x = aligned_x(f->h_align(), frame.left(), frame.width(), size.width());
            _pages.back().push_back(Placed{f, x, frame.top() + used + sb});
            used += sb + size.height() + f->space_after();
            oversized_splits = 0;
            continue;
        }
        std::vector<FlowablePtr> parts = f->split(frame.width(), room);
        if (parts.empty() && page_empty && ++oversized_splits < 20)
            parts = f->split_oversized(frame.width(), room);
        if (!parts.empty()) {
            queue.insert(queue.begin(), parts.begin(), parts.end());
            continue;
        }
        if (!page_empty) {
            queue.push_front(f);
            new_page();
            continue;
        }
        // Taller than a page and unbreakable (a huge image): it is drawn cut off by the page rather than lost.
        const double x = aligned_x(f->h_align(), frame.left(), frame.width(), size.width());
        _pages.back().push_back(Placed{f, x, frame.top(), true});
        oversized_splits = 0;
        new_page();
    }
    if (_pages.size() > 1 && _pages.back().empty())
        _pages.pop_back();
    return true;
}

void FlowDocument::paint_page(QPainter& painter, int index) const
{
    PainterCanvas canvas(painter);
    paint_page(canvas, index);
}

void FlowDocument::paint_page(Canvas& canvas, int index) const
{
    if (index < 0 || index >= page_count())
        return;
    const QSizeF page = _setup.page_size_pt();
    for (const Placed& p : _pages[static_cast<size_t>(index)]) {
        if (p.clip) {
            canvas.save();
            canvas.clip_to(QRectF(QPointF(0, 0), page));
        }
        p.flowable->draw(canvas, p.x, p.y);
        if (p.clip)
            canvas.restore();
    }
}

QByteArray FlowDocument::to_pdf() const
{
    // The media box is the paper in whole points, as printers and viewers expect A4 to read.
    PdfWriter writer(_setup.page_size.sizePoints());
    for (int i = 0; i < page_count(); ++i)
        paint_page(writer.new_page(), i);
    return writer.finish();
}

QImage FlowDocument::render_page(int index, double dpi) const
{
    const QSizeF page = _setup.page_size_pt();
    const double scale = dpi / 72.0;
    QImage image(qRound(page.width() * scale), qRound(page.height() * scale), QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    paint_page(painter, index);
    painter.end();
    return image;
}

} // namespace mirelund::pdf
