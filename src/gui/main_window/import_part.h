#pragma once
// Import of ZIP and XML files through the window: the file dialog, drops, files handed over by a
// later start, the workers under their progress dialog, the PDF worker after them and the step back
// on the GUI thread (JST matching, reload, summary, printing). The reading and filing itself is in
// importer/ and gui/import_threads.
#include "gui/drop_zone.h"
#include "gui/main_window/shutdown_steps.h"
#include "gui/main_window/window_context.h"
#include "importer/invoice_importer.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QMimeData;
class QProgressDialog;

namespace mirelund {

class ImportThread;
struct ImportPdfResult;

class ImportPart : public QObject
{
    Q_OBJECT
public:
    // What an import needs of the rest of the window.
    struct Needs
    {
        std::function<void()> reload;
        // The window out of the tray and to the front.
        std::function<void()> bring_forward;
        // The invoices new to the store, when the settings ask for printing after an import.
        std::function<void(const std::vector<Invoice>&)> print_imported;
        // A signed KSeF authorisation request instead of invoices (nip: the one the request names).
        std::function<void(const QString& path, const std::optional<QString>& nip)> signed_auth_request;
    };

    ImportPart(WindowContext context, Needs needs, QObject* parent = nullptr);
    // Replaces the printing after an import (a test seam).
    void set_print_imported(std::function<void(const std::vector<Invoice>&)> print)
    {
        _needs.print_imported = std::move(print);
    }

    void _open_file_dialog();
    void load_zip(const QString& path);
    void load_xmls(const QStringList& paths);
    // The one ZIP or, without one, the XML files of a choice or a drop.
    void load_files(const DroppedFiles& files);
    // Whether a drag carries something to import, and the drop itself (false: nothing imported).
    bool accepts_drop(const QMimeData* mime) const;
    bool drop(const QMimeData* mime);

    // After the first load: the command-line file (auto_load_file, may be empty), then the files
    // handed over meanwhile.
    void open_first_files(const QString& auto_load_file);
    // A file handed over by a later start of the program: the window comes forward and imports it
    // once the first load is done and no other import runs (files wait their turn in arrival order).
    void open_handed_file(const QString& path);
    bool handed_files_open() const { return _handed_files_open; }

    // Runs one worker under its progress dialog; "Anuluj" stops it between files.
    void _start_import(ImportThread* worker, const QString& label, const QString& source);
    // The PDF step after a worker stored the report's invoices.
    void _on_import_finished(const ImportReport& report, QProgressDialog* dialog, const QString& source);
    // A worker or the PDF step of an import is under way.
    bool import_running() const { return _import_running; }
    // The import and PDF workers of the part, running or not, for the quit and a storage change.
    QList<NamedThread> workers() const;

private:
    void _on_import_error(const QString& error, QProgressDialog* dialog, const QString& source);
    // After the PDF step: JST matching, reload, summary and printing.
    void _finish_import(ImportReport report, const ImportPdfResult& pdfs, QProgressDialog* dialog,
                        const QString& source);
    void _open_handed_files();
    // Refuses a second import while one runs; true when one runs.
    bool _refuse_while_running();

    WindowContext _ctx;
    Needs _needs;
    bool _import_running = false;
    QStringList _handed_files;
    bool _handed_files_open = false; // set with the command-line file's turn, after the first load
};

} // namespace mirelund
