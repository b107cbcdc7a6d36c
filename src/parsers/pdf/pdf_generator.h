#pragma once
// The printable PDF of one invoice: page 1 and the extra sections poured from the invoice data, then the KOD I
// verification page. The one way the program makes an invoice PDF.
#include "parsers/pdf/layout_engine.h"
#include "parsers/pdf/pdf_styles.h"
#include "parsers/pdf/pdf_template.h"
#include "parsers/pdf/verification_page.h"
#include "parsers/xml_parser.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace mirelund {

class ConfigManager;

// The KOD I base address of the settings ("ksef_qr_base_url"), the production service when unset.
QString kod_i_base_url(const ConfigManager& config);

struct InvoicePdfOptions
{
    bool include_qr = true;
    QString qr_base_url = QString::fromLatin1(KSEF_QR_BASE_URL);
    std::function<QDateTime()> now; // time printed in the footer; null: the local clock
};

struct InvoicePdfResult
{
    bool success = false;
    QString error;
    QByteArray pdf;
};

// The KSeF number shown on the PDF and naming its file: the record's number, else the XML file name without its
// extension (the record's number until KSeF reports one). Empty when neither exists.
QString pdf_ksef_number(const Invoice& invoice, const QString& xml_path);

// Builds the whole PDF in memory (font repair included). xml_bytes are the stored XML's exact bytes for the KOD I
// link; null leaves the verification page out. A failure of the verification page only drops that page.
InvoicePdfResult render_invoice_pdf(const Invoice& invoice, const InvoiceDetails& details, const PdfTemplateConfig& tpl,
                                    const QByteArray* xml_bytes, const InvoicePdfOptions& options = {});

// Renders the invoice at xml_path into "{ksef_number}.pdf" in output_dir (created with its parents) and returns
// that path; an empty (null) text when no PDF could be made. An existing file is returned untouched unless force
// is set. The file is written through a temporary file in the folder and renamed into place. Never throws; runs
// on any thread.
QString generate_invoice_pdf(const Invoice& invoice, const QString& xml_path, const QString& output_dir,
                             bool include_qr = true, bool force = false, const QString& template_path = QString(),
                             const QString& qr_base_url = QString::fromLatin1(KSEF_QR_BASE_URL));
// The same for an invoice already read with parse_invoice_and_details(xml_path): its record, details and bytes
// serve as they are, nothing is read again. An empty text when the reading holds no record.
QString generate_invoice_pdf(const InvoiceReading& read, const QString& xml_path, const QString& output_dir,
                             bool include_qr = true, bool force = false, const QString& template_path = QString(),
                             const QString& qr_base_url = QString::fromLatin1(KSEF_QR_BASE_URL));

// ---- building blocks, shared by the page builders ----

// The longest text an FA field may hold (3500 characters); item names may hold 512.
constexpr qsizetype kLongestFieldChars = 3500;
constexpr qsizetype kItemNameChars = 512;
// A value for the page: one longer than max_chars (only a damaged or hostile file has one) is cut there and
// marked, so that its layout stays bounded and the reader sees that something is missing.
QString _bounded_value(const QString& value, qsizetype max_chars = kLongestFieldChars);

// What every block of the invoice pages needs: template, styles, rule and content width, checked once.
struct InvoicePageContext
{
    const PdfTemplateConfig* tpl = nullptr;
    PdfStyles styles;
    pdf::PageSetup setup;
    double width = 0; // content width W in points
    QColor accent;
    std::shared_ptr<pdf::HorizontalRule> rule_prototype;

    // A fresh separator rule.
    pdf::FlowablePtr rule() const;
    // A paragraph of label markup followed by a literal value.
    pdf::FlowablePtr line(const QString& label_markup, const QString& value, const char* style = "payment_text") const;
    pdf::FlowablePtr label(const QString& markup, const char* style) const;
    // Headings keep with the start of what follows them.
    pdf::FlowablePtr heading(const QString& markup) const;
    pdf::FlowablePtr subheading(const QString& markup) const;

    struct Column
    {
        QString heading;
        pdf::HAlign align = pdf::HAlign::Left;
        double width = 0;
        bool one_line = false;                    // numbers: never broken, the column fits the widest
        qsizetype max_chars = kLongestFieldChars; // longer values are cut with a mark
    };
    // A grid table of literal values; its heading row is never left alone at the bottom of a page, and
    // repeat_heading repeats it on every following page. notes[r], when given, is markup set above the value of
    // row r in the first left-aligned column.
    pdf::FlowablePtr grid(const std::vector<Column>& columns, const std::vector<QStringList>& rows, bool repeat_heading,
                          const std::vector<QString>& notes = {}) const;
};

// Checks the template's styles, rule, geometry and accent colour; nullopt with the reason when one is unusable.
std::optional<InvoicePageContext> make_invoice_page_context(const PdfTemplateConfig& tpl, QString* error);

// "1234 5678 ..." for numbers of 26 characters or more; shorter numbers unchanged.
QString _format_account_number(const QString& number);

// The blocks of the invoice data, page 1 onwards (the verification page excluded). Empty with an error when a
// template value cannot be used.
std::vector<pdf::FlowablePtr> _build_page1_flowables(const Invoice& invoice, const InvoiceDetails& details,
                                                     const InvoicePageContext& ctx, const QDateTime& now,
                                                     QString* error = nullptr);

// The cell of a party: heading, identification, address, contact.
pdf::CellContent _build_party_cell(const QString& heading, const Invoice& invoice, const InvoiceDetails& details,
                                   bool buyer, const InvoicePageContext& ctx);

// The identifier line of a party: "NIP: ", "NIP UE: ", "Nr ID: " or "Brak identyfikatora podatkowego"; empty
// when the party carries none.
QString _format_party_id(const PartyId& id);
QString _format_podmiot3_id(const ThirdParty& party);
QString _format_podmiot3_role(const ThirdParty& party);
// The third parties' tables, each after a rule.
void _append_third_parties_flowables(std::vector<pdf::FlowablePtr>& out, const InvoiceDetails& details,
                                     const InvoicePageContext& ctx);
// The annotations block after the VAT table (nothing when none is active or the template hides it).
void _append_annotations_flowables(std::vector<pdf::FlowablePtr>& out, const InvoiceDetails& details,
                                   const InvoicePageContext& ctx);
// The optional sections after the payment block, each closed by a rule, in their fixed order.
void _append_extra_sections_flowables(std::vector<pdf::FlowablePtr>& out, const InvoiceDetails& details,
                                      const InvoicePageContext& ctx);

} // namespace mirelund
