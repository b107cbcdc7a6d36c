#pragma once
#include "gui/themes.h"
#include "mail/smtp_test_thread.h"

#include <QDialog>
#include <QPointer>
#include <QVariantMap>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace mirelund {

namespace platform {
class CredentialStore;
}

class ConfigManager;
class UserInteraction;

// A standalone form for the own SMTP server's settings (the same ones the settings dialog's e-mail tab
// edits), with a connection test off the GUI thread. The stored encryption choice is shown as it is:
// STARTTLS on a port other than 587 stays STARTTLS.
class SMTPConfigDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int _ENC_STARTTLS = 0;
    static constexpr int _ENC_SSL = 1;
    static constexpr int _ENC_NONE = 2;

    // Without a connection test: the mail sender's (default_connection_test); without a credential
    // store: the program's (mail_credential_store), where the password is kept.
    SMTPConfigDialog(ConfigManager& config, const ThemePalette& palette, QWidget* parent = nullptr,
                     UserInteraction* ui = nullptr, ConnectionTest connection_test = {},
                     std::shared_ptr<platform::CredentialStore> credentials = {});
    ~SMTPConfigDialog() override;

    // The SMTP password cipher: a token bound to this machine. _encrypt_password gives the empty text
    // with error set when it fails; _decrypt_password the empty text for a token it cannot open.
    static QString _encrypt_password(const QString& password, QString* error = nullptr);
    static QString _decrypt_password(const QString& token);

    // The encryption choice for the stored settings: smtp_ssl / smtp_tls as stored when either holds a
    // value; only when neither does, the usual one of the port (465 SSL/TLS, 587 STARTTLS, else none).
    static int _stored_encryption(const ConfigManager& config, int port);
    // The port a choice brings: 587 for STARTTLS, 465 for SSL/TLS, none for "Brak".
    static std::optional<int> _port_of_encryption(int index);
    // The check box "Nie weryfikuj certyfikatu SSL" with its tooltip (the setting only warns).
    static QCheckBox* _make_skip_verify_check(QWidget* parent);

    QLineEdit* server_edit() const { return _server; }
    QSpinBox* port_spin() const { return _port; }
    QComboBox* encryption_combo() const { return _encryption; }
    QLineEdit* username_edit() const { return _username; }
    QLineEdit* password_edit() const { return _password; }
    QLineEdit* from_email_edit() const { return _from_email; }
    QLineEdit* from_name_edit() const { return _from_name; }
    QCheckBox* skip_verify_check() const { return _skip_verify; }
    QPushButton* test_button() const { return _test_button; }
    QPushButton* save_button() const { return _save_button; }

    void _setup_ui(const ThemePalette& palette);
    void _load_config();
    void _on_save();
    void _on_encryption_changed(int index);
    void _on_test_clicked();
    void _on_test_result(const QVariantMap& test_result);
    QVariantMap _build_smtp_config() const;

private:
    ConfigManager& _config;
    UserInteraction* _ui;
    ConnectionTest _connection_test;
    std::shared_ptr<platform::CredentialStore> _credentials;
    QPointer<SMTPTestThread> _test_thread;

    QLineEdit* _server = nullptr;
    QSpinBox* _port = nullptr;
    QComboBox* _encryption = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _from_email = nullptr;
    QLineEdit* _from_name = nullptr;
    QCheckBox* _skip_verify = nullptr;
    QPushButton* _test_button = nullptr;
    QPushButton* _save_button = nullptr;
};

// The boxes of a finished connection test: "Połączenie udane!" with the server's answer, or the warning
// with the error.
void show_connection_test_result(UserInteraction& ui, QWidget* parent, const QString& title,
                                 const QVariantMap& test_result);

} // namespace mirelund
