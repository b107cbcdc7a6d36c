/*
 * Tests KSeFDownloader end to end against the scripted KSeF double that the fixture starts, on the
 * fixture's simulated clock (`_time`). Each test builds an Office (temporary environment,
 * settings, storage paths and database) and a downloader that uses the session authenticated in
 * init(). The downloader's progress messages are gathered into `_progress` under a mutex. Tests
 * seed invoices on the double, script faults or answers, run download_new_invoices, then check the
 * DownloadResult counters, stored rows, filed XML and PDF files and the bookmarks saved in
 * settings. Many tests follow with a second run to show that nothing is fetched twice and nothing
 * is left behind. The same binary also runs as the child process of the kill test, because main
 * switches on `--download-child`.
 */
#include "common/db_test_util.h"
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "database/db_manager.h"
#include "database/sqlite_db.h"
#include "ksef/auth.h"
#include "ksef/ksef_downloader.h"
#include "ksef/ksef_session.h"
#include "ksef/sync_bookmarks.h"
#include "ksef_double_fixture.h"
#include "parsers/pdf/pdf_generator.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <thread>

using namespace mirelund;
using namespace mirelund::test;
using namespace std::chrono_literals;

namespace {

// The tax ID set active in every Office and used when seeding. NIP_S is the std::string form that
// the double's seeding calls take.
const QString NIP = QStringLiteral("5260250274");
const std::string NIP_S = NIP.toStdString();
// Request keys as the double logs them. They are used with request_count, requests and script to
// count, inspect or script the listing calls and the single-invoice fetches.
const std::string METADATA = "POST /invoices/query/metadata";
const std::string INVOICE = "GET /invoices/ksef/{ksefNumber}";

// Lists every file under root, subfolders included, that matches pattern, as full paths. The sort
// makes the result independent of directory order.
QStringList files_below(const QString& root, const QString& pattern = QStringLiteral("*"))
{
    QStringList out;
    QDirIterator it(root, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// A PDF step that costs nothing: an empty marker file where the PDF would be.
QString fake_pdf(const Invoice& invoice, const QString&, const QString& output_dir)
{
    // The returned path is what the downloader records as the PDF. The marker content satisfies
    // the `startsWith("%PDF")` checks without laying out a real document.
    return touch_file(output_dir + "/" + invoice.ksef_number + ".pdf", "%PDF-1.4\n");
}

// Counts the logged single-invoice GETs for one invoice by matching the number as a substring of
// the request path.
int gets_of(const KSeFDouble& ksef, const std::string& number)
{
    int n = 0;
    for (const LoggedRequest& r : ksef.requests(INVOICE))
        n += r.path.find(number) != std::string::npos;
    return n;
}

// The settings, store and files of one office.
struct Office
{
    // Members are built top to bottom, so the temporary environment exists before config, paths is
    // built from config, and db takes its file path from paths. Reordering these members would
    // break that chain.
    TempAppEnv env;
    ConfigManager config;
    StoragePaths paths{config};
    DatabaseManager db{paths.get_database_path()};

    // By default the office downloads only Subject2. The types are stored as a JSON array under
    // ksef_subject_types, which the downloader reads to decide which listings to run.
    Office(const QStringList& subject_types = {QStringLiteral("Subject2")})
    {
        config.set_active_nip(NIP);
        Json types = Json::array();
        for (const QString& t : subject_types)
            types.push_back(ustr(t));
        config.set(setting_key::ksef_subject_types, types);
    }
    // Total rows in the office's invoice table, across all sources.
    qint64 rows() { return db.get_total_count().value; }
};

} // namespace

class TestKsefDownloader : public KSeFDoubleFixture
{
    Q_OBJECT
    ClientFiles _cert_files;
    // Loaded once in initTestCase and shared by every session, including the ones rebuilt in
    // run_without_usable_session.
    std::shared_ptr<CertificateManager> _cert;
    // Rebuilt in init() for each test so that it authenticates against that test's fresh double.
    std::unique_ptr<KSeFSession> _session;
    QStringList _progress;
    // The concurrent-runs test appends progress from two threads at once, so every append takes
    // this lock.
    std::mutex _progress_mutex;

    std::unique_ptr<KSeFSession> connected_session()
    {
        // Clock and sleeper come from `_time`, so token expiry and retry waits follow simulated
        // time.
        auto session =
            std::make_unique<KSeFSession>(client(5), _cert, NIP, KSeFSessionTiming{_time.clock(), _time.sleeper()});
        // A failed login only warns and still returns the session, so a test can go on and see the
        // downloader's own error. The warning falls back to the double's last rejection when the
        // session has no error text.
        if (!session->authenticate())
            qWarning() << "authentication failed:" << session->last_error().value_or(_double->last_rejection());
        return session;
    }

    // Builds a downloader over the current session and the office's database and settings. pdf
    // defaults to fake_pdf and cancel defaults to empty.
    KSeFDownloader downloader(Office& office, InvoicePdfGenerator pdf = fake_pdf, std::function<bool()> cancel = {})
    {
        KSeFDownloaderOptions options;
        options.clock = _time.clock();
        options.sleeper = _time.sleeper();
        // Maps `_time`'s current time onto a steady_clock time_point, so that durations measured
        // on the steady clock advance only as the simulated clock does.
        options.steady = [this] { return std::chrono::steady_clock::time_point(_time.now().time_since_epoch()); };
        return KSeFDownloader(
            *_session, office.db, office.config, parse_invoice, std::move(pdf),
            [this](int, int, const QString& m) {
                std::lock_guard lock(_progress_mutex);
                _progress << m;
            },
            std::move(cancel), options);
    }

    // A moment s seconds before the simulated now, used for seeding dates and for range checks.
    QDateTime ago(std::chrono::seconds s) const { return _time.now_qt().addSecs(-s.count()); }

private Q_SLOTS:
    void initTestCase()
    {
        _pki = std::make_unique<TestPki>();
        // One client certificate with an EC P-256 key for NIP, written to files. The kill test
        // hands these file paths to its child processes.
        _cert_files = _pki->write_client(_pki->make_client(ClientOptions(KeyKind::EcP256, NIP)), QStringLiteral("dl"));
        _cert = std::make_shared<CertificateManager>(_cert_files.cert_pem, _cert_files.key_pem);
        _cert->load();
    }
    void init()
    {
        // Each test gets a new double, so seeded invoices, scripted answers and request logs never
        // carry over from an earlier test.
        start_double();
        _session = connected_session();
        _progress.clear();
    }
    void cleanup()
    {
        // The session is dropped before the double it talks to.
        _session.reset();
        _double.reset();
    }

    // The main road: files XML and PDF under tax ID / month, stores online rows, bookmarks; a second run
    // fetches nothing.
    void run_files_renders_and_stores_then_next_run_fetches_nothing()
    {
        Office office;
        office.config.set(setting_key::ksef_last_sync, "2025-05-05T05:05:05+00:00"); // the oldest layout's
        // Three invoices, issued from 48 hours ago at one-hour steps, all for the office's tax ID.
        const auto numbers = _double->seed_invoices(NIP_S, "Subject2", 3, ago(48h), 1h);
        _double->seed_invoices("7010002137", "Subject2", 2, ago(48h), 1h); // another tax ID's

        // Only this test uses the real PDF generator, and that generator is the reason main builds
        // a QGuiApplication.
        auto first = downloader(office, [](const Invoice& inv, const QString& xml, const QString& dir) {
            return generate_invoice_pdf(inv, xml, dir);
        });
        const DownloadResult result = first.download_new_invoices();
        QVERIFY2(result.error_details.isEmpty(), qPrintable(result.error_details.join('\n')));
        // The other tax ID's two invoices must be neither counted nor fetched.
        QCOMPARE(result.downloaded, 3);
        QCOMPARE(result.total_found, 3);
        QCOMPARE(office.rows(), 3);
        for (const std::string& number : numbers) {
            const auto row = office.db.get_invoice(QString::fromStdString(number)).value;
            QVERIFY(row);
            QCOMPARE(row->value("ksef_source").toString(), QStringLiteral("online"));
            QCOMPARE(row->value("owner_nip").toString(), NIP);
            const QString month = StoragePaths::month_folder_name(row->text(InvoiceColumn::issue_date));
            // Files are laid out as storage root / tax ID / month folder of the issue date /
            // number plus extension.
            const QString xml = office.paths.get_xml_storage_path() + "/" + NIP + "/" + month + "/" +
                                QString::fromStdString(number) + ".xml";
            const QString pdf = office.paths.get_pdf_storage_path() + "/" + NIP + "/" + month + "/" +
                                QString::fromStdString(number) + ".pdf";
            QVERIFY2(QFileInfo::exists(xml), qPrintable(xml));
            QVERIFY(read_all(pdf).startsWith("%PDF"));
        }
        QVERIFY(_progress.contains(QStringLiteral("Faktury zakupowe — rozpoczynam synchronizację...")));
        QVERIFY(std::any_of(_progress.begin(), _progress.end(), [](const QString& m) {
            return m.contains(QStringLiteral("Okres 1/1 — Pobieranie 3/3: ")) &&
                   m.endsWith(QStringLiteral(" | Nowe: 2  Pominięte: 0  Błędy: 0"));
        }));
        // The bookmark is KSeF's high-water mark, saved per tax ID and subject type.
        QVERIFY(result.last_sync_date);
        QCOMPARE(get_last_sync_date(office.config, NIP, QStringLiteral("Subject2")), result.last_sync_date);
        // The run moved the legacy bookmark to its own tax ID first.
        QCOMPARE(office.config.get_nip_sync_date(NIP, "Subject1"), QStringLiteral("2025-05-05T05:05:05+00:00"));

        // Snapshot of the single-fetch count, so the check after the second run shows that it
        // issued no GETs at all.
        const int gets = _double->request_count(INVOICE);
        const DownloadResult second = downloader(office).download_new_invoices();
        QCOMPARE(_double->request_count(INVOICE), gets);
        QCOMPARE(second.downloaded, 0);
        QCOMPARE(second.errors, 0);
        QCOMPARE(office.rows(), 3);
    }

    void periods_data()
    {
        QTest::addColumn<qint64>("span_s");
        QTest::addColumn<QList<qint64>>("days");
        const qint64 day = 86400;
        // 200 days are cut into 89-day periods: 89 + 89 = 178, leaving a last part of 22 days.
        QTest::newRow("200 days") << 200 * day << QList<qint64>{89, 89, 22};
        QTest::newRow("89 days") << 89 * day << QList<qint64>{89};
        // One hour past 89 days gives a second part of only 3600 s, which the integer division by
        // 86400 reports as 0 days.
        QTest::newRow("89 days and 1 hour") << 89 * day + 3600 << QList<qint64>{89, 0};
    }
    void periods()
    {
        QFETCH(qint64, span_s);
        QFETCH(QList<qint64>, days);
        const QDateTime end = _time.now_qt();
        const auto parts = download_periods(end.addSecs(-span_s), end);
        QCOMPARE(qsizetype(parts.size()), days.size());
        for (size_t i = 0; i < parts.size(); ++i)
            QCOMPARE(parts[i].from.secsTo(parts[i].to) / 86400, days[qsizetype(i)]);
        // The last period must end exactly at the requested end, with no gap or overlap left at
        // the top.
        QCOMPARE(parts.back().to, end);
    }

    void future_start_is_pulled_back_an_hour()
    {
        Office office;
        // The start is three days ahead of now. The first listing request shows it pulled back to
        // one hour ago, with the end left at now.
        downloader(office).download_new_invoices(_time.now_qt().addDays(3));
        const auto listed = _double->requests(METADATA);
        QVERIFY(!listed.empty());
        const auto body = Json::parse(listed.front().body);
        QCOMPARE(read_ksef_time(qstr(body["dateRange"]["from"])), std::optional(ago(1h)));
        QCOMPARE(qstr(body["dateRange"]["to"]), ksef_time_text(_time.now_qt()));
    }

    void estimate_data()
    {
        QTest::addColumn<int>("seeded");
        QTest::addColumn<int>("stored_newest");
        QTest::addColumn<bool>("first_page_fails");
        QTest::addColumn<int>("estimate");
        // The expected values show the rule: an exact count when the listing ends (3 and 15), 0
        // when the newest invoices are already stored, and 11 when more pages remain or the first
        // page fails.
        QTest::newRow("3 new, no more") << 3 << 0 << false << 3;
        QTest::newRow("ten newest stored") << 25 << 10 << false << 0;
        QTest::newRow("both pages new, more") << 25 << 0 << false << 11;
        QTest::newRow("second page ends") << 15 << 0 << false << 15;
        QTest::newRow("first page fails") << 3 << 0 << true << 11;
    }
    void estimate()
    {
        QFETCH(int, seeded);
        QFETCH(int, stored_newest);
        QFETCH(bool, first_page_fails);
        QFETCH(int, estimate);
        Office office;
        // Invoices are spaced one minute apart from 72 hours ago, so a later index means a newer
        // invoice.
        const auto numbers = _double->seed_invoices(NIP_S, "Subject2", seeded, ago(72h), 1min);
        for (int i = 0; i < stored_newest; ++i) {
            // Index seeded - 1 - i walks down from the newest one. For example, with 25 seeded and
            // 10 stored, numbers[24] through numbers[15] get rows.
            office.db.insert_invoice(make_invoice(QString::fromStdString(numbers[size_t(seeded - 1 - i)])),
                                     QStringLiteral("online"));
        }
        if (first_page_fails)
            _double->script(METADATA, ScriptedAnswer::ksef_error(500, 0, "Błąd serwera"));
        auto d = downloader(office);
        // Calls the estimate directly, over a 96-hour range that covers every seeded invoice.
        QCOMPARE(d._estimate_invoice_count(QStringLiteral("Subject2"), ago(96h), _time.now_qt()), estimate);
    }

    void invoice_of_two_subject_types_is_fetched_once()
    {
        Office office({QStringLiteral("Subject2"), QStringLiteral("Subject3")});
        const std::string number = _double->seed_invoice(NIP_S, "Subject2", ago(5h), ago(4h));
        // The same invoice is listed under a second subject type. The run must fetch it once and
        // count it once, with no skip counted for the duplicate.
        _double->also_list(number, NIP_S, "Subject3");
        const DownloadResult result = downloader(office).download_new_invoices();
        QCOMPARE(gets_of(*_double, number), 1);
        QCOMPARE(result.total_found, 1);
        QCOMPARE(result.downloaded, 1);
        QCOMPARE(result.skipped, 0);
    }

    // A listing cut off at the double's limit goes on from the last date it showed.
    void truncated_listing_restarts_from_its_last_date()
    {
        Office office;
        // With a listing cap of 5, the 12 invoices come back as 5, 5 and 2 across listings.
        _double->set_listing_limit(5);
        const auto numbers = _double->seed_invoices(NIP_S, "Subject2", 12, ago(30h), 1h);
        const DownloadResult result = downloader(office).download_new_invoices();
        QCOMPARE(result.downloaded, 12);
        QCOMPARE(result.total_found, 12);
        QCOMPARE(_double->request_count(INVOICE), 12);
        QVERIFY(result.error_details.isEmpty());
        QSet<QString> starts; // the single path's listings (ascending) start afresh after each cut
        for (const LoggedRequest& r : _double->requests(METADATA))
            if (r.params.find("sortOrder")->second == "Asc")
                starts << qstr(Json::parse(r.body)["dateRange"]["from"].get<std::string>());
        QCOMPARE(starts.size(), 3);
    }

    void more_pages_announced_but_empty_ends_the_period()
    {
        Office office;
        ScriptedAnswer empty_but_more;
        // An empty page that still claims more pages follow.
        empty_but_more.body = R"({"invoices":[],"hasMore":true,"isTruncated":false})";
        // Two scripted answers: the first is consumed by the estimate and the second by the first
        // page.
        _double->script_many(METADATA, 2, empty_but_more);
        const DownloadResult result = downloader(office).download_new_invoices();
        QCOMPARE(_double->request_count(METADATA), 2); // the estimate and one page
        QVERIFY(result.error_details.isEmpty());
        QVERIFY(!result.last_sync_date); // nothing vouches for a later start
    }

    // A listing cut off with no date to go on from leaves the rest unknown: KSeF's mark does not count.
    void truncated_listing_without_a_date_is_incomplete()
    {
        Office office;
        const auto numbers = _double->seed_invoices(NIP_S, "Subject2", 1, ago(5h), 1h);
        ScriptedAnswer none;
        none.body = R"({"invoices":[],"hasMore":false,"isTruncated":false})";
        ScriptedAnswer cut;
        // A one-invoice page marked both truncated and with more to come, carrying a high-water
        // date of now. The run still must not save a bookmark.
        cut.body = Json{{"invoices", Json::array({{{"ksefNumber", numbers[0]}}})},
                        {"hasMore", true},
                        {"isTruncated", true},
                        {"permanentStorageHwmDate", ustr(ksef_time_text(_time.now_qt()))}}
                       .dump();
        _double->script(METADATA, none); // the estimate
        _double->script(METADATA, cut);
        const DownloadResult result = downloader(office).download_new_invoices();
        QCOMPARE(result.downloaded, 1);
        QVERIFY(!result.last_sync_date);
        // No bookmark is saved for this tax ID and subject type.
        QCOMPARE(office.config.get_nip_sync_date(NIP, "Subject2"), QString());
    }

    void cancelled_run_says_so_and_leaves_the_rest_for_the_next()
    {
        Office office;
        _double->seed_invoices(NIP_S, "Subject2", 4, ago(10h), 1h);
        int rendered = 0;
        // Counts PDF renders, so the cancel check can stop the run after exactly two invoices.
        const auto counting_pdf = [&](const Invoice& inv, const QString& xml, const QString& dir) {
            ++rendered;
            return fake_pdf(inv, xml, dir);
        };
        const DownloadResult cancelled =
            downloader(office, counting_pdf, [&] { return rendered >= 2; }).download_new_invoices();
        QCOMPARE(cancelled.downloaded, 2);
        QCOMPARE(cancelled.error_details, QStringList{QStringLiteral("Anulowano przez użytkownika")});
        // A later run without cancel picks up exactly the two left over, making four rows.
        QCOMPARE(downloader(office).download_new_invoices().downloaded, 2);
        QCOMPARE(office.rows(), 4);
    }

    // Two runs at once (a parked run and a new one) store and file each invoice once.
    void concurrent_runs_store_each_invoice_once()
    {
        Office office;
        _double->seed_invoices(NIP_S, "Subject2", 8, ago(10h), 1h);
        DownloadResult results[2];
        // Both runs share the same office database and settings. Their progress lands in the same
        // `_progress` list, guarded by the mutex.
        std::thread other([&] { results[1] = downloader(office).download_new_invoices(); });
        results[0] = downloader(office).download_new_invoices();
        other.join();
        QCOMPARE(results[0].errors + results[1].errors, 0);
        // Between them the two runs download the eight invoices exactly once, with no errors, no
        // duplicate rows and no extra XML files.
        QCOMPARE(results[0].downloaded + results[1].downloaded, 8);
        QCOMPARE(office.rows(), 8);
        QCOMPARE(files_below(office.paths.get_xml_storage_path(), "*.xml").size(), 8);
    }

    // Whatever stopped an invoice (a server error, rate limits used up), the next run fetches it: the
    // bookmark never passes it.
    void unfetched_invoice_is_fetched_by_next_run_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("server error") << "500";
        QTest::newRow("rate limit used up") << "429";
    }
    void unfetched_invoice_is_fetched_by_next_run()
    {
        QFETCH(QString, fault);
        Office office;
        const auto numbers = _double->seed_invoices(NIP_S, "Subject2", 5, ago(10h), 1h);
        if (fault == "500")
            _double->fault_invoice(numbers[2], ScriptedAnswer::ksef_error(500, 0, "Błąd serwera"));
        else
            _double->fault_invoice(numbers[2], ScriptedAnswer::rate_limited("10"), 4);
        const DownloadResult first = downloader(office).download_new_invoices();
        QCOMPARE(first.errors, 1);
        QCOMPARE(first.downloaded, fault == "500" ? 4 : 2); // a rate limit drops the rest of the page
        QCOMPARE(first.rate_limited, fault == "429");
        QVERIFY(first.error_details.first().startsWith(QString::fromStdString(numbers[2]) + ": "));

        const DownloadResult second = downloader(office).download_new_invoices();
        QVERIFY(second.error_details.isEmpty());
        QCOMPARE(office.rows(), 5);
        // For 500 there is 1 failed GET plus 1 successful one in the next run, making 2. For 429
        // there are 4 limited GETs plus 1 success, making 5.
        QCOMPARE(gets_of(*_double, numbers[2]), fault == "500" ? 2 : 5);
    }

    // KSeF showed an invoice only after later ones were listed: the bookmark stayed below it.
    void invoice_stored_late_is_still_fetched()
    {
        Office office;
        _double->seed_invoices(NIP_S, "Subject2", 3, ago(10h), 1h);
        const std::string late =
            _double->seed_invoice(NIP_S, "Subject2", ago(3h), ago(2h), _time.now_qt().addSecs(3600));
        QCOMPARE(downloader(office).download_new_invoices().downloaded, 3);
        // Moving the clock two hours forward makes the late invoice visible. The second run finds
        // it because the bookmark did not pass its date.
        _time.sleep(2h);
        const DownloadResult second = downloader(office).download_new_invoices();
        QCOMPARE(second.downloaded, 1);
        QVERIFY(office.db.get_invoice(QString::fromStdString(late)).value);
    }

    void rate_limited_download_counts_down_on_the_clock()
    {
        Office office;
        const auto numbers = _double->seed_invoices(NIP_S, "Subject2", 1, ago(5h), 1h);
        // One rate-limited answer asking for 45 seconds, after which the fetch succeeds.
        _double->fault_invoice(numbers[0], ScriptedAnswer::rate_limited("45"));
        const qint64 before = _time.slept_ms();
        const DownloadResult result = downloader(office).download_new_invoices();
        QCOMPARE(result.downloaded, 1);
        // Exactly 45 seconds of simulated sleep. The progress messages count that wait down from
        // 45s to 1s on attempt 2 of 4.
        QCOMPARE(_time.slept_ms() - before, 45000);
        QVERIFY(std::any_of(_progress.begin(), _progress.end(), [](const QString& m) {
            return m.contains(QStringLiteral("Limit API — ponawiam za 45s (próba 2/4)..."));
        }));
        QVERIFY(std::any_of(_progress.begin(), _progress.end(), [](const QString& m) {
            return m.contains(QStringLiteral("Limit API — ponawiam za 1s (próba 2/4)..."));
        }));
    }

    void run_without_usable_session_data()
    {
        QTest::addColumn<bool>("refresh_fails");
        QTest::addColumn<QString>("text");
        QTest::newRow("not connected") << false << "Brak aktywnej sesji KSeF";
        QTest::newRow("refresh fails") << true << "Nie udało się odświeżyć tokenu";
    }
    void run_without_usable_session()
    {
        QFETCH(bool, refresh_fails);
        QFETCH(QString, text);
        Office office;
        if (refresh_fails) {
            _double->set_token_lifetimes(200s, 3600s); // within the renewal margin at once
            _session = connected_session();
            // Every token refresh now fails, and the session is already inside the renewal window.
            _double->script("POST /auth/token/refresh", ScriptedAnswer::ksef_error(500, 0, "Błąd"));
        } else {
            _session->disconnect();
        }
        // Raw settings bytes before the run. The comparison afterwards shows that a run with no
        // usable session writes nothing to the settings file.
        const QByteArray settings = read_all(office.config.config_file);
        const DownloadResult result = downloader(office).download_new_invoices();
        QCOMPARE(result.error_details, QStringList{text});
        QCOMPARE(result.total_found + result.downloaded + result.skipped + result.errors, 0);
        QCOMPARE(read_all(office.config.config_file), settings);
        // The run stops before any listing request.
        QCOMPARE(_double->request_count(METADATA), 0);
    }

    void failed_pdf_still_stores_the_invoice()
    {
        Office office;
        const auto numbers = _double->seed_invoices(NIP_S, "Subject2", 1, ago(5h), 1h);
        // A PDF step that returns an empty path. The run must still store the row, count no error
        // and leave pdf_path empty.
        const DownloadResult result = downloader(office, [](const Invoice&, const QString&, const QString&) {
                                          return QString();
                                      }).download_new_invoices();
        QCOMPARE(result.downloaded, 1);
        QCOMPARE(result.errors, 0);
        const auto row = office.db.get_invoice(QString::fromStdString(numbers[0])).value;
        QVERIFY(row);
        QCOMPARE(row->text(InvoiceColumn::pdf_path), QString());
    }

    // KSeF refuses a range longer than it allows: the period is halved until each part is accepted.
    void refused_range_is_split_and_every_part_listed()
    {
        Office office;
        // The double refuses ranges longer than 30 days. Invoices at 80, 50 and 10 days ago,
        // listed from 85 days ago, fall into different parts once the range is split.
        _double->set_max_listing_range(std::chrono::seconds(30 * 86400));
        _double->seed_invoice(NIP_S, "Subject2", ago(80 * 24h), ago(80 * 24h));
        _double->seed_invoice(NIP_S, "Subject2", ago(50 * 24h), ago(50 * 24h));
        _double->seed_invoice(NIP_S, "Subject2", ago(10 * 24h), ago(10 * 24h));
        // The export status answers 500, which makes the batch export fail.
        _double->script_export_status({500});
        const DownloadResult result = downloader(office).download_new_invoices(ago(85 * 24h));
        QVERIFY2(result.error_details.isEmpty(), qPrintable(result.error_details.join('\n')));
        QCOMPARE(result.downloaded, 3);
        // The refused estimate chose the batch export; it fails, so the single path lists every part.
        QVERIFY(_progress.contains(QStringLiteral("Faktury zakupowe — Eksport paczki nie powiódł się, przełączam na "
                                                  "pobieranie pojedyncze...")));
    }

    // A run that ended between filing and storing left the XML in its folder: the next run stores the
    // row with that file and files no second copy.
    void invoice_filed_but_not_stored_is_filed_once()
    {
        Office office;
        const auto numbers = _double->seed_invoices(NIP_S, "Subject2", 2, ago(5h), 1h);
        QCOMPARE(downloader(office).download_new_invoices().downloaded, 2);
        // Removes the first invoice's row directly, while its XML and PDF files stay on disk.
        office.db._write_transaction(
            [&](SqliteDb& db) { db.exec("DELETE FROM invoices WHERE ksef_number = '" + numbers[0] + "'"); });
        // Clearing every bookmark makes the next run list both invoices again. Only the deleted
        // one counts as downloaded, and the file counts stay at 2 each.
        office.config.set(setting_key::ksef_sync_dates, Json::object());
        QCOMPARE(downloader(office).download_new_invoices().downloaded, 1);
        QCOMPARE(files_below(office.paths.get_xml_storage_path(), "*.xml").size(), 2);
        QCOMPARE(files_below(office.paths.get_pdf_storage_path(), "*.pdf").size(), 2);
        QCOMPARE(office.rows(), 2);
    }

    // The batch road through the exporter seam: the package's files are processed; a package cut off
    // without a date to go on from leaves the bookmark where it was.
    void batch_export_files_are_processed_data()
    {
        QTest::addColumn<bool>("cut_off");
        QTest::newRow("whole package") << false;
        QTest::newRow("cut off without a date") << true;
    }
    void batch_export_files_are_processed()
    {
        QFETCH(bool, cut_off);
        Office office;
        _double->seed_invoices(NIP_S, "Subject2", 14, ago(20h), 1h);
        auto d = downloader(office);
        int exports = 0;
        // Replaces the export step. It writes the double's packaged files for this token, subject
        // and range into the given folder and reports the count, a high-water date equal to `to`,
        // and the truncation flag.
        d.set_batch_exporter(
            [&](const QString& subject, const QDateTime& from, const QDateTime& to, const QString& folder) {
                ++exports;
                ExportResult r;
                for (const auto& [name, bytes] :
                     _double->seeded_export_files(ustr(_session->access_token()), ustr(subject), from, to))
                    r.xml_paths << touch_file(folder + "/" + QString::fromStdString(name), bytes);
                r.invoice_count = int(r.xml_paths.size());
                r.hwm_date = ksef_time_text(to);
                r.is_truncated = cut_off;
                return r;
            });
        const DownloadResult result = d.download_new_invoices();
        QCOMPARE(exports, 1);
        QCOMPARE(result.downloaded, 14);
        // Every invoice came from the package, so no single GETs were made.
        QCOMPARE(_double->request_count(INVOICE), 0);
        QCOMPARE(office.rows(), 14);
        // The export high-water date is saved in both cases. The sync bookmark is saved only when
        // the package was whole.
        QCOMPARE(qstr(office.config.get(setting_key::ksef_export_hwm_dates)[ustr(NIP)]["Subject2"]),
                 ksef_time_text(_time.now_qt()));
        QCOMPARE(office.config.get_nip_sync_date(NIP, "Subject2"),
                 cut_off ? QString() : ksef_time_text(_time.now_qt()));
    }

    // More new invoices than the threshold go through KSeF's encrypted export (the double packs its seeded
    // invoices, in one part or cut into three); nothing is fetched one by one and the next run adds nothing.
    void export_path_against_the_double_data()
    {
        QTest::addColumn<int>("parts");
        QTest::newRow("single part") << 1;
        QTest::newRow("three parts") << 3;
    }
    void export_path_against_the_double()
    {
        QFETCH(int, parts);
        Office office;
        _double->set_export_part_count(parts);
        // 25 new invoices. The progress message shows the estimate of about 11 that selects the
        // export path.
        const auto numbers = _double->seed_invoices(NIP_S, "Subject2", 25, ago(30h), 1h);
        const DownloadResult result = downloader(office).download_new_invoices();
        QVERIFY2(result.error_details.isEmpty(), qPrintable(result.error_details.join('\n')));
        QCOMPARE(result.downloaded, 25);
        // Exactly one export request, whether the package arrives in one part or in three.
        QCOMPARE(_double->request_count("POST /invoices/exports"), 1);
        QCOMPARE(_double->request_count(INVOICE), 0);
        QVERIFY(_progress.contains(QStringLiteral("Faktury zakupowe — Szacunkowo ~11 faktur, tryb eksportu paczki...")));
        for (const std::string& number : numbers)
            QVERIFY(office.db.get_invoice(QString::fromStdString(number)).value);
        QVERIFY(get_last_sync_date(office.config, NIP, QStringLiteral("Subject2")));

        const DownloadResult second = downloader(office).download_new_invoices();
        QCOMPARE(second.downloaded, 0);
        QCOMPARE(second.errors, 0);
        QCOMPARE(office.rows(), 25);
        QCOMPARE(files_below(office.paths.get_xml_storage_path(), "*.xml").size(), 25);
    }

    // A download process killed in the middle of its run and started again ends with every invoice stored
    // once and filed once.
    void killed_run_started_again_stores_each_invoice_once()
    {
        Office office;
        _double->set_clock({}); // the child runs on the real clock
        // Seeded on the real clock, two days back, so that the child's real-time listing covers
        // all 30.
        const auto numbers =
            _double->seed_invoices(NIP_S, "Subject2", 30, QDateTime::currentDateTimeUtc().addDays(-2), 1h);
        // The child reads the base URL, CA file, certificate and key from args[2] to args[5].
        const QStringList args{QStringLiteral("--download-child"), _double->base_url(), _pki->ca_file(),
                               _cert_files.cert_pem, _cert_files.key_pem};
        // APPDATA and HOME point under this office's root, so the child's settings and storage
        // should resolve to the database and folders the parent checks afterwards.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("APPDATA"), office.env.root + "/appdata");
        environment.insert(QStringLiteral("HOME"), office.env.root + "/home");
        const QString db_path = office.paths.get_database_path();

        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), args);
        QVERIFY(child.waitForStarted());
        // Waits up to 60 seconds until at least 3 rows are stored, or until the child exits.
        QTRY_VERIFY_WITH_TIMEOUT(office.rows() >= 3 || child.state() == QProcess::NotRunning, 60000);
        QVERIFY2(child.state() != QProcess::NotRunning, "the run ended before it could be killed");
        ::kill(pid_t(child.processId()), SIGKILL);
        // SIGKILL gives the child no chance to finish, so a partial run is left behind on disk.
        child.waitForFinished();
        QVERIFY(office.rows() < 30);

        QProcess again;
        again.setProcessEnvironment(environment);
        again.start(QCoreApplication::applicationFilePath(), args);
        // The second child runs to completion, with up to 120 seconds allowed.
        QVERIFY(again.waitForFinished(120000));
        QVERIFY2(again.exitCode() == 0, again.readAllStandardError().constData());
        // Counts rows through the database file itself, reading what the child processes wrote.
        QCOMPARE(count_of(db_path, "SELECT COUNT(*) FROM invoices"), 30);
        const QStringList xmls = files_below(office.paths.get_xml_storage_path(), "*.xml");
        QCOMPARE(xmls.size(), 30);
        for (const std::string& number : numbers)
            QVERIFY(std::any_of(xmls.begin(), xmls.end(), [&](const QString& p) {
                return QFileInfo(p).fileName() == QString::fromStdString(number) + ".xml";
            }));
    }
};

// The child of the kill test: one run against the double in the parent, on the real clock, unpaced.
static int download_child(const QStringList& args)
{
    // Settings, storage and database resolve through the environment the parent set.
    ConfigManager config;
    const StoragePaths paths(config);
    DatabaseManager db(paths.get_database_path());
    auto cert = std::make_shared<CertificateManager>(args[4], args[5]);
    cert->load();
    KSeFClientOptions client_options;
    client_options.base_url = args[2];
    client_options.ca_file = args[3];
    // No clock is given, and the sleeper returns at once, so session waits do not block.
    KSeFSession session(std::make_unique<KSeFClient>(QStringLiteral("test"), 10, client_options), cert, NIP,
                        KSeFSessionTiming{{}, [](std::chrono::milliseconds) {}});
    // Exit code 2 marks a login failure, kept apart from exit code 1 for a run that reported
    // errors.
    if (!session.authenticate())
        return 2;
    KSeFDownloaderOptions options;
    // Pacing built with no rate windows on the steady clock, so requests go out without being held
    // back.
    options.pacing = std::make_shared<KSeFRequestPacing>(
        std::vector<std::pair<KSeFRequestKind, std::vector<RateWindow>>>{}, SteadyClock{});
    KSeFDownloader downloader(
        session, db, config, parse_invoice,
        [](const Invoice& inv, const QString& xml, const QString& dir) { return generate_invoice_pdf(inv, xml, dir); },
        {}, {}, options);
    const DownloadResult result = downloader.download_new_invoices();
    return result.error_details.isEmpty() ? 0 : 1;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv); // the PDF step lays out text with the application's fonts
    // The kill test launches this same executable with this flag, so that process runs one
    // download and exits instead of running the tests.
    if (app.arguments().value(1) == QLatin1String("--download-child"))
        return download_child(app.arguments());
    TestKsefDownloader test;
    // The test object is constructed before qExec, and initTestCase and init then run for each
    // test slot as described above.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_ksef_downloader.moc"
