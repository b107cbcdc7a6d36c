// The application password's dialogs on a temporary settings store: set-up and change, the start-up
// login with its recovery chain, the recovery-code box and the gate the window runs before it is built.
#include "common/gui/grab.h"
#include "common/gui/recording_user_interaction.h"
#include "common/gui/window_env.h"
#include "common/test_env.h"
#include "gui/settings/password_dialogs.h"
#include "main/resources.h"
#include "security/app_password.h"
#include "utils/config_manager.h"
#include "utils/setting_keys.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Contains the non-ASCII "ł", so "stare-haslo" further down differs from it in that letter only.
const QString OLD_PASSWORD = QStringLiteral("stare-hasło");

// A snapshot of the four password settings. The defaulted == lets a whole before/after state be
// compared, and a default-constructed value (empty strings, disabled) means nothing stored.
struct StoredKeys
{
    QString hash, salt, recovery;
    bool enabled = false;
    bool operator==(const StoredKeys&) const = default;
};

// Tests often pass a fresh ConfigManager(), so the values come from what was written to the
// settings file, not from _config's state.
StoredKeys stored_keys(const ConfigManager& c)
{
    return {c.get_string(setting_key::password_hash), c.get_string(setting_key::password_salt),
            c.get_string(setting_key::password_recovery_hash), c.get_bool(setting_key::password_enabled)};
}

// A store protected by OLD_PASSWORD; returns its recovery code.
QString protect(ConfigManager& c)
{
    // Writes the same four keys the set-up dialog writes. The recovery code is stored only as its
    // hash, and the plain code is returned for the test to use.
    const auto [hash, salt] = security::hash_password(OLD_PASSWORD);
    const QString code = security::generate_recovery_code();
    c.set(setting_key::password_hash, hash);
    c.set(setting_key::password_salt, salt);
    c.set(setting_key::password_recovery_hash, security::hash_recovery_code(code));
    c.set(setting_key::password_enabled, true);
    return code;
}

} // namespace

// Every member is recreated by init() before each test and released by cleanup(), so no state
// carries over between tests.
class TestPasswordDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempAppEnv> _env;
    std::unique_ptr<ConfigManager> _config;
    std::unique_ptr<QObject> _scope; // parent of the modal handlers of one test
    RecordingUserInteraction _ui;
    QStringList _codes_shown;       // every recovery code the set-up showed
    std::deque<bool> _copy_answers; // "Skopiuj kod" for the next boxes; empty: "Zamknij"

    // The recorder receives notices. show_recovery_code replaces the real code box: it records the
    // code, optionally screenshots the parent, and returns the next queued copy answer, or false
    // (close) once the queue is empty.
    PasswordDialogHooks hooks()
    {
        PasswordDialogHooks h;
        h.ui = &_ui;
        h.show_recovery_code = [this](QWidget* parent, const QString& code) {
            if (parent)
                grab_if_asked(parent, "password_setup_" + parent->windowTitle().section(' ', 0, 0));
            _codes_shown << code;
            if (_copy_answers.empty())
                return false;
            const bool copy = _copy_answers.front();
            _copy_answers.pop_front();
            return copy;
        };
        return h;
    }

    // Acts on the modal window with this title once; polled, so it works inside nested modal loops.
    std::shared_ptr<bool> on_modal(const QString& title, std::function<void(QWidget*)> act)
    {
        // Shared so the test can still read the flag after act has run and the timer is gone.
        auto done = std::make_shared<bool>(false);
        // Parented to _scope so timers whose window never appeared are destroyed in cleanup() and
        // stop polling.
        auto* timer = new QTimer(_scope.get());
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, timer, [timer, title, act, done] {
            QWidget* w = QApplication::activeModalWidget();
            // Other modal windows, or none, are skipped, and polling continues.
            if (!w || w->windowTitle() != title)
                return;
            // The timer stops before act runs, because act can click a button that opens a nested
            // modal loop; otherwise the timer could fire again inside it and act twice.
            timer->stop();
            *done = true;
            act(w);
        });
        timer->start();
        return done;
    }

    // Static so it can be passed into lambdas. QVERIFY returns from this helper only, so a wrong
    // window type skips the filling without ending the test.
    static void fill_setup(QWidget* w, const QString& password, const QString& confirmation)
    {
        auto* d = qobject_cast<PasswordSetupDialog*>(w);
        QVERIFY(d);
        d->_new->field->setText(password);
        d->_confirm->field->setText(confirmation);
        d->_save_button->click();
    }

private Q_SLOTS:
    // Each test gets a new temporary environment and store. _ui is reassigned to drop recorded
    // notices and questions.
    void init()
    {
        _env = std::make_unique<TempAppEnv>();
        _config = std::make_unique<ConfigManager>();
        _scope = std::make_unique<QObject>();
        _ui = RecordingUserInteraction();
        _codes_shown.clear();
        _copy_answers.clear();
    }
    // Modal timers go first, then the store before the environment it lives in.
    void cleanup()
    {
        _scope.reset();
        _config.reset();
        _env.reset();
    }

    void setup_writes_the_four_keys_and_shows_the_code()
    {
        PasswordSetupDialog d(*_config, THEME_LIGHT, "setup", nullptr, hooks());
        QCOMPARE(d.windowTitle(), QStringLiteral("Ustaw hasło dostępu"));
        // Set-up mode has no current-password field.
        QVERIFY(!d._current);
        QCOMPARE(d._new->field->placeholderText(), QStringLiteral("Min. 4 znaki"));
        QCOMPARE(d._new->field->echoMode(), QLineEdit::Password);
        d.show();
        grab_if_asked(&d, "password_setup_empty");
        d._new->field->setText("nowe-hasło");
        // The confirmation is built from real key presses. "ł" is sent as a key event carrying
        // that text, so a non-ASCII letter passes through the same typing path.
        QTest::keyClicks(d._confirm->field, "nowe-has");
        QTest::sendKeyEvent(QTest::Click, d._confirm->field, Qt::Key_unknown, QStringLiteral("ł"), Qt::NoModifier);
        QTest::keyClicks(d._confirm->field, "o");
        QTest::keyClick(d._confirm->field, Qt::Key_Return); // Enter in the confirmation saves

        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(_codes_shown.size(), 1);
        const QString code = _codes_shown.first();
        QVERIFY(QRegularExpression("^[A-HJ-NP-Z2-9]{4}(-[A-HJ-NP-Z2-9]{4}){2}$").match(code).hasMatch());
        // What the file holds, read back by a fresh store.
        const StoredKeys keys = stored_keys(ConfigManager());
        QVERIFY(keys.enabled);
        QVERIFY(security::verify_password("nowe-hasło", keys.hash, keys.salt));
        QVERIFY(security::verify_recovery_code(code, keys.recovery));
        // The plain code never appears in the settings file, only its hash.
        QVERIFY(!read_all(_config->config_file).contains(code.toUtf8()));
        QVERIFY(_ui.notices.isEmpty());
    }

    // Each row names the mode, whether the store is protected first, the minimum length setting,
    // what is typed into each field, the expected error and the field expected to be emptied.
    void refused_saves_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("protected_store");
        QTest::addColumn<int>("min_length"); // 0: the key left at its default
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("cleared"); // the field emptied: "current", "confirm" or ""

        const QString too_short = QStringLiteral("Hasło musi mieć co najmniej 4 znaki.");
        QTest::newRow("three characters") << "setup" << false << 0 << ""
                                          << "abc"
                                          << "abc" << too_short << "";
        // Three code points are three characters, though six UTF-16 units.
        QTest::newRow("three emoji") << "setup" << false << 0 << ""
                                     << "😀😀😀"
                                     << "😀😀😀" << too_short << "";
        // The minimum comes from the settings: with 6, the five-letter password is refused and the
        // message names 6.
        QTest::newRow("minimum from the settings") << "setup" << false << 6 << ""
                                                   << "abcde"
                                                   << "abcde"
                                                   << "Hasło musi mieć co najmniej 6 znaki."
                                                   << "";
        QTest::newRow("confirmation differs") << "setup" << false << 0 << ""
                                              << "abcd"
                                              << "abce"
                                              << "Hasła nie są zgodne."
                                              << "confirm";
        // Differs from OLD_PASSWORD in "ł" only.
        QTest::newRow("wrong current password") << "change" << true << 0 << "stare-haslo"
                                                << "abcd"
                                                << "abcd"
                                                << "Aktualne hasło jest nieprawidłowe."
                                                << "current";
        // With nothing stored, change mode refuses any current password.
        QTest::newRow("change with nothing stored") << "change" << false << 0 << ""
                                                    << "abcd"
                                                    << "abcd"
                                                    << "Aktualne hasło jest nieprawidłowe."
                                                    << "current";
        // The current password is tested first, the length next.
        QTest::newRow("change: wrong current and too short") << "change" << true << 0 << "x"
                                                             << "ab"
                                                             << "ab"
                                                             << "Aktualne hasło jest nieprawidłowe."
                                                             << "current";
    }
    // Every refusal keeps the dialog open and unaccepted, shows no code and writes nothing. Only
    // the field named by cleared is emptied, and the new password stays typed.
    void refused_saves()
    {
        QFETCH(QString, mode);
        QFETCH(bool, protected_store);
        QFETCH(int, min_length);
        QFETCH(QString, current);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, error);
        QFETCH(QString, cleared);
        if (protected_store)
            protect(*_config);
        if (min_length)
            _config->set(setting_key::password_min_length, min_length);
        // Compared below against a fresh read of the file, so any write would show.
        const StoredKeys before = stored_keys(*_config);

        PasswordSetupDialog d(*_config, THEME_LIGHT, mode, nullptr, hooks());
        d.show();
        // _current exists only in change mode.
        if (d._current)
            d._current->field->setText(current);
        d._new->field->setText(password);
        d._confirm->field->setText(confirmation);
        d._save_button->click();

        QCOMPARE(d._error_label->text(), error);
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(_codes_shown.isEmpty());
        QCOMPARE(stored_keys(ConfigManager()), before);
        if (d._current)
            QCOMPARE(d._current->field->text().isEmpty(), cleared == "current");
        QCOMPARE(d._confirm->field->text().isEmpty(), cleared == "confirm");
        QCOMPARE(d._new->field->text(), password);
        // Length errors put the focus back on the new-password field.
        if (error.startsWith("Hasło musi"))
            QCOMPARE(d.focusWidget(), d._new->field);
    }

    // Four characters are enough whether they are ASCII, Polish letters or emoji, each emoji being
    // a surrogate pair: the minimum counts code points.
    void minimum_length_counts_characters_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("four letters") << "abcd";
        QTest::newRow("four Polish letters") << "ąęść";
        QTest::newRow("four emoji") << "😀😀😀😀";
    }
    void minimum_length_counts_characters()
    {
        QFETCH(QString, password);
        PasswordSetupDialog d(*_config, THEME_LIGHT, "setup", nullptr, hooks());
        fill_setup(&d, password, password);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const StoredKeys keys = stored_keys(*_config);
        QVERIFY(security::verify_password(password, keys.hash, keys.salt));
    }

    // The match line follows the confirmation as it is typed. A refused save because of a mismatch
    // empties the confirmation, clears the match line and focuses that field; retyping a matching
    // value clears the error.
    void match_line_follows_typing()
    {
        PasswordSetupDialog d(*_config, THEME_LIGHT, "setup", nullptr, hooks());
        d.show();
        d._new->field->setText("abcdef");
        QTest::keyClicks(d._confirm->field, "abcdeg");
        QCOMPARE(d._match_label->text(), QStringLiteral("✗ Hasła nie są zgodne"));
        grab_if_asked(&d, "password_setup_mismatch");
        d._save_button->click();
        QCOMPARE(d._error_label->text(), QStringLiteral("Hasła nie są zgodne."));
        QCOMPARE(d._confirm->field->text(), QString());
        QCOMPARE(d._match_label->text(), QString()); // an empty confirmation clears the line
        QCOMPARE(d.focusWidget(), d._confirm->field);
        QTest::keyClicks(d._confirm->field, "abcdef");
        QCOMPARE(d._match_label->text(), QStringLiteral("✓ Hasła są zgodne"));
        QCOMPARE(d._error_label->text(), QString());
        // An error that is not about the match stays.
        d._new->field->setText("ab");
        d._confirm->field->setText("ab");
        d._save_button->click();
        d._confirm->field->setText("a");
        d._confirm->field->setText("ab");
        QCOMPARE(d._error_label->text(), QStringLiteral("Hasło musi mieć co najmniej 4 znaki."));
    }

    // A change replaces both secrets: the new password and the newly shown code verify, while the
    // old password and the old code no longer do.
    void change_mode_replaces_the_password_and_the_code()
    {
        const QString old_code = protect(*_config);
        PasswordSetupDialog d(*_config, THEME_LIGHT, "change", nullptr, hooks());
        QCOMPARE(d.windowTitle(), QStringLiteral("Zmień hasło dostępu"));
        QVERIFY(d._current);
        d.show();
        grab_if_asked(&d, "password_change");
        d._current->field->setText(OLD_PASSWORD);
        fill_setup(&d, "nowe1234", "nowe1234");
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const StoredKeys keys = stored_keys(ConfigManager());
        QVERIFY(security::verify_password("nowe1234", keys.hash, keys.salt));
        QVERIFY(!security::verify_password(OLD_PASSWORD, keys.hash, keys.salt));
        QVERIFY(!security::verify_recovery_code(old_code, keys.recovery));
        QVERIFY(security::verify_recovery_code(_codes_shown.value(0), keys.recovery));
    }

    void cancelled_setup_writes_nothing()
    {
        // Cancelling must leave the settings file byte for byte as it was.
        const QByteArray file_before = read_all(_config->config_file);
        PasswordSetupDialog d(*_config, THEME_LIGHT, "setup", nullptr, hooks());
        d.show();
        d._new->field->setText("abcd");
        d._confirm->field->setText("abcd");
        d._cancel_button->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(read_all(_config->config_file), file_before);
        QCOMPARE(stored_keys(*_config), StoredKeys());
    }

    // The eye button toggles echo mode between Password and Normal, and the login dialog gives it
    // a fixed 44×44 size.
    void eye_button_shows_and_hides()
    {
        PasswordLoginDialog d(*_config, THEME_LIGHT, nullptr, hooks());
        QCOMPARE(d._password->eye->toolTip(), QStringLiteral("Pokaż / ukryj hasło"));
        QCOMPARE(d._password->eye->size(), QSize(44, 44));
        QCOMPARE(d._password->field->echoMode(), QLineEdit::Password);
        d._password->eye->click();
        QCOMPARE(d._password->field->echoMode(), QLineEdit::Normal);
        d._password->eye->click();
        QCOMPARE(d._password->field->echoMode(), QLineEdit::Password);
    }

    // Each wrong entry, empty or case-changed, shows the same error, empties the field, refocuses
    // it and keeps the dialog open. The right password is still accepted afterwards.
    void login_takes_the_right_password_after_any_wrong_ones()
    {
        protect(*_config);
        PasswordLoginDialog d(*_config, THEME_LIGHT, nullptr, hooks());
        QCOMPARE(d.windowTitle(), QStringLiteral("Mirelund — logowanie"));
        // The login dialog has a fixed 400×285 size.
        QCOMPARE(d.size(), QSize(400, 285));
        d.show();
        grab_if_asked(&d, "password_login");
        for (const QString wrong : {"", "stare-haslo", "STARE-HASŁO"}) {
            d._password->field->setText(wrong);
            QTest::keyClick(d._password->field, Qt::Key_Return);
            QCOMPARE(d._error_label->text(), QStringLiteral("Nieprawidłowe hasło. Spróbuj ponownie."));
            QCOMPARE(d._password->field->text(), QString());
            QCOMPARE(d.focusWidget(), d._password->field);
            QVERIFY(d.isVisible());
        }
        grab_if_asked(&d, "password_login_wrong");
        d._password->field->setText(OLD_PASSWORD);
        d._login_button->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void login_without_stored_hash_lets_in()
    {
        _config->set(setting_key::password_enabled, true);
        _config->set(setting_key::password_salt, "00");
        PasswordLoginDialog d(*_config, THEME_LIGHT, nullptr, hooks());
        d.show();
        d._login_button->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // Formatting uppercases the text, drops hyphens and spaces, and regroups by four with hyphens;
    // a partial group such as "abcd23" shows as "ABCD-23".
    void recovery_field_formats_while_typing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("lower case") << "abcd2345wxyz" << false << "ABCD-2345-WXYZ";
        QTest::newRow("with hyphens") << "abcd-2345-wxyz" << false << "ABCD-2345-WXYZ";
        QTest::newRow("with spaces") << "abcd 2345 wxyz" << false << "ABCD-2345-WXYZ";
        QTest::newRow("part of a group") << "abcd23" << false << "ABCD-23";
        QTest::newRow("pasted whole") << "abcd2345wxyz" << true << "ABCD-2345-WXYZ";
        // Cut to 14 characters by the field before the formatting sees it.
        QTest::newRow("pasted with spaced hyphens") << "ABCD - 2345 - WXYZ" << true << "ABCD-2345";
    }
    void recovery_field_formats_while_typing()
    {
        QFETCH(QString, typed);
        QFETCH(bool, pasted);
        QFETCH(QString, shown);
        PasswordRecoveryDialog d(*_config, THEME_LIGHT, nullptr, hooks());
        d.show();
        // insert() delivers the whole text as one edit, like a paste; keyClicks delivers one
        // character at a time.
        if (pasted)
            d._code_edit->insert(typed);
        else
            QTest::keyClicks(d._code_edit, typed);
        QCOMPARE(d._code_edit->text(), shown);
        // After reformatting, the cursor sits at the end of the shown text.
        QCOMPARE(d._code_edit->cursorPosition(), int(shown.size()));
    }

    void recovery_refuses_until_a_valid_code()
    {
        PasswordRecoveryDialog d(*_config, THEME_LIGHT, nullptr, hooks());
        QCOMPARE(d.windowTitle(), QStringLiteral("Odzyskiwanie dostępu"));
        d.show();
        d._code_edit->setText("ABCD-2345-WXYZ");
        d._verify_button->click();
        // With no recovery hash stored, any code is refused with its own message.
        QCOMPARE(d._error_label->text(), QStringLiteral("Brak zapisanego kodu odzyskiwania."));

        const QString code = protect(*_config);
        QString wrong = code;
        // Changing the first character to B if it is A, and to A otherwise, always makes a code
        // that differs from the real one.
        wrong[0] = wrong[0] == 'A' ? QChar('B') : QChar('A');
        d._code_edit->setText(wrong);
        QTest::keyClick(d._code_edit, Qt::Key_Return);
        QCOMPARE(d._error_label->text(), QStringLiteral("Nieprawidłowy kod. Sprawdź i spróbuj ponownie."));
        // After a wrong code the whole text is selected and focused, so typing replaces it.
        QCOMPARE(d._code_edit->selectedText(), wrong);
        QCOMPARE(d.focusWidget(), d._code_edit);
        grab_if_asked(&d, "password_recovery_wrong");
        QVERIFY(d.isVisible());
    }

    void cancelled_setup_after_a_valid_code_changes_nothing()
    {
        const QString code = protect(*_config);
        const StoredKeys before = stored_keys(*_config);
        PasswordRecoveryDialog d(*_config, THEME_LIGHT, nullptr, hooks());
        d.show();
        // A lowercase code without hyphens is accepted, because the field formats it before
        // verification.
        d._code_edit->setText(code.toLower().remove('-'));
        // Registered before the click, since the click blocks in the set-up dialog's modal loop.
        auto seen = on_modal("Ustaw hasło dostępu", [](QWidget* w) {
            auto* setup = qobject_cast<PasswordSetupDialog*>(w);
            QVERIFY(setup && !setup->_current); // no current password asked
            setup->_cancel_button->click();
        });
        d._verify_button->click();
        QVERIFY(*seen);
        // Cancelling the new-password step leaves the recovery dialog open and unaccepted; the
        // stored keys and the old code stay valid.
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(stored_keys(ConfigManager()), before);
        QVERIFY(security::verify_recovery_code(code, before.recovery));
    }

    // Login, "Nie pamiętam hasła", the code, a new password, the new code: all three accepted in turn.
    void recovery_chain_from_the_login()
    {
        const QString old_code = protect(*_config);
        // The hook answers "Skopiuj kod", and the clipboard is preset so that a copy shows.
        _copy_answers = {true};
        QApplication::clipboard()->setText("before");
        PasswordLoginDialog login(*_config, THEME_LIGHT, nullptr, hooks());
        login.show();
        // Both handlers are registered before the click because recovery and set-up each run a
        // modal loop nested inside the previous one.
        auto recovery_seen = on_modal("Odzyskiwanie dostępu", [&old_code](QWidget* w) {
            grab_if_asked(w, "password_recovery");
            auto* d = qobject_cast<PasswordRecoveryDialog*>(w);
            d->_code_edit->setText(old_code);
            d->_verify_button->click();
        });
        auto setup_seen = on_modal("Ustaw hasło dostępu", [](QWidget* w) { fill_setup(w, "odzyskane", "odzyskane"); });
        login._forgot_button->click();

        QVERIFY(*recovery_seen && *setup_seen);
        QCOMPARE(login.result(), int(QDialog::Accepted));
        const StoredKeys keys = stored_keys(ConfigManager());
        QVERIFY(keys.enabled);
        QVERIFY(security::verify_password("odzyskane", keys.hash, keys.salt));
        QVERIFY(!security::verify_recovery_code(old_code, keys.recovery));
        QCOMPARE(_codes_shown.size(), 1);
        QVERIFY(security::verify_recovery_code(_codes_shown.first(), keys.recovery));
        QCOMPARE(QApplication::clipboard()->text(), _codes_shown.first()); // closed with "Skopiuj kod"
    }

    void cancelled_recovery_leaves_the_login_open()
    {
        protect(*_config);
        PasswordLoginDialog login(*_config, THEME_LIGHT, nullptr, hooks());
        login.show();
        // Rejecting recovery returns to the login, which stays open and unaccepted.
        auto seen = on_modal("Odzyskiwanie dostępu", [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        login._forgot_button->click();
        QVERIFY(*seen);
        QVERIFY(login.isVisible());
        QCOMPARE(login.result(), int(QDialog::Rejected));
    }

    void recovery_code_box_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("copied");
        QTest::newRow("copy") << "Skopiuj kod" << true;
        QTest::newRow("close") << "Zamknij" << false;
    }
    void recovery_code_box()
    {
        QFETCH(QString, press);
        QFETCH(bool, copied);
        QApplication::clipboard()->setText("before");
        PasswordDialogHooks h = hooks();
        // Without the hook the setup shows the real QMessageBox with the code.
        h.show_recovery_code = nullptr; // the real box
        PasswordSetupDialog d(*_config, THEME_LIGHT, "setup", nullptr, h);
        d.show();
        QString shown, text;
        QStringList buttons;
        bool information = false, owned = false, selectable = false, below = false;
        // Records the box's icon, owner, text and buttons, and where the code label sits in its
        // grid, then presses the button named in the row.
        auto seen = on_modal("Kod odzyskiwania — zachowaj go!", [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            information = box->icon() == QMessageBox::Information;
            owned = box->parent() == &d;
            text = box->text();
            // The code sits right below the text.
            auto* grid = qobject_cast<QGridLayout*>(box->layout());
            auto* label = box->findChild<QLabel*>("recoveryCode");
            int text_row, text_column, label_row, label_column, span;
            // span receives both the row and column spans, which are not needed.
            grid->getItemPosition(grid->indexOf(box->findChild<QLabel*>("qt_msgbox_label")), &text_row, &text_column,
                                  &span, &span);
            grid->getItemPosition(grid->indexOf(label), &label_row, &label_column, &span, &span);
            // The code label must sit in the row directly under Qt's own text label, in the same
            // column.
            below = label_row == text_row + 1 && label_column == text_column;
            selectable = label->textInteractionFlags() & Qt::TextSelectableByMouse;
            shown = label->text();
            grab_if_asked(box, "password_recovery_code_box");
            QAbstractButton* pressed = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                buttons << b->text();
                if (b->text() == press)
                    pressed = b;
            }
            pressed->click();
        });
        fill_setup(&d, "abcd", "abcd");
        QVERIFY(*seen);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(information && owned && selectable && below);
        QVERIFY(text.contains("Hasło zostało ustawione."));
        QVERIFY(text.contains("<b>jednorazowy kod odzyskiwania</b>."));
        QVERIFY(text.contains("<b>Zapisz go teraz w bezpiecznym miejscu.</b>"));
        QVERIFY(text.contains("Po zamknięciu tego okna kod nie będzie dostępny ponownie."));
        buttons.sort();
        QCOMPARE(buttons, QStringList({"Skopiuj kod", "Zamknij"}));
        // The label shows the plain code matching the hash just stored.
        QVERIFY(security::verify_recovery_code(shown, _config->get_string(setting_key::password_recovery_hash)));
        // Only "Skopiuj kod" writes to the clipboard; "Zamknij" leaves the preset text.
        QCOMPARE(QApplication::clipboard()->text(), copied ? shown : QStringLiteral("before"));
    }

    // The window's default gate is the login dialog: closing it ends the start with exit status 0, the
    // right password lets the window be built.
    void window_gate_runs_the_login_data()
    {
        QTest::addColumn<bool>("log_in");
        QTest::newRow("closed") << false;
        QTest::newRow("logged in") << true;
    }
    void window_gate_runs_the_login()
    {
        QFETCH(bool, log_in);
        protect(*_config);
        // The theme setting "ciemny" must give the login the dark dialog stylesheet.
        _config->set(setting_key::theme, "ciemny");
        MainWindowServices s = default_main_window_services();
        s.ksef_auto_start_ms = -1;
        s.ui = &_ui;
        auto seen = on_modal("Mirelund — logowanie", [log_in](QWidget* w) {
            auto* d = qobject_cast<PasswordLoginDialog*>(w);
            // The gate runs before any window exists, so the login has no parent.
            QVERIFY(d && !d->parentWidget());
            QCOMPARE(d->styleSheet(), _dialog_stylesheet(THEME_DARK));
            if (!log_in) {
                d->close();
                return;
            }
            d->_password->field->setText(OLD_PASSWORD);
            d->_login_button->click();
        });
        // The gate runs inside the MainWindow constructor, so closing the login surfaces as
        // ExitRequested thrown from that construction, with code 0.
        if (!log_in) {
            try {
                MainWindow w(QString(), nullptr, false, false, QString(), s);
                QFAIL("the start should have ended");
            } catch (const ExitRequested& e) {
                QCOMPARE(e.code, 0);
            }
        } else {
            MainWindow w(QString(), nullptr, false, false, QString(), s);
            QVERIFY(w.isVisible());
        }
        QVERIFY(*seen);
    }
};

QTEST_MAIN(TestPasswordDialogs)
#include "test_password_dialogs.moc"
