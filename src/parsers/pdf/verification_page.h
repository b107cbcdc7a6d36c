#pragma once
#include "parsers/pdf/layout_engine.h"
#include "parsers/pdf/pdf_styles.h"
#include "parsers/pdf/qr_code.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

namespace mirelund {

// Production address of the KSeF QR-verification service; the KOD I link uses it whatever environment is active.
inline constexpr const char* KSEF_QR_BASE_URL = "https://qr.ksef.mf.gov.pl";

// The KOD I link of an invoice: base/invoice/{NIP}/{DD-MM-RRRR}/{SHA-256 of the exact XML bytes, Base64URL}.
QString build_kod_i_link(const QByteArray& xml_bytes, const QString& seller_nip, const QString& issue_date,
                         const QString& base_url = QString::fromLatin1(KSEF_QR_BASE_URL));

// A QR code of text (byte mode, level M raised when it fits the same version) as PNG: scale pixels per module,
// border modules of quiet zone. Empty when the text cannot be encoded.
QByteArray render_qr_png(const QString& text, int scale = 8, int border = 2);
// The same picture as a bilevel image (white 0, black 1), for drawing without a PNG round trip; null on failure.
QImage render_qr_image(const QString& text, int scale = 8, int border = 2);

struct QrImage
{
    bool success = false;
    QString error;
    QByteArray png;
    QString url;
};

// Reads the XML file and makes its KOD I link and QR image; an unreadable file is a failure.
QrImage _generate_qr_image(const QString& xml_path, const QString& seller_nip, const QString& issue_date,
                           const QString& base_url = QString::fromLatin1(KSEF_QR_BASE_URL));

// The flowables of the verification page (starting with a page break). The image is handed over in memory,
// so no temporary file is involved. Empty with an error when the template's values cannot be used.
std::vector<pdf::FlowablePtr> _build_page2_flowables(const QByteArray& qr_png_bytes, const QString& url,
                                                     const QString& ksef_number, const QString& system_info,
                                                     const PdfStyles& styles, const PdfTemplateConfig* tpl,
                                                     QString* error = nullptr);
std::vector<pdf::FlowablePtr> _build_page2_flowables(const QImage& qr_image, const QString& url,
                                                     const QString& ksef_number, const QString& system_info,
                                                     const PdfStyles& styles, const PdfTemplateConfig* tpl,
                                                     QString* error = nullptr);
// The same page with the code drawn as vector squares from its module matrix.
std::vector<pdf::FlowablePtr> _build_page2_flowables(const QrMatrix& qr, const QString& url, const QString& ksef_number,
                                                     const QString& system_info, const PdfStyles& styles,
                                                     const PdfTemplateConfig* tpl, QString* error = nullptr);

} // namespace mirelund
