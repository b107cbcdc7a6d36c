#pragma once
// Printing stored invoices ("Drukuj nowe", "Drukuj zaznaczone", the context menu, after an import)
// and deleting the selected invoices from the store.
#include "database/db_manager.h"
#include "gui/main_window/window_context.h"
#include "parsers/xml_parser.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <vector>

class QPrinter;

namespace mirelund {

class PrintPart : public QObject
{
    Q_OBJECT
public:
    // What printing needs of the invoice list, its status changes and the coordination.
    struct Needs
    {
        // Ticked rows when any, else rows with a highlighted cell; their KSeF numbers in row order.
        std::function<QStringList()> selected_numbers;
        // True while a printed mark of the invoice is still on its way to the store.
        std::function<bool(const QString& ksef_number)> printed_mark_pending;
        // The optimistic printed mark of one invoice with its write on the writer thread.
        std::function<void(const QString& ksef_number)> mark_printed;
        // A store write on the writer thread; the callbacks come back on the GUI thread.
        std::function<void(std::function<DbStatus()> operation, std::function<void()> on_success,
                           std::function<void(const QString&)> on_error)>
            write_async;
        std::function<void()> reload;
        // True once the program quits: a run stops before its next invoice.
        std::function<bool()> quitting;
        // Workstation claim on the invoices; false stops the run.
        std::function<bool(const QStringList& ksef_numbers)> print_claim;
    };
    // The printer of a run: set up (false cancels the run; default: the system print dialog when the
    // setting asks for it) and fed one PDF at a time. Unset = the real ones.
    struct Devices
    {
        std::function<bool(QPrinter& printer)> prepare_printer;
        std::function<bool(const QString& pdf_path, QPrinter& printer)> print_pdf_file;
    };

    PrintPart(WindowContext context, Needs needs, QObject* parent = nullptr);
    void set_devices(Devices devices) { _devices = std::move(devices); }

    void on_print_new();
    void on_print_selected();
    void on_delete_selected();
    // The invoices the context menu captured when it opened.
    void _print_from_context_menu(const QStringList& ksef_numbers);
    // After an import: the stored rows of the imported invoices, printed without a summary box.
    void _print_invoices_auto(const std::vector<Invoice>& invoices);

private:
    void _print_invoices(const std::vector<InvoiceRow>& rows);
    void _do_print(const std::vector<InvoiceRow>& rows, bool show_summary = true);
    // The stored rows of the numbers, missing ones left out.
    std::vector<InvoiceRow> _stored_rows(const QStringList& ksef_numbers);

    WindowContext _ctx;
    Needs _needs;
    Devices _devices;
    // Set while a print run lets events run; a second request is refused meanwhile.
    bool _print_running = false;
};

} // namespace mirelund
