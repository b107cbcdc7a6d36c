#include "parsers/pdf/pdf_writer.h"

#include "parsers/pdf/cff_subset.h"
#include "parsers/pdf/deflater.h"
#include "parsers/pdf/standard_fonts.h"
#include "parsers/pdf/truetype_font.h"

#include <QGlyphRun>
#include <QHash>
#include <QMutex>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace mirelund::pdf {

namespace {

// ---------------------------------------------------------------- low-level output

// Numbers with at most three decimals, never in the locale's notation (a PDF wants a decimal point). Written
// into `at`, which has room for kNumChars; returns the end. Content streams take millions of these, so no
// allocation per number.
constexpr int kNumChars = 26;

char* format_num(char* at, double v)
{
    long long milli = std::llround(v * 1000.0);
    if (milli < 0) {
        *at++ = '-';
        milli = -milli;
    }
    at = std::to_chars(at, at + 20, milli / 1000).ptr;
    const int frac = static_cast<int>(milli % 1000);
    if (frac == 0)
        return at;
    const char digits[3] = {char('0' + frac / 100), char('0' + frac / 10 % 10), char('0' + frac % 10)};
    int n = 3;
    while (digits[n - 1] == '0')
        --n;
    *at++ = '.';
    return std::copy(digits, digits + n, at);
}

// Output is a QByteArray, or the std::string of a page's content stream, whose appends stay inline.
template <class Out> void put_num(Out& out, double v)
{
    char buf[kNumChars];
    out.append(buf, format_num(buf, v) - buf);
}

// Several numbers, one space apart.
template <class Out> void put_nums(Out& out, std::initializer_list<double> values)
{
    char buf[8 * (kNumChars + 1)];
    char* at = buf;
    bool first = true;
    for (double v : values) {
        if (at + kNumChars + 1 > std::end(buf)) {
            out.append(buf, at - buf);
            at = buf;
        }
        if (!first)
            *at++ = ' ';
        at = format_num(at, v);
        first = false;
    }
    out.append(buf, at - buf);
}

QByteArray num(double v)
{
    QByteArray out;
    put_num(out, v);
    return out;
}

QByteArray nums(std::initializer_list<double> values)
{
    QByteArray out;
    put_nums(out, values);
    return out;
}

template <class Out> void put_hex(Out& out, quint16 v, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    char buf[4];
    int n = 0;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        buf[n++] = hex[(v >> shift) & 15];
    out.append(buf, n);
}

void put_hex4(QByteArray& out, quint16 v)
{
    put_hex(out, v, 4);
}

// The operands of a colour, kept in place: compared for every fill and stroke, written only when they change.
struct ColorOperands
{
    char text[3 * (kNumChars + 1)];
    qsizetype size = 0;

    ColorOperands() = default;
    explicit ColorOperands(const QColor& c)
    {
        char* at = format_num(text, c.redF());
        *at++ = ' ';
        at = format_num(at, c.greenF());
        *at++ = ' ';
        at = format_num(at, c.blueF());
        size = at - text;
    }
    QByteArrayView view() const { return QByteArrayView(text, size); }
    bool operator==(const ColorOperands& o) const { return view() == o.view(); }
};

quint16 be16(const QByteArray& d, qsizetype at)
{
    return at + 2 <= d.size() ? qFromBigEndian<quint16>(d.constData() + at) : 0;
}

// ---------------------------------------------------------------- faces

// The outlines of a face, as far as a document can embed them.
enum class Outlines {
    None,     // nothing to embed and no standard face reaching its glyphs: drawn as shapes
    Standard, // nothing to embed (Type 1, bitmap): the matching standard Helvetica face with its own widths
    TrueType, // glyf outlines: CIDFontType2, our own subset, codes in order of first use
    Cff,      // CFF-flavoured OpenType: CIDFontType0 with the bare CFF program, codes are the glyph numbers
};

// What a document needs of a font file; read once per process and face, shared by every document.
struct Face
{
    Outlines outlines = Outlines::None;
    TrueTypeFont program; // the tables a subset is made from
    int units_per_em = 1000;
    std::vector<quint16> advances; // per glyph, in font units
    QHash<char32_t, quint16> glyph_of;
    QHash<quint16, char32_t> char_of; // the lowest code that reaches each glyph
    QByteArray postscript_name;
    double bbox[4] = {0, 0, 0, 0}; // in thousandths of an em, like the metrics below
    double ascent = 0, descent = 0, cap_height = 0, italic_angle = 0;
    QHash<quint32, quint8> code_of_glyph;    // standard face: the code that reaches each glyph
    std::array<double, 256> code_width = {}; // standard face: width of each code in thousandths of an em
    QByteArray standard_name;

    double width_1000(quint16 glyph) const
    {
        const quint16 adv = advances.empty() ? 0 : advances[std::min<size_t>(glyph, advances.size() - 1)];
        return std::round(adv * 1000.0 / units_per_em);
    }

    // The outline of a glyph drawn as a shape, at the size of raw (a font of this face). Loading it from the font
    // file costs far more than drawing it, and the same few letters come back in every invoice.
    QPainterPath shape(const QRawFont& raw, quint32 glyph) const
    {
        const std::pair<quint32, double> key{glyph, raw.pixelSize()};
        QMutexLocker lock(&_shapes_mutex);
        if (const auto it = _shapes.constFind(key); it != _shapes.cend())
            return *it;
        lock.unlock();
        const QPainterPath path = raw.pathForGlyph(glyph);
        lock.relock();
        _shapes.insert(key, path);
        return path;
    }

private:
    mutable QMutex _shapes_mutex;
    mutable QHash<std::pair<quint32, double>, QPainterPath> _shapes;
};

QByteArray sanitized_name(const QString& text)
{
    QByteArray out;
    for (QChar c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.')
            out += c.toLatin1();
    return out;
}

QByteArray postscript_name(const QByteArray& name, const QRawFont& font)
{
    const quint16 count = be16(name, 2), strings = be16(name, 4);
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype rec = 6 + 12 * qsizetype(i);
        const quint16 platform = be16(name, rec), id = be16(name, rec + 6);
        const quint16 length = be16(name, rec + 8), offset = be16(name, rec + 10);
        if (id != 6 || strings + offset + length > name.size())
            continue;
        const QByteArray raw = name.mid(strings + offset, length);
        QString text;
        if (platform == 3 || platform == 0) {
            for (qsizetype k = 0; k + 1 < raw.size(); k += 2)
                text += QChar(be16(raw, k));
        } else {
            text = QString::fromLatin1(raw);
        }
        const QByteArray clean = sanitized_name(text);
        if (!clean.isEmpty())
            return clean;
    }
    QByteArray fallback = sanitized_name(font.familyName());
    const QByteArray style = sanitized_name(font.styleName());
    if (!style.isEmpty())
        fallback += '-' + style;
    return fallback.isEmpty() ? QByteArray("Font") : fallback;
}

// A face without embeddable outlines is written as the standard face of its weight and slant; its codes reach
// the glyphs that the encoding's characters map to, with the widths the layout used.
void read_standard(Face& face, const QRawFont& font)
{
    if (font.pixelSize() <= 0)
        return;
    const double scale = 1000.0 / font.pixelSize();
    for (int code = 1; code < 256; ++code) {
        const char32_t c = standard_char(static_cast<quint8>(code));
        if (c == 0)
            continue;
        const QList<quint32> glyph = font.glyphIndexesForString(QString::fromUcs4(&c, 1));
        if (glyph.size() != 1 || glyph[0] == 0)
            continue;
        if (!face.code_of_glyph.contains(glyph[0]))
            face.code_of_glyph.insert(glyph[0], static_cast<quint8>(code));
        face.code_width[size_t(code)] =
            std::round(font.advancesForGlyphIndexes(glyph, QRawFont::UseDesignMetrics).value(0).x() * scale);
    }
    if (face.code_of_glyph.isEmpty())
        return;
    face.standard_name = standard_helvetica(font.weight() >= QFont::DemiBold, font.style() != QFont::StyleNormal);
    face.outlines = Outlines::Standard;
}

// The metrics and, for TrueType or CFF-flavoured OpenType, the tables a subset is made from.
void read_outlines(Face* face, const QRawFont& font)
{
    const QByteArray head = font.fontTable("head"), hhea = font.fontTable("hhea"), maxp = font.fontTable("maxp");
    const QByteArray hmtx = font.fontTable("hmtx");
    face->postscript_name = postscript_name(font.fontTable("name"), font);
    if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6)
        return;
    face->units_per_em = std::max<int>(16, be16(head, 18));
    const double scale = 1000.0 / face->units_per_em;
    for (int i = 0; i < 4; ++i)
        face->bbox[i] = qint16(be16(head, 36 + 2 * i)) * scale;
    face->ascent = qint16(be16(hhea, 4)) * scale;
    face->descent = qint16(be16(hhea, 6)) * scale;
    const QByteArray os2 = font.fontTable("OS/2");
    face->cap_height = os2.size() >= 90 && be16(os2, 0) >= 2 ? qint16(be16(os2, 88)) * scale : face->ascent;
    const QByteArray post = font.fontTable("post");
    if (post.size() >= 8)
        face->italic_angle = qint32(qFromBigEndian<quint32>(post.constData() + 4)) / 65536.0;

    const quint16 glyphs = be16(maxp, 4), metrics = be16(hhea, 34);
    if (metrics > 0 && qsizetype(metrics) * 4 <= hmtx.size()) {
        face->advances.reserve(metrics);
        for (quint16 g = 0; g < metrics; ++g)
            face->advances.push_back(be16(hmtx, g * 4));
    }

    const QByteArray cmap = font.fontTable("cmap");
    if (const auto records = cmap_records(cmap)) {
        std::optional<CmapRecord> best;
        for (const CmapRecord& r : *records)
            if (r.format == 4 && (r.platform == 3 || r.platform == 0) && (!best || r.platform == 3))
                best = r;
        if (best) {
            if (const auto map = read_cmap_subtable(cmap, best->offset)) {
                face->glyph_of.reserve(static_cast<qsizetype>(map->size()));
                for (const auto& [code, glyph] : *map) {
                    face->glyph_of.insert(code, glyph);
                    if (!face->char_of.contains(glyph))
                        face->char_of.insert(glyph, code); // codes come in rising order
                }
            }
        }
    }

    if (face->advances.empty() || glyphs == 0)
        return;
    face->program.set_table("head", head);
    face->program.set_table("hhea", hhea);
    face->program.set_table("maxp", maxp);
    face->program.set_table("hmtx", hmtx);
    const QByteArray glyf = font.fontTable("glyf"), loca = font.fontTable("loca");
    if (!glyf.isEmpty() && !loca.isEmpty()) {
        face->program.set_table("loca", loca);
        face->program.set_table("glyf", glyf);
        for (const char* tag : {"cvt ", "fpgm", "prep"}) {
            const QByteArray t = font.fontTable(tag);
            if (!t.isEmpty())
                face->program.set_table(tag, t);
        }
        face->outlines = Outlines::TrueType;
        return;
    }
    // A CID-keyed CFF maps codes through its charset, so glyph numbers could not serve as codes.
    const QByteArray cff = font.fontTable("CFF ");
    if (!cff.isEmpty() && cff_is_cid_keyed(cff) == false) {
        face->program.set_table("CFF ", cff);
        face->outlines = Outlines::Cff;
    }
    return;
}

std::shared_ptr<const Face> load_face(const QRawFont& font)
{
    auto face = std::make_shared<Face>();
    read_outlines(face.get(), font);
    if (face->outlines == Outlines::None)
        read_standard(*face, font);
    return face;
}

std::shared_ptr<const Face> face_for(const QRawFont& font)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const Face>> cache;
    // Two files may carry the same names (a Type 1 and an OpenType edition of one face): their glyph numbers and
    // head checksum tell them apart.
    QString key = font.familyName() + QChar(0x1F) + font.styleName() + QChar(0x1F) + QString::number(font.weight()) +
                  QChar(0x1F) + QString::number(int(font.style())) + QChar(0x1F) +
                  QString::fromLatin1(font.fontTable("head").mid(8, 4).toHex());
    for (quint32 glyph : font.glyphIndexesForString(QStringLiteral("Aa0\u0105\u0141")))
        key += QChar(0x1F) + QString::number(glyph);
    {
        QMutexLocker lock(&mutex);
        if (const auto it = cache.constFind(key); it != cache.cend())
            return *it;
    }
    std::shared_ptr<const Face> face = load_face(font);
    QMutexLocker lock(&mutex);
    return *cache.insert(key, cache.value(key, face));
}

// One face as used by one document. The glyphs are kept in the order of first use; for TrueType that position
// is the code and the subset's glyph number, for CFF the code is the glyph number itself.
struct DocFont
{
    std::shared_ptr<const Face> face;
    QByteArray resource;                     // "F1"
    QHash<quint16, quint16> slot_of{{0, 0}}; // .notdef keeps slot 0, or a subset would list it twice
    std::vector<quint16> glyphs{0};
    std::vector<QString> text_of{QString()}; // by slot
    size_t untexted = 0;                     // slots after .notdef whose text is still unknown

    bool codes_are_glyphs() const { return face->outlines == Outlines::Cff; }
    quint16 code_of_slot(size_t slot) const { return codes_are_glyphs() ? glyphs[slot] : static_cast<quint16>(slot); }

    // The slot of a glyph, taken on first use.
    quint16 slot(quint16 glyph)
    {
        if (const auto it = slot_of.constFind(glyph); it != slot_of.cend())
            return *it;
        if (glyphs.size() >= 0xFFFF)
            return 0;
        const auto c = static_cast<quint16>(glyphs.size());
        slot_of.insert(glyph, c);
        glyphs.push_back(glyph);
        text_of.emplace_back();
        ++untexted;
        return c;
    }
};

QString ligature_text(char32_t code)
{
    const QString s = QString::fromUcs4(&code, 1);
    // Presentation forms (fi, fl...) read back as their letters.
    return code >= 0xFB00 && code <= 0xFB4F ? s.normalized(QString::NormalizationForm_KC) : s;
}

QByteArray to_unicode_cmap(const DocFont& font, size_t count)
{
    QByteArray entries;
    int in_block = 0;
    QByteArray out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                     "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                     "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto flush = [&] {
        if (in_block == 0)
            return;
        out += QByteArray::number(in_block) + " beginbfchar\n" + entries + "endbfchar\n";
        entries.clear();
        in_block = 0;
    };
    for (size_t slot = 1; slot < count; ++slot) {
        QString text = font.text_of[slot];
        if (text.isEmpty()) {
            const char32_t code = font.face->char_of.value(font.glyphs[slot], 0);
            if (code == 0)
                continue;
            text = ligature_text(code);
        }
        entries += '<';
        put_hex4(entries, font.code_of_slot(slot));
        entries += "> <";
        for (QChar c : text)
            put_hex4(entries, c.unicode());
        entries += ">\n";
        if (++in_block == 100)
            flush();
    }
    flush();
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

QByteArray subset_tag(const std::vector<quint16>& glyphs)
{
    size_t h = qHashBits(glyphs.data(), glyphs.size() * sizeof(quint16), 0);
    QByteArray tag(6, 'A');
    for (char& c : tag) {
        c = char('A' + h % 26);
        h /= 26;
    }
    return tag;
}

} // namespace

// ---------------------------------------------------------------- document

namespace {

class PageCanvas : public Canvas
{
public:
    explicit PageCanvas(PdfWriter::Impl& doc, double page_height);
    void fill_rect(const QRectF& rect, const QColor& color) override;
    void fill_path(const QPainterPath& path, const QColor& color, const QTransform& transform = {}) override;
    void stroke_line(QPointF from, QPointF to, double width, const QColor& color, Qt::PenCapStyle cap) override;
    void draw_image(const QRectF& target, const QImage& image) override;
    void draw_text(const LaidOutText& layout, QPointF origin) override;
    void save() override;
    void restore() override;
    void clip_to(const QRectF& rect) override;

    std::string content;

private:
    struct State
    {
        ColorOperands fill, stroke;
        double width = -1;
        int cap = -1;
    };
    void set_fill(const QColor& c);
    void put_run(const QGlyphRun& run, QPointF origin, QStringView text, const QColor& color);
    static void note_glyphs(DocFont& font, const QList<quint32>& glyphs, QStringView text, std::vector<quint16>& codes,
                            std::vector<double>& widths);
    void put_path(const QPainterPath& path);

    PdfWriter::Impl& _doc;
    std::vector<State> _states{State{}};
    std::vector<quint16> _codes;
    std::vector<double> _widths;
    std::vector<char> _shape;
    std::vector<size_t> _hidden;
};

} // namespace

struct PdfWriter::Impl
{
    QSizeF page_size;
    std::vector<QByteArray> objects; // by number - 1; each the text between "obj" and "endobj"
    std::vector<int> pages;
    std::unique_ptr<PageCanvas> canvas;
    std::vector<std::unique_ptr<DocFont>> fonts;
    std::vector<std::pair<QRawFont, DocFont*>> font_of_engine;
    QHash<qint64, QByteArray> image_names; // QImage::cacheKey -> resource name
    std::vector<std::pair<QByteArray, int>> images;
    // libdeflate's level 1: measured on the 46 example invoices, half the time of zlib's level 2 with 3 % fewer
    // bytes; its default level saves another 6 % of the bytes for twice the time.
    Deflater deflater{1};
    static constexpr int kCatalog = 1, kPages = 2, kResources = 3;

    int reserve()
    {
        objects.emplace_back();
        return static_cast<int>(objects.size());
    }
    int add(QByteArray body)
    {
        objects.push_back(std::move(body));
        return static_cast<int>(objects.size());
    }
    static QByteArray stream(const QByteArray& dict_entries, const QByteArray& data)
    {
        return "<<" + dict_entries + " /Length " + QByteArray::number(data.size()) + ">>\nstream\n" + data +
               "\nendstream";
    }
    int add_stream(const QByteArray& dict_entries, const QByteArray& data)
    {
        const QByteArray packed = deflater.pack(data);
        if (!packed.isEmpty())
            return add(stream(dict_entries + " /Filter /FlateDecode", packed));
        return add(stream(dict_entries, data));
    }

    DocFont* font(const QRawFont& raw)
    {
        for (const auto& [engine, f] : font_of_engine)
            if (engine == raw)
                return f;
        std::shared_ptr<const Face> face = face_for(raw);
        DocFont* found = nullptr;
        for (const auto& f : fonts)
            if (f->face == face)
                found = f.get();
        if (!found) {
            fonts.push_back(std::make_unique<DocFont>());
            found = fonts.back().get();
            found->face = std::move(face);
            found->resource = "F" + QByteArray::number(fonts.size());
        }
        font_of_engine.emplace_back(raw, found);
        return found;
    }

    QByteArray image(const QImage& source)
    {
        if (const auto it = image_names.constFind(source.cacheKey()); it != image_names.cend())
            return *it;
        const int w = source.width(), h = source.height();
        QByteArray pixels, alpha;
        QByteArray space = "/DeviceRGB";
        int bits = 8;
        QByteArray decode;
        const bool bilevel = (source.format() == QImage::Format_Mono || source.format() == QImage::Format_MonoLSB) &&
                             source.colorCount() == 2 &&
                             ((source.color(0) == qRgb(255, 255, 255) && source.color(1) == qRgb(0, 0, 0)) ||
                              (source.color(0) == qRgb(0, 0, 0) && source.color(1) == qRgb(255, 255, 255)));
        if (bilevel) {
            // A QR code stays one bit per pixel: an eighth of the grey image to compress.
            const QImage mono = source.convertToFormat(QImage::Format_Mono);
            space = "/DeviceGray";
            bits = 1;
            if (mono.color(0) == qRgb(255, 255, 255))
                decode = " /Decode [1 0]"; // bit 1 is black here, white in DeviceGray
            const qsizetype row = (qsizetype(w) + 7) / 8;
            pixels.reserve(row * h);
            for (int y = 0; y < h; ++y)
                pixels.append(reinterpret_cast<const char*>(mono.constScanLine(y)), row);
        } else if (source.hasAlphaChannel()) {
            const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
            bool any_alpha = false;
            pixels.reserve(qsizetype(w) * h * 3);
            alpha.reserve(qsizetype(w) * h);
            for (int y = 0; y < h; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
                for (int x = 0; x < w; ++x) {
                    const QRgb p = line[x];
                    pixels += char(qRed(p));
                    pixels += char(qGreen(p));
                    pixels += char(qBlue(p));
                    alpha += char(qAlpha(p));
                    any_alpha = any_alpha || qAlpha(p) != 255;
                }
            }
            if (!any_alpha)
                alpha.clear();
        } else if (source.allGray()) {
            const QImage gray = source.convertToFormat(QImage::Format_Grayscale8);
            space = "/DeviceGray";
            pixels.reserve(qsizetype(w) * h);
            for (int y = 0; y < h; ++y)
                pixels.append(reinterpret_cast<const char*>(gray.constScanLine(y)), w);
        } else {
            const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
            pixels.reserve(qsizetype(w) * h * 3);
            for (int y = 0; y < h; ++y)
                pixels.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), qsizetype(w) * 3);
        }
        const QByteArray size = " /Width " + QByteArray::number(w) + " /Height " + QByteArray::number(h);
        QByteArray dict = "/Type /XObject /Subtype /Image" + size + " /BitsPerComponent " + QByteArray::number(bits) +
                          " /ColorSpace " + space + decode;
        if (!alpha.isEmpty()) {
            const int mask = add_stream(
                "/Type /XObject /Subtype /Image" + size + " /BitsPerComponent 8 /ColorSpace /DeviceGray", alpha);
            dict += " /SMask " + QByteArray::number(mask) + " 0 R";
        }
        const int obj = add_stream(dict, pixels);
        const QByteArray name = "Im" + QByteArray::number(images.size() + 1);
        images.emplace_back(name, obj);
        image_names.insert(source.cacheKey(), name);
        return name;
    }

    void end_page()
    {
        if (!canvas)
            return;
        const int contents =
            add_stream(QByteArray(), QByteArray(canvas->content.data(), qsizetype(canvas->content.size())));
        canvas.reset();
        pages.push_back(add("<</Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(page_size.width()) + ' ' +
                            num(page_size.height()) + "] /Resources 3 0 R /Contents " + QByteArray::number(contents) +
                            " 0 R>>"));
    }

    // The font program: the subset in its stream, the descriptor key naming it and the CIDFont's subtype.
    struct Program
    {
        QByteArray file_key, cid_subtype, cid_extra;
    };

    Program write_program(const DocFont& font)
    {
        const Face& face = *font.face;
        QString error;
        if (face.outlines == Outlines::Cff) {
            // Should the subsetter refuse, the whole program still maps the same glyph numbers.
            const QByteArray program =
                subset_cff(face.program, font.glyphs, &error).value_or(face.program.table("CFF "));
            return {"/FontFile3 " + QByteArray::number(add_stream(" /Subtype /CIDFontType0C", program)) + " 0 R",
                    "CIDFontType0", QByteArray()};
        }
        std::vector<quint16> glyphs = font.glyphs; // the subset may add components after the used ones
        std::optional<QByteArray> program = face.program.subset(glyphs, &error);
        QByteArray cid_to_gid = "/Identity";
        if (!program) {
            // A font our subsetter cannot read goes in whole, its codes mapped to its own glyph numbers.
            program = face.program.serialize();
            QByteArray map;
            for (quint16 glyph : font.glyphs) {
                char b[2];
                qToBigEndian<quint16>(glyph, b);
                map.append(b, 2);
            }
            cid_to_gid = QByteArray::number(add_stream(QByteArray(), map)) + " 0 R";
        }
        const int file = add_stream(" /Length1 " + QByteArray::number(program->size()), *program);
        return {"/FontFile2 " + QByteArray::number(file) + " 0 R", "CIDFontType2", " /CIDToGIDMap " + cid_to_gid};
    }

    // /W in runs of consecutive codes.
    static QByteArray widths_of(const DocFont& font)
    {
        std::vector<std::pair<quint16, double>> by_code;
        by_code.reserve(font.glyphs.size());
        for (size_t slot = 0; slot < font.glyphs.size(); ++slot)
            by_code.emplace_back(font.code_of_slot(slot), font.face->width_1000(font.glyphs[slot]));
        std::sort(by_code.begin(), by_code.end());
        QByteArray out = "[";
        for (size_t i = 0; i < by_code.size(); ++i) {
            const bool run_continues = i > 0 && by_code[i].first == by_code[i - 1].first + 1;
            if (!run_continues) {
                if (i > 0)
                    out += "] ";
                out += QByteArray::number(by_code[i].first) + " [";
            } else {
                out += ' ';
            }
            put_num(out, by_code[i].second);
        }
        return out + "]]";
    }

    int write_font(const DocFont& font)
    {
        const Face& face = *font.face;
        if (face.outlines == Outlines::Standard) {
            QByteArray widths;
            for (size_t code = 1; code < face.code_width.size(); ++code) {
                if (code > 1)
                    widths += ' ';
                put_num(widths, face.code_width[code]);
            }
            return add("<</Type /Font /Subtype /Type1 /BaseFont /" + face.standard_name + " /Encoding " +
                       standard_encoding() + " /FirstChar 1 /LastChar 255 /Widths [" + widths + "]>>");
        }
        const QByteArray base = subset_tag(font.glyphs) + '+' + face.postscript_name;
        const Program program = write_program(font);
        const int flags = 4 | (face.italic_angle != 0 ? 64 : 0); // symbolic, italic
        const int descriptor =
            add("<</Type /FontDescriptor /FontName /" + base + " /Flags " + QByteArray::number(flags) + " /FontBBox [" +
                nums({face.bbox[0], face.bbox[1], face.bbox[2], face.bbox[3]}) + "] /ItalicAngle " +
                num(face.italic_angle) + " /Ascent " + num(face.ascent) + " /Descent " + num(face.descent) +
                " /CapHeight " + num(face.cap_height) + " /StemV 80 " + program.file_key + ">>");
        const int cid_font =
            add("<</Type /Font /Subtype /" + program.cid_subtype + " /BaseFont /" + base +
                " /CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>>"
                " /FontDescriptor " +
                QByteArray::number(descriptor) + " 0 R /W " + widths_of(font) + program.cid_extra + ">>");
        const int to_unicode = add_stream(QByteArray(), to_unicode_cmap(font, font.glyphs.size()));
        return add("<</Type /Font /Subtype /Type0 /BaseFont /" + base + " /Encoding /Identity-H /DescendantFonts [" +
                   QByteArray::number(cid_font) + " 0 R] /ToUnicode " + QByteArray::number(to_unicode) + " 0 R>>");
    }

    QByteArray finish()
    {
        end_page();
        if (pages.empty()) {
            canvas = std::make_unique<PageCanvas>(*this, page_size.height());
            end_page();
        }
        QByteArray resources = "<</ProcSet [/PDF /Text /ImageB /ImageC]";
        QByteArray font_dict;
        for (const auto& f : fonts)
            if (f->face->outlines != Outlines::None) // faces drawn as shapes have no program and no text using them
                font_dict += " /" + f->resource + ' ' + QByteArray::number(write_font(*f)) + " 0 R";
        if (!font_dict.isEmpty())
            resources += " /Font <<" + font_dict + ">>";
        if (!images.empty()) {
            resources += " /XObject <<";
            for (const auto& [name, obj] : images)
                resources += " /" + name + ' ' + QByteArray::number(obj) + " 0 R";
            resources += ">>";
        }
        objects[kResources - 1] = resources + ">>";
        QByteArray kids;
        for (int p : pages)
            kids += (kids.isEmpty() ? "" : " ") + QByteArray::number(p) + " 0 R";
        objects[kPages - 1] = "<</Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + ">>";
        objects[kCatalog - 1] = "<</Type /Catalog /Pages 2 0 R>>";

        qsizetype total = 64;
        for (const QByteArray& o : objects)
            total += o.size() + 32;
        QByteArray out;
        out.reserve(total + 20 * qsizetype(objects.size() + 1) + 128);
        out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        std::vector<qsizetype> offsets;
        offsets.reserve(objects.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            offsets.push_back(out.size());
            out += QByteArray::number(qulonglong(i + 1)) + " 0 obj\n";
            out += objects[i];
            out += "\nendobj\n";
        }
        const qsizetype xref = out.size();
        out += "xref\n0 " + QByteArray::number(qulonglong(objects.size() + 1)) + "\n0000000000 65535 f \n";
        for (qsizetype o : offsets)
            out += QByteArray::number(qlonglong(o)).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<</Size " + QByteArray::number(qulonglong(objects.size() + 1)) +
               " /Root 1 0 R>>\nstartxref\n" + QByteArray::number(qlonglong(xref)) + "\n%%EOF\n";
        objects.clear();
        return out;
    }
};

// ---------------------------------------------------------------- page canvas

namespace {

PageCanvas::PageCanvas(PdfWriter::Impl& doc, double page_height) : _doc(doc)
{
    // Flowables draw with y growing downwards from the page's top-left corner.
    content.reserve(1 << 16); // a page of item rows runs to tens of kilobytes
    content += "1 0 0 -1 0 ";
    put_num(content, page_height);
    content += " cm\n";
}

void PageCanvas::set_fill(const QColor& c)
{
    const ColorOperands ops(c);
    if (!(_states.back().fill == ops)) {
        content.append(ops.text, size_t(ops.size));
        content += " rg\n";
        _states.back().fill = ops;
    }
}

void PageCanvas::fill_rect(const QRectF& rect, const QColor& color)
{
    if (color.alpha() == 0)
        return;
    set_fill(color);
    put_nums(content, {rect.x(), rect.y(), rect.width(), rect.height()});
    content += " re f\n";
}

void PageCanvas::fill_path(const QPainterPath& path, const QColor& color, const QTransform& transform)
{
    if (color.alpha() == 0 || path.isEmpty())
        return;
    set_fill(color);
    const bool moved = !transform.isIdentity();
    if (moved) {
        content += "q ";
        put_nums(content,
                 {transform.m11(), transform.m12(), transform.m21(), transform.m22(), transform.dx(), transform.dy()});
        content += " cm\n";
    }
    put_path(path);
    content += path.fillRule() == Qt::WindingFill ? "f\n" : "f*\n";
    if (moved)
        content += "Q\n";
}

void PageCanvas::stroke_line(QPointF from, QPointF to, double width, const QColor& color, Qt::PenCapStyle cap)
{
    if (color.alpha() == 0)
        return;
    State& s = _states.back();
    const ColorOperands ops(color);
    if (!(s.stroke == ops)) {
        content.append(ops.text, size_t(ops.size));
        content += " RG\n";
        s.stroke = ops;
    }
    if (s.width != width) {
        put_num(content, width);
        content += " w\n";
        s.width = width;
    }
    const int pdf_cap = cap == Qt::SquareCap ? 2 : cap == Qt::RoundCap ? 1 : 0;
    if (s.cap != pdf_cap) {
        content += char('0' + pdf_cap);
        content += " J\n";
        s.cap = pdf_cap;
    }
    put_nums(content, {from.x(), from.y()});
    content += " m ";
    put_nums(content, {to.x(), to.y()});
    content += " l S\n";
}

void PageCanvas::draw_image(const QRectF& target, const QImage& image)
{
    if (image.isNull())
        return;
    const QByteArray name = _doc.image(image);
    content += "q ";
    put_nums(content, {target.width(), 0, 0, -target.height(), target.x(), target.y() + target.height()});
    content += " cm /";
    content.append(name.constData(), size_t(name.size()));
    content += " Do Q\n";
}

void PageCanvas::save()
{
    content += "q\n";
    _states.push_back(_states.back());
}

void PageCanvas::restore()
{
    if (_states.size() < 2)
        return;
    content += "Q\n";
    _states.pop_back();
}

void PageCanvas::clip_to(const QRectF& rect)
{
    put_nums(content, {rect.x(), rect.y(), rect.width(), rect.height()});
    content += " re W n\n";
}

void PageCanvas::put_path(const QPainterPath& path)
{
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isCurveTo() && i + 2 < path.elementCount()) {
            for (int k = 0; k < 3; ++k) {
                const QPainterPath::Element p = path.elementAt(i + k);
                put_nums(content, {p.x, p.y});
                content += ' ';
            }
            content += "c\n";
            i += 2;
            continue;
        }
        put_nums(content, {e.x, e.y});
        content += e.isMoveTo() ? " m\n" : " l\n";
    }
}

void PageCanvas::put_run(const QGlyphRun& run, QPointF origin, QStringView text, const QColor& color)
{
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    if (glyphs.isEmpty() || color.alpha() == 0)
        return;
    const QRawFont raw = run.rawFont();
    const double size = raw.pixelSize();
    DocFont* font = _doc.font(raw);
    const Face& face = *font->face;
    set_fill(color);
    const size_t count = static_cast<size_t>(glyphs.size());
    // Scratch kept by the canvas, so that a run allocates nothing once the longest run has been seen.
    std::vector<quint16>& codes = _codes;
    std::vector<double>& widths = _widths;
    codes.assign(count, 0);
    widths.assign(count, 0);
    // Glyphs that no font of the file can show (a bitmap face, a letter outside the standard encoding) are drawn
    // as shapes: same look, not searchable.
    std::vector<char>& shape = _shape;
    shape.assign(count, face.outlines == Outlines::None || size <= 0);
    // Letters that a standard face reaches only through /Differences (codes below 32) are missing from the
    // built-in faces of some viewers: they are drawn as shapes and set once more as invisible text below.
    std::vector<size_t>& hidden = _hidden;
    hidden.clear();
    if (face.outlines == Outlines::Standard) {
        for (size_t i = 0; i < count; ++i) {
            codes[i] = face.code_of_glyph.value(glyphs[qsizetype(i)], 0);
            widths[i] = face.code_width[codes[i]];
            if (!shape[i] && codes[i] != 0 && codes[i] < 0x20)
                hidden.push_back(i);
            shape[i] = shape[i] || codes[i] < 0x20;
        }
    } else if (!shape.front()) {
        note_glyphs(*font, glyphs, text, codes, widths);
    }
    const size_t before = content.size();
    for (size_t i = 0; i < count; ++i)
        if (shape[i])
            put_path(face.shape(raw, glyphs[qsizetype(i)]).translated(origin + positions[qsizetype(i)]));
    if (content.size() > before)
        content += "f\n";
    if (!hidden.empty()) {
        content += "q BT 3 Tr /";
        content.append(font->resource.constData(), size_t(font->resource.size()));
        content += ' ';
        put_num(content, size);
        content += " Tf\n";
        for (size_t i : hidden) {
            const QPointF p = origin + positions[qsizetype(i)];
            content += "1 0 0 -1 ";
            put_nums(content, {p.x(), p.y()});
            content += " Tm <";
            put_hex(content, codes[i], 2);
            content += "> Tj\n";
        }
        content += "ET Q\n";
    }
    if (std::find(shape.begin(), shape.end(), 0) == shape.end())
        return;

    content += "BT\n/";
    content.append(font->resource.constData(), size_t(font->resource.size()));
    content += ' ';
    put_num(content, size);
    content += " Tf\n";
    const int digits = face.outlines == Outlines::Standard ? 2 : 4;
    double pen_x = 0, line_y = 0;
    bool open = false;
    for (size_t i = 0; i < count; ++i) {
        if (shape[i])
            continue;
        const QPointF p = origin + positions[qsizetype(i)];
        if (!open || std::abs(p.y() - line_y) > 1e-3 || std::abs(p.x() - pen_x) * 1000 / size > 5000) {
            if (open)
                content += "] TJ\n";
            content += "1 0 0 -1 ";
            put_nums(content, {p.x(), p.y()});
            content += " Tm [";
            pen_x = p.x();
            line_y = p.y();
            open = true;
        } else {
            // TJ moves by the widths of the font; the difference to Qt's position goes in as an adjustment.
            const long adjust = std::lround((pen_x - p.x()) * 1000 / size);
            if (adjust != 0) {
                char buf[24];
                content.append(buf, std::to_chars(buf, std::end(buf), adjust).ptr - buf);
                pen_x -= adjust * size / 1000;
            }
        }
        content += '<';
        put_hex(content, codes[i], digits);
        content += '>';
        pen_x += widths[i] * size / 1000;
    }
    content += "] TJ\nET\n";
}

// An embedded face: the codes and widths of a run's glyphs, each glyph taking its slot on first use, and the
// character that each new glyph reads back as.
void PageCanvas::note_glyphs(DocFont& font, const QList<quint32>& glyphs, QStringView text, std::vector<quint16>& codes,
                             std::vector<double>& widths)
{
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        const auto glyph = static_cast<quint16>(glyphs[i]);
        codes[size_t(i)] = font.code_of_slot(font.slot(glyph));
        widths[size_t(i)] = font.face->width_1000(glyph);
    }
    // Each code reads back as the character that brought its glyph in; once every slot has its character, the
    // text has nothing left to give.
    if (font.untexted == 0)
        return;
    for (char32_t code : text.toUcs4()) {
        const quint16 glyph = font.face->glyph_of.value(code, 0);
        if (glyph == 0)
            continue;
        const auto it = font.slot_of.constFind(glyph);
        if (it != font.slot_of.cend() && *it != 0 && font.text_of[*it].isEmpty()) {
            font.text_of[*it] = QString::fromUcs4(&code, 1);
            font.untexted -= font.text_of[*it].isEmpty() ? 0 : 1;
        }
    }
}

void PageCanvas::draw_text(const LaidOutText& layout, QPointF origin)
{
    const QString text = layout.text();
    for (const LaidOutText::Run& run : layout.glyph_runs())
        put_run(run.glyphs, origin, QStringView(text).mid(run.from, run.length), run.color);
}

} // namespace

// ---------------------------------------------------------------- writer

PdfWriter::PdfWriter(QSizeF page_size_pt) : _d(std::make_unique<Impl>())
{
    _d->page_size = page_size_pt;
    for (int i = 0; i < Impl::kResources; ++i)
        _d->reserve();
}

PdfWriter::~PdfWriter() = default;

Canvas& PdfWriter::new_page()
{
    _d->end_page();
    _d->canvas = std::make_unique<PageCanvas>(*_d, _d->page_size.height());
    return *_d->canvas;
}

QByteArray PdfWriter::finish()
{
    return _d->finish();
}

} // namespace mirelund::pdf
