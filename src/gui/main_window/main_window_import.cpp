// Import of ZIP and XML files through the window: the file dialog, drops on the window, the workers
// under their progress dialog, the PDF worker after them and the step back on the GUI thread (reload, JST
// matching, summary, printing). The reading and filing itself is in importer/ and gui/import_threads.
#include "gui/drop_zone.h"
#include "gui/import_pdf_thread.h"
#include "gui/import_threads.h"
#include "gui/main_window/main_window.h"
#include "ksef/signed_auth_xml.h"
#include "utils/config_manager.h"
#include "utils/logger.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>

namespace mirelund {

namespace {
// Routes files picked in the open dialog, dropped on the window or handed over by another start
// into one import at a time, guarded by _import_running. A ZIP goes to LoadingThread and XML files
// go to XmlLoadingThread, both through _start_import, which builds the progress dialog and
// connects cancel, progress and the two outcome signals. On success, _on_import_finished reuses
// that dialog for ImportPdfThread, whose pdfs_finished signal leads to _finish_import. On error,
// _on_import_error closes the dialog instead. Both endings clear the running flag and queue
// _open_handed_files, so paths handed over during an import load afterwards.
Q_LOGGING_CATEGORY(lcWindowImport, "Mirelund.gui.import")

// The one ZIP or, without one, the XML files of a choice or a drop.
void load_files(MainWindow& window, const DroppedFiles& files)
{
    // When both the ZIP and the XML list are empty, nothing is started and nothing is reported.
    if (!files.zip.isEmpty())
        window.load_zip(files.zip);
    else if (!files.xmls.isEmpty())
        window.load_xmls(files.xmls);
}
} // namespace

void MainWindow::_open_file_dialog()
{
    // The chosen paths go through the same classification as a drop, so the dialog and
    // drag-and-drop load files the same way.
    const QStringList chosen = _ui().choose_open_files(this, invoice_files_choice());
    load_files(*this, classify_dropped_files(chosen));
}

void MainWindow::load_zip(const QString& path)
{
    // Only one import runs at a time; a second request is refused with a five-second status
    // message and is not kept for later.
    if (_import_running) {
        statusBar->showMessage(QStringLiteral("⚠️ Import już trwa — poczekaj na zakończenie"), 5000);
        return;
    }
    // The worker gets raw db and config pointers, so those objects must outlive the thread.
    _start_import(new LoadingThread(path, db.get(), config.get(), this), QStringLiteral("Wczytywanie faktur..."),
                  QStringLiteral("ZIP"));
}

void MainWindow::load_xmls(const QStringList& paths)
{
    // An empty list returns before the running check, so it never shows the busy message.
    if (paths.isEmpty())
        return;
    if (_import_running) {
        statusBar->showMessage(QStringLiteral("⚠️ Import już trwa — poczekaj na zakończenie"), 5000);
        return;
    }
    // A single file is first checked for being a signed authentication request; such a file goes
    // to the KSeF part with its NIP and is not imported as an invoice. With two or more files this
    // check is skipped.
    if (paths.size() == 1) {
        const SignedAuthXml request = detect_signed_auth_xml(paths.front());
        if (request.is_signed_request) {
            _ksef->_handle_signed_auth_xml(paths.front(), request.nip);
            return;
        }
    }
    _start_import(new XmlLoadingThread(paths, db.get(), config.get(), this),
                  QStringLiteral("Wczytywanie faktur XML..."), QStringLiteral("XML"));
}

void MainWindow::_start_import(ImportThread* worker, const QString& label, const QString& source)
{
    // Set before the thread starts and cleared only in _finish_import or _on_import_error;
    // load_zip, load_xmls and _open_handed_files all read it.
    _import_running = true;
    // The range is 0 to 100 because progress is shown as a percentage, not as a file count.
    auto* dialog = new QProgressDialog(label, QStringLiteral("Anuluj"), 0, 100, this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    // No automatic close or reset at 100%, because _on_import_finished reuses the same dialog for
    // the PDF phase.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    dialog->show();
    // The guard becomes null if the dialog is deleted; the later handlers test it before using it.
    QPointer<QProgressDialog> guard(dialog);

    // Example: current 3 of total 12 gives 3*100/12 = 25. A total of 0 shows 0 instead of dividing
    // by zero.
    connect(worker, &ImportThread::progress, dialog,
            [dialog](int current, int total) { dialog->setValue(total > 0 ? current * 100 / total : 0); });
    // "Anuluj" stops the worker before its next file; what it already stored is handled as usual.
    connect(dialog, &QProgressDialog::canceled, worker, [worker] {
        qCInfo(lcWindowImport) << "Import cancelled by the user";
        worker->requestInterruption();
    });
    // The window is the context object, so these handlers run on the GUI thread, not on the
    // worker's thread.
    connect(worker, &ImportThread::import_finished, this,
            [this, guard, source](const ImportReport& report) { _on_import_finished(report, guard, source); });
    connect(worker, &ImportThread::error, this,
            [this, guard, source](const QString& error) { _on_import_error(error, guard, source); });
    // Self-deletion after the thread ends is what frees the worker.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MainWindow::_on_import_finished(const ImportReport& report, QProgressDialog* dialog, const QString& source)
{
    // The PDFs are drawn on a worker under the same dialog; the window stays responsive meanwhile.
    QPointer<QProgressDialog> guard(dialog);
    // The dialog pointer may be null here, so each use is checked.
    if (dialog) {
        dialog->setLabelText(QStringLiteral("Generowanie PDF..."));
        dialog->setValue(0);
    }
    // Only the records stored by this run get PDFs; duplicates, non-invoices and failures are not
    // passed on.
    auto* worker = new ImportPdfThread(report.imported, db.get(), config.get(), this);
    connect(worker, &ImportPdfThread::progress, this, [this, guard](int current, int total, const QString& ksef) {
        statusBar->showMessage(QStringLiteral("Generowanie PDF (%1/%2): %3...").arg(current).arg(total).arg(ksef));
        if (guard)
            guard->setValue(total > 0 ? (current - 1) * 100 / total : 0);
    });
    // Without a dialog there is no cancel button, so the PDF run cannot be interrupted.
    if (dialog)
        connect(dialog, &QProgressDialog::canceled, worker, [worker] {
            qCInfo(lcWindowImport) << "PDF generation after import cancelled by the user";
            worker->requestInterruption();
        });
    // report is captured by value, so the import result is still available when the PDF worker
    // reports back.
    connect(worker, &ImportPdfThread::pdfs_finished, this, [this, report, guard, source](const ImportPdfResult& pdfs) {
        _finish_import(report, pdfs, guard, source);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MainWindow::_finish_import(ImportReport report, const ImportPdfResult& pdfs, QProgressDialog* dialog,
                                const QString& source)
{
    statusBar->clearMessage();
    // The PDF worker's records replace the imported list, so matching, logging and printing use
    // what it returned.
    report.imported = pdfs.records;
    // A cancel in either phase marks the whole import as cancelled, which prevents printing below.
    report.cancelled = report.cancelled || pdfs.cancelled;
    const std::vector<Invoice>& records = report.imported;
    if (dialog) {
        dialog->close();
        dialog->deleteLater();
    }
    // Matched first, so the one reload below already shows the new assignments.
    const int assigned = auto_assign_imported(*db, records);
    _load_invoices();
    qCInfo(lcWindowImport).noquote()
        << QStringLiteral("Import from %1: %2 imported, %3 already stored, %4 not invoices, %5 failed%6")
               .arg(source)
               .arg(records.size())
               .arg(report.duplicates.size())
               .arg(report.not_invoices.size())
               .arg(report.failed.size())
               .arg(report.cancelled ? QStringLiteral(", cancelled") : QString());

    QString text = import_summary_text(report, source, pdfs.errors, assigned);
    if (!pdfs.not_rendered.isEmpty())
        text += QStringLiteral("\n\nGenerowanie PDF przerwane: %1 faktur bez PDF (zostanie utworzony przy otwarciu).")
                    .arg(pdfs.not_rendered.size());
    // From here on, a new import can start.
    _import_running = false;
    _ui().inform(this, QStringLiteral("Import zakończony"), text);

    // Only invoices new to the store are printed, each after its PDF was made; a cancelled import
    // prints nothing.
    if (!report.cancelled && config->get_bool("print_after_import") && !records.empty()) {
        // A print hook set on the window, when present, takes the records instead of the normal
        // print path.
        if (_print_after_import)
            _print_after_import(records);
        else
            _print->_print_invoices_auto(records);
    }
    // Deferred through the event loop, so handed-over files waiting on this import start only
    // after this method returns.
    QTimer::singleShot(0, this, &MainWindow::_open_handed_files);
}

void MainWindow::open_handed_file(const QString& path)
{
    // The window is restored first so the user sees what happens to the handed-over file.
    _restore_from_tray();
    // Only ZIP and XML pass the classification; anything else is logged and reported and never
    // queued.
    if (classify_dropped_files({path}).empty()) {
        qCWarning(lcWindowImport).noquote() << "Handed-over file is no ZIP or XML, not imported:" << path;
        statusBar->showMessage(QStringLiteral("⚠️ Nieobsługiwany plik: %1").arg(path), 5000);
        return;
    }
    qCInfo(lcWindowImport).noquote() << "File handed over by another start:" << path;
    // The path is queued, not loaded directly, so files that arrive during an import wait their
    // turn.
    _handed_files << path;
    _open_handed_files();
}

void MainWindow::_open_handed_files()
{
    // _handed_files_open gates the whole queue. The loop stops once a load sets _import_running,
    // so at most one real import starts per call. A file that starts no import, such as a single
    // signed request, lets the loop take the next one.
    while (_handed_files_open && !_import_running && !_handed_files.isEmpty())
        load_files(*this, classify_dropped_files({_handed_files.takeFirst()}));
}

void MainWindow::_on_import_error(const QString& error, QProgressDialog* dialog, const QString& source)
{
    if (dialog) {
        dialog->close();
        dialog->deleteLater();
    }
    _import_running = false;
    // Invoices stored before the failure stay; show them (their PDFs are drawn when first opened).
    _load_invoices();
    // %1 becomes ZIP or XML and %2 the worker's message.
    const QString text = QStringLiteral("Nie udało się wczytać %1:\n\n%2").arg(source, error);
    _ui().critical(this, QStringLiteral("Błąd importu"), text);
    QTimer::singleShot(0, this, &MainWindow::_open_handed_files);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // The window accepts the drag only when the local paths classify as ZIP or XML; other drags
    // are ignored.
    if (!classify_dropped_files(local_drop_paths(event->mimeData())).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    // The drop is classified again instead of relying on the result of the enter check.
    const DroppedFiles files = classify_dropped_files(local_drop_paths(event->mimeData()));
    if (files.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    load_files(*this, files);
}

} // namespace mirelund
