#pragma once
#include <QString>

namespace mirelund {

// Hands a PDF file to the system's print spooler (CUPS `lp`), the fallback when the file cannot be
// rasterised by the program itself. The printer name is passed as its own argument, never through a
// shell. An empty name prints on the spooler's default destination. lp has read the whole file when it
// returns, so the caller may delete the file right afterwards. False with error set on failure.
bool spool_pdf_file(const QString& pdf_path, const QString& printer_name, QString* error = nullptr);

} // namespace mirelund
