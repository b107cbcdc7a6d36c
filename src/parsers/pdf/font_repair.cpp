#include "parsers/pdf/font_repair.h"

#include "parsers/pdf/deflater.h"
#include "parsers/pdf/pdf_template.h"
#include "parsers/pdf/truetype_font.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>

namespace mirelund {

namespace {

// The written file must open again without a single complaint, with every object readable.
bool reads_back_cleanly(const std::shared_ptr<Buffer>& buffer)
{
    try {
        QPDF check;
        check.setSuppressWarnings(true);
        check.processMemoryFile("repaired", reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        for (QPDFObjectHandle& obj : check.getAllObjects())
            if (obj.isStream() && obj.getDict().hasKey("/Length1"))
                obj.getStreamData(qpdf_dl_generalized);
        check.getAllPages();
        return !check.anyWarnings();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

QByteArray _fix_pdf_font_cmaps(const QByteArray& pdf)
{
    try {
        QPDF doc;
        doc.setSuppressWarnings(true);
        doc.processMemoryFile("pdf", pdf.constData(), static_cast<size_t>(pdf.size()));
        if (doc.anyWarnings()) {
            qCDebug(lcPdf) << "_fix_pdf_font_cmaps: PDF needed recovery to open, left unchanged";
            return pdf;
        }
        int repaired = 0;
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
                const std::shared_ptr<Buffer> data = obj.getStreamData(qpdf_dl_generalized);
                program = QByteArray(reinterpret_cast<const char*>(data->getBuffer()),
                                     static_cast<qsizetype>(data->getSize()));
            } catch (const std::exception&) {
                continue; // cannot be inflated: left alone without a message
            }
            QByteArray fixed;
            QString error;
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
            const QByteArray packed = deflater.pack(fixed);
            if (packed.isEmpty()) {
                qCWarning(lcPdf) << "_fix_pdf_font_cmaps: skipped font object — compression failed";
                continue;
            }
            obj.replaceStreamData(packed.toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                                  QPDFObjectHandle::newNull());
            dict.replaceKey("/Length1", QPDFObjectHandle::newInteger(fixed.size()));
            qCInfo(lcPdf).noquote()
                << QStringLiteral("_fix_pdf_font_cmaps: added Windows cmap to font obj %1").arg(number);
            ++repaired;
        }
        if (repaired == 0)
            return pdf;

        QPDFWriter writer(doc);
        writer.setOutputMemory();
        writer.setDecodeLevel(qpdf_dl_none); // every other stream keeps its bytes
        writer.setCompressStreams(false);
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.setLinearization(false);
        writer.write();
        const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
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
