// The window's side of other modules' dialogs: what it does after each one closes, and the help
// menu's support-ticket entries.
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/sqlite_db.h"
#include "gui/main_window/main_window.h"
#include "gui/pagination_bar.h"
#include "gui/window_test_hooks.h"
#include "remote_help/ticket_manager.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QAction>
#include <QtTest>

using namespace mirelund;
using mirelund::test::TempAppEnv;

namespace {

using test::Hooks;

// Adapts the pointer-taking helper to a reference and passes no invoice numbers, so each test
// starts on an empty store with the first load already done.
std::unique_ptr<MainWindow> loaded_window(Hooks& h)
{
    return test::loaded_window(&h);
}

// Counts the log lines that contain a text while alive.
class LogCounter
{
public:
    // Keeps the text and the count in static members because the handler given to
    // qInstallMessageHandler is a plain function pointer, so its lambda cannot capture; building a
    // second counter resets the shared text and count, so only one counter should be alive at a
    // time.
    explicit LogCounter(QString text)
    {
        _text = std::move(text);
        _count = 0;
        // The installed handler never calls the previous one, so while the counter lives, matching
        // lines are counted and all log lines are dropped rather than printed.
        _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (m.contains(_text))
                ++_count;
        });
    }
    // Puts the previous handler back, so counting ends with the counter's scope.
    ~LogCounter() { qInstallMessageHandler(_previous); }
    int count() const { return _count; }

private:
    static inline QString _text;
    static inline int _count = 0;
    QtMessageHandler _previous;
};

// Writes an open ticket row straight into support_tickets; a null backend number binds SQL NULL,
// and a ticket with no backend number is one the close step later handles only locally.
void add_ticket(const QString& db_path, const QString& ticket_id, const QString& created_at, const QVariant& osticket)
{
    TicketManager tickets(db_path);
    auto conn = SqliteDb::open(db_path, 5000);
    Statement st = conn->prepare(
        "INSERT INTO support_tickets (ticket_id, created_at, status, osticket_id) VALUES (?1, ?2, 'open', ?3)");
    // bind returns the statement, so the binds chain; indexes start at 1 to match ?1 to ?3 in the
    // SQL.
    st.bind(1, ticket_id).bind(2, created_at);
    if (osticket.isNull())
        st.bind_null(3);
    else
        st.bind(3, osticket.toString());
    st.exec();
}

} // namespace

// QtTest runs each private slot as one test case, in declaration order.
class TestWindowOpeners : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void settings_dialog_outcomes();
    void storage_change_announced_by_the_dialog_is_not_repeated();
    void transfer_export_quits_and_import_restarts();
    void recipient_dialogs_reload_only_after_a_change();
    void help_menu_follows_the_active_ticket();
};

void TestWindowOpeners::settings_dialog_outcomes()
{
    TempAppEnv env;
    Hooks h;
    auto w = loaded_window(h);
    QVERIFY(w);
    int runs = 0;
    std::function<void(ConfigManager&)> change = [](ConfigManager&) {};
    // Stands in for the settings dialog: it rejects unless the window passed a relocation callback
    // and the expected first tab, which is 0 on the first run from the main settings entry and 3
    // on later runs from the e-mail entry; otherwise it applies the current change to the live
    // config and accepts.
    w->chrome().dialogs().config = [&](const ChromePart::ConfigDialogRequest& r) {
        ++runs;
        // The dialog gets the relocation callback of the window.
        if (!r.migrate_pdf_callback || r.initial_tab != (runs == 1 ? 0 : 3))
            return false;
        change(*w->config);
        return true;
    };

    // Accepted with nothing changed: nothing happens afterwards.
    DatabaseManager* store = w->db.get();
    w->_show_config_dialog();
    QCOMPARE(runs, 1);
    QCOMPARE(w->db.get(), store);
    // 50 is the default page size, and an accepted dialog that changed nothing leaves it.
    QCOMPARE(w->invoice_table().widgets().pagination_bar->page_size(), 50);
    // No timer exists before polling starts, and an accepted dialog must not create one.
    QVERIFY(!w->ksef().polling_timer());

    // Page size 50 -> 100 and a new polling interval while polling runs; the e-mail entry opens tab 3.
    w->ksef()._ksef_start_polling();
    // The default interval is 60 minutes: 60 × 60 × 1000 = 3,600,000 ms.
    QCOMPARE(w->ksef().polling_timer()->interval(), 60 * 60 * 1000);
    change = [](ConfigManager& c) {
        c.set(setting_key::default_page_size, 100);
        c.set(setting_key::ksef_polling_minutes, 10);
    };
    w->chrome()._show_smtp_config_dialog();
    QCOMPARE(runs, 2);
    QCOMPARE(w->invoice_table().model().page_size(), 100);
    QCOMPARE(w->invoice_table().widgets().pagination_bar->page_size(), 100);
    QVERIFY(w->ksef().polling_timer()->isActive());
    // The running timer now uses the new 10 minutes, 600,000 ms, and keeps running.
    QCOMPARE(w->ksef().polling_timer()->interval(), 10 * 60 * 1000);

    // Polling stopped: a new interval does not start it.
    w->ksef().polling_timer()->stop();
    change = [](ConfigManager& c) { c.set(setting_key::ksef_polling_minutes, 20); };
    runs = 2; // tab 3 expected again
    w->chrome()._show_smtp_config_dialog();
    // The stopped timer stays stopped even though its interval setting changed to 20 minutes.
    QVERIFY(!w->ksef().polling_timer()->isActive());

    // Joining a folder that holds a shared database: the window works on that one and starts the
    // network once.
    const QString shared = env.path("share");
    QDir().mkpath(shared);
    change = [&](ConfigManager& c) { c.set(setting_key::data_folder_path, shared); };
    // Counts migration-complete log lines, which shows that one folder change starts the shared
    // store's network exactly once.
    LogCounter migrations("[NetDB] Migration complete");
    runs = 2;
    w->chrome()._show_smtp_config_dialog();
    QVERIFY(w->db.get() != store);
    // The new store is the one the storage paths derive from the changed folder, inside the shared
    // directory.
    QCOMPARE(w->db->db_path, StoragePaths(*w->config).get_database_path());
    QVERIFY(w->db->db_path.startsWith(shared));
    QCOMPARE(migrations.count(), 1);

    // Rejected: nothing more, settings it wrote stay.
    DatabaseManager* joined = w->db.get();
    // This rejecting stub still writes a page size of 25 into the config before it returns false.
    w->chrome().dialogs().config = [&](const ChromePart::ConfigDialogRequest&) {
        w->config->set(setting_key::default_page_size, 25);
        return false;
    };
    w->_show_config_dialog();
    // The table keeps 100: a rejected dialog leads to no reapply, even though the config now holds
    // 25.
    QCOMPARE(w->invoice_table().model().page_size(), 100);
    QCOMPARE(w->db.get(), joined);
}

void TestWindowOpeners::storage_change_announced_by_the_dialog_is_not_repeated()
{
    TempAppEnv env;
    Hooks h;
    auto w = loaded_window(h);
    QVERIFY(w);
    const QString shared = env.path("share");
    QDir().mkpath(shared);
    LogCounter migrations("[NetDB] Migration complete");
    // The stub hands the new database path to the window's replace_store callback and then calls
    // netdb_migrated; a missing callback or a failed replacement makes it reject.
    w->chrome().dialogs().config = [&](const ChromePart::ConfigDialogRequest& r) {
        // The dialog moves the local data itself, puts the window on the moved store and announces it.
        w->config->set(setting_key::data_folder_path, shared);
        QString error;
        if (!r.replace_store || !r.replace_store(StoragePaths(*w->config).get_database_path(), &error))
            return false;
        r.netdb_migrated();
        return true;
    };
    w->_show_config_dialog();
    DatabaseManager* moved = w->db.get();
    // One migration line: after the dialog has announced the move, the window does not start the
    // network again on acceptance.
    QCOMPARE(migrations.count(), 1);
    QCOMPARE(w->db.get(), moved);

    // Back to local mode: the folder becomes empty and the store is not replaced here.
    w->chrome().dialogs().config = [&](const ChromePart::ConfigDialogRequest&) {
        // A null folder switches back to local mode.
        w->config->set(setting_key::data_folder_path, nullptr);
        return true;
    };
    w->_show_config_dialog();
    QCOMPARE(w->db.get(), moved);
    // The switch back brings no new store and no further migration.
    QCOMPARE(migrations.count(), 1);
}

void TestWindowOpeners::transfer_export_quits_and_import_restarts()
{
    TempAppEnv env;
    Hooks h;
    auto w = loaded_window(h);
    QVERIFY(w);
    // A refused export shows no notice and does not exit.
    w->chrome().dialogs().transfer_export = [] { return false; };
    w->chrome()._on_transfer_export();
    QVERIFY(h.user.notices.isEmpty());
    QVERIFY(h.terminated.isEmpty());

    w->chrome().dialogs().transfer_import = [] { return true; };
    // An accepted import shows the information notice, starts one new process and ends this one
    // with code 0; the hooks record both steps instead of running them.
    w->chrome()._on_transfer_import();
    QCOMPARE(h.user.notice_lines(),
             QStringList{"information|Import zakończony|Dane zostały zaimportowane pomyślnie.\n\n"
                         "Aplikacja zostanie uruchomiona ponownie, aby zastosować zmiany.\n"});
    QCOMPARE(h.started.size(), 1);
    QCOMPARE(h.terminated, QList<int>{0});
}

void TestWindowOpeners::recipient_dialogs_reload_only_after_a_change()
{
    TempAppEnv env;
    Hooks h;
    auto w = loaded_window(h);
    QVERIFY(w);
    QCOMPARE(w->invoice_table().model().all_rows().size(), size_t(0));
    // A row written behind the window's back shows only after a reload.
    w->db->insert_invoice(test::make_invoice("5265877635-20260201-000009-AB"));
    bool changed = false;
    w->chrome().dialogs().jst_recipients = [&] { return changed; };
    // A dialog that reports no change leaves the model as it is.
    w->chrome()._show_jst_recipients_dialog();
    QCOMPARE(w->invoice_table().model().all_rows().size(), size_t(0));
    changed = true;
    w->chrome()._show_jst_recipients_dialog();
    // QTRY_COMPARE polls until the count matches or a timeout passes, because the reload after a
    // reported change need not finish before the call returns.
    QTRY_COMPARE(w->invoice_table().model().all_rows().size(), size_t(1));

    w->db->insert_invoice(test::make_invoice("5265877635-20260201-000010-AB"));
    QStringList asked;
    bool accepted = false;
    w->chrome().dialogs().recipient_assignment = [&](const QStringList& numbers) {
        asked = numbers;
        return accepted;
    };
    // The assignment dialog gets the numbers the window was given, here the single "X"; a rejected
    // dialog causes no reload.
    w->status()._show_assignment_dialog({"X"});
    QCOMPARE(asked, QStringList{"X"});
    QCOMPARE(w->invoice_table().model().all_rows().size(), size_t(1));
    accepted = true;
    w->status()._show_assignment_dialog({"X"});
    // Accepting reloads the model, which now shows the second invoice written behind the window.
    QTRY_COMPARE(w->invoice_table().model().all_rows().size(), size_t(2));
}

void TestWindowOpeners::help_menu_follows_the_active_ticket()
{
    TempAppEnv env;
    Hooks h;
    auto w = loaded_window(h);
    QVERIFY(w);
    QAction* reg = w->chrome().register_ticket_action();
    QAction* close = w->chrome().close_ticket_action();
    // The label has no icon until the first refresh adds one.
    QCOMPARE(reg->text(), QStringLiteral("Zarejestruj zgłoszenie")); // before the menu first opens
    // With no tickets, the refresh enables the register entry and hides the close entry.
    w->chrome()._refresh_help_menu_state();
    QCOMPARE(reg->text(), QStringLiteral("📋  Zarejestruj zgłoszenie"));
    QVERIFY(reg->isEnabled());
    QVERIFY(!close->isVisible());

    const QString path = StoragePaths(*w->config).get_database_path();
    // With a ticket that has no backend number, the label says a ticket is active without a
    // number, and registering is disabled.
    add_ticket(path, "T-1", "2026-02-01T10:00:00", QVariant());
    w->chrome()._refresh_help_menu_state();
    QCOMPARE(reg->text(), QStringLiteral("📋  Zgłoszenie aktywne"));
    QVERIFY(!reg->isEnabled());
    QVERIFY(close->isVisible());
    // The second ticket has the later created_at and a backend number padded with spaces, so the
    // label shows it trimmed as "#123".
    add_ticket(path, "T-2", "2026-02-02T10:00:00", QStringLiteral(" 123 ")); // the newer one is active
    w->chrome()._refresh_help_menu_state();
    QCOMPARE(reg->text(), QStringLiteral("📋  Zgłoszono: #123"));

    // "Nie" changes nothing.
    QStringList notified;
    // Records each backend notification as number@url and reports success.
    w->chrome().dialogs().notify_ticket_closed = [&](const QString& number, const QString& url, QString*) {
        notified << number + "@" + url;
        return true;
    };
    h.user.default_answer = false;
    // The window asks first; answering no leaves the ticket open and sends nothing.
    w->chrome()._close_active_ticket();
    QCOMPARE(h.user.questions.size(), 1);
    QCOMPARE(h.user.questions[0].title, QStringLiteral("Zamknij zgłoszenie"));
    QVERIFY(notified.isEmpty());
    QCOMPARE(reg->text(), QStringLiteral("📋  Zgłoszono: #123"));

    // "Tak" closes the newest ticket, tells the backend, and the older ticket becomes the active one.
    h.user.default_answer = true;
    // Answering yes closes T-2 and sends its trimmed number together with the close-ticket URL
    // from the remote-help settings group.
    w->chrome()._close_active_ticket();
    const Json group = w->config->get(setting_key::remote_help);
    QCOMPARE(notified,
             QStringList{"123@" + qstr(group[setting_key::remote_help_field::close_ticket_url].get<std::string>())});
    QCOMPARE(reg->text(), QStringLiteral("📋  Zgłoszenie aktywne"));
    // A ticket without a backend number closes locally only.
    w->chrome()._close_active_ticket();
    QCOMPARE(notified.size(), 1);
    QCOMPARE(reg->text(), QStringLiteral("📋  Zarejestruj zgłoszenie"));
    QVERIFY(!close->isVisible());
    // No active ticket remains in the store.
    QCOMPARE(TicketManager(path).get_active().value.has_value(), false);
}

QTEST_MAIN(TestWindowOpeners)
#include "test_window_openers.moc"
