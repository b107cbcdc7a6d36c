#include "common/test_env.h"
#include "database/db_manager.h"
#include "gui/storage_migration_runner.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QSignalSpy>
#include <QtTest>

using namespace mirelund;

namespace {
QString touch(const QString& path)
{
    return test::touch_file(path, "pdf");
}
} // namespace

class TestStorageMigrationRunner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A start-up sequence: the check offers one kind; "Nie" sets its flag for good,
    // "Tak" moves the files and reloads the list; the next start offers the next kind.
    void one_migration_per_start()
    {
        test::TempAppEnv env;
        ConfigManager config;
        const QString db_path = env.path("invoices.db");
        DatabaseManager db(db_path);
        InvoiceRecord r;
        r.ksef_number = "K1";
        r.issue_date = "05.01.2026";
        r.buyer_nip = "1234567890";
        r.pdf_path = touch(StoragePaths(config).get_pdf_storage_path() + "/flat.pdf");
        QCOMPARE(db.insert_invoice(r), InsertStatus::inserted);

        auto start = [&]() -> QString {
            DatabaseManager own(db_path); // the check opens its own store, as on its thread
            const auto offer = check_storage_migrations(own, config);
            own.close_all();
            return offer ? offer->kind : QString();
        };
        int reloads = 0;
        StorageMigrationRunner runner(nullptr, db, config, [&] { ++reloads; });
        runner.show_progress = false;
        QStringList shown;
        runner.inform = [&](const QString& title, const QString&, bool) { shown << title; };

        QCOMPARE(start(), QString("yyyymm"));
        runner.ask = [](const QString&, const QString&) { return false; };
        runner.run("yyyymm", Json::object());
        QVERIFY(config.is_migrated_to_yyyymm());
        QCOMPARE(reloads, 0);

        QCOMPARE(start(), QString("nip_storage"));
        runner.ask = [](const QString& title, const QString&) { return title == "Reorganizacja storage wg NIP"; };
        runner.run("nip_storage", Json::object());
        QVERIFY(config.is_migrated_to_nip_storage());
        QCOMPARE(reloads, 1);
        QCOMPARE(shown, QStringList{"Reorganizacja zakończona"});
        QVERIFY(QFile::exists(StoragePaths(config).get_pdf_storage_path() + "/1234567890/unknown/flat.pdf"));

        QVERIFY(start().isEmpty());
        db.close_all();
    }
};

QTEST_MAIN(TestStorageMigrationRunner)
#include "test_storage_migration_runner.moc"
