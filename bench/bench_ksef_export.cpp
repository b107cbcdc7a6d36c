// A batch export of 2,000 invoices (the FA (3) examples repeated under distinct KSeF numbers) through
// KSeFExportProcessor::export_invoices against the KSeF double on loopback, polls on a zero sleeper. The
// whole export counts the double's work too (zipping and encrypting the package on the export request);
// BM_decrypt_unpack_2000 times the program's own part alone: parts checked, decrypted, joined and
// unpacked into a folder, with the encrypted bytes as its throughput.
#include "common/ksef_double.h"
#include "common/test_pki.h"
#include "common/test_zip.h"
#include "ksef/auth.h"
#include "ksef/export_processor.h"
#include "ksef/ksef_session.h"
#include "security/secret_cipher.h"
#include "utils/config_manager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Both benchmarks require exactly this many invoices back from a run. The export source and the
// package unpacked by BM_decrypt_unpack_2000 are built from the same count.
constexpr int INVOICES = 2000;
const QString NIP = QStringLiteral("5260250274");

void discard_log(QtMsgType, const QMessageLogContext&, const QString&) {}

// Members are built in declaration order, and that order matters: server needs pki, config needs
// config_dir, and the constructor reads entries through the export source.
struct Peer
{
    TestPki pki;
    KSeFDouble server{pki};
    QTemporaryDir config_dir;
    ConfigManager config{config_dir.path()};
    // Built once when the Peer is constructed. The double's export source and
    // BM_decrypt_unpack_2000 read this same list.
    KSeFDouble::ExportEntries entries =
        KSeFDouble::invoice_files_as_export(QStringLiteral(MIRELUND_SHARED_FIXTURES "/invoices/fa3"), INVOICES);
    std::unique_ptr<KSeFSession> session;

    Peer()
    {
        // The session authenticates only once per process, so the double's token lifetimes are set
        // to 24 h and 48 h to keep it valid across every iteration.
        server.set_token_lifetimes(std::chrono::hours(24), std::chrono::hours(48));
        // The source ignores both of its arguments. Every export request yields the same entries,
        // whatever subject or date range the processor asks for.
        server.set_export_source([this](const std::string&, const nlohmann::json&) { return entries; });
        const ClientFiles files = pki.write_client(pki.make_client(ClientOptions(KeyKind::EcP256, NIP)), "bench");
        auto cert = std::make_shared<CertificateManager>(files.cert_pem, files.key_pem);
        cert->load();
        // Returns at once. It is given to both the client and the session, so export status polls
        // cost no real time.
        const KSeFSleeper no_wait = [](std::chrono::milliseconds) {};
        KSeFClientOptions options;
        options.base_url = server.base_url();
        options.ca_file = pki.ca_file();
        options.sleeper = no_wait;
        session = std::make_unique<KSeFSession>(std::make_unique<KSeFClient>(QStringLiteral("test"), 30, options), cert,
                                                NIP, KSeFSessionTiming{{}, no_wait});
        // Neither benchmark can run without a session, so a failed authentication ends the
        // process.
        if (!session->authenticate())
            qFatal("bench: authentication against the KSeF double failed");
    }
};

// A function-local static, built on first use. The PKI, the double and the authentication are paid
// once per process, outside any timed loop.
Peer& peer()
{
    static Peer p;
    return p;
}

} // namespace

static void BM_export_2000_invoices(benchmark::State& state)
{
    Peer& p = peer();
    // The argument, 1 or 4, sets the double's export part count. This times the processor with a
    // single part and with several.
    p.server.set_export_part_count(int(state.range(0)));
    KSeFExportProcessor processor(*p.session, p.config);
    // Taken once, so every iteration asks for the same 30-day range.
    const QDateTime to = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        // A fresh folder for each iteration, removed when the iteration ends. Each export
        // therefore writes into an empty directory.
        QTemporaryDir folder;
        const ExportResult result =
            processor.export_invoices(QStringLiteral("Subject1"), to.addDays(-30), to, folder.path());
        if (!result.error.isEmpty() || result.invoice_count != INVOICES)
            state.SkipWithError(qPrintable(QStringLiteral("export failed: %1").arg(result.error)));
    }
    // An iteration-invariant rate is multiplied by the iteration count and divided by the elapsed
    // time. For example, 3 iterations in 1.5 s give 2000 × 3 / 1.5 = 4000 invoices per second.
    state.counters["invoices_per_s"] = benchmark::Counter(INVOICES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_export_2000_invoices)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_decrypt_unpack_2000(benchmark::State& state)
{
    const int part_count = int(state.range(0));
    std::vector<ZipEntry> zip_entries;
    // Calling peer() here builds the whole Peer, including authentication, if the export benchmark
    // has not run yet.
    for (const auto& [name, data] : peer().entries)
        zip_entries.push_back({QString::fromStdString(name), QByteArray::fromStdString(data)});
    QTemporaryDir work;
    const QString zip_path = work.filePath("package.zip");
    QFile zip_file(zip_path);
    // If the zip cannot be written or read back, the benchmark is skipped and returns before its
    // loop.
    if (!make_zip(zip_path, zip_entries) || !zip_file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no package");
        return;
    }
    const QByteArray package = zip_file.readAll();

    // A fixed key and IV. Every run encrypts the parts identically, and fetch_export_package
    // decrypts them with the same material.
    const ExportKeyMaterial keys{QByteArray(32, '\x5a'), QByteArray(16, '\x11'), Json::object()};
    std::map<QString, QByteArray> served;
    Json parts = Json::array();
    // Ceiling division, so no bytes are left over. For a 1,000,001-byte package in 4 parts, slice
    // is 250,001: three full slices, then mid returns the remaining 249,998.
    const qsizetype slice = (package.size() + part_count - 1) / part_count;
    qint64 encrypted_bytes = 0;
    for (int i = 0; i < part_count; ++i) {
        const QByteArray plain = package.mid(i * slice, slice);
        const QByteArray encrypted = *security::aes_cbc(true, keys.aes_key, keys.iv, plain);
        // Only a lookup key into served. The download callback answers from memory, so nothing
        // reaches the network.
        const QString url = QStringLiteral("part-%1").arg(i + 1);
        served[url] = encrypted;
        encrypted_bytes += encrypted.size();
        // The hash is taken of the plaintext slice, while encryptedPartSize is the length of the
        // ciphertext.
        parts.push_back(
            {{"ordinalNumber", i + 1},
             {"url", url.toStdString()},
             {"partHash", QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toBase64().toStdString()},
             {"encryptedPartSize", encrypted.size()}});
    }
    const Json status = {{"status", {{"code", 200}}}, {"package", {{"parts", parts}, {"isTruncated", false}}}};
    // Captures served by reference. at() throws for any URL not listed in parts.
    const ExportPartDownload download = [&](const ExportPartInfo& part) { return served.at(part.url); };

    for (auto _ : state) {
        QTemporaryDir folder;
        const ExportResult result = fetch_export_package(status, keys, download, folder.path(), {});
        if (result.invoice_count != INVOICES)
            state.SkipWithError(qPrintable(QStringLiteral("unpack failed: %1").arg(result.error)));
    }
    // Only the encrypted bytes count per iteration, so the bytes/s figure is decryption and unpack
    // throughput over the package as served.
    state.SetBytesProcessed(state.iterations() * encrypted_bytes);
    state.counters["invoices_per_s"] = benchmark::Counter(INVOICES, benchmark::Counter::kIsIterationInvariantRate);
    // Decimal megabytes: 1e6 bytes each.
    state.counters["package_MB"] = double(encrypted_bytes) / 1e6;
}
BENCHMARK(BM_decrypt_unpack_2000)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Silences every Qt message so that logging neither costs time in the loops nor mixes with the
    // benchmark table.
    qInstallMessageHandler(discard_log);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
