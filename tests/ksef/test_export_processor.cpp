/*
 * Runs KSeFExportProcessor end to end against the KSeF double that KSeFDoubleFixture starts on a
 * local port, so authentication, the export request, status polls and part downloads go through
 * the real client to a scripted server. initTestCase makes one EC client certificate and config
 * for the whole run. init starts a fresh double and authenticates a KSeFSession that sleeps on the
 * fixture's virtual time, and cleanup drops the session before the double. Each test scripts the
 * double's answers, part faults, status codes or export source, calls run(), and checks the
 * result, the kept progress messages, the request log and the time slept.
 */
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "ksef/auth.h"
#include "ksef/export_processor.h"
#include "ksef/ksef_session.h"
#include "ksef_double_fixture.h"
#include "utils/config_manager.h"

#include <QUrlQuery>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;
using namespace std::chrono_literals;

// Lets the fault enum and scripted-answer lists be QTest data columns.
Q_DECLARE_METATYPE(mirelund::test::KSeFDouble::PartFault)
Q_DECLARE_METATYPE(std::vector<mirelund::test::ScriptedAnswer>)

namespace {

// Tax number used both in the client certificate and for the session.
const QString NIP = QStringLiteral("5260250274");
// Endpoint keys as the double logs and scripts them, for requests(), request_count() and script().
const std::string PUBLIC_KEYS = "GET /security/public-key-certificates";
const std::string EXPORTS = "POST /invoices/exports";
const std::string STATUS = "GET /invoices/exports/{referenceNumber}";
const std::string PART = "GET /storage/{referenceNumber}/{partName}";
// Folder of FA3 invoice fixtures from which export entries are built.
const QString FA3 = QStringLiteral(MIRELUND_SHARED_FIXTURES "/invoices/fa3");
// Shown when code 21182 makes the processor wait before its next export attempt; tests count it
// and cancel on it.
const QString CONCURRENCY_WAIT = QStringLiteral("Limit równoczesnych eksportów — czekam 120s...");

const QDateTime FROM(QDate(2025, 9, 1), QTime(0, 0), Qt::UTC);
// The 250 ms check that the upper bound reaches the request as .250000, six fraction digits.
const QDateTime TO(QDate(2025, 9, 30), QTime(12, 30, 15, 250), Qt::UTC);

// A one-file export built from the FA3 fixtures.
KSeFDouble::ExportEntries one_invoice()
{
    return KSeFDouble::invoice_files_as_export(FA3, 1);
}

// KSeF's refusal while too many exports are running: HTTP 400 with code 21182.
ScriptedAnswer too_many_exports()
{
    return ScriptedAnswer::ksef_error(400, 21182, "Osiągnięto limit trwających eksportów.");
}

} // namespace

class TestExportProcessor : public KSeFDoubleFixture
{
    Q_OBJECT
    std::shared_ptr<CertificateManager> _cert;
    // Rebuilt and authenticated in init for every test.
    std::unique_ptr<KSeFSession> _session;
    QTemporaryDir _config_dir;
    std::unique_ptr<ConfigManager> _config;
    // A new folder per run(), so each run writes into an empty one that stays for the checks until
    // the next run.
    std::unique_ptr<QTemporaryDir> _folder;
    // Every progress message of the latest run, in order.
    QStringList _messages;

    // One export of FROM..TO for Subject1 into a fresh folder; every progress message is kept.
    ExportResult run(std::function<bool(const QString& last_message)> cancel_when = {})
    {
        _folder = std::make_unique<QTemporaryDir>();
        _messages.clear();
        // The cancel check applies the predicate to the last message shown, and only when a
        // predicate was given and a message exists, so it fires at the first check after a
        // matching message.
        KSeFExportProcessor processor(
            *_session, *_config, [this](int, int, const QString& message) { _messages << message; },
            [this, cancel_when] { return cancel_when && !_messages.isEmpty() && cancel_when(_messages.last()); });
        return processor.export_invoices(QStringLiteral("Subject1"), FROM, TO, _folder->path());
    }

    QStringList messages_starting(const QString& prefix) const
    {
        QStringList found;
        for (const QString& m : _messages)
            if (m.startsWith(prefix))
                found << m;
        return found;
    }

    // The encryption map of every export request, in order.
    std::vector<Json> export_encryptions() const
    {
        // Parses every logged export request body and keeps its encryption object, to compare keys
        // and IVs across attempts.
        std::vector<Json> found;
        for (const LoggedRequest& r : _double->requests(EXPORTS))
            found.push_back(Json::parse(r.body)["encryption"]);
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _pki = std::make_unique<TestPki>();
        // An EC P-256 client certificate for NIP, written to files and loaded once for all tests.
        const ClientFiles files = _pki->write_client(_pki->make_client(ClientOptions(KeyKind::EcP256, NIP)), "ec");
        _cert = std::make_shared<CertificateManager>(files.cert_pem, files.key_pem);
        _cert->load();
        _config = std::make_unique<ConfigManager>(_config_dir.path());
    }
    void init()
    {
        // A fresh double per test, so scripts and request logs never carry over.
        start_double();
        _double->set_token_lifetimes(24h, 48h);
        // The session reads time and sleeps through the fixture's _time, so slept_ms() sees every
        // wait of a run.
        _session =
            std::make_unique<KSeFSession>(client(), _cert, NIP, KSeFSessionTiming{_time.clock(), _time.sleeper()});
        // On failure the session's error is shown, or else the double's last rejection.
        QVERIFY2(_session->authenticate(), qPrintable(_session->last_error().value_or(_double->last_rejection())));
    }
    void cleanup()
    {
        // The session is released before the double it talks to.
        _session.reset();
        _double.reset();
    }

    // The package made, encrypted and sliced by the double comes back file for file, whatever form the
    // public-key answer takes; the request says what KSeF needs; parts are fetched without a token.
    void round_trip_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<bool>("key_answer_as_ksef_words_it"); // else map, PEM, usage text
        QTest::newRow("one part") << 1 << true;
        QTest::newRow("three parts, key answer in its other form") << 3 << false;
    }
    void round_trip()
    {
        QFETCH(int, parts);
        QFETCH(bool, key_answer_as_ksef_words_it);
        if (!key_answer_as_ksef_words_it)
            _double->set_public_key_answer_form({true, true, true, true});
        _double->set_export_part_count(parts);
        KSeFDouble::ExportEntries entries = KSeFDouble::invoice_files_as_export(FA3, 30);
        entries.emplace_back("_metadata.json", R"({"invoices":[]})");
        // Entries come back only for the session's current access token and Subject1, so a wrong
        // token or subject would show as an empty export.
        _double->set_export_source([&](const std::string& token, const nlohmann::json& filters) {
            return token == _session->access_token().toStdString() && filters["subjectType"] == "Subject1"
                       ? entries
                       : KSeFDouble::ExportEntries{};
        });

        const ExportResult result = run();
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.invoice_count, 30);
        QCOMPARE(int(result.xml_paths.size()), 30);
        for (int i = 0; i < 30; ++i) {
            // Each file lands under its entry name and keeps its bytes exactly.
            const QString path = _folder->filePath(QString::fromStdString(entries[size_t(i)].first));
            QVERIFY2(result.xml_paths.contains(path), qPrintable(path));
            QCOMPARE(read_all(path), QByteArray::fromStdString(entries[size_t(i)].second));
        }
        QCOMPARE(result.is_truncated, false);
        // The mark is TO in the request's format, six fraction digits included.
        QCOMPARE(result.hwm_date, std::optional<QString>("2025-09-30T12:30:15.250000+00:00"));

        const Json request = Json::parse(_double->requests(EXPORTS).at(0).body);
        // Dates are PermanentStorage with an explicit +00:00 offset and a microsecond fraction.
        QCOMPARE(request["filters"],
                 Json::parse(R"({"subjectType":"Subject1","dateRange":{"dateType":"PermanentStorage",
                     "from":"2025-09-01T00:00:00+00:00","to":"2025-09-30T12:30:15.250000+00:00"}})"));
        const auto part_requests = _double->requests(PART);
        QCOMPARE(int(part_requests.size()), parts);
        // Parts are fetched by their pre-signed address alone, with no Authorization header.
        for (const LoggedRequest& r : part_requests)
            QVERIFY(r.authorization.empty());
        // Key fetch, key generation, export start, polls at 0 s and 5 s, and then the first part.
        QCOMPARE(_messages.mid(0, 6),
                 (QStringList{"Pobieranie klucza publicznego MF...", "Generowanie kluczy szyfrujących...",
                              "Inicjowanie eksportu paczki faktur...", "Oczekiwanie na eksport... (0s / 600s)",
                              "Oczekiwanie na eksport... (5s / 600s)",
                              QStringLiteral("Pobieranie i deszyfrowanie części 1/%1...").arg(parts)}));
    }

    // A truncated package passes KSeF's dates on as they were sent.
    void truncated_package()
    {
        _double->set_export_source([](const std::string&, const nlohmann::json&) { return one_invoice(); });
        // This date must come back unchanged as last_permanent_storage_date.
        _double->set_export_truncated("2025-09-11T11:40:40.266578+00:00");
        const ExportResult result = run();
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.is_truncated, true);
        QCOMPARE(result.last_permanent_storage_date, std::optional<QString>("2025-09-11T11:40:40.266578+00:00"));
    }

    void nothing_to_export_data()
    {
        QTest::addColumn<bool>("refused"); // KSeF's 21181 instead of status 200 without parts
        QTest::newRow("status 200 without parts") << false;
        QTest::newRow("KSeF code 21181") << true;
    }
    // Both forms of an empty export end without error or files, after one export request. Only the
    // status answer carries a high-water mark, and the refused form is never polled.
    void nothing_to_export()
    {
        QFETCH(bool, refused);
        _double->set_empty_export_refused(refused);
        const ExportResult result = run();
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.invoice_count, 0);
        QVERIFY(result.xml_paths.isEmpty());
        QCOMPARE(result.hwm_date.has_value(), !refused);
        QCOMPARE(_double->request_count(EXPORTS), 1);
        QCOMPARE(_double->request_count(STATUS), refused ? 0 : 2);
    }

    // Each processing code of a finished poll, as the attempt acts on it.
    void processing_codes_data()
    {
        // Each entry scripts one export, whose status goes 100 and then the given code.
        QTest::addColumn<std::vector<int>>("finals"); // the last processing code of each export in turn
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        // 210 and 415 start a new export, up to three in all; 420, 500, 550 and an unknown code
        // end the first attempt with their own error.
        QTest::newRow("210, then ready") << std::vector<int>{210} << "" << 2;
        QTest::newRow("415 three times") << std::vector<int>{415, 415, 415}
                                         << "Export key decryption error (status 415)" << 3;
        QTest::newRow("210 three times") << std::vector<int>{210, 210, 210} << "Export expired (status 210)" << 3;
        QTest::newRow("420") << std::vector<int>{420} << "Zakres eksportu poza dostępnymi danymi (kod 420)" << 1;
        QTest::newRow("500") << std::vector<int>{500} << "Export server error (status 500)" << 1;
        QTest::newRow("550") << std::vector<int>{550} << "Export cancelled by server (status 550)" << 1;
        QTest::newRow("unknown code") << std::vector<int>{299} << "Nieoczekiwany status eksportu: 299" << 1;
    }
    void processing_codes()
    {
        QFETCH(std::vector<int>, finals);
        QFETCH(QString, error);
        QFETCH(int, requests);
        _double->set_export_source([](const std::string&, const nlohmann::json&) { return one_invoice(); });
        for (int code : finals)
            _double->script_export_status({100, code});
        const ExportResult result = run();
        QCOMPARE(result.error, error);
        QCOMPARE(result.invoice_count, error.isEmpty() ? 1 : 0);
        QCOMPARE(_double->request_count(EXPORTS), requests);
        // A retried attempt starts from scratch: a new key and IV, at once.
        const auto encryptions = export_encryptions();
        for (size_t i = 1; i < encryptions.size(); ++i)
            QVERIFY(encryptions[i] != encryptions[i - 1]);
    }

    // Refusals of the export request that make the export wait before its next attempt.
    void waits_between_attempts_data()
    {
        QTest::addColumn<std::vector<ScriptedAnswer>>("refusals");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("slept_s");
        QTest::addColumn<int>("concurrency_messages");
        const ScriptedAnswer busy = too_many_exports();
        // 120 s before each retry after 21182; the other 15 s accrue in the successful attempt, as
        // in the 45 s row.
        QTest::newRow("21182 twice, then success")
            << std::vector<ScriptedAnswer>{busy, busy} << "" << 120 + 120 + 15 << 2;
        // Three refusals give up after two waits: no wait follows the last attempt.
        QTest::newRow("21182 three times")
            << std::vector<ScriptedAnswer>{busy, busy, busy}
            << "Osiągnięto limit równoczesnych eksportów — odczekaj i spróbuj ponownie (kod: 21182)" << 240 << 2;
        // A rate limit waits its Retry-After and shows no concurrency message.
        QTest::newRow("rate limit of 45 s, then success")
            << std::vector<ScriptedAnswer>{ScriptedAnswer::rate_limited("45")} << "" << 45 + 15 << 0;
        const ScriptedAnswer long_limit = ScriptedAnswer::rate_limited("500");
        // 500 s is cut to 120 s per wait, and the error keeps the server's text.
        QTest::newRow("rate limit three times: at most 120 s each")
            << std::vector<ScriptedAnswer>{long_limit, long_limit, long_limit}
            << "Rate limit po 3 próbach: Rate limit exceeded, retry after 500s" << 240 << 0;
    }
    void waits_between_attempts()
    {
        QFETCH(std::vector<ScriptedAnswer>, refusals);
        QFETCH(QString, error);
        QFETCH(int, slept_s);
        QFETCH(int, concurrency_messages);
        _double->set_export_source([](const std::string&, const nlohmann::json&) { return one_invoice(); });
        for (const ScriptedAnswer& refusal : refusals)
            _double->script(EXPORTS, refusal);
        // Only the run's own sleeping is compared, not anything slept earlier.
        const qint64 before = _time.slept_ms();
        const ExportResult result = run();
        QCOMPARE(result.error, error);
        QCOMPARE(result.invoice_count, error.isEmpty() ? 1 : 0);
        QCOMPARE(_time.slept_ms() - before, qint64(slept_s) * 1000);
        QCOMPARE(int(messages_starting(CONCURRENCY_WAIT).size()), concurrency_messages);
    }

    // A certificate whose key KSeF cannot use gets 415; the next attempt wraps a new key under the key it
    // fetches again when the answer had no validTo, under the cached one otherwise.
    void public_key_per_attempt_data()
    {
        QTest::addColumn<bool>("valid_to");
        QTest::addColumn<int>("fetches");
        QTest::addColumn<QString>("error");
        QTest::newRow("no validTo: fetched at every attempt") << false << 2 << "";
        QTest::newRow("validTo: cached, 415 three times") << true << 1 << "Export key decryption error (status 415)";
    }
    void public_key_per_attempt()
    {
        QFETCH(bool, valid_to);
        QFETCH(int, fetches);
        QFETCH(QString, error);
        _double->set_public_key_answer_form({false, false, false, valid_to});
        _double->serve_wrong_symmetric_key(1);
        _double->set_export_source([](const std::string&, const nlohmann::json&) { return one_invoice(); });
        const ExportResult result = run();
        QCOMPARE(result.error, error);
        QCOMPARE(_double->request_count(PUBLIC_KEYS), fetches);
        const auto encryptions = export_encryptions();
        // Two export requests when the second attempt succeeds, and three when every attempt meets
        // 415.
        QCOMPARE(int(encryptions.size()), error.isEmpty() ? 2 : 3);
        // In both rows, the first two attempts differ in wrapped key and IV, even under one cached
        // public key.
        QVERIFY(encryptions[1]["encryptedSymmetricKey"] != encryptions[0]["encryptedSymmetricKey"]);
        QVERIFY(encryptions[1]["initializationVector"] != encryptions[0]["initializationVector"]);
    }

    // The fault applies to the given number of exports. Hash, size and ZIP faults start a new
    // export, up to three, while a part answered 404 ends the first attempt. Package errors are
    // prefixed with the processor's failure text.
    void broken_parts_data()
    {
        QTest::addColumn<KSeFDouble::PartFault>("fault");
        QTest::addColumn<int>("exports"); // how many exports carry the fault
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        using F = KSeFDouble::PartFault;
        QTest::newRow("hash mismatch once") << F::WrongHash << 1 << "" << 2;
        QTest::newRow("hash mismatch three times")
            << F::WrongHash << 3 << "Eksport nie powiódł się: Hash verification failed for part 1" << 3;
        QTest::newRow("size mismatch three times")
            << F::WrongSize << 3 << "Eksport nie powiódł się: Export part size mismatch: got " << 3;
        QTest::newRow("no ZIP three times")
            << F::NotZip << 3 << "Eksport nie powiódł się: Invalid ZIP in export package" << 3;
        QTest::newRow("part answered 404: no further attempt")
            << F::Missing << 3 << "Export part download failed: HTTP 404" << 1;
    }
    void broken_parts()
    {
        QFETCH(KSeFDouble::PartFault, fault);
        QFETCH(int, exports);
        QFETCH(QString, error);
        QFETCH(int, requests);
        _double->set_export_source([](const std::string&, const nlohmann::json&) { return one_invoice(); });
        _double->set_export_part_count(2);
        _double->set_part_fault(fault, exports);
        const ExportResult result = run();
        // The error column is only a prefix, since the rest of the package error varies with the
        // fault.
        QVERIFY2(error.isEmpty() ? result.error.isEmpty() : result.error.startsWith(error), qPrintable(result.error));
        QCOMPARE(result.invoice_count, error.isEmpty() ? 1 : 0);
        QCOMPARE(_double->request_count(EXPORTS), requests);
        // A failed export leaves the output folder empty.
        if (!error.isEmpty())
            QVERIFY(QDir(_folder->path()).isEmpty());
    }

    // A status that stays 100: polls at 5, 15, 35, 65, 95 s and every 30 s after, until 600 s have passed.
    void polling_times_out()
    {
        // Elapsed values run 0, 5, 15, 35, then 65 to 575 in steps of 30, since 605 would pass
        // 600. That makes 22 messages, one per status request, and the timeout is not retried with
        // a new export.
        _double->script_export_status({100});
        const ExportResult result = run();
        QCOMPARE(result.error, QStringLiteral("Export polling timeout (600s exceeded)"));
        QStringList expected;
        for (int elapsed : {0, 5, 15, 35})
            expected << QStringLiteral("Oczekiwanie na eksport... (%1s / 600s)").arg(elapsed);
        for (int elapsed = 65; elapsed <= 600; elapsed += 30)
            expected << QStringLiteral("Oczekiwanie na eksport... (%1s / 600s)").arg(elapsed);
        QCOMPARE(messages_starting("Oczekiwanie na eksport"), expected);
        QCOMPARE(_double->request_count(STATUS), int(expected.size()));
        QCOMPARE(_double->request_count(EXPORTS), 1);
    }

    // A rate-limited poll waits at most 30 s and polling goes on.
    void rate_limited_poll()
    {
        _double->set_export_source([](const std::string&, const nlohmann::json&) { return one_invoice(); });
        // Only one poll is rate-limited, with a Retry-After of 90 s.
        _double->script(STATUS, ScriptedAnswer::rate_limited("90"));
        const qint64 before = _time.slept_ms();
        const ExportResult result = run();
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        // The 90 s counts as 30; the run's waits total 65 s over three status requests.
        QCOMPARE(_time.slept_ms() - before, qint64(5 + 30 + 10 + 20) * 1000);
        QCOMPARE(_double->request_count(STATUS), 3);
    }

    // Names from the package never lead outside the folder; invoice files in subfolders are kept there.
    void hostile_entry_names()
    {
        // The XML of one fixture invoice, reused for every hostile name.
        const std::string xml = one_invoice().front().second;
        _double->set_export_source([&](const std::string&, const nlohmann::json&) {
            return KSeFDouble::ExportEntries{{"../escape.xml", xml}, {"/absolute.xml", xml}, {"C:/drive.xml", xml},
                                             {"C:drive2.xml", xml},  {"notes.txt", "x"},     {"run.sh", "#!/bin/sh"},
                                             {"a/b/Upper.XML", xml}};
        });
        QTemporaryDir outer;
        const QString folder = outer.filePath("export");
        QVERIFY(QDir().mkpath(folder));
        // No progress or cancel callbacks, and Subject2, which this source ignores.
        KSeFExportProcessor processor(*_session, *_config);
        const ExportResult result = processor.export_invoices(QStringLiteral("Subject2"), FROM, TO, folder);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.xml_paths, QStringList{folder + "/a/b/Upper.XML"});
        QCOMPARE(read_all(result.xml_paths.front()), QByteArray::fromStdString(xml));
        QCOMPARE(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"export"});
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"a"});
    }

    // The double's storage is as strict as pre-signed storage: no Authorization header, a signature.
    void part_address_is_pre_signed_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("drop"); // query parameter taken out of the address
        QTest::addColumn<int>("status");
        QTest::newRow("as given, no token") << ""
                                            << "" << 200;
        QTest::newRow("with a bearer token") << "access"
                                             << "" << 403;
        QTest::newRow("without its signature") << ""
                                               << "sig" << 403;
    }
    void part_address_is_pre_signed()
    {
        QFETCH(QString, token);
        QFETCH(QString, drop);
        QFETCH(int, status);
        _double->set_export_source([](const std::string&, const nlohmann::json&) { return one_invoice(); });
        QVERIFY(run().error.isEmpty());
        // Rebuilds the first part's full address from the logged request target on the double's
        // port.
        QUrl url(QStringLiteral("https://127.0.0.1:%1").arg(_double->port()) +
                 QString::fromStdString(_double->requests(PART).at(0).target));
        QUrlQuery query(url);
        // In the first row drop is empty, and the address is expected to pass as given.
        query.removeQueryItem(drop);
        url.setQuery(query);
        int answered = 0;
        try {
            // A refusal may come back as a status or as a KSeFAPIError; either way its HTTP status
            // is compared, or 0 when the error carries none.
            answered = int(_session->client()._raw_get(url.toString(QUrl::FullyEncoded), token).status);
        } catch (const KSeFAPIError& e) {
            answered = e.status_code().value_or(0);
        }
        QCOMPARE(answered, status);
    }

    // The double refuses what KSeF refuses: a missing or malformed field is KSeF's 400 with code 21405.
    void export_request_checked_data()
    {
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QString>("encryption");
        const QString filters =
            R"({"subjectType":"Subject1","dateRange":{"dateType":"PermanentStorage","from":"2025-09-01T00:00:00+00:00"}})";
        const QString encryption =
            R"({"encryptedSymmetricKey":"AAAA","initializationVector":"AAAAAAAAAAAAAAAAAAAAAA=="})";
        QTest::newRow("no filters") << "null" << encryption;
        QTest::newRow("unknown subject type") << QString(filters).replace("Subject1", "Subject9") << encryption;
        QTest::newRow("unknown date type") << QString(filters).replace("PermanentStorage", "Storage") << encryption;
        QTest::newRow("from is no date") << QString(filters).replace("2025-09-01T00:00:00", "wczoraj") << encryption;
        // From 2025-09-01 to 2025-12-02 spans more than three months.
        QTest::newRow("more than three months")
            << QString(filters).replace("+00:00\"}", "+00:00\",\"to\":\"2025-12-02T00:00:00+00:00\"}") << encryption;
        QTest::newRow("no encryption") << filters << "null";
        QTest::newRow("key not Base64") << filters << QString(encryption).replace("AAAA", "A*A*");
        // 16 Base64 characters decode to 12 bytes where the IV needs 16.
        QTest::newRow("IV of 12 bytes") << filters
                                        << QString(encryption).replace("AAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAA");
    }
    void export_request_checked()
    {
        QFETCH(QString, filters);
        QFETCH(QString, encryption);
        try {
            // Called on the client directly, bypassing the processor, so the double alone must
            // refuse the request.
            _session->client().initiate_export(_session->access_token(), Json::parse(filters.toStdString()),
                                               Json::parse(encryption.toStdString()));
            QFAIL("accepted");
        } catch (const KSeFAPIError& e) {
            QCOMPARE(e.status_code(), std::optional<int>(400));
            QCOMPARE(e.error_code(), std::optional<int>(21405));
        }
    }

    void cancel_texts_data()
    {
        QTest::addColumn<QString>("cancel_at"); // the progress message at which the user cancels
        QTest::addColumn<bool>("busy_first");   // the first export request meets 21182
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("parts_fetched");
        // busy_first makes the first export meet 21182, so the cancel lands during the 120 s wait
        // before a second attempt.
        QTest::newRow("waiting between attempts") << CONCURRENCY_WAIT << true << "Anulowano przez użytkownika" << 0;
        QTest::newRow("polling") << "Oczekiwanie na eksport... (5s" << false
                                 << "Anulowano podczas oczekiwania na eksport" << 0;
        QTest::newRow("between parts") << "Pobieranie i deszyfrowanie części 1/2..." << false
                                       << "Anulowano podczas pobierania części" << 1;
    }
    void cancel_texts()
    {
        QFETCH(QString, cancel_at);
        QFETCH(bool, busy_first);
        QFETCH(QString, error);
        QFETCH(int, parts_fetched);
        _double->set_export_source([](const std::string&, const nlohmann::json&) { return one_invoice(); });
        _double->set_export_part_count(2);
        if (busy_first)
            _double->script(EXPORTS, too_many_exports());
        // Cancels as soon as the named message is the last one shown.
        const ExportResult result = run([&](const QString& last) { return last.startsWith(cancel_at); });
        QCOMPARE(result.error, error);
        QCOMPARE(_double->request_count(PART), parts_fetched);
        // A cancel is never followed by another export request.
        QCOMPARE(_double->request_count(EXPORTS), 1);
    }
};

QTEST_GUILESS_MAIN(TestExportProcessor)
#include "test_export_processor.moc"
