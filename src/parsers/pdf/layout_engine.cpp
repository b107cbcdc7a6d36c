/*
 * Lays out a story of flowables (paragraphs with light markup, horizontal rules, images and
 * tables) into the frames of pages, then paints the pages to a Canvas, a QPainter, a PDF or an
 * image. A process-wide face registry maps PDF face names to Qt families and styles. Each change
 * to it bumps a generation counter that clears the per-thread caches of fonts, text widths and
 * laid-out texts. Each flowable reports its size at a width (wrap) and may break into pieces that
 * fit a height (split, split_oversized). FlowDocument::build places, splits or moves flowables
 * page by page, and the pieces of a Paragraph or Table share their parent's layout or measured
 * rows.
 */
#include "parsers/pdf/layout_engine.h"

#include "parsers/pdf/pdf_writer.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextOption>

#include <algorithm>
#include <atomic>
#include <bit>
#include <deque>

namespace mirelund::pdf {

namespace {

// Tolerance for comparing widths and heights, so that rounding in sums of points does not push a
// fitting item onto the next page or force a relayout.
constexpr double kEpsilon = 1e-6;
// The character that <br> inserts; QTextLayout breaks a line at it, so forced breaks stay inside
// one paragraph.
constexpr QChar kLineBreak = QChar::LineSeparator;

// ---------------------------------------------------------------- face registry

struct FaceInfo
{
    // Family name handed to QFont when the face is measured or drawn.
    QString qt_family;
    // The style the face itself carries, combined with bold or italic markup in resolve_face.
    bool bold = false;
    bool italic = false;
};

// Shared by every thread: all maps are read and written under mutex, while generation is read
// without the lock to decide whether a thread's caches are stale.
struct FaceRegistry
{
    QMutex mutex;
    std::atomic<int> generation{0}; // bumped by every change, so that the per-thread font caches notice
    QHash<QString, FaceInfo> faces;
    // Each list holds four faces in the order of style_index, so value(idx) picks the styled face.
    QHash<QString, QStringList> families; // family -> normal, bold, italic, bold italic
    QHash<QString, QString> family_of;    // face -> family

    // Bit 0 of i is bold and bit 1 is italic, the same order as style_index: i = 3 gives
    // "Helvetica-BoldOblique", bold and italic.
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
    // A function-local static is built once, on first use, even when several threads call at the
    // same time.
    static FaceRegistry r;
    return r;
}

// Every measurement happens at 72 dpi so that one unit is one point on every output.
const QPaintDevice* measure_device()
{
    // 2835 dots per meter is about 72 dots per inch (72 / 0.0254 ≈ 2834.6), so font sizes given in
    // points come out in the same units as the page. Each thread has its own device.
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
    // 0 normal, 1 bold, 2 italic, 3 bold italic: the index into a family's list of faces.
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
        // Example: x 10, avail 100, width 40 gives 40 centred (30 on each side) and 70 right
        // aligned.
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
    // Only the face's own style changes; its family, if any, stays as registered.
    ++r.generation;
}

void register_family(const QString& family, const QString& normal, const QString& bold, const QString& italic,
                     const QString& bold_italic)
{
    FaceRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    const QStringList faces = {normal, bold, italic, bold_italic};
    // A face already in another family now maps to this one, since family_of keeps only the latest
    // family.
    r.families.insert(family, faces);
    for (const QString& f : faces)
        r.family_of.insert(f, family);
    ++r.generation;
}

void unregister_family(const QString& family)
{
    FaceRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    // Removes the family's faces too; an unknown family gives an empty list here, so only the
    // generation changes.
    for (const QString& f : r.families.value(family)) {
        r.faces.remove(f);
        r.family_of.remove(f);
    }
    r.families.remove(family);
    ++r.generation;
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
    // The face's own style adds to the requested style: "Helvetica-Bold" asked for italic gives
    // idx 3, "Helvetica-BoldOblique".
    const auto face = r.faces.constFind(face_name);
    const bool base_bold = face != r.faces.cend() && face->bold;
    const bool base_italic = face != r.faces.cend() && face->italic;
    const int idx = style_index(base_bold || bold, base_italic || italic);
    const QString family = r.family_of.value(face_name);
    // A face in a family takes the family member for the combined style, if that face is
    // registered.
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

// Lookups are keyed by face name and size, compared exactly.
QFont font_for_face(const QString& face_name, double size)
{
    // Every paragraph asks for its fonts: a per-thread cache spares the lock and the font resolution.
    struct Cache
    {
        int generation = -1;
        QHash<QPair<QString, double>, QFont> fonts;
    };
    thread_local Cache cache;
    FaceRegistry& r = registry();
    // A registry change since this thread last looked clears the cache, so fonts of removed or
    // remapped faces are never returned.
    const int generation = r.generation.load();
    if (cache.generation != generation) {
        cache.fonts.clear();
        cache.generation = generation;
    }
    const QPair<QString, double> key(face_name, size);
    if (const auto it = cache.fonts.constFind(key); it != cache.fonts.cend())
        return *it;
    FaceInfo info;
    {
        QMutexLocker lock(&r.mutex);
        // An unknown face name is measured and drawn as plain Helvetica.
        info = r.faces.value(face_name, FaceInfo{QStringLiteral("Helvetica"), false, false});
    }
    QFont font(info.qt_family);
    font.setWeight(info.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(info.italic);
    font.setPointSizeF(size);
    // No hinting and design metrics keep advances independent of any device grid. The font is
    // resolved against the 72 dpi measure device, so one point of font size is one unit of layout.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferNoShaping));
    const QFont resolved(font, measure_device());
    cache.fonts.insert(key, resolved);
    return resolved;
}

namespace {

// Values of short texts per thread (layouts, widths), dropped when the faces change. Two generations bound the
// memory and keep what repeats: a text found in the older one moves to the newer, and a full newer one replaces the
// older. Texts that never repeat (item numbers) age out without pushing out those that do.
template <typename V> class RecentCache
{
public:
    // Each value type has its own cache per thread. It is emptied on the first access after a
    // registry change, because cached widths and layouts depend on the faces.
    static RecentCache& of_thread()
    {
        thread_local RecentCache cache;
        const int generation = registry().generation.load();
        if (cache._generation != generation) {
            cache._recent.clear();
            cache._older.clear();
            cache._generation = generation;
        }
        return cache;
    }

    // A hit in the newer generation is returned as it is; a hit in the older one is moved up by
    // keep, so texts still in use survive the next rotation.
    std::optional<V> find(const QString& key)
    {
        if (const auto it = _recent.constFind(key); it != _recent.cend())
            return *it;
        const auto it = _older.find(key);
        if (it == _older.end())
            return std::nullopt;
        V value = std::move(*it);
        _older.erase(it);
        keep(key, value);
        return value;
    }

    // When the newer generation holds kSize entries it becomes the older one and the previous
    // older one is dropped, so one thread keeps at most 2 × 2048 entries of each type.
    void keep(const QString& key, V value)
    {
        if (_recent.size() >= kSize) {
            _older = std::move(_recent);
            _recent = {};
        }
        _recent.insert(key, std::move(value));
    }

private:
    static constexpr qsizetype kSize = 2048;
    int _generation = -1;
    QHash<QString, V> _recent, _older;
};

using LayoutCache = RecentCache<std::shared_ptr<LaidOutText>>;

// Appends the raw bits of v to a cache key: building a key must cost far less than what it saves.
void append_bits(QString& key, quint64 v)
{
    // Four 16-bit chars, lowest bits first; equal values give equal keys and different values
    // different ones, so keys only need to compare, not read.
    for (int i = 0; i < 4; ++i, v >>= 16)
        key += QChar(static_cast<char16_t>(v & 0xFFFF));
}

void append_bits(QString& key, double v)
{
    // The bit pattern rather than a decimal form, so 12.5 and 12.50000001 make different keys at
    // no formatting cost.
    append_bits(key, std::bit_cast<quint64>(v));
}

// The advance of text set in a face (the registered face_name with bold/italic markup) at size. Short texts are
// measured once each, since the values of a column repeat from row to row.
double text_advance(const QString& face_name, bool bold, bool italic, double size, QStringView text)
{
    // The face is resolved with the markup style first, so bold runs measure in the bold face.
    const auto measure = [&] {
        return QFontMetricsF(font_for_face(resolve_face(face_name, bold, italic), size))
            .horizontalAdvance(text.toString());
    };
    constexpr qsizetype kRemembered = 64;
    // Texts longer than 64 chars seldom repeat and would make long keys, so they are measured
    // every time.
    if (text.size() > kRemembered)
        return measure();
    QString key;
    key.reserve(face_name.size() + 6 + text.size());
    key += face_name;
    // One char from 1 to 4 holds bold and italic, so the same text in another style gets its own
    // key.
    key += QChar(static_cast<char16_t>(1 + int(bold) + 2 * int(italic)));
    append_bits(key, size);
    key += text;
    auto& cache = RecentCache<double>::of_thread();
    if (const auto found = cache.find(key))
        return *found;
    const double advance = measure();
    cache.keep(key, advance);
    return advance;
}

} // namespace

// ---------------------------------------------------------------- painter canvas

void PainterCanvas::fill_rect(const QRectF& rect, const QColor& color)
{
    _p.fillRect(rect, color);
}

void PainterCanvas::stroke_line(QPointF from, QPointF to, double width, const QColor& color, Qt::PenCapStyle cap)
{
    // save and restore keep the pen set for the line from affecting later drawing on the same
    // painter.
    _p.save();
    _p.setPen(QPen(color, width, Qt::SolidLine, cap));
    _p.drawLine(from, to);
    _p.restore();
}

void PainterCanvas::draw_image(const QRectF& target, const QImage& image)
{
    _p.drawImage(target, image);
}

void PainterCanvas::draw_text(const LaidOutText& layout, QPointF origin)
{
    layout.draw(&_p, origin);
}

// ---------------------------------------------------------------- laid-out text

const std::vector<LaidOutText::Run>& LaidOutText::glyph_runs() const
{
    // Computed once, on first request, and kept in _runs; the layout's lines must not change
    // afterwards.
    if (_runs)
        return *_runs;
    _runs.emplace();
    const QList<FormatRange> ranges = formats();
    const int length = static_cast<int>(text().size());
    for (int l = 0; l < lineCount(); ++l) {
        const QTextLine line = lineAt(l);
        // Without formats, each glyph run of the line covers the whole text and is drawn in black.
        if (ranges.isEmpty()) {
            for (const QGlyphRun& run : line.glyphRuns())
                _runs->push_back(Run{run, 0, length, Qt::black});
            continue;
        }
        for (const FormatRange& f : ranges) {
            // Each format range is clipped to the line: a line over characters 10 to 30 and a
            // range from 25 to 40 give a run from 25, five characters long, in the range's colour.
            const int from = std::max(f.start, line.textStart());
            const int to = std::min(f.start + f.length, line.textStart() + line.textLength());
            if (to <= from)
                continue;
            const QColor color = f.format.foreground().color();
            for (const QGlyphRun& run : line.glyphRuns(from, to - from))
                _runs->push_back(Run{run, from, to - from, color});
        }
    }
    return *_runs;
}

// ---------------------------------------------------------------- paragraph

QString escape_markup(const QString& text)
{
    // Only <, > and & are escaped, the three characters that _parse treats as markup; quotes pass
    // through.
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

namespace {

// Whether the white-space rules of a paragraph would change text: a space at either end or after another, or
// any other white space (line breaks included).
bool has_spacing_to_collapse(const QString& text)
{
    // Examples: "a b" gives false; "a  b", " a", "a " and "a\tb" give true.
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == ' ') {
            if (i == 0 || i + 1 == n || text[i - 1] == ' ')
                return true;
        } else if (c.isSpace()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Text with < or & stays literal here.
FlowablePtr Paragraph::literal(const QString& text, const ParagraphStyle& style)
{
    // The text goes in as it stands: what escaping and parsing it as markup would give, without either.
    auto p = std::shared_ptr<Paragraph>(new Paragraph());
    p->_style = style;
    // An invalid colour marks a run drawn in the style's text colour (see _new_layout).
    const QColor plain;
    if (!has_spacing_to_collapse(text)) {
        // Most values: the text whole, as one run.
        p->_text = text;
        // Empty text gets no runs, as _parse would give.
        if (!text.isEmpty())
            p->_runs.push_back(Run{0, static_cast<int>(text.size()), false, false, plain});
        return p;
    }
    p->_text.reserve(text.size());
    // Every white-space char, newlines included, goes through _append; U+2028 is the only one kept
    // as a line break.
    for (QChar c : text)
        p->_append(c, false, false, plain);
    p->_trim_end();
    return p;
}

// White space collapses to one space, none at the start of a line or before a line break.
void Paragraph::_append(QChar c, bool bold, bool italic, const QColor& color)
{
    // Line breaks are not collapsed, so that a <br> survives next to spaces.
    const bool space = c.isSpace() && c != kLineBreak;
    if (space) {
        // A space at the start or after a space or line break is dropped: "a", " ", " " leave "a
        // ".
        if (_text.isEmpty() || _text.back() == ' ' || _text.back() == kLineBreak)
            return;
        c = ' ';
    }
    // A line break removes the space before it; the space's run shrinks, and is dropped when that
    // space was its only char.
    if (c == kLineBreak && !_text.isEmpty() && _text.back() == ' ') {
        _text.chop(1);
        if (--_runs.back().length == 0)
            _runs.pop_back();
    }
    // A new run starts only when bold, italic or colour change, so plain text stays one run.
    if (_runs.empty() || _runs.back().bold != bold || _runs.back().italic != italic || _runs.back().color != color)
        _runs.push_back(Run{static_cast<int>(_text.size()), 0, bold, italic, color});
    _text += c;
    ++_runs.back().length;
}

void Paragraph::_trim_end()
{
    // Only spaces are trimmed; a line break at the end stays and still ends a line.
    while (!_text.isEmpty() && (_text.back() == ' ')) {
        _text.chop(1);
        if (--_runs.back().length == 0)
            _runs.pop_back();
    }
}

void Paragraph::_parse(const QString& markup)
{
    // Counts of open tags, so <b><b>x</b>y</b> keeps y bold; an extra closing tag stops at 0
    // instead of going negative.
    int bold = 0;
    int italic = 0;
    // Open <font> colours as a stack: closing a tag returns to the colour of the enclosing one.
    std::vector<QColor> colors;

    auto append = [&](QChar c) { _append(c, bold > 0, italic > 0, colors.empty() ? QColor() : colors.back()); };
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
            // An entity must close within 10 chars of the &; anything else keeps the & as text and
            // goes on reading after it.
            if (semi > i && semi - i <= 10) {
                const QString name = markup.mid(i + 1, semi - i - 1);
                bool ok = false;
                uint code = 0;
                if (name.startsWith(QStringLiteral("#x")) || name.startsWith(QStringLiteral("#X")))
                    code = name.mid(2).toUInt(&ok, 16);
                else if (name.startsWith('#'))
                    code = name.mid(1).toUInt(&ok, 10);
                // Numeric entities take decimal (&#65;) or hex (&#x41;) values from 1 to 0x10FFFF;
                // fromUcs4 turns values above 0xFFFF into a surrogate pair.
                if (ok && code > 0 && code <= 0x10FFFF) {
                    append_text(QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1));
                    i = semi;
                    continue;
                }
                // Only the six named entities in the table are known; any other name keeps the &
                // as plain text.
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
        // A < with no > after it is plain text.
        const qsizetype close = markup.indexOf('>', i);
        if (close < 0) {
            append(c);
            continue;
        }
        // raw is the whole tag with its brackets, so an unknown tag is kept in the text exactly as
        // written.
        const QString raw = markup.mid(i, close - i + 1);
        QString inner = markup.mid(i + 1, close - i - 1).trimmed();
        const bool closing = inner.startsWith('/');
        if (closing)
            inner = inner.mid(1).trimmed();
        // A self-closing tag such as <br/> works like the opening tag; tag names compare in lower
        // case, so <B> counts as <b>.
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
                // The colour may be in double quotes, single quotes or bare; only one group
                // matches, so joining the three captures gives the value.
                static const QRegularExpression color_attr(
                    QStringLiteral("color\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s]+))"),
                    QRegularExpression::CaseInsensitiveOption);
                const auto m = color_attr.match(inner);
                // A missing or unreadable colour keeps the enclosing colour, so the matching
                // </font> still pops one level.
                QColor color = colors.empty() ? QColor() : colors.back();
                if (m.hasMatch()) {
                    const QString v = m.captured(1) + m.captured(2) + m.captured(3);
                    const QColor parsed = QColor::fromString(v);
                    if (parsed.isValid())
                        color = parsed;
                }
                // A self-closing <font/> pushes nothing, since no closing tag will pop it.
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
    // Trailing spaces go, since the text ends with no line after them.
    _trim_end();
}

std::unique_ptr<LaidOutText> Paragraph::_new_layout(const QString& text, int offset) const
{
    // The layout's base font is the style's face; formats add only what differs from it.
    auto layout = std::make_unique<LaidOutText>(text, font_for_face(_style.font_name, _style.font_size),
                                                const_cast<QPaintDevice*>(measure_device()));
    QTextOption option(qt_alignment(_style.alignment));
    // Breaks at word boundaries, and inside a word only when a word is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout->setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    // Runs are given in paragraph positions and text starts at offset: a run over 5 to 15 with
    // offset 10 and 20 chars of text becomes a format from 0, 5 chars long.
    const int end = offset + static_cast<int>(text.size());
    for (const Run& run : _runs) {
        const int from = std::max(run.start, offset);
        const int to = std::min(run.start + run.length, end);
        if (to <= from)
            continue;
        QTextCharFormat f;
        // Plain runs take the layout's own font; only bold or italic runs need a font of their own (setting one
        // costs a dozen format properties on every cell of a long table).
        if (run.bold || run.italic)
            f.setFont(font_for_face(resolve_face(_style.font_name, run.bold, run.italic), _style.font_size));
        // Every range gets a foreground, so each one also names its colour for glyph_runs.
        f.setForeground(run.color.isValid() ? run.color : _style.text_color);
        formats.append(QTextLayout::FormatRange{from - offset, to - from, f});
    }
    layout->setFormats(formats);
    return layout;
}

void Paragraph::_relayout(double width)
{
    // A piece laid out at another width becomes a paragraph of its own text.
    if (_is_view()) {
        // The piece's own text and the parts of its runs inside it, shifted to start at 0, replace
        // the shared text; the shared layout is left alone.
        _text = plain_text();
        const int offset = _layout->lineAt(_first_line).textStart();
        std::vector<Run> runs;
        for (const Run& r : _runs) {
            const int from = std::max(r.start, offset);
            const int to = std::min(r.start + r.length, offset + static_cast<int>(_text.size()));
            if (to > from)
                runs.push_back(Run{from - offset, to - from, r.bold, r.italic, r.color});
        }
        _runs = std::move(runs);
        _piece_layout.reset();
    }
    _first_line = 0;
    // -1 means the paragraph shows all the lines of its layout.
    _lines = -1;
    _width = width;
    // Short texts repeat from row to row (units, rates, prices): they share one laid-out, read-only layout.
    constexpr qsizetype kShared = 48;
    QString key;
    // Texts of at most 48 chars are cached; longer ones are laid out for this paragraph alone.
    if (_text.size() <= kShared) {
        // Every value that shapes the layout.
        key.reserve(_text.size() + _style.font_name.size() + 32 + 12 * static_cast<qsizetype>(_runs.size()));
        key += _style.font_name;
        key += QChar(0);
        append_bits(key, _style.font_size);
        append_bits(key, _style.leading);
        append_bits(key, width);
        // Alignment in the high 32 bits and the colour's rgba in the low ones; the leading and
        // width above change line positions, so they are part of the key too.
        append_bits(key, static_cast<quint64>(_style.alignment) << 32 | _style.text_color.rgba());
        for (const Run& r : _runs) {
            append_bits(key, static_cast<quint64>(r.start) << 32 | static_cast<quint32>(r.length));
            append_bits(key, static_cast<quint64>(int(r.bold) + 2 * int(r.italic)) << 32 |
                                 (r.color.isValid() ? r.color.rgba() : 0u));
        }
        key += _text;
        // A cached layout is already laid out and is only read from then on, so several paragraphs
        // can share it.
        if (auto cached = LayoutCache::of_thread().find(key)) {
            _layout = std::move(*cached);
            return;
        }
    }
    auto layout = _new_layout(_text, 0);
    layout->beginLayout();
    // Empty text creates no lines: line_count is 0 and the paragraph is 0 high.
    if (!_text.isEmpty()) {
        for (int i = 0;; ++i) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            line.setPosition(QPointF(0, i * _style.leading + (_style.leading - line.height()) / 2));
        }
    }
    layout->endLayout();
    _layout = std::move(layout);
    if (!key.isEmpty())
        LayoutCache::of_thread().keep(key, _layout);
}

bool Paragraph::_is_view() const
{
    // A piece covering a part of its layout's lines; a piece with every line of the layout is
    // treated as the whole paragraph.
    return _layout && _lines >= 0 && !(_first_line == 0 && _lines == _layout->lineCount());
}

int Paragraph::line_count() const
{
    if (!_layout)
        return 0;
    // A piece counts only its own lines.
    return _lines >= 0 ? _lines : _layout->lineCount();
}

QString Paragraph::plain_text() const
{
    if (!_is_view())
        return _text;
    // A piece's text runs from the start of its first line to the end of its last.
    const int from = _layout->lineAt(_first_line).textStart();
    const QTextLine last = _layout->lineAt(_first_line + _lines - 1);
    QString text = _text.mid(from, last.textStart() + last.textLength() - from);
    // The line break or space that ends the last line belongs to no line of its own.
    while (!text.isEmpty() && (text.back() == kLineBreak || text.back() == ' '))
        text.chop(1);
    return text;
}

QSizeF Paragraph::wrap(double avail_width, double)
{
    // Relayout happens only when there is no layout or the width changed by more than kEpsilon, so
    // repeated wraps at one width are cheap.
    if (!_layout || std::abs(_width - avail_width) > kEpsilon)
        _relayout(avail_width);
    // The height is whole lines times the leading: 3 lines at leading 14 give 42. Space before and
    // after is added by the caller.
    return {avail_width, line_count() * _style.leading};
}

std::shared_ptr<Paragraph> Paragraph::_piece(int first_line, int lines) const
{
    // The piece shares the text, runs and laid-out lines of this paragraph and copies only the
    // style, so splitting costs no relayout.
    auto p = std::shared_ptr<Paragraph>(new Paragraph());
    p->_text = _text;
    p->_runs = _runs;
    p->_style = _style;
    p->_layout = _layout;
    p->_width = _width;
    p->_first_line = first_line;
    p->_lines = lines;
    return p;
}

std::vector<FlowablePtr> Paragraph::split(double avail_width, double avail_height)
{
    wrap(avail_width, avail_height);
    const int lines = line_count();
    // The number of whole lines that fit: height 50 and leading 14 give 3.
    const int fit = static_cast<int>((avail_height + kEpsilon) / _style.leading);
    // No split when no line fits or every line fits; the caller then moves or places the paragraph
    // whole.
    if (fit <= 0 || fit >= lines)
        return {};
    // Line numbers are of the shared layout, so splitting a piece again gives pieces of the same
    // layout.
    auto head = _piece(_first_line, fit);
    // The head ends on a page and the tail starts the next, so the space between them is dropped;
    // the keep flags stay on the outer ends.
    head->_style.space_after = 0;
    head->set_keep_with_previous(keeps_with_previous());
    auto tail = _piece(_first_line + fit, lines - fit);
    tail->_style.space_before = 0;
    tail->set_keep_with_next(keeps_with_next());
    return {head, tail};
}

const LaidOutText& Paragraph::_drawn_layout() const
{
    if (!_is_view())
        return *_layout;
    // Built once per piece, on first draw, from the piece's text only, so that its lines start at
    // y 0.
    if (!_piece_layout) {
        // Only this piece's lines, broken exactly where the whole paragraph broke them.
        const int from = _layout->lineAt(_first_line).textStart();
        const QTextLine last = _layout->lineAt(_first_line + _lines - 1);
        _piece_layout = _new_layout(_text.mid(from, last.textStart() + last.textLength() - from), from);
        _piece_layout->beginLayout();
        for (int i = 0;; ++i) {
            QTextLine line = _piece_layout->createLine();
            if (!line.isValid())
                break;
            // Text that a line of glyphs (not characters) left over still gets lines of its own: never lost.
            if (i < _lines)
                line.setNumColumns(_layout->lineAt(_first_line + i).textLength(), _width);
            else
                line.setLineWidth(_width);
            line.setPosition(QPointF(0, i * _style.leading + (_style.leading - line.height()) / 2));
        }
        _piece_layout->endLayout();
    }
    return *_piece_layout;
}

void Paragraph::draw(Canvas& canvas, double x, double y) const
{
    // A paragraph never wrapped has no layout and draws nothing.
    if (_layout)
        canvas.draw_text(_drawn_layout(), QPointF(x, y));
}

double Paragraph::natural_width() const
{
    const QString text = plain_text();
    // Run positions are in the text of the whole layout; for a piece they shift by the start of
    // its first line.
    const int offset = _is_view() ? _layout->lineAt(_first_line).textStart() : 0;
    double widest = 0, line = 0;
    for (const Run& r : _runs) {
        const int from = std::max(r.start - offset, 0);
        const int to = std::min(r.start + r.length - offset, static_cast<int>(text.size()));
        if (to <= from)
            continue;
        int pos = from;
        while (pos < to) {
            // The advance is summed run by run, each in its own face, and a line break starts a
            // new line: "ab", <br>, "c" gives the larger of the widths of "ab" and "c".
            const int brk = static_cast<int>(text.indexOf(kLineBreak, pos));
            const int stop = brk < 0 || brk >= to ? to : brk;
            line += text_advance(_style.font_name, r.bold, r.italic, _style.font_size,
                                 QStringView(text).mid(pos, stop - pos));
            if (stop < to) {
                widest = std::max(widest, line);
                line = 0;
                pos = stop + 1;
            } else {
                pos = stop;
            }
        }
    }
    return std::max(widest, line);
}

void Paragraph::shrink_to_fit(double width, double min_factor)
{
    const double natural = natural_width();
    // A text already narrow enough, or with no width at all, keeps its size.
    if (natural <= width || natural <= 0)
        return;
    // Font size is scaled by width / natural, but not below min_factor: natural 120, width 90 and
    // min 0.6 give 0.75, so 10 pt becomes 7.5 pt.
    _style.font_size *= std::max(min_factor, width / natural);
    _layout.reset();
    _piece_layout.reset();
    // -1 never matches a width, so the next wrap lays the text out again at the new size.
    _width = -1;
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
    // A fixed width, when given, replaces the share of the available width.
    _width = _absolute ? *_absolute : avail_width * _fraction;
    return {_width, _thickness};
}

void HorizontalRule::draw(Canvas& canvas, double x, double y) const
{
    if (_thickness <= 0)
        return;
    // The line is stroked along the middle of the band the rule occupies, with flat caps so it
    // stops exactly at x + width.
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
    // Data QImage cannot read gives a null image, which keeps its given size but draws nothing.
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
    // Columns and rows as given here, negative values counting from the end; the Table constructor
    // resolves them.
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
    // One command for each side, applied in that order.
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
    // Vertical alignment is the only field set; other fields keep the defaults of TableCommand.
    TableCommand c;
    c.kind = TableCommand::Kind::VerticalAlign;
    c.valign = v;
    return add(c);
}

Table::Table(std::vector<std::vector<CellContent>> rows, std::vector<double> col_widths, const TableStyle& style,
             int heading_rows, bool repeat_heading)
    : _d(std::make_shared<Data>())
{
    _d->col_widths = std::move(col_widths);
    _d->align = style.h_align;
    _d->repeat = repeat_heading;
    // The column count is the larger of the given widths and the longest row; shorter rows are
    // padded with empty cells.
    int ncols = static_cast<int>(_d->col_widths.size());
    for (const auto& r : rows)
        ncols = std::max(ncols, static_cast<int>(r.size()));
    const int nrows = static_cast<int>(rows.size());
    // More heading rows than rows are clamped, and the body view starts right after the heading.
    _d->heading_rows = std::clamp(heading_rows, 0, nrows);
    _first = _d->heading_rows;
    _last = nrows;
    std::vector<Row>& table_rows = _d->rows;
    table_rows.resize(nrows, Row(ncols));
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < static_cast<int>(rows[r].size()); ++c)
            table_rows[r][c].content = std::move(rows[r][c]);

    using K = TableCommand::Kind;
    // A negative index counts from the end and the result is clamped into the table: with 5
    // columns, -1 gives 4 and 7 gives 4. A range whose start comes after its end touches no cell.
    auto norm = [](int v, int n) { return std::clamp(v < 0 ? n + v : v, 0, std::max(0, n - 1)); };
    // Commands apply in order, so a later command overwrites what an earlier one set on the same
    // cell side.
    for (const TableCommand& cmd : style.commands) {
        // A table with no rows or no columns has no cell for a command to touch.
        if (nrows == 0 || ncols == 0)
            break;
        const int c0 = norm(cmd.from_col, ncols), c1 = norm(cmd.to_col, ncols);
        const int r0 = norm(cmd.from_row, nrows), r1 = norm(cmd.to_row, nrows);
        const Line line{cmd.value, cmd.color};
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                Cell& cell = table_rows[r][c];
                switch (cmd.kind) {
                // Grid sets all four sides of every cell in the range.
                case K::Grid:
                    cell.top = cell.bottom = cell.left = cell.right = line;
                    break;
                // Box sets only the sides on the outer edge of the range.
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
                // InnerGrid sets only the sides between cells of the range, never its outer edge.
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

// A view of shared data: rows first to last of the body, with the heading drawn above when
// with_heading is set.
Table::Table(std::shared_ptr<Data> data, int first, int last, bool with_heading)
    : _d(std::move(data)), _first(first), _last(last), _with_heading(with_heading)
{
}

namespace {

// Height of a cell's flowables one below the other: every space after counts, the first space before does not.
double stack_height(const CellContent& content, double width, double avail_height, std::vector<QSizeF>* sizes)
{
    // Example: heights 10 and 20, spaces before 4 and 6, spaces after 2 and 3 give 10 + 2 + 20 + 3
    // + 6 = 41.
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
    // Flowables are placed while they fit. The first one that does not is split, and it and
    // everything after it go to rest.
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
        // split_oversized is tried only when nothing fits yet, so a cell that could carry its
        // content into the continuation row does not force a split.
        if (parts.size() < 2 && head.empty())
            parts = f->split_oversized(width, height - y - sb);
        if (parts.size() >= 2) {
            head.push_back(parts[0]);
            rest.assign(parts.begin() + 1, parts.end());
        } else {
            // A flowable that cannot be split moves whole to the rest.
            rest.push_back(f);
        }
        rest.insert(rest.end(), content.begin() + static_cast<long>(i) + 1, content.end());
        break;
    }
    return {head, rest};
}

} // namespace

void Table::set_one_line_columns(std::vector<int> columns)
{
    _d->one_line = std::move(columns);
    // -1 forces _measure to compute widths and heights again on the next wrap.
    _d->measured_width = -1;
}

HAlign Table::h_align() const
{
    return _d->align;
}

int Table::row_count() const
{
    // A view counts its heading rows only when it draws them.
    return (_with_heading ? _d->heading_rows : 0) + (_last - _first);
}

const std::vector<double>& Table::column_widths() const
{
    return _d->used_widths;
}

template <typename F> void Table::_for_each_row(F&& f) const
{
    // Heading rows come first, then the view's body rows, the same order in which draw stacks
    // them.
    if (_with_heading)
        for (int r = 0; r < _d->heading_rows; ++r)
            f(r);
    for (int r = _first; r < _last; ++r)
        f(r);
}

double Table::_row_height(const Row& row) const
{
    double h = 0;
    for (size_t c = 0; c < row.size(); ++c) {
        const Cell& cell = row[c];
        // The content is wrapped inside the padding; padding wider than the column leaves width 0,
        // not a negative width.
        const double inner = std::max(0.0, _d->used_widths[c] - cell.pad[0] - cell.pad[1]);
        // An avail height of 1e9 leaves the height unbounded, so the full content height is
        // measured.
        h = std::max(h, stack_height(cell.content, inner, 1e9, nullptr) + cell.pad[2] + cell.pad[3]);
    }
    return h;
}

void Table::_fit_one_line_columns()
{
    Data& d = *_d;
    const int ncols = static_cast<int>(d.used_widths.size());
    std::vector<double> need(ncols, 0);
    for (int c : d.one_line) {
        if (c < 0 || c >= ncols)
            continue;
        // Body rows only: a heading may wrap at its word boundaries.
        for (size_t r = static_cast<size_t>(d.heading_rows); r < d.rows.size(); ++r) {
            const Cell& cell = d.rows[r][static_cast<size_t>(c)];
            for (const FlowablePtr& f : cell.content)
                if (const auto* p = dynamic_cast<const Paragraph*>(f.get()))
                    need[c] = std::max(need[c], p->natural_width() + cell.pad[0] + cell.pad[1] + 1);
        }
    }
    double missing = 0;
    for (int c = 0; c < ncols; ++c)
        missing += std::max(0.0, need[c] - d.used_widths[c]);
    // When every one-line column already fits, widths and font sizes stay as they are.
    if (missing <= 0)
        return;
    // The widest column that may wrap gives up to half of its width.
    int donor = -1;
    for (int c = 0; c < ncols; ++c)
        if (need[c] == 0 && (donor < 0 || d.used_widths[c] > d.used_widths[donor]))
            donor = c;
    // The donor gives what is missing, at most half its width: donor 100 and missing 15 give 15;
    // missing 120 gives 50.
    const double given = donor < 0 ? 0 : std::min(missing, d.used_widths[donor] / 2);
    if (donor >= 0)
        d.used_widths[donor] -= given;
    for (int c = 0; c < ncols; ++c) {
        const double short_by = std::max(0.0, need[c] - d.used_widths[c]);
        if (short_by <= 0)
            continue;
        // Each short column gets a share of what was given, in proportion to how short it was:
        // short by 80 of 120 missing, with 50 given, gets 33.3.
        d.used_widths[c] += short_by * given / missing;
        // What the other columns could not give is made up by smaller type.
        for (size_t r = static_cast<size_t>(d.heading_rows); r < d.rows.size(); ++r) {
            const Cell& cell = d.rows[r][static_cast<size_t>(c)];
            const double inner = d.used_widths[c] - cell.pad[0] - cell.pad[1] - 1;
            for (const FlowablePtr& f : cell.content)
                if (auto* p = dynamic_cast<Paragraph*>(f.get()))
                    p->shrink_to_fit(inner, 0.6);
        }
    }
}

void Table::_measure(double avail_width)
{
    Data& d = *_d;
    // Widths and heights are measured once per available width; views and pieces of the table
    // reuse them.
    if (d.measured_width >= 0 && std::abs(d.measured_width - avail_width) <= kEpsilon)
        return;
    d.measured_width = avail_width;
    const size_t ncols = d.rows.empty() ? d.col_widths.size() : d.rows.front().size();
    d.used_widths.assign(ncols, 0);
    double given = 0;
    size_t free_cols = 0;
    for (size_t c = 0; c < ncols; ++c) {
        if (c < d.col_widths.size()) {
            d.used_widths[c] = d.col_widths[c];
            given += d.col_widths[c];
        } else {
            ++free_cols;
        }
    }
    // Columns without a width share what is left of the column.
    if (free_cols > 0) {
        // Columns with no given width share what is left: avail 500, widths {100, 150} and 4
        // columns give the last two 125 each. When the given widths already exceed the avail
        // width, the free columns get 0.
        const double share = std::max(0.0, avail_width - given) / static_cast<double>(free_cols);
        for (size_t c = d.col_widths.size(); c < ncols; ++c)
            d.used_widths[c] = share;
    }
    if (!d.one_line.empty())
        _fit_one_line_columns();
    // Every row is measured once; the pieces of a split table read these heights.
    d.heights.resize(d.rows.size());
    d.offsets.resize(d.rows.size() + 1);
    d.offsets[0] = 0;
    for (size_t r = 0; r < d.rows.size(); ++r) {
        // offsets[r] is the top of row r from the top of the table: heights 10, 20, 15 give
        // offsets 0, 10, 30, 45.
        d.heights[r] = _row_height(d.rows[r]);
        d.offsets[r + 1] = d.offsets[r] + d.heights[r];
    }
}

double Table::_heading_height() const
{
    // The heading rows are the first rows, so their height is the offset where the body begins.
    return _with_heading ? _d->offsets[static_cast<size_t>(_d->heading_rows)] : 0;
}

QSizeF Table::wrap(double avail_width, double)
{
    _measure(avail_width);
    double w = 0;
    for (double x : _d->used_widths)
        w += x;
    // The height is the drawn heading plus the rows between _first and _last.
    return {w, _heading_height() + _d->offsets[static_cast<size_t>(_last)] - _d->offsets[static_cast<size_t>(_first)]};
}

std::shared_ptr<Table> Table::_view(int first, int last, bool with_heading) const
{
    // The view shares the rows and measurements, so it costs no new measuring.
    auto t = std::shared_ptr<Table>(new Table(_d, first, last, with_heading));
    t->set_keep_with_next(keeps_with_next());
    return t;
}

std::vector<FlowablePtr> Table::split(double avail_width, double avail_height)
{
    _measure(avail_width);
    // The body rows that fit below the heading; at least one must, or the table does not start here.
    const double room = avail_height - _heading_height() + _d->offsets[static_cast<size_t>(_first)] + kEpsilon;
    const auto begin = _d->offsets.begin() + _first + 1;
    const auto end = _d->offsets.begin() + _last + 1;
    // upper_bound finds the first row whose bottom lies beyond room. Example: heading 10 high,
    // _first 1, offsets 0, 10, 30, 45, 60 and a height of 40 give room 40 and fit 2, so only row 1
    // fits.
    const int fit = static_cast<int>(std::upper_bound(begin, end, room) - begin) + _first;
    // No split when no body row fits (the table moves) or when all of them fit.
    if (fit <= _first || fit >= _last)
        return {};
    const bool repeat = _d->repeat && _d->heading_rows > 0;
    // The tail shows the heading again only when the table repeats a heading it has.
    return {_view(_first, fit, _with_heading), _view(fit, _last, repeat)};
}

std::vector<FlowablePtr> Table::split_oversized(double avail_width, double avail_height)
{
    std::vector<FlowablePtr> parts = split(avail_width, avail_height);
    if (!parts.empty())
        return parts;
    // A view with no body rows has no row to break.
    if (_first >= _last)
        return {};
    const Data& d = *_d;
    const double room = avail_height - _heading_height();
    if (room <= 0)
        return {};

    // Break the first body row itself: every cell keeps what fits and hands the rest to a continuation row.
    const Row& row = d.rows[static_cast<size_t>(_first)];
    Row head_row = row, tail_row = row;
    bool progress = false, remainder = false;
    for (size_t c = 0; c < row.size(); ++c) {
        const Cell& cell = row[c];
        const double inner_w = std::max(0.0, d.used_widths[c] - cell.pad[0] - cell.pad[1]);
        // Each cell gets the room below the heading, less its own top and bottom padding.
        const double inner_h = room - cell.pad[2] - cell.pad[3];
        auto [head, rest] = inner_h > 0 ? split_stack(cell.content, inner_w, inner_h)
                                        : std::pair<CellContent, CellContent>{{}, cell.content};
        progress = progress || !head.empty();
        remainder = remainder || !rest.empty();
        head_row[c].content = std::move(head);
        tail_row[c].content = std::move(rest);
    }
    // No break when no cell placed anything (the row cannot start here) or when every cell fit
    // whole.
    if (!progress || !remainder)
        return {};
    // Two new tables: the heading with the broken row's first part, and the heading, the rest of that row and
    // the rows after it. The widths stay those measured for the whole table.
    auto piece = [&](std::vector<Row> body, bool with_heading) {
        auto data = std::make_shared<Data>();
        // The measured widths become fixed widths, so both pieces keep the columns of the whole
        // table.
        data->col_widths = d.used_widths;
        data->heading_rows = with_heading ? d.heading_rows : 0;
        data->repeat = d.repeat;
        data->align = d.align;
        data->rows.assign(d.rows.begin(), d.rows.begin() + data->heading_rows);
        data->rows.insert(data->rows.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
        auto t = std::shared_ptr<Table>(
            new Table(data, data->heading_rows, static_cast<int>(data->rows.size()), with_heading));
        t->set_keep_with_next(keeps_with_next());
        return t;
    };
    std::vector<Row> rest{tail_row};
    rest.insert(rest.end(), d.rows.begin() + _first + 1, d.rows.begin() + _last);
    // The continuation shows the heading when this table drew it or when the heading repeats.
    return {piece({head_row}, _with_heading), piece(std::move(rest), _with_heading || d.repeat)};
}

void Table::draw(Canvas& canvas, double x, double y) const
{
    const Data& d = *_d;
    double ry = y;
    // One vector of sizes is reused for every cell.
    std::vector<QSizeF> sizes; // per cell, kept for its capacity
    _for_each_row([&](int r) {
        const Row& row = d.rows[static_cast<size_t>(r)];
        const double rh = d.heights[static_cast<size_t>(r)];
        double cx = x;
        for (size_t c = 0; c < row.size(); ++c) {
            const Cell& cell = row[c];
            const double cw = d.used_widths[c];
            // Each cell's background fills its full column width and row height, before any
            // content or line.
            if (cell.background.isValid())
                canvas.fill_rect(QRectF(cx, ry, cw, rh), cell.background);
            const double inner_w = std::max(0.0, cw - cell.pad[0] - cell.pad[1]);
            sizes.clear();
            // The content is wrapped again at draw time; the sizes give each flowable's height and
            // its width for alignment.
            const double content_h = stack_height(cell.content, inner_w, 1e9, &sizes);
            double cy = ry + cell.pad[2];
            // Top is the default. Example: row 40 high, paddings 2 and 2, content 16 high: Bottom
            // puts it at ry + 22 and Middle at ry + 2 + (40 − 4 − 16) / 2 = ry + 12.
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
    });
    // Lines last, so that backgrounds of neighbours never cover them. Every edge is stroked once, and edges of the
    // same line that continue each other are one stroke: a row costs a line or two, not four per cell.
    std::vector<int> rows;
    _for_each_row([&](int r) { rows.push_back(r); });
    if (rows.empty())
        return;
    const size_t ncols = d.used_widths.size();
    auto cell_at = [&](size_t i, size_t c) -> const Cell& { return d.rows[static_cast<size_t>(rows[i])][c]; };
    auto same = [](const Line& a, const Line& b) { return a.width == b.width && a.color == b.color; };
    // Where two cells share an edge, the later one's line wins, as if each cell drew its four sides in turn.
    auto pick = [](const Line& earlier, const Line& later) -> const Line& { return later.width > 0 ? later : earlier; };
    // Runs of equal consecutive edges become one stroke, and edges of width 0 are skipped: widths
    // 1, 1, 0, 1 along a row give one stroke over columns 0 and 1 and one over column 3.
    auto stroke_runs = [&](size_t count, auto line_at, auto from_at, auto to_at) {
        size_t i = 0;
        while (i < count) {
            const Line& l = line_at(i);
            size_t j = i + 1;
            while (j < count && same(line_at(j), l))
                ++j;
            if (l.width > 0)
                canvas.stroke_line(from_at(i), to_at(j - 1), l.width, l.color, Qt::SquareCap);
            i = j;
        }
    };
    // xs and ys hold the grid's edges: column boundaries from x and the drawn rows' boundaries
    // from y.
    std::vector<double> xs(ncols + 1, x), ys(rows.size() + 1, y);
    for (size_t c = 0; c < ncols; ++c)
        xs[c + 1] = xs[c] + d.used_widths[c];
    for (size_t i = 0; i < rows.size(); ++i)
        ys[i + 1] = ys[i] + d.heights[static_cast<size_t>(rows[i])];
    // Horizontal: the top of each row (over the bottom of the row above), then the bottom of the last row.
    for (size_t i = 0; i <= rows.size(); ++i) {
        auto line_at = [&](size_t c) -> const Line& {
            if (i == rows.size())
                return cell_at(i - 1, c).bottom;
            return i == 0 ? cell_at(i, c).top : pick(cell_at(i - 1, c).bottom, cell_at(i, c).top);
        };
        stroke_runs(
            ncols, line_at, [&](size_t c) { return QPointF(xs[c], ys[i]); },
            [&](size_t c) { return QPointF(xs[c + 1], ys[i]); });
    }
    // Vertical: the left of each column (over the right of the column before), then the right of the last.
    for (size_t c = 0; c <= ncols; ++c) {
        auto line_at = [&](size_t i) -> const Line& {
            if (c == ncols)
                return cell_at(i, c - 1).right;
            return c == 0 ? cell_at(i, c).left : pick(cell_at(i, c - 1).right, cell_at(i, c).left);
        };
        stroke_runs(
            rows.size(), line_at, [&](size_t i) { return QPointF(xs[c], ys[i]); },
            [&](size_t i) { return QPointF(xs[c], ys[i + 1]); });
    }
}

// ---------------------------------------------------------------- document

QSizeF PageSetup::page_size_pt() const
{
    // Millimetres to points, 72 per 25.4 mm: A4's 210 mm width gives about 595.28 pt.
    return page_size.size(QPageSize::Millimeter) * (72.0 / 25.4);
}

QRectF PageSetup::frame_rect() const
{
    const QSizeF page = page_size_pt();
    // The frame is the page inside the margins, less frame_padding on every side.
    return QRectF(margins.left() + frame_padding, margins.top() + frame_padding,
                  page.width() - margins.left() - margins.right() - 2 * frame_padding,
                  page.height() - margins.top() - margins.bottom() - 2 * frame_padding);
}

FlowDocument::FlowDocument(PageSetup setup) : _setup(std::move(setup)) {}

bool FlowDocument::build(std::vector<FlowablePtr> story)
{
    // Every build starts from one empty page, so an empty story still gives one page.
    _pages.assign(1, {});
    _error.clear();
    const QRectF frame = _setup.frame_rect();
    std::deque<FlowablePtr> queue(story.begin(), story.end());
    double used = 0; // height taken on the current page
    // Each step places, splits or moves one flowable; a story that never shrinks is a fault of a flowable.
    long long budget = 100000 + 1000 * static_cast<long long>(story.size());
    // split_oversized is tried at most 19 times in a row, so pieces that keep splitting without
    // being placed cannot loop forever.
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
        // Space before is dropped at the top of a page.
        const bool page_empty = _pages.back().empty();
        if (f->is_page_break()) {
            // A page break on an empty page does nothing, so breaks in a row make no blank pages.
            if (!page_empty)
                new_page();
            continue;
        }
        const double sb = page_empty ? 0 : f->space_before();
        const double room = frame.height() - used - sb;
        // The flowable learns the room left, so it can lay itself out for it.
        const QSizeF size = f->wrap(frame.width(), room);
        if (size.height() <= room + kEpsilon) {
            const double x = aligned_x(f->h_align(), frame.left(), frame.width(), size.width());
            _pages.back().push_back(Placed{f, x, frame.top() + used + sb});
            used += sb + size.height() + f->space_after();
            oversized_splits = 0;
            continue;
        }
        std::vector<FlowablePtr> parts = f->split(frame.width(), room);
        // split_oversized is only tried on an empty page; on a used page the flowable may fit
        // whole on the next one.
        if (parts.empty() && page_empty && ++oversized_splits < 20)
            parts = f->split_oversized(frame.width(), room);
        if (!parts.empty()) {
            // The pieces go to the front of the queue in order, so the head is tried next in the
            // same room.
            queue.insert(queue.begin(), parts.begin(), parts.end());
            continue;
        }
        if (!page_empty) {
            // A rule that does not fit goes with a closing line that follows it.
            const bool with_previous = f->keeps_with_previous() ||
                                       (f->is_separator() && !queue.empty() && queue.front()->keeps_with_previous());
            queue.push_front(f);
            // The flowables pulled off the page go in front of f, so the moved group stays in its
            // order on the new page.
            const std::vector<FlowablePtr> kept = _take_kept_tail(with_previous);
            queue.insert(queue.begin(), kept.begin(), kept.end());
            new_page();
            continue;
        }
        // Taller than a page and unbreakable (a huge image): it is drawn cut off by the page rather than lost.
        const double x = aligned_x(f->h_align(), frame.left(), frame.width(), size.width());
        // The clip flag makes paint_page cut the drawing at the page edge.
        _pages.back().push_back(Placed{f, x, frame.top(), true});
        oversized_splits = 0;
        new_page();
    }
    // A trailing empty page left by a page break or an oversized item is dropped, but one page
    // always stays.
    if (_pages.size() > 1 && _pages.back().empty())
        _pages.pop_back();
    return true;
}

std::vector<FlowablePtr> FlowDocument::_take_kept_tail(bool with_previous)
{
    std::vector<Placed>& page = _pages.back();
    size_t keep = page.size();
    if (with_previous) {
        // A flowable kept with the previous one also moves the separators just before it and the
        // flowable before them.
        while (keep > 0 && page[keep - 1].flowable->is_separator())
            --keep;
        if (keep > 0)
            --keep;
    }
    // Then every flowable marked to stay with the next moves too: on a page A, B, C with B and C
    // kept with the next, and f kept with the previous, B and C move.
    while (keep > 0 && page[keep - 1].flowable->keeps_with_next())
        --keep;
    // A page that would be left empty keeps what it has: the group is taller than a page can take.
    if (keep == 0 || keep == page.size())
        return {};
    std::vector<FlowablePtr> moved;
    for (size_t i = keep; i < page.size(); ++i)
        moved.push_back(page[i].flowable);
    page.resize(keep);
    return moved;
}

void FlowDocument::paint_page(QPainter& painter, int index) const
{
    PainterCanvas canvas(painter);
    paint_page(canvas, index);
}

void FlowDocument::paint_page(Canvas& canvas, int index) const
{
    // An index outside the pages draws nothing.
    if (index < 0 || index >= page_count())
        return;
    const QSizeF page = _setup.page_size_pt();
    for (const Placed& p : _pages[static_cast<size_t>(index)]) {
        if (p.clip) {
            canvas.save();
            // The clip is the whole page, so an oversized flowable is cut only where the paper
            // ends.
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
    // Returns the finished PDF bytes.
    return writer.finish();
}

QImage FlowDocument::render_page(int index, double dpi) const
{
    const QSizeF page = _setup.page_size_pt();
    // Layout units are points, so dpi / 72 scales them to pixels: A4 at 150 dpi is about 1240 ×
    // 1754 pixels.
    const double scale = dpi / 72.0;
    QImage image(qRound(page.width() * scale), qRound(page.height() * scale), QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    // White fill, since the pages draw no paper background of their own.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // After scaling, the painter takes points, so the same paint_page draws both the PDF and the
    // image.
    painter.scale(scale, scale);
    paint_page(painter, index);
    painter.end();
    return image;
}

} // namespace mirelund::pdf
