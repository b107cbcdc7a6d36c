/*
 * Drives a full MainWindow with test hooks that record process starts and exits in place of real
 * ones, each test inside its own TempAppEnv. The tests cover quitting while database writes are
 * still queued, restarting after the single-instance guard is released, and column fitting with
 * its settings read back by a second window. The rest cover theme switching, sync toasts, the
 * tick-box column and header menu, moving stored PDFs while rebasing database paths, menu and
 * window shortcuts rewired to record what they reach, and the toolbar layout at several window
 * widths.
 */
#include "common/test_env.h"
#include "database/sqlite_db.h"
#include "gui/main_window/main_window.h"
#include "gui/sync_toast.h"
#include "gui/table_columns.h"
#include "gui/window_test_hooks.h"
#include "platform/single_instance.h"
#include "utils/config_manager.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QtTest>
#include <atomic>

using namespace mirelund;
using mirelund::test::TempAppEnv;

namespace {
using test::Hooks;
using test::loaded_window;
using test::services;

// Adds up the widths of the visible columns 1 to 12, leaving out column 0. The tests expect this
// to equal the viewport width less 148 (48 + 100) whenever the columns are fitted.
int fitted_sum(const QTableWidget& t)
{
    int sum = 0;
    for (int c = 1; c <= 12; ++c)
        if (!t.isColumnHidden(c))
            sum += t.columnWidth(c);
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
    void toast_counts_down_and_closes_on_click();
    void tick_box_cell_and_header_menu();
    void pdf_relocation_copies_listed_files_and_rebases_paths();
    void pdf_relocation_stops_at_a_failed_copy();
    void toolbar_keeps_the_tax_id_selector_whole_data();
    void toolbar_keeps_the_tax_id_selector_whole();
    void shortcuts_reach_their_entry_data();
    void shortcuts_reach_their_entry();
};

void TestWindowChrome::quit_lands_queued_writes()
{
    TempAppEnv env;
    Hooks h;
    MainWindow w(QString(), nullptr, false, false, QString(), services(&h));
    QVERIFY(!w.chrome().tray()); // offscreen: no tray host, so closing is a real quit
    InvoiceRecord r;
    r.issue_date = "2026-02-01";
    QStringList numbers;
    // Each number carries a zero-padded ten-digit counter: i = 7 gives
    // "5265877635-20260201-0000000007-AB". This keeps all 30 numbers distinct.
    for (int i = 0; i < 30; ++i) {
        r.ksef_number = QString("5265877635-20260201-%1-AB").arg(i, 10, 10, QChar('0'));
        r.invoice_number = QString("FV/%1").arg(i);
        QVERIFY(w.db->insert_invoice(r) == InsertStatus::inserted);
        numbers << r.ksef_number;
    }
    const QString path = w.db->db_path;
    DatabaseManager* db = w.db.get();
    std::atomic<bool> go{false};
    // The first write spins until go is set, so the 30 writes below queue up behind it. Closing
    // therefore happens while all of them are still pending.
    db->submit_write([&] {
        while (!go.load())
            QThread::msleep(1);
        return WriteResult();
    });
    for (const QString& n : numbers)
        db->submit_write([db, n] { return WriteResult(db->mark_multiple_as_printed({n})); });
    go = true;
    w.close(); // the user closes the window
    // A single exit with code 0 was recorded.
    QCOMPARE(h.terminated, QList<int>{0});
    // A separate read-only connection sees all 30 rows printed and one app_stop entry. So closing
    // waited for the queued writes and logged the stop before the exit.
    auto conn = SqliteDb::open(path, 1000, SqliteDb::OpenMode::read_only);
    QCOMPARE(conn->query_int("SELECT COUNT(*) FROM invoices WHERE printed_at IS NOT NULL"), 30);
    QCOMPARE(conn->query_int("SELECT COUNT(*) FROM app_log WHERE event_type = 'app_stop'"), 1);
}

void TestWindowChrome::restart_frees_guard_first()
{
    TempAppEnv env;
    // The test takes the guard itself, standing in for the running instance.
    platform::SingleInstance guard(QStringLiteral("Mirelund-Test-Restart"));
    QVERIFY(guard.acquire());
    Hooks h;
    bool new_process_first = false;
    // The hook runs when the restart's new process is recorded as started. Acquiring the same
    // guard there only succeeds if the window released it before starting the new process.
    h.on_start = [&] {
        platform::SingleInstance next(QStringLiteral("Mirelund-Test-Restart"));
        new_process_first = next.acquire();
    };
    MainWindowServices s = services(&h);
    s.release_single_instance = [&guard] { guard.release(); };
    MainWindow w(QString(), nullptr, false, false, QString(), s);
    w.lifecycle()._restart_app();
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
        // A retry is needed because the columns are fitted only after the window is laid out and
        // shown.
        QTRY_COMPARE(fitted_sum(w.invoice_table().table()), w.invoice_table().table().viewport()->width() - 48 - 100);
        // Hiding a column hands its width to the others, so the fitted total is unchanged.
        w.invoice_table()._toggle_column_visibility(COL_CURRENCY, false);
        QCOMPARE(fitted_sum(w.invoice_table().table()), w.invoice_table().table().viewport()->width() - 48 - 100);
        // A drag keeps the dragged width; the others share the rest.
        w.invoice_table().table().horizontalHeader()->resizeSection(COL_SELLER, 300);
        QCOMPARE(w.invoice_table().table().columnWidth(COL_SELLER), 300);
        QCOMPARE(fitted_sum(w.invoice_table().table()), w.invoice_table().table().viewport()->width() - 48 - 100);
        w.close();
        QCOMPARE(h.terminated, QList<int>{0});
        geometry = w.saveGeometry();
    }
    ConfigManager cfg;
    // Widths and hidden columns are stored by column number: seller as "8" with 300, and currency
    // hidden as 7.
    QCOMPARE(cfg.get(setting_key::table_column_widths)["8"].get<int>(), 300);
    QCOMPARE(cfg.get(setting_key::table_hidden_columns).dump(), std::string("[7]"));
    QVERIFY(!cfg.get_string(setting_key::window_geometry).isEmpty());

    MainWindow again(QString(), nullptr, false, false, QString(), services(&h));
    QVERIFY(again.invoice_table().table().isColumnHidden(COL_CURRENCY));
    // The dragged width comes back as the seller column's weight, and the saved geometry restores
    // the 1400 by 800 size.
    QCOMPARE(again.invoice_table().columns().weight(COL_SELLER), 300);
    QCOMPARE(again.size(), QSize(1400, 800));
}

void TestWindowChrome::theme_switch_restyles_and_persists()
{
    TempAppEnv env;
    Hooks h;
    MainWindow w(QString(), nullptr, false, false, QString(), services(&h));
    const QString before = w.styleSheet();
    const QString current = w.chrome().current_theme();
    // Switching to whichever of "jasny" and "ciemny" is not current guarantees an actual change.
    const QString other = current == "ciemny" ? "jasny" : "ciemny";
    w.chrome()._switch_theme(other);
    QCOMPARE(w.chrome().current_theme(), other);
    QVERIFY(w.styleSheet() != before);
    QCOMPARE(w.styleSheet(), generate_stylesheet(theme_palette(other)));
    QCOMPARE(ConfigManager().get_string(setting_key::theme), other);
    // The same theme again writes nothing.
    w.setStyleSheet(QString());
    w.chrome()._switch_theme(other);
    QVERIFY(w.styleSheet().isEmpty());
}

namespace {

QStringList label_texts(QWidget* w)
{
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>())
        out << l->text();
    return out;
}

} // namespace

void TestWindowChrome::toast_counts_down_and_closes_on_click()
{
    int clicks = 0;
    // With a duration of 400, five ticks take progress from 1000 to 500. The ten further ticks
    // would take off 1000 more, yet progress ends at 0, so it never goes below zero.
    QPointer<SyncToastWidget> toast = new SyncToastWidget("Tytuł", "Treść", "info", 400, [&] { ++clicks; });
    QCOMPARE(toast->progress(), 1000);
    for (int i = 0; i < 5; ++i)
        toast->_tick();
    QCOMPARE(toast->progress(), 500);
    for (int i = 0; i < 10; ++i)
        toast->_tick();
    QCOMPARE(toast->progress(), 0);
    // A click on the body runs the action and closes (and deletes) the toast.
    QTest::mouseClick(toast, Qt::LeftButton, {}, QPoint(60, 60));
    QCOMPARE(clicks, 1);
    // Deletion is deferred, so the QPointer only turns null once the event loop runs.
    QTRY_VERIFY(toast.isNull());

    // The "×" only closes.
    QPointer<SyncToastWidget> other = new SyncToastWidget("T", "B", "warning", 5000, [&] { ++clicks; });
    QTest::mouseClick(other->close_button(), Qt::LeftButton);
    QTRY_VERIFY(other.isNull());
    QCOMPARE(clicks, 1);

    // The window keeps only the latest download toast; a click on it brings the hidden window back.
    TempAppEnv env;
    Hooks h;
    MainWindow w(QString(), nullptr, false, false, QString(), services(&h));
    // The arguments 3, 5, 1 and {"x"} produce the summary "Pobrano 3 nowych • znaleziono 5 (1
    // błędów)".
    w.chrome()._notify_tray_sync_result(3, 5, 1, {"x"});
    QPointer<SyncToastWidget> first = w.chrome().sync_toast();
    QVERIFY(first);
    QVERIFY(label_texts(first).contains("Pobrano 3 nowych • znaleziono 5 (1 błędów)"));
    // A second result replaces the first toast, which is then deleted. With no downloads and
    // errors present, the toast shows the first error message.
    w.chrome()._notify_tray_sync_result(0, 0, 2, {"Błąd sieci", "drugi"});
    QTRY_VERIFY(first.isNull());
    QVERIFY(label_texts(w.chrome().sync_toast()).contains("Błąd sieci"));
    // Clicking the toast while the window is hidden shows the window again and closes the toast.
    w.hide();
    QTest::mouseClick(w.chrome().sync_toast(), Qt::LeftButton, {}, QPoint(60, 60));
    QVERIFY(w.isVisible());
    QTRY_VERIFY(!w.chrome().sync_toast());
}

void TestWindowChrome::tick_box_cell_and_header_menu()
{
    TempAppEnv env;
    Hooks h;
    // The window is loaded with three invoices, so the table gets three rows.
    auto w = loaded_window(
        &h, {"5265877635-20260201-000001-AB", "5265877635-20260201-000002-AB", "5265877635-20260201-000003-AB"});
    QVERIFY(w);
    w->resize(1400, 800);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_COMPARE(w->invoice_table().table().rowCount(), 3);
    const QRect cell =
        w->invoice_table().table().visualRect(w->invoice_table().table().model()->index(1, COL_CHECKBOX));
    // A click on the tick box ticks the row and selects it; a second click undoes both.
    QTest::mouseClick(w->invoice_table().table().viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(w->invoice_table()._get_checked_rows(), QSet<int>{1});
    QVERIFY(w->invoice_table().table().selectionModel()->isRowSelected(1, {}));
    QTest::mouseClick(w->invoice_table().table().viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY(w->invoice_table()._get_checked_rows().isEmpty());
    QVERIFY(!w->invoice_table().table().selectionModel()->isRowSelected(1, {}));

    // The header menu lists the columns; unticking one hides it and keeps that for the next run.
    QStringList entries;
    // The single shot fires from the event loop running while the menu is open. It reads the
    // entries and hides column 9 before _show_header_context_menu returns, so the checks below see
    // the result.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                entries << a->text();
        for (QAction* a : menu->actions())
            if (a->text() == TABLE_HEADER_LABELS().at(9))
                a->trigger();
        menu->close();
    });
    w->invoice_table()._show_header_context_menu(QPoint(10, 10));
    // Fifteen entries are expected: labels of columns 1 to 13, then the two commands.
    QCOMPARE(entries.size(), 15);
    QCOMPARE(entries.first(), TABLE_HEADER_LABELS().at(1));
    QCOMPARE(entries.mid(13), (QStringList{"Pokaż wszystkie", "Resetuj szerokości"}));
    QVERIFY(w->invoice_table().table().isColumnHidden(9));
    // After a column is hidden, the remaining visible columns are refitted to fill the same width.
    QTRY_COMPARE(fitted_sum(w->invoice_table().table()), w->invoice_table().table().viewport()->width() - 48 - 100);
    const Json hidden = ConfigManager().get(setting_key::table_hidden_columns);
    QVERIFY(hidden.dump().find("9") != std::string::npos);
    w->invoice_table()._show_all_columns();
    QVERIFY(!w->invoice_table().table().isColumnHidden(9));
}

void TestWindowChrome::pdf_relocation_copies_listed_files_and_rebases_paths()
{
    TempAppEnv env;
    Hooks h;
    auto w = loaded_window(&h, {});
    QVERIFY(w);
    const QString old_root = env.path("PDF");
    // The new root lies inside the old one, so a copy that walked into its own output would
    // duplicate files.
    const QString new_root = old_root + "/nowe"; // inside the old root
    test::touch_file(old_root + "/7740001454/202602/a.pdf", "A");
    test::touch_file(old_root + "/b.pdf", "B");
    test::touch_file(old_root + "/notatka.txt", "T");
    // b.pdf is backdated three days so the test can check that the copy keeps the modification
    // time.
    const QDateTime stamp = QDateTime::currentDateTime().addDays(-3);
    {
        QFile f(old_root + "/b.pdf");
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    InvoiceRecord abs = test::make_invoice("5265877635-20260201-000001-AB");
    abs.pdf_path = old_root + "/7740001454/202602/a.pdf";
    InvoiceRecord rel = test::make_invoice("5265877635-20260201-000002-AB");
    rel.pdf_path = "7740001454/202602/a.pdf";
    w->db->insert_invoice(abs);
    w->db->insert_invoice(rel);

    // The "/./" suffix checks that the old root is normalised before paths are compared. The
    // result 2 counts the two PDFs; the .txt file is not copied.
    QCOMPARE(w->chrome()._migrate_pdf_storage(old_root + "/./", new_root), 2);
    QVERIFY(QFileInfo::exists(new_root + "/7740001454/202602/a.pdf"));
    QVERIFY(QFileInfo::exists(new_root + "/b.pdf"));
    QVERIFY(!QFileInfo::exists(new_root + "/notatka.txt"));
    QVERIFY(!QFileInfo::exists(new_root + "/nowe")); // the copies are not copied again
    QVERIFY(QFileInfo::exists(old_root + "/b.pdf")); // copied, not moved
    QCOMPARE(QFileInfo(new_root + "/b.pdf").lastModified().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
    // The absolute path under the old root is rebased onto the new root, while the relative path
    // is left as stored.
    QCOMPARE(w->db->get_invoice("5265877635-20260201-000001-AB").value->text(InvoiceColumn::pdf_path),
             new_root + "/7740001454/202602/a.pdf");
    QCOMPARE(w->db->get_invoice("5265877635-20260201-000002-AB").value->text(InvoiceColumn::pdf_path),
             QString("7740001454/202602/a.pdf"));
    // An old root that does not exist copies nothing and returns 0.
    QCOMPARE(w->chrome()._migrate_pdf_storage(env.path("brak"), new_root), 0);
}

void TestWindowChrome::pdf_relocation_stops_at_a_failed_copy()
{
    TempAppEnv env;
    Hooks h;
    auto w = loaded_window(&h, {});
    QVERIFY(w);
    const QString old_root = env.path("PDF");
    const QString new_root = env.path("PDF2");
    test::touch_file(old_root + "/x/a.pdf", "A");
    // A plain file sits where the copy's folder must be created, so copying a.pdf cannot succeed.
    test::touch_file(new_root + "/x", "a file where the copy's folder must go");
    InvoiceRecord abs = test::make_invoice("5265877635-20260201-000001-AB");
    abs.pdf_path = old_root + "/x/a.pdf";
    w->db->insert_invoice(abs);
    // The failure surfaces as an exception, and the stored path still points at the old root, so
    // the database is not changed by a move that failed.
    QVERIFY_THROWS_EXCEPTION(std::exception, w->chrome()._migrate_pdf_storage(old_root, new_root));
    QCOMPARE(w->db->get_invoice("5265877635-20260201-000001-AB").value->text(InvoiceColumn::pdf_path),
             old_root + "/x/a.pdf");
}

// Each key combination reaches exactly its own menu entry or window shortcut (an ambiguous or missing one
// reaches none). The handlers are replaced by a record, so no dialog opens.
void TestWindowChrome::shortcuts_reach_their_entry_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("entry");
    QTest::newRow("open") << QKeySequence("Ctrl+O") << "Otwórz plik...";
    QTest::newRow("browse PDFs") << QKeySequence("Ctrl+B") << "Przeglądaj PDFy...";
    QTest::newRow("PDF preview") << QKeySequence("Ctrl+Shift+P") << "Podgląd PDF...";
    QTest::newRow("quit") << QKeySequence("Ctrl+Q") << "Wyjście";
    QTest::newRow("print new") << QKeySequence("Ctrl+P") << "Drukuj nowe";
    QTest::newRow("print selected") << QKeySequence("Ctrl+Alt+P") << "Drukuj zaznaczone";
    // Window shortcuts are recorded by their key text, which is why these rows expect "F5",
    // "Ctrl+F" and "Del" rather than entry names.
    QTest::newRow("refresh") << QKeySequence(Qt::Key_F5) << "F5";
    QTest::newRow("search") << QKeySequence("Ctrl+F") << "Ctrl+F";
    QTest::newRow("delete") << QKeySequence(Qt::Key_Delete) << "Del";
}

void TestWindowChrome::shortcuts_reach_their_entry()
{
    QFETCH(QKeySequence, keys);
    QFETCH(QString, entry);
    TempAppEnv env;
    Hooks h;
    auto w = loaded_window(&h);
    QVERIFY(w);
    QStringList fired;
    int entries = 0;
    for (QAction* menu : w->menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction* a : menu->menu()->actions()) {
            if (a->isSeparator())
                continue;
            ++entries;
            // Every receiver of triggered is dropped, so the real handler cannot open a dialog.
            // Only the recorder below remains.
            QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
            QObject::connect(a, &QAction::triggered, w.get(), [&fired, a] { fired << a->text(); });
        }
    }
    // More than 20 entries confirms that the menus were found and rewired before any key is sent.
    QVERIFY(entries > 20);
    for (QShortcut* sc : w->findChildren<QShortcut*>()) {
        QObject::disconnect(sc, &QShortcut::activated, nullptr, nullptr);
        QObject::connect(sc, &QShortcut::activated, w.get(), [&fired, sc] { fired << sc->key().toString(); });
    }
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));

    QTest::keySequence(w.get(), keys);
    // Exactly one record is expected: a key bound twice would record two, and an unbound key would
    // record none.
    QCOMPARE(fired, QStringList{entry});
}

// The toolbar row fits its window: at the default size the secondary buttons show only their icons and
// the tax-ID selector stays whole; a wide window shows every label.
void TestWindowChrome::toolbar_keeps_the_tax_id_selector_whole_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("all_labels");
    QTest::newRow("default 1400") << 1400 << false;
    QTest::newRow("minimum 1200") << 1200 << false;
    QTest::newRow("wide 2200") << 2200 << true;
}

void TestWindowChrome::toolbar_keeps_the_tax_id_selector_whole()
{
    QFETCH(int, width);
    QFETCH(bool, all_labels);
    TempAppEnv env;
    {
        ConfigManager cfg;
        // Two tax IDs and a label are stored before the window loads, so the selector shows the
        // labelled entry as current.
        cfg.set(setting_key::ksef_nip_list, Json::array({"5261040828", "7010012345"}));
        cfg.set_nip_label("5261040828", "Urząd Gminy Przykład");
        cfg.set_active_nip("5261040828");
    }
    Hooks h;
    auto w = loaded_window(&h);
    QVERIFY(w);
    w->resize(width, 800);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QWidget* row = w->findChild<QWidget*>("toolbarRow");
    QVERIFY(row);
    QTRY_VERIFY(w->invoice_table().widgets().nip_selector->isVisible());
    // Layout requests are posted, so a short wait lets the row settle before geometries are read.
    QTest::qWait(50); // posted layout requests
    const QRect inside = row->contentsRect();
    // Each visible direct child of the row must lie inside the row's contents and be at least as
    // wide as its minimum size hint, which means nothing is clipped or squeezed.
    for (QWidget* child : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        QVERIFY2(inside.contains(child->geometry()),
                 qPrintable(child->objectName() + " " + child->metaObject()->className()));
        QVERIFY2(child->width() >= child->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1 %2 < %3 in a row of %4")
                                .arg(child->metaObject()->className())
                                .arg(child->width())
                                .arg(child->minimumSizeHint().width())
                                .arg(row->width())));
    }
    QVERIFY(w->invoice_table().widgets().nip_selector->width() >= 200);
    QVERIFY(w->invoice_table().widgets().nip_selector->currentText().startsWith("5261040828 - Urząd Gminy Przykład"));
    // The two main actions always keep their labels.
    QCOMPARE(w->btn_ksef_download->text(), QString("Pobierz z KSeF"));
    QCOMPARE(w->btn_print_new->text(), QString("Drukuj nowe"));
    // The secondary buttons count as labelled only when both show text. That must hold at 2200 and
    // fail at 1200 and 1400.
    const bool labelled = !w->btn_jst_summary->text().isEmpty() && !w->btn_print_selected->text().isEmpty();
    QCOMPARE(labelled, all_labels);
    // The tooltip stays set even when the button shows only its icon, so the action can still be
    // identified.
    QVERIFY(!w->btn_jst_summary->toolTip().isEmpty());
}

QTEST_MAIN(TestWindowChrome)
#include "test_window_chrome.moc"
