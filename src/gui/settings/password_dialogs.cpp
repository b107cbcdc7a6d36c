/*
 * Builds the three modal password dialogs and their two entry points. The login dialog checks the
 * typed password against the hash and salt in the settings and can open the recovery dialog. A
 * matching recovery code opens the set-up dialog in mode "setup", and when a nested dialog is
 * accepted, the dialog that opened it accepts too. The set-up dialog writes the hash, the salt,
 * the recovery-code hash and the enabled flag, then shows the new code once. Every check reads the
 * keys from ConfigManager at that moment, and all three dialogs share one style sheet and
 * PasswordRow for password fields.
 */
#include "gui/settings/password_dialogs.h"

#include "gui/glyph_icon.h"
#include "security/app_password.h"
#include "utils/config_manager.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace mirelund {

// Category for the info and warning lines written by the set-up and login dialogs.
Q_LOGGING_CATEGORY(lcPasswordDialogs, "Mirelund.password")

namespace {

// Font stack put in place of the %20 marker by _dialog_stylesheet; it holds no '%', so the
// replacement cannot create new markers.
const QString FONT_FAMILY = QStringLiteral("'Segoe UI', Arial, sans-serif");

// Common start of every dialog here: the title, no context-help button in the title bar, and the
// shared style sheet built from the palette.
void prepare_dialog(QDialog* dialog, const ThemePalette& palette, const QString& title)
{
    dialog->setWindowTitle(title);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->setStyleSheet(_dialog_stylesheet(palette));
}

// Enter in a field runs that field's own action; no button may take it as the dialog's default too.
void no_default_buttons(QDialog* dialog)
{
    // Covers only the buttons that exist among the dialog's children at the call, so each
    // constructor calls this after its last button is made.
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

QLabel* styled_label(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

QLabel* error_line(const ThemePalette& palette, QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft)
{
    // Starts empty; the fixed 18 px height keeps the layout still when a message appears or is
    // cleared.
    QLabel* label = styled_label(QString(), QStringLiteral("font-size: 12px; color: %1;").arg(palette.danger), parent);
    label->setFixedHeight(18);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

QLabel* field_label(const QString& text, const ThemePalette& palette, QWidget* parent)
{
    return styled_label(text, QStringLiteral("font-size: 12px; color: %1;").arg(palette.text_secondary), parent);
}

QPushButton* named_button(const QString& text, const char* object_name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // The object name selects the #btnSuccess or #btnSecondary rules of _dialog_stylesheet.
    button->setObjectName(QString::fromLatin1(object_name));
    return button;
}

// "Anuluj" (rejects) and the dialog's action button, right-aligned.
QHBoxLayout* button_row(QDialog* dialog, QPushButton** cancel, QPushButton** action, const QString& action_text)
{
    // The leading stretch pushes both buttons to the right. Only cancel is connected here; the
    // caller connects the action button. The buttons get the dialog as parent, and the row gets
    // one when the caller adds it to a layout.
    auto* row = new QHBoxLayout;
    row->addStretch();
    *cancel = named_button(QStringLiteral("Anuluj"), "btnSecondary", dialog);
    *action = named_button(action_text, "btnSuccess", dialog);
    row->addWidget(*cancel);
    row->addWidget(*action);
    QObject::connect(*cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

QVBoxLayout* column(QDialog* dialog, int spacing, int top)
{
    // Installed as the dialog's own layout: 32 px left and right, 24 px at the bottom, and the
    // caller's top margin.
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(spacing);
    layout->setContentsMargins(32, top, 32, 24);
    return layout;
}

QString stored(const ConfigManager& config, const char* key)
{
    // Read at each call, so every verification sees the settings as they are at that moment.
    return config.get_string(key);
}

} // namespace

QString _dialog_stylesheet(const ThemePalette& p)
{
    // The first arg call fills %1 to %9 and the second fills %10 to %14, because a multi-argument
    // QString::arg replaces the lowest-numbered markers first. %20 survives both calls and is
    // swapped for FONT_FAMILY by replace. Markers used several times, such as %3, %4 and %9,
    // receive the same value at each place.
    return QStringLiteral(
               "QDialog { background: %1; font-family: %20; }"
               "QLabel { background: transparent; font-family: %20; }"
               "QLineEdit { background: %2; color: %3; border: 2px solid %4; border-radius: 8px; padding: 10px 12px;"
               " min-height: 20px; font-size: 13px; selection-background-color: %5; selection-color: %6;"
               " font-family: %20; }"
               "QLineEdit:hover { border: 2px solid %7; }"
               "QLineEdit:focus { border: 2px solid %8; outline: none; }"
               "QLineEdit:disabled { background: %9; color: %10; border: 2px solid %4; }"
               "QPushButton { background: %11; color: %3; border: 1px solid %4; border-radius: 8px;"
               " padding: 8px 18px; font-size: 13px; font-weight: 500; font-family: %20; }"
               "QPushButton:hover { background: %9; border-color: %7; }"
               "QPushButton:pressed { background: %12; }"
               "QPushButton#btnSuccess { background: %8; color: #ffffff; border: 1px solid %8; font-weight: 600;"
               " min-height: 40px; padding: 10px 18px; }"
               "QPushButton#btnSuccess:hover { background: %13; border-color: %13; }"
               "QPushButton#btnSuccess:pressed { background: %14; }"
               "QPushButton#btnSecondary { background: %11; color: %3; border: 1px solid %4; }"
               "QPushButton#btnSecondary:hover { background: %9; }")
        .arg(p.bg_main, p.bg_input, p.text_primary, p.border_medium, p.selection_bg, p.selection_text, p.border_accent,
             p.primary, p.bg_hover)
        .arg(p.text_tertiary, p.bg_card, p.bg_active, p.primary_hover, p.primary_pressed)
        .replace(QStringLiteral("%20"), FONT_FAMILY);
}

// ----- password row ------------------------------------------------------------------------------

PasswordRow::PasswordRow(QWidget* parent, const ThemePalette& palette)
    : QObject(parent), _shown_color(palette.primary), _hidden_color(palette.text_tertiary)
{
    // The row is a bare layout that the dialog adds to its own layout. The field and the eye
    // belong to the parent widget, and this QObject is also a child of it, so all of them go away
    // with the dialog.
    row = new QHBoxLayout;
    row->setSpacing(4);
    row->setContentsMargins(0, 0, 0, 0);
    field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    eye = new QPushButton(parent);
    eye->setObjectName(QStringLiteral("passwordEye"));
    eye->setFixedSize(44, 44);
    eye->setFlat(true);
    // Checkable: the checked state means the text is shown, and toggled drives _on_toggled.
    eye->setCheckable(true);
    eye->setCursor(Qt::PointingHandCursor);
    eye->setToolTip(QStringLiteral("Pokaż / ukryj hasło"));
    eye->setIconSize(QSize(20, 20));
    // Scoped by object name so it wins over the dialog's general QPushButton rule; padding 0 and
    // min-height 0 undo that rule's padding for the square button.
    eye->setStyleSheet(
        QStringLiteral("QPushButton#passwordEye { border: 2px solid %1; border-radius: 8px;"
                       " background: %2; padding: 0; min-height: 0; }"
                       "QPushButton#passwordEye:checked { background: %3; border-color: %4; }"
                       "QPushButton#passwordEye:hover:!checked { background: %5; }")
            .arg(palette.border_medium, palette.bg_input, palette.bg_active, palette.primary, palette.bg_hover));
    // Called directly before the connection so the icon exists and matches the hidden state from
    // the start; setting it up does not emit toggled.
    _on_toggled(false);
    connect(eye, &QPushButton::toggled, this, &PasswordRow::_on_toggled);
    row->addWidget(field, 1);
    row->addWidget(eye);
}

void PasswordRow::_on_toggled(bool shown)
{
    // Only the echo mode and the icon colour change; the typed text stays as it is.
    field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    eye->setIcon(_create_segoe_icon(QString(QChar(_EYE_GLYPH)), shown ? _shown_color : _hidden_color, 20));
}

// ----- recovery-code box -------------------------------------------------------------------------

bool _show_recovery_code(QWidget* parent, const QString& code)
{
    // Stack-allocated and run with exec; the code label below is the box's child and is destroyed
    // with it.
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Kod odzyskiwania — zachowaj go!"));
    box.setIcon(QMessageBox::Information);
    // Rich text, so the <p>, <br> and <b> tags in the message are rendered.
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<p>Hasło zostało ustawione.</p>"
                               "<p>Poniżej znajduje się Twój <b>jednorazowy kod odzyskiwania</b>.<br>"
                               "Umożliwia on reset hasła bez znajomości aktualnego.</p>"
                               "<p><b>Zapisz go teraz w bezpiecznym miejscu.</b><br>"
                               "Po zamknięciu tego okna kod nie będzie dostępny ponownie.</p>"));
    auto* code_label = new QLabel(code, &box);
    code_label->setObjectName(QStringLiteral("recoveryCode"));
    code_label->setAlignment(Qt::AlignCenter);
    code_label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; letter-spacing: 4px;"));
    // Mouse selection lets the user copy the code by hand besides the copy button.
    code_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Right below the text, in the text's column (its place in the box's grid depends on the Qt version).
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // Defaults used when the box's text label is not found in the grid: row 0, span 1, column
        // 1, so the code lands at row 1, column 1.
        int row = 0, column = 1, row_span = 1, column_span = 1;
        const int text_index = grid->indexOf(box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")));
        if (text_index >= 0)
            grid->getItemPosition(text_index, &row, &column, &row_span, &column_span);
        // Placed in the row after the text's last row. For example, text at row 0 with span 1 puts
        // the code in row 1 of the text's column.
        grid->addWidget(code_label, row + row_span, column, Qt::AlignCenter);
    }
    QPushButton* copy = box.addButton(QStringLiteral("Skopiuj kod"), QMessageBox::ActionRole);
    QPushButton* close = box.addButton(QStringLiteral("Zamknij"), QMessageBox::AcceptRole);
    // Enter and Esc both go to "Zamknij", so the result is true only after an explicit press of
    // "Skopiuj kod".
    box.setDefaultButton(close);
    box.setEscapeButton(close);
    box.exec();
    // Only reports the choice; the caller puts the code on the clipboard.
    return box.clickedButton() == copy;
}

// ----- set-up ------------------------------------------------------------------------------------

PasswordSetupDialog::PasswordSetupDialog(ConfigManager& config, const ThemePalette& palette, const QString& mode,
                                         QWidget* parent, PasswordDialogHooks hooks)
    : QDialog(parent), _config(config), _palette(palette), _mode(mode), _hooks(std::move(hooks))
{
    // Any mode other than "change" builds the form without the current-password row, and _current
    // stays null.
    const bool change = _mode == QLatin1String("change");
    prepare_dialog(this, _palette,
                   change ? QStringLiteral("Zmień hasło dostępu") : QStringLiteral("Ustaw hasło dostępu"));
    setFixedWidth(420);
    QVBoxLayout* layout = column(this, 10, 24);
    if (change) {
        layout->addWidget(field_label(QStringLiteral("Aktualne hasło:"), _palette, this));
        // Exists only in "change" mode; _on_save tests it first, and only when this row exists.
        _current = new PasswordRow(this, _palette);
        layout->addLayout(_current->row);
        layout->addSpacing(6);
    }
    layout->addWidget(field_label(QStringLiteral("Nowe hasło:"), _palette, this));
    _new = new PasswordRow(this, _palette);
    // The placeholder shows the minimum read at construction; _on_save reads the setting again.
    _new->field->setPlaceholderText(QStringLiteral("Min. %1 znaki").arg(_min_length()));
    layout->addLayout(_new->row);
    layout->addWidget(field_label(QStringLiteral("Powtórz nowe hasło:"), _palette, this));
    _confirm = new PasswordRow(this, _palette);
    layout->addLayout(_confirm->row);
    // Empty until the confirmation field gets text; _check_match fills and colours it.
    _match_label = new QLabel(this);
    _match_label->setFixedHeight(18);
    layout->addWidget(_match_label);
    _error_label = error_line(_palette, this);
    layout->addWidget(_error_label);
    QLabel* note = styled_label(
        QStringLiteral("Po zapisaniu wyświetlony zostanie jednorazowy\n"
                       "kod odzyskiwania — zachowaj go w bezpiecznym miejscu."),
        QStringLiteral("font-size: 11px; font-style: italic; color: %1;").arg(_palette.text_tertiary), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addSpacing(4);
    // Cancel is already wired to reject; save is wired below.
    layout->addLayout(button_row(this, &_cancel_button, &_save_button, QStringLiteral("Zapisz")));

    // Both fields re-run the comparison, so editing either one updates the indicator.
    connect(_new->field, &QLineEdit::textChanged, this, &PasswordSetupDialog::_check_match);
    connect(_confirm->field, &QLineEdit::textChanged, this, &PasswordSetupDialog::_check_match);
    // Enter saves only from the confirmation field; Enter in the new-password field has no action,
    // and no button is the default.
    connect(_confirm->field, &QLineEdit::returnPressed, this, &PasswordSetupDialog::_on_save);
    connect(_save_button, &QPushButton::clicked, this, &PasswordSetupDialog::_on_save);
    // Must come after button_row, the last place where buttons are created.
    no_default_buttons(this);
}

int PasswordSetupDialog::_min_length() const
{
    // Read at each call; get_int falls back to DEFAULT_PASSWORD_MIN_LENGTH when it has no value
    // for the key.
    return _config.get_int(setting_key::password_min_length, security::DEFAULT_PASSWORD_MIN_LENGTH);
}

void PasswordSetupDialog::_check_match()
{
    const QString confirmation = _confirm->field->text();
    // An empty confirmation clears the indicator even when the new password is filled in.
    if (confirmation.isEmpty()) {
        _match_label->clear();
        return;
    }
    if (confirmation == _new->field->text()) {
        _match_label->setText(QStringLiteral("✓ Hasła są zgodne"));
        _match_label->setStyleSheet(
            QStringLiteral("font-size: 12px; font-weight: bold; color: %1;").arg(_palette.success));
        // Clears only the mismatch message from _on_save ("Hasła nie są zgodne." contains
        // "zgodne"). Messages about a wrong current password or a short password stay visible.
        if (_error_label->text().contains(QStringLiteral("zgodne")))
            _error_label->clear();
    } else {
        // A mismatch is shown only in the indicator; the error label is left as it is.
        _match_label->setText(QStringLiteral("✗ Hasła nie są zgodne"));
        _match_label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(_palette.danger));
    }
}

void PasswordSetupDialog::_on_save()
{
    // In "change" mode the current password is verified against the stored hash and salt before
    // anything else. A wrong one clears only that field and leaves the new fields filled.
    if (_current && !security::verify_password(_current->field->text(), stored(_config, setting_key::password_hash),
                                               stored(_config, setting_key::password_salt))) {
        _error_label->setText(QStringLiteral("Aktualne hasło jest nieprawidłowe."));
        _current->field->clear();
        _current->field->setFocus();
        return;
    }
    const QString password = _new->field->text();
    const int min_length = _min_length();
    // Counts Unicode code points, not UTF-16 units. For example, with a minimum of 8, a password
    // of four emoji has size() 8 but four code points, so it is rejected.
    if (password.toUcs4().size() < min_length) {
        _error_label->setText(QStringLiteral("Hasło musi mieć co najmniej %1 znaki.").arg(min_length));
        _new->field->setFocus();
        return;
    }
    // Tested after the length check; a mismatch clears only the confirmation field.
    if (password != _confirm->field->text()) {
        _error_label->setText(QStringLiteral("Hasła nie są zgodne."));
        _confirm->field->clear();
        _confirm->field->setFocus();
        return;
    }
    // Both the hash and the recovery code are produced before any key is written, so if either one
    // comes back empty, all four keys keep their old values.
    const auto [hash, salt] = security::hash_password(password);
    const QString code = security::generate_recovery_code();
    if (hash.isEmpty() || code.isEmpty()) {
        // Without the system's random source nothing safe can be stored; the old keys stay in force.
        _hooks.ui->critical(this, QStringLiteral("Błąd"),
                            QStringLiteral("Nie udało się zapisać hasła.\nBrak bezpiecznego źródła losowości."));
        return;
    }
    // The four keys are written before the code is shown, so closing the recovery box in any way
    // cannot undo the new password.
    _config.set(setting_key::password_hash, hash);
    _config.set(setting_key::password_salt, salt);
    _config.set(setting_key::password_recovery_hash, security::hash_recovery_code(code));
    _config.set(setting_key::password_enabled, true);
    qCInfo(lcPasswordDialogs).noquote() << QStringLiteral("Hasło dostępu zostało ustawione/zmienione.");
    // A set hook replaces the message box; either way its result decides whether the code goes to
    // the clipboard.
    const bool copy =
        _hooks.show_recovery_code ? _hooks.show_recovery_code(this, code) : _show_recovery_code(this, code);
    if (copy)
        QApplication::clipboard()->setText(code);
    // Accepted only after the keys are written, which is what makes run_password_setup return
    // true.
    accept();
}

// ----- recovery ----------------------------------------------------------------------------------

PasswordRecoveryDialog::PasswordRecoveryDialog(ConfigManager& config, const ThemePalette& palette, QWidget* parent,
                                               PasswordDialogHooks hooks)
    : QDialog(parent), _config(config), _palette(palette), _hooks(std::move(hooks))
{
    // Holds only the code field; a matching code hands over to a nested set-up dialog.
    prepare_dialog(this, _palette, QStringLiteral("Odzyskiwanie dostępu"));
    setFixedWidth(420);
    QVBoxLayout* layout = column(this, 10, 24);
    QLabel* heading =
        styled_label(QStringLiteral("Odzyskiwanie dostępu"),
                     QStringLiteral("font-size: 15px; font-weight: bold; color: %1;").arg(_palette.text_primary), this);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    QLabel* text = field_label(QStringLiteral("Wpisz 12-znakowy kod odzyskiwania (format XXXX-XXXX-XXXX).\n"
                                              "Kod był wyświetlony podczas ustawiania hasła."),
                               _palette, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(field_label(QStringLiteral("Kod odzykiwania:"), _palette, this));
    _code_edit = new QLineEdit(this);
    _code_edit->setPlaceholderText(QStringLiteral("XXXX-XXXX-XXXX"));
    // 14 characters fit three groups of four with two dashes, the form that _auto_format_code
    // produces.
    _code_edit->setMaxLength(14);
    layout->addWidget(_code_edit);
    _error_label = error_line(_palette, this);
    layout->addWidget(_error_label);
    layout->addLayout(button_row(this, &_cancel_button, &_verify_button, QStringLiteral("Zweryfikuj")));

    // Runs on every edit, typed or pasted, so the field always holds the grouped form.
    connect(_code_edit, &QLineEdit::textChanged, this, &PasswordRecoveryDialog::_auto_format_code);
    connect(_code_edit, &QLineEdit::returnPressed, this, &PasswordRecoveryDialog::_on_verify);
    connect(_verify_button, &QPushButton::clicked, this, &PasswordRecoveryDialog::_on_verify);
    no_default_buttons(this);
}

void PasswordRecoveryDialog::_auto_format_code(const QString& text)
{
    QString symbols;
    // Uppercases the text and keeps only letters and digits, dropping dashes and spaces. For
    // example, "ab12 cd" becomes "AB12CD".
    for (QChar c : text.toUpper())
        if (c.isLetterOrNumber())
            symbols += c;
    // Extra symbols beyond RECOVERY_CODE_SYMBOLS are dropped.
    symbols.truncate(security::RECOVERY_CODE_SYMBOLS);
    QStringList groups;
    // Splits the symbols into groups of four, with a shorter last group. For example, "AB12CD"
    // becomes "AB12" and "CD", which are joined as "AB12-CD".
    for (int i = 0; i < symbols.size(); i += 4)
        groups << symbols.mid(i, 4);
    // setText would emit textChanged again and re-enter this slot; the blocker silences the field
    // until the end of the scope.
    const QSignalBlocker quiet(_code_edit);
    _code_edit->setText(groups.join(QLatin1Char('-')));
    // The cursor is moved to the end after each edit, including edits made in the middle of the
    // code.
    _code_edit->setCursorPosition(int(_code_edit->text().size()));
}

void PasswordRecoveryDialog::_on_verify()
{
    // Read at each attempt, from the current settings.
    const QString stored_hash = stored(_config, setting_key::password_recovery_hash);
    if (stored_hash.isEmpty()) {
        _error_label->setText(QStringLiteral("Brak zapisanego kodu odzyskiwania."));
        return;
    }
    // The field's text is passed to verify_recovery_code as shown, dashes included.
    if (!security::verify_recovery_code(_code_edit->text(), stored_hash)) {
        _error_label->setText(QStringLiteral("Nieprawidłowy kod. Sprawdź i spróbuj ponownie."));
        // Keeps the wrong code selected, so the next typing replaces it.
        _code_edit->selectAll();
        _code_edit->setFocus();
        return;
    }
    // Mode "setup" asks for no current password. The same hooks are passed on, so boxes and the
    // code display behave as in the caller's dialog.
    PasswordSetupDialog setup(_config, _palette, QStringLiteral("setup"), this, _hooks);
    // If the set-up is cancelled, this dialog stays open for another try; when it is accepted,
    // this dialog is accepted too.
    if (setup.exec() == QDialog::Accepted)
        accept();
}

// ----- login -------------------------------------------------------------------------------------

PasswordLoginDialog::PasswordLoginDialog(ConfigManager& config, const ThemePalette& palette, QWidget* parent,
                                         PasswordDialogHooks hooks)
    : QDialog(parent), _config(config), _palette(palette), _hooks(std::move(hooks))
{
    prepare_dialog(this, _palette, QStringLiteral("Mirelund — logowanie"));
    // Fixed size, unlike the other two dialogs, which fix only their width.
    setFixedSize(400, 285);
    QVBoxLayout* layout = column(this, 12, 28);
    QLabel* heading =
        styled_label(QStringLiteral("Zabezpieczenie dostępu"),
                     QStringLiteral("font-size: 16px; font-weight: bold; color: %1;").arg(_palette.text_primary), this);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    QLabel* line = field_label(QStringLiteral("Podaj hasło, aby uruchomić aplikację."), _palette, this);
    line->setAlignment(Qt::AlignCenter);
    layout->addWidget(line);
    _password = new PasswordRow(this, _palette);
    _password->field->setPlaceholderText(QStringLiteral("Hasło dostępu..."));
    layout->addLayout(_password->row);
    _error_label = error_line(_palette, this, Qt::AlignHCenter);
    layout->addWidget(_error_label);
    // A single full-width button with no cancel button; only Esc or closing the window rejects the
    // login.
    _login_button = named_button(QStringLiteral("Zaloguj"), "btnSuccess", this);
    layout->addWidget(_login_button);
    layout->addSpacing(8);
    _forgot_button = new QPushButton(QStringLiteral("Nie pamiętam hasła"), this);
    _forgot_button->setObjectName(QStringLiteral("forgotLink"));
    _forgot_button->setFlat(true);
    _forgot_button->setCursor(Qt::PointingHandCursor);
    // The scoped rule strips the dialog's button frame, so the button looks like an underlined
    // link.
    _forgot_button->setStyleSheet(
        QStringLiteral("QPushButton#forgotLink { color: %1; text-decoration: underline; border: none;"
                       " background: transparent; font-size: 12px; padding: 0; min-height: 0; }"
                       "QPushButton#forgotLink:hover { color: %2; background: transparent; }")
            .arg(_palette.primary, _palette.primary_hover));
    layout->addWidget(_forgot_button, 0, Qt::AlignHCenter);

    connect(_password->field, &QLineEdit::returnPressed, this, &PasswordLoginDialog::_on_login);
    connect(_login_button, &QPushButton::clicked, this, &PasswordLoginDialog::_on_login);
    connect(_forgot_button, &QPushButton::clicked, this, &PasswordLoginDialog::_on_recovery);
    no_default_buttons(this);
    // Focus goes to the password field, so the user can type at once and press Enter.
    _password->field->setFocus();
}

void PasswordLoginDialog::_on_login()
{
    const QString hash = stored(_config, setting_key::password_hash);
    const QString salt = stored(_config, setting_key::password_salt);
    // When the hash or the salt is missing, a warning is logged and the dialog accepts without
    // asking for a password.
    if (hash.isEmpty() || salt.isEmpty()) {
        qCWarning(lcPasswordDialogs).noquote() << QStringLiteral("PasswordLoginDialog: brak hash/salt — pomijam gate");
        accept();
        return;
    }
    // The hash and salt were read just above, so a password set through the recovery path is
    // already in force.
    if (security::verify_password(_password->field->text(), hash, salt)) {
        accept();
        return;
    }
    // No limit and no delay: each attempt already costs the full key derivation.
    _error_label->setText(QStringLiteral("Nieprawidłowe hasło. Spróbuj ponownie."));
    // A wrong password empties the field, so the next attempt starts from a blank field.
    _password->field->clear();
    _password->field->setFocus();
}

void PasswordLoginDialog::_on_recovery()
{
    PasswordRecoveryDialog recovery(_config, _palette, this, _hooks);
    // An accepted recovery means a new password has been set, and the login is then accepted
    // without typing it.
    if (recovery.exec() == QDialog::Accepted)
        accept();
}

// ----- entry points ------------------------------------------------------------------------------

bool run_password_setup(ConfigManager& config, const ThemePalette& palette, const QString& mode, QWidget* parent,
                        UserInteraction& ui)
{
    // Only ui is set; with show_recovery_code empty, _show_recovery_code's message box is used.
    PasswordDialogHooks hooks;
    hooks.ui = &ui;
    PasswordSetupDialog dialog(config, palette, mode, parent, hooks);
    // True only on accept, after _on_save has written the keys.
    return dialog.exec() == QDialog::Accepted;
}

bool run_password_login(ConfigManager& config, const ThemePalette& palette, QWidget* parent, UserInteraction& ui)
{
    PasswordDialogHooks hooks;
    hooks.ui = &ui;
    // Returns true after a correct password, a completed recovery, or missing stored keys; Esc or
    // closing the window gives false.
    PasswordLoginDialog dialog(config, palette, parent, hooks);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace mirelund
