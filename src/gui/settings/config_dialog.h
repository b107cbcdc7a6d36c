#pragma once
// The settings dialog: four tabs over one settings store, written back in one pass by "Zapisz".
// The storage and e-mail tabs and the password dialogs come from other modules through Services, so
// the frame does not depend on them; an empty tab factory puts a placeholder page in its place.
#include "gui/settings/config_dialog_request.h"
#include "gui/settings/settings_tab.h"

#include <QDialog>
#include <functional>
#include <memory>

class QTabWidget;

namespace mirelund {

class ConfigManager;
class GeneralTab;
class KsefTab;
class UserInteraction;
struct ThemePalette;

class ConfigDialog : public QDialog
{
    Q_OBJECT
public:
    enum TabIndex { TAB_GENERAL = 0, TAB_STORAGE = 1, TAB_KSEF = 2, TAB_EMAIL = 3 };

    struct Services
    {
        // Builds a tab; parent is the dialog, which also answers request().
        using TabFactory = std::function<SettingsTab*(SettingsTabContext& context, QObject* parent)>;
        TabFactory storage_tab; // "Dane Aplikacji"
        TabFactory email_tab;   // "Poczta e-mail"
        // Runs the password set-up dialog in mode "setup" or "change" over the context's settings store,
        // palette and dialog; true when it was accepted (it has then written the password keys itself).
        std::function<bool(SettingsTabContext& context, const QString& mode)> password_setup;
        // True when the password matches the stored hash and salt.
        std::function<bool(const QString& password, const QString& hash, const QString& salt)> verify_password;
    };

    // request: what the window hands over; the dialog keeps a copy whose netdb_migrated emits the
    // dialog's signal (which in turn reaches the window's callback).
    ConfigDialog(ConfigManager& config, const ThemePalette& palette, const ConfigDialogRequest& request,
                 UserInteraction& ui, Services services, QWidget* parent = nullptr);
    ~ConfigDialog() override;

    const ConfigDialogRequest& request() const { return _request; }
    QTabWidget* tabs() const { return _tabs; }
    SettingsTab* tab(int index) const;
    GeneralTab& general_tab() const { return *_general; }
    KsefTab& ksef_tab() const { return *_ksef; }

    // The dialog's question box with Polish buttons: the letters "y" "Tak", "n" "Nie", "c" "Anuluj",
    // "o" "OK"; returns the pressed button's letter, or default_letter when closed without one.
    static QChar _question_pl(UserInteraction& ui, QWidget* parent, const QString& title, const QString& text,
                              const QString& buttons = QStringLiteral("yn"), QChar default_letter = u'n');

    // "Zapisz": validates (the e-mail tab first), saves general, storage, KSeF and e-mail in this order
    // and accepts; a refused validation or a failed save leaves the dialog open.
    void _save_all();

Q_SIGNALS:
    // The storage mode or the shared folder changed while the dialog was open.
    void netdb_migrated();

private:
    void _build_frame();
    SettingsTab* _make_tab(const Services::TabFactory& factory, const QString& title);

    ConfigManager& _config;
    const ThemePalette& _palette;
    ConfigDialogRequest _request;
    UserInteraction& _ui;
    Services _services;
    std::unique_ptr<SettingsTabContext> _context;
    QTabWidget* _tabs = nullptr;
    GeneralTab* _general = nullptr;
    KsefTab* _ksef = nullptr;
    SettingsTab* _storage = nullptr;
    SettingsTab* _email = nullptr;
};

// The services the program runs the dialog with: the real storage and e-mail tabs and password dialogs.
ConfigDialog::Services default_config_dialog_services();

} // namespace mirelund
