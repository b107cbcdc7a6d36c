/*
 * Tests the status logic behind the invoice list without a window: applying status updates, the
 * overlay that keeps pending writes across reloads, which invoices each status action takes, the
 * context menu and its assign submenu, custom-status validation and JSON, and the icon tables.
 * FakeList plays the window's row cache: add writes to its map "database", reload rebuilds the
 * cache from it, and lookup lends find to the code under test. Tests change cached rows with
 * apply_status_update, reload, then check that overlay reapply restores the pending values.
 */
#include "gui/custom_status_rules.h"
#include "gui/status_actions.h"
#include "gui/status_overlay.h"

#include <QtTest>
#include <map>

using namespace mirelund;

namespace {

// A small in-memory list standing in for the window's index; reload() replaces every row with what
// the "database" holds, as a full reload does.
struct FakeList
{
    // Holds what a reload restores; std::map keeps numbers sorted.
    std::map<QString, QVariantMap> database;
    // Cleared on each reload, so pointers from find become invalid after reload.
    std::map<QString, InvoiceRow> cache;

    // Writes only to database; the row appears after the next reload, and a repeated number
    // replaces the earlier one.
    void add(const QString& ksef, const QVariantMap& status = {})
    {
        QVariantMap m = status;
        m.insert("ksef_number", ksef);
        database[ksef] = m;
    }
    void reload()
    {
        cache.clear();
        for (const auto& [k, m] : database)
            cache.emplace(k, InvoiceRow::from_map(m));
    }
    InvoiceRow* find(const QString& k)
    {
        auto it = cache.find(k);
        return it == cache.end() ? nullptr : &it->second;
    }
    RowLookup lookup()
    {
        // Captures this, so the FakeList must outlive the returned lookup.
        return [this](const QString& k) -> const InvoiceRow* { return find(k); };
    }
    // Dereferences find, so k must be in the cache.
    QVariant cached(const QString& k, const char* field) { return find(k)->value(QString::fromLatin1(field)); }
};

// Carries microseconds; tests compare it as a string.
const QString NOW = QStringLiteral("2025-03-01T10:00:00.123456");

// Separators become "-" and email_assigned entries are skipped, so expected lists never include
// them.
QStringList labels(const std::vector<MenuEntry>& menu)
{
    QStringList out;
    for (const MenuEntry& e : menu) {
        if (e.kind == MenuEntry::Kind::separator)
            out << "-";
        else if (e.kind != MenuEntry::Kind::email_assigned)
            out << e.label;
    }
    return out;
}

// Searches only the top level and returns the first entry of that kind, or nullptr.
const MenuEntry* find_kind(const std::vector<MenuEntry>& menu, MenuEntry::Kind kind)
{
    for (const MenuEntry& e : menu)
        if (e.kind == kind)
            return &e;
    return nullptr;
}

} // namespace

class TestStatusChanges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void update_sets_and_clears_status_fields()
    {
        InvoiceRow row = InvoiceRow::from_map(
            {{"ksef_number", "K1"}, {"printed_at", "2025-01-01T08:00:00"}, {"custom_status_id", 2}});
        // Three changes are reported: printed_at is cleared, error_at is set, and custom_status_id
        // goes from 2 to 4.
        const auto changes = apply_status_update(
            row, {{"printed_at", QVariant()}, {"error_at", NOW}, {"custom_status_id", 4}, {"emailed_at", QVariant()}});
        QCOMPARE(int(changes.size()), 3); // emailed_at was already unset
        QVERIFY(row.value("printed_at").isNull());
        QCOMPARE(row.value("error_at").toString(), NOW);
        QCOMPARE(row.custom_status_id(), std::optional<qint64>(4));
        // A null QVariant clears the custom status.
        apply_status_update(row, {{"custom_status_id", QVariant()}});
        QVERIFY(!row.custom_status_id());
    }

    // A reload that lands before the write keeps what the user did; after the write ends the reload
    // shows the database again (a failed write: the old state).
    void reload_before_write_keeps_pending_values()
    {
        FakeList list;
        list.add("K1");
        list.add("K2");
        list.reload();
        StatusOverlay overlay;
        // MISSING has no row, yet begin accepts it; the returned token t later ends this change.
        const auto t = overlay.begin({"K1", "MISSING"}, {{"printed_at", NOW}});
        // Mirrors the window, which changes its cached row as the write is queued.
        apply_status_update(*list.find("K1"), {{"printed_at", NOW}});
        QVERIFY(overlay.has_pending_printed("K1"));
        QVERIFY(!overlay.has_pending_printed("K2"));

        // The reload brings back the database state, which has no printed_at.
        list.reload();
        QVERIFY(list.cached("K1", "printed_at").isNull());
        // Only rows that lookup finds are touched, so MISSING is absent from the result.
        const QStringList touched = overlay.reapply([&](const QString& k) { return list.find(k); });
        QCOMPARE(touched, QStringList{"K1"});
        QCOMPARE(list.cached("K1", "printed_at").toString(), NOW);

        // Finishing drops the pending change, so the next reload and reapply show the database
        // value.
        overlay.finish(t); // the write failed: rollback reloads the truth
        list.reload();
        overlay.reapply([&](const QString& k) { return list.find(k); });
        QVERIFY(list.cached("K1", "printed_at").isNull());
        QVERIFY(overlay.empty());
        QVERIFY(!overlay.has_pending_printed("K1"));
    }

    // A failing write in the middle ends only its own change; later changes to the same row still win.
    void pending_changes_apply_in_order()
    {
        FakeList list;
        list.add("K1", {{"error_at", "2025-01-01T00:00:00"}});
        list.reload();
        StatusOverlay overlay;
        // Three changes to K1 begin in order: a prints, b clears printed and error, and the third
        // sets custom status 3.
        const auto a = overlay.begin({"K1"}, {{"printed_at", NOW}});
        const auto b = overlay.begin({"K1"}, {{"printed_at", QVariant()}, {"error_at", QVariant()}});
        overlay.begin({"K1"}, {{"custom_status_id", 3}});
        // b is newer than a, so printed is pending as cleared.
        QVERIFY(!overlay.has_pending_printed("K1")); // the newer change clears it
        // Ending b alone uncovers a's printed mark; a and the third change stay pending.
        overlay.finish(b);
        QVERIFY(overlay.has_pending_printed("K1"));
        list.reload();
        overlay.reapply([&](const QString& k) { return list.find(k); });
        QCOMPARE(list.cached("K1", "printed_at").toString(), NOW);
        // error_at shows the database value again because b has ended.
        QCOMPARE(list.cached("K1", "error_at").toString(), QString("2025-01-01T00:00:00"));
        QCOMPARE(list.find("K1")->custom_status_id(), std::optional<qint64>(3));
        overlay.finish(a);
        // Only the third change remains; its token was never kept.
        QCOMPARE(overlay.size(), 1);
    }

    void actions_take_matching_invoices_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("taken");
        // K1 new, K2 printed, K3 error, K4 printed+error, K5 custom status only, K6 e-mailed
        QTest::newRow("mark printed") << int(StatusAction::mark_printed) << QStringList{"K1", "K5", "K6"};
        // Mark error takes every row without error_at.
        QTest::newRow("mark error") << int(StatusAction::mark_error) << QStringList{"K1", "K2", "K5", "K6"};
        QTest::newRow("unmark error") << int(StatusAction::unmark_error) << QStringList{"K3", "K4"};
        QTest::newRow("mark unprinted") << int(StatusAction::mark_unprinted) << QStringList{"K2", "K4"};
        // Reset takes every row with any status field set; only K1 is left out.
        QTest::newRow("reset") << int(StatusAction::reset_to_new) << QStringList{"K2", "K3", "K4", "K5", "K6"};
    }
    void actions_take_matching_invoices()
    {
        QFETCH(int, action);
        QFETCH(QStringList, taken);
        FakeList list;
        list.add("K1");
        list.add("K2", {{"printed_at", NOW}});
        list.add("K3", {{"error_at", NOW}});
        list.add("K4", {{"printed_at", NOW}, {"error_at", NOW}});
        list.add("K5", {{"custom_status_id", 1}});
        list.add("K6", {{"emailed_at", NOW}});
        list.reload();
        const auto a = StatusAction(action);
        // GONE has no cached row and is never taken.
        QCOMPARE(numbers_for_action(a, {"K1", "K2", "K3", "K4", "K5", "K6", "GONE"}, list.lookup()), taken);
        // Applying the action's update leaves none of them for the same action.
        for (const QString& k : taken)
            apply_status_update(*list.find(k), action_update(a, NOW));
        // Applying action_update makes each action idempotent: a second pass finds nothing to
        // take.
        QVERIFY(numbers_for_action(a, taken, list.lookup()).isEmpty());
    }

    void action_texts()
    {
        QCOMPARE(action_confirmation_text(StatusAction::mark_unprinted, 1, "NOWA"),
                 QString("Czy oznaczyć 1 faktur jako NIE WYDRUKOWANE?\n\nStatus wydruku zostanie zresetowany."));
        QCOMPARE(action_result_text(StatusAction::reset_to_new, 2, "Świeża"),
                 QString("Zresetowano 2 faktur do stanu Świeża."));
        QVERIFY(action_confirmation_text(StatusAction::reset_to_new, 2, "Świeża")
                    .startsWith("Czy zresetować 2 faktur do stanu Świeża?\n\n"));
        // mark_error has no confirmation text.
        QVERIFY(action_confirmation_text(StatusAction::mark_error, 2, "NOWA").isEmpty());
    }

    void menu_for_selection_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("expected");
        const QStringList custom{"-", "Moje statusy", "-"};
        // A single row adds preview and folder entries. The reset label uses nowa_name, and the
        // custom-status block sits between separators.
        QTest::newRow("one error unprinted row")
            << QStringList{"ERR"}
            << (QStringList{"Podgląd PDF", "Pokaż XML źródłowy", "Otwórz folder PDF", "Wydrukuj (1)",
                            "Wyślij e-mail (1)", "Pobierz XMLe (1)", "Usuń oznaczenie błędu (1)", "Świeża (1)"} +
                custom + QStringList{"Pokaż metrykę", "-", "Przypisz odbiorcę"});
        // Counts come per action: PRN alone is printed, so unprinted 1 and reset 1; the two new
        // rows give mark printed 2; "Usuń przypisanie odbiorcy" appears because NEW2 has an
        // assignment.
        QTest::newRow("three rows one printed")
            << QStringList{"NEW1", "PRN", "NEW2"}
            << (QStringList{"Wydrukuj (3)", "Wyślij e-mail (3)", "Pobierz XMLe (3)", "Oznacz jako NIE WYDRUKOWANY (1)",
                            "Oznacz jako wydrukowane (2)", "Oznacz jako błędną (3)", "Świeża (1)"} +
                custom + QStringList{"-", "Przypisz odbiorcę", "Usuń przypisanie odbiorcy"});
        // Rows without a cached invoice, even an empty key, count for print, e-mail and XML
        // download but add no status actions.
        QTest::newRow("row without cached invoice")
            << QStringList{"GONE", ""}
            << (QStringList{"Wydrukuj (2)", "Wyślij e-mail (2)", "Pobierz XMLe (2)"} + custom +
                QStringList{"-", "Przypisz odbiorcę"});
    }
    void menu_for_selection()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, expected);
        FakeList list;
        list.add("ERR", {{"error_at", NOW}});
        list.add("PRN", {{"printed_at", NOW}});
        list.add("NEW1");
        list.add("NEW2");
        list.reload();
        MenuInputs in;
        for (const QString& k : keys)
            in.rows.push_back({k, QString()});
        in.lookup = list.lookup();
        in.nowa_name = "Świeża";
        in.custom_statuses = {{1, "Zaakceptowana", "#22c55e", QString(QChar(0xE73E))}};
        // Only NEW2 reports an existing assignment.
        in.has_assignment = [](const QString& k) { return k == "NEW2"; };
        const auto menu = build_context_menu(in);
        QCOMPARE(labels(menu), expected);
        // Every action carries the numbers of its rows as they were when the menu opened.
        const QStringList numbers = menu_row_numbers(in.rows);
        for (const MenuEntry& e : menu)
            if (e.kind == MenuEntry::Kind::print || e.kind == MenuEntry::Kind::status_action)
                QCOMPARE(e.ksef_numbers, numbers);
        const MenuEntry* custom_menu = find_kind(menu, MenuEntry::Kind::custom_statuses);
        QVERIFY(custom_menu);
        // The last of the three children removes the status and carries no id.
        QCOMPARE(int(custom_menu->children.size()), 3);
        QCOMPARE(custom_menu->children[0].custom_status_id, std::optional<int>(1));
        QCOMPARE(custom_menu->children[2].label, QString("Usuń status"));
        QVERIFY(!custom_menu->children[2].custom_status_id);
    }

    void empty_selection_opens_no_menu() { QVERIFY(build_context_menu(MenuInputs{}).empty()); }

    void assign_submenu_data()
    {
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<bool>("list_fails");
        QTest::addColumn<QStringList>("assignable");
        QTest::addColumn<QStringList>("entries");
        // A recipient from the XML makes a row unassignable; with none left, the submenu shows
        // only a disabled note.
        QTest::newRow("xml recipient only") << QStringList{"Gmina X"} << false << QStringList{}
                                            << QStringList{"Zaznaczone dokumenty mają już odbiorcę z XML"};
        // A "* " prefix or a blank recipient keeps the row assignable, so K0 and K1 are taken and
        // K2 is not. Quick entries show the NIP in parentheses when there is one, then a separator
        // and "Inny...".
        QTest::newRow("virtual and empty")
            << QStringList{"* Szkoła 1", "  ", "Gmina X"} << false << QStringList{"K0", "K1"}
            << QStringList{"Szkoła 1 (1234567890)", "Przedszkole", "-", "Inny..."};
        // When the recipient list fails, only "Inny..." remains.
        QTest::newRow("list read fails") << QStringList{""} << true << QStringList{"K0"} << QStringList{"Inny..."};
    }
    void assign_submenu()
    {
        QFETCH(QStringList, recipients);
        QFETCH(bool, list_fails);
        QFETCH(QStringList, assignable);
        QFETCH(QStringList, entries);
        MenuInputs in;
        for (int i = 0; i < recipients.size(); ++i)
            in.rows.push_back({QStringLiteral("K%1").arg(i), recipients[i]});
        // No cached rows, so only the recipients decide the submenu.
        in.lookup = [](const QString&) -> const InvoiceRow* { return nullptr; };
        in.most_used_recipients = [&]() -> std::optional<std::vector<QuickRecipient>> {
            if (list_fails)
                return std::nullopt;
            return std::vector<QuickRecipient>{{7, "Szkoła 1", "1234567890"}, {8, "Przedszkole", ""}};
        };
        const auto menu = build_context_menu(in);
        const MenuEntry* assign = find_kind(menu, MenuEntry::Kind::assign_recipient);
        QVERIFY(assign);
        QCOMPARE(labels(assign->children), entries);
        for (const MenuEntry& e : assign->children)
            if (e.kind == MenuEntry::Kind::quick_assign || e.kind == MenuEntry::Kind::assignment_dialog)
                QCOMPARE(e.ksef_numbers, assignable);
        // With nothing assignable, the first child is the disabled note.
        if (assignable.isEmpty())
            QVERIFY(!assign->children.front().enabled);
    }

    // A blank name is reported by its 1-based position. Duplicates are compared after trimming and
    // without case, Polish letters included. A blank name is reported before a duplicate, and NOWA
    // is accepted as a custom name.
    void custom_status_validation_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("defaults") << QStringList{"Zaakceptowana", "Odrzucona", "Do wyjaśnienia", "Uwaga"} << ""
                                  << "";
        QTest::newRow("blank row 3") << QStringList{"A", "B", "   ", ""} << "Błąd walidacji"
                                     << "Status 3 nie ma nazwy. Uzupełnij nazwę.";
        QTest::newRow("case duplicate") << QStringList{"Uwaga", "B", "uwaga"} << "Duplikat nazwy"
                                        << "Nazwy statusów muszą być unikalne.";
        QTest::newRow("polish case duplicate") << QStringList{"Do wyjaśnienia", "DO WYJAŚNIENIA"} << "Duplikat nazwy"
                                               << "Nazwy statusów muszą być unikalne.";
        QTest::newRow("trimmed duplicate") << QStringList{"A ", " a"} << "Duplikat nazwy"
                                           << "Nazwy statusów muszą być unikalne.";
        QTest::newRow("empty beats duplicate") << QStringList{"A", "a", ""} << "Błąd walidacji"
                                               << "Status 3 nie ma nazwy. Uzupełnij nazwę.";
        QTest::newRow("NOWA allowed") << QStringList{"NOWA"} << ""
                                      << "";
    }
    void custom_status_validation()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, title);
        QFETCH(QString, text);
        std::vector<CustomStatus> statuses;
        // Ids follow position from 1.
        for (int i = 0; i < names.size(); ++i)
            statuses.push_back({i + 1, names[i]});
        const auto error = validate_custom_statuses(statuses);
        // An error is expected exactly when a title is given.
        QCOMPARE(error.has_value(), !title.isEmpty());
        if (error) {
            QCOMPARE(error->title, title);
            QCOMPARE(error->text, text);
        }
    }

    void status_records_round_trip()
    {
        Json stored =
            Json::parse("[{\"id\": 1, \"name\": \"A\"}, {\"id\": 2, \"name\": \"B\", \"color\": \"#3b82f6\"}]");
        const auto statuses = custom_statuses_from_json(stored);
        // Two stored records stay two; the list is not padded.
        QCOMPARE(int(statuses.size()), 2); // a short list stays short
        // A record without a color gets #22c55e and the default glyph.
        QCOMPARE(statuses[0].color, QString("#22c55e"));
        QCOMPARE(statuses[0].glyph, QString(QChar(0xE73E)));
        QCOMPARE(statuses[1].color, QString("#3b82f6"));
        // NOWA: row_color survives, an emptied name is saved as NOWA.
        NowaStatus nowa = NowaStatus::from_json(Json::parse("{\"name\": \"Nowe\", \"row_color\": \"#123456\"}"));
        // No "color" is stored, so the default #ef4444 applies.
        QCOMPARE(nowa.color, QString("#ef4444"));
        // A blank name is saved as NOWA, while row_color survives the round trip.
        nowa.name = "  ";
        const Json saved = nowa.to_json();
        QCOMPARE(saved["name"].get<std::string>(), std::string("NOWA"));
        QCOMPARE(saved["row_color"].get<std::string>(), std::string("#123456"));
    }

    void icon_tables_and_popup_size()
    {
        // The base table has 23 entries but 22 distinct glyphs, so one glyph repeats there.
        QCOMPARE(int(ICON_GLYPHS().size()), 23);
        QCOMPARE(int(EXTRA_GLYPHS().size()), 50);
        QSet<QChar> base;
        for (const auto& [g, label] : ICON_GLYPHS())
            base.insert(g);
        QCOMPARE(base.size(), 22);
        QSet<QChar> extra;
        for (const auto& [g, label] : EXTRA_GLYPHS()) {
            // Extra glyphs never repeat a base glyph.
            QVERIFY(!base.contains(g));
            extra.insert(g);
        }
        QCOMPARE(extra.size(), 50);
        QCOMPARE(icon_popup_size(0), std::make_pair(270, 186));
        QCOMPARE(icon_popup_button_count(17), 40);
        // The height for 17 is 24 + 7*36 + 6*6 = 312.
        QCOMPARE(icon_popup_size(17).second, 24 + 7 * 36 + 6 * 6);
        QCOMPARE(icon_popup_button_count(16), 40);
    }
};

// No window is shown, so a guiless application suffices.
QTEST_GUILESS_MAIN(TestStatusChanges)
#include "test_status_changes.moc"
