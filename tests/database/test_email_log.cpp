/*
 * Checks EmailLogManager, which records sent or failed mails with their KSeF invoice numbers
 * stored as a JSON array text column. Reads come back newest first by sent_at, which the cases set
 * by hand because the column has one-second resolution. The cases also cover decoding malformed
 * number columns and the per-address list of recipients.
 */
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/email_log_manager.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

class TestEmailLog : public QObject
{
    Q_OBJECT

    // sent_at has one-second resolution; tests set it to order rows.
    static void set_sent_at(DatabaseManager& db, qint64 id, const char* when)
    {
        db._write_transaction([&](SqliteDb& conn) {
            conn.prepare("UPDATE email_log SET sent_at = ?1 WHERE id = ?2")
                .bind(1, QString::fromLatin1(when))
                .bind(2, id)
                .exec();
        });
    }

private Q_SLOTS:
    void log_and_read_back()
    {
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        EmailLogManager log(db);
        QVERIFY(log.create_tables().success);

        // Arguments in order: address, name, subject, body, attachment count, invoice numbers; the
        // value returned is the new row's id.
        const auto first =
            log.log_email("ksiegowosc@gmina.pl", "Gmina", "Faktury", "Dzień dobry", 2, {"A-1", "Zażółć \"B\""});
        QVERIFY2(first.success, qPrintable(first.error));
        // Status and error message follow the numbers; when status is left out, the first row
        // reads back as "sent".
        const auto failed =
            log.log_email("x@y.pl", QString(), "Raport", QString(), 0, {}, "failed", "535 Authentication failed");
        QVERIFY(failed.value > first.value);

        {
            auto conn = SqliteDb::open(db.db_path, 5000);
            // Stored JSON uses ", " between items and escapes the inner quotes.
            QCOMPARE(conn->query_text("SELECT invoice_ksef_numbers FROM email_log WHERE id = 1"),
                     QString::fromUtf8("[\"A-1\", \"Zażółć \\\"B\\\"\"]"));
            QCOMPARE(conn->query_text("SELECT invoice_ksef_numbers FROM email_log WHERE id = 2"), "[]");
            // The engine's UTC default: "YYYY-MM-DD HH:MM:SS".
            QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                        .match(conn->query_text("SELECT sent_at FROM email_log WHERE id = 1"))
                        .hasMatch());
        }

        // The failed mail is dated a day earlier, so get_log must list the first mail first.
        set_sent_at(db, first.value, "2026-01-02 10:00:00");
        set_sent_at(db, failed.value, "2026-01-01 10:00:00");
        const auto entries = log.get_log();
        QVERIFY(entries.success);
        QCOMPARE(entries.value.size(), size_t(2));
        const EmailLogEntry& e = entries.value[0];
        QCOMPARE(e.id, first.value);
        QCOMPARE(e.invoice_ksef_numbers, QStringList({"A-1", "Zażółć \"B\""}));
        QCOMPARE(e.attachment_count, 2);
        QCOMPARE(e.status, "sent");
        QVERIFY(e.error_message.isNull());
        QCOMPARE(entries.value[1].status, "failed");
        QCOMPARE(entries.value[1].error_message, "535 Authentication failed");
        // A second argument of 1 skips the newest row, leaving the failed one.
        QCOMPARE(log.get_log(50, 1).value.front().id, failed.value);
        QCOMPARE(log.get_log(1).value.size(), size_t(1));
    }

    void ksef_numbers_column_decoding_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("null") << QString() << QStringList();
        QTest::newRow("empty") << "" << QStringList();
        // Text that is not a JSON array, the object included, decodes to an empty list rather than
        // an error.
        QTest::newRow("not json") << "A-1, A-2" << QStringList();
        QTest::newRow("object") << "{\"a\": 1}" << QStringList();
        QTest::newRow("compact") << "[\"A\",\"B\"]" << QStringList({"A", "B"});
        QTest::newRow("escaped") << "[\"\\u017b\"]" << QStringList({"Ż"});
    }
    void ksef_numbers_column_decoding()
    {
        QFETCH(QString, column);
        QFETCH(QStringList, numbers);
        TempAppEnv env;
        DatabaseManager db(env.path("invoices.db"));
        EmailLogManager log(db);
        // The row is inserted directly so that any column text can be stored; other columns take
        // their table defaults.
        db._write_transaction([&](SqliteDb& conn) {
            conn.prepare("INSERT INTO email_log (recipient_email, subject, invoice_ksef_numbers) VALUES ('a@b.pl', "
                         "'S', ?1)")
                .bind(1, column)
                .exec();
        });
        QCOMPARE(log.get_log().value.front().invoice_ksef_numbers, numbers);
    }

    void unique_recipient_emails()
    {
        TempAppEnv env;
        // The manager opens the database from the path itself; database() hands back that manager
        // for set_sent_at.
        EmailLogManager log(env.path("invoices.db"));
        DatabaseManager& db = log.database();
        const auto add = [&](const char* email, const char* name, const char* status, const char* when) {
            const qint64 id = log.log_email(email, name, "S", "", 0, {}, status).value;
            set_sent_at(db, id, when);
        };
        add("szkola@gmina.pl", "Stara nazwa", "sent", "2026-01-01 08:00:00");
        add("szkola@gmina.pl", "Nowa nazwa", "sent", "2026-01-03 08:00:00");
        add("szkola@gmina.pl", "Jeszcze starsza", "sent", "2025-12-01 08:00:00");
        add("Szkola@gmina.pl", "Wielkie litery", "sent", "2026-01-02 08:00:00");
        add("blad@gmina.pl", "Nieudana", "failed", "2026-01-05 08:00:00");
        add("", "Bez adresu", "sent", "2026-01-06 08:00:00");

        const auto list = log.get_unique_recipient_emails();
        QVERIFY(list.success);
        // Two entries: the failed mail and the empty address are left out, and addresses differing
        // only in case count apart.
        QCOMPARE(list.value.size(), size_t(2));
        QCOMPARE(list.value[0].recipient_email, "szkola@gmina.pl");
        // The name comes from the newest sent row of that address (3 January), not from the first
        // or last one inserted.
        QCOMPARE(list.value[0].recipient_name, "Nowa nazwa");
        QCOMPARE(list.value[0].last_sent, "2026-01-03 08:00:00");
        // The other spelling, last sent on 2 January, sorts after the 3 January entry.
        QCOMPARE(list.value[1].recipient_email, "Szkola@gmina.pl");
        QCOMPARE(log.get_unique_recipient_emails(1).value.size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestEmailLog)
#include "test_email_log.moc"
