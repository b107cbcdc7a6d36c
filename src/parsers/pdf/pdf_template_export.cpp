#include "parsers/pdf/pdf_template_export.h"

#include "utils/atomic_file.h"

namespace mirelund {

// Minimal form until the PDF template module provides the full default template.
bool export_default_template(const QString& path)
{
    return write_file_atomically(path, QByteArrayLiteral("{}\n")).isEmpty();
}

} // namespace mirelund
