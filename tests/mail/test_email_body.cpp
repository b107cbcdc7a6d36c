// The proposed body of an invoice e-mail: Polish date and amount forms, the buyer and date-range
// texts of the subject, status texts and badges, the fresh read of statuses from a real database
// file, and the HTML body itself.
#include "common/db_test_util.h"
#include "mail/email_rows.h"
#include "mail/relay_account.h"

#include <QRegularExpression>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// A settings folder and a real invoice database with rows whose status columns the test sets.
struct Store : MailFixture
{
    // The database lies inside the test's own temporary folder, so each Store starts without rows.
    QString db_path = env.path("invoices.db");

    // Each entry: KSeF number, then the SQL assignments of its status columns ("printed_at = 'x'").
    void add(const QList<std::pair<QString, QString>>& invoices)
    {
        // Rows are inserted with plain SQL in one write transaction. The INSERT relies on the
        // invoices table existing once the manager has opened the file.
        DatabaseManager db(db_path);
        db._write_transaction([&](SqliteDb& conn) {
            for (const auto& [ksef, set] : invoices) {
                conn.prepare("INSERT INTO invoices (ksef_number, issue_date) VALUES (?1, '05.03.2026')")
                    .bind(1, ksef)
                    .exec();
                // The assignment text is spliced into the UPDATE statement as given; an empty text
                // leaves the status columns unset.
                if (!set.isEmpty())
                    conn.prepare(ustr("UPDATE invoices SET " + set + " WHERE ksef_number = ?1")).bind(1, ksef).exec();
            }
        });
        // Closes the connections, so the content under test opens the file on its own.
        db.close_all();
    }
};

// The cell texts of every body row of the invoice table.
QList<QStringList> table_rows(const QString& html)
{
    QList<QStringList> rows;
    // Cuts out the text from "<tbody>" up to "</tbody>", so header cells are not counted as rows.
    const qsizetype from = html.indexOf(QStringLiteral("<tbody>"));
    const QString body = html.mid(from, html.indexOf(QStringLiteral("</tbody>")) - from);
    // Both patterns are non-greedy, so each match stops at the nearest closing tag. The captured
    // cells keep their raw HTML, so escapes such as &amp; remain.
    static const QRegularExpression row_re(QStringLiteral("<tr>(.*?)</tr>"));
    static const QRegularExpression cell_re(QStringLiteral("<td[^>]*>(.*?)</td>"));
    for (auto rit = row_re.globalMatch(body); rit.hasNext();) {
        const QString tr = rit.next().captured(1);
        QStringList cells;
        for (auto cit = cell_re.globalMatch(tr); cit.hasNext();)
            cells << cit.next().captured(1);
        rows << cells;
    }
    return rows;
}

// Builds the expected badge markup. For example, span("✓", "#22c55e", false) gives <span
// style="color:#22c55e;font-size:1.15em;">✓</span>, and bold adds font-weight:bold; before the
// size.
QString span(const QString& text, const QString& color, bool bold)
{
    return QStringLiteral("<span style=\"color:%1;%2font-size:1.15em;\">%3</span>")
        .arg(color, bold ? QStringLiteral("font-weight:bold;") : QString(), text);
}

} // namespace

// Registered so StatusFields can be a data-row column.
Q_DECLARE_METATYPE(StatusFields)

class TestEmailBody : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // dd.MM.yyyy text is kept as it is, and ISO dates and time stamps become dd.MM.yyyy. A null
    // value gives an empty text, and other text is cut to its first 10 characters: "sometime in
    // 2025" becomes "sometime i".
    void date_form_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("stored Polish form") << "31.01.2025"
                                            << "31.01.2025";
        QTest::newRow("ISO date") << "2025-02-01"
                                  << "01.02.2025";
        QTest::newRow("ISO time stamp") << "2025-02-01T10:11:12+01:00"
                                        << "01.02.2025";
        QTest::newRow("null") << QString() << "";
        QTest::newRow("other text cut to 10") << "sometime in 2025"
                                              << "sometime i";
    }
    void date_form()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QCOMPARE(EmailContent::_format_date_pl(value), shown);
    }

    // Shown text and the exact amount (grosze) the totals add up.
    void amount_form_data()
    {
        // Shown amounts use a space between thousands and a comma before two decimals. grosze is
        // the amount in hundredths that the totals add.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<qint64>("grosze");
        QTest::newRow("text") << QVariant("1228.77") << "1 228,77" << qint64(122877);
        QTest::newRow("one decimal") << QVariant("46014.3") << "46 014,30" << qint64(4601430);
        // Three decimals round to two: 1234567.891 becomes 123456789 grosze and is shown as "1 234
        // 567,89".
        QTest::newRow("millions") << QVariant("1234567.891") << "1 234 567,89" << qint64(123456789);
        QTest::newRow("zero") << QVariant("0") << "0,00" << qint64(0);
        QTest::newRow("negative") << QVariant("-1500") << "-1 500,00" << qint64(-150000);
        QTest::newRow("number") << QVariant(1228.77) << "1 228,77" << qint64(122877);
        QTest::newRow("integer") << QVariant(qint64(1500)) << "1 500,00" << qint64(150000);
        // A decimal comma is not parsed as a number, so the text is shown as given and counts as 0
        // grosze.
        QTest::newRow("decimal comma is no number") << QVariant("1228,77") << "1228,77" << qint64(0);
        QTest::newRow("not a number") << QVariant("abc") << "abc" << qint64(0);
        // Empty text and null are both shown as "0,00".
        QTest::newRow("empty") << QVariant("") << "0,00" << qint64(0);
        QTest::newRow("null") << QVariant::fromValue(nullptr) << "0,00" << qint64(0);
    }
    void amount_form()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, shown);
        QFETCH(qint64, grosze);
        QCOMPARE(EmailContent::_format_amount_pl(value), shown);
        QCOMPARE(EmailContent::_safe_amount(value), grosze);
    }

    // info is "NIP x — name" and the short form is "name (NIP: x)". When one part is missing only
    // the other is used, and an empty NIP counts as missing.
    void buyer_descriptions_data()
    {
        QTest::addColumn<QVariant>("nip");
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("short_text");
        QTest::newRow("both") << QVariant("7740001454") << QVariant("Gmina Przykładowa")
                              << "NIP 7740001454 — Gmina Przykładowa"
                              << "Gmina Przykładowa (NIP: 7740001454)";
        QTest::newRow("NIP only") << QVariant("7740001454") << QVariant() << "NIP 7740001454"
                                  << "7740001454";
        QTest::newRow("name only") << QVariant() << QVariant("Gmina") << "Gmina"
                                   << "Gmina";
        QTest::newRow("neither") << QVariant("") << QVariant() << ""
                                 << "";
    }
    void buyer_descriptions()
    {
        QFETCH(QVariant, nip);
        QFETCH(QVariant, name);
        QFETCH(QString, info);
        QFETCH(QString, short_text);
        Store s;
        // Only the first invoice counts.
        const EmailContent content = s.content({row_of({{"buyer_nip", nip}, {"buyer_name", name}}),
                                                row_of({{"buyer_nip", "5261040828"}, {"buyer_name", "Inny"}})});
        QCOMPARE(content._extract_buyer_info(), info);
        QCOMPARE(content._extract_buyer_short(), short_text);
        // A content without rows has no first invoice, so the buyer text is empty.
        QCOMPARE(s.content({})._extract_buyer_info(), QString());
    }

    // The range runs from the earliest to the latest issue date, compared as dates.
    void date_range_data()
    {
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QString>("range");
        QTest::newRow("across a month") << QStringList{"01.02.2025", "31.01.2025"} << "31.01.2025 - 01.02.2025";
        // Compared as text, "02.01.2026" would be lowest and "30.12.2025" highest. Compared as
        // dates, the range is 15.06.2025 - 02.01.2026.
        QTest::newRow("across a year by date, not text")
            << QStringList{"02.01.2026", "30.12.2025", "15.06.2025"} << "15.06.2025 - 02.01.2026";
        // When both ends are the same day, a single date is shown.
        QTest::newRow("one day") << QStringList{"05.03.2026", "05.03.2026"} << "05.03.2026";
        QTest::newRow("ISO dates shown in Polish form")
            << QStringList{"2025-01-31", "01.02.2025"} << "31.01.2025 - 01.02.2025";
        // With no usable date, the month of FIXED_NOW is shown in yyyy-MM form, here 2026-03.
        QTest::newRow("no dates: current month") << QStringList{"", QString()} << "2026-03";
        // An unreadable date is skipped, so only 05.03.2026 remains.
        QTest::newRow("unreadable date takes no part") << QStringList{"wczoraj", "05.03.2026"} << "05.03.2026";
    }
    void date_range()
    {
        QFETCH(QStringList, dates);
        QFETCH(QString, range);
        Store s;
        InvoiceRows rows;
        for (const QString& d : dates)
            rows.push_back(row_of({{"issue_date", d}}));
        QCOMPARE(s.content(rows)._compute_date_range(), range);
    }

    // StatusFields is given in the order custom status id, printed, e-mailed, error, as the
    // expected texts of these rows show.
    void statuses_data()
    {
        QTest::addColumn<StatusFields>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("badge");
        const QString tick = span("✓", "#22c55e", false);
        const QString envelope = span("✉", "#3b82f6", false);
        const QString nowa = span("NOWA", "#ef4444", true);
        // An error replaces every other part, both in the text and in the badge.
        QTest::newRow("error wins over everything") << StatusFields{1, true, true, true} << "Błąd"
                                                    << " [" + span("✗", "#ef4444", true) + "]";
        QTest::newRow("custom status and printed")
            << StatusFields{1, true, false, false} << "Zaakceptowana, Wydrukowano"
            << " [" + span("Zaakceptowana", "#22c55e", true) + " " + tick + "]";
        QTest::newRow("printed and e-mailed") << StatusFields{std::nullopt, true, true, false} << "Wydrukowano, Wysłano"
                                              << " [" + tick + " " + envelope + "]";
        // Id 9 is not in the custom list, so the invoice falls back to the NOWA status.
        QTest::newRow("unknown custom status") << StatusFields{9, false, false, false} << "NOWA"
                                               << " [" + nowa + "]";
        QTest::newRow("nothing set") << StatusFields{} << "NOWA"
                                     << " [" + nowa + "]";
        // Id 7 is the test entry added in statuses(). It has no colour, so its badge is drawn in
        // #64748b.
        QTest::newRow("custom status without colour")
            << StatusFields{7, false, true, false} << "Bez koloru, Wysłano"
            << " [" + span("Bez koloru", "#64748b", true) + " " + envelope + "]";
    }
    void statuses()
    {
        QFETCH(StatusFields, status);
        QFETCH(QString, text);
        QFETCH(QString, badge);
        Store s;
        // The custom list is the one from config with one test entry appended, so these cases do
        // not change config.
        Json custom = s.config.get_custom_statuses();
        custom.push_back(Json{{"id", 7}, {"name", "Bez koloru"}, {"glyph", ""}});
        const Json nowa = s.config.get_nowa_status();
        QCOMPARE(EmailContent::_resolve_status_text(status, custom, nowa), text);
        QCOMPARE(EmailContent::_build_status_html(status, custom, nowa), badge);
    }

    // The database's statuses replace the rows' own; an invoice the file lacks keeps its row's.
    void fresh_statuses_replace_row_values()
    {
        // KSEF-C's empty text and 0 are stored values that count as unset. KSEF-Z is not in the
        // file.
        Store s;
        s.add({{"KSEF-A", "printed_at = '2026-03-01T10:00:00', custom_status_id = 3"},
               {"KSEF-B", "error_at = '2026-03-02T10:00:00', emailed_at = '2026-03-02T11:00:00'"},
               {"KSEF-C", "printed_at = '', emailed_at = 0"}});
        const InvoiceRows rows = {
            row_of({{"ksef_number", "KSEF-A"}}),
            row_of({{"ksef_number", "KSEF-B"}, {"printed_at", "2026-01-01"}}),
            row_of({{"ksef_number", "KSEF-C"}, {"printed_at", "2026-01-01"}}),
            row_of({{"ksef_number", "KSEF-Z"}, {"emailed_at", "2026-01-01"}, {"custom_status_id", 2}}),
        };
        // No clock is passed, so this content uses its own default.
        const EmailContent content(s.config, s.db_path, rows);
        const FreshStatusMap fresh = content._fetch_fresh_status_fields();
        // Only the three invoices found in the file get an entry; KSEF-Z does not.
        QCOMPARE(fresh.size(), 3);
        const Json custom = s.config.get_custom_statuses();
        const Json nowa = s.config.get_nowa_status();
        const auto text = [&](int i) {
            // status_of takes the fresh entry for the row's KSeF number when one exists, and the
            // row's own columns otherwise.
            return EmailContent::_resolve_status_text(EmailContent::status_of(*rows[i], fresh), custom, nowa);
        };
        QCOMPARE(text(0), QStringLiteral("Do wyjaśnienia, Wydrukowano"));
        // KSEF-B's row says printed, but the file's statuses replace it, and the file's error
        // wins.
        QCOMPARE(text(1), QStringLiteral("Błąd"));
        QCOMPARE(text(2), QStringLiteral("NOWA")); // empty text and 0 are unset
        // KSEF-Z is missing from the file, so its row's own e-mailed date and custom status 2 are
        // used.
        QCOMPARE(text(3), QStringLiteral("Odrzucona, Wysłano"));
        QVERIFY(rows[0]->is_null(InvoiceColumn::printed_at)); // the caller's rows stay as they were
    }

    // A file that cannot be read gives no fresh statuses, and a wrong path leaves no file behind.
    void fresh_statuses_fall_back_when_unreadable()
    {
        Store s;
        const InvoiceRows rows = {row_of({{"ksef_number", "KSEF-A"}, {"printed_at", "2026-01-01"}})};
        const QString missing = s.env.path("nowhere/invoices.db");
        const QRegularExpression failed("^\\[EMAIL\\] _fetch_fresh_status_fields failed: ");
        // Three reads are expected to fail and warn: the missing path, the file without the
        // invoices table, and the read made while building the body.
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, failed);
        QVERIFY(EmailContent(s.config, missing, rows)._fetch_fresh_status_fields().isEmpty());
        const QString no_table = s.env.path("empty.db");
        // Creates a readable file that lacks the invoices table.
        SqliteDb::open(no_table, 1000)->exec("CREATE TABLE other (x)");
        const EmailContent content(s.config, no_table, rows);
        QVERIFY(content._fetch_fresh_status_fields().isEmpty());
        // With no fresh statuses, the body falls back to the row's own printed date and shows the
        // tick.
        QVERIFY(content._build_default_body(QString()).contains(span("✓", "#22c55e", false)));
        // Reading the missing path creates no folder.
        QVERIFY(!QFileInfo::exists(s.env.path("nowhere")));
    }

    // In network mode the station's own custom statuses count, as in the window's table.
    void network_mode_takes_station_custom_statuses()
    {
        // The database gives both invoices custom status 2, while the station assigns 4 to KSEF-A
        // only.
        Store s;
        s.add({{"KSEF-A", "custom_status_id = 2"}, {"KSEF-B", "custom_status_id = 2"}});
        QDir().mkpath(s.env.path("share"));
        s.config.set(setting_key::data_folder_path, s.env.path("share"));
        s.config.set_custom_status_assignment("KSEF-A", 4);
        const EmailContent content(s.config, s.db_path,
                                   {row_of({{"ksef_number", "KSEF-A"}}), row_of({{"ksef_number", "KSEF-B"}})});
        const FreshStatusMap fresh = content._fetch_fresh_status_fields();
        // KSEF-A takes the station's 4. KSEF-B gets no custom status even though the file holds 2,
        // so the file's custom ids are not used in this mode.
        QCOMPARE(fresh.value("KSEF-A").custom_status_id, std::optional<qint64>(4));
        QCOMPARE(fresh.value("KSEF-B").custom_status_id, std::nullopt);
    }

    // The signature's newline becomes <br/> and its HTML is kept unescaped. The seller name is
    // escaped and shortened, and a missing seller name falls back to the seller NIP.
    void default_body()
    {
        Store s;
        s.config.set(setting_key::email_signature, "Pozdrawiam\nJan <b>Kowalski</b>");
        s.add({{"KSEF-1", "printed_at = '2026-03-01T10:00:00'"}});
        QVariantMap first{{"ksef_number", "KSEF-1"},    {"invoice_number", "FV/1/2026"},
                          {"issue_date", "2025-01-31"}, {"amount", "999.99"},
                          {"amount_gross", "1228.77"},  {"amount_net", "999.00"},
                          {"currency", "EUR"},          {"seller_name", "A&B <Handel> Spółka Akcyjna"},
                          {"buyer_nip", "7740001454"}};
        QVariantMap second{{"ksef_number", "KSEF-2"},    {"invoice_number", "FV\"2\""},
                           {"issue_date", "01.02.2025"}, {"amount", "46014.3"},
                           {"amount_net", ""},           {"seller_nip", "5261040828"}};
        const QString html =
            EmailContent(s.config, s.db_path, {row_of(first), row_of(second)})._build_default_body("Ktoś <obcy>");

        // The intro names the buyer text of the first invoice, here "NIP 7740001454".
        QVERIFY(html.startsWith("<p>Szanowni Państwo,</p>\n<p>w załączeniu przesyłamy faktury z Krajowego "
                                "Systemu e-Faktur (KSeF) wystawione na: <b>NIP 7740001454</b>.</p>\n"
                                "<p>Lista faktur:</p>\n<table cellpadding=\"5\" cellspacing=\"0\""));
        QVERIFY(html.contains("<th style=\"border:1px solid #ccc;padding:5px 8px;text-align:right;\">Brutto</th>"));
        const QList<QStringList> rows = table_rows(html);
        QCOMPARE(rows.size(), 2);
        // The gross amount is shown instead of "amount", with the row's currency. KSEF-1 is
        // printed in the file, so it gets the tick.
        QCOMPARE(rows[0], (QStringList{"KSEF-1", "FV/1/2026", "A&amp;B &lt;Handel&gt;", "31.01.2025", "1 228,77 EUR",
                                       "999,00 EUR", " [" + span("✓", "#22c55e", false) + "]"}));
        // The second row has no gross amount, so its "amount" is shown, with PLN as the currency.
        // Its empty net gives an empty cell, and since it is not in the file its badge is NOWA.
        QCOMPARE(rows[1], (QStringList{"KSEF-2", "FV&quot;2&quot;", "5261040828", "01.02.2025", "46 014,30 PLN", "",
                                       " [" + span("NOWA", "#ef4444", true) + "]"}));
        QVERIFY(html.contains("<td style=\"border:1px solid #ccc;padding:5px 8px;text-align:center;\">31.01.2025"));
        // The signature paragraph comes right after the table, followed by the footer from
        // get_email_footer.
        QVERIFY(html.endsWith("</tbody></table>\n<p>Pozdrawiam<br/>Jan <b>Kowalski</b></p>\n" +
                              get_email_footer(s.config)));

        // Neither NIP nor name on the first invoice: the recipient's name, escaped; no signature set: the default.
        s.config.set(setting_key::email_signature, "");
        // No database path is given, so the statuses come only from the row.
        const QString other = EmailContent(s.config, QString(), {row_of(second)})._build_default_body("Ktoś <obcy>");
        QVERIFY(other.contains("wystawione na: <b>Ktoś &lt;obcy&gt;</b>.</p>"));
        // An empty signature setting gives the default closing.
        QVERIFY(other.contains("<p>Z poważaniem,<br/>Mirelund</p>"));
    }
};

QTEST_GUILESS_MAIN(TestEmailBody)
#include "test_email_body.moc"
