// Sending 200 invoice PDFs (about 20 MB) in one message to the loopback SMTP double over STARTTLS: the
// time of the whole send and how far the process's peak memory rises above where it stood before,
// against the size of the attachments (the double counts the message without keeping it).
#include "common/smtp_double.h"
#include "common/test_pki.h"
#include "mail/email_send_thread.h"
#include "mail/email_sender.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

using namespace mirelund;

namespace {

// Each file is the 9-byte "%PDF-1.4\n" line plus 100 KiB of random bytes, so the 200 attachments
// come to 200 × 102,409 bytes, about 19.53 MiB.
constexpr int PDF_COUNT = 200;
constexpr qint64 PDF_SIZE = 100 * 1024;

// Current resident size in KiB: the second field of statm counts resident pages, scaled by the
// page size in KiB (4096-byte pages give ×4); 0 when the file cannot be read or has fewer than two
// fields.
long resident_kb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Highest resident size the process has reached so far; on Linux ru_maxrss is in KiB, so it
// subtracts directly from resident_kb.
long peak_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QStringList write_pdfs(const QTemporaryDir& dir)
{
    QStringList paths;
    // Fixed seed, so every run writes and sends the same bytes.
    QRandomGenerator random(7);
    for (int i = 0; i < PDF_COUNT; ++i) {
        QByteArray content(PDF_SIZE, Qt::Uninitialized);
        // PDF_SIZE is a multiple of 4, so the 25,600 words fill the whole buffer.
        random.fillRange(reinterpret_cast<quint32*>(content.data()), PDF_SIZE / 4);
        const QString path = dir.filePath(QStringLiteral("5261040828-20260305-%1.pdf").arg(i, 12, 10, QChar('0')));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4\n" + content);
        paths << path;
    }
    return paths;
}

void BM_SendTwoHundredPdfs(benchmark::State& state)
{
    test::TestPki pki;
    test::SmtpDoubleOptions o;
    o.require_auth = false;
    o.keep_data = false;
    test::SmtpDouble server(pki, o);
    QTemporaryDir dir;
    const QStringList pdfs = write_pdfs(dir);
    const SMTPConfig config{{smtp_key::server, QStringLiteral("127.0.0.1")},
                            {smtp_key::port, server.port()},
                            {smtp_key::tls, true},
                            {smtp_key::from_email, QStringLiteral("biuro@gmina.example")}};
    EmailSenderOptions options;
    options.ca_file = pki.ca_file();
    const EmailSender sender(options);

    // Taken once the double, the certificates and the files are ready; the peak read after the
    // loop is compared with this.
    const long before = resident_kb();
    size_t delivered = 0;
    for (auto _ : state) {
        const EmailSendResult r = judge_send_result(
            sender.send_email(config, QStringLiteral("ksiegowosc@odbiorca.example"), QStringLiteral("Faktury KSeF"),
                              QStringLiteral("<p>Faktury w załączeniu.</p>"), pdfs));
        // A failed send ends the benchmark at once and leaves the counters unset.
        if (!r.value(QStringLiteral("success")).toBool()) {
            state.SkipWithError(r.value(QStringLiteral("error")).toString().toStdString().c_str());
            return;
        }
    }
    delivered = server.deliveries().back().data_size;
    // Matches what write_pdfs puts on disk: 200 × (102,400 + 9) bytes / 1,048,576 ≈ 19.53.
    const double attachments_mb = static_cast<double>(PDF_COUNT) * (PDF_SIZE + 9) / (1024.0 * 1024.0);
    const double growth_mb = static_cast<double>(peak_kb() - before) / 1024.0;
    state.counters["attachments_MB"] = attachments_mb;
    state.counters["message_MB"] = static_cast<double>(delivered) / (1024.0 * 1024.0);
    state.counters["peak_growth_MB"] = growth_mb;
    // Peak rise per MiB of attachments: a rise of 39 MiB over 19.53 gives about 2.0.
    state.counters["peak_per_attachment"] = growth_mb / attachments_mb;
}
BENCHMARK(BM_SendTwoHundredPdfs)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
