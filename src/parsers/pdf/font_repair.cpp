/*
 * Rewrites a PDF so that each embedded TrueType program (a stream with /Length1) whose cmap has a
 * Macintosh subtable but no Windows one gains a Windows subtable from add_windows_cmap. A byte
 * scan of the file first tries to show that no program would change. Only when it cannot, qpdf
 * opens the document, and each font stream is inflated, repaired, repacked with Deflater and put
 * back. The rewritten file must then read back through qpdf without a warning. Any warning,
 * exception or failed read-back returns the input bytes unchanged.
 */
#include "parsers/pdf/font_repair.h"

#include "parsers/pdf/deflater.h"
#include "parsers/pdf/pdf_template.h"
#include "parsers/pdf/truetype_font.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include <exception>

namespace mirelund {

namespace {

// The written file must open again without a single complaint, with every object readable.
bool reads_back_cleanly(const std::shared_ptr<Buffer>& buffer)
{
    // setSuppressWarnings only silences the output; anyWarnings still reports whether qpdf had to
    // recover anything while reading. Every exception counts as a failed read.
    try {
        QPDF check;
        check.setSuppressWarnings(true);
        check.processMemoryFile("repaired", reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        // Only the font streams are decoded in full, since they are the streams the repair
        // rewrites; a stream that cannot be decoded throws and fails the check.
        for (QPDFObjectHandle& obj : check.getAllObjects())
            if (obj.isStream() && obj.getDict().hasKey("/Length1"))
                obj.getStreamData(qpdf_dl_generalized);
        // Walking the page tree makes qpdf resolve every page object, so a page tree that the
        // rewrite broke warns or throws here.
        check.getAllPages();
        return !check.anyWarnings();
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the repair would leave a font program alone: no cmap, a Windows subtable already, or no Macintosh one.
bool program_stays(const QByteArray& program)
{
    // A program that does not parse gives false ("not known to stay"), which sends the file to the
    // full qpdf path rather than skipping it.
    const auto font = TrueTypeFont::parse(program);
    if (!font)
        return false;
    if (!font->has_table("cmap"))
        return true;
    const auto records = cmap_records(font->table("cmap"));
    if (!records)
        return false;
    bool mac = false;
    // OpenType platform 3 is Windows and 1 is Macintosh. One Windows record is enough to leave the
    // program alone, whatever else the cmap holds.
    for (const CmapRecord& r : *records) {
        if (r.platform == 3)
            return true;
        mac = mac || r.platform == 1;
    }
    // Neither a Windows nor a Macintosh record: there is no mapping to copy, so the program stays.
    return !mac;
}

// Skips spaces, then reads up to 12 decimal digits, which keeps the value far from overflow. It
// returns -1 when there is no digit or when a thirteenth digit follows. Examples: "  1234>" gives
// 1234; "12a" gives 12; "1234567890123" gives -1.
qsizetype number_after(const QByteArray& text, qsizetype at)
{
    while (at < text.size() && text[at] == ' ')
        ++at;
    qsizetype value = 0, digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 12; ++at, ++digits)
        value = value * 10 + (text[at] - '0');
    return digits > 0 && (at == text.size() || text[at] < '0' || text[at] > '9') ? value : -1;
}

// A quick look at every font program of a file laid out as our writer and this repair write them (direct
// /Length, the stream after a line end): true when the repair would change none of them. Anything else, or any
// doubt, is false and leaves the decision to the full reading.
bool nothing_to_repair(const QByteArray& pdf)
{
    // For each "/Length1", the stream dictionary is taken as the text from the nearest "<<" before
    // it to the next ">>" after it; any layout this reading does not fit returns false.
    for (qsizetype at = pdf.indexOf("/Length1"); at >= 0; at = pdf.indexOf("/Length1", at + 1)) {
        const qsizetype open = pdf.lastIndexOf("<<", at), stream = pdf.indexOf(">>", at);
        if (open < 0 || stream < 0)
            return false;
        const QByteArray dict = pdf.mid(open, stream - open);
        // The trailing space keeps "/Length1" from matching, and the +8 skips the eight characters
        // of "/Length ".
        const qsizetype length_key = dict.indexOf("/Length ");
        const qsizetype length = length_key < 0 ? -1 : number_after(dict, length_key + 8);
        // at - open is the offset of "/Length1" inside dict, and +8 steps past its eight
        // characters to the number.
        const qsizetype unpacked = number_after(dict, at - open + 8);
        qsizetype data = pdf.indexOf("stream", stream);
        // The "stream" keyword must follow ">>" within 4 bytes, and " R" anywhere in the
        // dictionary means an indirect value whose number is not in the text, so the scan gives
        // up.
        if (length < 0 || unpacked < 0 || data < 0 || data - stream > 4 || dict.indexOf(" R") >= 0)
            return false;
        // Six bytes skip "stream". PDF then requires CRLF or LF before the data, and a bare CR or
        // anything else is left to qpdf.
        data += 6;
        if (pdf.mid(data, 2) == "\r\n")
            data += 2;
        else if (data < pdf.size() && pdf[data] == '\n')
            ++data;
        else
            return false;
        // The declared /Length must stay inside the file, and "endstream" must come within two
        // bytes (an end of line) of the data's end.
        if (data + length > pdf.size() || pdf.indexOf("endstream", data + length) > data + length + 2)
            return false;
        QByteArray program = pdf.mid(data, length);
        // A Flate program is inflated into a buffer of exactly /Length1 bytes; any zlib error or a
        // different inflated size returns false. Any other filter is not decoded here and also
        // gives false.
        if (dict.contains("FlateDecode")) {
            QByteArray plain(unpacked, Qt::Uninitialized);
            uLongf size = static_cast<uLongf>(plain.size());
            if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &size,
                           reinterpret_cast<const Bytef*>(program.constData()),
                           static_cast<uLong>(program.size())) != Z_OK ||
                size != static_cast<uLongf>(unpacked))
                return false;
            program = plain;
        } else if (dict.contains("/Filter")) {
            return false;
        }
        if (!program_stays(program))
            return false;
    }
    // Also true when the file holds no "/Length1" at all.
    return true;
}

} // namespace

// Every path out of this function returns either the repaired file or pdf itself, so a caller can
// always use the result.
QByteArray _fix_pdf_font_cmaps(const QByteArray& pdf)
{
    // Our own files never need the repair; telling so takes far less than opening them with qpdf.
    if (nothing_to_repair(pdf))
        return pdf;
    try {
        QPDF doc;
        doc.setSuppressWarnings(true);
        doc.processMemoryFile("pdf", pdf.constData(), static_cast<size_t>(pdf.size()));
        // Warnings while opening mean that qpdf rebuilt something, such as a damaged
        // cross-reference table; writing that back would change more than the fonts.
        if (doc.anyWarnings()) {
            qCDebug(lcPdf) << "_fix_pdf_font_cmaps: PDF needed recovery to open, left unchanged";
            return pdf;
        }
        // Counts the rewritten streams; at zero the file is returned as it came, without qpdf
        // writing it.
        int repaired = 0;
        // One compressor serves every repaired stream of the document.
        Deflater deflater;
        for (QPDFObjectHandle& obj : doc.getAllObjects()) {
            if (!obj.isStream())
                continue;
            QPDFObjectHandle dict = obj.getDict();
            if (!dict.hasKey("/Length1"))
                continue;
            const int number = obj.getObjectID();
            QByteArray program;
            try {
                // Decoded with the generalized filters that qpdf supports; the repair works on the
                // plain program bytes.
                const std::shared_ptr<Buffer> data = obj.getStreamData(qpdf_dl_generalized);
                program = QByteArray(reinterpret_cast<const char*>(data->getBuffer()),
                                     static_cast<qsizetype>(data->getSize()));
            } catch (const std::exception&) {
                continue; // cannot be inflated: left alone without a message
            }
            QByteArray fixed;
            QString error;
            // Only CmapRepair::Added goes on to repacking; every other outcome leaves this
            // stream's bytes as they are.
            switch (add_windows_cmap(program, &fixed, &error)) {
            case CmapRepair::Added:
                break;
            case CmapRepair::Failed:
                qCWarning(lcPdf).noquote()
                    << QStringLiteral("_fix_pdf_font_cmaps: skipped font object — %1").arg(error);
                continue;
            case CmapRepair::NoCmap: // CID-keyed subsets: viewers never need a cmap for them
            case CmapRepair::HasWindowsMap:
            case CmapRepair::NoMacintoshMap:
                continue;
            }
            // The repaired program is packed as a zlib stream, which is what the /FlateDecode
            // filter set below expects.
            const QByteArray packed = deflater.pack(fixed);
            if (packed.isEmpty()) {
                qCWarning(lcPdf) << "_fix_pdf_font_cmaps: skipped font object — compression failed";
                continue;
            }
            // The new data replaces the old with the /FlateDecode filter and null decode
            // parameters, so the old filter settings no longer apply.
            obj.replaceStreamData(packed.toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                                  QPDFObjectHandle::newNull());
            // /Length1 gives the unpacked size of the program, so it takes the size of the
            // repaired program, not of the packed bytes.
            dict.replaceKey("/Length1", QPDFObjectHandle::newInteger(fixed.size()));
            qCInfo(lcPdf).noquote()
                << QStringLiteral("_fix_pdf_font_cmaps: added Windows cmap to font obj %1").arg(number);
            ++repaired;
        }
        if (repaired == 0)
            return pdf;

        // The writer settings copy unchanged streams as they are, add no compression, use no
        // object streams and no linearization, so that the output differs from the input mostly in
        // the repaired fonts.
        QPDFWriter writer(doc);
        writer.setOutputMemory();
        writer.setDecodeLevel(qpdf_dl_none); // every other stream keeps its bytes
        writer.setCompressStreams(false);
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.setLinearization(false);
        writer.write();
        const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        // The repaired file is only returned after reads_back_cleanly has opened it again and read
        // every font stream and the page tree without a warning.
        if (!out || !reads_back_cleanly(out)) {
            qCWarning(lcPdf) << "_fix_pdf_font_cmaps: repaired PDF did not read back, left unchanged";
            return pdf;
        }
        return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), static_cast<qsizetype>(out->getSize()));
    } catch (const std::exception& e) {
        qCWarning(lcPdf).noquote() << QStringLiteral("_fix_pdf_font_cmaps: PDF left unchanged — %1").arg(e.what());
        return pdf;
    }
}

} // namespace mirelund
