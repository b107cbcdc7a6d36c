#include "common/gui/recording_user_interaction.h"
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

// Invoice K1 for tax ID 1234567890, its PDF loose in the PDF root.
InsertStatus add_flat_invoice(DatabaseManager& db, const ConfigManager& config)
{
    InvoiceRecord r;
    r.ksef_number = "K1";
    r.issue_date = "05.01.2026";
    r.buyer_nip = "1234567890";
    r.pdf_path = touch(StoragePaths(config).get_pdf_storage_path() + "/flat.pdf");
    return db.insert_invoice(r);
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
        QCOMPARE(add_flat_invoice(db, config), InsertStatus::inserted);

        auto start = [&]() -> QString {
            DatabaseManager own(db_path); // the check opens its own store, as on its thread
            const auto offer = check_storage_migrations(own, config);
            own.close_all();
            return offer ? offer->kind : QString();
        };
        int reloads = 0;
        test::RecordingUserInteraction ui;
        StorageMigrationRunner runner(
            nullptr, db, config, [&] { ++reloads; }, ui);
        runner.show_progress = false;

        QCOMPARE(start(), QString("yyyymm"));
        ui.answers.push_back(false);
        runner.run("yyyymm", Json::object());
        QVERIFY(config.is_migrated_to_yyyymm());
        QCOMPARE(reloads, 0);

        QCOMPARE(start(), QString("nip_storage"));
        ui.answers.push_back(true);
        runner.run("nip_storage", Json::object());
        QVERIFY(config.is_migrated_to_nip_storage());
        QCOMPARE(reloads, 1);
        QCOMPARE(ui.questions.size(), 2);
        QCOMPARE(ui.questions[0].title, QString("Migracja Faktur"));
        QCOMPARE(ui.questions[1].title, QString("Reorganizacja storage wg NIP"));
        // The confirmations carry the information icon and take "Tak" on Enter.
        for (const Question& q : ui.questions) {
            QVERIFY(q.default_yes);
            QCOMPARE(q.icon, std::optional<NoticeKind>(NoticeKind::Information));
            QCOMPARE(q.yes_text, QString("Tak"));
            QCOMPARE(q.no_text, QString("Nie"));
        }
        QCOMPARE(ui.notices.size(), 1);
        QCOMPARE(ui.notices[0].title, QString("Reorganizacja zakończona"));
        QCOMPARE(ui.notices[0].kind, NoticeKind::Information);
        QVERIFY(ui.notices[0].details.isEmpty());
        QVERIFY(QFile::exists(StoragePaths(config).get_pdf_storage_path() + "/1234567890/unknown/flat.pdf"));

        QVERIFY(start().isEmpty());
        db.close_all();
    }

    // Files that could not be moved: a warning with the first errors behind the details button, and the
    // migration is offered again at the next start.
    void failed_moves_are_listed_in_the_details()
    {
        test::TempAppEnv env;
        ConfigManager config;
        DatabaseManager db(env.path("invoices.db"));
        QCOMPARE(add_flat_invoice(db, config), InsertStatus::inserted);
        touch(StoragePaths(config).get_pdf_storage_path() + "/1234567890"); // a file where the tax-ID folder belongs

        test::RecordingUserInteraction ui;
        StorageMigrationRunner runner(
            nullptr, db, config, [] {}, ui);
        runner.show_progress = false;
        ui.answers.push_back(true);
        runner.run("nip_storage", Json::object());
        QCOMPARE(ui.notices.size(), 1);
        QCOMPARE(ui.notices[0].kind, NoticeKind::Warning);
        QCOMPARE(ui.notices[0].title, QString("Reorganizacja zakończona"));
        QVERIFY2(ui.notices[0].details.startsWith("[PDF] K1: "), qPrintable(ui.notices[0].details));
        QVERIFY(!config.is_migrated_to_nip_storage());
        db.close_all();
    }
};

QTEST_MAIN(TestStorageMigrationRunner)
#include "test_storage_migration_runner.moc"
