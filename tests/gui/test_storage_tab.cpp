/*
 * Drives the settings storage tab inside a fixture whose recording interaction answers every
 * question and keeps every notice, covering moves between the local data folder and a shared
 * network folder, the PDF root change, the connection test, saving and the backup. Each test
 * queues its answers first (chosen paths and answer letters), calls the tab's handler or flips a
 * radio, then calls wait_for_move before checking files, settings and the request callbacks the
 * tab calls back into. Databases are built by make_database and counted by rows_in, so a row count
 * shows which file ended where.
 */
#include "common/db_test_util.h"
#include "common/gui/grab.h"
#include "common/gui/recording_user_interaction.h"
#include "common/test_env.h"
#include "database/sqlite_db.h"
#include "gui/settings/storage_tab.h"
#include "gui/themes.h"
#include "utils/config_manager.h"
#include "utils/storage_move.h"
#include "utils/storage_paths.h"

#include <QDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

using namespace mirelund;

namespace {

// A database file with `rows` invoices.
QString make_database(const QString& path, int rows)
{
    // The parent folder is made first because the path can point into a folder that does not exist
    // yet, such as a database folder inside the share.
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto db = SqliteDb::open(path, 1000);
    db->exec("CREATE TABLE invoices (ksef_number TEXT PRIMARY KEY)");
    for (int i = 0; i < rows; ++i)
        db->exec(QStringLiteral("INSERT INTO invoices VALUES ('K%1')").arg(i).toStdString());
    // Handing back the path lets a caller create the file and keep its name in one statement.
    return path;
}

// Opens the file read-only, so counting rows never changes the database under test.
qint64 rows_in(const QString& path)
{
    auto db = SqliteDb::open(path, 1000, SqliteDb::OpenMode::read_only);
    return db->query_int("SELECT COUNT(*) FROM invoices", -1);
}

// The settings dialog around one storage tab, with a window that records what the tab asks of it.
struct Fixture
{
    test::TempAppEnv env;
    ConfigManager config;
    test::RecordingUserInteraction ui;
    QDialog dialog;
    // Members are built in declaration order, so config, ui and dialog exist before this context
    // refers to them, and the tab is built last in the constructor body once the request callbacks
    // are set.
    SettingsTabContext context{config, theme_palette("jasny"), &dialog, ui, {}};
    ConfigDialogRequest request;
    // Every path the tab asks the window to switch its store to; the stub always succeeds, so a
    // failure seen in a test comes from the move itself.
    QStringList replaced_stores;
    int migrated_signals = 0;
    int quiesced = 0; // the window's background writers stopped before a copy
    QList<QStringList> pdf_moves;
    // The count the PDF callback reports; pdf_folder_change expects it back in the notice as
    // "Skopiowano 7 plików".
    int pdf_copied = 7;
    bool pdf_move_fails = false;
    std::unique_ptr<StorageTab> tab;

    explicit Fixture(const QString& data_folder = QString())
    {
        // An empty folder leaves the settings in local mode; a given folder starts the tab in
        // network mode.
        if (!data_folder.isEmpty())
            config.set(setting_key::data_folder_path, data_folder);
        // The error out-parameter is ignored because this stub never fails.
        request.replace_store = [this](const QString& path, QString*) {
            replaced_stores << path;
            return true;
        };
        request.netdb_migrated = [this] { ++migrated_signals; };
        request.quiesce_store = [this] { ++quiesced; };
        // Records the from/to pair before it may throw, so the "copy fails" case still counts one
        // call; the thrown text "disk full" reappears in the critical notice.
        request.migrate_pdf_callback = [this](const QString& from, const QString& to) {
            pdf_moves << QStringList{from, to};
            if (pdf_move_fails)
                throw std::runtime_error("disk full");
            return pdf_copied;
        };
        tab = std::make_unique<StorageTab>(context, request);
        tab->page()->resize(680, 560); // the dialog's width
    }
    QString local_db() const { return StoragePaths(config).get_database_path(); }
    QString share() const { return env.path("share"); }
    // Polls for up to 20 s until the tab has no migration running; where no move was started it
    // returns at once.
    void wait_for_move() { QTRY_VERIFY_WITH_TIMEOUT(!tab->migration_running(), 20000); }
    // An empty value means the settings are in local mode.
    QString stored_folder() const { return config.get_string(setting_key::data_folder_path); }
};

} // namespace

class TestStorageTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Twelve local rows must end up in the share, the local file renamed to a single
    // invoices_ARCHIWUM_*.db with the same 12 rows, the share written as the data folder, the
    // window's store replaced once with the shared file, one netdb_migrated call and one quiesce
    // before the copy.
    void move_to_a_network_folder()
    {
        Fixture f;
        const QString local = make_database(f.local_db(), 12);
        f.tab->network_radio()->setChecked(true);
        f.ui.chosen_paths.push_back(f.share());
        f.ui.letters.push_back('y');
        // The queued path answers the folder picker and 'y' answers the confirmation checked
        // below.
        f.tab->_change_network_folder();
        QCOMPARE(f.ui.questions.last().title, QStringLiteral("Nowy folder sieciowy"));
        QCOMPARE(f.ui.questions.last().text,
                 "Czy przenieść lokalne dane do folderu sieciowego?\n\n" + QDir::toNativeSeparators(f.share()));
        f.wait_for_move();

        // The same helper names the shared database here and in the setup of the other tests, so
        // they agree on where it lives.
        const QString shared = database_file_in(f.share());
        QCOMPARE(rows_in(shared), 12);
        QVERIFY(!QFileInfo::exists(local));
        const QStringList archived = QDir(QFileInfo(local).absolutePath()).entryList({"invoices_ARCHIWUM_*.db"});
        QCOMPARE(archived.size(), 1);
        QCOMPARE(rows_in(QFileInfo(local).absoluteDir().filePath(archived.first())), 12);
        QCOMPARE(f.stored_folder(), f.share());
        QCOMPARE(f.replaced_stores, QStringList{shared});
        QCOMPARE(f.migrated_signals, 1);
        QCOMPARE(f.quiesced, 1);
        QCOMPARE(f.ui.notice_lines().last(),
                 "information|Migracja zakończona|Dane skopiowane do:\n" + QDir::toNativeSeparators(f.share()) +
                     "\n\nBaza danych skopiowana.\nLokalna baza zarchiwizowana jako:\n" + archived.first());
        // The tab keeps the share as its pending folder after a move that succeeded.
        QCOMPARE(f.tab->pending_data_folder(), std::optional<QString>(f.share()));
        test::grab_if_asked(f.tab->page(), "storage_tab_network");
    }

    // Nothing to copy still switches; a move that fails leaves the settings and the window as they were.
    void move_without_a_database_and_a_failed_move()
    {
        {
            // No local database is made, so the move copies nothing and still writes the share as
            // the data folder.
            Fixture f;
            f.ui.chosen_paths.push_back(f.share());
            f.ui.letters.push_back('y');
            f.tab->_change_network_folder();
            f.wait_for_move();
            QCOMPARE(f.ui.last_text(),
                     "Dane skopiowane do:\n" + QDir::toNativeSeparators(f.share()) + "\n\nBrak plików do skopiowania.");
            QCOMPARE(f.stored_folder(), f.share());
        }
        {
            Fixture f;
            make_database(f.local_db(), 3);
            // Left behind by another database: the copy must not be placed beside it.
            test::touch_file(database_file_in(f.share()) + "-journal", "theirs");
            f.ui.chosen_paths.push_back(f.share());
            f.ui.letters.push_back('y');
            f.tab->_change_network_folder();
            f.wait_for_move();
            // The move fails on the foreign journal file and is reported as a critical notice.
            QCOMPARE(f.ui.notices.last().kind, NoticeKind::Critical);
            QCOMPARE(f.ui.last_title(), QStringLiteral("Błąd migracji"));
            QVERIFY(f.ui.last_text().startsWith("Nie udało się przenieść danych:\n"));
            // After the failure the local database keeps its 3 rows, the share holds no database,
            // the settings stay local, the store is not replaced and no folder is pending.
            QCOMPARE(rows_in(f.local_db()), 3);
            QVERIFY(!QFileInfo::exists(database_file_in(f.share())));
            QVERIFY(f.stored_folder().isEmpty());
            QVERIFY(f.replaced_stores.isEmpty());
            QVERIFY(!f.tab->pending_data_folder());
            // Saving with the network radio checked but nothing pending still writes no folder.
            f.tab->network_radio()->setChecked(true);
            f.tab->save();
            QVERIFY(f.stored_folder().isEmpty());
        }
    }

    void join_a_folder_with_a_database_data()
    {
        QTest::addColumn<QChar>("answer");
        // Answer letters for the existing-database question: 'o' accepts the join and 'c' cancels
        // it.
        QTest::newRow("OK joins") << QChar('o');
        QTest::newRow("Anuluj keeps everything") << QChar('c');
    }
    // A share that already holds a 40-row database leads to the "Istniejąca baza danych" question
    // and no background move, whatever the answer.
    void join_a_folder_with_a_database()
    {
        QFETCH(QChar, answer);
        Fixture f;
        const QString local = make_database(f.local_db(), 2);
        make_database(database_file_in(f.share()), 40);
        f.tab->network_radio()->setChecked(true);
        f.ui.chosen_paths.push_back(f.share());
        f.ui.letters.push_back(answer);
        f.tab->_change_network_folder();
        QCOMPARE(f.ui.questions.last().title, QStringLiteral("Istniejąca baza danych"));
        QVERIFY(!f.tab->migration_running());
        QVERIFY(f.tab->save());
        // Nothing is copied or archived either way; the shared database stays as it was.
        QCOMPARE(rows_in(database_file_in(f.share())), 40);
        QCOMPARE(rows_in(local), 2);
        // Only the 'o' answer writes the share as the data folder; 'c' leaves the settings local.
        QCOMPARE(f.stored_folder(), answer == 'o' ? f.share() : QString());
        QVERIFY(f.replaced_stores.isEmpty());
    }

    // A copy back that fails leaves the station on the shared folder, as before the question.
    void failed_switch_back_to_local_stays_shared()
    {
        test::TempAppEnv outer;
        const QString share = outer.path("share");
        // A file that is not a database sits where the shared database belongs, so the copy back
        // to local has to fail.
        test::touch_file(database_file_in(share), "no database here");
        Fixture f(share);
        f.ui.letters.push_back('y');
        // Checking the local radio asks the question by itself; no separate handler is called.
        f.tab->local_radio()->setChecked(true);
        f.wait_for_move();
        // After the failure the radio goes back to network and the stored folder is unchanged.
        QVERIFY(f.tab->network_radio()->isChecked());
        QCOMPARE(f.stored_folder(), share);
        QVERIFY(!f.tab->reverse_migration_done());
        QVERIFY(f.replaced_stores.isEmpty());
        QCOMPARE(f.migrated_signals, 0);
    }

    void switch_back_to_local_data()
    {
        QTest::addColumn<QChar>("answer");
        QTest::addColumn<bool>("local_exists");
        QTest::newRow("Tak copies the shared database") << QChar('y') << false;
        QTest::newRow("Tak keeps an existing local database") << QChar('y') << true;
        QTest::newRow("Nie") << QChar('n') << false;
        QTest::newRow("Anuluj") << QChar('c') << false;
    }
    // The share holds 30 rows; 'y' copies them to local unless a 5-row local database exists,
    // which is kept; 'n' switches with no copy; 'c' stays on the share.
    void switch_back_to_local()
    {
        QFETCH(QChar, answer);
        QFETCH(bool, local_exists);
        test::TempAppEnv outer; // the share outlives the fixture's own folders
        const QString share = outer.path("share");
        const QString shared = make_database(database_file_in(share), 30);
        Fixture f(share);
        QVERIFY(f.tab->network_radio()->isChecked());
        StoragePaths paths(f.config);
        // The local database path is read while the folder setting is cleared, then the share is
        // written back so the tab starts in network mode.
        f.config.set(setting_key::data_folder_path, nullptr);
        const QString local = paths.get_database_path();
        f.config.set(setting_key::data_folder_path, share);
        if (local_exists)
            make_database(local, 5);

        f.ui.letters.push_back(answer);
        f.tab->local_radio()->setChecked(true);
        QCOMPARE(f.ui.questions.last().title, QStringLiteral("Przełączanie na tryb lokalny"));
        QCOMPARE(f.ui.questions.last().text,
                 "Czy skopiować bazę danych z lokalizacji sieciowej na dysk lokalny?\n\nŹródło: " +
                     QDir::toNativeSeparators(share) +
                     "\n\nPliki PDF i XML są już przechowywane lokalnie.\nJeśli wybierzesz 'Nie', baza danych "
                     "pozostanie na dysku sieciowym\nale nie będzie używana.");
        f.wait_for_move();
        QCOMPARE(rows_in(shared), 30); // the other stations keep their database

        // Anuluj turns the radio back to network, keeps the share and sends no signal.
        if (answer == 'c') {
            QVERIFY(f.tab->network_radio()->isChecked());
            QCOMPARE(f.stored_folder(), share);
            QCOMPARE(f.migrated_signals, 0);
            QVERIFY(!f.tab->reverse_migration_done());
            return;
        }
        QVERIFY(f.tab->local_radio()->isChecked());
        QVERIFY(f.stored_folder().isEmpty());
        QVERIFY(f.tab->reverse_migration_done());
        QCOMPARE(f.migrated_signals, 1);
        // 'n' switches to local without creating a local database or replacing the store.
        if (answer == 'n') {
            QVERIFY(f.replaced_stores.isEmpty());
            QVERIFY(!QFileInfo::exists(local));
        } else {
            QCOMPARE(f.replaced_stores, QStringList{local});
            // With local_exists the 5 existing rows survive and the notice says nothing was
            // copied; otherwise the 30 shared rows are copied.
            QCOMPARE(rows_in(local), local_exists ? 5 : 30);
            QCOMPARE(f.ui.notice_lines().last(),
                     QString("information|Migracja zakończona|Przełączono na tryb "
                             "lokalny.\n\n") +
                         (local_exists ? "Brak plików do skopiowania." : "Baza danych skopiowana."));
        }
        // Already handled: "Zapisz" does not write the mode again.
        f.config.set(setting_key::data_folder_path, share);
        f.tab->save();
        // The share written just before survives the save, because the switch back has already
        // been applied.
        QCOMPARE(f.stored_folder(), share);
    }

    // The worker is cancelled before it starts, so it finishes once with false and the cancel
    // message, the 4-row source is untouched with nothing written beside it, and the target holds
    // no files, hidden ones included.
    void cancelled_worker_keeps_everything()
    {
        test::TempAppEnv env;
        const QString source = make_database(env.path("local/invoices.db"), 4);
        const QString target = env.path("share/BazaDanych");
        MigrationWorker worker(source, target, true);
        QSignalSpy finished(&worker, &MigrationWorker::finished);
        worker.cancel();
        worker.start();
        QVERIFY(worker.wait(20000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Migracja anulowana przez użytkownika."));
        QCOMPARE(rows_in(source), 4);
        QCOMPARE(QDir(env.path("local")).entryList(QDir::Files), QStringList{"invoices.db"});
        QVERIFY(QDir(target).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // Without a folder the test only warns; after choosing the share with 'n' it reports the path
    // reachable, write and read working and no database yet; once the folder is removed it reports
    // the path unreachable.
    void connection_test()
    {
        Fixture f;
        f.tab->_test_network_connection();
        QCOMPARE(f.ui.notice_lines().last(), QStringLiteral("warning|Test|Nie ustawiono folderu sieciowego."));

        QDir().mkpath(f.share());
        f.ui.chosen_paths.push_back(f.share());
        f.ui.letters.push_back('n');
        f.tab->_change_network_folder();
        f.tab->_test_network_connection();
        QCOMPARE(f.ui.notice_lines().last(),
                 QStringLiteral("information|Test połączenia sieciowego|✓ Ścieżka dostępna\n✓ Zapis/odczyt OK\n"
                                "○ Baza danych: nie istnieje (zostanie utworzona)"));
        QDir(f.share()).removeRecursively();
        f.tab->_test_network_connection();
        QCOMPARE(f.ui.last_text(), "✗ Ścieżka niedostępna: " + QDir::toNativeSeparators(f.share()));
    }

    void pdf_folder_change_data()
    {
        QTest::addColumn<QString>("choice"); // "new" or "same"
        QTest::addColumn<QChar>("answer");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("callbacks");
        QTest::addColumn<bool>("written");
        QTest::newRow("Tak copies and switches") << "new" << QChar('y') << false << 1 << true;
        QTest::newRow("Nie switches without copying") << "new" << QChar('n') << false << 0 << true;
        QTest::newRow("Anuluj") << "new" << QChar('c') << false << 0 << false;
        QTest::newRow("copy fails") << "new" << QChar('y') << true << 1 << false;
        QTest::newRow("same folder") << "same" << QChar('y') << false << 0 << false;
    }
    // For example, "copy fails" answers 'y', makes one callback that throws, leaves
    // pdf_storage_path empty and shows "disk full" in a critical notice; "same folder" makes no
    // callback and writes nothing.
    void pdf_folder_change()
    {
        QFETCH(QString, choice);
        QFETCH(QChar, answer);
        QFETCH(bool, fails);
        QFETCH(int, callbacks);
        QFETCH(bool, written);
        Fixture f;
        f.pdf_move_fails = fails;
        // The display form is what the callback receives as its source, as the comparison of the
        // first move checks.
        const QString old_root = StoragePaths(f.config).get_pdf_storage_path_display();
        const QString new_root = choice == "same" ? old_root : f.env.path("nowe PDF");
        f.ui.chosen_paths.push_back(new_root);
        f.ui.letters.push_back(answer);
        f.tab->_change_storage_location();
        QCOMPARE(f.pdf_moves.size(), callbacks);
        if (callbacks)
            QCOMPARE(f.pdf_moves.first(), (QStringList{old_root, new_root}));
        QCOMPARE(f.config.get_string(setting_key::pdf_storage_path), written ? new_root : QString());
        if (answer == 'y' && !fails && choice == "new")
            QCOMPARE(f.ui.notice_lines().last(),
                     QStringLiteral("information|Migracja zakończona|Skopiowano 7 plików PDF do nowego folderu.\n"
                                    "Ścieżki w bazie danych zostały zaktualizowane."));
        if (fails)
            QCOMPARE(f.ui.notice_lines().last(), QStringLiteral("critical|Błąd migracji|Wystąpił błąd podczas "
                                                                "kopiowania plików:\ndisk full"));
    }

    void saving_rules_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored_name");
        QTest::newRow("trimmed") << true << "  Stacja 7  "
                                 << "Stacja 7";
        // Twenty-five letters A to Y are cut to the first twenty, A to T.
        QTest::newRow("cut to 20") << true << "ABCDEFGHIJKLMNOPQRSTUVWXY"
                                   << "ABCDEFGHIJKLMNOPQRST";
        QTest::newRow("blanks not written") << true << "    " << QString();
        QTest::newRow("local mode writes no name") << false << "Stacja" << QString();
    }
    void saving_rules()
    {
        QFETCH(bool, network);
        QFETCH(QString, typed);
        QFETCH(QString, stored_name);
        Fixture f;
        if (network)
            f.tab->network_radio()->setChecked(true);
        f.tab->station_name_edit()->setText(typed);
        if (!network) // written behind the tab's back while "LOKALNY" is selected
            f.config.set(setting_key::data_folder_path, f.share());
        QVERIFY(f.tab->save());
        QCOMPARE(f.config.get_string(setting_key::workstation_name), stored_name);
        // Without a chosen folder the settings stay in local mode; "LOKALNY" clears a stored folder.
        QVERIFY(f.stored_folder().isEmpty());
        if (network)
            test::grab_if_asked(f.tab->page(), "storage_tab_network_empty");
        else
            test::grab_if_asked(f.tab->page(), "storage_tab_local");
    }

    // The second storageModeTile frame holds the network radio; a click near its top-right corner,
    // away from the radio, must still select network and colour the tile with the palette's
    // primary colour.
    void a_press_on_a_tile_selects_its_mode()
    {
        Fixture f;
        const QList<QFrame*> tiles = f.tab->page()->findChildren<QFrame*>("storageModeTile");
        QCOMPARE(tiles.size(), 2);
        QFrame* network_tile = tiles.at(1);
        QVERIFY(network_tile->isAncestorOf(f.tab->network_radio()));
        f.tab->page()->show();
        QTest::mouseClick(network_tile, Qt::LeftButton, {}, QPoint(network_tile->width() - 8, 8));
        QVERIFY(f.tab->network_radio()->isChecked());
        QVERIFY(!f.tab->local_radio()->isChecked());
        QVERIFY(network_tile->styleSheet().contains(theme_palette("jasny").primary));
    }

    // Without a database the backup only warns; once three invoices exist, the notice text names
    // the backup file, which must lie in a _backups folder and hold 3 rows.
    void backup_of_the_window_store()
    {
        Fixture f;
        f.tab->_create_netdb_backup();
        QCOMPARE(f.ui.notice_lines().last(), QStringLiteral("warning|Błąd|Brak dostępu do bazy danych."));
        {
            DatabaseManager store(f.local_db());
            test::fill(store, {"K1", "K2", "K3"});
            store.close_all();
        }
        f.tab->_create_netdb_backup();
        QCOMPARE(f.ui.last_title(), QStringLiteral("Kopia zapasowa"));
        // The section from the second line to the end of the notice text is the backup path.
        const QString backup = f.ui.last_text().section('\n', 1);
        QVERIFY(QFileInfo(backup).absolutePath().endsWith("/_backups"));
        QCOMPARE(rows_in(backup), 3);
    }
};

QTEST_MAIN(TestStorageTab)
#include "test_storage_tab.moc"
