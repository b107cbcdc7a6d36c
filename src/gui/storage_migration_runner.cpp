/*
 * Runs the storage migrations behind dialogs. run picks one by its kind string. Each migration
 * checks for work, asks the user, shows a progress box where it has one, calls its migration
 * routine, reports the counts and, except for the local copy, reloads the invoice list. The config
 * is marked migrated when there is no work, when the user declines and after a run. A throw in the
 * month-folder or NIP migration, or any NIP file error, leaves it unmarked. Progress adapts a
 * QProgressDialog to the MigrationProgressFn callback, and with show_progress off it has no
 * dialog.
 */
#include "gui/storage_migration_runner.h"

#include "database/db_manager.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QProgressDialog>

#include <memory>

namespace mirelund {

Q_LOGGING_CATEGORY(lcMigrationUi, "Mirelund.storage_migration")

StorageMigrationRunner::StorageMigrationRunner(QWidget* parent, DatabaseManager& db, ConfigManager& config,
                                               std::function<void()> reload_list, UserInteraction& ui)
    : _parent(parent), _ui(ui), _db(db), _config(config), _reload(std::move(reload_list))
{
}

bool StorageMigrationRunner::_ask(const QString& title, const QString& text)
{
    Question q;
    q.title = title;
    q.text = text;
    q.default_yes = true;
    q.icon = NoticeKind::Information;
    return _ui.ask(_parent, q);
}

namespace {
// A window-modal progress box; the callable returns false once the user pressed "Anuluj".
struct Progress
{
    // Stays null when progress display is disabled; every member checks it before use.
    std::unique_ptr<QProgressDialog> dialog;

    Progress(QWidget* parent, bool enabled, const QString& label, const QString& title, int total, bool cancellable,
             bool show_at_once)
    {
        // Without a dialog, the callback from step() reports every step as not cancelled.
        if (!enabled)
            return;
        dialog = std::make_unique<QProgressDialog>(label, cancellable ? QStringLiteral("Anuluj") : QString(), 0, total,
                                                   parent);
        dialog->setWindowTitle(title);
        dialog->setWindowModality(Qt::WindowModal);
        // Both are off so that reaching the maximum neither resets nor hides the box; close() is
        // what ends it.
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        // Passing nullptr removes the cancel button entirely, so the user cannot stop the
        // migration.
        if (!cancellable)
            dialog->setCancelButton(nullptr);
        // Otherwise the box appears only once a setValue call finds the work running past the
        // dialog's minimum duration.
        if (show_at_once) {
            dialog->setMinimumDuration(0);
            dialog->show();
        }
    }
    MigrationProgressFn step()
    {
        // The lambda captures this, so the Progress must outlive every call of the callback. Each
        // migration keeps it on its stack across the migration call. The total argument is
        // ignored, because the range was fixed at construction.
        return [this](int i, int, const QString& text) {
            if (!dialog)
                return true;
            // A cancel pressed before this step is reported before the bar is touched.
            if (dialog->wasCanceled())
                return false;
            dialog->setValue(i);
            dialog->setLabelText(text);
            // The migrations run on the GUI thread, so pumping events here is what repaints the
            // box and registers a press of Anuluj. The check afterwards catches a cancel pressed
            // during this pass.
            QApplication::processEvents();
            return !dialog->wasCanceled();
        };
    }
    void close()
    {
        if (dialog)
            dialog->close();
    }
};
} // namespace

void StorageMigrationRunner::run(const QString& kind, const Json& info)
{
    // A kind not listed here does nothing.
    if (kind == "yyyymm")
        _migrate_to_yyyymm_structure();
    else if (kind == "split_storage")
        _migrate_to_split_storage();
    else if (kind == "nip_storage")
        _migrate_to_nip_structure();
    else if (kind == "local_files")
        _migrate_network_files_to_local();
    else if (kind == "pdf_subfolder") {
        QStringList nips;
        // A missing or non-array nips entry leaves the list empty, and the migration then looks
        // for work with no NIPs.
        if (info.contains("nips") && info["nips"].is_array())
            for (const Json& n : info["nips"])
                nips << json_text(n);
        _migrate_pdf_to_subfolder(nips);
    }
}

void StorageMigrationRunner::_migrate_to_yyyymm_structure()
{
    const DbResult<qint64> count = _db.get_total_count();
    // A failed count is read as zero, which marks the migration done without asking.
    const qint64 n = count.success ? count.value : 0;
    if (n == 0) {
        _config.mark_migrated_to_yyyymm();
        return;
    }
    if (!_ask(
            QStringLiteral("Migracja Faktur"),
            QStringLiteral("Znaleziono %1 faktur w starej strukturze.\n\nAplikacja zorganizuje je w podfoldery według "
                           "miesiąca (format YYYYMM, np. 202601 dla stycznia 2026).\n\nTa operacja może potrwać kilka "
                           "sekund. Kontynuować?")
                .arg(n))) {
        // Declining also marks the migration done; nothing is moved.
        _config.mark_migrated_to_yyyymm();
        return;
    }
    // The bar's range is the invoice count, and the migration routine reports its own step index
    // through the callback.
    Progress progress(_parent, show_progress, QStringLiteral("Przenoszę faktury do podfolderów..."),
                      QStringLiteral("Migracja Faktur"), static_cast<int>(n), true, true);
    try {
        // The mark comes only after the routine returns; a throw skips it and shows the error
        // instead.
        const MigrationCounts c = migrate_pdfs_to_month_folders(_db, _config, progress.step());
        _config.mark_migrated_to_yyyymm();
        progress.close();
        _ui.inform(
            _parent, QStringLiteral("Migracja Zakończona"),
            QStringLiteral(
                "Migracja zakończona pomyślnie!\n\n✅ Przeniesiono: %1\n⏭️ Pominięto: %2\n❌ Błędy: %3")
                .arg(c.moved)
                .arg(c.skipped)
                .arg(c.errors));
        _reload();
    } catch (const std::exception& e) {
        progress.close();
        qCWarning(lcMigrationUi).noquote() << "Migration error:" << e.what();
        _ui.critical(_parent, QStringLiteral("Błąd Migracji"),
                     QStringLiteral("Wystąpił błąd podczas migracji:\n\n%1\n\nSkontaktuj się z supportem.")
                         .arg(QString::fromLocal8Bit(e.what())));
    }
}

void StorageMigrationRunner::_migrate_to_split_storage()
{
    // With nothing to split, the migration is marked done without a dialog.
    if (!split_storage_has_work(_config)) {
        _config.mark_migrated_to_split_storage();
        return;
    }
    if (!_ask(QStringLiteral("Rozdzielenie storage XML/PDF"),
              QStringLiteral("Aplikacja rozdzieli przechowywanie plików:\n\nXML (dane wewnętrzne):\n%1\n\nPDF "
                             "(dokumenty):\n%2\n\nPliki zostaną SKOPIOWANE (nie przeniesione) — bezpieczna "
                             "operacja.\nKontynuować?")
                  .arg(StoragePaths(_config).get_xml_storage_path(), StoragePaths(_config).get_pdf_storage_path()))) {
        _config.mark_migrated_to_split_storage();
        return;
    }
    // This migration has no progress box; it runs with the window unchanged until the summary.
    SplitStats s;
    try {
        s = split_combined_storage(_db, _config);
    } catch (const std::exception& e) {
        qCWarning(lcMigrationUi).noquote() << "Split storage migration error:" << e.what();
        // A throw counts as one error: s keeps its default counts plus this one, and the migration
        // is still marked done and reported.
        ++s.errors;
    }
    _config.mark_migrated_to_split_storage();
    _ui.inform(
        _parent, QStringLiteral("Rozdzielenie zakończone"),
        QStringLiteral("Rozdzielenie storage zakończone!\n\nXML skopiowanych: %1\nPDF skopiowanych: %2\nŚcieżki XML "
                       "zaktualizowane: %3\nŚcieżki PDF zaktualizowane: %4\nBłędy: %5")
            .arg(s.xml_copied)
            .arg(s.pdf_copied)
            .arg(s.xml_updated)
            .arg(s.pdf_updated)
            .arg(s.errors));
    _reload();
}

void StorageMigrationRunner::_migrate_to_nip_structure()
{
    const DbResult<qint64> count = _db.get_total_count();
    const qint64 n = count.success ? count.value : 0;
    if (n == 0) {
        _config.mark_migrated_to_nip_storage();
        return;
    }
    if (!_ask(QStringLiteral("Reorganizacja storage wg NIP"),
              QStringLiteral("Znaleziono %1 faktur.\n\nAplikacja zorganizuje pliki PDF i XML w podfoldery według NIP "
                             "nabywcy (np. 1234567890/202601/).\n\nFaktury bez NIP trafią do folderu _inne/.\nPliki "
                             "zostaną PRZENIESIONE (oryginały usunięte po weryfikacji).\n\nKontynuować?")
                  .arg(n))) {
        _config.mark_migrated_to_nip_storage();
        return;
    }
    // There is no cancel button, and the routine gets no progress callback, so the box shows only
    // its label until the move returns.
    Progress progress(_parent, show_progress, QStringLiteral("Reorganizacja plików wg NIP..."),
                      QStringLiteral("Reorganizacja storage wg NIP"), static_cast<int>(n), false, true);
    try {
        const NipMigrationStats s = migrate_to_nip_storage(StoragePaths(_config).get_pdf_storage_path(),
                                                           StoragePaths(_config).get_xml_storage_path(), _db);
        // Jumps the bar to full once the move has finished.
        if (progress.dialog)
            progress.dialog->setValue(static_cast<int>(n));
        progress.close();
        // Only a run without PDF and XML errors marks the migration done. Otherwise the notice
        // uses the warning icon and the migration stays unmarked.
        const bool clean = s.pdf_errors == 0 && s.xml_errors == 0;
        if (clean)
            _config.mark_migrated_to_nip_storage();
        const QString text = fill_nip_counts(
            QStringLiteral("Reorganizacja storage wg NIP zakończona!\n\nPDF: przeniesiono %1, pominięto %2, "
                           "nie znaleziono %3, błędy %4\nXML: przeniesiono %5, pominięto %6, nie znaleziono "
                           "%7, błędy %8"),
            s);
        // The first errors behind the details button.
        _ui.notice_with_details(_parent, clean ? NoticeKind::Information : NoticeKind::Warning,
                                QStringLiteral("Reorganizacja zakończona"), text,
                                s.error_details.mid(0, 20).join('\n'));
        _reload();
    } catch (const std::exception& e) {
        progress.close();
        qCWarning(lcMigrationUi).noquote() << "NIP storage migration error:" << e.what();
        _ui.critical(_parent, QStringLiteral("Błąd reorganizacji"),
                     QStringLiteral("Wystąpił błąd podczas reorganizacji:\n\n%1\n\nSkontaktuj się z supportem.")
                         .arg(QString::fromLocal8Bit(e.what())));
    }
}

void StorageMigrationRunner::_migrate_network_files_to_local()
{
    const std::vector<FileCopy> work = collect_network_files(_config);
    if (work.empty()) {
        _config.mark_migrated_to_local_files();
        return;
    }
    if (!_ask(QStringLiteral("Migracja plików na dysk lokalny"),
              QStringLiteral("Znaleziono %1 plików na udziale sieciowym.\n\nPliki PDF i XML zostaną skopiowane na dysk "
                             "lokalny:\nPDF → %2\nXML → %3\n\nPliki na sieci pozostaną bez zmian.\nKontynuować?")
                  .arg(work.size())
                  .arg(StoragePaths(_config).get_pdf_storage_path(), StoragePaths(_config).get_xml_storage_path()))) {
        _config.mark_migrated_to_local_files();
        return;
    }
    // With show_at_once false, the box appears only if copying outlasts the dialog's minimum
    // duration.
    Progress progress(_parent, show_progress, QStringLiteral("Kopiowanie plików..."), QStringLiteral("Migracja plików"),
                      static_cast<int>(work.size()), true, false);
    const MigrationCounts c = copy_network_files_to_local(work, progress.step());
    progress.close();
    // Marked done whatever the error count, and the list is not reloaded after this copy.
    _config.mark_migrated_to_local_files();
    _ui.inform(_parent, QStringLiteral("Migracja zakończona"),
               QStringLiteral("Skopiowano %1 plików na dysk lokalny.\nBłędy: %2").arg(c.moved).arg(c.errors));
}

void StorageMigrationRunner::_migrate_pdf_to_subfolder(const QStringList& nips)
{
    const std::vector<FileCopy> work = collect_orphan_pdf_files(_config, nips);
    if (work.empty()) {
        _config.mark_migrated_to_pdf_subfolder();
        return;
    }
    if (!_ask(QStringLiteral("Ujednolicenie struktury PDF"),
              QStringLiteral("Znaleziono %1 plików PDF w %2 folderach NIP poza katalogiem PDF.\n\nPliki zostaną "
                             "przeniesione do:\n%3\n\nKontynuować?")
                  .arg(work.size())
                  .arg(nips.size())
                  .arg(StoragePaths(_config).get_pdf_storage_path()))) {
        _config.mark_migrated_to_pdf_subfolder();
        return;
    }
    Progress progress(_parent, show_progress, QStringLiteral("Przenoszenie plików PDF..."),
                      QStringLiteral("Migracja PDF"), static_cast<int>(work.size()), true, false);
    const MigrationCounts c = move_orphan_pdfs(_db, _config, nips, work, progress.step());
    progress.close();
    // Marked done after the move whatever c.errors holds, then the list is reloaded to show the
    // new paths.
    _config.mark_migrated_to_pdf_subfolder();
    _ui.inform(_parent, QStringLiteral("Migracja zakończona"),
               QStringLiteral("Przeniesiono %1 plików PDF do katalogu PDF.\nBłędy: %2").arg(c.moved).arg(c.errors));
    _reload();
}

} // namespace mirelund
