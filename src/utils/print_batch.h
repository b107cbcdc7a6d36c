#pragma once
// One print run over stored invoices: each invoice's stored XML is drawn afresh into a temporary PDF,
// printed, and reported as printed at once, so that what reached the printer is marked even when the
// run ends early. Widget-free; the window supplies the printer and the status handling.
#include "database/invoice_row.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace mirelund {

struct PrintBatchOptions
{
    bool include_qr = true; // the KOD I page; off with the setting print_without_qr
    QString template_path;
    QString qr_base_url;
};

struct PrintBatchHooks
{
    // Full path of the stored XML for the row's xml_path text; empty when the file is gone.
    std::function<QString(const QString& stored_xml_path)> resolve_xml;
    // Prints one PDF; true when its pages went to the printer.
    std::function<bool(const QString& pdf_path)> print;
    // Called right after an invoice went to the printer, before the next one is drawn.
    std::function<void(const QString& ksef_number)> on_printed;
    // Status text before each invoice (the window shows it and lets pending events run).
    std::function<void(const QString& text)> progress;
    // Asked before each invoice; true ends the run there.
    std::function<bool()> should_stop;
};

struct PrintBatchResult
{
    QStringList printed; // KSeF numbers, in print order
    QStringList errors;  // one entry per failed invoice, in print order
    bool stopped = false;
};

PrintBatchResult run_print_batch(const std::vector<InvoiceRow>& rows, const PrintBatchOptions& options,
                                 const PrintBatchHooks& hooks);

// The summary box text: the printed count and at most five error entries; "Brak akcji." for neither.
QString print_summary_text(int printed, const QStringList& errors);

} // namespace mirelund
