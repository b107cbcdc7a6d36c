// The address book editor and the e-mail history window, as the user works them.
#include "common/gui/grab.h"
#include "common/gui/recording_user_interaction.h"
#include "common/test_env.h"
#include "database/email_log_manager.h"
#include "database/jst_recipients_manager.h"
#include "database/sqlite_db.h"
#include "gui/mail/address_book_dialog.h"
#include "gui/mail/email_log_dialog.h"
#include "utils/config_manager.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <ctime>

using namespace mirelund;
using mirelund::test::grab_if_asked;
using mirelund::test::RecordingUserInteraction;
using mirelund::test::TempAppEnv;

namespace {

// Returns the texts of column c from top to bottom. Every row must have an item in that column.
QStringList column(QTableWidget* t, int c)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << t->item(r, c)->text();
    return out;
}

// "nip|email" per row of the address book table.
QStringList book_rows(QTableWidget* t)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << t->item(r, 0)->text() + "|" + t->item(r, 1)->text();
    return out;
}

// Clicks the centre of the cell as drawn, so the dialog's own click handling runs. The table has
// to be shown first for the rectangle to be right.
void click_cell(QTableWidget* t, int row, int col)
{
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(row, col)).center());
}

// A store and a settings file holding the address book {"7740001454": ["biuro@firma.pl"]}; with a unit
// name, the store also has that active JST unit.
struct BookFixture
{
    // Members are built before this body runs, in declaration order: env first, then db and config
    // inside it. env must therefore stay declared first.
    explicit BookFixture(const QString& unit = QString(), const QString& nip = QString(),
                         const QString& email = QString())
    {
        JSTRecipientsManager units(db);
        // The unit tables are created even when no unit is added.
        QVERIFY(units.create_tables().success);
        if (!unit.isEmpty()) {
            RecipientFields f;
            f.name = unit;
            f.nip = nip;
            f.email = email;
            QVERIFY(units.add_recipient(f).value);
        }
        // The book maps each tax ID to a list of e-mail addresses.
        config.set(setting_key::email_address_book, Json::parse(R"({"7740001454": ["biuro@firma.pl"]})"));
    }
    TempAppEnv env;
    DatabaseManager db{env.path("invoices.db")};
    ConfigManager config{env.path("cfg")};
    RecordingUserInteraction ui;
};

QString stored(const ConfigManager& config, const char* key)
{
    // Compares the compact JSON dump, so key order and the order of addresses within a list both
    // count.
    return QString::fromStdString(config.get(key).dump());
}

struct Send
{
    Send(const QString& sent_at, const QString& name, const QString& email, const QString& subject,
         const QString& status, int attachments, const QString& error = QString())
        : sent_at(sent_at), name(name), email(email), subject(subject), status(status), attachments(attachments),
          error(error)
    {
    }
    QString sent_at; // UTC, as the engine writes it
    QString name;
    QString email;
    QString subject;
    // "sent", "failed" or empty in these tests.
    QString status;
    int attachments;
    QString error;
};

// A database file in the environment whose email_log holds these rows, written straight in with the
// times given instead of the engine's clock; its path.
QString history_file(const TempAppEnv& env, const std::vector<Send>& sends)
{
    // Uses the fixed name invoices.db, so two calls in one environment write into the same file.
    const QString path = env.path("invoices.db");
    DatabaseManager db(path);
    EmailLogManager log(db);
    if (!log.create_tables().success)
        qFatal("email_log not created");
    // All rows go in one write transaction. The statement is reset after each exec so it can be
    // bound again for the next row.
    const DbStatus written = db._write_transaction([&](SqliteDb& conn) {
        Statement st = conn.prepare("INSERT INTO email_log (sent_at, recipient_name, recipient_email, subject, status, "
                                    "attachment_count, error_message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        for (const Send& s : sends) {
            st.bind(1, s.sent_at).bind(2, s.name).bind(3, s.email).bind(4, s.subject);
            st.bind(5, s.status).bind(6, s.attachments).bind(7, s.error).exec();
            st.reset();
        }
    });
    // qFatal ends the whole test binary, not just the current test.
    if (!written.success)
        qFatal("email_log not written: %s", qPrintable(written.error));
    return path;
}

} // namespace

class TestMailBookDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void address_book_shows_stored_and_jst_rows();
    void address_book_add_data();
    void address_book_add();
    void address_book_delete_then_ok_or_cancel();

    void history_rows_in_local_time();
    void history_keeps_the_newest_500();
    void history_filters_data();
    void history_filters();
    void history_sorts_counts_as_numbers_and_dates_by_time();
    void history_of_an_unreadable_database_is_empty();
};

void TestMailBookDialogs::initTestCase()
{
    // Polish time with its summer time, as a rule that needs no zone database: the history's conversion
    // from UTC shows.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // tzset makes the C library pick up the new TZ before any time conversion.
    tzset();
}

void TestMailBookDialogs::address_book_shows_stored_and_jst_rows()
{
    BookFixture f("Szkoła Podstawowa nr 1", "5260000000", "szkola@gmina.pl");
    AddressBookDialog dialog(f.config, THEME_LIGHT, &f.db, nullptr, f.ui);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Książka adresowa"));
    QCOMPARE(dialog.minimumSize(), QSize(400, 320));
    QTableWidget* t = dialog.widget->table;
    QCOMPARE(book_rows(t), (QStringList{"5260000000|szkola@gmina.pl", "7740001454|biuro@firma.pl"}));
    QCOMPARE(column(t, 2), (QStringList{"X", "X"}));
    QCOMPARE(t->item(0, 2)->foreground().color(), QColor("#cc0000"));
    // Rows can be neither edited in place nor selected.
    QCOMPARE(t->item(0, 0)->flags() & (Qt::ItemIsEditable | Qt::ItemIsSelectable), Qt::ItemFlags());
    QCOMPARE(t->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Adres e-mail"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Row height and column width are checked after showing, once the layout has been applied.
    QCOMPARE(t->rowHeight(0), 30);
    QCOMPARE(t->columnWidth(2), 36);
    // Fills the NIP field so a screenshot, when one is asked for, shows a filled input.
    dialog.widget->nip_edit->setText("1111111111");
    grab_if_asked(&dialog, "address_book");
}

void TestMailBookDialogs::address_book_add_data()
{
    QTest::addColumn<QString>("nip");
    QTest::addColumn<QString>("email");
    // Notices are recorded as kind|title|text by RecordingUserInteraction.
    QTest::addColumn<QString>("notice"); // empty: added
    QTest::addColumn<QStringList>("rows");

    const QString stored = "7740001454|biuro@firma.pl";
    // Spaces around the inputs are trimmed. The new entry goes at the end, after 7740001454,
    // rather than in NIP order.
    QTest::newRow("added at the end, unsorted")
        << " 1111111111 "
        << "nowy@firma.pl " << QString() << QStringList{stored, "1111111111|nowy@firma.pl"};
    QTest::newRow("second address of a NIP at the end")
        << "7740001454"
        << "kadry@firma.pl" << QString() << QStringList{stored, "7740001454|kadry@firma.pl"};
    // Each refusal leaves only the stored row in the table.
    QTest::newRow("no NIP") << ""
                            << "nowy@firma.pl"
                            << "warning|Brak danych|Podaj NIP i adres e-mail." << QStringList{stored};
    QTest::newRow("bad address") << "1111111111"
                                 << "nowy@firma"
                                 << "warning|Błędny e-mail|Podaj poprawny adres e-mail." << QStringList{stored};
    QTest::newRow("duplicate") << "7740001454"
                               << "biuro@firma.pl"
                               << "information|Duplikat|Ten wpis już istnieje." << QStringList{stored};
}

void TestMailBookDialogs::address_book_add()
{
    QFETCH(QString, nip);
    QFETCH(QString, email);
    QFETCH(QString, notice);
    QFETCH(QStringList, rows);
    BookFixture f;
    RecordingUserInteraction& ui = f.ui;
    AddressBookDialog dialog(f.config, THEME_LIGHT, &f.db, nullptr, ui);
    AddressBookWidget* w = dialog.widget;
    w->nip_edit->setText(nip);
    w->email_edit->setText(email);
    QTest::mouseClick(w->add_button, Qt::LeftButton);
    QCOMPARE(book_rows(w->table), rows);
    // A click yields at most one notice.
    QCOMPARE(ui.notice_lines(), notice.isEmpty() ? QStringList() : QStringList{notice});
    // Inputs are cleared after an addition and left for correction after a refusal.
    QCOMPARE(w->nip_edit->text(), notice.isEmpty() ? QString() : nip);
    QCOMPARE(w->email_edit->text(), notice.isEmpty() ? QString() : email);
}

void TestMailBookDialogs::address_book_delete_then_ok_or_cancel()
{
    BookFixture f("Urząd", "5260000000", "urzad@gmina.pl");
    ConfigManager& config = f.config;
    DatabaseManager& db = f.db;
    RecordingUserInteraction& ui = f.ui;
    const QString book_before = stored(config, setting_key::email_address_book);

    {
        AddressBookDialog dialog(config, THEME_LIGHT, &db, nullptr, ui);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTableWidget* t = dialog.widget->table;
        click_cell(t, 0, 0);
        click_cell(t, 0, 1);
        // Clicks on the NIP and address cells delete nothing.
        QCOMPARE(t->rowCount(), 2); // only the mark deletes
        click_cell(t, 0, 2);
        QCOMPARE(book_rows(t), QStringList{"7740001454|biuro@firma.pl"});
        // No confirmation question is asked before a deletion.
        QVERIFY(ui.questions.isEmpty());
        dialog.reject();
    }
    QCOMPARE(stored(config, setting_key::email_address_book), book_before);
    // Cancelling wrote nothing, not even an empty exclusion list.
    QVERIFY(!config.has(setting_key::email_address_book_jst_excluded));

    {
        AddressBookDialog dialog(config, THEME_LIGHT, &db, nullptr, ui);
        QCOMPARE(dialog.widget->table->rowCount(), 2); // the cancelled deletion is back
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Removes the JST unit row, which goes into the exclusion list rather than out of the
        // book.
        click_cell(dialog.widget->table, 0, 2);
        dialog.widget->nip_edit->setText("7740001454");
        dialog.widget->email_edit->setText("kadry@firma.pl");
        QTest::mouseClick(dialog.widget->add_button, Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // Re-reading the settings file shows what pressing OK saved.
    ConfigManager reread(f.env.path("cfg"));
    QCOMPARE(stored(reread, setting_key::email_address_book),
             QStringLiteral(R"({"7740001454":["biuro@firma.pl","kadry@firma.pl"]})"));
    // The exclusion list holds [nip, email] pairs of the JST rows the user removed.
    QCOMPARE(stored(reread, setting_key::email_address_book_jst_excluded),
             QStringLiteral(R"([["5260000000","urzad@gmina.pl"]])"));

    AddressBookDialog again(reread, THEME_LIGHT, &db, nullptr, ui);
    // The excluded JST unit stays out when the dialog reopens.
    QCOMPARE(book_rows(again.widget->table), (QStringList{"7740001454|biuro@firma.pl", "7740001454|kadry@firma.pl"}));
}

void TestMailBookDialogs::history_rows_in_local_time()
{
    TempAppEnv env;
    const QString path = history_file(
        env,
        {{"2026-07-15 07:30:00", "Gmina Przykładowa", "gmina@example.pl", "Faktury lipiec", "sent", 3},
         {"2026-01-10 12:00:00", "", "kadry@firma.pl", "Faktury styczeń", "failed", 1, "535 Authentication failed"},
         {"2026-01-09 08:00:00", "", "x@firma.pl", "Bez statusu", "", 0}});
    EmailLogDialog dialog(path, THEME_LIGHT);
    QCOMPARE(dialog.objectName(), QStringLiteral("emailLogDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Historia wysyłek e-mail"));
    QVERIFY(dialog.isModal());
    QTableWidget* t = dialog.table;
    // Summer time is UTC+2, winter time UTC+1.
    QCOMPARE(column(t, EmailLogDialog::COL_DATE),
             (QStringList{"2026-07-15 09:30:00", "2026-01-10 13:00:00", "2026-01-09 09:00:00"}));
    QCOMPARE(column(t, EmailLogDialog::COL_RECIPIENT),
             (QStringList{"Gmina Przykładowa <gmina@example.pl>", "kadry@firma.pl", "x@firma.pl"}));
    // An empty status is shown as "?".
    QCOMPARE(column(t, EmailLogDialog::COL_STATUS), (QStringList{"sent", "failed", "?"}));
    QCOMPARE(column(t, EmailLogDialog::COL_ATTACHMENTS), (QStringList{"3", "1", "0"}));
    QCOMPARE(t->item(0, EmailLogDialog::COL_STATUS)->foreground().color(), QColor("#008000"));
    QCOMPARE(t->item(1, EmailLogDialog::COL_STATUS)->foreground().color(), QColor("#ff0000"));
    QCOMPARE(t->item(1, EmailLogDialog::COL_STATUS)->toolTip(), QStringLiteral("535 Authentication failed"));
    QVERIFY(t->item(0, EmailLogDialog::COL_STATUS)->toolTip().isEmpty());
    QCOMPARE(t->item(0, EmailLogDialog::COL_ATTACHMENTS)->textAlignment(), int(Qt::AlignCenter));
    QVERIFY(!(t->item(0, EmailLogDialog::COL_SUBJECT)->flags() & Qt::ItemIsEditable));
    QCOMPARE(dialog.count_label->text(), QStringLiteral("Wyświetlono: 3 wpisów"));
    dialog.resize(900, 400);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    grab_if_asked(&dialog, "email_log");
}

void TestMailBookDialogs::history_keeps_the_newest_500()
{
    TempAppEnv env;
    std::vector<Send> sends;
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < 600; ++i)
        sends.push_back({start.addSecs(i * 3600).toString("yyyy-MM-dd HH:mm:ss"), "", "a@b.pl",
                         QString("Wysyłka %1").arg(i), "sent", 1});
    const QString path = history_file(env, sends);
    EmailLogDialog dialog(path, THEME_LIGHT);
    QCOMPARE(dialog.table->rowCount(), 500);
    QCOMPARE(dialog.table->item(0, EmailLogDialog::COL_SUBJECT)->text(), QStringLiteral("Wysyłka 599"));
    QCOMPARE(dialog.table->item(499, EmailLogDialog::COL_SUBJECT)->text(), QStringLiteral("Wysyłka 100"));
    QCOMPARE(dialog.count_label->text(), QStringLiteral("Wyświetlono: 500 wpisów"));
}

void TestMailBookDialogs::history_filters_data()
{
    // Status index 0 shows all, 1 shows sent, 2 shows failed. The search is trimmed, ignores case,
    // and matches the name, the address and the subject.
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("status_index");
    QTest::addColumn<QStringList>("subjects");
    QTest::addColumn<QString>("count");

    QTest::newRow("all") << "" << 0 << QStringList{"Faktury maj", "Faktury kwiecień", "Raport JST", "Zaległe"}
                         << "Wyświetlono: 4 wpisów";
    QTest::newRow("failed only") << "" << 2 << QStringList{"Faktury kwiecień", "Zaległe"}
                                 << "Wyświetlono: 2 z 4 wpisów";
    QTest::newRow("word in name, any case, with failed")
        << "  GMINA " << 2 << QStringList{"Faktury kwiecień"} << "Wyświetlono: 1 z 4 wpisów";
    QTest::newRow("word in address") << "kadry@" << 0 << QStringList{"Zaległe"} << "Wyświetlono: 1 z 4 wpisów";
    QTest::newRow("word in subject, sent")
        << "faktury" << 1 << QStringList{"Faktury maj"} << "Wyświetlono: 1 z 4 wpisów";
    QTest::newRow("nothing") << "brak" << 0 << QStringList{} << "Wyświetlono: 0 z 4 wpisów";
}

void TestMailBookDialogs::history_filters()
{
    QFETCH(QString, search);
    QFETCH(int, status_index);
    QFETCH(QStringList, subjects);
    QFETCH(QString, count);
    TempAppEnv env;
    const QString path = history_file(
        env, {{"2026-05-04 10:00:00", "Gmina Przykładowa", "gmina@example.pl", "Faktury maj", "sent", 2},
              {"2026-04-04 10:00:00", "GMINA Wiejska", "urzad@example.pl", "Faktury kwiecień", "failed", 2},
              {"2026-03-04 10:00:00", "Gmina", "g@example.pl", "Raport JST", "sent", 1},
              {"2026-02-04 10:00:00", "", "kadry@firma.pl", "Zaległe", "failed", 0}});
    EmailLogDialog dialog(path, THEME_LIGHT);
    QCOMPARE(dialog.status_combo->itemText(status_index),
             (QStringList{"Wszystkie", "Wysłane", "Błędne"}).at(status_index));
    dialog.status_combo->setCurrentIndex(status_index);
    dialog.search_field->setText(search);
    // The text filter waits for typing to stop.
    QCOMPARE(dialog.search_timer.isActive(), !search.isEmpty());
    QCOMPARE(dialog.search_timer.interval(), 200);
    if (!search.isEmpty()) {
        // Before the timer fires, only the status filter applies: 4 rows for "all", and 2 for sent
        // or failed, since each holds two of the four.
        QCOMPARE(dialog.table->rowCount(), dialog.status_combo->currentIndex() == 0 ? 4 : 2);
        // Stopping the timer and calling _apply_filter runs the text filter at once instead of
        // after 200 ms.
        dialog.search_timer.stop();
        dialog._apply_filter();
    }
    QCOMPARE(column(dialog.table, EmailLogDialog::COL_SUBJECT), subjects);
    QCOMPARE(dialog.count_label->text(), count);
}

void TestMailBookDialogs::history_sorts_counts_as_numbers_and_dates_by_time()
{
    TempAppEnv env;
    // The last two lie on either side of the autumn change of clocks: the later send reads earlier.
    const QString path = history_file(env, {{"2026-01-01 10:00:00", "", "a@b.pl", "dziesięć", "sent", 10},
                                            {"2026-01-02 10:00:00", "", "a@b.pl", "dwa", "sent", 2},
                                            {"2026-10-25 00:30:00", "", "a@b.pl", "przed zmianą", "sent", 1},
                                            {"2026-10-25 01:10:00", "", "a@b.pl", "po zmianie", "sent", 21}});
    EmailLogDialog dialog(path, THEME_LIGHT);
    QTableWidget* t = dialog.table;
    QCOMPARE(column(t, EmailLogDialog::COL_DATE),
             (QStringList{"2026-10-25 02:10:00", "2026-10-25 02:30:00", "2026-01-02 11:00:00", "2026-01-01 11:00:00"}));
    QCOMPARE(column(t, EmailLogDialog::COL_SUBJECT), (QStringList{"po zmianie", "przed zmianą", "dwa", "dziesięć"}));

    t->horizontalHeader()->setSortIndicator(EmailLogDialog::COL_ATTACHMENTS, Qt::AscendingOrder);
    // Sorted as numbers; a text sort would give 1, 10, 2, 21.
    QCOMPARE(column(t, EmailLogDialog::COL_ATTACHMENTS), (QStringList{"1", "2", "10", "21"}));
    t->sortByColumn(EmailLogDialog::COL_ATTACHMENTS, Qt::DescendingOrder);
    QCOMPARE(column(t, EmailLogDialog::COL_ATTACHMENTS), (QStringList{"21", "10", "2", "1"}));
    t->sortByColumn(EmailLogDialog::COL_SUBJECT, Qt::AscendingOrder);
    QCOMPARE(column(t, EmailLogDialog::COL_SUBJECT).first(), QStringLiteral("dwa"));

    // A new filter puts the newest first again.
    dialog.status_combo->setCurrentIndex(1);
    // Changing the filter brings back the newest-first order after the subject sort.
    QCOMPARE(column(t, EmailLogDialog::COL_SUBJECT).first(), QStringLiteral("po zmianie"));
}

void TestMailBookDialogs::history_of_an_unreadable_database_is_empty()
{
    TempAppEnv env;
    const QString path = env.path("not-a-database.db");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    EmailLogDialog dialog(path, THEME_LIGHT);
    QCOMPARE(dialog.table->rowCount(), 0);
    QCOMPARE(dialog.count_label->text(), QStringLiteral("Wyświetlono: 0 wpisów"));
}

QTEST_MAIN(TestMailBookDialogs)
#include "test_mail_book_dialogs.moc"
