// Process start to the window shown with its first page of invoices, on a database of 100,000
// invoices; also the resident memory of the process at that point.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

const char* const COLUMNS[] = {"ksef_number", "invoice_number", "issue_date", "payment_date", "amount", "seller_name",
                               "seller_nip", "buyer_name", "buyer_nip", "pdf_path", "printed_at", "created_at",
                               "xml_path", "amount_net", "amount_vat", "currency", "invoice_type", "schema_version",
                               "delivery_date", "recipient_name", "recipient_nip", "ksef_source", "seller_address",
                               "error_at", "emailed_at", "owner_nip", "custom_status_id", "last_modified_by",
                               "last_modified_at"};

void make_database(const QString& path, int n)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QString create = "CREATE TABLE invoices (";
    QString insert = "INSERT INTO invoices VALUES (";
    for (int i = 0; i < 29; ++i) {
        create += QString(i ? ", " : "") + COLUMNS[i] + (i == 26 ? " INTEGER" : " TEXT");
        insert += i ? ", ?" : "?";
    }
    sqlite3_exec(db, (create + ")").toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (insert + ")").toUtf8().constData(), -1, &st, nullptr);
    for (int r = 0; r < n; ++r) {
        const QByteArray values[] = {
            QString("5265877635-20260201-%1-AB").arg(r, 8, 16, QChar('0')).toUtf8(),
            QString("FV/%1/02/2026").arg(r).toUtf8(),
            QString("%1.02.2026").arg(1 + r % 28, 2, 10, QChar('0')).toUtf8(),
            "2026-03-15", QByteArray::number(100.0 + r % 9000, 'f', 2), "Zakład Wodociągów i Kanalizacji Sp. z o.o.",
            "5265877635", "Gmina Mirelund", "7251801126", "7251801126/202602/FV_1.pdf",
            r % 3 ? QByteArray("2026-02-03T10:00:00.000000") : QByteArray(), "2026-02-01 10:00:00",
            "7251801126/202602/FV_1.xml", "81.30", "18.70", "PLN", "VAT", "FA (3)", "", "Szkoła Podstawowa nr 3",
            "7251801127", "online", "ul. Długa 1, 80-001 Gdańsk", QByteArray(), QByteArray(), "7251801126"};
        for (int c = 0; c < 26; ++c) {
            if (values[c].isNull())
                sqlite3_bind_null(st, c + 1);
            else
                sqlite3_bind_text(st, c + 1, values[c].constData(), int(values[c].size()), SQLITE_TRANSIENT);
        }
        for (int c = 26; c < 29; ++c)
            sqlite3_bind_null(st, c + 1);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

long rss_kib(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

void BM_StartupToFirstPage(benchmark::State& state)
{
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/home";
    const QString appdata = tmp.path() + "/appdata";
    QDir().mkpath(home + "/Documents/Mirelund/BazaDanych");
    QDir().mkpath(appdata + "/Mirelund");
    QDir().mkpath(tmp.path() + "/run");
    QFile::setPermissions(tmp.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    make_database(home + "/Documents/Mirelund/BazaDanych/invoices.db", int(state.range(0)));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("APPDATA", appdata);
    env.insert("XDG_RUNTIME_DIR", tmp.path() + "/run");
    env.insert("MIRELUND_STARTUP_MARKER", "1");
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString program = QCoreApplication::applicationDirPath() + "/mirelund";

    long rss = 0;
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(program, {"--multi"});
        bool seen = false;
        while (!seen && p.waitForReadyRead(20000))
            seen = p.readAllStandardOutput().contains("MIRELUND_FIRST_PAGE_SHOWN");
        const double secs = t.nsecsElapsed() / 1e9;
        if (!seen) {
            state.SkipWithError("the window never showed its first page");
            break;
        }
        rss = rss_kib(p.processId());
        state.SetIterationTime(secs);
        p.kill();
        p.waitForFinished();
    }
    state.counters["rss_MiB"] = double(rss) / 1024.0;
}

} // namespace

BENCHMARK(BM_StartupToFirstPage)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
