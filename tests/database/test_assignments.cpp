/*
 * Checks how AssignmentManager links KSeF invoice numbers to recipients kept by
 * JSTRecipientsManager, all in one temporary DatabaseManager. Each case builds a fresh Store whose
 * clock the test moves, so stored timestamps can be compared exactly with local_iso_text of the
 * same instant. The cases cover replacing on reassign, batch writes, matching invoices to
 * recipients by tax ID, assignments to deleted recipients and the most-used ranking.
 */
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/assignment_manager.h"

#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;
using namespace std::chrono_literals;

namespace {

// A store whose clock the test moves.
struct Store
{
    // Declaration order matters: env must exist before db opens a file under it, and both managers
    // take db, so they follow it.
    TempAppEnv env;
    DatabaseManager db{env.path("invoices.db")};
    JSTRecipientsManager recipients{db};
    AssignmentManager assignments{db};
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

    Store()
    {
        // The lambda reads the member now at every call, so adding to s.now moves every later
        // timestamp the store writes.
        db.set_clock([this] { return now; });
    }

    qint64 add(const QString& name, const QString& nip = QString())
    {
        RecipientFields f;
        f.name = name;
        f.nip = nip;
        // -1 stands for a refused insert; the auto-match case checks that its ids are positive.
        return recipients.add_recipient(f).value.value_or(-1);
    }

    std::vector<RecipientRow> active() { return recipients.get_all_recipients().value; }
};

} // namespace

class TestAssignments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void assigning_again_replaces_the_row()
    {
        Store s;
        const qint64 a = s.add("Szkoła", "1234563218");
        const qint64 b = s.add("Przedszkole", "5261040828");
        // The third and fourth arguments land in assigned_by and notes; without them, as on the
        // second call, assigned_by becomes "user" and notes stays null.
        QVERIFY(s.assignments.assign_recipient("KSEF-1", a, "auto", "pierwsza").value);
        const AssignmentRow first = *s.assignments.get_assignment("KSEF-1").value;
        QCOMPARE(first.notes, "pierwsza");

        s.now += 90s;
        QVERIFY(s.assignments.assign_recipient("KSEF-1", b).value);
        const AssignmentRow second = *s.assignments.get_assignment("KSEF-1").value;
        QCOMPARE(second.recipient_id, b);
        QCOMPARE(second.name, "Przedszkole");
        QCOMPARE(second.nip, "5261040828");
        QCOMPARE(second.assigned_by, "user");
        QVERIFY(second.notes.isNull());
        // A higher id while COUNT(*) stays 1 shows that reassigning replaces the row with a new
        // one rather than updating it in place.
        QVERIFY(second.id > first.id);
        QCOMPARE(second.assigned_at, local_iso_text(s.now));
        // The 90 s step is what makes the two stamps differ.
        QVERIFY(second.assigned_at != first.assigned_at);
        QCOMPARE(count_of(s.db.db_path, "SELECT COUNT(*) FROM invoice_recipient_assignments"), 1);

        // A row the table refuses is a plain "no", not an error.
        const auto refused = s.assignments.assign_recipient(QString(), a);
        QVERIFY(refused.success);
        QVERIFY(!refused.value);

        QVERIFY(s.assignments.unassign_recipient("KSEF-1").value);
        // Unassigning reports true once and false when no row is left to remove.
        QVERIFY(!s.assignments.unassign_recipient("KSEF-1").value);
        QCOMPARE(s.assignments.get_assignment("KSEF-1").value, std::nullopt);
    }

    void batch_assign_writes_one_time_and_skips_refused_rows()
    {
        Store s;
        const qint64 a = s.add("Szkoła");
        // An empty list writes nothing and yields 0.
        QCOMPARE(s.assignments.batch_assign({}, a).value, 0);
        QVERIFY(s.assignments.assign_recipient("KSEF-2", a, "auto", "note").value);
        s.now += 1s;
        // Of the four numbers the empty one is refused, giving 3; KSEF-2's earlier "auto" row is
        // replaced, not kept.
        const auto written = s.assignments.batch_assign({"KSEF-1", QString(), "KSEF-2", "KSEF-3"}, a);
        QVERIFY(written.success);
        QCOMPARE(written.value, 3);
        const auto all = s.assignments.get_all_assignments().value;
        QCOMPARE(all.size(), 3);
        for (const AssignmentInfo& info : all) {
            // Every row carries the one instant the clock gave at batch time, 1 s after the first
            // assignment.
            QCOMPARE(info.assigned_at, local_iso_text(s.now));
            QCOMPARE(info.assigned_by, "user");
        }
        QVERIFY(s.assignments.get_assignment("KSEF-2").value->notes.isNull());
    }

    void deleted_recipient_vanishes_but_still_blocks_auto_match()
    {
        Store s;
        const qint64 gone = s.add("Stara szkoła", "1234563218");
        const qint64 fresh = s.add("Nowa szkoła", "1234563218");
        QCOMPARE(s.assignments.batch_assign({"KSEF-1", "KSEF-2"}, gone).value, 2);
        QVERIFY(s.recipients.delete_recipient(gone).value);
        // Rows that point at a deleted recipient are hidden from reads, yet they stay in the
        // table.
        QVERIFY(s.assignments.get_all_assignments().value.isEmpty());
        QCOMPARE(s.assignments.get_assignment("KSEF-1").value, std::nullopt);

        // KSEF-1 and KSEF-2 still hold hidden rows, so only KSEF-3 is matched; the deleted
        // recipient is not in active(), which leaves the fresh one as the only holder of the tax
        // ID.
        const auto matched = s.assignments.auto_match_recipients(
            {{"KSEF-1", "1234563218"}, {"KSEF-2", "1234563218"}, {"KSEF-3", "1234563218"}}, s.active());
        QCOMPARE(matched.value, 1);
        const auto all = s.assignments.get_all_assignments().value;
        QCOMPARE(all.keys(), QList<QString>({"KSEF-3"}));
        QCOMPARE(all["KSEF-3"].recipient_id, fresh);
    }

    void auto_match()
    {
        Store s;
        const qint64 first = s.add("Gmina A", "1234563218");
        const qint64 later = s.add("Gmina B", "1234563218");
        const qint64 dashed = s.add("Szkoła", "526-104-08-28");
        s.add("Bez NIP");
        const qint64 by_hand = s.add("Ręcznie");
        QVERIFY(first > 0 && later > 0 && dashed > 0);
        QVERIFY(s.assignments.assign_recipient("HAND", by_hand).value);

        // The list as given: the later of two units with one tax ID wins.
        std::vector<RecipientRow> recipients = s.active();
        std::sort(recipients.begin(), recipients.end(), [](auto& x, auto& y) { return x.id < y.id; });
        const std::vector<MatchCandidate> invoices = {
            {"A-1", "1234563218"},    {"HAND", "1234563218"}, // assigned by hand: never touched
            {"DIGITS", "5261040828"},                         // exact text only: the dashed tax ID does not match
            {"", "1234563218"},       {"NO-BUYER", ""},       {"A-1", "1234563218"}, // a repeated number counts once
        };
        const auto matched = s.assignments.auto_match_recipients(invoices, recipients);
        QVERIFY(matched.success);
        // Of the six entries only A-1 is written: HAND is taken, DIGITS finds no exact match, the
        // empty number and the empty tax ID are skipped, and the repeated A-1 is already done.
        QCOMPARE(matched.value, 1);
        const auto all = s.assignments.get_all_assignments().value;
        QCOMPARE(all.size(), 2);
        QCOMPARE(all["A-1"].recipient_id, later);
        QCOMPARE(all["A-1"].assigned_by, "auto");
        QCOMPARE(all["HAND"].recipient_id, by_hand);
        QCOMPARE(all["HAND"].assigned_by, "user");

        // An empty list on either side writes nothing.
        QCOMPARE(s.assignments.auto_match_recipients({}, recipients).value, 0);
        QCOMPARE(s.assignments.auto_match_recipients(invoices, {}).value, 0);
    }

    void most_used_then_newest()
    {
        Store s;
        const qint64 once = s.add("Raz");
        const qint64 thrice = s.add("Trzy razy");
        QList<qint64> others;
        for (int i = 0; i < 10; ++i)
            others << s.add(QStringLiteral("Inny %1").arg(i));
        const qint64 inactive = s.add("Nieaktywny");
        // The inactive recipient still gets four assignments below; it must not appear in the
        // ranking anyway.
        QVERIFY(s.recipients.update_recipient(inactive, {{"is_active", 0}}).value);
        QCOMPARE(s.assignments.batch_assign({"K1", "K2", "K3"}, thrice).value, 3);
        QVERIFY(s.assignments.assign_recipient("K4", once).value);
        QCOMPARE(s.assignments.batch_assign({"K5", "K6", "K7", "K8"}, inactive).value, 4);

        const auto list = s.assignments.get_most_used_recipients(6);
        QVERIFY(list.success);
        QList<qint64> ids;
        QList<int> counts;
        for (const RecipientUsage& u : list.value) {
            ids << u.id;
            counts << u.assignment_count;
        }
        // Ordered by count, then by newest id among ties: the ten zero-count recipients come from
        // others[9] downward, cut at six entries.
        QCOMPARE(ids, QList<qint64>({thrice, once, others[9], others[8], others[7], others[6]}));
        QCOMPARE(counts, QList<int>({3, 1, 0, 0, 0, 0}));
        QCOMPARE(list.value.front().name, "Trzy razy");

        QCOMPARE(s.assignments.get_most_used_recipients(1).value.size(), size_t(1));
        // 13 recipients were added and one is inactive, so a large limit returns 12.
        QCOMPARE(s.assignments.get_most_used_recipients(100).value.size(), size_t(12));
    }
};

QTEST_GUILESS_MAIN(TestAssignments)
#include "test_assignments.moc"
