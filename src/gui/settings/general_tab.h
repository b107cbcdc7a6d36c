#pragma once
// The settings dialog's tab "Ogólne": printing, PDF template, view, access password, notifications.
// The template and password actions take effect at once; the rest is written by save().
#include "gui/settings/settings_tab.h"

#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace mirelund {

class GeneralTab : public SettingsTab
{
    Q_OBJECT
public:
    struct PasswordHooks
    {
        // The set-up dialog in mode "setup" or "change"; true when accepted (it wrote the keys).
        std::function<bool(SettingsTabContext& context, const QString& mode)> setup;
        std::function<bool(const QString& password, const QString& hash, const QString& salt)> verify;
    };

    // Positions of "Domyślne sortowanie:": position p stands for sort code p - 1, position 0 for none.
    static const QStringList SORT_ENTRIES;

    GeneralTab(SettingsTabContext& context, PasswordHooks password, QObject* parent = nullptr);

    QWidget* page() override;
    bool save() override;

    QCheckBox* print_after_import() const { return _print_after_import; }
    QCheckBox* use_system_print_dialog() const { return _use_system_print_dialog; }
    QCheckBox* print_without_qr() const { return _print_without_qr; }
    QComboBox* template_combo() const { return _template_combo; }
    QPushButton* edit_template_button() const { return _edit_template; }
    QPushButton* restore_template_button() const { return _restore_template; }
    QPushButton* open_template_dir_button() const { return _open_template_dir; }
    QComboBox* sort_combo() const { return _sort_combo; }
    QComboBox* page_size_combo() const { return _page_size_combo; }
    QCheckBox* minimize_to_tray() const { return _minimize_to_tray; }
    QCheckBox* password_check() const { return _password_check; }
    QLabel* password_status() const { return _password_status; }
    QPushButton* change_password_button() const { return _change_password; }
    QCheckBox* sound_on_new() const { return _sound_on_new; }

    void _on_password_toggle(bool checked);
    void _update_password_status_label();

private:
    void _build();
    void _load();
    void _on_template_changed(int index);
    void _edit_user_template();
    void _restore_default_template();
    void _open_template_folder();
    void _on_change_password();
    void _set_password_check_silently(bool checked);

    SettingsTabContext& _ctx;
    PasswordHooks _password;
    QScrollArea* _page = nullptr;
    QCheckBox* _print_after_import = nullptr;
    QCheckBox* _use_system_print_dialog = nullptr;
    QCheckBox* _print_without_qr = nullptr;
    QComboBox* _template_combo = nullptr;
    QPushButton* _edit_template = nullptr;
    QPushButton* _restore_template = nullptr;
    QPushButton* _open_template_dir = nullptr;
    QComboBox* _sort_combo = nullptr;
    QComboBox* _page_size_combo = nullptr;
    QCheckBox* _minimize_to_tray = nullptr;
    QCheckBox* _password_check = nullptr;
    QLabel* _password_status = nullptr;
    QPushButton* _change_password = nullptr;
    QCheckBox* _sound_on_new = nullptr;
};

} // namespace mirelund
