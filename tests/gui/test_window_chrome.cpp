#include "common/test_env.h"
#include "database/sqlite_db.h"
#include "gui/main_window/main_window.h"
#include "gui/table_columns.h"
#include "platform/single_instance.h"
#include "utils/config_manager.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QtTest>
#include <atomic>

using namespace mirelund;
using mirelund::test::TempAppEnv;

namespace {
struct Hooks
{
    QList<int> terminated;
    QStringList started;
    std::function<void()> on_start;
};

MainWindowServices services(Hooks* h)
{
    MainWindowServices s = default_main_window_services();
    s.password_login = [](ConfigManager&, const ThemePalette&) { return true; };
    s.terminate_process = [h](int code) { h->terminated << code; };
    s.start_process = [h](const QString& program, const QStringList&, QString*) {
        h->started << program;
        if (h->on_start)
            h->on_start();
        return true;
    };
    return s;
}

int fitted_sum(QTableWidget* t)
{
    int sum = 0;
    for (int c = 1; c <= 12; ++c)
        if (!t->isColumnHidden(c))
            sum += t->columnWidth(c);
    return sum;
}
} // namespace

class TestWindowChrome : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void quit_lands_queued_writes();
    void restart_frees_guard_first();
    void columns_fill_viewport_and_state_round_trips();
    void theme_switch_restyles_and_persists();
};

void TestWindowChrome::quit_lands_queued_writes()
{
    TempAppEnv env;
    Hooks h;
    MainWindow w(QString(), nullptr, false, false, QString(), services(&h));
    QVERIFY(!w._tray); // offscreen: no tray host, so closing is a real quit
    InvoiceRecord r;
    r.issue_date = "2026-02-01";
    QStringList numbers;
    for (int i = 0; i < 30; ++i) {
        r.ksef_number = QString("5265877635-20260201-%1-AB").arg(i, 10, 10, QChar('0'));
        r.invoice_number = QString("FV/%1").arg(i);
        QVERIFY(w.db->insert_invoice(r) == InsertStatus::inserted);
        numbers << r.ksef_number;
    }
    const QString path = w.db->db_path;
    DatabaseManager* db = w.db.get();
    std::atomic<bool> go{false};
    db->submit_write([&] {
        while (!go.load())
            QThread::msleep(1);
        return WriteResult();
    });
    for (const QString& n : numbers)
        db->submit_write([db, n] { return WriteResult(db->mark_multiple_as_printed({n})); });
    go = true;
    w.close(); // the user closes the window
    QCOMPARE(h.terminated, QList<int>{0});
    auto conn = SqliteDb::open(path, 1000, SqliteDb::OpenMode::read_only);
    QCOMPARE(conn->query_int("SELECT COUNT(*) FROM invoices WHERE printed_at IS NOT NULL"), 30);
    QCOMPARE(conn->query_int("SELECT COUNT(*) FROM app_log WHERE event_type = 'app_stop'"), 1);
}

void TestWindowChrome::restart_frees_guard_first()
{
    TempAppEnv env;
    platform::SingleInstance guard(QStringLiteral("Mirelund-Test-Restart"));
    QVERIFY(guard.acquire());
    Hooks h;
    bool new_process_first = false;
    h.on_start = [&] {
        platform::SingleInstance next(QStringLiteral("Mirelund-Test-Restart"));
        new_process_first = next.acquire();
    };
    MainWindowServices s = services(&h);
    s.release_single_instance = [&guard] { guard.release(); };
    MainWindow w(QString(), nullptr, false, false, QString(), s);
    w._restart_app();
    QCOMPARE(h.started.size(), 1);
    QVERIFY(new_process_first);
    QCOMPARE(h.terminated, QList<int>{0});
}

void TestWindowChrome::columns_fill_viewport_and_state_round_trips()
{
    TempAppEnv env;
    Hooks h;
    QByteArray geometry;
    {
        MainWindow w(QString(), nullptr, false, false, QString(), services(&h));
        w.resize(1400, 800);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(fitted_sum(w.table), w.table->viewport()->width() - 48 - 100);
        w._toggle_column_visibility(COL_CURRENCY, false);
        QCOMPARE(fitted_sum(w.table), w.table->viewport()->width() - 48 - 100);
        // A drag keeps the dragged width; the others share the rest.
        w.table->horizontalHeader()->resizeSection(COL_SELLER, 300);
        QCOMPARE(w.table->columnWidth(COL_SELLER), 300);
        QCOMPARE(fitted_sum(w.table), w.table->viewport()->width() - 48 - 100);
        w.close();
        QCOMPARE(h.terminated, QList<int>{0});
        geometry = w.saveGeometry();
    }
    ConfigManager cfg;
    QCOMPARE(cfg.get("table_column_widths")["8"].get<int>(), 300);
    QCOMPARE(cfg.get("table_hidden_columns").dump(), std::string("[7]"));
    QVERIFY(!cfg.get_string("window_geometry").isEmpty());

    MainWindow again(QString(), nullptr, false, false, QString(), services(&h));
    QVERIFY(again.table->isColumnHidden(COL_CURRENCY));
    QCOMPARE(again._columns.weight(COL_SELLER), 300);
    QCOMPARE(again.size(), QSize(1400, 800));
}

void TestWindowChrome::theme_switch_restyles_and_persists()
{
    TempAppEnv env;
    Hooks h;
    MainWindow w(QString(), nullptr, false, false, QString(), services(&h));
    const QString before = w.styleSheet();
    const QString current = w._current_theme;
    const QString other = current == "ciemny" ? "jasny" : "ciemny";
    w._switch_theme(other);
    QCOMPARE(w._current_theme, other);
    QVERIFY(w.styleSheet() != before);
    QCOMPARE(w.styleSheet(), generate_stylesheet(theme_palette(other)));
    QCOMPARE(ConfigManager().get_string("theme"), other);
    // The same theme again writes nothing.
    w.setStyleSheet(QString());
    w._switch_theme(other);
    QVERIFY(w.styleSheet().isEmpty());
}

QTEST_MAIN(TestWindowChrome)
#include "test_window_chrome.moc"
