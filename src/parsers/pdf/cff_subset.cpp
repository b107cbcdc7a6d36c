/*
 * Inspects and subsets the CFF outline table of a font for the PDF code. cff_is_cid_keyed parses
 * just enough of the CFF header, the Name INDEX and the Top DICT to find the ROS operator.
 * subset_cff gives harfbuzz the font's tables through a table callback and keeps glyph 0 plus the
 * requested glyphs at their original IDs. It copies the resulting CFF table out before the
 * harfbuzz objects are destroyed.
 */
#include "parsers/pdf/cff_subset.h"

#include <hb-subset.h>
#include <hb.h>

#include <memory>

namespace mirelund::pdf {

namespace {

// Lets unique_ptr release each harfbuzz object with its own destroy function, so every early
// return frees them.
template <typename T, void (*Destroy)(T*)> struct HbDeleter
{
    void operator()(T* p) const { Destroy(p); }
};
using FacePtr = std::unique_ptr<hb_face_t, HbDeleter<hb_face_t, hb_face_destroy>>;
using BlobPtr = std::unique_ptr<hb_blob_t, HbDeleter<hb_blob_t, hb_blob_destroy>>;
using InputPtr = std::unique_ptr<hb_subset_input_t, HbDeleter<hb_subset_input_t, hb_subset_input_destroy>>;

// Hands harfbuzz the tables straight from the face's copies; they outlive the hb_face made over them.
hb_blob_t* table_of(hb_face_t*, hb_tag_t tag, void* user)
{
    const auto* font = static_cast<const TrueTypeFont*>(user);
    // Rebuilds the four-character tag from its big-endian packing: HB_TAG('C','F','F',' ') gives
    // "CFF ".
    const char name[4] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
    const QByteArray data = font->table(QByteArray(name, 4));
    if (data.isEmpty())
        return nullptr;
    // The table is shared by QByteArray; keep one reference alive for as long as the blob.
    auto* keep = new QByteArray(data);
    // The blob's destroy callback deletes the copy, which drops that reference when harfbuzz lets
    // go of the blob.
    return hb_blob_create(keep->constData(), static_cast<unsigned>(keep->size()), HB_MEMORY_MODE_READONLY, keep,
                          [](void* p) { delete static_cast<QByteArray*>(p); });
}

// Reads 1 to 4 bytes as a big-endian number; callers check the range first. Example: bytes 01 02
// with size 2 give 258.
quint32 read_offset(const QByteArray& d, qsizetype at, int size)
{
    quint32 v = 0;
    for (int i = 0; i < size; ++i)
        v = v << 8 | quint8(d[at + i]);
    return v;
}

// The byte range [begin, end) of the first entry of the INDEX at `at`, and where the INDEX ends.
struct IndexSpan
{
    qsizetype first_begin = 0, first_end = 0, end = 0;
    quint16 count = 0;
};

// The INDEX layout is a 2-byte count, a 1-byte offset size, count+1 offsets, then the data.
// Offsets count from 1 at the byte before the data, which is why data is computed with -1.
std::optional<IndexSpan> read_index(const QByteArray& d, qsizetype at)
{
    if (at + 2 > d.size())
        return std::nullopt;
    IndexSpan span;
    span.count = quint16(quint8(d[at]) << 8 | quint8(d[at + 1]));
    // An empty INDEX is just its count, so it ends two bytes after at.
    if (span.count == 0) {
        span.end = at + 2;
        return span;
    }
    if (at + 3 > d.size())
        return std::nullopt;
    const int size = quint8(d[at + 2]);
    // Example: at=4, count=1 and size=1 put the offsets at 7..8 and data at 8, so offsets 1 and 5
    // give the first entry [9, 13) and the end at 13.
    const qsizetype offsets = at + 3, data = offsets + qsizetype(span.count + 1) * size - 1;
    if (size < 1 || size > 4 || data + 1 > d.size())
        return std::nullopt;
    const quint32 first = read_offset(d, offsets, size), second = read_offset(d, offsets + size, size);
    const quint32 last = read_offset(d, offsets + qsizetype(span.count) * size, size);
    // Rejects an offset below 1, decreasing values among the three offsets read, and data that
    // runs past the table.
    if (first < 1 || second < first || last < second || data + last > d.size())
        return std::nullopt;
    span.first_begin = data + first;
    span.first_end = data + second;
    span.end = data + last;
    return span;
}

} // namespace

std::optional<bool> cff_is_cid_keyed(const QByteArray& cff)
{
    if (cff.size() < 4)
        return std::nullopt;
    // The header's third byte is its own size, which is where the Name INDEX starts; the Top DICT
    // INDEX follows it.
    const auto names = read_index(cff, quint8(cff[2]));
    if (!names)
        return std::nullopt;
    const auto top = read_index(cff, names->end);
    // Only the first Top DICT is examined.
    if (!top || top->count == 0)
        return std::nullopt;
    // Walk the Top DICT's operands and operators; ROS (12 30) marks a CID-keyed font.
    for (qsizetype i = top->first_begin; i < top->first_end;) {
        const quint8 b = quint8(cff[i]);
        // Two-byte operators start with 12. Any other escape is skipped together with its second
        // byte.
        if (b == 12) {
            if (i + 1 < top->first_end && quint8(cff[i + 1]) == 30)
                return true;
            i += 2;
        } else if (b <= 21) {
            ++i;
        } else if (b == 28) {
            i += 3;
        } else if (b == 29) {
            i += 5;
        } else if (b == 30) { // a real number: nibbles up to the end nibble 0xf
            ++i;
            // Stops at the byte that holds the end nibble in either half, then steps past it.
            while (i < top->first_end && (quint8(cff[i]) & 0x0F) != 0x0F && (quint8(cff[i]) >> 4) != 0x0F)
                ++i;
            ++i;
        } else if (b >= 247 && b <= 254) {
            i += 2;
        } else {
            ++i;
        }
    }
    return false;
}

std::optional<QByteArray> subset_cff(const TrueTypeFont& tables, const std::vector<quint16>& glyphs, QString* error)
{
    auto fail = [&](const char* why) -> std::optional<QByteArray> {
        if (error)
            *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (!tables.has_table("CFF "))
        return fail("the face has no CFF outlines");
    // The face reads tables on demand through table_of with the font as user data, so tables must
    // stay alive while face exists; both live in this scope.
    const FacePtr face(hb_face_create_for_tables(table_of, const_cast<TrueTypeFont*>(&tables), nullptr));
    const InputPtr input(hb_subset_input_create_or_fail());
    if (!input)
        return fail("out of memory");
    hb_set_t* wanted = hb_subset_input_glyph_set(input.get());
    // Glyph 0 is always kept, and duplicates in glyphs are harmless because they go into a set.
    hb_set_add(wanted, 0);
    for (quint16 g : glyphs)
        hb_set_add(wanted, g);
    // Kept glyphs keep their original IDs, so glyph numbers already in use still index the subset.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
    const FacePtr result(hb_subset_or_fail(face.get(), input.get()));
    if (!result)
        return fail("harfbuzz could not subset the CFF program");
    const BlobPtr cff(hb_face_reference_table(result.get(), HB_TAG('C', 'F', 'F', ' ')));
    unsigned length = 0;
    const char* data = hb_blob_get_data(cff.get(), &length);
    if (!data || length == 0)
        return fail("the subset has no CFF table");
    // Copied into a QByteArray because the blob's bytes belong to the result face, which is freed
    // on return.
    return QByteArray(data, static_cast<qsizetype>(length));
}

} // namespace mirelund::pdf
