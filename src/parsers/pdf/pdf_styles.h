#pragma once
#include "parsers/pdf/layout_engine.h"
#include "parsers/pdf/pdf_template.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <optional>

namespace mirelund {

// The paragraph styles of the invoice PDF (23 named ones) plus the four face names they are built from.
struct PdfStyles
{
    QHash<QString, pdf::ParagraphStyle> paragraphs;
    QString _font, _font_bold, _font_italic, _font_bi;

    // The named style; a default style for a name that does not exist.
    const pdf::ParagraphStyle& operator[](const QString& name) const;
};

// Names of the paragraph styles, in table order.
const QStringList& PDF_STYLE_NAMES();

// Finds the font folder: "fonts", then "assets/fonts" in the resource folder, then "assets/fonts" in a parent of
// the program folder (a run from the build tree). Empty (with a warning) when none exists.
QString _find_fonts_dir();

// Registers the four Roboto faces once per process; a second caller waits for a registration under way.
void _register_fonts();

// "Roboto" when its regular face is registered, else "Helvetica".
QString _get_font_name();

// Styles built from a template (null: the defaults); nullopt with an error when a colour or size cannot be used.
std::optional<PdfStyles> _get_styles(const PdfTemplateConfig* tpl, QString* error = nullptr);

// One separator rule of the template (null: the defaults); null with an error when its values cannot be used.
pdf::FlowablePtr _hr(const PdfTemplateConfig* tpl, QString* error = nullptr);

// A template colour ("#RRGGBB", "#RGB" or a colour name); invalid QColor when it cannot be made.
QColor template_color(const Json& colors, const char* key);

// Page geometry of the invoice PDF: A4 portrait with the template's margin; null when the margin is unusable.
std::optional<pdf::PageSetup> invoice_page_setup(const PdfTemplateConfig& tpl, QString* error = nullptr);
// Content width W: the page width less twice the margin, in points.
double content_width_pt(const pdf::PageSetup& setup);

constexpr double MM = 72.0 / 25.4; // points per millimetre

// The four table styles of the invoice PDF.
pdf::TableStyle grid_table_style(const PdfTemplateConfig& tpl);
pdf::TableStyle frame_table_style();
pdf::TableStyle party_table_style(const PdfTemplateConfig& tpl);
pdf::TableStyle payment_term_table_style(const PdfTemplateConfig& tpl);

// Forgets the registration so that tests can register from another folder.
void reset_font_registration_for_tests();

} // namespace mirelund
