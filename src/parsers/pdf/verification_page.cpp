/*
 * Builds the KSeF "KOD I" verification link from an invoice's exact XML bytes, renders it as a QR
 * picture, and assembles the flowables of the verification page around that code.
 * _generate_qr_image reads the file, makes the link with build_kod_i_link and encodes it with
 * render_qr_png. The three _build_page2_flowables overloads accept the code as PNG bytes, a QImage
 * or a QrMatrix. Each wraps its form in a small make function and hands it to page2_flowables.
 * That function reads the template's QR sizes, page setup and rules, then returns the page, or an
 * empty list with an error.
 */
#include "parsers/pdf/verification_page.h"

#include "parsers/pdf/qr_code.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace mirelund {

namespace {

// OpenSSL's digest uses the processor's SHA extensions: several times Qt's own for a large invoice.
QByteArray sha256(const QByteArray& data)
{
    // The buffer is sized to the SHA-256 length up front so EVP_Digest writes straight into it.
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    unsigned int length = 0;
    // The OpenSSL result is used only when the call reports success and wrote exactly 32 bytes.
    // Otherwise Qt's hash computes the same digest, so the link never depends on which path ran.
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, EVP_sha256(), nullptr) == 1 &&
        length == SHA256_DIGEST_LENGTH)
        return digest;
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

} // namespace

QString build_kod_i_link(const QByteArray& xml_bytes, const QString& seller_nip, const QString& issue_date,
                         const QString& base_url)
{
    // The hash covers the bytes exactly as read, so any reformatting or re-encoding of the XML
    // yields a different link.
    const QByteArray digest = sha256(xml_bytes);
    // URL-safe Base64 without padding: the 32-byte digest always becomes 43 characters, with '-'
    // and '_' in place of '+' and '/'.
    const QString hash =
        QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QString date = issue_date;
    // Only dots are replaced, so a date in the form DD.MM.RRRR becomes DD-MM-RRRR and any other
    // form passes through unchanged.
    date.replace('.', '-');
    QString base = base_url;
    // Every trailing slash is removed, so "base//" and "base" both give exactly one slash before
    // "invoice".
    while (base.endsWith('/'))
        base.chop(1);
    return base + QStringLiteral("/invoice/") + seller_nip + '/' + date + '/' + hash;
}

QImage render_qr_image(const QString& text, int scale, int border)
{
    return qr_image(encode_qr(text), scale, border);
}

QByteArray render_qr_png(const QString& text, int scale, int border)
{
    // A text that cannot be encoded gives a null image, which ends here as an empty PNG.
    const QImage image = render_qr_image(text, scale, border);
    if (image.isNull())
        return {};
    QByteArray png;
    // The QBuffer writes into png, so the saved bytes are the return value without another copy.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

QrImage _generate_qr_image(const QString& xml_path, const QString& seller_nip, const QString& issue_date,
                           const QString& base_url)
{
    QrImage result;
    // The whole file is read here with no size limit of its own.
    QFile file(xml_path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read %1: %2").arg(xml_path, file.errorString());
        return result;
    }
    // The link is stored before encoding, so a result that fails on the QR step still carries its
    // URL.
    result.url = build_kod_i_link(file.readAll(), seller_nip, issue_date, base_url);
    result.png = render_qr_png(result.url);
    if (result.png.isEmpty()) {
        result.error = QStringLiteral("QR encoding failed");
        return result;
    }
    result.success = true;
    return result;
}

std::vector<pdf::FlowablePtr> _build_page2_flowables(const QByteArray& qr_png_bytes, const QString& url,
                                                     const QString& ksef_number, const QString& system_info,
                                                     const PdfStyles& styles, const PdfTemplateConfig* tpl,
                                                     QString* error)
{
    // Bytes that do not decode give a null QImage. That image's make function then returns null,
    // and the caller gets "QR image does not decode".
    return _build_page2_flowables(QImage::fromData(qr_png_bytes), url, ksef_number, system_info, styles, tpl, error);
}

namespace {

// The page around the code; make_code gives the code's flowable for its side in points, null when it has none.
template <typename MakeCode>
std::vector<pdf::FlowablePtr> page2_flowables(const MakeCode& make_code, const QString& url, const QString& ksef_number,
                                              const QString& system_info, const PdfStyles& styles,
                                              const PdfTemplateConfig* tpl, QString* error)
{
    // With no template given, a default-constructed configuration supplies the layout, page setup
    // and rules.
    const PdfTemplateConfig defaults;
    const PdfTemplateConfig& t = tpl ? *tpl : defaults;
    // Each failure writes its reason only when the caller asked for one, and always returns an
    // empty list.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::vector<pdf::FlowablePtr>{};
    };

    const Json layout = t.layout();
    const auto image_mm = layout.find("qr_image_size_mm");
    const auto column_mm = layout.find("qr_col_width_mm");
    // Both sizes must exist and be numbers. They are checked before anything is built, so a bad
    // template costs no image work.
    if (image_mm == layout.end() || !image_mm->is_number() || column_mm == layout.end() || !column_mm->is_number())
        return fail(QStringLiteral("QR sizes of the template cannot be used"));
    // When the page setup fails, the error stays as invoice_page_setup wrote it, and an empty list
    // is returned without overwriting it.
    const auto setup = invoice_page_setup(t, error);
    if (!setup)
        return {};
    // The code is made at its final side length, square, before the rules, so a missing image is
    // reported ahead of any rule problem.
    const pdf::FlowablePtr image = make_code(image_mm->get<double>() * MM);
    if (!image)
        return fail(QStringLiteral("QR image does not decode"));
    pdf::FlowablePtr rule_top = _hr(&t, error);
    pdf::FlowablePtr rule_bottom = _hr(&t, error);
    if (!rule_top || !rule_bottom)
        return {};

    const double width = content_width_pt(*setup);
    const double left = column_mm->get<double>() * MM;
    using pdf::Paragraph;
    std::vector<pdf::CellContent> row = {
        {image},
        {std::make_shared<Paragraph>(QStringLiteral("Nie możesz zeskanować kodu z obrazka? Kliknij w link "
                                                    "weryfikacyjny i przejdź do weryfikacji faktury!"),
                                     styles["qr_text_blue"]),
         std::make_shared<pdf::Spacer>(1, 4), Paragraph::literal(url, styles["qr_url"])}};
    // The second column takes the rest of the content width and never goes below zero. A width of
    // 500 with a left column of 200 gives 300; a left column of 600 gives 0.
    auto frame =
        std::make_shared<pdf::Table>(std::vector<std::vector<pdf::CellContent>>{row},
                                     std::vector<double>{left, std::max(0.0, width - left)}, frame_table_style());

    // The page break comes first, so these flowables always start a new page after the invoice
    // body.
    std::vector<pdf::FlowablePtr> out = {
        std::make_shared<pdf::PageBreak>(),
        rule_top,
        std::make_shared<Paragraph>(QStringLiteral("Sprawdź, czy Twoja faktura znajduje się w KSeF!"),
                                    styles["qr_title"]),
        frame,
        std::make_shared<pdf::Spacer>(1, 4),
        Paragraph::literal(ksef_number, styles["footer"]),
        rule_bottom,
    };
    // The system name is escaped because it is placed inside markup next to the bold label. The
    // label is added only when the name is not empty.
    if (!system_info.isEmpty())
        out.push_back(std::make_shared<Paragraph>(
            QStringLiteral("<b>Wytworzona w:</b> ") + pdf::escape_markup(system_info), styles["system_info"]));
    return out;
}

} // namespace

std::vector<pdf::FlowablePtr> _build_page2_flowables(const QImage& qr_image, const QString& url,
                                                     const QString& ksef_number, const QString& system_info,
                                                     const PdfStyles& styles, const PdfTemplateConfig* tpl,
                                                     QString* error)
{
    // A null image produces no flowable, which page2_flowables turns into its decode error.
    const auto make = [&](double side) -> pdf::FlowablePtr {
        return qr_image.isNull() ? nullptr : std::make_shared<pdf::ImageFlowable>(qr_image, side, side);
    };
    return page2_flowables(make, url, ksef_number, system_info, styles, tpl, error);
}

std::vector<pdf::FlowablePtr> _build_page2_flowables(const QrMatrix& qr, const QString& url, const QString& ksef_number,
                                                     const QString& system_info, const PdfStyles& styles,
                                                     const PdfTemplateConfig* tpl, QString* error)
{
    // The code is drawn from its module matrix at the requested side. A null matrix gives no
    // flowable and the same decode error.
    const auto make = [&](double side) -> pdf::FlowablePtr {
        return qr.isNull() ? nullptr : std::make_shared<QrCodeFlowable>(qr, side);
    };
    return page2_flowables(make, url, ksef_number, system_info, styles, tpl, error);
}

} // namespace mirelund
