/*
 * Checks the main window's start-up and invoice list. Pure start-up helpers are checked directly:
 * initial sort, default geometry, the start-up barrier, the retry policy and pagination text. Full
 * MainWindow instances are built in a temporary app environment over a real database filled by
 * make_store. services_for swaps in a load function driven by ScriptedLoads, which can fail a
 * scripted number of times before reading the real store, and a password login with a fixed
 * answer. Window slots wait on the lifecycle flags data_loaded and init_complete before inspecting
 * the table, cards, status bar and splash. Handlers normally run by timers, such as
 * _retry_data_load and _force_init_complete, are called directly.
 */
#include "common/db_test_util.h"
#include "common/gui/recording_user_interaction.h"
#include "common/test_env.h"
#include "gui/glyph_icon.h"
#include "gui/loading_overlay.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/startup_logic.h"
#include "gui/pagination_bar.h"
#include "gui/splash_screen.h"
#include "gui/stats_card.h"
#include "gui/status_indicators.h"
#include "gui/table_columns.h"
#include "main/resources.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include "gui/drop_zone.h"
#include "gui/filter_bar.h"
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>
#include <atomic>
#include <mutex>

using namespace mirelund;

namespace {

// The window's own database file, filled with invoices: every second one printed.
QString make_store(int rows)
{
    // Uses the same path the window will open, so the window reads exactly these rows.
    const QString path = StoragePaths(ConfigManager()).get_database_path();
    DatabaseManager db(path);
    QStringList printed;
    for (int i = 0; i < rows; ++i) {
        // Issued this month: the filter bar starts on the current month.
        InvoiceRecord inv = test::make_invoice(QString("5265877635-20260201-%1-AB").arg(i, 6, 10, QChar('0')),
                                               QDate::currentDate().toString("dd.MM.yyyy"));
        inv.invoice_number = QString("FV/%1").arg(i);
        // Shown in the table as "1 234,50", as the start-up slot checks.
        inv.amount_gross = "1234.5";
        db.insert_invoice(inv);
        // Odd indices are printed: 60 rows give 30 printed and 30 new, which the cards and the
        // status bar report.
        if (i % 2)
            printed << inv.ksef_number;
    }
    db.mark_multiple_as_printed(printed);
    // The file's connections are closed before the path is handed to the window.
    db.close_all();
    return path;
}

// Reads through the real store after a scripted number of failures.
struct ScriptedLoads
{
    // Failure messages are used front first, one per load call; once the list is empty, loads read
    // the real store.
    QStringList failures;
    // Counts every call, failed ones included. It is atomic and failures is guarded by lock, so
    // both can be used from whichever thread runs the load.
    std::atomic<int> loads{0};
    std::mutex lock;
};

// gate_asked is optional. When given, it is set as soon as the window calls the password login,
// which answers gate_answer without showing anything.
MainWindowServices services_for(ScriptedLoads* script, bool* gate_asked = nullptr, bool gate_answer = true)
{
    MainWindowServices s = default_main_window_services();
    s.ksef_auto_start_ms = -1;
    s.load_invoices = [script](DatabaseManager& db) {
        ++script->loads;
        {
            std::lock_guard g(script->lock);
            if (!script->failures.isEmpty()) {
                DbResult<std::vector<InvoiceRow>> r;
                // Builds a failing result by assigning a failure status with the next scripted
                // message and code 5 to the result's DbStatus base; this call does not touch the
                // database.
                static_cast<DbStatus&>(r) = DbStatus::failure(script->failures.takeFirst(), 5);
                return r;
            }
        }
        return db.get_all_invoices();
    };
    s.password_login = [gate_asked, gate_answer](ConfigManager&, const ThemePalette&) {
        if (gate_asked)
            *gate_asked = true;
        return gate_answer;
    };
    return s;
}

// Counts app_start rows in the app_log table of the given database file.
qint64 app_starts(const QString& path)
{
    return test::count_of(path, "SELECT COUNT(*) FROM app_log WHERE event_type = 'app_start'");
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void glyph_icon_size()
    {
        // The icon is the glyph size plus the last argument wide: 25 + 3 = 28 by 25 high, drawn at
        // point size 17.
        const QIcon icon = _create_segoe_icon(QString(QChar(0xE749)), "#6b7280", 25, false, 3);
        QCOMPARE(icon.availableSizes().value(0), QSize(28, 25));
        QCOMPARE(glyph_point_size(25), 17);
        // The glyph is drawn in the left square only.
        const QImage img = glyph_pixmap(QString(QChar(0xE749)), "#000000", 25, false, 3).toImage();
        int inked = 0;
        for (int y = 0; y < 25; ++y) {
            // Column 27 lies in the extra 3-pixel strip and must stay fully transparent; inked
            // pixels are counted only in the left 25 × 25 square.
            QCOMPARE(img.pixelColor(27, y).alpha(), 0);
            for (int x = 0; x < 25; ++x)
                inked += img.pixelColor(x, y).alpha() > 0;
        }
        QVERIFY(inked > 20);
    }

    void initial_sort_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        // The setting is JSON text: a number or a numeric string picks a column. 9 and null give
        // no column and ascending order. Issue date and payment date start newest first.
        QTest::newRow("default issue date, newest first") << "2" << int(COL_ISSUE_DATE) << false;
        QTest::newRow("ksef number") << "0" << int(COL_KSEF_NUMBER) << true;
        QTest::newRow("payment date") << "3" << int(COL_PAYMENT_DATE) << false;
        QTest::newRow("status") << "8" << int(COL_STATUS) << true;
        QTest::newRow("out of range") << "9" << -1 << true;
        QTest::newRow("null") << "null" << -1 << true;
        QTest::newRow("text number") << "\"1\"" << int(COL_INVOICE_NUMBER) << true;
    }
    void initial_sort()
    {
        QFETCH(QString, setting);
        QFETCH(int, column);
        QFETCH(bool, ascending);
        const InitialSort s = initial_sort_from_setting(Json::parse(setting.toStdString()));
        QCOMPARE(s.column.value_or(-1), column);
        QCOMPARE(s.ascending, ascending);
    }

    void default_geometry_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        // All three rows match the smaller of 1400 × 800 and the available size less 100 each way:
        // 1280 × 720 gives 1180 × 620. The window is always placed at (50, 50), and with no screen
        // at all it gets 100, 100, 1400 × 800.
        QTest::newRow("full hd") << QRect(0, 0, 1920, 1040) << QSize(1400, 800);
        QTest::newRow("720p") << QRect(0, 0, 1280, 720) << QSize(1180, 620);
        QTest::newRow("1024") << QRect(0, 0, 1024, 768) << QSize(924, 668);
    }
    void default_geometry()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QCOMPARE(default_window_geometry(available), QRect(QPoint(50, 50), size));
        QCOMPARE(default_window_geometry(std::nullopt), QRect(100, 100, 1400, 800));
    }

    void barrier_releases_each_job_once()
    {
        // The barrier waits on two jobs, first_load and migration_check. Each release reports true
        // only the first time per job, and take_completion reports true once, after pending
        // reaches zero.
        StartupBarrier b;
        QVERIFY(b.release(StartupBarrier::first_load));
        QVERIFY(!b.release(StartupBarrier::first_load)); // a retried load does not release again
        QCOMPARE(b.pending(), 1);
        QVERIFY(!b.take_completion());
        QVERIFY(b.release(StartupBarrier::migration_check));
        QCOMPARE(b.pending(), 0);
        QVERIFY(b.take_completion());
        QVERIFY(!b.take_completion()); // once
        // A forced barrier completes once; the shares released afterwards still count down to zero only.
        StartupBarrier forced;
        forced.force();
        QVERIFY(forced.take_completion());
        QVERIFY(!forced.take_completion());
        QVERIFY(forced.release(StartupBarrier::migration_check));
        QCOMPARE(forced.pending(), 1);
        QVERIFY(forced.release(StartupBarrier::first_load));
        QCOMPARE(forced.pending(), 0);
        QVERIFY(!forced.release(StartupBarrier::first_load));
        QCOMPARE(forced.pending(), 0);
        QVERIFY(!forced.take_completion());
    }

    void retry_policy()
    {
        LoadRetryPolicy p;
        // Only messages containing "locked", in any case, are retried, at most three times; the
        // fourth locked message is refused.
        QVERIFY(!p.should_retry("disk I/O error"));
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(p.should_retry("database is LOCKED"));
            QCOMPARE(p.retries, i);
        }
        QVERIFY(!p.should_retry("database is locked"));
        QCOMPARE(auto_load_kind("/a/b.zip"), QString("zip"));
        QCOMPARE(auto_load_kind("/a/b.xml"), QString("xml"));
        // The extension is matched case-sensitively, so ".XML" gives an empty kind.
        QCOMPARE(auto_load_kind("/a/b.XML"), QString());
    }

    void starts_loads_and_reveals_the_table()
    {
        test::TempAppEnv env;
        {
            ConfigManager c;
            // An unknown theme name: the window must fall back to "jasny" while the stored setting
            // stays as written. A page size of 25 splits 60 rows over three pages.
            c.set(setting_key::theme, "nie-ma-takiego");
            c.set(setting_key::default_page_size, 25);
        }
        const QString path = make_store(60);
        ScriptedLoads store;
        QImage img(100, 100, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        SplashScreen splash(img);
        splash.show();
        // Built without a start file and with a transparent splash. The window is visible at once,
        // with the loading overlay on page 0 of the table stack until data arrives.
        MainWindow w(QString(), &splash, false, false, QString(), services_for(&store));
        QVERIFY(w.isVisible());
        QCOMPARE(w.windowTitle().left(10), QString("Mirelund v"));
        QCOMPARE(w.chrome().current_theme(), QString("jasny"));
        QCOMPARE(w.config->get_string(setting_key::theme), QString("nie-ma-takiego")); // the setting stays
        QVERIFY(w.minimumSize() == QSize(1200, 600));
        QCOMPARE(w.invoice_table().widgets().table_stack->currentIndex(), 0);
        QVERIFY(w.invoice_table().widgets().loading_overlay->running());
        QCOMPARE(w.invoice_table().table().horizontalHeaderItem(COL_CHECKBOX)->text(), QString());
        QCOMPARE(w.invoice_table().table().horizontalHeaderItem(COL_STATUS)->text(), QString("Status"));
        QVERIFY(w.invoice_table().widgets().nip_selector->isVisible()); // shown at start-up even without a tax ID
        QVERIFY(!w._netdb_indicator->isVisible());

        QTRY_VERIFY(w.lifecycle().data_loaded());
        QCOMPARE(w.invoice_table().widgets().table_stack->currentIndex(), 1);
        QVERIFY(!w.invoice_table().widgets().loading_overlay->running());
        QCOMPARE(int(w.invoice_table().model().all_rows().size()), 60);
        QCOMPARE(w.invoice_table().model().index_size(), 60);
        QCOMPARE(w.invoice_table().table().rowCount(), 25);
        // 60 rows with 25 per page: "1-25 z 60", and 25 table rows on screen.
        QCOMPARE(w.invoice_table().widgets().pagination_bar->range_text(), QString("1-25 z 60"));
        QCOMPARE(w.invoice_table().widgets().card_total->value(), QString("60"));
        QCOMPARE(w.invoice_table().widgets().card_new->value(), QString("30"));
        // The cell shows a shortened KSeF number; the full one is 10 + 1 + 8 + 1 + 6 + 1 + 2 = 29
        // characters, as the clipboard check later confirms.
        QCOMPARE(w.invoice_table().table().item(0, COL_KSEF_NUMBER)->text(), QString("5265 : 00000-AB"));
        QCOMPARE(w.invoice_table().table().item(0, COL_AMOUNT_GROSS)->text(), QString("1 234,50"));
        QVERIFY(w.statusBar()->currentMessage().startsWith("Gotowe  •  Faktury: 60  •  Nowe: 30  •  Wydrukowane: 30"));
        QTRY_VERIFY(w.lifecycle().init_complete());
        QCOMPARE(w.lifecycle().pending_threads(), 0);
        // The splash closes shortly after the barrier completes, and one app_start event is then
        // logged.
        QTRY_VERIFY(!splash.isVisible()); // 300 ms after the barrier
        QTRY_COMPARE(app_starts(path), 1);
    }

    void list_pipeline_in_the_window()
    {
        test::TempAppEnv env;
        make_store(60);
        ScriptedLoads store;
        MainWindow w(QString(), nullptr, false, false, QString(), services_for(&store));
        QTRY_VERIFY(w.lifecycle().data_loaded());

        // A header click sorts ascending with an arrow; a second one flips it.
        w.invoice_table()._on_header_clicked(COL_INVOICE_NUMBER);
        QCOMPARE(w.invoice_table().table().horizontalHeaderItem(COL_INVOICE_NUMBER)->text(), QString("Nr Faktury ▲"));
        QCOMPARE(w.invoice_table().table().item(0, COL_INVOICE_NUMBER)->text(), QString("FV/0"));
        w.invoice_table()._on_header_clicked(COL_INVOICE_NUMBER);
        QCOMPARE(w.invoice_table().table().horizontalHeaderItem(COL_INVOICE_NUMBER)->text(), QString("Nr Faktury ▼"));
        QCOMPARE(w.invoice_table().table().item(0, COL_INVOICE_NUMBER)->text(), QString("FV/9"));

        // The card "printed" filters; the cards keep counting every invoice.
        w.invoice_table()._filter_invoices("printed");
        QVERIFY(w.invoice_table().widgets().card_printed->is_active() &&
                !w.invoice_table().widgets().card_total->is_active());
        QCOMPARE(int(w.invoice_table().filtered_rows().size()), 30);
        QVERIFY(w.statusBar()->currentMessage().endsWith("Wyfiltrowane: 30"));
        QCOMPARE(w.invoice_table().widgets().card_total->value(), QString("60"));

        // A click on the KSeF cell copies the full number.
        w.invoice_table()._on_cell_clicked(0, COL_KSEF_NUMBER);
        QCOMPARE(QGuiApplication::clipboard()->text(), w.invoice_table()._get_ksef_number(0));
        QCOMPARE(w.invoice_table()._get_ksef_number(0).size(), 29);

        // The header box ticks every row of the page and selects them; again unticks all.
        w.invoice_table()._toggle_all_checkboxes();
        QCOMPARE(int(w.invoice_table()._get_checked_rows().size()), w.invoice_table().table().rowCount());
        QCOMPARE(w.invoice_table().table().selectionModel()->selectedRows().size(),
                 w.invoice_table().table().rowCount());
        w.invoice_table()._toggle_all_checkboxes();
        QVERIFY(w.invoice_table()._get_checked_rows().isEmpty());
        QVERIFY(w.invoice_table().table().selectionModel()->selectedRows().isEmpty());
        // Ticking one box selects its row.
        w.invoice_table().table().item(1, COL_CHECKBOX)->setCheckState(Qt::Checked);
        QCOMPARE(w.invoice_table().table().selectionModel()->selectedRows().value(0).row(), 1);

        // Nothing matches: the "Brak faktur" placeholder without the drop zone.
        w.invoice_table().widgets().filter_bar->filter_number->setText("nie ma takiej");
        w.invoice_table()._apply_all_filters();
        QVERIFY(w.invoice_table().widgets().empty_state->isVisible());
        QCOMPARE(w.invoice_table().widgets().empty_state_title->text(), QString("Brak faktur"));
        QVERIFY(!w.invoice_table().widgets().drop_zone->isVisible());
        QCOMPARE(w.invoice_table().table().rowCount(), 0);
    }

    void locked_first_load_is_retried_then_final_failure_is_shown()
    {
        test::TempAppEnv env;
        make_store(3);
        ScriptedLoads store;
        // Two locked failures: the first load fails, retries becomes 1 and the overlay stays,
        // though the barrier still completes without a splash. The first direct retry takes the
        // second failure (retries 2), and the next one reads the 3 real rows.
        store.failures = {"database is locked", "database is locked"};
        MainWindow w(QString(), nullptr, false, false, QString(), services_for(&store));
        // The first failure releases the barrier but keeps the overlay until a load succeeds.
        QTRY_VERIFY(w.lifecycle().data_load_retries() == 1);
        QCOMPARE(w.invoice_table().widgets().table_stack->currentIndex(), 0);
        QTRY_VERIFY(w.lifecycle().init_complete()); // no splash: the barrier still completes
        w.lifecycle()._retry_data_load();           // the timer's work, without waiting 3 s
        QCOMPARE(w.lifecycle().data_load_retries(), 2);
        // A failed retry must not lower the thread count below zero.
        QCOMPARE(w.lifecycle().pending_threads(), 0); // never below zero
        w.lifecycle()._retry_data_load();
        QVERIFY(w.lifecycle().data_loaded());
        QCOMPARE(w.invoice_table().widgets().table_stack->currentIndex(), 1);
        QCOMPARE(int(w.invoice_table().model().all_rows().size()), 3);

        // A failure without "locked" is final: empty list, message in the status bar.
        w.lifecycle()._on_data_error("disk I/O error");
        QVERIFY(w.invoice_table().model().all_rows().empty());
        QCOMPARE(w.statusBar()->currentMessage(), QString("Błąd: disk I/O error"));
    }

    void time_limit_reveals_the_table_when_the_load_hangs()
    {
        test::TempAppEnv env;
        ScriptedLoads store;
        MainWindow w(QString(), nullptr, false, false, QString(), services_for(&store));
        // No make_store here, so the load returns an empty list.
        QTRY_VERIFY(w.lifecycle().data_loaded());
        // Pretend the load never reported: put the overlay back and fire the limit.
        w.invoice_table().widgets().table_stack->setCurrentIndex(0);
        w.lifecycle()._force_init_complete();
        QVERIFY(w.lifecycle().init_complete());
        QCOMPARE(w.invoice_table().widgets().table_stack->currentIndex(), 1);
        QVERIFY(!w.invoice_table().widgets().loading_overlay->running());
        QVERIFY(w.invoice_table().widgets().empty_state->isVisible()); // the welcome placeholder over an empty table
    }

    void cancelled_password_gate_ends_with_code_zero()
    {
        test::TempAppEnv env;
        {
            ConfigManager c;
            // With a hash and salt stored, the gate runs. The login answers false, so construction
            // throws ExitRequested with code 0 before any load or app_start entry.
            c.set(setting_key::password_enabled, true);
            c.set(setting_key::password_hash, "abc");
            c.set(setting_key::password_salt, "def");
        }
        ScriptedLoads store;
        bool asked = false;
        try {
            MainWindow w(QString(), nullptr, false, false, QString(), services_for(&store, &asked, false));
            QFAIL("the construction should have ended");
        } catch (const ExitRequested& e) {
            QCOMPARE(e.code, 0);
        }
        QVERIFY(asked);
        QCOMPARE(store.loads.load(), 0);
        QCOMPARE(app_starts(StoragePaths(ConfigManager()).get_database_path()), 0);
    }

    void password_gate_without_hash_lets_the_start_go_on()
    {
        test::TempAppEnv env;
        {
            ConfigManager c;
            // Password enabled but no hash stored: the gate is skipped, the login is never asked,
            // and the window opens.
            c.set(setting_key::password_enabled, true);
        }
        ScriptedLoads store;
        bool asked = false;
        MainWindow w(QString(), nullptr, false, false, QString(), services_for(&store, &asked, false));
        QVERIFY(!asked);
        QVERIFY(w.isVisible());
    }

    void settings_file_problem_is_told_once_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("notices");
        // Each row is the config file's content and the substrings its single notice must hold. A
        // sound file gives no notice, truncated JSON mentions the defaults, and a number as
        // data_folder_path names the key.
        QTest::newRow("sound file") << QByteArray("{\"theme\": \"ciemny\"}") << QStringList{};
        QTest::newRow("damaged file") << QByteArray("{\"theme\": ") << QStringList{"ustawieniami domyślnymi"};
        QTest::newRow("number as data folder")
            << QByteArray("{\"data_folder_path\": 12345}") << QStringList{"(data_folder_path)"};
    }
    void settings_file_problem_is_told_once()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, notices);
        test::TempAppEnv env;
        test::touch_file(env.app_folder() + "/config.json", file);
        ScriptedLoads store;
        MainWindowServices services = services_for(&store);
        test::RecordingUserInteraction user;
        // Notices go to a recorder, so their text can be read and each one can be checked to be
        // shown over the already visible window.
        services.ui = &user;
        MainWindow w(QString(), nullptr, false, false, QString(), std::move(services));
        QTRY_VERIFY(w.lifecycle().data_loaded());
        // The short wait lets late notices arrive, so a second copy of the warning would change
        // the count.
        QTest::qWait(50);
        for (const auto& n : user.notices)
            QVERIFY(n.over_shown_window);
        const QStringList boxes = user.notice_lines();
        QCOMPARE(boxes.size(), notices.size());
        if (notices.isEmpty())
            return;
        QVERIFY2(boxes.front().startsWith("warning|Uszkodzony plik ustawień|"), qPrintable(boxes.front()));
        QVERIFY2(boxes.front().contains(notices.front()), qPrintable(boxes.front()));
        // A damaged file leaves exactly one "config.json.damaged-*" copy, and the notice names it.
        const QStringList copies = QDir(env.app_folder()).entryList({"config.json.damaged-*"});
        QCOMPARE(copies.size(), 1);
        QVERIFY2(boxes.front().contains(copies.front()), qPrintable(boxes.front())); // the copy is named
    }

    void async_callback_runs_on_the_gui_thread()
    {
        test::TempAppEnv env;
        ScriptedLoads store;
        MainWindow w(QString(), nullptr, false, false, QString(), services_for(&store));
        std::atomic<bool> on_gui{false};
        QThread* gui = QThread::currentThread();
        // The signal is emitted from a plain std::thread; the flag proves the callable ran on the
        // thread that built the window.
        std::thread([&] { Q_EMIT w._async_callback([&] { on_gui = QThread::currentThread() == gui; }); }).join();
        QTRY_VERIFY(on_gui);
    }

    void pagination_labels_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("label");
        // 120 rows at 50 per page make 3 pages, the last one being 101-120. A size of 0 puts every
        // row on one page, page 7 is clamped to 3, and an empty list still shows page 1 of 1.
        QTest::newRow("empty") << 0 << 1 << 50 << "0 z 0"
                               << "Strona 1 z 1";
        QTest::newRow("last page") << 120 << 3 << 50 << "101-120 z 120"
                                   << "Strona 3 z 3";
        QTest::newRow("all rows") << 120 << 1 << 0 << "1-120 z 120"
                                  << "Strona 1 z 1";
        QTest::newRow("page clamped") << 120 << 7 << 50 << "101-120 z 120"
                                      << "Strona 3 z 3";
    }
    void pagination_labels()
    {
        QFETCH(int, total);
        QFETCH(int, page);
        QFETCH(int, size);
        QFETCH(QString, range);
        QFETCH(QString, label);
        const PaginationView v = pagination_view(total, page, size);
        QCOMPARE(v.range_text, range);
        QCOMPARE(v.page_text, label);
        // The back and forward flags follow the clamped page, not the one requested.
        QCOMPARE(v.can_go_back, v.page > 1);
        QCOMPARE(v.can_go_forward, v.page < v.page_count);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
