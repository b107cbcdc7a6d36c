/*
 * Settings tab for e-mail: the constructor fills any empty service with the program's default,
 * builds one scrolling page (an optional relay notice, the three method buttons, a stack with the
 * SMTP page and the OAuth page, the sending defaults) and then loads the stored settings into it.
 * The method buttons pick the stack page. validate() checks the SMTP fields only while the SMTP
 * method is chosen, and save() writes every field back, storing the password only once it was
 * edited. Connection tests run on SMTPTestThread children whose single result comes back queued.
 * Sign-in and revocation write the OAuth keys at once, and the status labels are read from those
 * keys.
 */
#include "gui/settings/email_tab.h"

#include "gui/mail/oauth_auth_dialog.h"
#include "gui/mail/oauth_flow_thread.h" // completes the dialog's thread() accessor
#include "gui/mail/smtp_config_dialog.h"
#include "gui/themes.h"
#include "gui/user_interaction.h"
#include "mail/smtp_password_cipher.h"
#include "platform/credential_store.h"
#include "utils/config_manager.h"
#include "utils/validators.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mirelund {

// Category for this tab's log lines, including the OAuth traces below; they can be filtered by its
// name.
Q_LOGGING_CATEGORY(lcEmailTab, "Mirelund.gui.settings.email")

namespace {

// Placeholder of the subject field, and its text whenever the stored subject is empty, so saving
// unchanged stores this text. The braced names are the variables listed in the field's tooltip.
const QString DEFAULT_SUBJECT = QStringLiteral("Faktury KSeF - {recipient} - {date_range}");
const QString DEFAULT_SIGNATURE = QStringLiteral("Z poważaniem,\nMirelund");
// Both test buttons show TESTING_TEXT while their test runs and go back to this text when its
// result arrives.
const QString TEST_BUTTON_TEXT = QStringLiteral("Test połączenia");
const QString TESTING_TEXT = QStringLiteral("Testowanie...");

// Form owned by the group, shared by all three groups so their rows line up alike.
QFormLayout* make_form(QGroupBox* group)
{
    auto* form = new QFormLayout(group);
    form->setSpacing(8);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

// A null pointer counts as not running; the thread pointer is a QPointer that goes null once a
// finished test has deleted itself, so that case cannot block a new test.
bool running(const SMTPTestThread* thread)
{
    return thread && thread->isRunning();
}

} // namespace

// Services are defaulted first because _load_email_config dereferences _services.credentials and
// the tests call connection_test; the default test is given the config and the OAuth environment
// as they stand here.
EmailTab::EmailTab(const SettingsTabContext& context, Services services, QObject* parent)
    : SettingsTab(parent), _ctx(context), _services(std::move(services))
{
    if (!_services.connection_test)
        _services.connection_test = default_connection_test(_ctx.config, _services.oauth);
    if (!_services.credentials)
        _services.credentials = mail_credential_store();

    // make_settings_page returns the page and hands back its inner column through the pointer;
    // every section below goes into that column, top to bottom.
    QVBoxLayout* column = nullptr;
    _page = make_settings_page(&column);
    // Adds the relay notice on top, or nothing when an own server or an OAuth method is stored.
    _build_relay_info_section(column);

    auto* method_box = new QGroupBox(QStringLiteral("Metoda uwierzytelniania"));
    auto* method_layout = new QVBoxLayout(method_box);
    // The group belongs to method_box and is exclusive, so exactly one method is checked at a
    // time.
    _method_group = new QButtonGroup(method_box);
    _method_group->setExclusive(true);
    const std::pair<int, QString> methods[] = {{METHOD_SMTP, QStringLiteral("SMTP — hasło")},
                                               {METHOD_OFFICE365, QStringLiteral("Office 365 (OAuth 2.0)")},
                                               {METHOD_GMAIL, QStringLiteral("Gmail (OAuth 2.0)")}};
    for (const auto& [id, text] : methods) {
        auto* button = new QRadioButton(text, method_box);
        _method_group->addButton(button, id);
        method_layout->addWidget(button);
    }
    // SMTP is checked before the handler below is connected, so this first choice runs no handler;
    // the stored method is applied later by _load_email_config.
    _method_group->button(METHOD_SMTP)->setChecked(true);
    column->addWidget(method_box);

    // Page order matters: _show_method_page maps SMTP to index 0 and both OAuth methods to index
    // 1.
    _stack = new QStackedWidget;
    _stack->addWidget(_build_smtp_page());
    _stack->addWidget(_build_oauth_page());
    column->addWidget(_stack);
    // From here on, each change of method (including the one made while loading) switches the page
    // and may refresh the OAuth status.
    connect(_method_group, &QButtonGroup::idToggled, this, &EmailTab::_on_auth_method_changed);

    column->addWidget(_build_sending_group());
    column->addStretch();
    _install_wheel_forwarder(_page);
    // A test that reports after the page is gone has nothing left to show its result on.
    connect(_page.data(), &QObject::destroyed, this, &EmailTab::_detach_tests);
    // Runs last, since it fills every widget built above.
    _load_email_config();
}

// Detaches first, so no queued result can reach a tab that is going away.
EmailTab::~EmailTab()
{
    // A test still under way goes on unreported and is deleted by the application once it ends; a
    // running thread is never destroyed.
    _detach_tests();
    // Only direct children are looked at; threads that have already stopped stay children and are
    // deleted with the tab, while running ones are moved to the application and still delete
    // themselves through their finished connection.
    for (SMTPTestThread* thread : findChildren<SMTPTestThread*>(Qt::FindDirectChildrenOnly)) {
        if (thread->isRunning())
            thread->setParent(QCoreApplication::instance());
    }
    // A page with a parent is owned by that parent; the QPointer is null if the page was destroyed
    // already, so nothing is deleted twice.
    if (_page && !_page->parent())
        delete _page; // never handed to a dialog
}

// Null once the page has been destroyed, since _page is a QPointer.
QWidget* EmailTab::page()
{
    return _page;
}

QRadioButton* EmailTab::method_button(int id) const
{
    // Null for an id that is none of the three method ids.
    return qobject_cast<QRadioButton*>(_method_group->button(id));
}

// Example: a stored method "oauth2_gmail" with no server returns early, so _relay_group stays null
// and relay_info_group() returns null; an empty or "basic" method with an empty server builds the
// notice.
void EmailTab::_build_relay_info_section(QVBoxLayout* column)
{
    // Shown while mail goes out through the relay account: no own server, password method. Built once
    // with the tab; typing a server does not remove it before the dialog opens again.
    const QString method = _ctx.config.get_string(setting_key::email_auth_method);
    // The server is trimmed, so a stored value of only spaces still counts as no own server.
    if (!_ctx.config.get_string(setting_key::smtp_server).trimmed().isEmpty() ||
        !(method.isEmpty() || method == QLatin1String("basic")))
        return;
    _relay_group = new QGroupBox(QStringLiteral("Serwer Mirelund (darmowa wysyłka)"));
    auto* layout = new QVBoxLayout(_relay_group);
    auto* line = new QLabel(QStringLiteral("Wiadomości e-mail są wysyłane przez serwer Mirelund — "
                                           "nie trzeba niczego konfigurować, aby wysyłać faktury."),
                            _relay_group);
    line->setWordWrap(true);
    layout->addWidget(line);
    auto* hint = new QLabel(QStringLiteral("Jeśli wolisz wysyłać z własnej skrzynki, skonfiguruj poniżej "
                                           "własny serwer SMTP lub konto OAuth."),
                            _relay_group);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(_ctx.palette.text_secondary));
    layout->addWidget(hint);
    column->addWidget(_relay_group);
}

// Builds the SMTP page; the values set here are defaults until _load_email_config overwrites them.
QWidget* EmailTab::_build_smtp_page()
{
    auto* group = new QGroupBox(QStringLiteral("Serwer SMTP"));
    QFormLayout* form = make_form(group);

    _server = new QLineEdit(group);
    _server->setPlaceholderText(QStringLiteral("smtp.example.com"));
    form->addRow(QStringLiteral("Serwer SMTP:"), _server);

    auto* port_row = new QHBoxLayout();
    port_row->setSpacing(0);
    _port = new QSpinBox(group);
    // Ports outside 1..65535 cannot be entered; 587 holds until loading.
    _port->setRange(1, 65535);
    _port->setValue(587);
    _port->setFixedWidth(90);
    port_row->addWidget(_port);
    port_row->addSpacing(8);
    auto* encryption_label = new QLabel(QStringLiteral("Szyfrowanie:"), group);
    encryption_label->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(_ctx.palette.text_secondary));
    port_row->addWidget(encryption_label);
    port_row->addSpacing(8);
    _encryption = new QComboBox(group);
    _encryption->addItems({QStringLiteral("STARTTLS (587)"), QStringLiteral("SSL/TLS (465)"), QStringLiteral("Brak")});
    // A change made by the user moves the port to the one of the new encryption; loading blocks
    // this signal so a stored port is kept.
    connect(_encryption, &QComboBox::currentIndexChanged, this, &EmailTab::_on_encryption_changed);
    port_row->addWidget(_encryption, 1);
    form->addRow(QStringLiteral("Port:"), port_row);

    _username = new QLineEdit(group);
    // Fires when editing of the login ends, to offer it as the sender address.
    connect(_username, &QLineEdit::editingFinished, this, &EmailTab::_on_smtp_username_finished);
    form->addRow(QStringLiteral("Login:"), _username);

    _password = new QLineEdit(group);
    _password->setEchoMode(QLineEdit::Password);
    // The eye action sits inside the field on the right; it stays hidden until the field has text.
    _eye_action = _password->addAction(QIcon(_make_eye_pixmap(true)), QLineEdit::TrailingPosition);
    _eye_action->setToolTip(QStringLiteral("Pokaż hasło"));
    _eye_action->setVisible(false);
    connect(_eye_action, &QAction::triggered, this, &EmailTab::_toggle_smtp_password_visibility);
    // textChanged fires for programmatic setText too, which is why _load_email_config clears the
    // modified flag after filling the field.
    connect(_password, &QLineEdit::textChanged, this, &EmailTab::_on_smtp_password_changed);
    form->addRow(QStringLiteral("Hasło:"), _password);

    _from_email = new QLineEdit(group);
    _from_email->setPlaceholderText(QStringLiteral("biuro@example.com"));
    form->addRow(QStringLiteral("E-mail nadawcy:"), _from_email);
    _from_name = new QLineEdit(group);
    _from_name->setPlaceholderText(QStringLiteral("Mirelund"));
    form->addRow(QStringLiteral("Nazwa nadawcy:"), _from_name);

    // Same check box as the standalone SMTP dialog builds, made by that dialog's helper.
    _skip_verify = SMTPConfigDialog::_make_skip_verify_check(group);
    form->addRow(_skip_verify);

    _smtp_test_button = new QPushButton(TEST_BUTTON_TEXT, group);
    // Not auto-default, so pressing Enter in the dialog does not start a test.
    _smtp_test_button->setAutoDefault(false);
    connect(_smtp_test_button, &QPushButton::clicked, this, &EmailTab::_on_smtp_test);
    auto* test_row = new QHBoxLayout();
    test_row->addWidget(_smtp_test_button);
    test_row->addStretch();
    form->addRow(test_row);
    return group;
}

// The labels hold neutral text until _update_oauth_status_display fills them from the settings.
QWidget* EmailTab::_build_oauth_page()
{
    auto* group = new QGroupBox(QStringLiteral("Konto OAuth 2.0"));
    QFormLayout* form = make_form(group);
    _oauth_status = new QLabel(QStringLiteral("Nie autoryzowano"), group);
    form->addRow(QStringLiteral("Status:"), _oauth_status);
    _oauth_account = new QLabel(QStringLiteral("—"), group);
    form->addRow(QStringLiteral("Konto:"), _oauth_account);
    _oauth_authorized = new QLabel(QStringLiteral("—"), group);
    form->addRow(QStringLiteral("Autoryzacja:"), _oauth_authorized);
    _oauth_from_name = new QLineEdit(group);
    _oauth_from_name->setPlaceholderText(QStringLiteral("Mirelund"));
    form->addRow(QStringLiteral("Nazwa nadawcy:"), _oauth_from_name);

    auto* buttons = new QHBoxLayout();
    _oauth_authorize_button = new QPushButton(QStringLiteral("Autoryzuj"), group);
    _oauth_revoke_button = new QPushButton(QStringLiteral("Odwołaj"), group);
    _oauth_test_button = new QPushButton(TEST_BUTTON_TEXT, group);
    // All three buttons are made non-auto-default and laid out in a single row, left-aligned by
    // the stretch.
    for (QPushButton* button : {_oauth_authorize_button, _oauth_revoke_button, _oauth_test_button}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    connect(_oauth_authorize_button, &QPushButton::clicked, this, &EmailTab::_on_oauth_authorize);
    connect(_oauth_revoke_button, &QPushButton::clicked, this, &EmailTab::_on_oauth_revoke);
    connect(_oauth_test_button, &QPushButton::clicked, this, &EmailTab::_on_oauth_test);
    form->addRow(buttons);
    return group;
}

// The values stored for the format are the item data "pdf", "xml" and "both", not the shown texts;
// loading finds the item by data.
QGroupBox* EmailTab::_build_sending_group()
{
    auto* group = new QGroupBox(QStringLiteral("Ustawienia wysyłki"));
    QFormLayout* form = make_form(group);
    _subject = new QLineEdit(group);
    _subject->setPlaceholderText(DEFAULT_SUBJECT);
    _subject->setToolTip(QStringLiteral("Zmienne: {recipient}, {date_range}, {count}, {nip}"));
    form->addRow(QStringLiteral("Domyślny temat:"), _subject);
    _signature = new QPlainTextEdit(group);
    _signature->setMaximumHeight(70);
    _signature->setPlaceholderText(DEFAULT_SIGNATURE);
    form->addRow(QStringLiteral("Podpis e-mail:"), _signature);
    _send_format = new QComboBox(group);
    _send_format->addItem(QStringLiteral("Tylko PDF"), QStringLiteral("pdf"));
    _send_format->addItem(QStringLiteral("Tylko XML"), QStringLiteral("xml"));
    _send_format->addItem(QStringLiteral("PDF + XML"), QStringLiteral("both"));
    form->addRow(QStringLiteral("Format załączników:"), _send_format);
    // Checked by default; loading overwrites it with the stored value, which also defaults to
    // checked.
    _zip = new QCheckBox(QStringLiteral("Pakuj załączniki w ZIP"), group);
    _zip->setChecked(true);
    form->addRow(_zip);
    return group;
}

// Draws on an 18×18 transparent square: an almond outline made of two cubic curves from (1,9) to
// (17,9), a filled 6×6 pupil centred at (9,9) and, for hidden, a diagonal stroke from (3,3) to
// (15,15), all in the palette's tertiary text colour.
QPixmap EmailTab::_make_eye_pixmap(bool hidden) const
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour(_ctx.palette.text_tertiary);
    painter.setPen(QPen(colour, 1.5));
    QPainterPath almond(QPointF(1, 9));
    almond.cubicTo(QPointF(4, 3), QPointF(14, 3), QPointF(17, 9));
    almond.cubicTo(QPointF(14, 15), QPointF(4, 15), QPointF(1, 9));
    painter.drawPath(almond);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(6, 6, 6, 6));
    if (hidden) {
        painter.setPen(QPen(colour, 2));
        painter.drawLine(QPointF(3, 3), QPointF(15, 15));
    }
    return pixmap;
}

void EmailTab::_load_email_config()
{
    ConfigManager& config = _ctx.config;
    _server->setText(config.get_string(setting_key::smtp_server));
    const int port = config.get_int(setting_key::smtp_port, 587);
    // A missing key gives 587; a stored 0 or a negative value also becomes 587.
    _port->setValue(port > 0 ? port : 587);
    _username->setText(config.get_string(setting_key::smtp_username));
    _from_email->setText(config.get_string(setting_key::smtp_from_email));
    _from_name->setText(config.get_string(setting_key::smtp_from_name));
    _skip_verify->setChecked(config.get_bool(setting_key::smtp_skip_ssl_verify, false));

    // The stored choice (the port's usual one only when none is stored), set without its handler: a
    // stored STARTTLS on port 2525 keeps 2525.
    {
        // The blocker lasts only for this brace scope, so later user changes move the port again.
        const QSignalBlocker keep_port(_encryption);
        _encryption->setCurrentIndex(SMTPConfigDialog::_stored_encryption(config, _port->value()));
    }

    // A stored empty password still counts as loaded but leaves the field empty; setting the text
    // fires textChanged, which marks the field edited and shows the eye, and both are undone just
    // below.
    const std::optional<QString> password = load_smtp_password(config, *_services.credentials);
    _stored_password_loaded = password.has_value();
    if (password && !password->isEmpty())
        _password->setText(*password);
    // Loaded is not edited: masked, and not revealed before the user changes it.
    _smtp_password_modified = false;
    _password_visible = false;
    _password->setEchoMode(QLineEdit::Password);
    _eye_action->setIcon(QIcon(_make_eye_pixmap(true)));
    _eye_action->setToolTip(QStringLiteral("Pokaż hasło"));
    _eye_action->setVisible(false);

    const QString subject = config.get_string(setting_key::email_default_subject);
    // An empty stored subject or signature loads the default text, not an empty field.
    _subject->setText(subject.isEmpty() ? DEFAULT_SUBJECT : subject);
    const QString signature = config.get_string(setting_key::email_signature);
    _signature->setPlainText(signature.isEmpty() ? DEFAULT_SIGNATURE : signature);
    // findData gives -1 for a missing or unknown value, which falls back to the first item, PDF
    // only.
    const int format = _send_format->findData(config.get_string(setting_key::email_send_format));
    _send_format->setCurrentIndex(format >= 0 ? format : 0);
    _zip->setChecked(config.get_bool(setting_key::email_zip_attachments, true));

    const QString method = config.get_string(setting_key::email_auth_method);
    // Any other value, including "basic" or an empty one, means the SMTP method.
    const int id = method == QLatin1String("oauth2_office365") ? METHOD_OFFICE365
                   : method == QLatin1String("oauth2_gmail")   ? METHOD_GMAIL
                                                               : METHOD_SMTP;
    // Checking fires the method handler only when the choice actually changes, so the page is also
    // shown explicitly for the case where SMTP was already checked.
    _method_group->button(id)->setChecked(true);
    _show_method_page(id);

    // Both pages' sender names come from the same smtp_from_name key.
    _oauth_from_name->setText(config.get_string(setting_key::smtp_from_name));
    _update_oauth_status_display();
}

void EmailTab::_on_encryption_changed(int index)
{
    // When the helper gives no port for the chosen encryption, the port is left as it is.
    if (const auto port = SMTPConfigDialog::_port_of_encryption(index))
        _port->setValue(*port);
}

void EmailTab::_on_smtp_username_finished()
{
    const QString login = _username->text().trimmed();
    if (is_valid_email(login) && _from_email->text().trimmed().isEmpty())
        _from_email->setText(login);
}

void EmailTab::_on_smtp_password_changed(const QString& text)
{
    // Any change counts as an edit, clearing included; a cleared field is then saved as the new,
    // empty password.
    _smtp_password_modified = true;
    _eye_action->setVisible(!text.isEmpty());
}

void EmailTab::_toggle_smtp_password_visibility()
{
    // The icon shows the eye struck through while the text is masked, and the tooltip names the
    // action a click will perform.
    _password_visible = !_password_visible;
    _password->setEchoMode(_password_visible ? QLineEdit::Normal : QLineEdit::Password);
    _eye_action->setIcon(QIcon(_make_eye_pixmap(!_password_visible)));
    _eye_action->setToolTip(_password_visible ? QStringLiteral("Ukryj hasło") : QStringLiteral("Pokaż hasło"));
}

void EmailTab::_start_test(const QVariantMap& smtp_config, void (EmailTab::*on_result)(const QVariantMap&))
{
    // A child of the tab with a settings map of its own; its one result comes back queued on the GUI
    // thread, and it deletes itself once it has ended.
    auto* thread = new SMTPTestThread(smtp_config, _services.connection_test, this);
    // Queued, so the result slot runs on the GUI thread and may touch the widgets.
    connect(thread, &SMTPTestThread::result, this, on_result, Qt::QueuedConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    _smtp_test_thread = thread;
    thread->start();
}

void EmailTab::_detach_tests()
{
    // The threads keep running; only their result signal is cut from this tab, so the result slots
    // are not called after this.
    for (SMTPTestThread* thread : findChildren<SMTPTestThread*>(Qt::FindDirectChildrenOnly))
        disconnect(thread, &SMTPTestThread::result, this, nullptr);
}

void EmailTab::_on_smtp_test()
{
    // A test of either kind still running makes this click do nothing.
    if (running(_smtp_test_thread))
        return;
    _smtp_test_button->setEnabled(false);
    _smtp_test_button->setText(TESTING_TEXT);
    // The map is built from what the fields show now, not from the stored settings, so unsaved
    // edits are tested; the password goes untrimmed, just as save() stores it.
    const QVariantMap smtp_config{{smtp_key::server, _server->text().trimmed()},
                                  {smtp_key::port, _port->value()},
                                  {smtp_key::tls, _encryption->currentIndex() == SMTPConfigDialog::_ENC_STARTTLS},
                                  {smtp_key::ssl, _encryption->currentIndex() == SMTPConfigDialog::_ENC_SSL},
                                  {smtp_key::username, _username->text().trimmed()},
                                  {smtp_key::password, _password->text()},
                                  {smtp_key::from_email, _from_email->text().trimmed()},
                                  {smtp_key::from_name, _from_name->text().trimmed()},
                                  // The sender verifies certificates all the same and logs that it does.
                                  {smtp_key::skip_ssl_verify, _skip_verify->isChecked()}};
    _start_test(smtp_config, &EmailTab::_on_smtp_test_result);
}

// Restores the button before showing the result to the user.
void EmailTab::_on_smtp_test_result(const QVariantMap& test_result)
{
    _smtp_test_button->setEnabled(true);
    _smtp_test_button->setText(TEST_BUTTON_TEXT);
    show_connection_test_result(_ctx.ui, _ctx.dialog, QStringLiteral("Test SMTP"), test_result);
}

// idToggled fires for the button that loses the check as well; only the newly checked one acts.
// Example: switching from Gmail to Office 365 ignores Gmail's unchecking, keeps page 1 and
// refreshes the status.
void EmailTab::_on_auth_method_changed(int id, bool checked)
{
    if (!checked)
        return;
    _show_method_page(id);
    if (id != METHOD_SMTP)
        _update_oauth_status_display();
}

void EmailTab::_show_method_page(int id)
{
    // The stack is as tall as the page shown, not as the taller SMTP page.
    const int index = id == METHOD_SMTP ? 0 : 1;
    for (int i = 0; i < _stack->count(); ++i) {
        _stack->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                         i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    _stack->setCurrentIndex(index);
    _stack->updateGeometry();
}

QString EmailTab::_get_selected_oauth_provider() const
{
    // Anything but Office 365 gives Gmail, including while the SMTP button is checked; the same
    // holds for the display name below.
    return _method_group->checkedId() == METHOD_OFFICE365 ? QStringLiteral("office365") : QStringLiteral("gmail");
}

QString EmailTab::_get_selected_provider_name() const
{
    return _method_group->checkedId() == METHOD_OFFICE365 ? QStringLiteral("Office 365") : QStringLiteral("Gmail");
}

void EmailTab::_update_oauth_status_display()
{
    // One grant serves both providers: the display is the same whichever OAuth button is selected.
    const Json email = _ctx.config.get(setting_key::oauth_email);
    // Authorised means oauth_email holds a JSON string, even an empty one; revocation stores null,
    // which is not a string.
    const bool authorised = email.is_string();
    if (authorised) {
        _oauth_status->setText(QStringLiteral("Autoryzowano"));
        _oauth_status->setStyleSheet(QStringLiteral("color: #22c55e; font-weight: bold;"));
        _oauth_account->setText(_ctx.config.get_string(setting_key::oauth_email));
        const QString at = _ctx.config.get_string(setting_key::oauth_authorized_at);
        // With no stored time the label keeps its previous text; a time that does not parse as ISO
        // is shown as stored.
        if (!at.isEmpty()) {
            const QDateTime time = QDateTime::fromString(at, Qt::ISODate);
            _oauth_authorized->setText(time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : at);
        }
    } else {
        _oauth_status->setText(QStringLiteral("Nie autoryzowano"));
        _oauth_status->setStyleSheet(QStringLiteral("color: #ef4444;"));
        _oauth_account->setText(QStringLiteral("—"));
        _oauth_authorized->setText(QStringLiteral("—"));
    }
    _oauth_revoke_button->setEnabled(authorised);
    _oauth_test_button->setEnabled(authorised);
    // Refreshing also reloads the OAuth sender name from the settings, dropping any unsaved edit
    // in that field.
    _oauth_from_name->setText(_ctx.config.get_string(setting_key::smtp_from_name));
}

void EmailTab::_on_oauth_authorize()
{
    const QString provider = _get_selected_oauth_provider();
    qCInfo(lcEmailTab).noquote() << QStringLiteral("[OAUTH-UI] _on_oauth_authorize clicked: provider=%1").arg(provider);
    // The dialog lives on this stack frame and runs modally, so its authorized signal can only
    // arrive while this call is still open.
    OAuthAuthDialog dialog(provider, _get_selected_provider_name(), _ctx.dialog, &_ctx.ui, _services.oauth);
    connect(&dialog, &OAuthAuthDialog::authorized, this, &EmailTab::_on_oauth_authorized);
    // The run_oauth_dialog service, when set, replaces exec() and returns the result code instead.
    const int code = _services.run_oauth_dialog ? _services.run_oauth_dialog(dialog) : dialog.exec();
    qCInfo(lcEmailTab).noquote() << QStringLiteral("[OAUTH-UI] OAuth dialog closed: result=%1").arg(code);
}

void EmailTab::_on_oauth_authorized(const QVariantMap& oauth_result)
{
    if (!oauth_result.value("success").toBool()) {
        // The sign-in dialog has shown the error already.
        qCWarning(lcEmailTab).noquote()
            << QStringLiteral("[OAUTH-UI] authorisation failed: %1").arg(oauth_result.value("error").toString());
        return;
    }
    // An address the provider did not name is stored as the empty text: the grant is there all the same.
    const Json email = ustr(oauth_result.value("email").toString());
    ConfigManager& config = _ctx.config;
    // Written to the settings at once, not at save(); this makes the grant show as authorised
    // before the dialog is confirmed.
    config.set(setting_key::oauth_email, email);
    // Local time without a zone; the status display parses it back as ISO and shows it with minute
    // precision.
    config.set(setting_key::oauth_authorized_at, _now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    // The account becomes the sender address only if none is stored yet.
    if (config.get_string(setting_key::smtp_from_email).isEmpty())
        config.set(setting_key::smtp_from_email, email);
    const QString address = oauth_result.value("email").toString();
    qCInfo(lcEmailTab).noquote()
        << QStringLiteral("[OAUTH-UI] authorised: provider=%1, email=%2").arg(_get_selected_oauth_provider(), address);
    _update_oauth_status_display();
    _ctx.ui.inform(_ctx.dialog, QStringLiteral("Autoryzacja"),
                   QStringLiteral("Konto %1 zostało autoryzowane.").arg(address));
}

void EmailTab::_on_oauth_revoke()
{
    Question question;
    question.title = QStringLiteral("Odwołaj autoryzację");
    question.text = QStringLiteral("Czy na pewno chcesz odwołać autoryzację OAuth?\n"
                                   "Będziesz musiał autoryzować ponownie aby wysyłać e-maile.");
    // Nothing changes if the user declines.
    if (!_ctx.ui.ask(_ctx.dialog, question))
        return;
    // The one grant the display shows may be either provider's (it shows whichever button is selected),
    // so both providers' tokens go: none may stay usable once the user was told it was revoked.
    OAuthManager manager(_services.oauth);
    // Each provider is revoked in turn; an exception is logged and the loop goes on, so the
    // settings below are cleared even when a revocation fails.
    for (const QString& provider : {QStringLiteral("office365"), QStringLiteral("gmail")}) {
        try {
            manager.revoke(provider);
        } catch (const std::exception& e) {
            qCWarning(lcEmailTab).noquote()
                << QStringLiteral("OAuth revoke error: %1").arg(QString::fromUtf8(e.what()));
        }
    }
    // Null, not a string, so the status display then shows the account as not authorised and
    // disables revoke and test.
    _ctx.config.set(setting_key::oauth_email, nullptr);
    _ctx.config.set(setting_key::oauth_authorized_at, nullptr);
    _update_oauth_status_display();
}

void EmailTab::_on_oauth_test()
{
    const QString provider = _get_selected_oauth_provider();
    // An unknown provider yields a default OAuthProvider; its port 0 falls back to 587 and its
    // empty send method to "xoauth2".
    const auto providers = PROVIDERS();
    const auto entry = providers.find(provider);
    const OAuthProvider info = entry != providers.end() ? entry->second : OAuthProvider{};
    // No login or password is sent: the test authenticates with the provider's token, and the
    // sender is the authorised account.
    const QVariantMap smtp_config{
        {smtp_key::server, info.smtp_server},
        {smtp_key::port, info.smtp_port > 0 ? info.smtp_port : 587},
        {smtp_key::tls, true},
        {smtp_key::ssl, false},
        {smtp_key::username, QString()},
        {smtp_key::password, QString()},
        {smtp_key::from_email, _ctx.config.get_string(setting_key::oauth_email)},
        {smtp_key::from_name, _oauth_from_name->text().trimmed()},
        {smtp_key::skip_ssl_verify, false},
        {smtp_key::auth_method, info.send_method.isEmpty() ? QStringLiteral("xoauth2") : info.send_method},
        {smtp_key::oauth_provider, provider}};
    _oauth_test_button->setEnabled(false);
    _oauth_test_button->setText(TESTING_TEXT);
    _start_test(smtp_config, &EmailTab::_on_oauth_test_result);
}

void EmailTab::_on_oauth_test_result(const QVariantMap& test_result)
{
    _oauth_test_button->setEnabled(true);
    _oauth_test_button->setText(TEST_BUTTON_TEXT);
    show_connection_test_result(_ctx.ui, _ctx.dialog, QStringLiteral("Test OAuth"), test_result);
}

bool EmailTab::_has_saved_password() const
{
    // A token an older version left in the settings counts too, even when it does not open here.
    return _stored_password_loaded || !_ctx.config.get_string(setting_key::smtp_password_encrypted).isEmpty();
}

bool EmailTab::_validate_smtp_config()
{
    // OAuth methods need none of these fields, so they always pass.
    if (_method_group->checkedId() != METHOD_SMTP)
        return true;
    const QString server = _server->text().trimmed();
    const QString login = _username->text().trimmed();
    const QString sender = _from_email->text().trimmed();
    const bool password = !_password->text().trimmed().isEmpty();
    // A stored password counts only while the field is unedited; clearing the field marks it
    // edited, so the stored one no longer counts.
    const bool saved_password = !_smtp_password_modified && _has_saved_password();
    // Example: every field empty and no stored password means no own server, so it passes; a
    // server of "smtp.example.com" with all else empty reports Login, Hasło and E-mail nadawcy.
    if (server.isEmpty() && login.isEmpty() && sender.isEmpty() && !password && !saved_password)
        return true; // no own server: mail goes through the relay account

    QStringList missing;
    if (server.isEmpty())
        missing << QStringLiteral("Serwer SMTP");
    if (login.isEmpty())
        missing << QStringLiteral("Login");
    if (!password && !saved_password)
        missing << QStringLiteral("Hasło");
    if (sender.isEmpty())
        missing << QStringLiteral("E-mail nadawcy");
    else if (!is_valid_email(sender))
        missing << QStringLiteral("E-mail nadawcy (nieprawidłowy format)");
    if (missing.isEmpty())
        return true;
    // Brings this tab to the front first when the dialog offers a way to do so, so the warning
    // points at visible fields.
    if (_ctx.show_tab)
        _ctx.show_tab(TAB_INDEX);
    _ctx.ui.warn(_ctx.dialog, QStringLiteral("Niekompletna konfiguracja poczty"),
                 QStringLiteral("Wypełnij wymagane pola w zakładce Poczta e-mail:\n\n• ") +
                     missing.join(QStringLiteral("\n• ")));
    return false;
}

bool EmailTab::save()
{
    ConfigManager& config = _ctx.config;
    const int method = _method_group->checkedId();
    // The inverse of the mapping in _load_email_config: SMTP stores "basic".
    config.set(setting_key::email_auth_method, method == METHOD_OFFICE365 ? "oauth2_office365"
                                               : method == METHOD_GMAIL   ? "oauth2_gmail"
                                                                          : "basic");
    config.set(setting_key::smtp_server, _server->text().trimmed());
    config.set(setting_key::smtp_port, _port->value());
    config.set(setting_key::smtp_tls, _encryption->currentIndex() == SMTPConfigDialog::_ENC_STARTTLS);
    config.set(setting_key::smtp_ssl, _encryption->currentIndex() == SMTPConfigDialog::_ENC_SSL);
    config.set(setting_key::smtp_username, _username->text().trimmed());
    config.set(setting_key::smtp_from_email, _from_email->text().trimmed());
    config.set(setting_key::smtp_skip_ssl_verify, _skip_verify->isChecked());
    // The sender name comes from the page of the chosen method; both pages share a single key.
    const QLineEdit* from_name = method == METHOD_SMTP ? _from_name : _oauth_from_name;
    config.set(setting_key::smtp_from_name, from_name->text().trimmed());
    // The password is written only after an edit; on failure the keys above are already set in the
    // settings and save() returns false.
    if (_smtp_password_modified) {
        QString error;
        if (!save_smtp_password(config, *_services.credentials, _password->text(), &error)) {
            _ctx.ui.critical(_ctx.dialog, QStringLiteral("Błąd szyfrowania"), error);
            return false;
        }
        // Saved: what the field holds now is the stored password.
        _stored_password_loaded = !_password->text().isEmpty();
        _smtp_password_modified = false;
    }
    config.set(setting_key::email_default_subject, _subject->text().trimmed());
    config.set(setting_key::email_signature, _signature->toPlainText());
    config.set(setting_key::email_send_format, _send_format->currentData().toString());
    config.set(setting_key::email_zip_attachments, _zip->isChecked());
    return true;
}

QDateTime EmailTab::_now() const
{
    // The service, when set, supplies the time of an OAuth grant instead of the clock.
    return _services.now ? _services.now() : QDateTime::currentDateTime();
}

} // namespace mirelund
