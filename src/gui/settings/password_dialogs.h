#pragma once
// The application password's three modal dialogs: the login at start-up (with "Nie pamiętam hasła"),
// the set-up in mode "setup" or "change" (which shows the new one-time recovery code once), and the
// recovery by that code. Each test of a password or code reads the settings anew.
#include "gui/themes.h"
#include "gui/user_interaction.h"

#include <QDialog>
#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mirelund {

class ConfigManager;

struct PasswordDialogHooks
{
    // Boxes about failures.
    UserInteraction* ui = &desktop_user_interaction();
    // Shows a new recovery code once; true when the user closed it with "Skopiuj kod". Empty: the
    // message box of _show_recovery_code.
    std::function<bool(QWidget* parent, const QString& code)> show_recovery_code;
};

inline constexpr char16_t _EYE_GLYPH = 0xE890;

// Style sheet shared by the three dialogs.
QString _dialog_stylesheet(const ThemePalette& palette);

// A password field and its eye button (show / hide the text) in one row.
class PasswordRow : public QObject
{
    Q_OBJECT
public:
    PasswordRow(QWidget* parent, const ThemePalette& palette);
    QHBoxLayout* row = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* eye = nullptr;

private:
    void _on_toggled(bool shown);
    QString _shown_color;
    QString _hidden_color;
};

// The recovery-code box owned by parent; true when it was closed with "Skopiuj kod".
bool _show_recovery_code(QWidget* parent, const QString& code);

class PasswordSetupDialog : public QDialog
{
    Q_OBJECT
public:
    PasswordSetupDialog(ConfigManager& config, const ThemePalette& palette,
                        const QString& mode = QStringLiteral("setup"), QWidget* parent = nullptr,
                        PasswordDialogHooks hooks = {});

    QString mode() const { return _mode; }

    void _check_match();
    void _on_save();

    PasswordRow* _current = nullptr; // "change" mode only
    PasswordRow* _new = nullptr;
    PasswordRow* _confirm = nullptr;
    QLabel* _match_label = nullptr;
    QLabel* _error_label = nullptr;
    QPushButton* _cancel_button = nullptr;
    QPushButton* _save_button = nullptr;

private:
    int _min_length() const;

    ConfigManager& _config;
    ThemePalette _palette;
    QString _mode;
    PasswordDialogHooks _hooks;
};

class PasswordRecoveryDialog : public QDialog
{
    Q_OBJECT
public:
    PasswordRecoveryDialog(ConfigManager& config, const ThemePalette& palette, QWidget* parent = nullptr,
                           PasswordDialogHooks hooks = {});

    void _auto_format_code(const QString& text);
    void _on_verify();

    QLineEdit* _code_edit = nullptr;
    QLabel* _error_label = nullptr;
    QPushButton* _cancel_button = nullptr;
    QPushButton* _verify_button = nullptr;

private:
    ConfigManager& _config;
    ThemePalette _palette;
    PasswordDialogHooks _hooks;
};

class PasswordLoginDialog : public QDialog
{
    Q_OBJECT
public:
    PasswordLoginDialog(ConfigManager& config, const ThemePalette& palette, QWidget* parent = nullptr,
                        PasswordDialogHooks hooks = {});

    void _on_login();
    void _on_recovery();

    PasswordRow* _password = nullptr;
    QLabel* _error_label = nullptr;
    QPushButton* _login_button = nullptr;
    QPushButton* _forgot_button = nullptr;

private:
    ConfigManager& _config;
    ThemePalette _palette;
    PasswordDialogHooks _hooks;
};

// The set-up dialog run modally in mode "setup" or "change"; true when it was accepted (the password
// keys are written by then).
bool run_password_setup(ConfigManager& config, const ThemePalette& palette, const QString& mode, QWidget* parent,
                        UserInteraction& ui);

// The start-up gate: the login dialog run modally; true when the start may go on.
bool run_password_login(ConfigManager& config, const ThemePalette& palette, QWidget* parent, UserInteraction& ui);

} // namespace mirelund
