#include "common/db_test_util.h"
#include "common/gui/recording_user_interaction.h"
#include "common/gui/window_env.h"
#include "common/test_env.h"
#include "database/jst_recipients_manager.h"
#include "gui/main_window/main_window.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QSemaphore>
#include <QTableWidget>
#include <QtTest>

using namespace mirelund;

namespace {

const QString K0 = "5265877635-20260201-000000-AB";
const QString K1 = "5265877635-20260201-000001-AB";

// The window's own database file with two new invoices issued this month (the filter's default).
QString make_store()
{
    const QString path = StoragePaths(ConfigManager()).get_database_path();
    DatabaseManager db(path);
    for (const QString& k : {K0, K1})
        db.insert_invoice(test::make_invoice(k, QDate::currentDate().toString("dd.MM.yyyy")));
    db.close_all();
    return path;
}

// Makes every later status write of the file fail inside its transaction.
void refuse_updates(const QString& path)
{
    auto conn = SqliteDb::open(path, 5000, SqliteDb::OpenMode::read_write);
    conn->exec("CREATE TRIGGER refuse BEFORE UPDATE ON invoices BEGIN SELECT RAISE(ABORT, 'refused'); END");
}

// The user: confirms every status change; the boxes shown read "ok:<title>" (information) or
// "failure:<title>" (warning).
struct Boxes
{
    test::RecordingUserInteraction ui;
    Boxes() { ui.default_answer = true; }
    QStringList shown() const
    {
        QStringList out;
        for (const auto& n : ui.notices)
            out << (n.kind == NoticeKind::Information ? "ok:" : "failure:") + n.title;
        return out;
    }
};

// The window on the current environment's store, its first load done, its boxes recorded.
std::unique_ptr<MainWindow> loaded_window(Boxes& boxes)
{
    return test::open_loaded_window(test::gate_free_services(&boxes.ui));
}

QVariant cached(MainWindow& w, const QString& k, const char* field)
{
    return w.invoice_table().model().find(k)->value(QString::fromLatin1(field));
}

} // namespace

class TestStatusWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The change shows at once; the failing write reloads the stored state and reports the failure,
    // never a success.
    void failing_write_rolls_back_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("mark printed") << "printed_at";
        QTest::newRow("custom status") << "custom_status_id";
    }
    void failing_write_rolls_back()
    {
        QFETCH(QString, field);
        test::TempAppEnv env;
        const QString path = make_store();
        refuse_updates(path);
        Boxes boxes;
        const auto w = loaded_window(boxes);
        QVERIFY(w);
        if (field == "printed_at")
            w->status()._mark_as_printed_without_printing({K0});
        else
            w->status()._set_custom_status({K0}, 2);
        QVERIFY(!cached(*w, K0, field.toLatin1()).isNull());
        QCOMPARE(w->invoice_table().pending_status().size(), 1);
        QTRY_COMPARE(w->invoice_table().pending_status().size(), 0);
        QVERIFY(cached(*w, K0, field.toLatin1()).isNull());
        if (field == "printed_at")
            QCOMPARE(boxes.shown(), QStringList{"failure:Błąd zapisu"});
    }

    // A reload that lands while the write waits in the writer's queue keeps the change on screen and
    // out of "print new"; the menu's captured numbers still name the invoices picked.
    void reload_racing_pending_write()
    {
        test::TempAppEnv env;
        const QString path = make_store();
        Boxes boxes;
        const auto w = loaded_window(boxes);
        QVERIFY(w);
        QSemaphore gate;
        w->db->submit_write([&gate] {
            gate.acquire();
            return WriteResult();
        });

        w->invoice_table().table().selectRow(1);
        const QString picked = w->invoice_table()._get_ksef_number(1);
        const std::vector<MenuEntry> menu =
            w->status()._build_context_menu_entries(w->invoice_table()._context_row_set());
        const auto it = std::find_if(menu.begin(), menu.end(),
                                     [](const MenuEntry& e) { return e.action == StatusAction::mark_printed; });
        QVERIFY(it != menu.end());
        QCOMPARE(it->ksef_numbers, QStringList{picked});

        // The sort column's header again: the table refills in another order.
        w->invoice_table()._on_header_clicked(*w->invoice_table().model().sort_column());
        w->_refresh_data();
        w->status()._run_status_action(*it->action, it->ksef_numbers);
        QVERIFY(!cached(*w, picked, "printed_at").isNull());
        w->_refresh_data(); // reads the database before the write ran
        QVERIFY(!cached(*w, picked, "printed_at").isNull());
        QVERIFY(w->invoice_table().pending_status().has_pending_printed(picked));
        QVERIFY(boxes.shown().isEmpty()); // nothing is reported before the write ends

        gate.release();
        QTRY_COMPARE(boxes.shown(), QStringList{"ok:Zaktualizowano"});
        QVERIFY(w->invoice_table().pending_status().empty());
        w->_refresh_data();
        QVERIFY(!cached(*w, picked, "printed_at").isNull());
        const QString other = picked == K0 ? K1 : K0;
        QVERIFY(cached(*w, other, "printed_at").isNull());
        QCOMPARE(test::count_of(path, "SELECT COUNT(*) FROM invoices WHERE printed_at IS NOT NULL"), 1);
    }

    // A status view re-filters at once: under "new" a row marked printed leaves the table.
    void status_view_refilters()
    {
        test::TempAppEnv env;
        make_store();
        Boxes boxes;
        const auto w = loaded_window(boxes);
        QVERIFY(w);
        w->invoice_table()._filter_invoices("new");
        QVERIFY(w->invoice_table()._is_status_dependent_view());
        QCOMPARE(w->invoice_table().table().rowCount(), 2);
        w->status()._mark_as_printed_without_printing({K0, K1});
        QCOMPARE(w->invoice_table().table().rowCount(), 0);
        QTRY_COMPARE(boxes.shown().size(), 1);
    }

    // Another station's error mark reaches the cached row; this station's custom status stays.
    void change_log_rows_update_cached_status()
    {
        test::TempAppEnv env;
        const QString path = make_store();
        Boxes boxes;
        const auto w = loaded_window(boxes);
        QVERIFY(w);
        w->invoice_table().model().find(K0)->set_value("custom_status_id", 3);
        auto conn = SqliteDb::open(path, 5000, SqliteDb::OpenMode::read_write);
        conn->exec("UPDATE invoices SET error_at = '2026-02-01T10:00:00', custom_status_id = 5");
        ChangeLogRow change;
        change.ksef_number = K0;
        change.field_name = "error_at";
        ChangeLogRow unknown;
        unknown.ksef_number = "NOT-LOADED";
        w->invoice_table()._apply_incremental_changes({change, change, unknown});
        QCOMPARE(cached(*w, K0, "error_at").toString(), QString("2026-02-01T10:00:00"));
        QCOMPARE(cached(*w, K0, "custom_status_id").toInt(), 3);
        QVERIFY(cached(*w, K1, "error_at").isNull()); // not named in the change log
    }

    void unassign_is_all_or_nothing()
    {
        test::TempAppEnv env;
        const QString path = make_store();
        Boxes boxes;
        const auto w = loaded_window(boxes);
        QVERIFY(w);
        JSTRecipientsManager recipients(*w->db);
        RecipientFields r;
        r.name = "Szkoła 1";
        r.nip = "1234567890";
        const auto id = recipients.add_recipient(r);
        QVERIFY(id.success && id.value);
        w->status()._quick_assign_recipient({K0, K1}, *id.value);
        QCOMPARE(w->invoice_table().assignments().size(), 2);

        auto conn = SqliteDb::open(path, 5000, SqliteDb::OpenMode::read_write);
        conn->exec("CREATE TRIGGER refuse_second BEFORE DELETE ON invoice_recipient_assignments "
                   "WHEN OLD.invoice_ksef_number = '" +
                   K1.toStdString() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        w->status()._unassign_recipients({K0, K1});
        QCOMPARE(boxes.shown(), QStringList{"failure:Błąd zapisu"});
        QCOMPARE(test::count_of(path, "SELECT COUNT(*) FROM invoice_recipient_assignments"), 2);
        conn->exec("DROP TRIGGER refuse_second");
        w->status()._unassign_recipients({K0, K1});
        QCOMPARE(test::count_of(path, "SELECT COUNT(*) FROM invoice_recipient_assignments"), 0);
        QVERIFY(w->invoice_table().assignments().isEmpty());
    }
};

QTEST_MAIN(TestStatusWindow)
#include "test_status_window.moc"
