/*
 * Drives imports from the window. Chosen, dropped, command-line and handed-over files become a ZIP
 * or XML import worker under a modal progress dialog. The worker's report then feeds an
 * ImportPdfThread under the same dialog, and _finish_import runs back on the GUI thread to match,
 * reload, summarise and print. _import_running is the flag these steps share: it is set when a
 * worker starts, stays set through the PDF step, and is cleared only in _finish_import or
 * _on_import_error. Both of those then schedule _open_handed_files, so queued files start in
 * arrival order, and only once open_first_files has set _handed_files_open.
 */
#include "gui/main_window/import_part.h"
#include "gui/import_pdf_thread.h"
#include "gui/import_threads.h"
#include "gui/main_window/startup_logic.h"
#include "gui/user_interaction.h"
#include "ksef/signed_auth_xml.h"
#include "utils/config_manager.h"
#include "utils/logger.h"

#include <QLoggingCategory>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>

namespace mirelund {

namespace {
// The category sits in an anonymous namespace, so it is local to this file and tags each import
// log line of the part.
Q_LOGGING_CATEGORY(lcWindowImport, "Mirelund.gui.import")
} // namespace

ImportPart::ImportPart(WindowContext context, Needs needs, QObject* parent)
    : QObject(parent), _ctx(context), _needs(std::move(needs))
{
}

void ImportPart::load_files(const DroppedFiles& files)
{
    // A ZIP wins over XML files: when one choice or drop carries both, the XMLs are not loaded,
    // and with neither present nothing starts.
    if (!files.zip.isEmpty())
        load_zip(files.zip);
    else if (!files.xmls.isEmpty())
        load_xmls(files.xmls);
}

void ImportPart::_open_file_dialog()
{
    const QStringList chosen = choose_invoice_files(_ctx.window, _ctx.user());
    // The chosen paths go through the same classification as a drop, so the dialog and
    // drag-and-drop load by the same rules.
    load_files(classify_dropped_files(chosen));
}

bool ImportPart::_refuse_while_running()
{
    // Only a five-second status-bar note is shown; each caller returns on true, so nothing is
    // queued for later.
    if (_import_running)
        _ctx.status_bar->showMessage(QStringLiteral("⚠️ Import już trwa — poczekaj na zakończenie"), 5000);
    return _import_running;
}

QList<NamedThread> ImportPart::workers() const
{
    QList<NamedThread> workers;
    // Direct children only: each worker is created with this part as parent and deletes itself
    // after its thread finishes, so the list holds the workers still alive. XML workers are named
    // xml_thread, the other import workers thread, and PDF workers keep their own object name.
    for (ImportThread* t : findChildren<ImportThread*>(Qt::FindDirectChildrenOnly))
        workers.append(
            {qobject_cast<XmlLoadingThread*>(t) ? QStringLiteral("xml_thread") : QStringLiteral("thread"), t});
    for (ImportPdfThread* t : findChildren<ImportPdfThread*>(Qt::FindDirectChildrenOnly))
        workers.append({t->objectName(), t});
    return workers;
}

void ImportPart::open_first_files(const QString& auto_load_file)
{
    // Any kind other than zip or xml loads nothing here, but the handed-over files are still
    // opened below.
    const QString kind = auto_load_kind(auto_load_file);
    if (kind == QLatin1String("zip"))
        load_zip(auto_load_file);
    else if (kind == QLatin1String("xml"))
        load_xmls({auto_load_file});
    // Set after the command-line import has started, so _open_handed_files finds _import_running
    // set and the queued files wait for that import to end.
    _handed_files_open = true;
    _open_handed_files();
}

void ImportPart::load_zip(const QString& path)
{
    if (_refuse_while_running())
        return;
    // The worker is parented to this part, which is how workers() finds it during a quit or a
    // storage change.
    _start_import(new LoadingThread(path, &_ctx.db(), _ctx.config, this), QStringLiteral("Wczytywanie faktur..."),
                  QStringLiteral("ZIP"));
}

void ImportPart::load_xmls(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    if (_refuse_while_running())
        return;
    // A single XML is checked first for being a signed KSeF authorisation request. Such a file
    // goes to the signed_auth_request need and no import starts. Two or more XMLs are always
    // imported.
    if (paths.size() == 1) {
        const SignedAuthXml request = detect_signed_auth_xml(paths.front());
        if (request.is_signed_request) {
            _needs.signed_auth_request(paths.front(), request.nip);
            return;
        }
    }
    _start_import(new XmlLoadingThread(paths, &_ctx.db(), _ctx.config, this),
                  QStringLiteral("Wczytywanie faktur XML..."), QStringLiteral("XML"));
}

void ImportPart::_start_import(ImportThread* worker, const QString& label, const QString& source)
{
    // Set before the dialog appears, so a drop or handed file arriving meanwhile is refused or
    // queued rather than started in parallel.
    _import_running = true;
    // The range is 0..100 because progress is shown as a percentage; for example, file 3 of 12
    // gives 3*100/12 = 25.
    auto* dialog = new QProgressDialog(label, QStringLiteral("Anuluj"), 0, 100, _ctx.window);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    // No auto-close or auto-reset: the same dialog is reused for the PDF step, and only
    // _finish_import or _on_import_error close it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    dialog->show();
    QPointer<QProgressDialog> guard(dialog);

    // The dialog is the connection's context, so the update stops once the dialog is deleted. A
    // total of 0 shows 0 instead of dividing by zero.
    connect(worker, &ImportThread::progress, dialog,
            [dialog](int current, int total) { dialog->setValue(total > 0 ? current * 100 / total : 0); });
    // "Anuluj" stops the worker before its next file; what it already stored is handled as usual.
    connect(dialog, &QProgressDialog::canceled, worker, [worker] {
        qCInfo(lcWindowImport) << "Import cancelled by the user";
        worker->requestInterruption();
    });
    // The QPointer is captured, so a dialog destroyed meanwhile reaches the handlers as null and
    // is skipped there.
    connect(worker, &ImportThread::import_finished, this,
            [this, guard, source](const ImportReport& report) { _on_import_finished(report, guard, source); });
    connect(worker, &ImportThread::error, this,
            [this, guard, source](const QString& error) { _on_import_error(error, guard, source); });
    // Self-deletion is queued to the worker's owning thread once its run ends, which also drops it
    // from workers().
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ImportPart::_on_import_finished(const ImportReport& report, QProgressDialog* dialog, const QString& source)
{
    // The PDFs are drawn on a worker under the same dialog; the window stays responsive meanwhile.
    _import_running = true;
    // Wrapped again so the progress lambda below can tell whether the dialog went away before a
    // later update.
    QPointer<QProgressDialog> guard(dialog);
    if (dialog) {
        dialog->setLabelText(QStringLiteral("Generowanie PDF..."));
        dialog->setValue(0);
    }
    // Only the invoices the worker newly stored (report.imported) get PDFs; duplicates and
    // failures are not drawn.
    auto* worker = new ImportPdfThread(report.imported, &_ctx.db(), _ctx.config, this);
    connect(worker, &ImportPdfThread::progress, this, [this, guard](int current, int total, const QString& ksef) {
        _ctx.status_bar->showMessage(
            QStringLiteral("Generowanie PDF (%1/%2): %3...").arg(current).arg(total).arg(ksef));
        // Because current - 1 is used, the step counts as begun but not done; 1 of 4 shows 0 and 4
        // of 4 shows 75, and the bar never reaches 100 here.
        if (guard)
            guard->setValue(total > 0 ? (current - 1) * 100 / total : 0);
    });
    if (dialog)
        connect(dialog, &QProgressDialog::canceled, worker, [worker] {
            qCInfo(lcWindowImport) << "PDF generation after import cancelled by the user";
            worker->requestInterruption();
        });
    // The report is captured by value, so _finish_import receives the import worker's report
    // together with the PDF worker's result.
    connect(worker, &ImportPdfThread::pdfs_finished, this, [this, report, guard, source](const ImportPdfResult& pdfs) {
        _finish_import(report, pdfs, guard, source);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ImportPart::_finish_import(ImportReport report, const ImportPdfResult& pdfs, QProgressDialog* dialog,
                                const QString& source)
{
    _ctx.status_bar->clearMessage();
    // The PDF step's records replace the import list, so the log count, the matching and the
    // printing below all use what that step handed back.
    report.imported = pdfs.records;
    // Cancelling either worker marks the whole import as cancelled, and a cancelled import prints
    // nothing.
    report.cancelled = report.cancelled || pdfs.cancelled;
    const std::vector<Invoice>& records = report.imported;
    if (dialog) {
        dialog->close();
        dialog->deleteLater();
    }
    // Matched first, so the one reload below already shows the new assignments.
    const int assigned = auto_assign_imported(_ctx.db(), records);
    _needs.reload();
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
    // Cleared before the modal summary box, so a file handed over while the box is open can start
    // its import at once.
    _import_running = false;
    _ctx.user().inform(_ctx.window, QStringLiteral("Import zakończony"), text);

    // Only invoices new to the store are printed, each after its PDF was made; a cancelled import
    // prints nothing.
    if (!report.cancelled && _ctx.settings().get_bool(setting_key::print_after_import) && !records.empty())
        _needs.print_imported(records);
    // Queued through the event loop, so the next handed file starts only after this handler and
    // its summary have returned.
    QTimer::singleShot(0, this, &ImportPart::_open_handed_files);
}

void ImportPart::open_handed_file(const QString& path)
{
    _needs.bring_forward();
    // A file that is neither ZIP nor XML is only reported; it is never queued.
    if (classify_dropped_files({path}).empty()) {
        qCWarning(lcWindowImport).noquote() << "Handed-over file is no ZIP or XML, not imported:" << path;
        _ctx.status_bar->showMessage(QStringLiteral("⚠️ Nieobsługiwany plik: %1").arg(path), 5000);
        return;
    }
    qCInfo(lcWindowImport).noquote() << "File handed over by another start:" << path;
    _handed_files << path;
    _open_handed_files();
}

void ImportPart::_open_handed_files()
{
    // One file is taken per pass. Starting a worker sets _import_running, which stops the loop
    // until that import ends. A single signed-request XML starts no worker, so the next file
    // follows at once.
    while (_handed_files_open && !_import_running && !_handed_files.isEmpty())
        load_files(classify_dropped_files({_handed_files.takeFirst()}));
}

void ImportPart::_on_import_error(const QString& error, QProgressDialog* dialog, const QString& source)
{
    if (dialog) {
        dialog->close();
        dialog->deleteLater();
    }
    _import_running = false;
    // Invoices stored before the failure stay; show them (their PDFs are drawn when first opened).
    _needs.reload();
    const QString text = QStringLiteral("Nie udało się wczytać %1:\n\n%2").arg(source, error);
    _ctx.user().critical(_ctx.window, QStringLiteral("Błąd importu"), text);
    // As after a success, the queued files resume from the event loop once the error box has
    // closed.
    QTimer::singleShot(0, this, &ImportPart::_open_handed_files);
}

bool ImportPart::accepts_drop(const QMimeData* mime) const
{
    // Only local file paths count. Because this is the same classification drop uses, the cursor
    // accepts exactly what a drop would load.
    return !classify_dropped_files(local_drop_paths(mime)).empty();
}

bool ImportPart::drop(const QMimeData* mime)
{
    const DroppedFiles files = classify_dropped_files(local_drop_paths(mime));
    if (files.empty())
        return false;
    load_files(files);
    return true;
}

} // namespace mirelund
