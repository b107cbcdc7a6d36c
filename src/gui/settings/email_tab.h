#pragma once
// The settings dialog's tab "Poczta e-mail": how mail is authenticated (own SMTP server with login and
// password, or OAuth 2.0 with Office 365 or Gmail), the sender, the connection tests, the OAuth sign-in
// and its revocation, and the sending defaults (subject, signature, attachment format, ZIP).
#include "gui/settings/settings_tab.h"
#include "mail/oauth_manager.h"
#include "mail/smtp_test_thread.h"

#include <QDateTime>
#include <QPixmap>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace mirelund {

class OAuthAuthDialog;
namespace platform {
class CredentialStore;
}

class EmailTab : public SettingsTab
{
    Q_OBJECT
public:
    static constexpr int TAB_INDEX = 3;
    // Ids of the method buttons; page 0 of the stack serves id 0, page 1 both OAuth ids.
    static constexpr int METHOD_SMTP = 0;
    static constexpr int METHOD_OFFICE365 = 1;
    static constexpr int METHOD_GMAIL = 2;

    // What the tab reaches outside itself; every empty member means the real one.
    struct Services
    {
        // Both connection tests; empty: the mail sender's with the settings and `oauth`'s tokens.
        ConnectionTest connection_test;
        // Where the SMTP password is kept; empty: the program's (mail_credential_store).
        std::shared_ptr<platform::CredentialStore> credentials;
        // The sign-in and the revocation of OAuth tokens.
        OAuthEnvironment oauth;
        // Runs the sign-in dialog modally and returns its result code; empty: exec().
        std::function<int(OAuthAuthDialog&)> run_oauth_dialog;
        std::function<QDateTime()> now; // local time; empty: the clock
    };

    // Builds the page and loads the settings. The caller owns the tab (through `parent` or otherwise).
    explicit EmailTab(const SettingsTabContext& context, Services services = {}, QObject* parent = nullptr);
    ~EmailTab() override;

    QWidget* page() override;
    bool validate() override { return _validate_smtp_config(); }
    bool save() override;

    bool _validate_smtp_config();
    void _load_email_config();
    void _on_encryption_changed(int index);
    void _on_smtp_username_finished();
    void _on_smtp_password_changed(const QString& text);
    void _toggle_smtp_password_visibility();
    void _on_smtp_test();
    void _on_smtp_test_result(const QVariantMap& test_result);
    void _on_auth_method_changed(int id, bool checked);
    void _update_oauth_status_display();
    void _on_oauth_authorize();
    void _on_oauth_authorized(const QVariantMap& oauth_result);
    void _on_oauth_revoke();
    void _on_oauth_test();
    void _on_oauth_test_result(const QVariantMap& test_result);
    QString _get_selected_oauth_provider() const;
    QString _get_selected_provider_name() const;
    // The eye of the password field's show/hide action, struck through for `hidden`.
    QPixmap _make_eye_pixmap(bool hidden) const;

    // The widgets, for the dialog's frame and the tests.
    QGroupBox* relay_info_group() const { return _relay_group; }
    QButtonGroup* method_group() const { return _method_group; }
    QRadioButton* method_button(int id) const;
    QStackedWidget* method_stack() const { return _stack; }
    QLineEdit* server_edit() const { return _server; }
    QSpinBox* port_spin() const { return _port; }
    QComboBox* encryption_combo() const { return _encryption; }
    QLineEdit* username_edit() const { return _username; }
    QLineEdit* password_edit() const { return _password; }
    QAction* password_eye_action() const { return _eye_action; }
    QLineEdit* from_email_edit() const { return _from_email; }
    QLineEdit* from_name_edit() const { return _from_name; }
    QCheckBox* skip_verify_check() const { return _skip_verify; }
    QPushButton* smtp_test_button() const { return _smtp_test_button; }
    QLabel* oauth_status_label() const { return _oauth_status; }
    QLabel* oauth_account_label() const { return _oauth_account; }
    QLabel* oauth_authorized_label() const { return _oauth_authorized; }
    QLineEdit* oauth_from_name_edit() const { return _oauth_from_name; }
    QPushButton* oauth_authorize_button() const { return _oauth_authorize_button; }
    QPushButton* oauth_revoke_button() const { return _oauth_revoke_button; }
    QPushButton* oauth_test_button() const { return _oauth_test_button; }
    QLineEdit* subject_edit() const { return _subject; }
    QPlainTextEdit* signature_edit() const { return _signature; }
    QComboBox* send_format_combo() const { return _send_format; }
    QCheckBox* zip_check() const { return _zip; }
    bool smtp_password_modified() const { return _smtp_password_modified; }
    SMTPTestThread* smtp_test_thread() const { return _smtp_test_thread; }

private:
    void _build_relay_info_section(QVBoxLayout* column);
    QWidget* _build_smtp_page();
    QWidget* _build_oauth_page();
    QGroupBox* _build_sending_group();
    void _show_method_page(int id);
    void _start_test(const QVariantMap& smtp_config, void (EmailTab::*on_result)(const QVariantMap&));
    void _detach_tests();
    bool _has_saved_password() const;
    QDateTime _now() const;

    SettingsTabContext _ctx;
    Services _services;
    QPointer<QScrollArea> _page;

    bool _smtp_password_modified = false;
    bool _password_visible = false;
    bool _stored_password_loaded = false; // the credential store held a password when the tab loaded
    QPointer<SMTPTestThread> _smtp_test_thread;

    QGroupBox* _relay_group = nullptr;
    QButtonGroup* _method_group = nullptr;
    QStackedWidget* _stack = nullptr;
    QLineEdit* _server = nullptr;
    QSpinBox* _port = nullptr;
    QComboBox* _encryption = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QAction* _eye_action = nullptr;
    QLineEdit* _from_email = nullptr;
    QLineEdit* _from_name = nullptr;
    QCheckBox* _skip_verify = nullptr;
    QPushButton* _smtp_test_button = nullptr;
    QLabel* _oauth_status = nullptr;
    QLabel* _oauth_account = nullptr;
    QLabel* _oauth_authorized = nullptr;
    QLineEdit* _oauth_from_name = nullptr;
    QPushButton* _oauth_authorize_button = nullptr;
    QPushButton* _oauth_revoke_button = nullptr;
    QPushButton* _oauth_test_button = nullptr;
    QLineEdit* _subject = nullptr;
    QPlainTextEdit* _signature = nullptr;
    QComboBox* _send_format = nullptr;
    QCheckBox* _zip = nullptr;
};

} // namespace mirelund
