// Printing stored invoices ("Drukuj nowe", "Drukuj zaznaczone", the context menu, after an import) and
// deleting the selected invoices from the store.
#include "gui/main_window/print_part.h"
#include "gui/user_interaction.h"
#include "parsers/pdf/pdf_generator.h"
#include "parsers/xml_parser.h"
#include "print/pdf_printer.h"
#include "utils/config_manager.h"
#include "utils/print_batch.h"
#include "utils/storage_paths.h"
#include "utils/user_template.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTableWidget>
#include <memory>

namespace mirelund {

// The [PRINT] lines of this file go to this category, so they can be enabled or filtered apart
// from the main log.
Q_LOGGING_CATEGORY(lcPrintFlow, "Mirelund.gui.print")

PrintPart::PrintPart(WindowContext context, Needs needs, QObject* parent)
    : QObject(parent), _ctx(context), _needs(std::move(needs))
{
}

// Reads each number one at a time. A failed read and a number with no stored row are both skipped
// silently. The result keeps input order and can be shorter: three numbers, one deleted meanwhile,
// give two rows.
std::vector<InvoiceRow> PrintPart::_stored_rows(const QStringList& ksef_numbers)
{
    std::vector<InvoiceRow> rows;
    for (const QString& number : ksef_numbers) {
        const DbResult<std::optional<InvoiceRow>> stored = _ctx.db().get_invoice(number);
        if (stored.success && stored.value)
            rows.push_back(*stored.value);
    }
    return rows;
}

// Prints every invoice the store reports as new and shows a summary box at the end. A failed read
// is reported as an error and nothing prints.
void PrintPart::on_print_new()
{
    const DbResult<std::vector<InvoiceRow>> unprinted = _ctx.db().get_new_invoices();
    if (!unprinted.success) {
        _ctx.report_result(QStringLiteral("Błąd"),
                           QStringLiteral("Nie udało się odczytać faktur z bazy danych: %1").arg(unprinted.error),
                           true);
        return;
    }
    // A printed mark still on its way to the database is not in what was read: those invoices have
    // been printed already.
    std::vector<InvoiceRow> rows;
    for (const InvoiceRow& row : unprinted.value)
        if (!_needs.printed_mark_pending(row.ksef_number()))
            rows.push_back(row);
    if (rows.empty()) {
        _ctx.report_result(QStringLiteral("Brak faktur"), QStringLiteral("Nie ma nowych faktur do wydruku."), false);
        return;
    }
    // _do_print claims these numbers for this workstation before it touches the printer.
    _print_invoices(rows);
}

void PrintPart::on_print_selected()
{
    const QStringList numbers = _needs.selected_numbers();
    if (numbers.isEmpty()) {
        _ctx.report_result(QStringLiteral("Brak zaznaczenia"), QStringLiteral("Zaznacz faktury do wydruku w tabeli."),
                           true);
        return;
    }
    // Rows deleted since the table was drawn drop out here. If none remain, _print_invoices does
    // nothing and no message appears.
    _print_invoices(_stored_rows(numbers));
}

// Uses the numbers the menu captured, not the current selection. When none is still stored,
// nothing happens.
void PrintPart::_print_from_context_menu(const QStringList& ksef_numbers)
{
    const std::vector<InvoiceRow> rows = _stored_rows(ksef_numbers);
    if (!rows.empty())
        _print_invoices(rows);
}

void PrintPart::_print_invoices(const std::vector<InvoiceRow>& rows)
{
    if (!rows.empty())
        _do_print(rows, true);
}

// Prints the stored rows of freshly imported invoices, not the parsed objects. Invoices without a
// KSeF number are skipped, and no summary box is shown.
void PrintPart::_print_invoices_auto(const std::vector<Invoice>& invoices)
{
    if (invoices.empty())
        return;
    QStringList numbers;
    for (const Invoice& invoice : invoices)
        if (!invoice.ksef_number.isEmpty())
            numbers << invoice.ksef_number;
    _do_print(_stored_rows(numbers), false);
}

// The steps run in this order: re-entry guard, workstation claim, printer set-up, then the batch.
// A return before the batch marks nothing as printed.
void PrintPart::_do_print(const std::vector<InvoiceRow>& rows, bool show_summary)
{
    // The run lets events run between invoices; a second click must not start a run inside it.
    if (_print_running) {
        qCWarning(lcPrintFlow) << "[PRINT] Print request ignored: a print run is in progress";
        _ctx.status_bar->showMessage(QStringLiteral("⚠️ Drukowanie już trwa — poczekaj na zakończenie"), 5000);
        return;
    }
    _print_running = true;
    // Clears the flag on every exit below, including a refused claim, a cancelled dialog and an
    // exception out of the batch.
    const auto release = qScopeGuard([this] { _print_running = false; });

    if (!rows.empty()) {
        QStringList numbers;
        for (const InvoiceRow& row : rows)
            if (!row.ksef_number().isEmpty())
                numbers << row.ksef_number();
        // Rows without a KSeF number are not claimed. If no row has one, the claim is skipped. A
        // refused claim ends the run quietly, before any dialog.
        if (!numbers.isEmpty() && !_needs.print_claim(numbers))
            return;
    }

    const bool without_qr = _ctx.settings().get_bool(setting_key::print_without_qr);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    // An injected preparer replaces the dialog entirely. Otherwise the system dialog appears only
    // when the setting asks for it; without it, the printer keeps its default destination, A4 at
    // high resolution.
    if (_devices.prepare_printer) {
        if (!_devices.prepare_printer(printer))
            return;
    } else if (_ctx.settings().get_bool(setting_key::use_system_print_dialog)) {
        QPrintDialog dialog(&printer, _ctx.window);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }

    // An empty name means the default printer, so the status line names it in words instead of
    // leaving a blank.
    const QString printer_name =
        printer.printerName().isEmpty() ? QStringLiteral("drukarka domyślna") : printer.printerName();
    _ctx.status_bar->showMessage(QStringLiteral("Drukowanie na: %1 — %2 faktur...").arg(printer_name).arg(rows.size()));
    // Lets the message paint before the batch starts its synchronous work.
    QApplication::processEvents();

    PrintBatchOptions options;
    options.include_qr = !without_qr;
    options.template_path = get_pdf_template_path(_ctx.settings());
    options.qr_base_url = kod_i_base_url(_ctx.settings());

    PrintBatchHooks hooks;
    // Builds StoragePaths from the current settings on each call and lets it turn the stored value
    // into an XML file path.
    hooks.resolve_xml = [this](const QString& stored) {
        return StoragePaths(_ctx.settings()).resolve_xml_path(stored);
    };
    hooks.print = [this, &printer](const QString& pdf) {
        // An injected print function takes precedence over print_pdf. Both receive the printer set
        // up above. The printer is captured by reference and outlives run_print_batch.
        return _devices.print_pdf_file ? _devices.print_pdf_file(pdf, printer) : print_pdf(pdf, &printer);
    };
    // Each invoice is marked as soon as it went to the printer, so a run that ends early (a crash, a
    // quit) keeps the marks of everything printed before.
    hooks.on_printed = [this](const QString& ksef) { _needs.mark_printed(ksef); };
    // Processing events here is why the re-entry guard exists: clicks and menu actions are handled
    // mid-run.
    hooks.progress = [this](const QString& text) {
        _ctx.status_bar->showMessage(text);
        QApplication::processEvents();
    };
    hooks.should_stop = [this] { return _needs.quitting(); };

    // The batch is synchronous. The result lists the printed invoices and the errors.
    const PrintBatchResult result = run_print_batch(rows, options, hooks);
    qCInfo(lcPrintFlow).noquote() << QStringLiteral("[PRINT] Run finished: printed=%1, errors=%2")
                                         .arg(result.printed.size())
                                         .arg(result.errors.size());
    // Auto prints after an import pass false, so only manual runs end with a dialog. The log line
    // above is written either way.
    if (show_summary)
        _ctx.report_result(QStringLiteral("Drukowanie zakończone"),
                           print_summary_text(int(result.printed.size()), result.errors), false);
}

// Asks for confirmation, then deletes on the writer thread. The reload and the message wait for
// the write's success callback.
void PrintPart::on_delete_selected()
{
    const QStringList numbers = _needs.selected_numbers();
    if (numbers.isEmpty()) {
        _ctx.report_result(QStringLiteral("Brak zaznaczenia"), QStringLiteral("Zaznacz faktury do usunięcia w tabeli."),
                           true);
        return;
    }
    const QString title = QStringLiteral("Potwierdź usunięcie");
    const QString question = QStringLiteral("Czy na pewno chcesz usunąć %1 faktur z bazy?\n\n"
                                            "Ta operacja umożliwi ponowny import tych faktur.")
                                 .arg(numbers.size());
    if (!_ctx.user().ask_yes_no(_ctx.window, title, question))
        return;

    // The writer thread does the delete (a network file may retry for seconds); the count comes back
    // with the success callback, which the writer runs after the operation.
    DatabaseManager* store = &_ctx.db();
    // Shared between the operation and the success callback, so the callback reads the count the
    // writer just stored.
    auto deleted = std::make_shared<int>(0);
    _needs.write_async(
        [store, numbers, deleted]() -> DbStatus {
            const DbResult<int> r = store->try_delete_invoices(numbers);
            *deleted = r.value;
            return r;
        },
        [this, deleted] {
            // Reloads first, so the deleted invoices are gone from the table when the message
            // appears.
            _needs.reload();
            _ctx.report_result(QStringLiteral("Usunięto"),
                               QStringLiteral("✅ Usunięto %1 faktur z bazy danych.").arg(*deleted), false);
        },
        [this](const QString& error) {
            _ctx.report_result(QStringLiteral("Błąd usuwania"),
                               QStringLiteral("Nie udało się usunąć faktur z bazy danych:\n%1").arg(error), true);
        });
}

} // namespace mirelund
