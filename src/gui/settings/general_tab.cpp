/*
 * Builds the settings tab with printing, PDF template, view, access password and notification
 * controls, fills them from the ConfigManager in the shared context, and writes them back in
 * save(). The constructor's order matters: _build creates every widget and wires its signals, then
 * _load reads config into them behind signal blockers, so loading triggers none of the handlers.
 * The template and password handlers act at once, creating or overwriting the user template file
 * and writing or clearing the password keys in config. save() writes only the plain settings and
 * leaves the password keys alone.
 */
#include "gui/settings/general_tab.h"

#include "gui/settings/config_dialog.h"
#include "gui/user_interaction.h"
#include "parsers/pdf/pdf_template.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"
#include "utils/user_template.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <climits>

namespace mirelund {

// Category for the warnings logged when a template or password action fails or a password hook is
// missing.
Q_LOGGING_CATEGORY(lcGeneralTab, "Mirelund.gui.settings")

namespace {

// Item data of the template combo; the chosen one is saved as the pdf_template value and compared
// against in _load.
const QString TEMPLATE_DEFAULT = QStringLiteral("default");
const QString TEMPLATE_USER = QStringLiteral("user");
// Item data of the page-size combo in display order; 0 is shown as "Wszystkie" and saved as 0.
const int PAGE_SIZES[] = {25, 50, 100, 0};

// A stored whole number; nothing for null, text, booleans and fractions.
std::optional<int> stored_whole_number(const ConfigManager& config, const char* key, const Json& def)
{
    // Anything that is not a JSON number, such as null, a string or a bool, is turned away before
    // get_int is asked.
    if (!config.get(key, def).is_number())
        return std::nullopt;
    // INT_MIN is the fallback handed to get_int and read back as "no value", so a stored INT_MIN
    // also yields nullopt.
    const int value = config.get_int(key, INT_MIN);
    return value == INT_MIN ? std::nullopt : std::optional<int>(value);
}

QCheckBox* add_check(QLayout* layout, const QString& text, const QString& tooltip = QString())
{
    // Created without a parent; adding it to a layout that is installed on a widget hands
    // ownership to that widget.
    auto* box = new QCheckBox(text);
    if (!tooltip.isEmpty())
        box->setToolTip(tooltip);
    layout->addWidget(box);
    return box;
}

QPushButton* secondary_button(const QString& text, const QString& tooltip = QString())
{
    auto* button = new QPushButton(text);
    button->setObjectName(QStringLiteral("btnSecondary"));
    // With autoDefault off, focusing one of these buttons does not make it the dialog's default
    // button for Enter.
    button->setAutoDefault(false);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}

} // namespace

// Ten positions, so the valid stored sort codes run from 0 to 8; _load and save translate between
// position and code.
const QStringList GeneralTab::SORT_ENTRIES{QStringLiteral("(brak)"),           QStringLiteral("Nr KSeF"),
                                           QStringLiteral("Nr Faktury"),       QStringLiteral("Data wystawienia"),
                                           QStringLiteral("Termin płatności"), QStringLiteral("Netto"),
                                           QStringLiteral("Brutto"),           QStringLiteral("Sprzedawca"),
                                           QStringLiteral("Nabywca"),          QStringLiteral("Status")};

GeneralTab::GeneralTab(SettingsTabContext& context, PasswordHooks password, QObject* parent)
    : SettingsTab(parent), _ctx(context), _password(std::move(password))
{
    // _build must run first: _load fills widgets that _build creates, and the wheel forwarder is
    // installed on the page that _build makes.
    _build();
    _load();
    _install_wheel_forwarder(_page);
}

QWidget* GeneralTab::page()
{
    return _page;
}

void GeneralTab::_build()
{
    QVBoxLayout* column = nullptr;
    // make_settings_page returns the scrollable page and hands back, through column, the layout
    // that the group boxes stack into.
    _page = make_settings_page(&column);

    auto* printing = new QGroupBox(QStringLiteral("Drukowanie"));
    auto* printing_layout = new QVBoxLayout(printing);
    _print_after_import = add_check(printing_layout, QStringLiteral("Drukuj od razu po imporcie"));
    _use_system_print_dialog =
        add_check(printing_layout, QStringLiteral("Używaj okna drukowania systemowego"),
                  QStringLiteral("Gdy odznaczone, faktury drukowane są od razu na drukarce domyślnej."));
    _print_without_qr = add_check(
        printing_layout, QStringLiteral("Wydruk bez kodu QR (oszczędność papieru)"),
        QStringLiteral("Kod QR jest obowiązkowy od 1.02.2026 na wizualizacjach faktur dostarczanych poza KSeF"));
    column->addWidget(printing);

    auto* templates = new QGroupBox(QStringLiteral("Szablon PDF"));
    auto* templates_layout = new QVBoxLayout(templates);
    auto* template_form = new QFormLayout;
    _template_combo = new QComboBox;
    _template_combo->addItem(QStringLiteral("Domyślny"), TEMPLATE_DEFAULT);
    _template_combo->addItem(QStringLiteral("Użytkownika"), TEMPLATE_USER);
    template_form->addRow(QStringLiteral("Aktywny szablon:"), _template_combo);
    templates_layout->addLayout(template_form);
    auto* template_buttons = new QHBoxLayout;
    _edit_template = secondary_button(QStringLiteral("Edytuj szablon użytkownika..."),
                                      QStringLiteral("Otwiera plik user.json w domyślnym edytorze"));
    _restore_template = secondary_button(QStringLiteral("Przywróć domyślny"),
                                         QStringLiteral("Nadpisuje user.json domyślnymi wartościami"));
    _open_template_dir = secondary_button(QStringLiteral("Otwórz folder szablonów"),
                                          QStringLiteral("Otwiera folder Style-FA w Eksploratorze"));
    for (QPushButton* b : {_edit_template, _restore_template, _open_template_dir})
        template_buttons->addWidget(b);
    templates_layout->addLayout(template_buttons);
    column->addWidget(templates);

    auto* view = new QGroupBox(QStringLiteral("Widok"));
    auto* view_layout = new QVBoxLayout(view);
    auto* view_form = new QFormLayout;
    _sort_combo = new QComboBox;
    _sort_combo->addItems(SORT_ENTRIES);
    view_form->addRow(QStringLiteral("Domyślne sortowanie:"), _sort_combo);
    _page_size_combo = new QComboBox;
    // Each item's data is the raw size, so findData in _load and currentData in save work with the
    // stored number directly; for example, 100 sits at index 2.
    for (int size : PAGE_SIZES)
        _page_size_combo->addItem(size ? QString::number(size) : QStringLiteral("Wszystkie"), size);
    view_form->addRow(QStringLiteral("Wierszy na stronie:"), _page_size_combo);
    view_layout->addLayout(view_form);
    _minimize_to_tray =
        add_check(view_layout, QStringLiteral("Zwiń program do paska ikon zamiast zamykać"),
                  QStringLiteral("Gdy zaznaczone, kliknięcie [X] zminimalizuje program do paska przy zegarku.\n"
                                 "Gdy odznaczone, kliknięcie [X] zamknie program."));
    column->addWidget(view);

    auto* access = new QGroupBox(QStringLiteral("Zabezpieczenie dostępu"));
    auto* access_layout = new QVBoxLayout(access);
    auto* password_row = new QHBoxLayout;
    _password_check = new QCheckBox(QStringLiteral("Włącz hasło dostępu"));
    _password_status = new QLabel;
    password_row->addWidget(_password_check);
    password_row->addStretch();
    password_row->addWidget(_password_status);
    access_layout->addLayout(password_row);
    auto* change_row = new QHBoxLayout;
    _change_password = secondary_button(QStringLiteral("Zmień hasło"));
    change_row->addWidget(_change_password);
    change_row->addStretch();
    access_layout->addLayout(change_row);
    column->addWidget(access);

    auto* notifications = new QGroupBox(QStringLiteral("Powiadomienia"));
    auto* notifications_layout = new QVBoxLayout(notifications);
    _sound_on_new = add_check(notifications_layout, QStringLiteral("Odtwarzaj dźwięk gdy pojawią się nowe faktury"),
                              QStringLiteral("Dźwięk systemowy odtwarzany po pobraniu nowych faktur z KSeF.\n"
                                             "Powiadomienie (chmurka) wyświetla się zawsze."));
    column->addWidget(notifications);
    column->addStretch();

    // Connected only after the items exist: the first addItem on an empty combo makes that item
    // current and emits currentIndexChanged, which would otherwise run _on_template_changed and
    // create the user template during construction.
    connect(_template_combo, &QComboBox::currentIndexChanged, this, &GeneralTab::_on_template_changed);
    connect(_edit_template, &QPushButton::clicked, this, &GeneralTab::_edit_user_template);
    connect(_restore_template, &QPushButton::clicked, this, &GeneralTab::_restore_default_template);
    connect(_open_template_dir, &QPushButton::clicked, this, &GeneralTab::_open_template_folder);
    // toggled also fires on a setChecked made in code, so every change made in code goes through
    // _set_password_check_silently.
    connect(_password_check, &QCheckBox::toggled, this, &GeneralTab::_on_password_toggle);
    connect(_change_password, &QPushButton::clicked, this, &GeneralTab::_on_change_password);
}

void GeneralTab::_load()
{
    const ConfigManager& config = _ctx.config;
    // These defaults decide the state when a key is absent: the three printing options start off,
    // while tray and sound start on.
    _print_after_import->setChecked(config.get_bool(setting_key::print_after_import, false));
    _use_system_print_dialog->setChecked(config.get_bool(setting_key::use_system_print_dialog, false));
    _print_without_qr->setChecked(config.get_bool(setting_key::print_without_qr, false));
    _minimize_to_tray->setChecked(config.get_bool(setting_key::minimize_to_tray_on_close, true));
    _sound_on_new->setChecked(config.get_bool(setting_key::ksef_sound_on_new, true));

    {
        // Loading shows the stored choice; only the user's selection creates the user template.
        const QSignalBlocker quiet(_template_combo);
        // Any stored value other than "user", including a missing key, selects the default
        // template at index 0.
        const bool user = config.get_string(setting_key::pdf_template, TEMPLATE_DEFAULT) == TEMPLATE_USER;
        _template_combo->setCurrentIndex(user ? 1 : 0);
    }
    // The blocked signal also skipped the handler that enables these buttons, so they are set here
    // to match index 1, the user template.
    _edit_template->setEnabled(_template_combo->currentIndex() == 1);
    _restore_template->setEnabled(_template_combo->currentIndex() == 1);

    // A code outside the list (or no whole number) leaves "(brak)": an index past the end would
    // leave the box empty and be saved as a code of its own.
    const std::optional<int> sort_code = stored_whole_number(config, setting_key::default_filter_column, 2);
    const bool listed = sort_code && *sort_code >= 0 && *sort_code + 1 < SORT_ENTRIES.size();
    _sort_combo->setCurrentIndex(listed ? *sort_code + 1 : 0);

    const std::optional<int> page_size = stored_whole_number(config, setting_key::default_page_size, 50);
    // findData matches the stored size against the item data. An unlisted size such as 75, or no
    // whole number at all, gives -1 and falls back to index 0, which is 25; the default 50 lands
    // at index 1.
    const int page_index = page_size ? _page_size_combo->findData(*page_size) : -1;
    _page_size_combo->setCurrentIndex(page_index >= 0 ? page_index : 0);

    // Set without firing toggled, so loading opens neither the set-up dialog nor the verification
    // prompt.
    _set_password_check_silently(config.get_bool(setting_key::password_enabled, false));
    // The label reads password_enabled from config, not from the checkbox, and it also shows or
    // hides the change button.
    _update_password_status_label();
}

// Writes only the plain settings, because the template file and the password keys were already
// written by their handlers. Returns true in every case.
bool GeneralTab::save()
{
    ConfigManager& config = _ctx.config;
    config.set(setting_key::print_after_import, _print_after_import->isChecked());
    config.set(setting_key::use_system_print_dialog, _use_system_print_dialog->isChecked());
    config.set(setting_key::print_without_qr, _print_without_qr->isChecked());
    config.set(setting_key::ksef_sound_on_new, _sound_on_new->isChecked());
    config.set(setting_key::pdf_template, _template_combo->currentData().toString());
    const int sort_position = _sort_combo->currentIndex();
    // Reverses _load's mapping: position 0, "(brak)", stores null, and position p stores p - 1;
    // for example, "Brutto" at position 6 stores 5.
    config.set(setting_key::default_filter_column, sort_position > 0 ? Json(sort_position - 1) : Json(nullptr));
    // The item data is what gets stored, so "Wszystkie" is saved as 0.
    config.set(setting_key::default_page_size, _page_size_combo->currentData().toInt());
    config.set(setting_key::minimize_to_tray_on_close, _minimize_to_tray->isChecked());
    return true;
}

// ----- PDF template --------------------------------------------------------------------------------

void GeneralTab::_on_template_changed(int index)
{
    // Index 1 is the user template, in the order the items were added in _build.
    const bool user = index == 1;
    _edit_template->setEnabled(user);
    _restore_template->setEnabled(user);
    if (!user)
        return;
    QString error;
    // An empty path marks failure, with the reason in error. The combo stays on the user entry
    // either way, and the file is created as soon as the entry is chosen, before save().
    if (ensure_user_template(_ctx.config, &error).isEmpty()) {
        qCWarning(lcGeneralTab).noquote() << "User template not created: " + error;
        _ctx.ui.warn(_ctx.dialog, QStringLiteral("Błąd"),
                     QStringLiteral("Nie udało się utworzyć szablonu użytkownika:\n") + error);
    }
}

void GeneralTab::_edit_user_template()
{
    QString error;
    // ensure_user_template creates the file if needed and returns its path; error carries the
    // reason from whichever of the two steps failed, so only one warning is shown.
    const QString path = ensure_user_template(_ctx.config, &error);
    if (path.isEmpty() || !_ctx.ui.open_external(path, &error))
        _ctx.ui.warn(_ctx.dialog, QStringLiteral("Błąd"), QStringLiteral("Nie udało się otworzyć pliku:\n") + error);
}

void GeneralTab::_restore_default_template()
{
    // Nothing is overwritten unless the answer is 'y'; the preselected answer is 'n', and any
    // other reply returns here.
    if (ConfigDialog::_question_pl(_ctx.ui, _ctx.dialog, QStringLiteral("Przywróć domyślny szablon"),
                                   QStringLiteral("Czy na pewno chcesz nadpisać szablon użytkownika domyślnymi "
                                                  "wartościami?"),
                                   QStringLiteral("yn"), u'n') != u'y')
        return;
    QString error;
    // The file is first made to exist so its path is known, and then export_default_template
    // writes the default contents over it.
    const QString path = ensure_user_template(_ctx.config, &error);
    if (path.isEmpty() || !export_default_template(path, &error)) {
        qCWarning(lcGeneralTab).noquote() << "User template not restored: " + error;
        _ctx.ui.warn(_ctx.dialog, QStringLiteral("Błąd"),
                     QStringLiteral("Nie udało się przywrócić szablonu:\n") + error);
        return;
    }
    _ctx.ui.inform(_ctx.dialog, QStringLiteral("Gotowe"),
                   QStringLiteral("Szablon użytkownika przywrócony do domyślnych wartości."));
}

void GeneralTab::_open_template_folder()
{
    QString error;
    // The folder is resolved from config on each click, not once when the tab is built.
    const QString dir = StoragePaths(_ctx.config).get_template_dir();
    if (!_ctx.ui.show_in_file_manager(dir, false, &error))
        _ctx.ui.warn(_ctx.dialog, QStringLiteral("Błąd"), QStringLiteral("Nie udało się otworzyć folderu:\n") + error);
}

// ----- access password ----------------------------------------------------------------------------

void GeneralTab::_set_password_check_silently(bool checked)
{
    // Blocking the checkbox's signals keeps this change from re-entering _on_password_toggle,
    // which would otherwise prompt again or revert in a loop.
    const QSignalBlocker quiet(_password_check);
    _password_check->setChecked(checked);
}

void GeneralTab::_on_password_toggle(bool checked)
{
    if (checked) {
        // A missing setup hook is logged and then treated like a dialog that was not confirmed.
        if (!_password.setup)
            qCWarning(lcGeneralTab) << "Password set-up dialog not available";
        // When set-up is not confirmed, the box goes back to unchecked without a new toggle. On
        // success the hook has already written the keys, and the label then reads them.
        if (!_password.setup || !_password.setup(_ctx, QStringLiteral("setup")))
            _set_password_check_silently(false);
        _update_password_status_label();
        return;
    }

    const QString hash = _ctx.config.get_string(setting_key::password_hash);
    const QString salt = _ctx.config.get_string(setting_key::password_salt);
    // The current password is asked for only when both a hash and a salt are stored; with either
    // one missing, protection is switched off without a prompt.
    if (!hash.isEmpty() && !salt.isEmpty()) {
        const std::optional<QString> typed =
            _ctx.ui.ask_text(_ctx.dialog, QStringLiteral("Wyłącz ochronę hasłem"),
                             QStringLiteral("Podaj aktualne hasło, aby wyłączyć ochronę:"), true);
        if (typed && !_password.verify)
            qCWarning(lcGeneralTab) << "Password check not available; protection stays on";
        // Cancelling the prompt, a missing verify hook and a wrong password all keep protection
        // on; only a typed wrong password gets the warning.
        const bool right = typed && _password.verify && _password.verify(*typed, hash, salt);
        if (!right) {
            _set_password_check_silently(true);
            if (typed)
                _ctx.ui.warn(_ctx.dialog, QStringLiteral("Błędne hasło"),
                             QStringLiteral("Nieprawidłowe hasło. Ochrona pozostaje aktywna."));
            _update_password_status_label();
            _change_password->setVisible(true);
            return;
        }
    }
    // Reached on a correct password, or when no hash and salt were stored. All four keys change
    // together, with the hash, salt and recovery hash set to null.
    _ctx.config.set(setting_key::password_enabled, false);
    _ctx.config.set(setting_key::password_hash, nullptr);
    _ctx.config.set(setting_key::password_salt, nullptr);
    _ctx.config.set(setting_key::password_recovery_hash, nullptr);
    _update_password_status_label();
}

void GeneralTab::_on_change_password()
{
    // The set-up dialog writes the new keys itself when confirmed; its answer changes nothing here.
    if (_password.setup)
        _password.setup(_ctx, QStringLiteral("change"));
    else
        qCWarning(lcGeneralTab) << "Password set-up dialog not available";
}

void GeneralTab::_update_password_status_label()
{
    // Config is the source of truth, so the label stays correct after a hook wrote the keys or a
    // disable cleared them; the change button shows only while protection is enabled.
    const bool enabled = _ctx.config.get_bool(setting_key::password_enabled, false);
    if (enabled) {
        _password_status->setText(QStringLiteral("Aktywne"));
        _password_status->setStyleSheet(QStringLiteral("color: #10b981; font-size: 11px; font-weight: bold;"));
    } else {
        _password_status->setText(QStringLiteral("Wyłączone"));
        _password_status->setStyleSheet(QStringLiteral("color: #94a3b8; font-size: 11px;"));
    }
    _change_password->setVisible(enabled);
}

} // namespace mirelund
