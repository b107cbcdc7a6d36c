// The settings dialog's frame, its general and KSeF tabs, the saving pass and the window's opener.
#include "common/gui/grab.h"
#include "common/gui/recording_user_interaction.h"
#include "common/test_env.h"
#include "gui/main_window/main_window.h"
#include "gui/pagination_bar.h"
#include "gui/settings/config_dialog.h"
#include "gui/settings/email_tab.h"
#include "gui/settings/general_tab.h"
#include "gui/settings/ksef_tab.h"
#include "gui/settings/storage_tab.h"
#include "gui/themes.h"
#include "gui/window_test_hooks.h"
#include "parsers/pdf/pdf_template.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

using namespace mirelund;
using mirelund::test::grab_if_asked;
using mirelund::test::RecordingUserInteraction;
using mirelund::test::TempAppEnv;

namespace {

// A tab that records what the frame asks of it and answers as told.
class FakeTab final : public SettingsTab
{
public:
    // Keeps the log and the context by reference, so both must outlive the tab; the page comes
    // from make_settings_page with a null parent and is kept for page() to return.
    FakeTab(QString name, QStringList& log, SettingsTabContext& context, QObject* parent)
        : SettingsTab(parent), _name(std::move(name)), _log(log), _ctx(context), _page(make_settings_page(nullptr))
    {
    }
    // Gives back the same scroll area on every call, the one built in the constructor.
    QWidget* page() override { return _page; }
    // Logs before deciding, so the log shows every validation the dialog asked for, including a
    // failing one.
    bool validate() override
    {
        _log << "validate " + _name;
        // A refusal asks the context to bring the e-mail tab forward, which is how
        // saving_pass_order_and_stops sees index 3 in front after a refused save.
        if (!valid)
            _ctx.show_tab(ConfigDialog::TAB_EMAIL);
        return valid;
    }
    // Logs the call and answers with saves; false lets a test stop the saving pass right after
    // this tab.
    bool save() override
    {
        _log << "save " + _name;
        return saves;
    }
    // Public switches the tests flip between clicks of "Zapisz" to steer the next saving pass.
    bool valid = true;
    bool saves = true;

private:
    QString _name;
    // A reference to the caller's list; in window_runs_the_dialog that list is static so it
    // outlives the lambda that built the tab.
    QStringList& _log;
    // The context the dialog handed to the factory; validate() uses it to change the shown tab.
    SettingsTabContext& _ctx;
    QScrollArea* _page;
};

// Walks every descendant push button and returns the first whose visible text matches exactly, or
// nullptr; the tests use the result directly, so the text must match letter for letter, Polish
// marks included.
QPushButton* button(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The password hooks of the tests: "tajne" is right for hash "H" and salt "S"; the set-up writes the
// keys as the real dialog does when accept_setup is set.
struct PasswordFake
{
    // While false the set-up hook writes nothing and answers false, which the dialog treats as a
    // cancelled set-up.
    bool accept_setup = false;
    // Each mode string passed to the set-up hook, in call order, e.g. {"setup", "setup", "change"}
    // after two ticks and one "Zmień hasło".
    QStringList modes;

    // Fills only the two password hooks and leaves every other service at its default; the set-up
    // lambda captures this, so the fake must outlive any dialog built from it, as each test's
    // declaration order ensures.
    ConfigDialog::Services services()
    {
        ConfigDialog::Services s;
        // The mode is logged before the accept check, so refused set-ups are recorded too.
        s.password_setup = [this](SettingsTabContext& ctx, const QString& mode) {
            modes << mode;
            if (!accept_setup)
                return false;
            // Writes straight into the context's config at once, outside the saving pass, so the
            // values stay even when the dialog is later closed with "Anuluj".
            ctx.config.set(setting_key::password_hash, "H");
            ctx.config.set(setting_key::password_salt, "S");
            ctx.config.set(setting_key::password_recovery_hash, "R");
            ctx.config.set(setting_key::password_enabled, true);
            return true;
        };
        // Captures nothing: only the exact triple "tajne", "H", "S" passes, so a stored hash with
        // no salt "S" fails whatever is typed.
        s.verify_password = [](const QString& password, const QString& hash, const QString& salt) {
            return password == "tajne" && hash == "H" && salt == "S";
        };
        return s;
    }
};

} // namespace

// Each test function gets a fresh temporary environment, config manager and recording user
// interaction through init() and cleanup().
class TestConfigDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempAppEnv> _env;
    // Created after _env and released before it, so the environment exists for the config's whole
    // life.
    std::unique_ptr<ConfigManager> _config;
    // Records what the dialog shows or opens (notices, questions, prompts, opened paths) and hands
    // back the answers a test queued beforehand (letters, texts, open_succeeds).
    std::unique_ptr<RecordingUserInteraction> _user;

    // Builds the dialog on the shared config and user with the light theme; a unique_ptr lets a
    // test end the dialog's life at a scope's close and then check what stayed in the settings.
    std::unique_ptr<ConfigDialog> dialog(ConfigDialog::Services services = {}, ConfigDialogRequest request = {})
    {
        auto d = std::make_unique<ConfigDialog>(*_config, THEME_LIGHT, request, *_user, std::move(services));
        d->setStyleSheet(generate_stylesheet(THEME_LIGHT)); // as the window's style sheet reaches it
        return d;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row sees settings
    // written by another.
    void init()
    {
        _env = std::make_unique<TempAppEnv>();
        _config = std::make_unique<ConfigManager>();
        _user = std::make_unique<RecordingUserInteraction>();
    }
    // The config and user go first and the environment last, the reverse of init().
    void cleanup()
    {
        _config.reset();
        _user.reset();
        _env.reset();
    }

    // Each *_data function supplies rows for the test of the same name, which Qt Test then runs
    // once per row.
    void frame_tabs_and_initial_tab_data();
    void frame_tabs_and_initial_tab();
    void general_values_load_and_save_data();
    void general_values_load_and_save();
    void user_template_buttons();
    void password_setup_from_the_box();
    void password_disabling_data();
    void password_disabling();
    void wheel_scrolls_the_page_until_the_combo_has_focus();
    void saving_pass_order_and_stops();
    void ksef_tab_values_data();
    void ksef_tab_values();
    void ksef_status_group_data();
    void ksef_status_group();
    void window_runs_the_dialog();
    void program_services_build_the_real_tabs();
};

// The first and the last of the four tabs.
void TestConfigDialog::frame_tabs_and_initial_tab_data()
{
    QTest::addColumn<int>("initial");
    QTest::newRow("general") << 0;
    QTest::newRow("e-mail") << 3;
}

void TestConfigDialog::frame_tabs_and_initial_tab()
{
    QFETCH(int, initial);
    ConfigDialogRequest request;
    // The request's initial_tab chooses which tab is current when the dialog opens.
    request.initial_tab = initial;
    auto d = dialog({}, request);
    QCOMPARE(d->windowTitle(), QStringLiteral("Konfiguracja"));
    QCOMPARE(d->minimumSize(), QSize(520, 480));
    QTabWidget* tabs = d->findChild<QTabWidget*>("configTabs");
    QVERIFY(tabs);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    // This order fixes the indices used across the tests: 1 storage, 2 KSeF, 3 e-mail.
    QCOMPARE(titles, (QStringList{"Ogólne", "Dane Aplikacji", "KSeF Online", "Poczta e-mail"}));
    QCOMPARE(tabs->currentIndex(), initial);
    // Without their modules the storage and e-mail tabs are placeholders that save nothing and pass.
    QCOMPARE(tabs->widget(3)->findChild<QLabel*>()->text(), QStringLiteral("Poczta e-mail"));
    // A fixed size so the grabbed image does not depend on the minimum size.
    d->resize(680, 780);
    grab_if_asked(d.get(), QStringLiteral("config_dialog_tab%1").arg(initial));
    // Both the object name and the text are checked for each button.
    QCOMPARE(button(d.get(), "Anuluj")->objectName(), QStringLiteral("btnSecondary"));
    QCOMPARE(button(d.get(), "Zapisz")->objectName(), QStringLiteral("btnSuccess"));
    // With no services every tab passes, so the first "Zapisz" already accepts.
    button(d.get(), "Zapisz")->click();
    QCOMPARE(d->result(), int(QDialog::Accepted));
}

void TestConfigDialog::general_values_load_and_save_data()
{
    // The key is a QByteArray so it can be compared with string literals and turned into the
    // std::string the config expects.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("stored"); // JSON; empty: key left at its default
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("saved"); // JSON

    // A code on the list shows its column name and is saved unchanged.
    QTest::newRow("sort code 6") << QByteArray("default_filter_column") << "6"
                                 << "Sprzedawca"
                                 << "6";
    QTest::newRow("sort code 0") << QByteArray("default_filter_column") << "0"
                                 << "Nr KSeF"
                                 << "0";
    // With the key left at its default the combo shows "Data wystawienia", and saving writes that
    // choice back as code 2.
    QTest::newRow("sort default") << QByteArray("default_filter_column") << ""
                                  << "Data wystawienia"
                                  << "2";
    // A JSON null means no sort column and shows "(brak)".
    QTest::newRow("no sort") << QByteArray("default_filter_column") << "null"
                             << "(brak)"
                             << "null";
    // A code stored as text is not taken as a number: the combo falls back to "(brak)" and saving
    // writes null.
    QTest::newRow("sort text") << QByteArray("default_filter_column") << "\"6\""
                               << "(brak)"
                               << "null";
    // A number that matches no column is handled like the text case: "(brak)" shown, null saved.
    QTest::newRow("sort off the list") << QByteArray("default_filter_column") << "42"
                                       << "(brak)"
                                       << "null";
    // A size that is not among the choices shows 25 and saving writes 25.
    QTest::newRow("page 200") << QByteArray("default_page_size") << "200"
                              << "25"
                              << "25";
    // Zero stands for all rows, shown as "Wszystkie".
    QTest::newRow("page all") << QByteArray("default_page_size") << "0"
                              << "Wszystkie"
                              << "0";
    // Unlike the sort key, a null page size does not mean "none": it falls back to 25.
    QTest::newRow("page null") << QByteArray("default_page_size") << "null"
                               << "25"
                               << "25";
    QTest::newRow("page 100") << QByteArray("default_page_size") << "100"
                              << "100"
                              << "100";
    // An unknown template name shows "Domyślny" and is saved as "default".
    QTest::newRow("unknown template") << QByteArray("pdf_template") << "\"fancy\""
                                      << "Domyślny"
                                      << "\"default\"";
    QTest::newRow("user template") << QByteArray("pdf_template") << "\"user\""
                                   << "Użytkownika"
                                   << "\"user\"";
}

void TestConfigDialog::general_values_load_and_save()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, saved);
    // An empty row leaves the key untouched so its default is what the dialog loads.
    if (!stored.isEmpty())
        _config->set(key.toStdString(), Json::parse(stored.toStdString()));
    auto d = dialog();
    GeneralTab& g = d->general_tab();
    // Any key other than the first two picks the template combo.
    QComboBox* combo = key == "default_filter_column" ? g.sort_combo()
                       : key == "default_page_size"   ? g.page_size_combo()
                                                      : g.template_combo();
    QCOMPARE(combo->currentText(), shown);
    button(d.get(), "Zapisz")->click();
    QCOMPARE(d->result(), int(QDialog::Accepted));
    // The fallback "absent" would dump as a quoted string, so a key missing after saving fails the
    // comparison instead of matching a row.
    QCOMPARE(qstr(_config->get(key.toStdString(), "absent").dump()), saved);
}

void TestConfigDialog::user_template_buttons()
{
    // The path comes from StoragePaths built on the same config, so it is the directory the dialog
    // uses.
    const QString user_json = StoragePaths(*_config).get_template_dir() + "/user.json";
    {
        auto d = dialog();
        GeneralTab& g = d->general_tab();
        // Before the user template is chosen, editing and restoring are off, while opening the
        // folder is always on.
        QVERIFY(!g.edit_template_button()->isEnabled());
        QVERIFY(!g.restore_template_button()->isEnabled());
        QVERIFY(g.open_template_dir_button()->isEnabled());
        QVERIFY(!QFileInfo::exists(user_json));

        // Selecting the user template creates its file at once; "Anuluj" keeps the file, not the choice.
        g.template_combo()->setCurrentIndex(1);
        // The file appears as soon as the index changes, before any saving pass.
        QVERIFY(QFileInfo::exists(user_json));
        QVERIFY(g.edit_template_button()->isEnabled());
        QVERIFY(g.restore_template_button()->isEnabled());

        g.edit_template_button()->click();
        g.open_template_dir_button()->click();
        // Each open request is recorded; in_file_manager tells a folder shown in the file manager
        // apart from a file opened for editing.
        QCOMPARE(_user->opened.size(), 2);
        QCOMPARE(_user->opened[0].path, user_json);
        QVERIFY(!_user->opened[0].in_file_manager);
        QCOMPARE(_user->opened[1].path, StoragePaths(*_config).get_template_dir());
        QVERIFY(_user->opened[1].in_file_manager);

        // With opens failing, each button turns the reported reason "no application" into its own
        // warning, one for the file and one for the folder.
        _user->open_succeeds = false;
        g.edit_template_button()->click();
        g.open_template_dir_button()->click();
        QCOMPARE(_user->notice_lines(), (QStringList{"warning|Błąd|Nie udało się otworzyć pliku:\nno application",
                                                     "warning|Błąd|Nie udało się otworzyć folderu:\nno application"}));
        // Cleared so the later comparison sees only what the restore produces.
        _user->notices.clear();

        // "Przywróć domyślny": "Nie" (the default) leaves the edited file, "Tak" writes the built-in one.
        QFile f(user_json);
        // Overwrites the user file so the restore has something to replace.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"edited\": true}");
        f.close();
        // No letter is queued, so the question takes its default "Nie" and the edited file is
        // kept.
        g.restore_template_button()->click();
        QCOMPARE(test::read_all(user_json), QByteArray("{\"edited\": true}"));
        // The queued 'y' answers the next question with "Tak".
        _user->letters.push_back(u'y');
        g.restore_template_button()->click();
        // Two questions, one per restore click; only the second led to a notice.
        QCOMPARE(_user->questions.size(), 2);
        QCOMPARE(_user->questions[1].title, QStringLiteral("Przywróć domyślny szablon"));
        QCOMPARE(_user->notice_lines(),
                 QStringList{"information|Gotowe|Szablon użytkownika przywrócony do domyślnych wartości."});
        // The built-in template is exported to a fresh path so the restored file can be compared
        // byte for byte.
        const QString fresh = _env->path("fresh.json");
        QVERIFY(export_default_template(fresh));
        QCOMPARE(test::read_all(user_json), test::read_all(fresh));

        // "Anuluj" rejects, so the template choice is never written.
        button(d.get(), "Anuluj")->click();
        QCOMPARE(d->result(), int(QDialog::Rejected));
    }
    // After the dialog is gone the setting still says "default" while the file made on selection
    // remains.
    QCOMPARE(_config->get_string(setting_key::pdf_template), QStringLiteral("default"));
    QVERIFY(QFileInfo::exists(user_json));
}

void TestConfigDialog::password_setup_from_the_box()
{
    PasswordFake fake;
    {
        auto d = dialog(fake.services());
        GeneralTab& g = d->general_tab();
        // With password_enabled unset the box starts unticked and the change button is hidden.
        QCOMPARE(g.password_status()->text(), QStringLiteral("Wyłączone"));
        QVERIFY(g.change_password_button()->isHidden());

        // Set-up cancelled: the box goes back, nothing written.
        const QByteArray before = test::read_all(_config->config_file);
        g.password_check()->click();
        QCOMPARE(fake.modes, QStringList{"setup"});
        // A refused set-up puts the tick back off.
        QVERIFY(!g.password_check()->isChecked());
        QCOMPARE(test::read_all(_config->config_file), before);
        QCOMPARE(g.password_status()->text(), QStringLiteral("Wyłączone"));

        // Set-up accepted: active at once, "Zmień hasło" offered; "Anuluj" keeps the password.
        fake.accept_setup = true;
        // This time the hook writes hash, salt and recovery hash and answers true.
        g.password_check()->click();
        QVERIFY(g.password_check()->isChecked());
        QCOMPARE(g.password_status()->text(), QStringLiteral("Aktywne"));
        QVERIFY(!g.change_password_button()->isHidden());
        g.change_password_button()->click();
        // "Zmień hasło" calls the same hook with "change"; with accept_setup still true it writes
        // the same values again.
        QCOMPARE(fake.modes, (QStringList{"setup", "setup", "change"}));
        button(d.get(), "Anuluj")->click();
    }
    // Persisted although the dialog was cancelled, because the hook wrote through the context's
    // config directly.
    QVERIFY(_config->get_bool(setting_key::password_enabled));
    QCOMPARE(_config->get_string(setting_key::password_hash), QStringLiteral("H"));

    // Opened again: the box shows the stored state.
    auto d = dialog(fake.services());
    QVERIFY(d->general_tab().password_check()->isChecked());
    QCOMPARE(d->general_tab().password_status()->text(), QStringLiteral("Aktywne"));
}

void TestConfigDialog::password_disabling_data()
{
    QTest::addColumn<bool>("hash_stored");
    // A null string queues no answer, so the prompt counts as cancelled.
    QTest::addColumn<QString>("typed"); // null: prompt cancelled
    QTest::addColumn<bool>("prompted");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<QStringList>("notices");

    const QStringList none;
    // The right password clears protection with no notice.
    QTest::newRow("right password") << true << "tajne" << true << true << none;
    QTest::newRow("wrong password") << true << "zgadywane" << true << false
                                    << QStringList{
                                           "warning|Błędne hasło|Nieprawidłowe hasło. Ochrona pozostaje aktywna."};
    // Prompted but cancelled: nothing changes and nothing is shown.
    QTest::newRow("prompt cancelled") << true << QString() << true << false << none;
    // With no salt stored the dialog does not prompt and switches protection off directly.
    QTest::newRow("no hash or salt") << false << QString() << false << true << none;
}

void TestConfigDialog::password_disabling()
{
    QFETCH(bool, hash_stored);
    QFETCH(QString, typed);
    QFETCH(bool, prompted);
    QFETCH(bool, disabled);
    QFETCH(QStringList, notices);
    // Enabled with a recovery hash, so a successful disable must clear both hashes.
    _config->set(setting_key::password_enabled, true);
    _config->set(setting_key::password_recovery_hash, "R");
    // Only this branch stores the salt; the other leaves the hash alone, matching the "no hash or
    // salt" row.
    if (hash_stored) {
        _config->set(setting_key::password_hash, "H");
        _config->set(setting_key::password_salt, "S");
    } else {
        _config->set(setting_key::password_hash, "H"); // settings from another computer lost the salt
    }
    // An answer is queued only when the row types one.
    if (!typed.isNull())
        _user->texts.push_back(typed);
    PasswordFake fake;
    auto d = dialog(fake.services());
    GeneralTab& g = d->general_tab();
    // Clicking the ticked box takes the disabling path.
    g.password_check()->click();

    // When prompted, exactly one prompt is recorded as title and text joined by "|".
    QCOMPARE(_user->text_prompts, prompted
                                      ? QStringList{"Wyłącz ochronę hasłem|Podaj aktualne hasło, aby wyłączyć ochronę:"}
                                      : QStringList());
    QCOMPARE(_user->notice_lines(), notices);
    QCOMPARE(g.password_check()->isChecked(), !disabled);
    QCOMPARE(_config->get_bool(setting_key::password_enabled), !disabled);
    QCOMPARE(g.password_status()->text(), disabled ? QStringLiteral("Wyłączone") : QStringLiteral("Aktywne"));
    QCOMPARE(g.change_password_button()->isHidden(), disabled);
    // On success the hash and the recovery hash become null; otherwise both stay.
    for (const char* key : {setting_key::password_hash, setting_key::password_recovery_hash})
        QCOMPARE(_config->get(key).is_null(), disabled);
    // Disabling never goes through the set-up hook.
    QVERIFY(fake.modes.isEmpty());
}

void TestConfigDialog::wheel_scrolls_the_page_until_the_combo_has_focus()
{
    auto d = dialog();
    // At the minimum size the general page cannot fit, so its scroll bar must have a range, which
    // the next checks confirm.
    d->resize(520, 480);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    auto* page = qobject_cast<QScrollArea*>(d->general_tab().page());
    QScrollBar* bar = page->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QComboBox* combo = d->general_tab().page_size_combo();
    // StrongFocus lets the combo take focus by click or Tab but not by the wheel, so an unfocused
    // combo lets the wheel reach the page.
    QCOMPARE(combo->focusPolicy(), Qt::StrongFocus);
    const int index = combo->currentIndex();

    // Sends one notch downward, an angle delta of -120, at the combo's centre.
    auto wheel_down = [&] {
        const QPointF at(combo->width() / 2.0, combo->height() / 2.0);
        QWheelEvent event(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &event);
    };
    // Without focus the page scrolls and the combo keeps its index.
    wheel_down();
    QVERIFY(bar->value() > 0);
    QCOMPARE(combo->currentIndex(), index);

    // Focus only takes hold in an active window, so the test waits for activation before setFocus.
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    combo->setFocus();
    QVERIFY(combo->hasFocus());
    const int scrolled = bar->value();
    // With focus the same notch moves the combo one entry down and leaves the page where it was.
    wheel_down();
    QCOMPARE(bar->value(), scrolled);
    QCOMPARE(combo->currentIndex(), index + 1);
    grab_if_asked(d.get(), "config_dialog_general");
}

// Real tabs for the general and KSeF pages, fakes for storage and e-mail, so the log shows only
// the fakes' calls.
void TestConfigDialog::saving_pass_order_and_stops()
{
    QStringList log;
    FakeTab* storage = nullptr;
    FakeTab* email = nullptr;
    // Records the request address the storage factory sees, proving the dialog's own request is in
    // place while the tabs are built.
    const ConfigDialogRequest* seen_request = nullptr;
    ConfigDialog::Services s;
    s.storage_tab = [&](SettingsTabContext& ctx, QObject* parent) {
        seen_request = &qobject_cast<ConfigDialog*>(parent)->request();
        return storage = new FakeTab("storage", log, ctx, parent);
    };
    s.email_tab = [&](SettingsTabContext& ctx, QObject* parent) {
        return email = new FakeTab("email", log, ctx, parent);
    };
    int migrated = 0;
    ConfigDialogRequest request;
    // Counts how often the caller's callback runs.
    request.netdb_migrated = [&] { ++migrated; };
    auto d = dialog(s, request);
    // Both factories ran while the dialog was being built.
    QVERIFY(storage && email);
    QCOMPARE(seen_request, &d->request());

    // A storage change announced through the request reaches the window once, through the signal.
    QSignalSpy announced(d.get(), &ConfigDialog::netdb_migrated);
    // Calling the dialog's copy of the callback emits the signal once and still runs the caller's
    // callback once.
    d->request().netdb_migrated();
    QCOMPARE(announced.count(), 1);
    QCOMPARE(migrated, 1);

    // Refused e-mail values: nothing written, tab 3 in front, the dialog open.
    d->general_tab().print_after_import()->setChecked(true);
    email->valid = false;
    const QByteArray before = test::read_all(_config->config_file);
    button(d.get(), "Zapisz")->click();
    // E-mail is validated first and its refusal stops the pass before storage is checked.
    QCOMPARE(log, QStringList{"validate email"});
    // Nothing reaches the config file when a validation fails.
    QCOMPARE(test::read_all(_config->config_file), before);
    QCOMPARE(d->tabs()->currentIndex(), 3);
    // The result stays 0: the dialog was not accepted.
    QCOMPARE(d->result(), 0);

    // A failing storage save stops after it: general written, KSeF and e-mail not, the dialog open.
    log.clear();
    email->valid = true;
    storage->saves = false;
    // A pending KSeF change, to show whether the KSeF tab was saved.
    d->ksef_tab().polling_minutes()->setValue(30);
    button(d.get(), "Zapisz")->click();
    // Every validation passes first, then saves start; the storage save's false ends the pass
    // before the e-mail save.
    QCOMPARE(log, (QStringList{"validate email", "validate storage", "save storage"}));
    // General values are written before storage, and KSeF ones after it, so the polling minutes
    // keep their earlier 60.
    QVERIFY(_config->get_bool(setting_key::print_after_import));
    QCOMPARE(_config->get_int(setting_key::ksef_polling_minutes), 60);
    QCOMPARE(d->result(), 0);

    log.clear();
    storage->saves = true;
    // With every save succeeding the full order runs, KSeF's 30 is written and the dialog accepts.
    button(d.get(), "Zapisz")->click();
    QCOMPARE(log, (QStringList{"validate email", "validate storage", "save storage", "save email"}));
    QCOMPARE(_config->get_int(setting_key::ksef_polling_minutes), 30);
    QCOMPARE(d->result(), int(QDialog::Accepted));
}

void TestConfigDialog::ksef_tab_values_data()
{
    // Ticked is what the boxes show on load, tick is what the test sets before saving, and minutes
    // is both the shown and the saved value.
    QTest::addColumn<QString>("stored_types"); // JSON; empty: key absent
    QTest::addColumn<QList<bool>>("ticked");
    QTest::addColumn<QList<bool>>("tick");
    QTest::addColumn<QString>("saved_types");
    QTest::addColumn<QString>("stored_minutes");
    QTest::addColumn<int>("minutes");

    using B = QList<bool>;
    // With both keys absent the second and third boxes are ticked and 15 minutes shown.
    QTest::newRow("defaults") << "" << B{false, true, true} << B{false, true, true} << R"(["Subject2","Subject3"])"
                              << "" << 15;
    // Saving with no box ticked writes ["Subject2"]; a stored 2 minutes is raised to 5.
    QTest::newRow("none ticked") << R"(["Subject1"])" << B{true, false, false} << B{false, false, false}
                                 << R"(["Subject2"])"
                                 << "2" << 5;
    // A stored 3000 minutes is capped at 1440, a full day; boxes follow their own order, not the
    // stored one.
    QTest::newRow("only Podmiot3") << R"(["Subject3","Subject1"])" << B{true, false, true} << B{false, false, true}
                                   << R"(["Subject3"])"
                                   << "3000" << 1440;
    // Saved types follow the box order, 1 to 3, whatever order was stored.
    QTest::newRow("all, in order") << R"(["Subject3","Subject2"])" << B{false, true, true} << B{true, true, true}
                                   << R"(["Subject1","Subject2","Subject3"])"
                                   << "45" << 45;
}

void TestConfigDialog::ksef_tab_values()
{
    QFETCH(QString, stored_types);
    QFETCH(QList<bool>, ticked);
    QFETCH(QList<bool>, tick);
    QFETCH(QString, saved_types);
    QFETCH(QString, stored_minutes);
    QFETCH(int, minutes);
    // Keys removed from the file stand for keys the settings never had.
    _config->update([&](Json& c) {
        c.erase(setting_key::ksef_subject_types);
        c.erase(setting_key::ksef_polling_minutes);
        if (!stored_types.isEmpty())
            c[setting_key::ksef_subject_types] = Json::parse(stored_types.toStdString());
        if (!stored_minutes.isEmpty())
            c[setting_key::ksef_polling_minutes] = Json::parse(stored_minutes.toStdString());
        return true;
    });
    // Auto-connect starts off so ticking it is a visible change.
    _config->set(setting_key::ksef_auto_connect, false);
    auto d = dialog();
    KsefTab& k = d->ksef_tab();
    QList<bool> shown;
    // The boxes come in the order Subject1, Subject2, Subject3, matching the rows' lists.
    for (QCheckBox* box : k.subject_boxes())
        shown << box->isChecked();
    QCOMPARE(shown, ticked);
    QCOMPARE(k.polling_minutes()->value(), minutes);
    QVERIFY(!k.auto_connect()->isChecked());
    for (int i = 0; i < tick.size(); ++i)
        k.subject_boxes()[i]->setChecked(tick[i]);
    k.auto_connect()->setChecked(true);
    button(d.get(), "Zapisz")->click();
    QCOMPARE(qstr(_config->get(setting_key::ksef_subject_types).dump()), saved_types);
    // The saved minutes equal the adjusted shown value, e.g. 3000 stored is saved as 1440.
    QCOMPARE(_config->get_int(setting_key::ksef_polling_minutes), minutes);
    QVERIFY(_config->get_bool(setting_key::ksef_auto_connect));
}

void TestConfigDialog::ksef_status_group_data()
{
    QTest::addColumn<bool>("session");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("nip");
    QTest::addColumn<QString>("since");
    // Rows that are absent add nothing to the list, so an unauthenticated case has the headline
    // alone.
    QTest::addColumn<QStringList>("shown"); // headline, environment, NIP, since

    // A full time string with fraction and offset is shown as day, month, year, hours and minutes.
    QTest::newRow("demo online") << true << true << "demo"
                                 << "5260250274"
                                 << "2026-12-14T09:30:15.123456+00:00"
                                 << QStringList{"KSeF Online", "DEMO", "5260250274", "14.12.2026 09:30"};
    // A missing NIP and an unreadable time show a dash; an unknown environment is shown in
    // capitals.
    QTest::newRow("no nip, odd env, bad time") << true << true << "staging"
                                               << ""
                                               << "wczoraj" << QStringList{"KSeF Online", "STAGING", "—", "—"};
    // An empty environment shows a dash.
    QTest::newRow("empty env, no time") << true << true << ""
                                        << "1" << QString() << QStringList{"KSeF Online", "—", "1", "—"};
    // A session that is not authenticated shows only the no-session headline.
    QTest::newRow("not authenticated") << true << false << "prod"
                                       << "1" << QString() << QStringList{"Brak aktywnej sesji KSeF"};
    // No session leaves ksef_info unset.
    QTest::newRow("no session") << false << false << ""
                                << "" << QString() << QStringList{"Brak aktywnej sesji KSeF"};
}

void TestConfigDialog::ksef_status_group()
{
    QFETCH(bool, session);
    QFETCH(bool, authenticated);
    QFETCH(QString, environment);
    QFETCH(QString, nip);
    QFETCH(QString, since);
    QFETCH(QStringList, shown);
    ConfigDialogRequest request;
    if (session) {
        KSeFConnectionInfo info;
        info.is_authenticated = authenticated;
        info.environment = environment;
        info.nip = nip;
        // since is set only when the row gives a string, so a null leaves it empty.
        if (!since.isNull())
            info.since = since;
        request.ksef_info = info;
    }
    request.initial_tab = ConfigDialog::TAB_KSEF;
    auto d = dialog({}, request);
    KsefTab& k = d->ksef_tab();
    // The empty label selects the headline; rows are looked up by their label and skipped when
    // absent.
    QStringList texts{k.status_value("")->text()};
    for (const char* row : {"Środowisko:", "Aktywny NIP:", "Połączono od:"})
        if (QLabel* value = k.status_value(QString::fromUtf8(row)))
            texts << value->text();
    QCOMPARE(texts, shown);
    d->resize(680, 780);
    // The image name ends in 4 or 1, the count of texts shown.
    grab_if_asked(d.get(), QStringLiteral("config_dialog_ksef_") + QString::number(shown.size()));
}

void TestConfigDialog::window_runs_the_dialog()
{
    // The window runs the dialog with its services: "Konfiguracja poczty e-mail" opens tab 3, and after
    // "Zapisz" a new page size reaches the list.
    test::Hooks h;
    int email_tabs = 0;
    MainWindowServices s = test::services(&h);
    // Counts how often the window's dialog builds an e-mail tab, which must be once.
    s.config_dialog.email_tab = [&](SettingsTabContext& ctx, QObject* parent) -> SettingsTab* {
        ++email_tabs;
        // Static because each FakeTab keeps a reference to the list after the lambda returns.
        static QStringList log;
        return new FakeTab("email", log, ctx, parent);
    };
    auto w = test::open_loaded_window(s);
    QVERIFY(w);
    bool seen = false;
    // The zero timer fires from the event loop the dialog runs while the call below has not yet
    // returned, and finds the dialog as the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<ConfigDialog*>(QApplication::activeModalWidget());
        // With no modal dialog seen stays false and the check after the call fails.
        if (!d)
            return;
        seen = d->tabs()->currentIndex() == ConfigDialog::TAB_EMAIL && d->parentWidget() == w.get();
        // Index 2 is the 100-row choice, as the checks below show.
        d->general_tab().page_size_combo()->setCurrentIndex(2);
        button(d, "Zapisz")->click();
    });
    // The e-mail configuration entry opens the dialog on tab 3.
    w->chrome()._show_smtp_config_dialog();
    QVERIFY(seen);
    QCOMPARE(email_tabs, 1);
    // After "Zapisz" the new size is both stored and applied to the pagination bar.
    QCOMPARE(w->config->get_int(setting_key::default_page_size), 100);
    QCOMPARE(w->invoice_table().widgets().pagination_bar->page_size(), 100);
}

// The macro builds main() for this class.
QTEST_MAIN(TestConfigDialog)
// The program's own services put the storage and e-mail tabs in place and can check the password.
void TestConfigDialog::program_services_build_the_real_tabs()
{
    const ConfigDialog::Services services = default_config_dialog_services();
    QVERIFY(services.password_setup);
    // With an empty hash and salt the program's check rejects any password.
    QVERIFY(!services.verify_password(QStringLiteral("x"), QString(), QString()));
    auto d = dialog(services);
    // The program's services put real tabs at indices 1 and 3 where the placeholders were.
    QVERIFY(qobject_cast<StorageTab*>(d->tab(1)));
    QVERIFY(qobject_cast<EmailTab*>(d->tab(3)));
    d->resize(680, 780);
    // Each real tab is brought forward in turn so it can be grabbed.
    for (int i : {1, 3}) {
        d->tabs()->setCurrentIndex(i);
        grab_if_asked(d.get(), QStringLiteral("config_dialog_program_tab%1").arg(i));
    }
    button(d.get(), "Zapisz")->click(); // nothing configured: every tab passes
    QCOMPARE(d->result(), int(QDialog::Accepted));
}

#include "test_config_dialog.moc"
