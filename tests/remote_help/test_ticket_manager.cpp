/*
 * Tests TicketManager against a real SQLite file in a temporary environment. One test builds an
 * older support_tickets table by hand and checks that setup appends the osticket_id column and
 * creates the status index; the other inserts rows under a fixed clock and checks which ones
 * expire_stale closes.
 */
#include "common/test_env.h"
#include "remote_help/ticket_manager.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

class TestTicketManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void table_is_created_and_migrated()
    {
        TempAppEnv env;
        const QString path = env.path("invoices.db");
        {
            // The inner block ends this connection before TicketManager opens the same file.
            auto conn = SqliteDb::open(path, 5000);
            // Ten columns without osticket_id, so setup must append it as the eleventh.
            conn->exec("CREATE TABLE support_tickets (id INTEGER PRIMARY KEY AUTOINCREMENT, ticket_id TEXT UNIQUE NOT "
                       "NULL, created_at TEXT NOT NULL, nip TEXT, computer_name TEXT, hardware_id_short TEXT, "
                       "rustdesk_id TEXT, rustdesk_password TEXT, status TEXT DEFAULT 'open', closed_at TEXT)");
        }
        TicketManager tickets(path);
        QVERIFY(tickets.create_status().success);
        QVERIFY(tickets.create_tables().success); // repeating changes nothing
        auto conn = SqliteDb::open(path, 5000);
        QCOMPARE(conn->column_names("support_tickets").last(), QStringLiteral("osticket_id"));
        QCOMPARE(conn->column_names("support_tickets").size(), 11);
        QCOMPARE(conn->query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tickets_status'"), 1);
    }

    void expire_stale_closes_only_old_open_tickets()
    {
        TempAppEnv env;
        const QString path = env.path("invoices.db");
        TicketManager tickets(path);
        const auto now = std::chrono::system_clock::now();
        // The clock is pinned to the same now used for the rows, so their ages are exact whole
        // hours.
        tickets.set_clock([&] { return now; });
        {
            auto conn = SqliteDb::open(path, 5000);
            Statement st =
                conn->prepare("INSERT INTO support_tickets (ticket_id, created_at, status) VALUES (?1, ?2, ?3)");
            const auto add = [&](const char* id, int hours_ago, const char* status) {
                st.bind(1, QString(id))
                    .bind(2, local_iso_text(now - std::chrono::hours(hours_ago)))
                    .bind(3, QString(status))
                    .exec();
                // reset() lets the same prepared statement be bound and run again for the next
                // row.
                st.reset();
            };
            // With a 48 h limit only TKT-OLD qualifies: TKT-NEW is 47 h old and TKT-CLOSED is
            // already closed, so value is 1.
            add("TKT-OLD", 49, "open");
            add("TKT-NEW", 47, "open");
            add("TKT-CLOSED", 60, "closed");
        }
        const auto closed = tickets.expire_stale(48);
        QVERIFY(closed.success);
        QCOMPARE(closed.value, 1);
        auto conn = SqliteDb::open(path, 5000);
        QCOMPARE(
            conn->query_text("SELECT group_concat(ticket_id || ':' || status || ':' || (closed_at IS NOT NULL), ',') "
                             "FROM (SELECT * FROM support_tickets ORDER BY id)"),
            QStringLiteral("TKT-OLD:closed:1,TKT-NEW:open:0,TKT-CLOSED:closed:0"));
    }
};

QTEST_GUILESS_MAIN(TestTicketManager)
#include "test_ticket_manager.moc"
