/*
 * Provides the settings tab that switches between local and network storage, and the thread that
 * copies the database between them. Radio buttons inside clickable tiles pick the mode;
 * _on_storage_mode_changed and _change_network_folder ask the user, then either record a pending
 * data folder or start a copy through _start_migration. _start_migration runs a MigrationWorker
 * under a progress window and calls the request's hooks to quiesce and replace the window's store.
 * Some choices write the settings at once (the copy results, the PDF folder, the local switch),
 * while save() writes the pending folder and station name. _network_shown, _reverting_mode and
 * _reverse_migration_done keep the mode handler and save() consistent with what was already done.
 */
#include "gui/settings/storage_tab.h"

#include "database/db_manager.h"
#include "gui/themes.h"
#include "gui/user_interaction.h"
#include "platform/platform_paths.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_move.h"
#include "utils/storage_paths.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace mirelund {

namespace {

// Upper limit for the station name, applied to the field's length and to the text that save()
// stores.
constexpr int STATION_NAME_MAX = 20;

// Shown in the network path labels when neither a pending nor a stored network folder applies.
const QString NOT_NETWORK = QStringLiteral("(tryb lokalny)");

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A press anywhere on a mode tile selects its radio button.
class TileClickFilter : public QObject
{
public:
    TileClickFilter(QRadioButton* radio, QObject* parent) : QObject(parent), _radio(radio) {}

protected:
    // Only a left-button release on an unchecked radio is consumed; every other event, such as a
    // release on an already checked tile, passes on.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !_radio->isChecked()) {
            _radio->setChecked(true);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QRadioButton* _radio;
};

} // namespace

// ----- MigrationWorker -----------------------------------------------------------------------------

MigrationWorker::MigrationWorker(const QString& source, const QString& target_dir, bool archive, QObject* parent)
    : QThread(parent), _source(source), _target_dir(target_dir), _archive(archive)
{
    setObjectName(QStringLiteral("MigrationWorker"));
}

// Runs on the worker thread. Results reach the tab only through the signals, which are delivered
// in the tab's thread.
void MigrationWorker::run()
{
    try {
        // A missing source counts as success with nothing to copy, so the caller's success path
        // still runs.
        if (_source.isEmpty() || !QFileInfo(_source).isFile()) {
            Q_EMIT finished(true, QStringLiteral("Brak plików do skopiowania."));
            return;
        }
        // A single file is copied, so progress is reported once as 1 of 1.
        Q_EMIT progress(1, 1, QFileInfo(_source).fileName());
        // copy_database polls the atomic cancel flag that cancel() sets from the GUI thread.
        const DatabaseCopy copy = copy_database(_source, _target_dir, [this] { return _cancel.load(); });
        if (copy.outcome == DatabaseCopy::Outcome::cancelled) {
            Q_EMIT finished(false, QStringLiteral("Migracja anulowana przez użytkownika."));
            return;
        }
        if (copy.outcome == DatabaseCopy::Outcome::failed)
            throw std::runtime_error(copy.error.toStdString());
        QString text = QStringLiteral("Baza danych skopiowana.");
        if (_archive) {
            // The network folder is the parent of the target database folder.
            _archive_name = archive_database(_source, QFileInfo(QDir::cleanPath(_target_dir)).absolutePath());
            if (!_archive_name.isEmpty())
                text += QStringLiteral("\nLokalna baza zarchiwizowana jako:\n") + _archive_name;
        }
        Q_EMIT finished(true, text);
    } catch (const std::exception& e) {
        qCCritical(lcMirelund, "Migration worker error: %s", e.what());
        Q_EMIT error(QString::fromUtf8(e.what()));
    }
}

// ----- StorageTab ----------------------------------------------------------------------------------

StorageTab::StorageTab(SettingsTabContext& context, const ConfigDialogRequest& request, QObject* parent)
    : SettingsTab(parent), _ctx(context), _request(request)
{
    // The widgets are built first, then the initial mode is set, and only then is the mode handler
    // connected, so the initial selection triggers no prompt.
    const ThemePalette& p = _ctx.palette;
    QVBoxLayout* column = nullptr;
    _page = make_settings_page(&column);

    auto* heading = new QLabel(QStringLiteral("Tryb przechowywania danych"));
    heading->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600; color: %1;").arg(p.text_primary));
    column->addWidget(heading);

    _local_radio = new QRadioButton(QStringLiteral("LOKALNY"));
    _network_radio = new QRadioButton(QStringLiteral("SIECIOWY"));
    _mode_group = new QButtonGroup(this);
    _mode_group->setExclusive(true);
    _mode_group->addButton(_local_radio, 0);
    _mode_group->addButton(_network_radio, 1);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    _local_tile = _make_mode_tile(_local_radio, QStringLiteral("— dane na tym komputerze"));
    _network_tile = _make_mode_tile(_network_radio, QStringLiteral("— współdzielona baza danych"));
    tiles->addWidget(_local_tile);
    tiles->addWidget(_network_tile);
    column->addLayout(tiles);

    _local_section = _build_local_section();
    _network_section = _build_network_section();
    column->addWidget(_local_section);
    column->addWidget(_network_section);
    column->addStretch();

    // _network_shown records the mode currently displayed; the handler compares against it to
    // ignore toggles that change nothing.
    _network_shown = StoragePaths(_ctx.config).is_network_mode_fast();
    (_network_shown ? _network_radio : _local_radio)->setChecked(true);
    _restyle_tiles();
    _show_section_for_mode();
    _refresh_folder_label();
    _update_path_labels();
    // idToggled also fires for the button being unchecked; only the newly checked one runs the
    // handler.
    connect(_mode_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            _on_storage_mode_changed();
    });
    _install_wheel_forwarder(_page);
}

StorageTab::~StorageTab()
{
    // A running worker is a child of this tab. It is told to stop, and its thread is waited for
    // before the QThread object is destroyed with the tab.
    if (_migration_worker) {
        _migration_worker->cancel();
        _migration_worker->wait();
    }
}

QFrame* StorageTab::_make_mode_tile(QRadioButton* radio, const QString& description)
{
    auto* tile = new QFrame;
    tile->setObjectName(QStringLiteral("storageModeTile"));
    tile->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(tile);
    layout->setContentsMargins(12, 10, 16, 10);
    QFont bold = radio->font();
    bold.setBold(true);
    radio->setFont(bold);
    layout->addWidget(radio);
    auto* text = new QLabel(description);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(_ctx.palette.text_secondary));
    layout->addWidget(text, 1);
    // The filter is a child of the tile. It is installed on the tile and its label, while the
    // radio button handles its own clicks.
    auto* filter = new TileClickFilter(radio, tile);
    tile->installEventFilter(filter);
    text->installEventFilter(filter);
    return tile;
}

void StorageTab::_restyle_tiles()
{
    const ThemePalette& p = _ctx.palette;
    auto style = [&p](QFrame* tile, bool selected) {
        // The selected tile gets the primary border and hover background, and the other gets the
        // light border and card background.
        tile->setStyleSheet(QStringLiteral("QFrame#storageModeTile { border: 2px solid %1; border-radius: 10px; "
                                           "background: %2; }")
                                .arg(selected ? p.primary : p.border_light, selected ? p.bg_hover : p.bg_card));
    };
    style(_local_tile, _local_radio->isChecked());
    style(_network_tile, _network_radio->isChecked());
}

namespace {

QLabel* path_label(const ThemePalette& p)
{
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(p.text_secondary));
    return label;
}

QPushButton* secondary_button(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QStringLiteral("btnSecondary"));
    return button;
}

// A button at its natural width at the start of a form row.
QLayout* left_aligned(QPushButton* button)
{
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch();
    return row;
}

} // namespace

QWidget* StorageTab::_build_local_section()
{
    auto* box = new QGroupBox;
    auto* form = new QFormLayout(box);
    _pdf_folder_label = path_label(_ctx.palette);
    _xml_folder_label = path_label(_ctx.palette);
    // The XML folder is set only here; _update_path_labels does not change it.
    _xml_folder_label->setText(shown(StoragePaths(_ctx.config).get_xml_storage_path_display()));
    form->addRow(QStringLiteral("Folder PDF:"), _pdf_folder_label);
    form->addRow(QStringLiteral("Folder XML (stały):"), _xml_folder_label);
    auto* change = secondary_button(QStringLiteral("Zmień lokalizację PDF..."));
    connect(change, &QPushButton::clicked, this, [this] { _change_storage_location(); });
    form->addRow(QString(), left_aligned(change));
    return box;
}

QWidget* StorageTab::_build_network_section()
{
    const ThemePalette& p = _ctx.palette;
    auto* box = new QGroupBox;
    auto* form = new QFormLayout(box);

    _network_folder_label = new QLabel;
    _network_folder_label->setWordWrap(true);
    form->addRow(QStringLiteral("Folder sieciowy:"), _network_folder_label);
    _folder_button = secondary_button(QString());
    connect(_folder_button, &QPushButton::clicked, this, [this] { _change_network_folder(); });
    form->addRow(QString(), left_aligned(_folder_button));

    _station_name = new QLineEdit;
    _station_name->setMaxLength(STATION_NAME_MAX);
    _station_name->setPlaceholderText(QStringLiteral("np. PC-BIURO-01"));
    const QString stored = _ctx.config.get_string(setting_key::workstation_name);
    // With no stored name, the host name is offered, cut to 20 characters; save() writes whatever
    // the field holds then.
    _station_name->setText(stored.isEmpty() ? platform::host_name().left(STATION_NAME_MAX)
                                            : stored.left(STATION_NAME_MAX));
    form->addRow(QStringLiteral("Nazwa stacji:"), _station_name);

    auto* caption = new QLabel(QStringLiteral("Ścieżki plików"));
    caption->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(p.text_tertiary));
    form->addRow(caption);
    _db_path_label = path_label(p);
    _net_pdf_path_label = path_label(p);
    _net_xml_path_label = path_label(p);
    _net_xml_path_label->setText(shown(StoragePaths(_ctx.config).get_xml_storage_path_display()) +
                                 QStringLiteral(" (lokalny)"));
    form->addRow(QStringLiteral("DB:"), _db_path_label);
    form->addRow(QStringLiteral("PDF:"), _net_pdf_path_label);
    form->addRow(QStringLiteral("XML:"), _net_xml_path_label);

    auto* buttons = new QHBoxLayout;
    auto* backup = secondary_button(QStringLiteral("Kopia zapasowa..."));
    auto* test = secondary_button(QStringLiteral("Test połączenia..."));
    connect(backup, &QPushButton::clicked, this, [this] { _create_netdb_backup(); });
    connect(test, &QPushButton::clicked, this, [this] { _test_network_connection(); });
    buttons->addWidget(backup);
    buttons->addWidget(test);
    buttons->addStretch();
    form->addRow(buttons);
    return box;
}

bool StorageTab::_network_selected() const
{
    return _network_radio->isChecked();
}

void StorageTab::_select_mode(bool network)
{
    // The flag makes _on_storage_mode_changed return at once, so a programmatic switch asks
    // nothing and starts no copy.
    _reverting_mode = true;
    (network ? _network_radio : _local_radio)->setChecked(true);
    _reverting_mode = false;
    // Set here because the handler skipped its own update of _network_shown.
    _network_shown = network;
    _restyle_tiles();
    _show_section_for_mode();
}

void StorageTab::_show_section_for_mode()
{
    // Hidden rather than stacked, so the page is as tall as the section shown.
    _local_section->setVisible(!_network_selected());
    _network_section->setVisible(_network_selected());
}

void StorageTab::_refresh_folder_label()
{
    const ThemePalette& p = _ctx.palette;
    const QString stored = StoragePaths(_ctx.config).get_data_folder_path();
    // A non-empty pending folder wins over the stored one, so the label shows what save() would
    // write.
    const QString folder = _pending_data_folder && !_pending_data_folder->isEmpty() ? *_pending_data_folder : stored;
    if (folder.isEmpty()) {
        _network_folder_label->setText(QStringLiteral("(nie ustawiono)"));
        _network_folder_label->setStyleSheet(
            QStringLiteral("color: %1; font-size: 16px; font-style: italic;").arg(p.text_tertiary));
        _folder_button->setText(QStringLiteral("Ustaw folder sieciowy..."));
    } else {
        _network_folder_label->setText(shown(folder));
        _network_folder_label->setStyleSheet(
            QStringLiteral("color: %1; font-size: 16px; font-weight: bold;").arg(p.text_primary));
        _folder_button->setText(QStringLiteral("Zmień lokalizację..."));
    }
}

void StorageTab::_update_path_labels()
{
    const StoragePaths paths(_ctx.config);
    const bool pending = _pending_data_folder && !_pending_data_folder->isEmpty();
    // Network paths are shown when a folder is pending or the stored settings are already in
    // network mode; the PDF path is always the local one.
    if (pending || paths.is_network_mode_fast()) {
        _db_path_label->setText(pending ? shown(database_file_in(*_pending_data_folder))
                                        : shown(paths.get_database_path_display()));
        _net_pdf_path_label->setText(shown(paths.get_pdf_storage_path_display()) + QStringLiteral(" (lokalny)"));
    } else {
        _db_path_label->setText(NOT_NETWORK);
        _net_pdf_path_label->setText(NOT_NETWORK);
    }
    _pdf_folder_label->setText(shown(paths.get_pdf_storage_path_display()));
}

void StorageTab::_on_storage_mode_changed()
{
    const bool network = _network_selected();
    // Ignores switches made by _select_mode and toggles that leave the displayed mode unchanged.
    if (_reverting_mode || network == _network_shown)
        return;
    _network_shown = network;
    _restyle_tiles();
    _show_section_for_mode();
    if (network) {
        // Switching to network only updates the label; the folder is chosen through
        // _change_network_folder.
        _refresh_folder_label();
        return;
    }
    const QString stored = StoragePaths(_ctx.config).get_data_folder_path();
    // With no stored network folder there is nothing to copy back, and the user is not asked.
    if (stored.isEmpty())
        return;
    const QChar answer =
        _ctx.ui.choose(_ctx.dialog, QStringLiteral("Przełączanie na tryb lokalny"),
                       QStringLiteral("Czy skopiować bazę danych z lokalizacji sieciowej na dysk lokalny?\n\n"
                                      "Źródło: %1\n\n"
                                      "Pliki PDF i XML są już przechowywane lokalnie.\n"
                                      "Jeśli wybierzesz 'Nie', baza danych pozostanie na dysku sieciowym\n"
                                      "ale nie będzie używana.")
                           .arg(shown(stored)),
                       QStringLiteral("ync"), QLatin1Char('y'));
    if (answer == QLatin1Char('y')) {
        _reverse_migration_done = true;
        _migrate_network_to_local(stored);
    } else if (answer == QLatin1Char('n')) {
        _reverse_migration_done = true;
        // On 'n' the folder key is written at once, not at save; _reverse_migration_done keeps
        // save() from clearing it a second time.
        _ctx.config.set(setting_key::data_folder_path, nullptr);
        if (_request.netdb_migrated)
            _request.netdb_migrated();
        _pending_data_folder.reset();
        _refresh_folder_label();
        _update_path_labels();
    } else {
        // Cancel, or any other answer, returns the display to network mode without writing
        // anything.
        _select_mode(true);
    }
}

void StorageTab::_change_network_folder()
{
    FileChoice choice;
    choice.title = QStringLiteral("Wybierz folder sieciowy dla danych");
    choice.start = StoragePaths(_ctx.config).get_data_folder_path();
    const QString folder = _ctx.ui.choose_folder(_ctx.dialog, choice);
    if (folder.isEmpty())
        return;

    bool move = false;
    if (folder_holds_database(folder)) {
        // Joining: the station works on the shared database; its own database is left as it is.
        const QChar answer = _ctx.ui.choose(
            _ctx.dialog, QStringLiteral("Istniejąca baza danych"),
            QStringLiteral("Wskazana lokalizacja zawiera już bazę danych używaną przez inne stanowiska.\n\n"
                           "Dołączenie spowoduje, że będziesz pracować na WSPÓLNEJ bazie.\n\n"
                           "Twoje dotychczasowe dane lokalne pozostaną na tym komputerze\n"
                           "i NIE zostaną scalone z bazą sieciową."),
            QStringLiteral("co"), QLatin1Char('c'));
        // Only an explicit 'o' joins; the default 'c' leaves the pending folder unchanged.
        if (answer != QLatin1Char('o'))
            return;
    } else {
        // The default answer is 'n', which records the folder without copying data.
        move = _ctx.ui.choose(_ctx.dialog, QStringLiteral("Nowy folder sieciowy"),
                              QStringLiteral("Czy przenieść lokalne dane do folderu sieciowego?\n\n") + shown(folder),
                              QStringLiteral("yn"), QLatin1Char('n')) == QLatin1Char('y');
    }
    // Recorded before any copy, so the labels show the target while the copy runs; a failed copy
    // removes it again.
    _pending_data_folder = folder;
    _refresh_folder_label();
    _update_path_labels();
    if (move)
        _migrate_local_to_network(folder);
}

void StorageTab::_migrate_local_to_network(const QString& target_folder)
{
    const QString source = StoragePaths(_ctx.config).get_database_path();
    _start_migration(
        source, database_folder_in(target_folder), true,
        [this, target_folder](const QString& message) {
            // On success the folder is written at once, not at save, because the database already
            // lies there.
            _ctx.config.set(setting_key::data_folder_path, target_folder);
            // netdb_migrated is called only when the window's store was replaced successfully.
            if (_replace_window_store(StoragePaths(_ctx.config).get_database_path()) && _request.netdb_migrated)
                _request.netdb_migrated();
            _refresh_folder_label();
            _update_path_labels();
            _ctx.ui.inform(_ctx.dialog, QStringLiteral("Migracja zakończona"),
                           QStringLiteral("Dane skopiowane do:\n%1\n\n%2").arg(shown(target_folder), message));
        },
        [this, target_folder] {
            // No complete copy lies there: "Zapisz" must not switch to that folder.
            if (_pending_data_folder == target_folder) {
                _pending_data_folder.reset();
                _refresh_folder_label();
                _update_path_labels();
            }
        },
        QStringLiteral("Migration failed: %1"), QStringLiteral("Nie udało się przenieść danych:\n%1"));
}

void StorageTab::_migrate_network_to_local(const QString& network_folder)
{
    // The key is cleared first, so the database path read on the next line is the one StoragePaths
    // gives with no data folder.
    _ctx.config.set(setting_key::data_folder_path, nullptr);
    const QString local = StoragePaths(_ctx.config).get_database_path();
    const QString shared = database_file_in(network_folder);
    // An existing local database is never overwritten.
    const QString source = QFileInfo::exists(shared) && !QFileInfo::exists(local) ? shared : QString();
    _start_migration(
        source, QFileInfo(local).absolutePath(), false,
        [this, local](const QString& message) {
            if (_replace_window_store(local) && _request.netdb_migrated)
                _request.netdb_migrated();
            _pending_data_folder.reset();
            _refresh_folder_label();
            _update_path_labels();
            _ctx.ui.inform(_ctx.dialog, QStringLiteral("Migracja zakończona"),
                           QStringLiteral("Przełączono na tryb lokalny.\n\n") + message);
        },
        [this, network_folder] {
            // Nothing was copied: the station stays on the shared folder.
            _ctx.config.set(setting_key::data_folder_path, network_folder);
            _reverse_migration_done = false;
            _select_mode(true);
            _refresh_folder_label();
            _update_path_labels();
        },
        QStringLiteral("Reverse migration (network->local) failed: %1"),
        QStringLiteral("Nie udało się skopiować danych z sieci na dysk lokalny:\n%1"));
}

void StorageTab::_start_migration(const QString& source, const QString& target_dir, bool archive,
                                  std::function<void(const QString&)> on_success, std::function<void()> on_failure,
                                  const QString& error_log, const QString& error_text)
{
    // The window's store is quiesced before copying, so its file is not in use during the copy.
    if (_request.quiesce_store)
        _request.quiesce_store();
    auto* progress = new QProgressDialog(QStringLiteral("Przygotowywanie migracji..."), QStringLiteral("Anuluj"), 0,
                                         100, _ctx.dialog);
    progress->setWindowTitle(QStringLiteral("Migracja danych"));
    progress->setWindowModality(Qt::WindowModal);
    // With autoClose and autoReset off, the window stays up until end() closes it; minimum
    // duration 0 shows it at once.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    progress->show();
    _migration_progress = progress;

    auto* worker = new MigrationWorker(source, target_dir, archive, this);
    _migration_worker = worker;
    // The worker object lives in the GUI thread, so cancel runs there and only sets the flag
    // polled by the copy.
    connect(progress, &QProgressDialog::canceled, worker, &MigrationWorker::cancel);
    connect(worker, &MigrationWorker::progress, progress, [progress](int current, int total, const QString& file) {
        progress->setMaximum(total);
        progress->setValue(current);
        progress->setLabelText(QStringLiteral("Kopiowanie pliku %1/%2:\n%3").arg(current).arg(total).arg(file));
    });
    // Shared by both outcomes. It clears the members so the destructor does not wait again, waits
    // for run() to return after its last signal, then schedules deletion.
    auto end = [this, progress, worker] {
        progress->close();
        progress->deleteLater();
        _migration_progress = nullptr;
        _migration_worker = nullptr;
        worker->wait();
        worker->deleteLater();
    };
    connect(worker, &MigrationWorker::finished, this,
            [this, end, on_success, on_failure](bool success, const QString& message) {
                end();
                if (success) {
                    on_success(message);
                    return;
                }
                // A cancelled or otherwise unsuccessful copy shows a warning and then takes the
                // failure path.
                _ctx.ui.warn(_ctx.dialog, QStringLiteral("Migracja"), message);
                if (on_failure)
                    on_failure();
            });
    connect(worker, &MigrationWorker::error, this, [this, end, on_failure, error_log, error_text](const QString& e) {
        end();
        qCCritical(lcMirelund).noquote() << error_log.arg(e);
        _ctx.ui.critical(_ctx.dialog, QStringLiteral("Błąd migracji"), error_text.arg(e));
        if (on_failure)
            on_failure();
    });
    worker->start();
}

bool StorageTab::_replace_window_store(const QString& db_path)
{
    if (!_request.replace_store)
        return false;
    QString error;
    if (!_request.replace_store(db_path, &error)) {
        _ctx.ui.critical(_ctx.dialog, QStringLiteral("Błąd"),
                         QStringLiteral("Nie udało się otworzyć bazy danych:\n\n") + error);
        return false;
    }
    // Remembered so that the backup uses the store the window now holds.
    _store_path = db_path;
    return true;
}

QString StorageTab::_window_store_path() const
{
    if (_store_path)
        return *_store_path;
    // The window's rule at start: a network station works on its local replica.
    const StoragePaths paths(_ctx.config);
    // Used until a replacement succeeds.
    return paths.is_network_mode_fast() ? paths.get_local_primary_db_path() : paths.get_database_path();
}

void StorageTab::_create_netdb_backup()
{
    const QString path = _window_store_path();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        _ctx.ui.warn(_ctx.dialog, QStringLiteral("Błąd"), QStringLiteral("Brak dostępu do bazy danych."));
        return;
    }
    try {
        QString error;
        // Opens a separate manager on the file just for the backup and closes it afterwards. A
        // failed open falls into the same "Nie udało się" warning as a failed backup.
        std::unique_ptr<DatabaseManager> store = DatabaseManager::open_checked(path, &error);
        const QString backup = store ? store->create_backup() : QString();
        if (store)
            store->close_all();
        if (backup.isEmpty())
            _ctx.ui.warn(_ctx.dialog, QStringLiteral("Błąd"),
                         QStringLiteral("Nie udało się utworzyć kopii zapasowej."));
        else
            _ctx.ui.inform(_ctx.dialog, QStringLiteral("Kopia zapasowa"),
                           QStringLiteral("Utworzono kopię zapasową:\n") + shown(backup));
    } catch (const std::exception& e) {
        _ctx.ui.critical(_ctx.dialog, QStringLiteral("Błąd"),
                         QStringLiteral("Błąd kopii zapasowej:\n") + QString::fromUtf8(e.what()));
    }
}

void StorageTab::_test_network_connection()
{
    // Here the stored folder wins over the pending one, unlike in the labels; the pending folder
    // is used only when none is stored.
    QString folder = StoragePaths(_ctx.config).get_data_folder_path();
    if (folder.isEmpty() && _pending_data_folder)
        folder = *_pending_data_folder;
    if (folder.isEmpty()) {
        _ctx.ui.warn(_ctx.dialog, QStringLiteral("Test"), QStringLiteral("Nie ustawiono folderu sieciowego."));
        return;
    }
    _ctx.ui.inform(_ctx.dialog, QStringLiteral("Test połączenia sieciowego"),
                   test_network_folder(folder).join(QLatin1Char('\n')));
}

void StorageTab::_change_storage_location()
{
    const QString current = StoragePaths(_ctx.config).get_pdf_storage_path_display();
    FileChoice choice;
    choice.title = QStringLiteral("Wybierz nowy folder dla plików PDF");
    choice.start = current;
    const QString chosen = _ctx.ui.choose_folder(_ctx.dialog, choice);
    // Cancelling the folder chooser, or picking the current folder, changes nothing.
    if (chosen.isEmpty() || chosen == current)
        return;
    const QChar answer = _ctx.ui.choose(_ctx.dialog, QStringLiteral("Przenieść istniejące pliki PDF?"),
                                        QStringLiteral("Czy skopiować istniejące pliki PDF do nowego folderu?\n\n"
                                                       "Stary folder: %1\nNowy folder: %2\n\n"
                                                       "Operacja kopiuje pliki (nie przenosi) — bezpieczna.")
                                            .arg(shown(current), shown(chosen)),
                                        QStringLiteral("ync"), QLatin1Char('n'));
    // 'c' aborts. 'y' copies the files through the request's callback, and a failed copy returns
    // before the path changes. 'n' changes the path without copying.
    if (answer == QLatin1Char('c'))
        return;
    if (answer == QLatin1Char('y')) {
        try {
            if (!_request.migrate_pdf_callback)
                throw std::runtime_error("PDF relocation not available");
            const int copied = _request.migrate_pdf_callback(current, chosen);
            _ctx.ui.inform(_ctx.dialog, QStringLiteral("Migracja zakończona"),
                           QStringLiteral("Skopiowano %1 plików PDF do nowego folderu.\n"
                                          "Ścieżki w bazie danych zostały zaktualizowane.")
                               .arg(copied));
        } catch (const std::exception& e) {
            _ctx.ui.critical(_ctx.dialog, QStringLiteral("Błąd migracji"),
                             QStringLiteral("Wystąpił błąd podczas kopiowania plików:\n") +
                                 QString::fromUtf8(e.what()));
            return;
        }
    }
    // Written at once, not in save().
    _ctx.config.set(setting_key::pdf_storage_path, chosen);
    _update_path_labels();
}

bool StorageTab::save()
{
    if (_network_selected()) {
        // An empty pending folder leaves the stored folder as it is; a blank station name is not
        // written.
        if (_pending_data_folder && !_pending_data_folder->isEmpty())
            _ctx.config.set(setting_key::data_folder_path, *_pending_data_folder);
        const QString name = _station_name->text().trimmed().left(STATION_NAME_MAX);
        if (!name.isEmpty())
            _ctx.config.set(setting_key::workstation_name, name);
    } else if (!_reverse_migration_done && !StoragePaths(_ctx.config).get_data_folder_path().isEmpty()) {
        _ctx.config.set(setting_key::data_folder_path, nullptr);
    }
    // Never stops the saving pass; every failure was reported when it happened.
    return true;
}

} // namespace mirelund
