/*
 * Builds a modal SMTP settings form, fills it from ConfigManager and the credential store, writes
 * it back on save, and runs a connection test on an SMTPTestThread. The constructor swaps each
 * missing collaborator for a default, then _setup_ui creates every widget before _load_config
 * writes into them. The encryption combo and the port spin box are linked: choosing STARTTLS or
 * SSL/TLS sets the port, but loading blocks that link so a stored port is kept. Saving and testing
 * read the same widgets. The test's answer comes back queued to _on_test_result, which re-enables
 * the button and shows the outcome.
 */
#include "gui/mail/smtp_config_dialog.h"

#include "gui/user_interaction.h"
#include "mail/smtp_password_cipher.h"
#include "platform/credential_store.h"
#include "utils/config_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace mirelund {

// Log category used only by warn_about_skip_verify.
Q_LOGGING_CATEGORY(lcSmtpDialog, "Mirelund.gui.smtp_config")

namespace {

// Runs on every save and every test while the box is checked. The test map always carries
// skip_ssl_verify as false, so the warning says that verification still takes place.
void warn_about_skip_verify(bool skip)
{
    if (skip)
        qCWarning(lcSmtpDialog)
            << "smtp_skip_ssl_verify is set: the SMTP server's certificate is verified all the same";
}

} // namespace

// Each null or empty argument is replaced: ui by the desktop interaction, connection_test by
// default_connection_test(config), credentials by mail_credential_store(). Later code dereferences
// _ui and _credentials without checking them.
SMTPConfigDialog::SMTPConfigDialog(ConfigManager& config, const ThemePalette& palette, QWidget* parent,
                                   UserInteraction* ui, ConnectionTest connection_test,
                                   std::shared_ptr<platform::CredentialStore> credentials)
    : QDialog(parent), _config(config), _ui(ui ? ui : &desktop_user_interaction()),
      _connection_test(connection_test ? std::move(connection_test) : default_connection_test(config)),
      _credentials(credentials ? std::move(credentials) : mail_credential_store())
{
    // _setup_ui must come first, because _load_config writes into the widget pointers it sets.
    _setup_ui(palette);
    _load_config();
}

SMTPConfigDialog::~SMTPConfigDialog()
{
    // A test still under way finishes on its own, unreported; it is never destroyed while it runs.
    if (_test_thread && _test_thread->isRunning()) {
        // The result link is cut first, so a late answer never reaches _on_test_result on a dialog
        // that is being destroyed.
        disconnect(_test_thread, &SMTPTestThread::result, this, nullptr);
        // Moving the thread to the application takes it out of the dialog's children, so Qt does
        // not delete it while it runs. The finished-to-deleteLater link made in _on_test_clicked
        // still frees it when it ends.
        _test_thread->setParent(QCoreApplication::instance());
    }
}

QString SMTPConfigDialog::_encrypt_password(const QString& password, QString* error)
{
    // Forwards to the shared cipher; per the header, a failure gives the empty text with error
    // filled in.
    return encrypt_smtp_password(password, error);
}

QString SMTPConfigDialog::_decrypt_password(const QString& token)
{
    return decrypt_smtp_password(token);
}

void SMTPConfigDialog::_setup_ui(const ThemePalette& palette)
{
    setWindowTitle(QStringLiteral("Konfiguracja poczty SMTP"));
    setObjectName(QStringLiteral("smtpConfigDialog"));
    setFixedSize(450, 420);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* header = new QLabel(QStringLiteral("Ustawienia serwera SMTP"), this);
    header->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: %1;").arg(palette.text_primary));
    layout->addWidget(header);

    auto* form = new QFormLayout();
    form->setSpacing(8);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _server = new QLineEdit(this);
    _server->setPlaceholderText(QStringLiteral("smtp.example.com"));
    form->addRow(QStringLiteral("Serwer SMTP:"), _server);
    _port = new QSpinBox(this);
    // The range covers every valid TCP port. 587 is only the starting value until _load_config
    // sets the stored one.
    _port->setRange(1, 65535);
    _port->setValue(587);
    form->addRow(QStringLiteral("Port:"), _port);
    _encryption = new QComboBox(this);
    // The item order must match _ENC_STARTTLS = 0, _ENC_SSL = 1 and _ENC_NONE = 2, because every
    // read of currentIndex is compared with those constants.
    _encryption->addItems({QStringLiteral("STARTTLS (587)"), QStringLiteral("SSL/TLS (465)"), QStringLiteral("Brak")});
    // Each change of choice can overwrite the port through _on_encryption_changed; _load_config
    // blocks this signal while it restores the stored choice.
    connect(_encryption, &QComboBox::currentIndexChanged, this, &SMTPConfigDialog::_on_encryption_changed);
    form->addRow(QStringLiteral("Szyfrowanie:"), _encryption);
    _username = new QLineEdit(this);
    form->addRow(QStringLiteral("Login:"), _username);
    _password = new QLineEdit(this);
    _password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Hasło:"), _password);
    _from_email = new QLineEdit(this);
    _from_email->setPlaceholderText(QStringLiteral("biuro@example.com"));
    form->addRow(QStringLiteral("E-mail nadawcy:"), _from_email);
    _from_name = new QLineEdit(this);
    _from_name->setPlaceholderText(QStringLiteral("Mirelund"));
    form->addRow(QStringLiteral("Nazwa nadawcy:"), _from_name);
    _skip_verify = _make_skip_verify_check(this);
    form->addRow(_skip_verify);
    layout->addLayout(form);
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    _test_button = new QPushButton(QStringLiteral("Test połączenia"), this);
    // Only Save is the default button, so Enter in a field saves instead of starting a test.
    _test_button->setAutoDefault(false);
    connect(_test_button, &QPushButton::clicked, this, &SMTPConfigDialog::_on_test_clicked);
    buttons->addWidget(_test_button);
    buttons->addStretch();
    _save_button = new QPushButton(QStringLiteral("Zapisz"), this);
    _save_button->setDefault(true);
    connect(_save_button, &QPushButton::clicked, this, &SMTPConfigDialog::_on_save);
    buttons->addWidget(_save_button);
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void SMTPConfigDialog::_load_config()
{
    _server->setText(_config.get_string(setting_key::smtp_server));
    const int port = _config.get_int(setting_key::smtp_port, 587);
    // A stored port of zero or less, or a missing one, shows as 587. Without this, the spin box
    // would clamp such a value to 1.
    _port->setValue(port > 0 ? port : 587);
    _username->setText(_config.get_string(setting_key::smtp_username));
    _from_email->setText(_config.get_string(setting_key::smtp_from_email));
    _from_name->setText(_config.get_string(setting_key::smtp_from_name));
    _skip_verify->setChecked(_config.get_bool(setting_key::smtp_skip_ssl_verify, false));
    {
        // With the signal blocked, a stored STARTTLS on port 2525 moves the combo to index 0 and
        // the spin box keeps 2525 instead of jumping to 587.
        const QSignalBlocker keep_port(_encryption);
        _encryption->setCurrentIndex(_stored_encryption(_config, _port->value()));
    }
    // The password field stays empty when load_smtp_password gives no value.
    if (const auto password = load_smtp_password(_config, *_credentials))
        _password->setText(*password);
}

int SMTPConfigDialog::_stored_encryption(const ConfigManager& config, int port)
{
    // The stored choice, not a guess from the port: STARTTLS on 2525 must not turn into a plain connection.
    const Json ssl = config.get(setting_key::smtp_ssl);
    const Json tls = config.get(setting_key::smtp_tls);
    // When either key holds a boolean, the stored flags decide. Examples: ssl = true gives SSL/TLS
    // whatever tls is; ssl = false with tls = true gives STARTTLS; tls = false with no ssl true
    // gives none.
    if (ssl.is_boolean() || tls.is_boolean()) {
        if (ssl.is_boolean() && ssl.get<bool>())
            return _ENC_SSL;
        // When only ssl = false is stored and tls holds no boolean, the result is STARTTLS.
        return tls.is_boolean() && !tls.get<bool>() ? _ENC_NONE : _ENC_STARTTLS;
    }
    // Neither key is stored, so the port decides: 465 gives SSL/TLS, 587 gives STARTTLS, and any
    // other port, such as 25, gives none.
    return port == 465 ? _ENC_SSL : port == 587 ? _ENC_STARTTLS : _ENC_NONE;
}

QCheckBox* SMTPConfigDialog::_make_skip_verify_check(QWidget* parent)
{
    auto* check = new QCheckBox(QStringLiteral("Nie weryfikuj certyfikatu SSL"), parent);
    check->setToolTip(QStringLiteral("Wyłącz weryfikację certyfikatu SSL serwera SMTP.\n"
                                     "Zalecane dla serwerów z problematycznym certyfikatem (np. home.pl, nazwa.pl)."));
    return check;
}

std::optional<int> SMTPConfigDialog::_port_of_encryption(int index)
{
    if (index == _ENC_STARTTLS)
        return 587;
    if (index == _ENC_SSL)
        return 465;
    // "Brak", or any other index, brings no port, so the port the user typed stays.
    return std::nullopt;
}

void SMTPConfigDialog::_on_encryption_changed(int index)
{
    if (const auto port = _port_of_encryption(index))
        _port->setValue(*port);
}

void SMTPConfigDialog::_on_save()
{
    const QString server = _server->text().trimmed();
    // A server that is empty after trimming stops the save before any setting is written.
    if (server.isEmpty()) {
        _ui->warn(this, QStringLiteral("Brak serwera"), QStringLiteral("Podaj adres serwera SMTP."));
        _server->setFocus();
        return;
    }
    // The settings are written one by one before the password. If the password save then fails,
    // the dialog stays open but these values are already set in the config.
    _config.set(setting_key::smtp_server, server);
    _config.set(setting_key::smtp_port, _port->value());
    // Both flags are always written, so _stored_encryption later reads stored booleans instead of
    // guessing from the port. "Brak" writes both as false.
    _config.set(setting_key::smtp_tls, _encryption->currentIndex() == _ENC_STARTTLS);
    _config.set(setting_key::smtp_ssl, _encryption->currentIndex() == _ENC_SSL);
    _config.set(setting_key::smtp_username, _username->text().trimmed());
    _config.set(setting_key::smtp_from_email, _from_email->text().trimmed());
    _config.set(setting_key::smtp_from_name, _from_name->text().trimmed());
    _config.set(setting_key::smtp_skip_ssl_verify, _skip_verify->isChecked());
    warn_about_skip_verify(_skip_verify->isChecked());
    QString error;
    // The typed password goes to save_smtp_password with this dialog's credential store. On
    // failure the error is shown and the dialog stays open.
    if (!save_smtp_password(_config, *_credentials, _password->text(), &error)) {
        _ui->critical(this, QStringLiteral("Błąd szyfrowania"), error);
        return;
    }
    // The dialog closes as accepted only after every setting and the password are stored.
    accept();
}

// Takes the widgets as they stand, unsaved edits included, with the same keys and trimming that
// _on_save uses and the password as typed.
QVariantMap SMTPConfigDialog::_build_smtp_config() const
{
    warn_about_skip_verify(_skip_verify->isChecked());
    return {{"server", _server->text().trimmed()},
            {"port", _port->value()},
            {"tls", _encryption->currentIndex() == _ENC_STARTTLS},
            {"ssl", _encryption->currentIndex() == _ENC_SSL},
            {"username", _username->text().trimmed()},
            {"password", _password->text()},
            {"from_email", _from_email->text().trimmed()},
            {"from_name", _from_name->text().trimmed()},
            // Certificates are always verified; the setting is kept only so the form shows it as stored.
            {"skip_ssl_verify", false}};
}

void SMTPConfigDialog::_on_test_clicked()
{
    // Only one test runs at a time; a click while one is running is ignored.
    if (_test_thread && _test_thread->isRunning())
        return;
    _test_button->setEnabled(false);
    _test_button->setText(QStringLiteral("Testowanie..."));
    // The QPointer member becomes null once deleteLater frees the finished thread, so the next
    // click sees no running test.
    _test_thread = new SMTPTestThread(_build_smtp_config(), _connection_test, this);
    // Queued, so _on_test_result runs on the GUI thread where it touches widgets.
    connect(_test_thread, &SMTPTestThread::result, this, &SMTPConfigDialog::_on_test_result, Qt::QueuedConnection);
    connect(_test_thread, &QThread::finished, _test_thread, &QObject::deleteLater);
    _test_thread->start();
}

void SMTPConfigDialog::_on_test_result(const QVariantMap& test_result)
{
    _test_button->setEnabled(true);
    _test_button->setText(QStringLiteral("Test połączenia"));
    show_connection_test_result(*_ui, this, QStringLiteral("Test SMTP"), test_result);
}

void show_connection_test_result(UserInteraction& ui, QWidget* parent, const QString& title,
                                 const QVariantMap& test_result)
{
    // On success the server_info text follows the success message. On failure the error text is
    // shown, with a fixed fallback when the map has no error or an empty one.
    if (test_result.value("success").toBool()) {
        ui.inform(parent, title,
                  QStringLiteral("Połączenie udane!\n\n%1").arg(test_result.value("server_info").toString()));
        return;
    }
    QString error = test_result.value("error").toString();
    if (error.isEmpty())
        error = QStringLiteral("Nieznany błąd");
    ui.warn(parent, title, QStringLiteral("Połączenie nie powiodło się:\n\n%1").arg(error));
}

} // namespace mirelund
