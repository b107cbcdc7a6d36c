#pragma once
// The set-up of the layout tests: the shipped styles, drawn with the shipped Roboto faces, and the
// invoice page.
#include "parsers/pdf/layout_engine.h"
#include "parsers/pdf/pdf_styles.h"

namespace mirelund::test {

// False when the styles cannot be read or their face is not Roboto (the shipped fonts did not register).
inline bool load_roboto_layout(PdfStyles& styles, pdf::PageSetup& setup)
{
    const auto loaded = _get_styles(nullptr);
    if (!loaded || loaded->_font != QStringLiteral("Roboto"))
        return false;
    styles = *loaded;
    setup = *invoice_page_setup(PdfTemplateConfig());
    return true;
}

} // namespace mirelund::test
