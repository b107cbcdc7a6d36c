// The window's store over its life: which store it works on, the workers that hold it, how a
// storage change swaps it and how a real quit stops those workers.
#include "common/test_env.h"
#include "gui/import_threads.h"
#include "gui/main_window/main_window.h"
#include "gui/pdf_regeneration.h"
#include "gui/window_test_hooks.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>

using namespace mirelund;
using mirelund::test::TempAppEnv;

namespace {

using test::Hooks;

// An import that runs until it is asked to stop.
class BlockingImport : public ImportThread
{
public:
    // The import body marks itself running, then polls should_stop every 2 ms and returns an empty
    // report, so it lasts until it is asked to stop.
    BlockingImport(MainWindow& w, std::shared_ptr<std::atomic<bool>> running)
        : ImportThread(
              [running](InvoiceImporter& importer) {
                  *running = true;
                  while (!importer.should_stop())
                      QThread::msleep(2);
                  return ImportReport{};
              },
              w.db.get(), w.config.get(), &w.imports()) // the import part owns its workers
    {
    }
};

// Starts an import and a PDF batch on the window's store; both are under way when this returns.
struct BusyWorkers
{
    // A QPointer goes null if the thread object is deleted once finished, which the checks allow
    // for with !busy.import.
    QPointer<ImportThread> import;
    PdfRegenerationThread* regen = nullptr;

    bool start(MainWindow& w)
    {
        // Shared so the import's lambda on its own thread and the wait below see the same flag.
        auto running = std::make_shared<std::atomic<bool>>(false);
        import = new BlockingImport(w, running);
        import->start();

        // One real invoice drawn over and over: a batch far longer than any test waits for.
        const QString xml = StoragePaths(*w.config).get_xml_storage_path() + "/7740001454/202603/FA3_example_1.xml";
        QDir().mkpath(QFileInfo(xml).absolutePath());
        QFile::copy(test::shared_fixture("invoices/fa3/FA3_example_1.xml"), xml);
        InvoiceRecord inv = test::make_invoice("5265877635-20260301-000001-AB");
        inv.xml_path = xml;
        w.db->insert_invoice(inv);
        // 5000 copies of the same item make a batch that does not end on its own within the test.
        std::vector<PdfRegenItem> items(5000, pdf_regen_item(*w.db->get_invoice(inv.ksef_number).value));
        w.files()._start_pdf_regeneration(std::move(items), [](int, int, const QString&) {});
        // The thread is read from the files part's worker after the batch has started, since that
        // part creates it.
        regen = qobject_cast<PdfRegenerationThread*>(w.files().worker().thread.data());
        QSignalSpy progress(regen, &PdfRegenerationThread::progress);
        // Waits up to 30 s for both the import's flag and a first progress signal; a timeout
        // returns false, which the tests verify.
        return QTest::qWaitFor([&] { return *running && progress.count() > 0; }, 30000);
    }
};

// Collects log lines that contain a text while alive.
class LogLines
{
public:
    // The handler is a capture-less lambda so it converts to QtMessageHandler, so it can reach
    // only static state; only one LogLines should be alive at a time, and each one empties the
    // shared list.
    explicit LogLines(QString text)
    {
        _text = std::move(text);
        _lines.clear();
        _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (m.contains(_text))
                _lines << m;
        });
    }
    // Puts back the handler that was installed before this object.
    ~LogLines() { qInstallMessageHandler(_previous); }
    QStringList lines() const { return _lines; }

private:
    static inline QString _text;
    static inline QStringList _lines;
    QtMessageHandler _previous;
};

// The fixed seed 7 makes every call return the same bytes, so a file written with them can later
// be compared with a fresh call.
QByteArray random_bytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator rng(7);
    for (char& c : b)
        c = static_cast<char>(rng.bounded(256));
    return b;
}

} // namespace

class TestStoreLifecycle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void quit_stops_the_store_workers();
    void storage_change_waits_for_the_workers_then_swaps_data();
    void storage_change_waits_for_the_workers_then_swaps();
    void unusable_new_store_keeps_the_old_one();
    void first_load_of_a_replaced_store_is_read_again();
    // Last: it switches this process's logging to a file.
    void startup_dump_reports_the_stores_own_network_flag();
};

// With an import and a PDF batch busy, quitting must log one line naming both threads and then see
// each finish at its next stop check.
void TestStoreLifecycle::quit_stops_the_store_workers()
{
    TempAppEnv env;
    Hooks h;
    auto w = test::loaded_window(&h);
    QVERIFY(w);
    BusyWorkers busy;
    QVERIFY(busy.start(*w));

    LogLines signalled("running threads signaled quit");
    w->_quit_app();
    QCOMPARE(h.terminated, QList<int>{0});
    QCOMPARE(signalled.lines().size(), 1);
    const QString line = signalled.lines().front();
    // Takes the text after the last '[' and drops the closing ']', so "[thread,
    // _pdf_regen_thread]" splits into the two thread names.
    const QStringList names = line.mid(line.lastIndexOf('[') + 1).chopped(1).split(", ");
    QVERIFY2(names.contains("thread") && names.contains("_pdf_regen_thread"), qPrintable(line));
    // Asked to stop, both end at their next check instead of running on.
    QTRY_VERIFY_WITH_TIMEOUT(!busy.import || busy.import->isFinished(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(busy.regen->isFinished(), 30000);
}

void TestStoreLifecycle::storage_change_waits_for_the_workers_then_swaps_data()
{
    QTest::addColumn<bool>("network_before");
    QTest::addColumn<bool>("network_after");
    QTest::addColumn<bool>("to_local_copy"); // else to get_database_path()
    QTest::addColumn<bool>("local_first");
    QTest::newRow("local to a shared folder's database") << false << true << false << false;
    QTest::newRow("local to this station's working copy") << false << true << true << true;
    QTest::newRow("working copy back to local") << true << false << false << false;
}

// The starting mode is written before the window loads, and _is_local_first must follow it; the
// folder setting is then changed and _replace_store must finish both busy workers before swapping
// stores.
void TestStoreLifecycle::storage_change_waits_for_the_workers_then_swaps()
{
    QFETCH(bool, network_before);
    QFETCH(bool, network_after);
    QFETCH(bool, to_local_copy);
    QFETCH(bool, local_first);
    TempAppEnv env;
    const QString share = env.path("share");
    QVERIFY(QDir().mkpath(share));
    if (network_before)
        ConfigManager().set(setting_key::data_folder_path, share);
    Hooks h;
    auto w = test::loaded_window(&h);
    QVERIFY(w);
    QCOMPARE(w->_is_local_first, network_before);
    BusyWorkers busy;
    QVERIFY(busy.start(*w));
    DatabaseManager* old_store = w->db.get();

    if (network_after)
        w->config->set(setting_key::data_folder_path, share);
    else
        w->config->set(setting_key::data_folder_path, nullptr);
    // to_local_copy targets this station's local primary database; otherwise the database path for
    // the new folder setting.
    const QString target = to_local_copy ? StoragePaths(*w->config).get_local_primary_db_path()
                                         : StoragePaths(*w->config).get_database_path();
    QString error;
    QVERIFY2(w->_replace_store(target, &error), qPrintable(error));
    // Nothing holds the old store any more when the new one takes its place.
    QVERIFY(!busy.import || busy.import->isFinished());
    QVERIFY(busy.regen->isFinished());
    QVERIFY(w->db.get() != old_store);
    QCOMPARE(w->db->db_path, target);
    QCOMPARE(w->_is_local_first, local_first);
    // Only a local-first store keeps a shared database path, the one get_database_path gives for
    // the share; otherwise it is empty, and the store reports the same value.
    QCOMPARE(w->_samba_db_path, local_first ? StoragePaths(*w->config).get_database_path() : QString());
    QCOMPARE(w->db->samba_db_path(), w->_samba_db_path);
}

void TestStoreLifecycle::unusable_new_store_keeps_the_old_one()
{
    TempAppEnv env;
    Hooks h;
    auto w = test::loaded_window(&h, {"5265877635-20260301-000001-AB"});
    QVERIFY(w);
    DatabaseManager* old_store = w->db.get();
    // 4096 seeded random bytes make a file that cannot be used as a database.
    const QString damaged = test::touch_file(env.path("share/BazaDanych/invoices.db"), random_bytes(4096));
    QString error;
    QVERIFY(!w->_replace_store(damaged, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(w->db.get(), old_store);
    QVERIFY(w->db->get_invoice("5265877635-20260301-000001-AB").value.has_value());
    // The rejected file is left byte for byte as it was written.
    QCOMPARE(test::read_all(damaged), random_bytes(4096));

    // The settings dialog's join of such a folder says so and stays on the old store.
    w->chrome().dialogs().config = [&](const ChromePart::ConfigDialogRequest&) {
        w->config->set(setting_key::data_folder_path, env.path("share"));
        return true;
    };
    w->_show_config_dialog();
    QCOMPARE(w->db.get(), old_store);
    QCOMPARE(h.user.notices.size(), 1);
    QCOMPARE(h.user.notices[0].kind, NoticeKind::Critical);
}

// The first load of the old store is held off the GUI thread until the window interrupts it; after
// the store is replaced, the table must show only the new store's invoice, so the old load's rows
// are not kept.
void TestStoreLifecycle::first_load_of_a_replaced_store_is_read_again()
{
    TempAppEnv env;
    const QString old_number = "5265877635-20260301-000001-AB";
    const QString new_number = "5265877635-20260301-000002-AB";
    {
        DatabaseManager old_store(StoragePaths(ConfigManager()).get_database_path());
        old_store.insert_invoice(test::make_invoice(old_number));
    }
    QVERIFY(QDir().mkpath(env.path("other")));
    const QString other = env.path("other/invoices.db");
    {
        DatabaseManager new_store(other);
        new_store.insert_invoice(test::make_invoice(new_number));
    }
    Hooks h;
    MainWindowServices s = test::services(&h);
    std::atomic<bool> first_load_running{false};
    s.load_invoices = [&first_load_running](DatabaseManager& db) {
        // The first load holds on until the window stops its workers; it then reads the old store.
        if (QThread::currentThread() != qApp->thread()) {
            first_load_running = true;
            while (!QThread::currentThread()->isInterruptionRequested())
                QThread::msleep(2);
        }
        return db.get_all_invoices();
    };
    MainWindow w(QString(), nullptr, false, false, QString(), std::move(s));
    QVERIFY(QTest::qWaitFor([&] { return first_load_running.load(); }));
    QVERIFY(w._replace_store(other));
    QTRY_VERIFY(w.lifecycle().data_loaded());
    QCOMPARE(w.invoice_table().model().all_rows().size(), size_t(1));
    QCOMPARE(w.invoice_table().model().all_rows().front()->ksef_number(), new_number);
}

// With a share set before start-up the window runs local-first on a store that is not a network
// one, and the start-up dump in the log file must say is_network=False for that store's path and
// local_first=True.
void TestStoreLifecycle::startup_dump_reports_the_stores_own_network_flag()
{
    TempAppEnv env;
    QVERIFY(QDir().mkpath(env.path("share")));
    ConfigManager().set(setting_key::data_folder_path, env.path("share"));
    const QString logs = env.path("logs");
    Hooks h;
    auto w = std::make_unique<MainWindow>(QString(), nullptr, false, true, logs, test::services(&h));
    QVERIFY(QTest::qWaitFor([&] { return w->lifecycle().data_loaded(); }));
    QVERIFY(w->_is_local_first);
    QVERIFY(!w->db->is_network());
    const QString log = QString::fromUtf8(test::read_all(log_file_path()));
    QVERIFY2(log.contains(QStringLiteral("[CONFIG] DB: path=%1, is_network=False").arg(w->db->db_path)),
             qPrintable(log));
    QVERIFY(log.contains("local_first=True"));
    w.reset();
    reset_logger_for_tests();
}

QTEST_MAIN(TestStoreLifecycle)
#include "test_store_lifecycle.moc"
