#pragma once
// The settings dialog's tab "Dane Aplikacji": local or shared storage, moving the database between
// them, joining a shared folder, backup, the shared folder's connection test, the local PDF folder
// and the station name.
#include "gui/settings/config_dialog_request.h"
#include "gui/settings/settings_tab.h"

#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <atomic>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace mirelund {

// Copies one database into a target folder and, with the archive flag, archives the source once the
// copy is in place. Reports by signals; the cancel flag is read between copy steps.
class MigrationWorker : public QThread
{
    Q_OBJECT
public:
    // source: the database to copy, or empty for nothing to copy; target_dir: the folder that gets
    // invoices.db.
    MigrationWorker(const QString& source, const QString& target_dir, bool archive, QObject* parent = nullptr);
    void cancel() { _cancel = true; }
    QString archive_name() const { return _archive_name; }

Q_SIGNALS:
    void progress(int current, int total, const QString& file_name);
    void finished(bool success, const QString& message); // NOLINT: the worker's own result, not QThread's
    void error(const QString& message);

protected:
    void run() override;

private:
    QString _source;
    QString _target_dir;
    bool _archive;
    std::atomic<bool> _cancel{false};
    QString _archive_name;
};

class StorageTab : public SettingsTab
{
    Q_OBJECT
public:
    StorageTab(SettingsTabContext& context, const ConfigDialogRequest& request, QObject* parent = nullptr);
    ~StorageTab() override;

    QWidget* page() override { return _page; }
    bool save() override;

    // For the dialog's tests and the screenshots.
    QRadioButton* local_radio() const { return _local_radio; }
    QRadioButton* network_radio() const { return _network_radio; }
    QLineEdit* station_name_edit() const { return _station_name; }
    std::optional<QString> pending_data_folder() const { return _pending_data_folder; }
    bool reverse_migration_done() const { return _reverse_migration_done; }
    MigrationWorker* migration_worker() const { return _migration_worker; }
    QProgressDialog* migration_progress() const { return _migration_progress; }
    bool migration_running() const { return _migration_worker != nullptr; }

    void _on_storage_mode_changed();
    void _change_network_folder();
    void _migrate_local_to_network(const QString& target_folder);
    void _migrate_network_to_local(const QString& network_folder);
    void _create_netdb_backup();
    void _test_network_connection();
    void _change_storage_location();
    void _update_path_labels();

private:
    QWidget* _build_local_section();
    QWidget* _build_network_section();
    QFrame* _make_mode_tile(QRadioButton* radio, const QString& description);
    void _restyle_tiles();
    void _show_section_for_mode();
    void _refresh_folder_label();
    bool _network_selected() const;
    void _select_mode(bool network);
    // Starts a worker with its progress window; on_success runs with the worker's message after a
    // successful end, on_failure after an unsuccessful one or an error.
    void _start_migration(const QString& source, const QString& target_dir, bool archive,
                          std::function<void(const QString&)> on_success, std::function<void()> on_failure,
                          const QString& error_log, const QString& error_text);
    bool _replace_window_store(const QString& db_path);
    QString _window_store_path() const;

    SettingsTabContext& _ctx;
    ConfigDialogRequest _request;

    QScrollArea* _page = nullptr;
    QButtonGroup* _mode_group = nullptr;
    QRadioButton* _local_radio = nullptr;
    QRadioButton* _network_radio = nullptr;
    QFrame* _local_tile = nullptr;
    QFrame* _network_tile = nullptr;
    QWidget* _local_section = nullptr;
    QWidget* _network_section = nullptr;
    QLabel* _pdf_folder_label = nullptr;
    QLabel* _xml_folder_label = nullptr;
    QLabel* _network_folder_label = nullptr;
    QPushButton* _folder_button = nullptr;
    QLineEdit* _station_name = nullptr;
    QLabel* _db_path_label = nullptr;
    QLabel* _net_pdf_path_label = nullptr;
    QLabel* _net_xml_path_label = nullptr;
    bool _network_shown = false;  // the mode whose work was done last (one click toggles two buttons)
    bool _reverting_mode = false; // an answer "Anuluj" puts the radio back

    std::optional<QString> _pending_data_folder;
    bool _reverse_migration_done = false;
    QPointer<QProgressDialog> _migration_progress;
    QPointer<MigrationWorker> _migration_worker;
    std::optional<QString> _store_path; // the window's store after a store change made here
};

} // namespace mirelund
