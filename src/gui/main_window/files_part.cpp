/*
 * Handles the files behind the invoice list: PDF and XML previews, PDF regeneration, the XML zip
 * export, browsing the PDF folder and the information sheet. Each preview reads the invoice from
 * the database and resolves its stored path through StoragePaths. Before opening, it checks that
 * the file lies under an allowed storage root. When a PDF is missing, it first refuses a stored
 * path outside the roots, then offers a batch regeneration, then regenerates that single invoice.
 * Regeneration runs on a worker thread behind a modal progress dialog, and _pdf_regen_running
 * keeps a second batch from starting. _run_pdf_browser and _run_metrics_window, when set, run the
 * dialogs in place of exec.
 */
#include "gui/main_window/files_part.h"
#include "database/db_manager.h"
#include "gui/metrics_window.h"
#include "gui/pdf_browser_dialog.h"
#include "gui/user_interaction.h"
#include "parsers/zip_handler.h"
#include "platform/platform_paths.h"
#include "platform/shell_open.h"
#include "print/pdf_printer.h"
#include "utils/config_manager.h"
#include "utils/open_guard.h"
#include "utils/storage_paths.h"
#include "utils/validators.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLoggingCategory>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcFiles, "Mirelund.gui.files")

namespace mirelund {

namespace {

// The %1 takes the folder path. The text is read with fromUtf8 because it holds non-ASCII letters.
const char* FOLDER_MISSING_TEXT = "Folder z fakturami PDF nie został jeszcze utworzony:\n\n%1\n\n"
                                  "Zaimportuj faktury, aby folder został automatycznie utworzony.";

// Adapts print_pdf to the print callback that PdfBrowserDialog takes, passing the printer by
// address.
bool print_pdf_file(const QString& pdf_path, QPrinter& printer)
{
    return print_pdf(pdf_path, &printer);
}

// "mm:ss" of whole seconds, each part with at least two digits.
QString minutes_seconds(qint64 seconds)
{
    // Example: 125 seconds gives "02:05". Minutes are not folded into hours, so 3725 seconds gives
    // "62:05"; the width of 2 is only a minimum.
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

FilesPart::FilesPart(WindowContext context, InvoiceListView& list, const ThemePalette& palette, QObject* parent)
    : QObject(parent), _ctx(context), _list(list), _palette(palette)
{
}

// A running batch ends before the part (and the store it writes) goes.
FilesPart::~FilesPart() = default;

// Pairs a fixed name with the current worker; the pointer is null until the first batch starts.
NamedThread FilesPart::worker() const
{
    return {QStringLiteral("_pdf_regen_thread"), _pdf_regen_thread.get()};
}

// --- helpers -------------------------------------------------------------------------------------------

OpenCheck FilesPart::_check_invoice_file(const QString& path, bool is_pdf) const
{
    // The allowed roots are the current storage folder of the kind, plus the old shared network
    // folder when the settings still name one. A file must also carry the matching extension.
    QStringList roots{is_pdf ? StoragePaths(_ctx.settings()).get_pdf_storage_path()
                             : StoragePaths(_ctx.settings()).get_xml_storage_path()};
    const QString old_shared = is_pdf ? StoragePaths(_ctx.settings())._get_old_network_pdf_path()
                                      : StoragePaths(_ctx.settings())._get_old_network_xml_path();
    if (!old_shared.isEmpty())
        roots << old_shared;
    return check_file_to_open(path, roots, {is_pdf ? QStringLiteral(".pdf") : QStringLiteral(".xml")});
}

// Returns true only when it has shown a refusal. An empty path, a missing file and a file that
// passes all return false, so the caller goes on with its own not-found or regeneration handling.
bool FilesPart::_refuse_stored_path(const QString& stored, bool is_pdf)
{
    if (stored.isEmpty())
        return false;
    // A relative path is read against its root, as the resolver does.
    const QString root = is_pdf ? StoragePaths(_ctx.settings()).get_pdf_storage_path()
                                : StoragePaths(_ctx.settings()).get_xml_storage_path();
    // Example: with root /data/pdf, the stored "x\y.pdf" becomes /data/pdf/x/y.pdf. An absolute
    // stored path is checked as it is.
    const QString candidate =
        QDir::isAbsolutePath(stored) ? stored : QDir(root).filePath(QDir::fromNativeSeparators(stored));
    const OpenCheck check = _check_invoice_file(candidate, is_pdf);
    // A missing file is not a refusal; the caller handles absence itself.
    if (check.refusal == OpenRefusal::missing || check.ok())
        return false;
    qCWarning(lcFiles).noquote() << "Refused to open a stored path:" << stored;
    _ctx.user().warn(_ctx.window, QStringLiteral("Odmowa otwarcia pliku"), open_refusal_text(check.refusal, stored));
    return true;
}

bool FilesPart::_open_invoice_file(const QString& path, bool is_pdf, const QString& failure_text)
{
    // Opens the canonical path that the check produced, so the file that passed the root check is
    // the one handed to the system.
    const OpenCheck check = _check_invoice_file(path, is_pdf);
    if (!check.ok()) {
        // A failed check is either refused inside _refuse_stored_path or, when the file is simply
        // gone, reported as not found.
        if (!_refuse_stored_path(path, is_pdf)) // gone since it was found
            _ctx.user().critical(_ctx.window, QStringLiteral("Plik nie istnieje"),
                                 open_refusal_text(OpenRefusal::missing, path));
        return false;
    }
    QString error;
    const bool opened = _ctx.user().open_external(check.canonical_path, &error);
    if (!opened)
        _ctx.user().critical(_ctx.window, QStringLiteral("Błąd"), failure_text.arg(error));
    return opened;
}

// --- regeneration ----------------------------------------------------------------------------------------

QString FilesPart::_regenerate_pdf(const InvoiceRow& row)
{
    // Regenerates synchronously on the calling thread. On success it writes the new path into the
    // cached list row, so the list shows it without a reload.
    const QString pdf = regenerate_invoice_pdf(pdf_regen_item(row), _ctx.settings(), _ctx.db());
    if (!pdf.isEmpty())
        if (const InvoiceRowPtr cached = _list.cached_row(row.ksef_number()))
            cached->set_value(QStringLiteral("pdf_path"), pdf);
    return pdf;
}

bool FilesPart::_check_pdfs_missing()
{
    // Passes the filtered rows, a predicate that is true when a row's PDF resolves, and the global
    // random generator to the helper that judges the scale of the loss.
    return pdfs_missing_on_large_scale(
        _list.filtered_rows(),
        [this](const InvoiceRow& r) {
            return !StoragePaths(_ctx.settings()).resolve_pdf_path(r.text(InvoiceColumn::pdf_path)).isEmpty();
        },
        *QRandomGenerator::global());
}

bool FilesPart::_ask_regenerate_all_pdfs()
{
    Question q;
    q.title = QStringLiteral("Brakujące pliki PDF");
    q.text = QStringLiteral("Wykryto brak plików PDF dla wielu faktur.\n\nPliki PDF mogły zostać usunięte lub "
                            "nie zostały jeszcze wygenerowane na tym komputerze.\n\nCzy wygenerować brakujące "
                            "pliki PDF z danych XML?");
    q.yes_text = QStringLiteral("Wygeneruj");
    q.no_text = QStringLiteral("Zamknij");
    // Yes is the default button; ask returns true only when the user chooses it.
    q.default_yes = true;
    return _ctx.user().ask(_ctx.window, q);
}

bool FilesPart::_offer_batch_regeneration(std::function<void()> follow_up)
{
    // Returns false without asking when the helper does not report a large loss, or when the user
    // declines. Returns true once a batch has started; follow_up then repeats the caller's action
    // after the batch, and the caller should stop.
    if (!_check_pdfs_missing() || !_ask_regenerate_all_pdfs())
        return false;
    _batch_regenerate_pdfs(std::move(follow_up));
    return true;
}

void FilesPart::_batch_regenerate_pdfs(std::function<void()> follow_up)
{
    // A request during a running batch is dropped, and its follow_up is never called.
    if (_pdf_regen_running)
        return;
    std::vector<PdfRegenItem> missing;
    // Only rows passing the current filter are considered, and only those whose stored PDF path
    // does not resolve to a file.
    for (const InvoiceRowPtr& row : _list.filtered_rows())
        if (StoragePaths(_ctx.settings()).resolve_pdf_path(row->text(InvoiceColumn::pdf_path)).isEmpty())
            missing.push_back(pdf_regen_item(*row));
    if (missing.empty()) {
        _ctx.user().inform(_ctx.window, QStringLiteral("PDF"), QStringLiteral("Wszystkie pliki PDF są już dostępne."));
        return;
    }
    // After the batch the list reloads, then the summary is shown. Example: success 8 and errors 2
    // report 8 of 10, with a note about 2 failures; follow_up runs last.
    _start_pdf_regeneration(std::move(missing), [this, follow_up = std::move(follow_up)](int success, int errors,
                                                                                         const QString& took) {
        _list._refresh_data();
        QString text =
            QStringLiteral("Wygenerowano %1 z %2 plików PDF (%3).").arg(success).arg(success + errors).arg(took);
        if (errors > 0)
            text += QStringLiteral("\n\n%1 faktur nie udało się przetworzyć (brak pliku XML źródłowego).").arg(errors);
        _ctx.user().inform(_ctx.window, QStringLiteral("Generowanie PDF — zakończone"), text);
        if (follow_up)
            follow_up();
    });
}

void FilesPart::_start_pdf_regeneration(std::vector<PdfRegenItem> items,
                                        std::function<void(int success, int errors, const QString& took)> done)
{
    // Set before the worker starts and cleared in the finished handler; both happen on the GUI
    // thread.
    _pdf_regen_running = true;
    const int total = static_cast<int>(items.size());

    // Deleted on close; the labels, bar, button and timer are its children and go with it.
    auto* dialog = new QDialog(_ctx.window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Generowanie plików PDF"));
    dialog->setMinimumWidth(500);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* status = new QLabel(QStringLiteral("Przygotowywanie..."), dialog);
    status->setWordWrap(true);
    auto* bar = new QProgressBar(dialog);
    // The range 0..total makes the bar's value the count of processed invoices, which the time
    // estimate reads.
    bar->setRange(0, total);
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setMinimumHeight(28);
    auto* count = new QLabel(QStringLiteral("0 z %1 faktur").arg(total), dialog);
    auto* time = new QLabel(QStringLiteral("Czas: 00:00"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), dialog);
    cancel->setObjectName(QStringLiteral("pdfRegenCancel"));
    cancel->setMinimumWidth(100);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    for (QWidget* w : {static_cast<QWidget*>(status), static_cast<QWidget*>(bar), static_cast<QWidget*>(count),
                       static_cast<QWidget*>(time)})
        layout->addWidget(w);
    layout->addLayout(buttons);

    const ThemePalette& p = _palette;
    // The stylesheet is built once from the palette as it is now; it is not rebuilt while the
    // dialog is open.
    dialog->setStyleSheet(
        QStringLiteral("QDialog { background-color: %1; color: %2; }"
                       "QLabel { color: %2; font-size: 13px; }"
                       "QProgressBar { border: 1px solid %3; border-radius: 4px; background-color: %4; "
                       "text-align: center; color: %2; }"
                       "QProgressBar::chunk { background-color: %5; border-radius: 3px; }"
                       "QPushButton { background-color: %4; color: %2; border: 1px solid %3; border-radius: 4px; "
                       "padding: 6px 16px; }"
                       "QPushButton:hover { background-color: %6; }")
            .arg(p.bg_card, p.text_primary, p.border_medium, p.bg_input, p.primary, p.bg_hover));

    // Shared because both the ticker and the finished handler read it after this function returns.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    auto* ticker = new QTimer(dialog);
    ticker->setInterval(1000);
    // Every second shows the elapsed time. Once progress is above zero, it estimates the rest as
    // the average time per invoice times the invoices left. Example: 30 s for 10 of 40 gives
    // 30/10*30 = 90 s, shown as "01:30".
    connect(ticker, &QTimer::timeout, dialog, [elapsed, bar, time, total] {
        const qint64 secs = elapsed->elapsed() / 1000;
        const int v = bar->value();
        QString text = QStringLiteral("Czas: ") + minutes_seconds(secs);
        if (v > 0) {
            // v is above zero here, so the division is defined.
            const double left = static_cast<double>(elapsed->elapsed()) / 1000.0 / v * (total - v);
            text += QStringLiteral("  •  Pozostało: ~") + minutes_seconds(static_cast<qint64>(left));
        }
        time->setText(text);
    });
    ticker->start();

    // A later batch replaces the reference; the old worker has finished by then.
    _pdf_regen_thread = std::make_unique<PdfRegenerationThread>(std::move(items), _ctx.config, &_ctx.db());
    PdfRegenerationThread* worker = _pdf_regen_thread.get();
    // The dialog is the context object, so these slots disconnect once the dialog is deleted.
    connect(worker, &PdfRegenerationThread::progress, dialog,
            [bar, status, count](int current, int n, const QString& k) {
                bar->setValue(current);
                status->setText(QStringLiteral("Generowanie: %1...").arg(k));
                count->setText(QStringLiteral("%1 z %2 faktur").arg(current).arg(n));
            });
    // Cancel only asks the worker to stop and disables the button; the dialog stays until finished
    // arrives.
    connect(cancel, &QPushButton::clicked, dialog, [worker, cancel] {
        worker->cancel();
        cancel->setEnabled(false);
        cancel->setText(QStringLiteral("Anulowanie..."));
    });
    // The user may close the dialog, which deletes it, before finished arrives; the guard is null
    // then.
    QPointer<QDialog> guard(dialog);
    _pdf_regen_dialog = dialog;
    // Uses this, not the dialog, as context, so done still runs after the dialog is gone. The
    // queued connection delivers it through the GUI event loop.
    connect(
        worker, &PdfRegenerationThread::finished, this,
        [this, guard, elapsed, done = std::move(done)](int success, int errors) {
            const QString took = minutes_seconds(elapsed->elapsed() / 1000);
            _pdf_regen_running = false;
            if (guard)
                guard->close(); // deletes the dialog with its timer
            done(success, errors, took);
        },
        Qt::QueuedConnection);
    // Shown before the worker starts, so the bar and labels exist when the first progress arrives.
    dialog->setModal(true);
    dialog->show();
    worker->start();
}

// --- opening ------------------------------------------------------------------------------------------

void FilesPart::_preview_pdf(int row)
{
    // A negative row means the first selected row; if there is none, the number stays empty and
    // the warning follows.
    if (row < 0) {
        row = _list.first_selected_row();
    }
    const QString number = row >= 0 ? _list._get_ksef_number(row) : QString();
    if (number.isEmpty()) {
        _ctx.user().warn(_ctx.window, QStringLiteral("Błąd"), QStringLiteral("Nie wybrano żadnej faktury."));
        return;
    }
    _preview_pdf_for(number);
}

void FilesPart::_preview_pdf_for(const QString& ksef_number)
{
    // Reads the invoice fresh from the database, not from the cached list row.
    const DbResult<std::optional<InvoiceRow>> read = _ctx.db().get_invoice(ksef_number);
    if (!read.success || !read.value) {
        _ctx.user().warn(_ctx.window, QStringLiteral("Błąd"), QStringLiteral("Nie znaleziono faktury w bazie."));
        return;
    }
    const InvoiceRow& invoice = *read.value;
    const QString stored = invoice.text(InvoiceColumn::pdf_path);
    const QString pdf = StoragePaths(_ctx.settings()).resolve_pdf_path(stored);
    // The order matters. A stored path outside the roots is refused first. Next comes the batch
    // offer, whose follow_up repeats this preview. Next comes a single regeneration when the XML
    // resolves and no batch runs. Otherwise it falls through to the not-found message.
    if (pdf.isEmpty()) {
        if (_refuse_stored_path(stored, true))
            return;
        if (_offer_batch_regeneration([this, ksef_number] { _preview_pdf_for(ksef_number); }))
            return;
        if (!StoragePaths(_ctx.settings()).resolve_xml_path(invoice.text(InvoiceColumn::xml_path)).isEmpty() &&
            !_pdf_regen_running) {
            // Drawn on the worker like a batch of one, so the window stays responsive.
            _ctx.status_bar->showMessage(QStringLiteral("Generowanie PDF..."));
            // The success and error counts are ignored. The invoice is read again, and the outcome
            // depends only on whether its new stored path resolves. The cache is updated only when
            // it does.
            _start_pdf_regeneration({pdf_regen_item(invoice)}, [this, ksef_number](int, int, const QString&) {
                _ctx.status_bar->clearMessage();
                QString path;
                if (const auto again = _ctx.db().get_invoice(ksef_number); again.success && again.value) {
                    const QString stored_now = again.value->text(InvoiceColumn::pdf_path);
                    path = StoragePaths(_ctx.settings()).resolve_pdf_path(stored_now);
                    if (const InvoiceRowPtr cached = _list.cached_row(ksef_number); cached && !path.isEmpty())
                        cached->set_value(QStringLiteral("pdf_path"), stored_now);
                }
                _list._update_status();
                // An empty path reaches the not-found message in _open_regenerated_pdf.
                _open_regenerated_pdf(path);
            });
            return;
        }
    }
    _open_regenerated_pdf(pdf);
}

void FilesPart::_open_regenerated_pdf(const QString& pdf)
{
    if (pdf.isEmpty()) {
        _ctx.user().critical(
            _ctx.window, QStringLiteral("Plik nie istnieje"),
            QStringLiteral("Plik PDF nie został znaleziony i nie udało się go wygenerować.\n\n"
                           "Możliwe przyczyny:\n- Plik XML źródłowy nie istnieje\n- Błąd generowania PDF"));
        return;
    }
    _open_invoice_file(pdf, true, QStringLiteral("Nie udało się otworzyć PDF:\n%1"));
}

void FilesPart::_preview_xml()
{
    const int row = _list.first_selected_row();
    if (row < 0)
        return;
    const QString number = _list._get_ksef_number(row);
    if (!number.isEmpty())
        _preview_xml_for(number);
}

void FilesPart::_preview_xml_for(const QString& ksef_number)
{
    // Only the value of the read is used; it is resolved like any stored path, and an unresolved
    // one leads to the refusal check and then the not-found message.
    const QString stored = _ctx.db().get_invoice_xml_path(ksef_number).value;
    const QString xml = StoragePaths(_ctx.settings()).resolve_xml_path(stored);
    if (xml.isEmpty()) {
        if (_refuse_stored_path(stored, false))
            return;
        _ctx.user().critical(
            _ctx.window, QStringLiteral("Plik nie istnieje"),
            QStringLiteral("Plik XML źródłowy nie został znaleziony.\n\nMożliwe przyczyny:\n- Plik został "
                           "przeniesiony lub usunięty\n- Faktura została zaimportowana w starszej wersji"));
        return;
    }
    _open_invoice_file(xml, false, QStringLiteral("Nie udało się otworzyć XML:\n%1"));
}

// --- XML export -----------------------------------------------------------------------------------------

void FilesPart::_download_xmls_as_zip(const QList<int>& rows)
{
    // Sorting makes the archive follow table order rather than selection order. Rows without a
    // number are skipped.
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QStringList numbers;
    for (int r : sorted)
        if (const QString k = _list._get_ksef_number(r); !k.isEmpty())
            numbers << k;
    _download_xmls_as_zip_for(numbers);
}

void FilesPart::_download_xmls_as_zip_for(const QStringList& ksef_numbers)
{
    QStringList files;
    QStringList missing;
    // Each XML is resolved and checked under the roots. Failures are counted as skipped rather
    // than stopping the export.
    for (const QString& k : ksef_numbers) {
        const QString xml = StoragePaths(_ctx.settings()).resolve_xml_path(_ctx.db().get_invoice_xml_path(k).value);
        const OpenCheck check = _check_invoice_file(xml, false);
        if (check.ok())
            files << check.canonical_path;
        else
            missing << k;
    }
    if (files.isEmpty()) {
        _ctx.user().warn(_ctx.window, QStringLiteral("Brak plików XML"),
                         QStringLiteral("Nie znaleziono plików XML dla wybranych faktur."));
        return;
    }
    // The suggested name sits in the documents folder and is stamped with the local time to the
    // second.
    const QString suggested =
        QDir(platform::documents_folder())
            .filePath(QStringLiteral("FV-XML-%1.zip")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString save_path = _ctx.user().choose_save_file(
        _ctx.window, {QStringLiteral("Zapisz paczkę XML"), suggested, QStringLiteral("Archiwum ZIP (*.zip)")});
    // A cancelled save dialog returns an empty path, and nothing is written.
    if (save_path.isEmpty())
        return;
    // write_flat_zip returns an empty string on success, or the error text.
    const QString error = write_flat_zip(save_path, files);
    if (!error.isEmpty()) {
        _ctx.user().critical(_ctx.window, QStringLiteral("Błąd"),
                             QStringLiteral("Nie udało się utworzyć archiwum ZIP:\n%1").arg(error));
        return;
    }
    QString text = QStringLiteral("Zapisano %1 plik(ów) XML do:\n%2").arg(files.size()).arg(save_path);
    if (!missing.isEmpty())
        text += QStringLiteral("\n\nPominięto %1 faktur (brak pliku XML).").arg(missing.size());
    _ctx.user().inform(_ctx.window, QStringLiteral("Pobierz XMLe"), text);
}

// --- folders and the PDF browser --------------------------------------------------------------------------

QString FilesPart::_get_active_nip_for_browse() const
{
    // Prefers the NIP chosen in the list and falls back to the active NIP in the settings; both
    // are trimmed.
    const QString selected = _list._active_nip().trimmed();
    return selected.isEmpty() ? _ctx.settings().get_active_nip().trimmed() : selected;
}

QString FilesPart::_browse_nip_folder(const QString& pdf_root) const
{
    const QString nip = _get_active_nip_for_browse();
    if (nip.isEmpty())
        return QString();
    // Only a real tax ID names a folder: the settings text must not lead anywhere else.
    if (!is_ten_digit_nip(nip)) {
        qCWarning(lcFiles).noquote() << "Active NIP is not ten digits; browsing the PDF root instead";
        return QString();
    }
    // Gives root/NIP; the callers still check that it is a directory before using it.
    return QDir(pdf_root).filePath(nip);
}

bool FilesPart::_open_explorer_foreground(const QString& path, bool select_file, QString* error)
{
    const bool opened = _ctx.user().show_in_file_manager(path, select_file, error);
    // The file manager is raised only when the open succeeded.
    if (opened)
        platform::raise_file_manager_window();
    return opened;
}

void FilesPart::_ensure_preview_pane_registry()
{
    // Runs on the global thread pool so the GUI does not wait; the result is not awaited.
    QThreadPool::globalInstance()->start([] { platform::ensure_file_manager_preview_pane(); });
}

void FilesPart::_browse_pdfs()
{
    const QString pdf_root = StoragePaths(_ctx.settings()).get_pdf_storage_path();
    QString target;
    // A target file is looked for only when exactly one row is in the context set.
    if (const QList<int> rows = _list._context_row_set(); rows.size() == 1) {
        const QString number = _list._get_ksef_number(rows.first());
        if (!number.isEmpty())
            if (const auto read = _ctx.db().get_invoice(number); read.success && read.value)
                target = StoragePaths(_ctx.settings()).resolve_pdf_path(read.value->text(InvoiceColumn::pdf_path));
    }
    const QString nip_folder = _browse_nip_folder(pdf_root);
    QString place;
    // Chooses in order: the folder of the selected invoice's PDF, the NIP folder if it exists, the
    // PDF root, or else a notice that nothing is there yet.
    if (!target.isEmpty())
        place = QFileInfo(target).absolutePath();
    else if (!nip_folder.isEmpty() && QFileInfo(nip_folder).isDir())
        place = nip_folder;
    else if (QFileInfo(pdf_root).isDir())
        place = pdf_root;
    else {
        _ctx.user().inform(_ctx.window, QStringLiteral("Folder nie istnieje"),
                           QString::fromUtf8(FOLDER_MISSING_TEXT).arg(pdf_root));
        return;
    }
    // The batch offer comes after a place is found; its follow_up runs the browse again.
    if (_offer_batch_regeneration([this] { _browse_pdfs(); }))
        return;
    _ensure_preview_pane_registry();
    QString error;
    // With a target, the file manager opens the folder with that file selected; otherwise it opens
    // the chosen folder.
    if (!_open_explorer_foreground(target.isEmpty() ? place : target, !target.isEmpty(), &error))
        _ctx.user().critical(_ctx.window, QStringLiteral("Błąd"),
                             QStringLiteral("Nie udało się otworzyć Eksploratora:\n%1").arg(error));
}

void FilesPart::_open_pdf_browser()
{
    const QString pdf_root = StoragePaths(_ctx.settings()).get_pdf_storage_path();
    QString folder = _browse_nip_folder(pdf_root);
    // Without a valid, existing NIP folder, the browser opens at the PDF root.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = pdf_root;
    if (!QFileInfo(folder).isDir()) {
        _ctx.user().inform(_ctx.window, QStringLiteral("Folder nie istnieje"),
                           QString::fromUtf8(FOLDER_MISSING_TEXT).arg(folder));
        return;
    }
    if (_offer_batch_regeneration([this] { _open_pdf_browser(); }))
        return;
    QString preselected;
    if (const QList<int> rows = _list._context_row_set(); rows.size() == 1)
        if (const InvoiceRowPtr row = _list.cached_row(_list._get_ksef_number(rows.first())))
            preselected = StoragePaths(_ctx.settings()).resolve_pdf_path(row->text(InvoiceColumn::pdf_path));
    // print_pdf_file serves as the dialog's print callback. A preselected path that does not
    // resolve stays empty.
    PdfBrowserDialog dialog(folder, preselected, _ctx.window, print_pdf_file);
    if (_run_pdf_browser)
        _run_pdf_browser(dialog);
    else
        dialog.exec();
}

// --- information sheet --------------------------------------------------------------------------------------

void FilesPart::_show_metrics_window()
{
    const int row = _list.first_selected_row();
    // No selection gives an empty number, which the next method reports as not found.
    const QString number = row < 0 ? QString() : _list._get_ksef_number(row);
    _show_metrics_window_for(number);
}

void FilesPart::_show_metrics_window_for(const QString& ksef_number)
{
    // For an empty number, a default result holds no value, so the not-found warning follows
    // without a database read.
    const DbResult<std::optional<InvoiceRow>> read =
        ksef_number.isEmpty() ? DbResult<std::optional<InvoiceRow>>() : _ctx.db().get_invoice(ksef_number);
    if (!read.success || !read.value) {
        _ctx.user().warn(_ctx.window, QStringLiteral("Błąd"), QStringLiteral("Nie znaleziono faktury w bazie."));
        return;
    }
    // Works on a copy, so the stored paths can be swapped for resolved ones without touching the
    // cached row. The sheet then shows where the files are actually found.
    InvoiceRow row = *read.value;
    row.set_value(QStringLiteral("xml_path"),
                  StoragePaths(_ctx.settings()).resolve_xml_path(row.text(InvoiceColumn::xml_path)));
    row.set_value(QStringLiteral("pdf_path"),
                  StoragePaths(_ctx.settings()).resolve_pdf_path(row.text(InvoiceColumn::pdf_path)));
    MetricsWindow window(row, _ctx.window);
    if (_run_metrics_window)
        _run_metrics_window(window);
    else
        window.exec();
}

} // namespace mirelund
