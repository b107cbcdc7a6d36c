#pragma once
// A small TrueType table editor: reads the table directory, reads and extends the cmap table and writes the font
// back with its directory, offsets, checksums and head.checkSumAdjustment recomputed.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace mirelund {

class TrueTypeFont
{
public:
    // Parses a single TrueType font (not a collection, not CFF outlines); nullopt with an error otherwise.
    static std::optional<TrueTypeFont> parse(const QByteArray& data, QString* error = nullptr);

    bool has_table(const QByteArray& tag) const { return _tables.count(tag) > 0; }
    QByteArray table(const QByteArray& tag) const;
    void set_table(const QByteArray& tag, const QByteArray& bytes) { _tables[tag] = bytes; }

    // The font file: tables in tag order, 4-byte aligned, with fresh checksums.
    QByteArray serialize() const;

    // A font program holding only `glyphs`, renumbered in their order (glyphs[0] must be 0, .notdef). Components
    // of composite glyphs are appended to `glyphs` and renumbered too. Keeps the tables that a CID-keyed
    // embedding draws with (no cmap: the PDF maps codes to glyphs itself). Nullopt with an error on damage.
    std::optional<QByteArray> subset(std::vector<quint16>& glyphs, QString* error = nullptr) const;

private:
    quint32 _version = 0x00010000;
    std::map<QByteArray, QByteArray> _tables;
};

struct CmapRecord
{
    quint16 platform = 0;
    quint16 encoding = 0;
    quint32 offset = 0;
    quint16 format = 0;
};

// The encoding records of a cmap table; nullopt when the table is damaged.
std::optional<std::vector<CmapRecord>> cmap_records(const QByteArray& cmap, QString* error = nullptr);
// Code -> glyph of a subtable in format 0, 4 or 6 (glyph 0 entries left out); nullopt for other formats or damage.
std::optional<std::map<quint32, quint16>> read_cmap_subtable(const QByteArray& cmap, quint32 offset,
                                                             QString* error = nullptr);
// A format-4 subtable for codes up to 0xFFFF; empty when it would not fit the format.
QByteArray build_cmap_format4(const std::map<quint32, quint16>& mapping, quint16 language = 0);

enum class CmapRepair { Added, HasWindowsMap, NoMacintoshMap, NoCmap, Failed };

// Gives a font whose cmap lacks a Windows (platform 3) subtable a (3,1) format-4 subtable with the mapping of its
// first Macintosh subtable. *out receives the new font program when the result is Added.
CmapRepair add_windows_cmap(const QByteArray& font_program, QByteArray* out, QString* error = nullptr);

} // namespace mirelund
