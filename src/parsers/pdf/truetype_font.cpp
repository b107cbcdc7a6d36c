/*
 * Reads and rewrites sfnt font programs whose outlines are in a glyf table. parse splits the table
 * directory into one byte array per tag; subset and add_windows_cmap build new tables from those
 * arrays and pass them to serialize, which lays out a fresh directory and recomputes the
 * checksums. cmap_records, read_cmap_subtable and build_cmap_format4 list the encoding records,
 * turn a format 0, 4 or 6 subtable into a code-to-glyph map, and write such a map back as format
 * 4. Failures set the optional error text and yield nullopt or an empty array.
 */
#include "parsers/pdf/truetype_font.h"

#include <QtEndian>

#include <algorithm>
#include <set>

namespace mirelund {

namespace {

// Big-endian reads with no bounds check: the offset plus the width must lie inside d, so callers
// check sizes first.
quint16 u16(const QByteArray& d, qsizetype at)
{
    return qFromBigEndian<quint16>(d.constData() + at);
}
quint32 u32(const QByteArray& d, qsizetype at)
{
    return qFromBigEndian<quint32>(d.constData() + at);
}
void put16(QByteArray& d, quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    d.append(b, 2);
}
void put32(QByteArray& d, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    d.append(b, 4);
}

// Sets the error text only when the caller asked for one; callers pair its false with std::nullopt
// through the comma operator.
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// The sfnt table checksum: the data zero-padded to a multiple of four bytes, summed as big-endian
// 32-bit words modulo 2^32.
quint32 checksum(const QByteArray& data)
{
    quint32 sum = 0;
    QByteArray padded = data;
    while (padded.size() % 4)
        padded.append('\0');
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += u32(padded, i);
    return sum;
}

// Largest power of two not above n, and its exponent.
std::pair<quint16, quint16> power_of_two_floor(quint16 n)
{
    // For n = 9 this gives {8, 3}; n = 0 gives {1, 0}. Callers scale p by the entry size to get
    // searchRange.
    quint16 p = 1, e = 0;
    while (p * 2 <= n) {
        p *= 2;
        ++e;
    }
    return {p, e};
}

// Byte length of a cmap subtable from its own header.
std::optional<quint32> subtable_length(const QByteArray& cmap, quint32 offset)
{
    if (offset + 4 > static_cast<quint32>(cmap.size()))
        return std::nullopt;
    // Formats below 8 keep a 16-bit length right after the format, format 14 a 32-bit one there,
    // and the others a 32-bit one after a reserved 16-bit word.
    const quint16 format = u16(cmap, offset);
    quint32 length = 0;
    if (format < 8) {
        length = u16(cmap, offset + 2);
    } else if (format == 14) {
        if (offset + 6 > static_cast<quint32>(cmap.size()))
            return std::nullopt;
        length = u32(cmap, offset + 2);
    } else {
        if (offset + 8 > static_cast<quint32>(cmap.size()))
            return std::nullopt;
        length = u32(cmap, offset + 4);
    }
    // A length under 4 cannot hold its own header; the sum is widened so a huge length cannot wrap
    // past the check.
    if (length < 4 || static_cast<quint64>(offset) + length > static_cast<quint64>(cmap.size()))
        return std::nullopt;
    return length;
}

} // namespace

std::optional<TrueTypeFont> TrueTypeFont::parse(const QByteArray& data, QString* error)
{
    if (data.size() < 12)
        return fail(error, "font program too short"), std::nullopt;
    TrueTypeFont font;
    font._version = u32(data, 0);
    // Only the two glyf-flavoured versions are accepted; a CFF-flavoured program fails here.
    if (font._version != 0x00010000 && font._version != 0x74727565) // 'true'
        return fail(error, QStringLiteral("not a TrueType font (version 0x%1)").arg(font._version, 8, 16, QChar('0'))),
               std::nullopt;
    const quint16 count = u16(data, 4);
    // Each directory record is 16 bytes: tag, checksum, offset, length. The stored checksums are
    // not checked; serialize recomputes them.
    if (count == 0 || 12 + 16 * qsizetype(count) > data.size())
        return fail(error, "damaged table directory"), std::nullopt;
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype rec = 12 + 16 * qsizetype(i);
        const QByteArray tag = data.mid(rec, 4);
        const quint32 offset = u32(data, rec + 8);
        const quint32 length = u32(data, rec + 12);
        if (static_cast<quint64>(offset) + length > static_cast<quint64>(data.size()))
            return fail(error, QStringLiteral("table %1 lies outside the font").arg(QString::fromLatin1(tag))),
                   std::nullopt;
        if (font._tables.count(tag))
            return fail(error, QStringLiteral("table %1 appears twice").arg(QString::fromLatin1(tag))), std::nullopt;
        font._tables[tag] = data.mid(offset, length);
    }
    // serialize writes checkSumAdjustment at head bytes 8 to 11, so a present head must reach past
    // them; a font without head is still accepted.
    if (font.has_table("head") && font.table("head").size() < 12)
        return fail(error, "head table too short"), std::nullopt;
    return font;
}

QByteArray TrueTypeFont::table(const QByteArray& tag) const
{
    auto it = _tables.find(tag);
    return it == _tables.end() ? QByteArray() : it->second;
}

QByteArray TrueTypeFont::serialize() const
{
    const quint16 count = static_cast<quint16>(_tables.size());
    // searchRange, entrySelector and rangeShift of the directory: for 9 tables they come to 128, 3
    // and 16.
    const auto [pow2, exponent] = power_of_two_floor(count);
    QByteArray out;
    put32(out, _version);
    put16(out, count);
    put16(out, pow2 * 16);
    put16(out, exponent);
    put16(out, count * 16 - pow2 * 16);

    QByteArray body;
    quint32 offset = 12 + 16 * quint32(count);
    qsizetype head_at = -1;
    for (const auto& [tag, bytes] : _tables) {
        QByteArray t = bytes;
        if (tag == "head")
            qToBigEndian<quint32>(0, t.data() + 8); // checkSumAdjustment counts as zero while summing
        out.append(tag);
        put32(out, checksum(t));
        put32(out, offset);
        put32(out, static_cast<quint32>(t.size()));
        if (tag == "head")
            head_at = offset;
        body.append(t);
        while (body.size() % 4)
            body.append('\0');
        offset = 12 + 16 * quint32(count) + static_cast<quint32>(body.size());
    }
    out.append(body);
    if (head_at >= 0)
        qToBigEndian<quint32>(0xB1B0AFBAu - checksum(out), out.data() + head_at + 8);
    return out;
}

// glyphs is read and extended: its order gives the new glyph numbers, and missing components of
// composite glyphs are appended, so on success the caller's vector lists every subset glyph in
// new-number order.
std::optional<QByteArray> TrueTypeFont::subset(std::vector<quint16>& glyphs, QString* error) const
{
    for (const char* tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf"})
        if (!has_table(tag))
            return fail(error, QStringLiteral("no %1 table").arg(QString::fromLatin1(tag))), std::nullopt;
    const QByteArray head = table("head"), hhea = table("hhea"), maxp = table("maxp");
    const QByteArray hmtx = table("hmtx"), loca = table("loca"), glyf = table("glyf");
    // Fields read below: indexToLocFormat at head 50, numberOfHMetrics at hhea 34, numGlyphs at
    // maxp 4.
    if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6)
        return fail(error, "head, hhea or maxp table too short"), std::nullopt;
    const bool long_loca = u16(head, 50) != 0;
    const quint16 num_glyphs = u16(maxp, 4);
    const quint16 num_metrics = u16(hhea, 34);
    // hmtx holds num_metrics four-byte advance and side-bearing pairs, then a two-byte side
    // bearing for each remaining glyph; loca holds one entry more than there are glyphs.
    if (num_metrics == 0 || num_metrics > num_glyphs ||
        qsizetype(num_metrics) * 4 + (qsizetype(num_glyphs) - num_metrics) * 2 > hmtx.size() ||
        (qsizetype(num_glyphs) + 1) * (long_loca ? 4 : 2) > loca.size())
        return fail(error, "hmtx or loca table too short"), std::nullopt;
    // Glyph 0 must keep number 0 in the subset; the first listed glyph becomes number 0.
    if (glyphs.empty() || glyphs.front() != 0)
        return fail(error, "a subset starts with glyph 0"), std::nullopt;

    auto glyph_start = [&](quint32 gid) -> quint32 { return long_loca ? u32(loca, gid * 4) : u16(loca, gid * 2) * 2u; };
    std::map<quint16, quint16> new_id;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (glyphs[i] >= num_glyphs)
            return fail(error, QStringLiteral("glyph %1 is not in the font").arg(glyphs[i])), std::nullopt;
        if (!new_id.emplace(glyphs[i], static_cast<quint16>(i)).second)
            return fail(error, QStringLiteral("glyph %1 is listed twice").arg(glyphs[i])), std::nullopt;
    }

    QByteArray out_glyf, out_loca, out_hmtx;
    // glyphs.size() is read afresh each pass, so components appended below are copied too, and
    // their own components in turn.
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const quint16 gid = glyphs[i];
        const quint32 start = glyph_start(gid), end = glyph_start(gid + 1u);
        if (start > end || end > static_cast<quint32>(glyf.size()))
            return fail(error, QStringLiteral("glyph %1 lies outside glyf").arg(gid)), std::nullopt;
        QByteArray data = glyf.mid(start, end - start);
        // A negative contour count marks a composite; its component records follow the 10-byte
        // glyph header.
        if (data.size() >= 10 && qint16(u16(data, 0)) < 0) {
            // Composite: every component must come along, under its new number.
            qsizetype at = 10;
            for (;;) {
                if (at + 4 > data.size())
                    return fail(error, QStringLiteral("composite glyph %1 is cut short").arg(gid)), std::nullopt;
                const quint16 flags = u16(data, at);
                const quint16 component = u16(data, at + 2);
                if (component >= num_glyphs)
                    return fail(error, QStringLiteral("glyph %1 names a missing component").arg(gid)), std::nullopt;
                auto it = new_id.find(component);
                if (it == new_id.end()) {
                    if (glyphs.size() >= 0xFFFF)
                        return fail(error, "too many glyphs"), std::nullopt;
                    it = new_id.emplace(component, static_cast<quint16>(glyphs.size())).first;
                    glyphs.push_back(component);
                }
                // The component number is rewritten only in this copy of the glyph; the source
                // glyf is left unchanged.
                qToBigEndian<quint16>(it->second, data.data() + at + 2);
                // Each record is flags and glyph index, then two arguments of two bytes each when
                // bit 0 is set or of one byte each otherwise, then whatever transform the scale
                // bits name.
                at += 4 + ((flags & 0x0001) ? 4 : 2); // arguments as words or bytes
                if (flags & 0x0008)
                    at += 2; // one scale
                else if (flags & 0x0040)
                    at += 4; // x and y scale
                else if (flags & 0x0080)
                    at += 8; // two-by-two matrix
                // Bit 0x0020 says another component follows; instructions after the last one stay
                // in the copied bytes as they are.
                if (!(flags & 0x0020))
                    break; // no more components
            }
        }
        // The new loca is always long: one offset before each glyph, and after the loop one
        // closing offset; glyphs are padded to four bytes.
        put32(out_loca, static_cast<quint32>(out_glyf.size()));
        out_glyf.append(data);
        while (out_glyf.size() % 4)
            out_glyf.append('\0');
        // Every subset glyph gets a full metric pair. A glyph past the long metrics takes the last
        // advance and its side bearing from the trailing array: with num_metrics 3, glyph 5 reads
        // its advance at byte 8 and its side bearing at byte 16.
        const quint16 metric = std::min<quint16>(gid, num_metrics - 1);
        put16(out_hmtx, u16(hmtx, metric * 4));
        put16(out_hmtx,
              gid < num_metrics ? u16(hmtx, gid * 4 + 2) : u16(hmtx, num_metrics * 4 + (gid - num_metrics) * 2));
    }
    put32(out_loca, static_cast<quint32>(out_glyf.size()));

    const auto count = static_cast<quint16>(glyphs.size());
    TrueTypeFont sub;
    sub._version = 0x00010000;
    // The header fields must agree with the rebuilt tables: long loca offsets, and count both as
    // glyph count and as number of long metrics.
    QByteArray new_head = head, new_hhea = hhea, new_maxp = maxp;
    qToBigEndian<quint16>(1, new_head.data() + 50); // long offsets
    qToBigEndian<quint16>(count, new_hhea.data() + 34);
    qToBigEndian<quint16>(count, new_maxp.data() + 4);
    sub._tables["head"] = new_head;
    sub._tables["hhea"] = new_hhea;
    sub._tables["maxp"] = new_maxp;
    sub._tables["hmtx"] = out_hmtx;
    sub._tables["loca"] = out_loca;
    sub._tables["glyf"] = out_glyf;
    // The glyphs' instructions call into these; a viewer that hints needs them whole.
    for (const char* tag : {"cvt ", "fpgm", "prep"})
        if (has_table(tag))
            sub._tables[tag] = table(tag);
    return sub.serialize();
}

std::optional<std::vector<CmapRecord>> cmap_records(const QByteArray& cmap, QString* error)
{
    if (cmap.size() < 4)
        return fail(error, "cmap table too short"), std::nullopt;
    // The cmap header is a version and a record count; each record is 8 bytes of platform,
    // encoding and 32-bit offset from the start of cmap.
    const quint16 count = u16(cmap, 2);
    if (4 + 8 * qsizetype(count) > cmap.size())
        return fail(error, "cmap encoding records run past the table"), std::nullopt;
    std::vector<CmapRecord> records;
    for (quint16 i = 0; i < count; ++i) {
        CmapRecord r;
        r.platform = u16(cmap, 4 + 8 * i);
        r.encoding = u16(cmap, 6 + 8 * i);
        r.offset = u32(cmap, 8 + 8 * i);
        if (!subtable_length(cmap, r.offset))
            return fail(error, QStringLiteral("cmap subtable %1 is damaged").arg(i)), std::nullopt;
        r.format = u16(cmap, r.offset);
        records.push_back(r);
    }
    return records;
}

std::optional<std::map<quint32, quint16>> read_cmap_subtable(const QByteArray& cmap, quint32 offset, QString* error)
{
    const auto length = subtable_length(cmap, offset);
    if (!length)
        return fail(error, "cmap subtable is damaged"), std::nullopt;
    const QByteArray t = cmap.mid(offset, *length);
    std::map<quint32, quint16> map;
    // Glyph 0 means unmapped, so such codes stay out of the map; a later mapping of the same code
    // replaces an earlier one.
    auto add = [&](quint32 code, quint16 glyph) {
        if (glyph != 0)
            map[code] = glyph;
    };
    switch (u16(t, 0)) {
    case 0:
        if (t.size() < 6 + 256)
            return fail(error, "format 0 subtable too short"), std::nullopt;
        for (int c = 0; c < 256; ++c)
            add(c, static_cast<quint8>(t[6 + c]));
        return map;
    case 6: {
        if (t.size() < 10)
            return fail(error, "format 6 subtable too short"), std::nullopt;
        const quint16 first = u16(t, 6), count = u16(t, 8);
        if (10 + 2 * qsizetype(count) > t.size())
            return fail(error, "format 6 glyph array runs past the subtable"), std::nullopt;
        for (quint16 i = 0; i < count; ++i)
            add(quint32(first) + i, u16(t, 10 + 2 * i));
        return map;
    }
    case 4: {
        if (t.size() < 14)
            return fail(error, "format 4 subtable too short"), std::nullopt;
        // Format 4 stores twice the segment count; the four parallel arrays follow the 14-byte
        // header, with a two-byte pad after the end codes.
        const quint16 segs = u16(t, 6) / 2;
        const qsizetype ends = 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs, ranges = deltas + 2 * segs;
        if (ranges + 2 * segs > t.size())
            return fail(error, "format 4 segments run past the subtable"), std::nullopt;
        for (quint16 s = 0; s < segs; ++s) {
            const quint16 end = u16(t, ends + 2 * s), start = u16(t, starts + 2 * s);
            const quint16 delta = u16(t, deltas + 2 * s), range = u16(t, ranges + 2 * s);
            // Code 0xFFFF only closes the table and is skipped; glyph arithmetic wraps modulo
            // 65536, as the format defines.
            for (quint32 c = start; c <= end && c != 0xFFFF; ++c) {
                if (range == 0) {
                    add(c, static_cast<quint16>(c + delta));
                    continue;
                }
                // A nonzero range offset counts bytes from the range entry itself: for segment 1
                // with range 6, code start + 2 reads the word at ranges + 2 + 6 + 4.
                const qsizetype at = ranges + 2 * s + range + 2 * qsizetype(c - start);
                if (at + 2 > t.size())
                    return fail(error, "format 4 glyph index outside the subtable"), std::nullopt;
                const quint16 g = u16(t, at);
                add(c, g == 0 ? 0 : static_cast<quint16>(g + delta));
            }
        }
        return map;
    }
    default:
        return fail(error, QStringLiteral("cmap subtable format %1 is not read").arg(u16(t, 0))), std::nullopt;
    }
}

QByteArray build_cmap_format4(const std::map<quint32, quint16>& mapping, quint16 language)
{
    struct Segment
    {
        quint16 start, end;
        std::vector<quint16> glyphs;
    };
    std::vector<Segment> segments;
    for (const auto& [code, glyph] : mapping) {
        // An empty result is a failure: codes of 0xFFFF or above cannot be mapped, nor can a table
        // longer than its 16-bit length field.
        if (code >= 0xFFFF)
            return {};
        // The mapping is ordered by code, so each run of consecutive codes becomes one segment:
        // codes 65, 66, 67 and 70 give segments 65 to 67 and 70 to 70.
        if (!segments.empty() && segments.back().end + 1u == code) {
            segments.back().end = static_cast<quint16>(code);
            segments.back().glyphs.push_back(glyph);
        } else {
            segments.push_back({static_cast<quint16>(code), static_cast<quint16>(code), {glyph}});
        }
    }
    segments.push_back({0xFFFF, 0xFFFF, {}}); // the closing segment every format-4 table needs

    const quint16 count = static_cast<quint16>(segments.size());
    std::vector<quint16> deltas(count, 0), ranges(count, 0);
    std::vector<quint16> glyph_array;
    for (quint16 i = 0; i < count; ++i) {
        const Segment& s = segments[i];
        if (s.glyphs.empty()) {
            // Delta 1 sends the closing code 0xFFFF to glyph 0 modulo 65536.
            deltas[i] = 1;
            continue;
        }
        bool constant = true;
        for (size_t k = 1; k < s.glyphs.size(); ++k)
            constant = constant && s.glyphs[k] == s.glyphs[0] + k;
        if (constant) {
            deltas[i] = static_cast<quint16>(s.glyphs[0] - s.start);
        } else {
            // Otherwise the range offset points from this entry across the remaining count - i
            // entries to the segment's first glyph in the array that follows: with 3 segments, at
            // segment 0 and 4 glyphs already placed, that is 6 + 8 = 14 bytes.
            ranges[i] = static_cast<quint16>(2 * (count - i) + 2 * glyph_array.size());
            glyph_array.insert(glyph_array.end(), s.glyphs.begin(), s.glyphs.end());
        }
    }
    // 16 bytes are the 14-byte header and the pad; the four segment arrays take 2 bytes each per
    // segment.
    const qsizetype length = 16 + 8 * qsizetype(count) + 2 * qsizetype(glyph_array.size());
    if (length > 0xFFFF)
        return {};
    const auto [pow2, exponent] = power_of_two_floor(count);
    QByteArray t;
    put16(t, 4);
    put16(t, static_cast<quint16>(length));
    put16(t, language);
    put16(t, count * 2);
    put16(t, pow2 * 2);
    put16(t, exponent);
    put16(t, count * 2 - pow2 * 2);
    for (const Segment& s : segments)
        put16(t, s.end);
    put16(t, 0); // reservedPad
    for (const Segment& s : segments)
        put16(t, s.start);
    for (quint16 d : deltas)
        put16(t, d);
    for (quint16 r : ranges)
        put16(t, r);
    for (quint16 g : glyph_array)
        put16(t, g);
    return t;
}

CmapRepair add_windows_cmap(const QByteArray& font_program, QByteArray* out, QString* error)
{
    const auto font = TrueTypeFont::parse(font_program, error);
    if (!font)
        return CmapRepair::Failed;
    if (!font->has_table("cmap"))
        return CmapRepair::NoCmap;
    const QByteArray cmap = font->table("cmap");
    const auto records = cmap_records(cmap, error);
    if (!records)
        return CmapRepair::Failed;
    // A font with any platform 3 record is left unchanged; otherwise the first Macintosh (platform
    // 1) record is the source.
    const CmapRecord* mac = nullptr;
    for (const CmapRecord& r : *records) {
        if (r.platform == 3)
            return CmapRepair::HasWindowsMap;
        if (r.platform == 1 && !mac)
            mac = &r;
    }
    if (!mac)
        return CmapRepair::NoMacintoshMap;
    // Only formats 0, 4 and 6 can be read, so any other Macintosh subtable fails the repair.
    const auto mapping = read_cmap_subtable(cmap, mac->offset, error);
    if (!mapping)
        return CmapRepair::Failed;
    const QByteArray windows = build_cmap_format4(*mapping);
    if (windows.isEmpty()) {
        fail(error, "mapping does not fit a format 4 subtable");
        return CmapRepair::Failed;
    }

    // New cmap: the old subtables copied once each (records may share one), then the Windows one.
    std::vector<std::pair<CmapRecord, QByteArray>> entries;
    std::map<quint32, QByteArray> bodies;
    for (const CmapRecord& r : *records)
        bodies[r.offset] = cmap.mid(r.offset, *subtable_length(cmap, r.offset));
    std::vector<CmapRecord> all = *records;
    // The new Windows record uses 0xFFFFFFFF only as the key of its body in bodies; its real
    // offset is set when the table is laid out.
    all.push_back(CmapRecord{3, 1, 0xFFFFFFFF, 4});
    bodies[0xFFFFFFFF] = windows;
    // Records are ordered by platform, then encoding; the stable sort keeps the original order
    // among equal pairs.
    std::stable_sort(all.begin(), all.end(), [](const CmapRecord& a, const CmapRecord& b) {
        return std::tie(a.platform, a.encoding) < std::tie(b.platform, b.encoding);
    });
    QByteArray table;
    put16(table, 0);
    put16(table, static_cast<quint16>(all.size()));
    std::map<quint32, quint32> placed; // old offset -> new offset
    // Subtables start after the 4-byte header and the 8-byte records; placed makes records that
    // shared a subtable share it again.
    quint32 next = 4 + 8 * quint32(all.size());
    QByteArray data;
    for (const CmapRecord& r : all) {
        if (!placed.count(r.offset)) {
            placed[r.offset] = next + static_cast<quint32>(data.size());
            data.append(bodies[r.offset]);
            while (data.size() % 4)
                data.append('\0');
        }
        put16(table, r.platform);
        put16(table, r.encoding);
        put32(table, placed[r.offset]);
    }
    table.append(data);

    // The other tables are copied unchanged; serialize recomputes the checksums for the new cmap.
    TrueTypeFont repaired = *font;
    repaired.set_table("cmap", table);
    *out = repaired.serialize();
    return CmapRepair::Added;
}

} // namespace mirelund
