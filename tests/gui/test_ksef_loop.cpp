// The window's KSeF loop against the KSeF double: connect, first download, polling, failures shown as
// failures, cancel, and a tax-ID switch in the middle of a run.
#include "common/fake_time.h"
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "gui/ksef/cert_choice_dialog.h"
#include "gui/ksef/connection_info_dialog.h"
#include "gui/status_indicators.h"
#include "gui/sync_toast.h"
#include "ksef/cert_password.h"
#include "window_test_hooks.h"

#include <QComboBox>
#include <QDirIterator>
#include <QPushButton>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <nlohmann/json.hpp>

using namespace mirelund;
using namespace mirelund::test;
using namespace std::chrono_literals;

namespace {

const QString NIP_A = QStringLiteral("5260250274");
const QString NIP_B = QStringLiteral("7010002137");
const std::string METADATA = "POST /invoices/query/metadata";
const std::string INVOICE = "GET /invoices/ksef/{ksefNumber}";
const std::string CHALLENGE = "POST /auth/challenge";
const std::string XADES = "POST /auth/xades-signature";

// Returns every regular file under root, including files in subfolders, with full paths. A root
// that is missing or empty gives an empty list. The cancel test counts these files to prove that
// no stray files are left behind.
QStringList files_below(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Collects the label texts of every visible SyncToastWidget among the top-level widgets. Dismissed
// or hidden toasts are skipped. Callers match exact strings, so any change to a toast's wording
// breaks their contains() checks.
QStringList toast_texts()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<SyncToastWidget*>(w) && w->isVisible())
            for (QLabel* l : w->findChildren<QLabel*>())
                texts << l->text();
    return texts;
}

} // namespace

// init() gives each test slot a fresh double and resets the fake time. The PKI and the client
// certificate files are made once in initTestCase and shared by every slot.
class TestKsefLoop : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPki> _pki;
    // Holds the certificate files written in initTestCase. configure() reads cert_pem,
    // key_pem_encrypted and password from here.
    ClientFiles _files;
    std::unique_ptr<KSeFDouble> _double;
    // A single fake clock shared by the double (through set_clock in init) and by the window's
    // session and downloader (through window()). Calling _time.sleep therefore moves KSeF and the
    // client forward together, with no real waiting.
    FakeTime _time;

    // Certificate, key, stored password, tax IDs and the double's address in the settings.
    void configure(const QStringList& nips = {NIP_A})
    {
        // Must run after the test's TempAppEnv exists and before window(), so the window starts
        // with these settings.
        ConfigManager c;
        c.set(setting_key::ksef_cert_path, _files.cert_pem);
        c.set(setting_key::ksef_key_path, _files.key_pem_encrypted);
        for (const QString& nip : nips)
            c.add_nip(nip);
        // Precondition: nips is not empty. The first entry becomes the active tax ID.
        c.set_active_nip(nips.first());
        c.set(setting_key::ksef_environment, "test");
        // Sends every call for the "test" environment to the double. The CA file lets the client
        // accept the certificate the double presents.
        c.set(setting_key::ksef_api_url_test, _double->base_url());
        c.set(setting_key::ksef_ca_file, _pki->ca_file());
        c.set(setting_key::ksef_subject_types, Json::array({"Subject2"}));
        // An empty result means the password was stored. auto_start_needs_everything_stored
        // deletes this stored password to check the case where it is missing.
        QVERIFY(save_cert_password(c, _files.cert_pem, QString::fromUtf8(_files.password)).isEmpty());
    }

    // Opens the window with every time source of the KSeF code replaced by _time: the session
    // timing, the downloader's wall clock and sleeper, and a steady clock. Backoff waits and token
    // expiry then follow _time.sleep instead of real time.
    std::unique_ptr<MainWindow> window(Hooks* h)
    {
        MainWindowServices s = services(h);
        s.ksef.session_timing = {_time.clock(), _time.sleeper()};
        s.ksef.downloader.clock = _time.clock();
        s.ksef.downloader.sleeper = _time.sleeper();
        // Recasts the fake wall time's offset from the epoch as a steady_clock point. Only
        // differences between two readings matter, and these match the fake clock exactly.
        s.ksef.downloader.steady = [this] {
            return std::chrono::steady_clock::time_point(_time.now().time_since_epoch());
        };
        return open_loaded_window(s);
    }

    // Invoices KSeF stored in the last days, or (fresh) in the last half hour.
    std::vector<std::string> seed(const QString& nip, int count, bool fresh = false)
    {
        // Old invoices start three days back; fresh ones start 1800 s back. Example: after a first
        // run at fake time T and a sleep of one hour, fresh invoices begin at T+30 min. That is
        // after the first run, so only a query from the bookmark picks them up.
        const QDateTime first = fresh ? _time.now_qt().addSecs(-1800) : _time.now_qt().addDays(-3);
        return _double->seed_invoices(nip.toStdString(), "Subject2", count, first, fresh ? 60s : 600s);
    }

    // Connected, its first run under way on a slow KSeF with `gets` invoices asked for; null on failure.
    std::unique_ptr<MainWindow> window_in_slow_run(Hooks* h, int gets)
    {
        // Slows each invoice GET by 150 ms, so a run over several invoices lasts long enough for
        // the test to cancel it or switch tax ID partway through.
        _double->set_answer_delay(INVOICE, 150ms);
        auto w = window(h);
        if (!w)
            return nullptr;
        // Starts the connect and the first run without waiting for them to finish. The helper
        // returns once `gets` invoice requests have reached the double, while later invoices are
        // still pending.
        w->ksef()._ksef_auto_start();
        // Gives up after 20 s. The returned nullptr makes the caller's QVERIFY(w) fail instead of
        // hanging.
        if (!QTest::qWaitFor([&] { return _double->request_count(INVOICE) >= gets; }, 20000))
            return nullptr;
        return w;
    }

    static bool last_sync_shown(const MainWindow& w)
    {
        // Uses isHidden rather than isVisible, so the label counts even though the window itself
        // is never shown.
        for (const QLabel* l : w.findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("Ostatnia synchronizacja: ")) && !l->isHidden())
                return true;
        return false;
    }

    static bool has_row(const MainWindow& w, const std::string& number)
    {
        // find returns null when no row holds this KSeF number.
        return w.invoice_table().model().find(QString::fromStdString(number)) != nullptr;
    }

    // Connects and waits for the first download to end.
    static bool connect_and_first_run(MainWindow& w)
    {
        // Two waits in order. First, the status pill must leave "offline" for "online" or "error"
        // within 20 s, and only "online" goes on. Then the first download gets 30 s to end as
        // either "completed" or "error"; the caller checks which.
        w.ksef()._ksef_auto_start();
        if (!QTest::qWaitFor(
                [&] {
                    const QString s = w.ksef_status_indicator->status();
                    return s == QLatin1String("online") || s == QLatin1String("error");
                },
                20000))
            return false;
        if (w.ksef_status_indicator->status() != "online")
            return false;
        return QTest::qWaitFor(
            [&] { return w._sync_indicator->state() == "completed" || w._sync_indicator->state() == "error"; }, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _pki = std::make_unique<TestPki>();
        // One EC P-256 client certificate, issued for NIP_A, serves every slot. This is why a
        // later connect for NIP_B is refused.
        _files = _pki->write_client(_pki->make_client(ClientOptions(KeyKind::EcP256, NIP_A)), QStringLiteral("loop"));
    }
    void init()
    {
        // Each slot starts from the same fake instant, so date checks such as the first listing's
        // start do not depend on earlier slots.
        _time.reset();
        _double = std::make_unique<KSeFDouble>(*_pki);
        _double->set_clock([this] { return _time.now_qt(); });
    }
    // Destroying the double drops its seeded invoices, scripted answers, delays and request log
    // before the next slot.
    void cleanup() { _double.reset(); }

    // Walks the normal path in one window: the first run from the never-synchronised start, the
    // hourly polling timer and the bookmark, the connection dialog, and then a manual run that
    // asks only from the bookmark.
    void connect_download_poll()
    {
        TempAppEnv env;
        configure();
        const std::vector<std::string> first = seed(NIP_A, 3);
        Hooks h;
        auto w = window(&h);
        QVERIFY(w);
        // Opening the window does not connect; that waits for _ksef_auto_start.
        QCOMPARE(w->ksef_status_indicator->status(), QStringLiteral("offline"));

        QVERIFY(connect_and_first_run(*w));
        QCOMPARE(w->_sync_indicator->state(), QStringLiteral("completed"));
        for (const std::string& k : first)
            QTRY_VERIFY(has_row(*w, k));
        // Never synchronised: the first run starts at the beginning of February 2026.
        const nlohmann::json listing = nlohmann::json::parse(_double->requests(METADATA).front().body);
        QVERIFY2(listing["dateRange"]["from"].get<std::string>().rfind("2026-02-01T00:00:00", 0) == 0,
                 listing.dump().c_str());
        const Json last = w->config->get(setting_key::ksef_last_sync_result);
        QCOMPARE(last.value("downloaded", -1), 3);
        QCOMPARE(last.value("errors", -1), 0);
        QVERIFY(w->ksef().polling_timer() && w->ksef().polling_timer()->isActive());
        // With ksef_polling_minutes unset, polling runs every 60 minutes, expressed here in
        // milliseconds.
        QCOMPARE(w->ksef().polling_timer()->interval(), 60 * 60000);
        QVERIFY(last_sync_shown(*w));
        QVERIFY(!w->config->get_nip_sync_date(NIP_A, "Subject2").isEmpty());
        // Filed under the session's tax ID, with their PDFs.
        for (const std::string& k : first) {
            const InvoiceRowPtr row = w->invoice_table().model().find(QString::fromStdString(k));
            QCOMPARE(row->text(InvoiceColumn::owner_nip), NIP_A);
            QVERIFY(QFileInfo::exists(row->text(InvoiceColumn::pdf_path)));
        }
        QTRY_VERIFY(toast_texts().contains(QStringLiteral("Pobrano 3 nowych")));

        // A click on the online pill shows the connection information of this session.
        QStringList shown;
        // Runs from the event loop once the connection dialog is the active modal widget.
        // Accepting it lets the click handling return before `shown` is compared.
        QTimer::singleShot(0, [&shown] {
            if (auto* d = qobject_cast<KSeFConnectionInfoDialog*>(QApplication::activeModalWidget())) {
                for (const char* row : {"Środowisko:", "NIP:", "Pobrane (nowe):", "Ostatnia sync:"})
                    shown << d->row_value(QString::fromUtf8(row));
                d->accept();
            }
        });
        Q_EMIT w->ksef_status_indicator->clicked();
        // Expected rows: the environment in upper case, the active tax ID marked "(aktywny)", and
        // the number of new invoices from the last run.
        QCOMPARE(shown.mid(0, 3), (QStringList{"TEST", NIP_A + " (aktywny)", "3"}));
        QVERIFY(shown.value(3) != QStringLiteral("Nigdy"));

        // An hour later a polling tick: only what is new, from the bookmark on.
        _time.sleep(std::chrono::hours(1));
        // Seeded after the hour has passed, starting half an hour back. Both invoices therefore
        // fall after the first run and can only come from a bookmark-based query.
        const std::vector<std::string> second = seed(NIP_A, 2, true);
        // Clearing the log makes requests(METADATA).front() the polling run's first listing, not
        // the first run's.
        _double->clear_log();
        w->ksef()._ksef_download_now();
        // The state is already "syncing" when _ksef_download_now returns, before any event loop
        // turn.
        QCOMPARE(w->_sync_indicator->state(), QStringLiteral("syncing"));
        // A second request while it runs is refused.
        w->ksef()._ksef_download_now();
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("⚠️ Pobieranie już trwa — poczekaj na zakończenie"));
        QTRY_COMPARE_WITH_TIMEOUT(w->_sync_indicator->state(), QStringLiteral("completed"), 30000);
        for (const std::string& k : second)
            QTRY_VERIFY(has_row(*w, k));
        QCOMPARE(w->config->get(setting_key::ksef_last_sync_result).value("downloaded", -1), 2);
        const nlohmann::json again = nlohmann::json::parse(_double->requests(METADATA).front().body);
        // The listing no longer starts at the never-synchronised date, which shows the first run's
        // bookmark was used.
        QVERIFY(again["dateRange"]["from"].get<std::string>().rfind("2026-02-01", 0) != 0);
    }

    void failed_run_shows_as_failure_data()
    {
        // Each row scripts one way for the first run to fail. Every row must end in error, show
        // the failure toast and write no bookmark.
        QTest::addColumn<QString>("kind");
        QTest::newRow("listing refused") << "listing";
        QTest::newRow("rate limit that does not clear") << "rate";
        QTest::newRow("token renewal refused") << "refresh";
    }
    void failed_run_shows_as_failure()
    {
        QFETCH(QString, kind);
        TempAppEnv env;
        configure();
        seed(NIP_A, 2);
        if (kind == "listing") {
            // Queues the same refusal for ten listing calls, so repeated attempts within the run
            // see it as well.
            _double->script_many(METADATA, 10, ScriptedAnswer::ksef_error(400, 21405, "Błąd walidacji danych wejściowych"));
        } else if (kind == "rate") {
            _double->script_many(METADATA, 10, ScriptedAnswer::rate_limited("3600"));
        } else {
            // Tokens that always need renewing, and a renewal KSeF refuses.
            _double->set_token_lifetimes(60s, 7200s);
            _double->script_many("POST /auth/token/refresh", 5,
                                 ScriptedAnswer::ksef_error(401, 21301, "Brak autoryzacji"));
        }
        Hooks h;
        auto w = window(&h);
        QVERIFY(w);
        QVERIFY(connect_and_first_run(*w));
        QCOMPARE(w->_sync_indicator->state(), QStringLiteral("error"));
        QVERIFY(toast_texts().contains(QStringLiteral("Błąd synchronizacji KSeF")));
        QVERIFY(w->config->get(setting_key::ksef_last_sync_result).value("errors", 0) >= 1);
        // No bookmark written for a failed run.
        QVERIFY(w->config->get_nip_sync_date(NIP_A, "Subject2").isEmpty());
        if (kind == "rate")
            QCOMPARE(w->ksef().polling_timer()->interval(), 60 * 60000); // min(2 x 60, 60)
    }

    void rate_limit_backs_off_polling()
    {
        TempAppEnv env;
        configure();
        {
            // Scoped so this ConfigManager is gone before the window reads the 15-minute setting.
            ConfigManager c;
            c.set(setting_key::ksef_polling_minutes, 15);
        }
        // Only the first run's listing is limited, which doubles 15 to 30.
        _double->script_many(METADATA, 1, ScriptedAnswer::rate_limited("3600"));
        Hooks h;
        auto w = window(&h);
        QVERIFY(w);
        QVERIFY(connect_and_first_run(*w));
        QCOMPARE(w->ksef().polling_timer()->interval(), 30 * 60000);
        // Two more limited runs: 30 doubles to 60, and 60 doubled would be 120 but is held at the
        // 60 cap.
        for (int expected : {60, 60}) {
            _double->script_many(METADATA, 1, ScriptedAnswer::rate_limited("3600"));
            w->ksef()._ksef_download_now();
            QTRY_COMPARE_WITH_TIMEOUT(w->_sync_indicator->state(), QStringLiteral("error"), 30000);
            QCOMPARE(w->ksef().polling_timer()->interval(), expected * 60000);
            // Returns the indicator to idle, so the next wait sees the new run's outcome instead
            // of the previous "error".
            w->_sync_indicator->reset();
        }
        w->ksef()._ksef_download_now();
        QTRY_COMPARE_WITH_TIMEOUT(w->_sync_indicator->state(), QStringLiteral("completed"), 30000);
        // With nothing scripted, the run succeeds and the configured 15 minutes comes back.
        QCOMPARE(w->ksef().polling_timer()->interval(), 15 * 60000);
    }

    void cancel_leaves_nothing_half_stored()
    {
        TempAppEnv env;
        configure();
        const std::vector<std::string> numbers = seed(NIP_A, 8);
        Hooks h;
        auto w = window_in_slow_run(&h, 2);
        QVERIFY(w);
        w->_sync_indicator->cancel_button()->click();
        // A cancelled run ends as "completed", not as "error".
        QTRY_COMPARE_WITH_TIMEOUT(w->_sync_indicator->state(), QStringLiteral("completed"), 20000);
        const int gets = _double->request_count(INVOICE);
        QVERIFY2(gets < 8, qPrintable(QString::number(gets)));
        // Every stored invoice is whole (XML and PDF); nothing else lies in the storage folders.
        int stored = 0;
        for (const std::string& k : numbers) {
            const InvoiceRowPtr row = w->invoice_table().model().find(QString::fromStdString(k));
            if (!row)
                continue;
            ++stored;
            QVERIFY(QFileInfo::exists(row->text(InvoiceColumn::xml_path)));
            QVERIFY(QFileInfo::exists(row->text(InvoiceColumn::pdf_path)));
        }
        QVERIFY(stored < 8);
        const StoragePaths paths(*w->config);
        const QStringList files = files_below(paths.get_xml_storage_path()) + files_below(paths.get_pdf_storage_path());
        // Two files per stored invoice, one XML and one PDF. Any partial file from the interrupted
        // download would push the count above this.
        QCOMPARE(files.size(), 2 * stored);
        // Cancelling does not count as an error in the last result.
        QCOMPARE(w->config->get(setting_key::ksef_last_sync_result).value("errors", -1), 0);
    }

    void tax_id_switch_files_the_run_under_its_session_and_reconnects()
    {
        TempAppEnv env;
        configure({NIP_A, NIP_B});
        const std::vector<std::string> numbers = seed(NIP_A, 5);
        Hooks h;
        auto w = window_in_slow_run(&h, 1);
        QVERIFY(w);
        // The single challenge so far belongs to the connect for NIP_A.
        QCOMPARE(_double->request_count(CHALLENGE), 1);

        // The queued answer accepts the question the tax-ID switch asks while a run is under way.
        h.user.answers.push_back(true);
        QComboBox* selector = w->invoice_table().widgets().nip_selector;
        selector->setCurrentIndex(selector->findData(NIP_B));
        QCOMPARE(w->config->get_active_nip(), NIP_B);
        QVERIFY(w->_sync_indicator->isHidden()); // the old run goes on unseen
        QCOMPARE(w->ksef_status_indicator->status(), QStringLiteral("offline"));
        // The old download is parked as stale rather than stopped, and keeps running on NIP_A's
        // session.
        QVERIFY(w->ksef().stale_download_thread());

        // 500 ms later the connect for the new tax ID. The certificate grants only A, so KSeF refuses
        // it: what matters is that the window asked for B.
        QTRY_COMPARE_WITH_TIMEOUT(_double->request_count(XADES), 2, 20000);
        // Two XAdES requests are expected: the first connect for A and the reconnect for B, whose
        // body must name B.
        QVERIFY(QString::fromStdString(_double->requests(XADES).back().body).contains(NIP_B));
        QTRY_COMPARE_WITH_TIMEOUT(w->ksef_status_indicator->status(), QStringLiteral("error"), 20000);
        QVERIFY(!w->ksef().ksef_session());
        // The parked thread ends on its own and is released.
        QTRY_VERIFY_WITH_TIMEOUT(!w->ksef().stale_download_thread(), 20000);

        // What the parked run stored is filed under its own session's tax ID.
        DatabaseManager& db = *w->db;
        int stored = 0;
        for (const std::string& k : numbers)
            if (const std::optional<InvoiceRow> inv = db.get_invoice(QString::fromStdString(k)).value) {
                ++stored;
                QCOMPARE(inv->text(InvoiceColumn::owner_nip), NIP_A);
                // The XML path carries NIP_A, so the files were placed under the session's tax ID,
                // not the newly active one.
                QVERIFY(inv->text(InvoiceColumn::xml_path).contains(NIP_A));
            }
        QVERIFY(stored >= 1);
        // The old run's result reached neither the last result nor the bookmarks of B.
        QVERIFY(w->config->get_nip_sync_date(NIP_B, "Subject2").isEmpty() ||
                w->config->get(setting_key::ksef_last_sync_result).value("downloaded", -1) == 0);
    }

    void auto_start_needs_everything_stored()
    {
        TempAppEnv env;
        configure();
        // With no stored certificate password, auto start must not reach KSeF at all.
        QFile::remove(cert_password_file(ConfigManager()));
        Hooks h;
        auto w = window(&h);
        QVERIFY(w);
        w->ksef()._ksef_auto_start();
        // Half a second in which an unwanted connect would show up as an auth challenge.
        QTest::qWait(500);
        QCOMPARE(_double->request_count(CHALLENGE), 0);
        QCOMPARE(w->ksef_status_indicator->status(), QStringLiteral("offline"));
        // A click on the offline pill offers the certificate set-up.
        QString offered;
        // A repeating 20 ms check, because the certificate dialog may not yet be the active modal
        // widget on the first tick. Rejecting the dialog lets the click handling return.
        QTimer skipper;
        connect(&skipper, &QTimer::timeout, &skipper, [&] {
            if (auto* d = qobject_cast<CertChoiceDialog*>(QApplication::activeModalWidget())) {
                offered = d->windowTitle();
                d->reject();
            }
        });
        skipper.start(20);
        Q_EMIT w->ksef_status_indicator->clicked();
        // Stopped once the emit returns, so no later modal dialog gets rejected by it.
        skipper.stop();
        QCOMPARE(offered, QStringLiteral("Konfiguracja certyfikatu KSeF"));
        // Without a session a download is refused.
        w->ksef()._ksef_download_now();
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("⚠️ Brak aktywnej sesji KSeF"));
    }

    void sync_missing_estimate_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QString>("estimate");
        QTest::newRow("today") << 0 << 1 << "<1 min";
        QTest::newRow("89 days") << 89 << 1 << "<1 min";
        QTest::newRow("90 days") << 90 << 2 << "~1 min";
        QTest::newRow("178 days") << 178 << 2 << "~1 min";
        QTest::newRow("179 days") << 179 << 3 << "~2 min";
    }
    void sync_missing_estimate()
    {
        QFETCH(int, days);
        QFETCH(int, chunks);
        QFETCH(QString, estimate);
        // A free function that needs no window, double or settings.
        const SyncMissingEstimate e = mirelund::sync_missing_estimate(days);
        QCOMPARE(e.chunks, chunks);
        QCOMPARE(e.text, QStringLiteral("Zakres: %1 dni → %2 zapytań do API KSeF\nSzacowany czas (DEMO): %3\n"
                                        "Faktury już w bazie zostaną pominięte.")
                             .arg(days)
                             .arg(chunks)
                             .arg(estimate));
    }
};

QTEST_MAIN(TestKsefLoop)
#include "test_ksef_loop.moc"
