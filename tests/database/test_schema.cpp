/*
 * Checks the schema that DatabaseManager creates and migrates. A new file must get the listed
 * tables, indexes and invoice column order, and opening it again must leave sqlite_master
 * unchanged. Older invoices tables must gain the missing columns, in list order, with defaults on
 * existing rows. A migration that cannot run must make init fail, and deleting an invoice must
 * drop its recipient assignment. The helpers read sqlite_master through a separate SqliteDb
 * connection, so the checks see what is on disk.
 */
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/db_manager.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

class TestSchema : public QObject
{
    Q_OBJECT

    QStringList _names(const QString& path, const char* type)
    {
        // The NOT LIKE filter leaves out SQLite's own objects, such as automatic indexes, so only
        // the manager's tables and indexes are compared.
        auto conn = SqliteDb::open(path, 5000);
        Statement st =
            conn->prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
        st.bind(1, QString::fromLatin1(type));
        QStringList names;
        while (st.step())
            names << st.text(0);
        return names;
    }

    QString _schema_dump(const QString& path)
    {
        auto conn = SqliteDb::open(path, 5000);
        // Type, name and full SQL of every object, sorted, so two dumps compare equal only if
        // nothing was added, dropped or altered.
        Statement st = conn->prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
        QStringList lines;
        while (st.step())
            lines << st.text(0) + "|" + st.text(1) + "|" + st.text(2);
        return lines.join('\n');
    }

private Q_SLOTS:
    void new_file_gets_every_table_index_and_column_order()
    {
        TempAppEnv env;
        const QString path = env.path("invoices.db");
        {
            // The manager stays open in this scope so its connection can be queried; the
            // sqlite_master checks run after it closes.
            DatabaseManager db(path);
            QVERIFY2(db.init_status().success, qPrintable(db.init_status().error));
            auto conn = db._get_connection();
            QStringList expected;
            for (const char* n : invoice_column_names())
                expected << QString::fromLatin1(n);
            QCOMPARE(conn->column_names("invoices"), expected);
            QCOMPARE(conn->column_names("support_tickets").size(), 11);
            QCOMPARE(conn->column_names("jst_recipients").size(), 14);
        }
        // The list has exactly ten tables, so an extra table fails this comparison as well as a
        // missing one.
        QCOMPARE(_names(path, "table"),
                 QStringList({"app_log", "change_log", "email_log", "invoice_recipient_assignments", "invoices",
                              "jst_recipients", "support_tickets", "sync_master", "sync_state", "workstations"}));
        const QStringList indexes = _names(path, "index");
        // Indexes are only checked for presence, so indexes beyond these do not fail the test.
        for (const char* idx :
             {"idx_printed_at", "idx_issue_date", "idx_error_at", "idx_emailed_at", "idx_custom_status_id",
              "idx_owner_nip", "idx_change_log_ksef", "idx_change_log_at", "idx_app_log_ts", "idx_app_log_type",
              "idx_jst_recipients_name_nip", "idx_jst_recipients_nip", "idx_tickets_status"})
            QVERIFY2(indexes.contains(QLatin1StringView(idx)), idx);

        // A second opening changes nothing.
        const QString before = _schema_dump(path);
        {
            DatabaseManager again(path);
            QVERIFY(again.init_status().success);
        }
        QCOMPARE(_schema_dump(path), before);
    }

    void older_files_are_migrated_in_list_order_data()
    {
        QTest::addColumn<QString>("create_sql");
        QTest::addColumn<int>("added");
        // Each row is an older invoices layout, and "added" is how many columns migration must
        // append to reach 29: 12 + 17 here, and 13 + 16 in the next row.
        QTest::newRow("first 12 columns")
            << "CREATE TABLE invoices (ksef_number TEXT PRIMARY KEY, invoice_number "
               "TEXT, issue_date TEXT, payment_date TEXT, amount TEXT, seller_name TEXT, "
               "seller_nip TEXT, buyer_name TEXT, buyer_nip TEXT, pdf_path TEXT, "
               "printed_at TIMESTAMP NULL, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)"
            << 17;
        QTest::newRow("owner_nip but no custom status")
            << "CREATE TABLE invoices (ksef_number TEXT PRIMARY KEY, invoice_number TEXT, issue_date TEXT, "
               "payment_date TEXT, amount TEXT, seller_name TEXT, seller_nip TEXT, buyer_name TEXT, buyer_nip TEXT, "
               "pdf_path TEXT, printed_at TIMESTAMP NULL, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, owner_nip "
               "TEXT)"
            << 16;
    }

    void older_files_are_migrated_in_list_order()
    {
        QFETCH(QString, create_sql);
        QFETCH(int, added);
        TempAppEnv env;
        const QString path = env.path("old.db");
        {
            auto conn = SqliteDb::open(path, 5000);
            conn->exec(create_sql.toStdString());
            // One existing row lets the test check the defaults that migration gives to old data.
            conn->exec("INSERT INTO invoices (ksef_number, issue_date) VALUES ('OLD-1', '01.02.2024')");
        }
        DatabaseManager db(path);
        QVERIFY2(db.init_status().success, qPrintable(db.init_status().error));
        const QStringList columns = db._get_connection()->column_names("invoices");
        QCOMPARE(columns.size(), 29);
        QStringList migration;
        // Columns from index 12 onward in the current list are those a 12-column table lacks; in
        // the 13-column case owner_nip already exists, so it is removed from the expected tail.
        for (int i = 12; i < INVOICE_COLUMN_COUNT; ++i)
            migration << QString::fromLatin1(invoice_column_names()[i]);
        if (added == 16)
            migration.removeOne("owner_nip");
        // mid() takes the last "added" columns, which must equal the expected list element by
        // element, so the new columns must be appended in list order.
        QCOMPARE(columns.mid(columns.size() - added), migration);
        const auto row = db.get_invoice("OLD-1").value;
        QVERIFY(row.has_value());
        // On the old row, migration must leave currency PLN, ksef_source import, and xml_path and
        // custom_status_id null.
        QCOMPARE(row->text(InvoiceColumn::currency), QStringLiteral("PLN"));
        QCOMPARE(row->text(InvoiceColumn::ksef_source), QStringLiteral("import"));
        QVERIFY(row->is_null(InvoiceColumn::xml_path));
        QVERIFY(row->is_null(InvoiceColumn::custom_status_id));
    }

    void a_migration_that_cannot_run_fails_the_store()
    {
        TempAppEnv env;
        const QString path = env.path("broken.db");
        {
            auto conn = SqliteDb::open(path, 5000);
            conn->exec("CREATE TABLE base (ksef_number TEXT)");
            // Here invoices is a view, so adding a column to it fails with an error other than a
            // duplicate column.
            conn->exec("CREATE VIEW invoices AS SELECT ksef_number FROM base");
            // A column addition that fails for another reason than an existing column is an error.
            QVERIFY_THROWS_EXCEPTION(SqliteError, conn->add_missing_columns("invoices", {{"xml_path", "TEXT"}}));
        }
        DatabaseManager db(path);
        // The same failure during the manager's own migration shows up only as an unsuccessful
        // init_status, not as an exception.
        QVERIFY(!db.init_status().success);
    }

    void deleting_an_invoice_removes_its_assignment()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        QCOMPARE(db.insert_invoice(make_invoice("KSEF-1")), InsertStatus::inserted);
        QCOMPARE(db.insert_invoice(make_invoice("KSEF-2")), InsertStatus::inserted);
        // The assignments rely on the new recipient getting id 1, the first row in an empty
        // jst_recipients table.
        db._write_transaction([](SqliteDb& conn) {
            conn.exec("INSERT INTO jst_recipients (name, nip) VALUES ('Szkoła', '1234563218')");
            conn.exec("INSERT INTO invoice_recipient_assignments (invoice_ksef_number, recipient_id) "
                      "VALUES ('KSEF-1', 1), ('KSEF-2', 1)");
        });
        // delete_invoices returns the number of rows removed; KSEF-1's assignment goes with it,
        // while the KSEF-2 assignment and the recipient remain.
        QCOMPARE(db.delete_invoices({"KSEF-1"}), 1);
        // A re-imported KSEF-1 must not inherit the old recipient; the other invoice and the unit stay.
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM invoice_recipient_assignments WHERE "
                                      "invoice_ksef_number = 'KSEF-1'"),
                 0);
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM invoice_recipient_assignments"), 1);
        QCOMPARE(count_of(db.db_path, "SELECT COUNT(*) FROM jst_recipients"), 1);
    }
};

QTEST_GUILESS_MAIN(TestSchema)
#include "test_schema.moc"
