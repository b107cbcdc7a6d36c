/*
 * Tests export package handling without a network. serve() plays KSeF's side: it slices a ZIP into
 * parts, encrypts each slice with AES-CBC under the export key and IV, and lists each part's URL,
 * plain-slice SHA-256 and encrypted size in a status answer. ExportCryptoManager is checked for
 * picking the MF certificate out of several answer forms, for caching it by validTo, and for
 * wrapping a fresh AES key under it. fetch_export_package is fed the served status and a
 * downloader reading from a map, exposing part order, hash and size checks, decryption, unpacking
 * and cancel between parts. unpack_export_package is checked alone for entries aimed outside the
 * folder.
 */
#include "common/test_pki.h"
#include "common/test_zip.h"
#include "ksef/export_package.h"
#include "ksef/ksef_time.h"
#include "security/secret_cipher.h"

#include <QtTest>

#include <algorithm>

using namespace mirelund;

namespace {

// Builds a real ZIP with test::make_zip in a temporary folder and returns its bytes, or an empty
// array if building failed. The folder is removed when the function returns, after the bytes are
// read.
QByteArray zip_bytes(const std::vector<test::ZipEntry>& entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.zip");
    if (!test::make_zip(path, entries))
        return {};
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The Base64 SHA-256 form the served status uses for partHash.
QString sha256_b64(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toBase64());
}

// Two RSA-2048 identities from one test PKI: mf is served for SymmetricKeyEncryption and token_key
// for KsefTokenEncryption, so a test can tell which key wrapped the AES key.
struct Pki
{
    test::TestPki pki;
    test::TestIdentity mf = pki.make_client(test::ClientOptions(test::KeyKind::Rsa2048));
    test::TestIdentity token_key = pki.make_client(test::ClientOptions(test::KeyKind::Rsa2048));
};

// Built on first use and then shared by every test in the process.
Pki& pki()
{
    static Pki instance;
    return instance;
}

// validTo is added only when given, so a test can leave it out of the answer.
Json certificate_entry(const Json& usage, const QByteArray& certificate, const char* valid_to = nullptr)
{
    Json e{{"usage", usage}, {"certificate", certificate.toStdString()}};
    if (valid_to)
        e["validTo"] = valid_to;
    return e;
}

// Map form with the token certificate listed first, so picking by position instead of usage would
// choose the wrong key; validTo goes on the symmetric-key entry only.
Json mf_answer(const char* valid_to = nullptr)
{
    return Json{
        {"publicKeyCertificates",
         Json::array(
             {certificate_entry(Json::array({"KsefTokenEncryption"}), pki().token_key.cert_der().toBase64()),
              certificate_entry(Json::array({"SymmetricKeyEncryption"}), pki().mf.cert_der().toBase64(), valid_to)})}};
}

// KSeF's side of an export: the ZIP sliced into parts, each part encrypted on its own.
struct ServedPackage
{
    // The status answer a poll would return, listing every part.
    Json status;
    // Each part's encrypted bytes under the URL the status gives for it, for the test downloaders
    // to look up.
    std::map<QString, QByteArray> by_url;
};

// Slices are ceil(size / parts) long, so a 10000-byte ZIP in 3 parts gives 3334, 3334 and 3332
// bytes. Each slice is encrypted on its own with the same key and IV, hashed before encryption and
// sized after, and numbered from 1. Reversing the list keeps each ordinal number with its URL, so
// a reader must order parts by ordinalNumber.
ServedPackage serve(const QByteArray& zip, int parts, const ExportKeyMaterial& keys, bool shuffle = false)
{
    ServedPackage served;
    Json list = Json::array();
    const qsizetype slice = (zip.size() + parts - 1) / parts;
    for (int i = 0; i < parts; ++i) {
        const QByteArray plain = zip.mid(i * slice, slice);
        const QByteArray encrypted = *security::aes_cbc(true, keys.aes_key, keys.iv, plain);
        const QString url = QStringLiteral("https://127.0.0.1/part/%1").arg(i + 1);
        served.by_url[url] = encrypted;
        list.push_back({{"ordinalNumber", i + 1},
                        {"url", url.toStdString()},
                        {"partHash", sha256_b64(plain).toStdString()},
                        {"encryptedPartSize", encrypted.size()}});
    }
    if (shuffle)
        std::reverse(list.begin(), list.end());
    // Always marked truncated and given both dates, so a round trip can check that they pass
    // through unchanged, fraction digits included.
    served.status = {{"status", {{"code", 200}}},
                     {"package",
                      {{"parts", list},
                       {"isTruncated", true},
                       {"lastPermanentStorageDate", "2025-09-11T12:00:00.5+00:00"},
                       {"permanentStorageHwmDate", "2025-09-11T12:00:40.266578+00:00"}}}};
    return served;
}

const QByteArray INVOICE = "<Faktura>1</Faktura>";

} // namespace

class TestExportPackage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Rows cover the map and bare-list forms, usage as a list or as text, Base64 DER and PEM, and
    // three failures; a missing symmetric-key entry reports the usages that were found.
    void certificate_selection_data()
    {
        QTest::addColumn<QString>("answer"); // JSON with placeholders DER, PEM, TOKEN
        QTest::addColumn<QString>("error");  // start of the failure text; empty: loaded
        QTest::newRow("map, usage list, Base64 DER")
            << R"({"publicKeyCertificates":[{"usage":["KsefTokenEncryption"],"certificate":"TOKEN"},{"usage":["SymmetricKeyEncryption"],"certificate":"DER"}]})"
            << "";
        QTest::newRow("bare list, usage text, PEM") << R"([{"usage":"SymmetricKeyEncryption","certificate":"PEM"}])"
                                                    << "";
        QTest::newRow("only the token key") << R"([{"usage":["KsefTokenEncryption"],"certificate":"TOKEN"}])"
                                            << "No SymmetricKeyEncryption certificate found in MF response. Available "
                                               "usages: [[\"KsefTokenEncryption\"]]";
        QTest::newRow("empty certificate") << R"([{"usage":"SymmetricKeyEncryption","certificate":""}])"
                                           << "Empty certificate in MF response";
        QTest::newRow("not a certificate") << R"([{"usage":"SymmetricKeyEncryption","certificate":"AAAA"}])"
                                           << "Cannot parse MF public key certificate";
    }
    void certificate_selection()
    {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        // The PEM's newlines become \n escapes so it stays a valid JSON string.
        answer.replace("TOKEN", pki().token_key.cert_der().toBase64())
            .replace("DER", pki().mf.cert_der().toBase64())
            .replace("PEM", QString::fromLatin1(pki().mf.cert_pem()).replace("\n", "\\n"));
        // The fetcher runs on every fetch; fetch_mf_public_key returns an empty text on success
        // and the failure text otherwise.
        ExportCryptoManager crypto([&] { return Json::parse(answer.toStdString()); });
        const QString failure = crypto.fetch_mf_public_key();
        QVERIFY2(error.isEmpty() ? failure.isEmpty() : failure.startsWith(error), qPrintable(failure));
        if (!error.isEmpty())
            return;
        // The key wrapped is the MF key's: only its private key unwraps it.
        const auto keys = crypto.generate_encryption_params();
        QVERIFY(keys);
        // A 32-byte AES-256 key and a 16-byte CBC IV.
        QCOMPARE(keys->aes_key.size(), 32);
        QCOMPARE(keys->iv.size(), 16);
        const QByteArray wrapped =
            QByteArray::fromBase64(QByteArray::fromStdString(keys->encryption_request["encryptedSymmetricKey"]));
        // RSA-OAEP with SHA-256 under the MF private key gives back the AES key; the token key
        // gives nothing.
        QCOMPARE(test::oaep_sha256_decrypt(pki().mf.key.get(), wrapped), keys->aes_key);
        QVERIFY(test::oaep_sha256_decrypt(pki().token_key.key.get(), wrapped).isEmpty());
        // The IV goes into the request as Base64 next to the wrapped key.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(keys->encryption_request["initializationVector"])),
                 keys->iv);
        QVERIFY(crypto.generate_encryption_params()->aes_key != keys->aes_key); // fresh per attempt
    }

    void public_key_cached_until_valid_to_data()
    {
        QTest::addColumn<QString>("valid_to"); // empty: absent
        QTest::addColumn<int>("fetches");
        QTest::newRow("valid for a year: fetched once") << "2099-01-01T00:00:00Z" << 1;
        QTest::newRow("no validTo: fetched every time") << "" << 3;
        QTest::newRow("expired: fetched every time") << "2001-01-01T00:00:00+00:00" << 3;
    }
    // A future validTo keeps the key across three calls; without one, or with a past one, every
    // call fetches. Passing true forces one more fetch in every row.
    void public_key_cached_until_valid_to()
    {
        QFETCH(QString, valid_to);
        QFETCH(int, fetches);
        int calls = 0;
        // Kept outside the fetcher so the c_str pointer stays valid on every call.
        const std::string v = valid_to.toStdString();
        ExportCryptoManager crypto([&] {
            ++calls;
            return mf_answer(v.empty() ? nullptr : v.c_str());
        });
        for (int i = 0; i < 3; ++i)
            QVERIFY(crypto.fetch_mf_public_key().isEmpty());
        QCOMPARE(calls, fetches);
        QVERIFY(crypto.fetch_mf_public_key(true).isEmpty());
        QCOMPARE(calls, fetches + 1);
    }

    // Round trip: a package made and encrypted as KSeF does, fetched, checked, joined and unpacked.
    void package_round_trip_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<bool>("shuffled");
        QTest::newRow("single part") << 1 << false;
        QTest::newRow("three slices of one ZIP") << 3 << false;
        QTest::newRow("slices listed out of order") << 4 << true;
    }
    // Thirty invoice entries named with a six-digit zero-padded index, plus _metadata.json giving
    // a storage date for entry 000003.
    void package_round_trip()
    {
        QFETCH(int, parts);
        QFETCH(bool, shuffled);
        ExportCryptoManager crypto([] { return mf_answer(); });
        QVERIFY(crypto.fetch_mf_public_key().isEmpty());
        const ExportKeyMaterial keys = *crypto.generate_encryption_params();
        std::vector<test::ZipEntry> entries;
        for (int i = 0; i < 30; ++i) // incompressible enough to span every slice
            entries.push_back(
                {QStringLiteral("5260250274-20250911-%1-AB.xml").arg(i, 6, 10, QLatin1Char('0')),
                 INVOICE + QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha512).toHex()});
        entries.push_back(
            {"_metadata.json",
             R"({"invoices":[{"ksefNumber":"5260250274-20250911-000003-AB","permanentStorageDate":"2025-09-11T10:00:00+00:00"}]})"});
        const ServedPackage served = serve(zip_bytes(entries), parts, keys, shuffled);

        QTemporaryDir dir;
        std::vector<QString> asked;
        // The downloader records each URL asked for: even when the list is reversed, parts must be
        // requested in ordinal order, as the final loop checks.
        const ExportResult result = fetch_export_package(served.status, keys,
                                                         [&](const ExportPartInfo& part) {
                                                             asked.push_back(part.url);
                                                             return served.by_url.at(part.url);
                                                         },
                                                         dir.path(), {});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.invoice_count, 30);
        // Paths follow entry order, so index 3 is the file numbered 000003, whose storage date
        // comes from the metadata.
        QCOMPARE(QFileInfo(result.xml_paths.at(3)).fileName(), QStringLiteral("5260250274-20250911-000003-AB.xml"));
        QVERIFY(QFile(result.xml_paths.at(3)).open(QIODevice::ReadOnly));
        QCOMPARE(result.storage_dates.value("5260250274-20250911-000003-AB"),
                 QStringLiteral("2025-09-11T10:00:00+00:00"));
        QVERIFY(!QFileInfo::exists(dir.filePath("_metadata.json"))); // read in memory, not written
        QCOMPARE(result.is_truncated, true);
        // KSeF's date texts pass through as sent, including one and six fraction digits.
        QCOMPARE(result.last_permanent_storage_date, std::optional<QString>("2025-09-11T12:00:00.5+00:00"));
        QCOMPARE(result.hwm_date, std::optional<QString>("2025-09-11T12:00:40.266578+00:00"));
        for (int i = 0; i < parts; ++i)
            QCOMPARE(asked.at(size_t(i)), QStringLiteral("https://127.0.0.1/part/%1").arg(i + 1));
    }

    // Each fault is put on the second part's listing, so part 1 is accepted first; a hash that is
    // not Base64 fails like a wrong one.
    void faulty_parts_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong hash") << "hash"
                                    << "Hash verification failed for part 2";
        QTest::newRow("hash not Base64") << "hash-text"
                                         << "Hash verification failed for part 2";
        QTest::newRow("wrong size") << "size"
                                    << "Export part size mismatch: got ";
        // A wrong key usually breaks the padding; about once in 256 runs the padding happens to be
        // valid and the hash of the plain part catches it instead.
        QTest::newRow("wrong key") << "key"
                                   << "Decryption failed (AES-256-CBC)|Hash verification failed for part 1";
        QTest::newRow("no ZIP inside") << "nozip"
                                       << "Invalid ZIP in export package: Plik nie jest archiwum ZIP.";
    }
    void faulty_parts()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        // Fixed key and IV: serve() uses only the AES material, so no wrapped key or PKI is
        // needed.
        ExportKeyMaterial keys{QByteArray(32, 'k'), QByteArray(16, 'i'), Json::object()};
        // 5000 bytes of 'x' decrypt and hash correctly but are no ZIP, so the failure comes only
        // at unpacking.
        const QByteArray zip = fault == "nozip" ? QByteArray(5000, 'x') : zip_bytes({{"a.xml", INVOICE}});
        ServedPackage served = serve(zip, 2, keys);
        Json& part2 = served.status["package"]["parts"][1];
        if (fault == "hash")
            part2["partHash"] = sha256_b64("other").toStdString();
        if (fault == "hash-text")
            part2["partHash"] = "not base64!";
        if (fault == "size")
            part2["encryptedPartSize"] = 1;
        // The key changes after serving, so part 1 already fails to decrypt.
        if (fault == "key")
            keys.aes_key = QByteArray(32, 'K');
        QTemporaryDir dir;
        const ExportResult result = fetch_export_package(
            served.status, keys, [&](const ExportPartInfo& part) { return served.by_url.at(part.url); }, dir.path(),
            {});
        // Alternatives are split at '|', and the error may start with any one of them.
        const QStringList accepted = error.split('|');
        QVERIFY2(std::any_of(accepted.begin(), accepted.end(),
                             [&](const QString& text) { return result.error.startsWith(text); }),
                 qPrintable(result.error));
        // A failing package gives no paths and leaves the folder empty.
        QVERIFY(result.xml_paths.isEmpty());
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // Entries that would land outside the folder, and non-invoice entries, are never written; plain
    // subfolders are kept.
    void hostile_entries_stay_out()
    {
        // The export folder sits inside another temporary folder, so any entry written above it
        // would show in the outer listing.
        QTemporaryDir outer;
        const QString folder = outer.filePath("export");
        QDir().mkpath(folder);
        const QByteArray zip = zip_bytes({{"../escape.xml", INVOICE},
                                          {"sub/../../escape2.xml", INVOICE},
                                          {"/abs.xml", INVOICE},
                                          {"C:/drive.xml", INVOICE},
                                          {"C:drive2.xml", INVOICE},
                                          {"..\\win.xml", INVOICE},
                                          {"link.xml", "/etc/passwd", true},
                                          {"readme.txt", "x"},
                                          {"run.sh", "#!/bin/sh"},
                                          {"a/b/Good.XML", INVOICE}});
        // Only a/b/Good.XML is written: the extension check ignores case, subfolders are created,
        // and every other entry is skipped without an error.
        const ExportResult result = unpack_export_package(zip, folder);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.xml_paths, QStringList{folder + "/a/b/Good.XML"});
        QCOMPARE(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"export"});
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"a"});
    }

    // A package without parts downloads nothing and returns no error and zero invoices. It still
    // carries the high-water mark, and is_truncated is false when the flag is absent.
    void empty_export_carries_the_mark()
    {
        const Json status = {
            {"status", {{"code", 200}}},
            {"package", {{"parts", Json::array()}, {"permanentStorageHwmDate", "2025-01-01T00:00:00Z"}}}};
        QTemporaryDir dir;
        int downloads = 0;
        const ExportResult result = fetch_export_package(
            status, {}, [&](const ExportPartInfo&) { return ++downloads, QByteArray(); }, dir.path(), {});
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.invoice_count, 0);
        QCOMPARE(result.hwm_date, std::optional<QString>("2025-01-01T00:00:00Z"));
        QCOMPARE(result.is_truncated, false);
        QCOMPARE(downloads, 0);
    }

    void cancel_between_parts()
    {
        const ExportKeyMaterial keys{QByteArray(32, 'k'), QByteArray(16, 'i'), Json::object()};
        const ServedPackage served = serve(zip_bytes({{"a.xml", INVOICE}}), 2, keys);
        int downloads = 0;
        PacingContext context;
        // False before the first download and true after it, so the fetch must stop before asking
        // for part 2 and return the cancel text as its error.
        context.cancel_check = [&] { return downloads == 1; };
        QTemporaryDir dir;
        const ExportResult result = fetch_export_package(
            served.status, keys,
            [&](const ExportPartInfo& part) {
                ++downloads;
                return served.by_url.at(part.url);
            },
            dir.path(), context);
        QCOMPARE(result.error, QStringLiteral("Anulowano podczas pobierania części"));
        QCOMPARE(downloads, 1);
    }
};

QTEST_GUILESS_MAIN(TestExportPackage)
#include "test_export_package.moc"
