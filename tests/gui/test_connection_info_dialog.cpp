/*
 * Builds the KSeF connection-information dialog on a fixture made of a temporary app environment,
 * a settings store and an invoice database, then checks what each row shows. session_info builds a
 * connection record of a chosen kind. apply writes a JSON map of settings into the store.
 * Fixture::open passes the record, the store and the database to the dialog constructor, so every
 * test writes its settings first and opens the dialog last. The data-driven slots cover the status
 * block, the environment, the tax ID rows, the certificate subject and connection time, the last
 * synchronisation and its counters, the downloaded invoice count and the close button.
 */
#include "common/db_test_util.h"
#include "common/test_env.h"
#include "database/db_manager.h"
#include "gui/ksef/connection_info_dialog.h"
#include "gui/themes.h"
#include "ksef/ksef_session.h"
#include "utils/config_manager.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace mirelund;
using namespace mirelund::test;

namespace {

// Three distinct tax IDs. Every session record carries A, status_block adds B as the active one
// for the no-session case, and tax_id_rows uses C as the fallback "ksef_nip" setting.
const QString A = QStringLiteral("5260250274");
const QString B = QStringLiteral("1234563218");
const QString C = QStringLiteral("5261040828");
// The placeholder the dialog is expected to show wherever a value is missing or unusable.
const QString NONE = QStringLiteral("—");

// The session information of the named kind: "none" (no session), "offline", "error", "online",
// "online-no-detail".
std::optional<KSeFConnectionInfo> session_info(const QString& kind)
{
    // Kind "none" returns no record, which leaves the dialog to fall back on the settings.
    if (kind == "none")
        return std::nullopt;
    KSeFConnectionInfo info;
    info.environment = QStringLiteral("prod");
    info.nip = A;
    // Both "online" and "online-no-detail" become status "online", and any other kind is used as
    // the status as it stands. Colour and label come from the same status_color and status_label
    // helpers that the data rows compare against.
    const QString status = kind.startsWith("online") ? "online" : kind;
    info.status = status;
    info.color = status_color(status);
    info.text = status_label(status);
    // Only "error" sets last_error, and its detail repeats that text, which status_block expects
    // as the detail line.
    if (kind == "error") {
        info.last_error = QStringLiteral("HTTP 401: brak uprawnień");
        info.detail = *info.last_error;
    }
    // Only the plain "online" kind gets a detail and 42 remaining token minutes.
    // "online-no-detail" leaves detail unset, and status_block expects an empty detail line for
    // it.
    if (kind == "online") {
        info.detail = QStringLiteral("Token ważny jeszcze 42 min");
        info.token_remaining_minutes = 42;
    }
    // Every online status is authenticated and gets a UTC timestamp with microseconds.
    // certificate_and_since replaces this since value per row.
    if (status == "online") {
        info.is_authenticated = true;
        info.since = QStringLiteral("2026-01-15T08:15:00.123456+00:00");
    }
    return info;
}

// Applies a JSON map of settings.
void apply(ConfigManager& config, const QString& settings)
{
    // Each top-level key is set as parsed, including nulls, arrays and values of the wrong type,
    // so data rows can hand the dialog odd settings.
    const Json values = Json::parse(settings.toStdString());
    for (const auto& [key, value] : values.items())
        config.set(key, value);
}

// db is declared after env because its file path comes from env.path, so env is constructed first
// and destroyed last.
struct Fixture
{
    TempAppEnv env;
    ConfigManager config;
    DatabaseManager db{env.path("invoices.db")};

    // Each call builds a new dialog from the current settings and database, so settings must be
    // applied before calling open. The caller owns the result. The light theme is fixed, which the
    // row_color comparison depends on.
    std::unique_ptr<KSeFConnectionInfoDialog> open(std::optional<KSeFConnectionInfo> info)
    {
        return std::make_unique<KSeFConnectionInfoDialog>(std::move(info), config, &db, THEME_LIGHT);
    }
};

} // namespace

// Every slot builds its own Fixture, so no settings or invoices carry over between slots or data
// rows.
class TestConnectionInfoDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "Połączono:" is shown for a computer one hour ahead of UTC in January.
    void initTestCase() { qputenv("TZ", "Europe/Warsaw"); }

    void window_and_sections()
    {
        Fixture f;
        auto d = f.open(std::nullopt);
        QCOMPARE(d->windowTitle(), QStringLiteral("Informacje o połączeniu KSeF"));
        QVERIFY(d->isModal());
        QVERIFY(d->minimumWidth() >= 500);
        // Frames are found by object name, and QVERIFY2 reports the name that is missing.
        for (const char* name : {"statusFrame", "connFrame", "syncFrame"})
            QVERIFY2(d->findChild<QFrame*>(QString::fromLatin1(name)), name);
        // The longest label is not cut off whatever the UI font, and the values stay in one column.
        const QString longest = QStringLiteral("Dokumentów z KSeF (ogółem):");
        QLabel* longest_label = nullptr;
        QLabel* first_label = nullptr;
        // Finds the longest label and the first row's label by their text. The QVERIFY that
        // follows stops the slot before the width checks if either one is missing.
        for (QLabel* label : d->findChildren<QLabel*>()) {
            if (label->text() == longest)
                longest_label = label;
            if (label->text() == QStringLiteral("Środowisko:"))
                first_label = label;
        }
        QVERIFY(longest_label && first_label);
        // The width is compared with the font's horizontal advance for the text rather than a
        // fixed size, so the check holds for any UI font. Equal widths for the first and the
        // longest label show that all labels share one column, at least 180 pixels wide.
        QVERIFY(longest_label->width() >= longest_label->fontMetrics().horizontalAdvance(longest));
        QCOMPARE(first_label->width(), longest_label->width());
        QVERIFY(first_label->width() >= 180);
    }

    // Without a session the dialog shows a fixed offline text, the "Brak połączenia" detail, red
    // and the active tax ID B from the settings. With a session it shows the record's label and
    // colour and A, suffixed " (aktywny)" only when online. An offline session without detail
    // still reads "Brak połączenia", while an online one without detail gets an empty line.
    void status_block_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail"); // empty: no detail line
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("nip");
        QTest::newRow("no session") << "none"
                                    << "KSeF Offline"
                                    << "Brak połączenia"
                                    << "#ef4444" << B;
        QTest::newRow("session offline, empty detail")
            << "offline" << status_label("offline") << "Brak połączenia" << status_color("offline") << A;
        QTest::newRow("session in error")
            << "error" << status_label("error") << "HTTP 401: brak uprawnień" << status_color("error") << A;
        QTest::newRow("online") << "online" << status_label("online") << "Token ważny jeszcze 42 min"
                                << status_color("online") << A + " (aktywny)";
        QTest::newRow("online, empty detail")
            << "online-no-detail" << status_label("online") << "" << status_color("online") << A + " (aktywny)";
    }
    void status_block()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(QString, color);
        QFETCH(QString, nip);
        Fixture f;
        f.config.add_nip(B); // the active tax ID, shown when there is no session
        auto d = f.open(session_info(kind));
        QCOMPARE(d->status_text(), text);
        QCOMPARE(d->status_detail(), detail);
        QCOMPARE(d->status_color(), color);
        QCOMPARE(d->row_value("NIP:"), nip);
    }

    // Without a session the setting decides: "test" shows TEST, "prod" shows PRODUKCJA, other
    // names are upper-cased, and an empty or non-text value gives the placeholder. With a session
    // its own environment wins: "demo" shows DEMO, and an empty one gives the placeholder even
    // though the settings name "prod".
    void environment_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("session_env"); // for a session
        QTest::addColumn<QString>("shown");
        QTest::newRow("setting test, no session") << "none"
                                                  << R"({"ksef_environment": "test"})"
                                                  << ""
                                                  << "TEST";
        QTest::newRow("setting prod") << "none"
                                      << R"({"ksef_environment": "prod"})"
                                      << ""
                                      << "PRODUKCJA";
        QTest::newRow("unknown name in upper case") << "none"
                                                    << R"({"ksef_environment": "staging"})"
                                                    << ""
                                                    << "STAGING";
        QTest::newRow("empty") << "none"
                               << R"({"ksef_environment": ""})"
                               << "" << NONE;
        QTest::newRow("not a text") << "none"
                                    << R"({"ksef_environment": 7})"
                                    << "" << NONE;
        QTest::newRow("the session's environment wins") << "online"
                                                        << R"({"ksef_environment": "prod"})"
                                                        << "demo"
                                                        << "DEMO";
        QTest::newRow("session without one") << "error"
                                             << R"({"ksef_environment": "prod"})"
                                             << "" << NONE;
    }
    void environment()
    {
        QFETCH(QString, kind);
        QFETCH(QString, settings);
        QFETCH(QString, session_env);
        QFETCH(QString, shown);
        Fixture f;
        apply(f.config, settings);
        auto info = session_info(kind);
        // Only a real session record takes the row's environment; for "none" that column is
        // unused.
        if (info)
            info->environment = session_env;
        QCOMPARE(f.open(info)->row_value("Środowisko:"), shown);
    }

    // Without a session the tax ID comes from the settings; odd values there are passed over.
    void tax_id_rows_data()
    {
        // The count row appears for three configured tax IDs ("3") and is absent for a single one.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("nip");
        QTest::addColumn<QString>("count"); // null: no "Skonfigurowane NIPy:" row
        QTest::newRow("one configured") << "none"
                                        << QString(R"({"ksef_nip_list": ["%1"], "ksef_active_nip": "%1",
                                                             "ksef_nip": "%1"})")
                                               .arg(A)
                                        << A << QString();
        QTest::newRow("three configured")
            << "none"
            << QString(R"({"ksef_nip_list": ["%1", "%2", "%3"], "ksef_active_nip": "%2", "ksef_nip": "%2"})")
                   .arg(A, B, C)
            << B << "3";
        // A null or numeric ksef_active_nip falls back to the legacy ksef_nip. An empty active
        // value combined with a non-text ksef_nip leaves the placeholder.
        QTest::newRow("no active tax ID: the legacy one")
            << "none" << QString(R"({"ksef_active_nip": null, "ksef_nip": "%1"})").arg(C) << C << QString();
        QTest::newRow("active tax ID of the wrong type")
            << "none" << QString(R"({"ksef_active_nip": 5260250274, "ksef_nip": "%1"})").arg(C) << C << QString();
        QTest::newRow("nothing usable") << "none"
                                        << R"({"ksef_active_nip": "", "ksef_nip": ["x"]})" << NONE << QString();
        // The list alone does not supply the shown tax ID. With one text entry among stray values,
        // the count row stays absent, as it does for a single configured tax ID.
        QTest::newRow("list with a stray value")
            << "none" << QString(R"({"ksef_nip_list": ["%1", 7, null]})").arg(A) << NONE << QString();
        QTest::newRow("session without a tax ID") << "online"
                                                  << "{}" << NONE << QString();
    }
    void tax_id_rows()
    {
        QFETCH(QString, kind);
        QFETCH(QString, settings);
        QFETCH(QString, nip);
        QFETCH(QString, count);
        Fixture f;
        apply(f.config, settings);
        auto info = session_info(kind);
        // Clears the session's own tax ID so the "online" row shows what an empty one gives.
        if (info)
            info->nip.clear();
        auto d = f.open(info);
        QCOMPARE(d->row_value("NIP:"), nip);
        QCOMPARE(d->row_value("Skonfigurowane NIPy:"), count);
    }

    // The time is shown in local time, with TZ set to Europe/Warsaw, one hour ahead in winter:
    // 08:15 UTC and 10:15 at +02:00 both read 09:15, and a trailing Z counts as UTC. The long
    // attribute name beats the short one (commonName over CN) unless its value is empty, so
    // "organizationName=" falls through to O.
    void certificate_and_since_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("subject"); // key=value pairs; empty list: no subject
        QTest::addColumn<QString>("since");       // for a session; null: absent
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("connected");
        QTest::newRow("no session") << "none" << QStringList{} << QString() << NONE << NONE << NONE;
        QTest::newRow("08:15 UTC on a computer one hour ahead")
            << "online" << QStringList{"organizationName=Gmina Przykładowa", "commonName=Jan Kowalski"}
            << "2026-01-15T08:15:00.123456+00:00"
            << "Gmina Przykładowa"
            << "Jan Kowalski"
            << "15.01.2026 09:15";
        QTest::newRow("short attribute names, other offset")
            << "online" << QStringList{"O=Firma Sp. z o.o.", "CN=Anna Nowak"} << "2026-01-15T10:15:00+02:00"
            << "Firma Sp. z o.o."
            << "Anna Nowak"
            << "15.01.2026 09:15";
        QTest::newRow("long name preferred, empty one passed over")
            << "online" << QStringList{"organizationName=", "O=Z pola O", "commonName=Pełna", "CN=Krótka"}
            << "2026-01-15T08:15:00Z"
            << "Z pola O"
            << "Pełna"
            << "15.01.2026 09:15";
        // A since that is not a timestamp, and a subject with neither name attribute, each give
        // the placeholder.
        QTest::newRow("no subject, unreadable since") << "online" << QStringList{} << "wkrótce" << NONE << NONE << NONE;
        QTest::newRow("subject without names, no since")
            << "error" << QStringList{"serialNumber=TINPL-5260250274"} << QString() << NONE << NONE << NONE;
    }
    void certificate_and_since()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, subject);
        QFETCH(QString, since);
        QFETCH(QString, company);
        QFETCH(QString, user);
        QFETCH(QString, connected);
        Fixture f;
        auto info = session_info(kind);
        if (info) {
            if (!subject.isEmpty()) {
                QMap<QString, QString> map;
                for (const QString& pair : subject)
                    map.insert(pair.section('=', 0, 0), pair.section('=', 1));
                info->cert_subject = map;
            }
            // A null since column replaces the timestamp session_info set, so these rows test an
            // absent value.
            info->since = since.isNull() ? std::nullopt : std::optional<QString>(since);
        }
        auto d = f.open(info);
        QCOMPARE(d->row_value("Firma:"), company);
        QCOMPARE(d->row_value("Użytkownik:"), user);
        QCOMPARE(d->row_value("Połączono:"), connected);
    }

    // The last sync reads "Nigdy" when nothing is stored. Otherwise the time comes from
    // ksef_sync_dates for the active tax ID, or from an offset-less ksef_last_sync read as UTC,
    // and 13:45 shows as 14:45. Counter rows appear only when ksef_last_sync_result is a non-empty
    // map, and a missing or non-numeric count reads 0.
    void synchronisation_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("last_sync");
        QTest::addColumn<QStringList>("counters"); // found, downloaded, skipped, errors; empty: no rows
        QTest::addColumn<bool>("errors_in_danger");
        QTest::newRow("before the first download") << "{}"
                                                   << "Nigdy" << QStringList{} << false;
        QTest::newRow("empty last result") << R"({"ksef_last_sync_result": {}})"
                                           << "Nigdy" << QStringList{} << false;
        QTest::newRow("last result that is no map") << R"({"ksef_last_sync_result": [1, 2]})"
                                                    << "Nigdy" << QStringList{} << false;
        QTest::newRow("two errors")
            << QString(
                   R"({"ksef_active_nip": "%1", "ksef_sync_dates": {"%1": {"Subject2": "2026-02-10T13:45:00+00:00"}},
                   "ksef_last_sync_result": {"total_found": 12, "downloaded": 9, "skipped": 1, "errors": 2}})")
                   .arg(A)
            << "10.02.2026 14:45" << QStringList{"12", "9", "1", "2"} << true;
        QTest::newRow("clean run, missing and odd counts read 0")
            << R"({"ksef_last_sync": "2026-02-10T13:45:00", "ksef_last_sync_result": {"downloaded": 3,
                   "skipped": "dużo", "errors": 0}})"
            << "10.02.2026 14:45" << QStringList{"0", "3", "0", "0"} << false;
    }
    void synchronisation()
    {
        QFETCH(QString, settings);
        QFETCH(QString, last_sync);
        QFETCH(QStringList, counters);
        QFETCH(bool, errors_in_danger);
        Fixture f;
        apply(f.config, settings);
        auto d = f.open(std::nullopt);
        QCOMPARE(d->row_value("Ostatnia sync:"), last_sync);
        const QStringList labels{"Znalezione:", "Pobrane (nowe):", "Pominięte:", "Błędy:"};
        QStringList shown;
        // row_value gives a null string for a row that does not exist, so the collected list is
        // empty exactly when no counter row is shown.
        for (const QString& label : labels)
            if (!d->row_value(label).isNull())
                shown << d->row_value(label);
        QCOMPARE(shown, counters);
        // With 2 errors the "Błędy:" row uses the theme's danger colour, and with 0 the primary
        // text colour. This is checked only when the counter rows exist.
        if (!counters.isEmpty())
            QCOMPARE(d->row_color("Błędy:"), errors_in_danger ? THEME_LIGHT.danger : THEME_LIGHT.text_primary);
    }

    // The count covers downloaded invoices of every tax ID, not imported files; a failing count shows 0.
    void online_invoice_count()
    {
        // Two invoices inserted as "online", with different owners, and one inserted as "import"
        // must give a count of 2.
        Fixture f;
        f.config.add_nip(A);
        auto first = make_invoice("KSEF-1");
        auto other_owner = make_invoice("KSEF-2");
        other_owner.owner_nip = B;
        QCOMPARE(f.db.insert_invoice(first, "online"), InsertStatus::inserted);
        QCOMPARE(f.db.insert_invoice(other_owner, "online"), InsertStatus::inserted);
        QCOMPARE(f.db.insert_invoice(make_invoice("IMPORTED-1"), "import"), InsertStatus::inserted);
        const QString label = QStringLiteral("Dokumentów z KSeF (ogółem):");
        QCOMPARE(f.open(session_info("online"))->row_value(label), QStringLiteral("2"));

        // Dropping the invoices table through a separate read-write handle makes the count fail.
        // Both the fixture's database and a null database pointer must then show 0.
        SqliteDb::open(f.db.db_path, 5000, SqliteDb::OpenMode::read_write)->exec("DROP TABLE invoices");
        QCOMPARE(f.open(std::nullopt)->row_value(label), QStringLiteral("0"));
        QCOMPARE(KSeFConnectionInfoDialog(std::nullopt, f.config, nullptr, THEME_LIGHT).row_value(label),
                 QStringLiteral("0"));
    }

    // findChild returns the first button found, which must be the close button labelled "Zamknij",
    // and clicking it must leave the dialog accepted.
    void close_button_accepts()
    {
        Fixture f;
        auto d = f.open(std::nullopt);
        auto* close = d->findChild<QPushButton*>();
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("Zamknij"));
        d->show();
        close->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
    }
};

// QTEST_MAIN creates the application and runs every private slot, with each _data slot supplying
// the rows for its test.
QTEST_MAIN(TestConnectionInfoDialog)
#include "test_connection_info_dialog.moc"
