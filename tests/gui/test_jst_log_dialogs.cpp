// The two small dialogs the window opens itself: the JST recipient assignment and the event log viewer.
#include "common/gui/recording_user_interaction.h"
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/assignment_manager.h"
#include "database/sqlite_db.h"
#include "gui/app_log_dialog.h"
#include "gui/filter_bar.h"
#include "gui/recipient_assignment_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace mirelund;
using mirelund::test::TempAppEnv;

namespace {

// Returns the new recipient's id, or 0 when add_recipient gives no value, so a failed add shows up
// as id 0.
qint64 add_unit(JSTRecipientsManager& m, const QString& name, const QString& nip, const QString& email,
                const QString& department, const QString& city)
{
    RecipientFields f;
    f.name = name;
    f.nip = nip;
    f.email = email;
    f.department = department;
    f.city = city;
    return m.add_recipient(f).value.value_or(0);
}

// Item texts in display order.
QStringList entries(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Text of column c in each row, top to bottom; every row needs an item in that column.
QStringList column(QTableWidget* t, int c)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << t->item(r, c)->text();
    return out;
}

} // namespace

class TestJstLogDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void assignment_dialog_search_assign_and_remove();
    void assignment_dialog_without_recipients();
    void assignment_dialog_reports_failed_writes();
    void log_viewer_range_limit_filters_and_fallback();
};

void TestJstLogDialogs::assignment_dialog_search_assign_and_remove()
{
    TempAppEnv env;
    const QString path = env.path("invoices.db");
    DatabaseManager db(path);
    JSTRecipientsManager units(db);
    units.create_tables();
    const qint64 school = add_unit(units, "Szkoła Podstawowa nr 1", "1234563218", "sp1@gmina.pl", "Oświata", "Łódź");
    const qint64 library = add_unit(units, "Biblioteka", "", "", "KULTURA ŻYWA", "Szczecin");
    // This unit gets K3 and is then deleted, so K3 points at a recipient that no longer exists.
    const qint64 gone = add_unit(units, "Ośrodek", "7740001454", "", "", "");
    AssignmentManager assignments(db);
    assignments.create_tables();
    assignments.batch_assign({"K1"}, school, "auto");
    assignments.batch_assign({"K3"}, gone, "user");
    units.delete_recipient(gone);

    const ThemePalette palette = THEME_LIGHT;
    {
        // The dialog opens the file at path itself and does not use db.
        RecipientAssignmentDialog one(path, {"K1"}, palette);
        QCOMPARE(one.windowTitle(), QStringLiteral("Przypisz odbiorcę"));
        QCOMPARE(one.info_label->text(), QStringLiteral("Faktura: K1"));
        QCOMPARE(one.current_label->text(), QStringLiteral("Aktualny odbiorca: Szkoła Podstawowa nr 1 (1234563218)"));
        QVERIFY(!one.current_label->isHidden());
        // The deleted unit is absent. Biblioteka has no tax ID or e-mail, so only its name is
        // shown.
        QCOMPARE(entries(one.recipient_list),
                 (QStringList{"Biblioteka", "Szkoła Podstawowa nr 1 (1234563218) — sp1@gmina.pl"}));
        // Any case, Polish letters too, over name, tax ID, e-mail and department; never the city.
        const QList<QPair<QString, int>> searches = {{"SZKOŁA", 1}, {"563", 1},  {"@GMINA", 1},
                                                     {"żywa", 1},   {"łódź", 0}, {"  ", 2}};
        // "563" matches the tax ID, "żywa" the department "KULTURA ŻYWA", and "łódź" only the
        // city, so nothing. A blank search shows both units. Each search leaves no current item.
        for (const auto& [text, count] : searches) {
            one.search_field->setText(text);
            QVERIFY2(one.recipient_list->count() == count, qPrintable(text));
            QVERIFY(!one.recipient_list->currentItem());
        }
        // Nothing picked: "Przypisz" does nothing and the dialog stays open.
        one.assign_button->click();
        QCOMPARE(one.result(), int(QDialog::Rejected));
        QVERIFY(!one.selected_recipient_id());
    }
    {
        RecipientAssignmentDialog gone_one(path, {"K3"}, palette);
        // An assignment to a deleted recipient shows as no recipient.
        QCOMPARE(gone_one.current_label->text(), QStringLiteral("Brak przypisanego odbiorcy"));
    }
    {
        RecipientAssignmentDialog many(path, {"K1", "K2"}, palette);
        QCOMPARE(many.info_label->text(), QStringLiteral("Zaznaczono faktur: 2"));
        QVERIFY(many.current_label->isHidden());
        many.search_field->setText("bibl");
        many.recipient_list->setCurrentRow(0);
        // Assigning writes "user" as assigned_by for both invoices, which replaces K1's earlier
        // "auto" assignment.
        many.assign_button->click();
        QCOMPARE(many.result(), int(QDialog::Accepted));
        QCOMPARE(many.selected_recipient_id(), std::optional<qint64>(library));
    }
    for (const char* k : {"K1", "K2"}) {
        const auto a = assignments.get_assignment(k).value;
        QVERIFY(a);
        QCOMPARE(a->recipient_id, library);
        QCOMPARE(a->assigned_by, QStringLiteral("user"));
    }
    {
        RecipientAssignmentDialog cancel(path, {"K1"}, palette);
        cancel.cancel_button->click();
        QCOMPARE(cancel.result(), int(QDialog::Rejected));
    }
    {
        // Unassigning removes K1 and K2 and accepts even though K9 has no assignment.
        RecipientAssignmentDialog remove(path, {"K1", "K2", "K9"}, palette); // K9 has none: no error
        remove.unassign_button->click();
        QCOMPARE(remove.result(), int(QDialog::Accepted));
    }
    QVERIFY(!assignments.get_assignment("K1").value);
    QVERIFY(!assignments.get_assignment("K2").value);
}

void TestJstLogDialogs::assignment_dialog_reports_failed_writes()
{
    TempAppEnv env;
    const QString path = env.path("refusing.db");
    qint64 unit = 0;
    {
        DatabaseManager db(path);
        JSTRecipientsManager units(db);
        units.create_tables();
        unit = add_unit(units, "Szkoła", "", "", "", "");
        AssignmentManager assignments(db);
        assignments.create_tables();
        assignments.batch_assign({"K1", "K2"}, unit, "auto");
        // Closes the manager's connections before a separate connection adds the trigger.
        db.close_all();
    }
    {
        auto conn = SqliteDb::open(path, 5000, SqliteDb::OpenMode::read_write);
        // Aborts any delete of K2's row, so the unassign of K1 and K2 fails.
        conn->exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON invoice_recipient_assignments "
                   "WHEN OLD.invoice_ksef_number = 'K2' BEGIN SELECT RAISE(ABORT, 'odmowa'); END");
    }
    test::RecordingUserInteraction ui;
    {
        RecipientAssignmentDialog d(path, {"K1", "K2"}, THEME_LIGHT, nullptr, ui);
        d.unassign_button->click();
        // The dialog accepts even after the failed write, and the failure is reported through the
        // notice.
        QCOMPARE(d.result(), int(QDialog::Accepted)); // the caller reloads what the file holds
    }
    QCOMPARE(ui.notices.size(), 1);
    QVERIFY(ui.notice_lines()[0].startsWith("warning|Błąd zapisu|Nie udało się usunąć przypisania odbiorcy: "));
    // One transaction: K2 refused, so K1 keeps its assignment too.
    QCOMPARE(test::count_of(path, "SELECT COUNT(*) FROM invoice_recipient_assignments"), qint64(2));
    {
        RecipientAssignmentDialog d(path, {"K3"}, THEME_LIGHT, nullptr, ui);
        // The file goes away while the dialog is open.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        d.recipient_list->setCurrentRow(0);
        d.assign_button->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // When the assign fails, no recipient id is returned.
        QVERIFY(!d.selected_recipient_id());
    }
    QCOMPARE(ui.notices.size(), 2);
    QVERIFY(ui.notice_lines()[1].startsWith("warning|Błąd zapisu|Nie udało się przypisać odbiorcy: "));
}

void TestJstLogDialogs::assignment_dialog_without_recipients()
{
    TempAppEnv env;
    const QString path = env.path("empty.db");
    // Nothing exists at path; the dialog opens with an empty list, and unassign still accepts.
    RecipientAssignmentDialog d(path, {"K1"}, THEME_LIGHT);
    QCOMPARE(d.recipient_list->count(), 0);
    d.unassign_button->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void TestJstLogDialogs::log_viewer_range_limit_filters_and_fallback()
{
    TempAppEnv env;
    DatabaseManager db(env.path("invoices.db"));
    {
        // Rows are written directly: 1100 bulk rows, plus one row at each limit and two more.
        auto conn = SqliteDb::open(db.db_path, 5000);
        conn->exec("BEGIN");
        Statement st = conn->prepare(
            "INSERT INTO app_log (timestamp, event_type, ksef_number, details, hostname) VALUES (?1, ?2, ?3, ?4, ?5)");
        auto add = [&](const QString& ts, const QString& type, const QString& details, const QString& host) {
            st.bind(1, ts).bind(2, type).bind(3, QString("K")).bind(4, details).bind(5, host);
            st.exec();
            st.reset();
        };
        for (int i = 0; i < 1100; ++i)
            add("2026-03-05 08:00:00", "status_change", "bulk", "BIURO-3");
        // 200 characters is shown whole with no tooltip; the 201-character row below is cut to 200
        // plus an ellipsis.
        add("2026-03-31 23:59:59", "app_start", QString(200, 'a'), "BIURO-1");
        // Stamped just after the end date, so it is outside the March range even though the
        // earlier 23:59:59 row is inside.
        add("2026-04-01 00:00:00", "app_stop", "po zakresie", "BIURO-1");
        add("2026-03-10 08:00:00", "master_election", QString(201, 'b'), "BIURO-2");
        // "MASTER" matches this host and the master_election type in any case, so the search below
        // finds 2 rows.
        add("2026-03-11 08:00:00", "status_change", "printed", "MASTER-PC");
        conn->exec("COMMIT");
    }
    // A shared path that cannot be read: the store's own rows instead.
    AppLogDialog dialog(&db, THEME_LIGHT, env.path("brak/shared.db"));
    dialog.date_from->setDate(QDate(2026, 3, 1));
    dialog.date_to->setDate(QDate(2026, 3, 31));
    dialog._load();
    // The 1000 newest of the range; the row stamped on the next day is left out.
    QCOMPARE(dialog.loaded_rows().size(), size_t(1000));
    QCOMPARE(dialog.count_label->text(), QStringLiteral("Wyświetlono: 1000 wpisów (z 1000)"));
    QVERIFY(!column(dialog.table, AppLogDialog::_COL_EVENT_TYPE).contains("app_stop"));

    // Type filter, then a search text in any case over type, details and host.
    dialog.type_combo->setCurrentText("master_election");
    // The type filter alone leaves the one master_election row.
    QCOMPARE(dialog.table->rowCount(), 1);
    const QTableWidgetItem* details = dialog.table->item(0, AppLogDialog::_COL_DETAILS);
    QCOMPARE(details->text(), QString(200, 'b') + QChar(0x2026));
    QCOMPARE(details->toolTip(), QString(201, 'b'));
    QVERIFY(!(details->flags() & Qt::ItemIsEditable));
    dialog.type_combo->setCurrentIndex(0);
    dialog.search_field->setText("MASTER");
    dialog._apply_filters(); // what the 300 ms pause after the last key runs
    // The search applies to all 1000 loaded rows, and the total in brackets stays 1000.
    QCOMPARE(dialog.table->rowCount(), 2);
    QCOMPARE(dialog.count_label->text(), QStringLiteral("Wyświetlono: 2 wpisów (z 1000)"));
    dialog.search_field->clear();
    dialog._apply_filters();
    dialog.search_field->setText("app_start");
    dialog._apply_filters();
    QCOMPARE(dialog.table->item(0, AppLogDialog::_COL_DETAILS)->text(), QString(200, 'a'));
    QVERIFY(dialog.table->item(0, AppLogDialog::_COL_DETAILS)->toolTip().isEmpty());

    // A type still present stays chosen after a new load; one that is gone falls back to all.
    dialog.search_field->clear();
    dialog.type_combo->setCurrentText("master_election");
    // The type is still present after the reload, so it stays chosen.
    dialog._load();
    QCOMPARE(dialog.type_combo->currentText(), QStringLiteral("master_election"));
    dialog.date_from->setDate(QDate(2026, 3, 20));
    // From March 20 only the March 31 app_start row remains, so master_election is gone and the
    // filter falls back to all types.
    dialog._load();
    QCOMPARE(dialog.type_combo->currentText(), QStringLiteral("Wszystkie"));
    QCOMPARE(dialog.loaded_rows().size(), size_t(1));

    // A readable shared file is read instead of the store.
    DatabaseManager shared(env.path("shared.db"));
    shared.log_event("network_only");
    // The shared file can be read, so its rows are listed instead of the store's.
    AppLogDialog from_shared(&db, THEME_LIGHT, shared.db_path);
    QCOMPARE(column(from_shared.table, AppLogDialog::_COL_EVENT_TYPE), QStringList{"network_only"});
}

QTEST_MAIN(TestJstLogDialogs)
#include "test_jst_log_dialogs.moc"
