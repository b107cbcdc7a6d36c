// The compose-and-send dialog against the SMTP double: what arrives (attachments by name and content,
// the CSV read back, the ZIP), the failures that must not count as a send (a refused recipient, a
// vanished file), a retry with the same summaries, and the window's "Wyślij nowe" marking the sent
// invoices e-mailed in the list and the store and teaching the history and the address book.
#include "common/db_test_util.h"
#include "common/gui/recording_user_interaction.h"
#include "common/gui/window_env.h"
#include "common/smtp_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "database/email_log_manager.h"
#include "gui/mail/email_send_dialog.h"
#include "gui/main_window/main_window.h"
#include "parsers/zip_handler.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QDate>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace mirelund;

namespace {

struct Decoded
{
    QString name;
    QByteArray content;
};

// The attachments of a delivered message: each part with a filename, its Base64 body decoded.
std::vector<Decoded> attachments_of(const std::string& data)
{
    std::vector<Decoded> out;
    const QByteArray message = QByteArray::fromStdString(data);
    static const QRegularExpression disposition(
        QStringLiteral("Content-Disposition: attachment; filename=\"([^\"]+)\"\r\n\r\n"));
    auto it = disposition.globalMatch(QString::fromLatin1(message));
    while (it.hasNext()) {
        const auto m = it.next();
        const qsizetype start = m.capturedEnd();
        const qsizetype end = message.indexOf("\r\n--", start);
        out.push_back({m.captured(1), QByteArray::fromBase64(message.mid(start, end - start))});
    }
    return out;
}

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Invoices with PDFs of their own (distinct bytes) in their PDF folder, in the store of the settings.
struct Stored
{
    QStringList numbers;
    QStringList pdfs;
};
Stored store_invoices(const ConfigManager& config, int count, const QString& issue_date)
{
    Stored s;
    DatabaseManager db(StoragePaths(config).get_database_path());
    const QString pdf_dir = StoragePaths(config).get_pdf_nip_path("7740001454", issue_date);
    for (int i = 0; i < count; ++i) {
        InvoiceRecord inv =
            test::make_invoice(QStringLiteral("5261040828-20260305-00000000000%1-0%1").arg(i), issue_date);
        inv.amount_gross = i == 0 ? "1228.77" : "46014.3";
        inv.pdf_path = QDir(pdf_dir).filePath(inv.ksef_number + ".pdf");
        QFile f(inv.pdf_path);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4\n" + QByteArray::number(i) + QByteArray(4000 + i * 17, char('a' + i)));
        f.close();
        db.insert_invoice(inv);
        s.numbers << inv.ksef_number;
        s.pdfs << inv.pdf_path;
    }
    db.close_all();
    return s;
}

InvoiceRows rows_of(const QString& db_path, const QStringList& numbers)
{
    DatabaseManager db(db_path);
    InvoiceRows rows;
    for (const QString& k : numbers)
        rows.push_back(std::make_shared<InvoiceRow>(*db.get_invoice(k).value));
    db.close_all();
    return rows;
}

// The settings of an own server: the double, its CA, no login.
void use_double(ConfigManager& config, const test::SmtpDouble& server, const test::TestPki& pki)
{
    config.set(setting_key::smtp_server, "127.0.0.1");
    config.set(setting_key::smtp_port, server.port());
    config.set(setting_key::smtp_tls, true);
    config.set(setting_key::smtp_ssl, false);
    config.set(setting_key::smtp_from_email, "biuro@gmina.example");
    config.set(setting_key::mail_ca_file, pki.ca_file());
}

test::SmtpDoubleOptions open_relay(std::set<std::string> refused = {})
{
    test::SmtpDoubleOptions o;
    o.require_auth = false;
    o.refused_recipients = std::move(refused);
    return o;
}

// Clicks "Wyślij" and waits for the handled result.
bool send_and_wait(EmailSendDialog& dialog, bool* success = nullptr)
{
    QSignalSpy finished(&dialog, &EmailSendDialog::send_finished);
    dialog.send_button()->click();
    if (!finished.wait(30000))
        return false;
    if (success)
        *success = finished.first().first().toBool();
    return true;
}

// The rows of a test that sends the attachments as they are and packed into one ZIP.
void loose_or_zipped()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("loose files") << false;
    QTest::newRow("one ZIP") << true;
}

// One compose dialog on stored invoices whose own server is the double (no login).
struct Compose
{
    test::TempAppEnv env;
    ConfigManager config;
    test::SmtpDouble server;
    QString db_path;
    Stored stored;
    test::RecordingUserInteraction ui;
    std::unique_ptr<EmailSendDialog> dialog;
    std::unique_ptr<QSignalSpy> sent; // emails_sent

    Compose(const test::TestPki& pki, int count, bool zip, const QString& to, std::set<std::string> refused = {})
        : server(pki, open_relay(std::move(refused)))
    {
        use_double(config, server, pki);
        config.set(setting_key::email_zip_attachments, zip);
        db_path = StoragePaths(config).get_database_path();
        stored = store_invoices(config, count, "05.03.2026");
        dialog = std::make_unique<EmailSendDialog>(config, db_path, rows_of(db_path, stored.numbers), QVariantMap(),
                                                   theme_palette("jasny"), nullptr, EmailSendServices{&ui, {}, {}});
        sent = std::make_unique<QSignalSpy>(dialog.get(), &EmailSendDialog::emails_sent);
        dialog->recipient_box()->setEditText(to);
    }
};

} // namespace

class TestComposeSend : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::TestPki> _pki;

private Q_SLOTS:
    void initTestCase() { _pki = std::make_unique<test::TestPki>(); }

    // The PDFs and both summaries arrive under their names with their exact bytes, loose or in one
    // ZIP; the CSV reads back with its header, one record per invoice and the totals.
    void sends_pdfs_and_summaries_data() { loose_or_zipped(); }
    void sends_pdfs_and_summaries()
    {
        QFETCH(bool, zip);
        Compose c(*_pki, 2, zip, "ksiegowosc@odbiorca.example");
        [[maybe_unused]] auto [server, db_path, s, ui, dialog, sent] =
            std::tie(c.server, c.db_path, c.stored, c.ui, *c.dialog, *c.sent);
        bool success = false;
        QVERIFY(send_and_wait(dialog, &success));
        QVERIFY2(success, qPrintable(ui.notices.isEmpty() ? QString() : ui.notices.last().text));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().first().toStringList(), s.numbers);

        const auto deliveries = server.deliveries();
        QCOMPARE(deliveries.size(), size_t(1));
        QVERIFY(deliveries[0].recipients == std::vector<std::string>{"ksiegowosc@odbiorca.example"});
        std::vector<Decoded> files = attachments_of(deliveries[0].data);
        if (zip) {
            QCOMPARE(files.size(), size_t(1));
            QVERIFY(files[0].name.startsWith("FV-KSeF-") && files[0].name.endsWith(".zip"));
            const QByteArray archive = files[0].content;
            std::vector<Decoded> entries;
            for (int i = 0; i < dialog.attachment_list()->count(); ++i) {
                const QString name = dialog.attachment_list()->item(i)->text();
                const auto entry = read_zip_entry(archive, name, 1 << 20);
                QVERIFY2(entry.has_value(), qPrintable(name));
                entries.push_back({name, *entry});
            }
            files = entries;
        }
        QCOMPARE(files.size(), size_t(4));
        QCOMPARE(files[0].name, QFileInfo(s.pdfs[0]).fileName());
        QCOMPARE(files[0].content, file_bytes(s.pdfs[0]));
        QCOMPARE(files[1].content, file_bytes(s.pdfs[1]));
        QVERIFY(files[2].name.startsWith("FV-KSeF-") && files[2].name.endsWith(".csv"));
        const QStringList csv = QString::fromUtf8(files[2].content).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(csv.size(), 4);
        QVERIFY2(files[2].content.startsWith("\xEF\xBB\xBF"), "UTF-8 with a byte order mark");
        QCOMPARE(csv[0], QStringLiteral("Nr KSeF;Nr Faktury;Data wystawienia;Kwota netto;Kwota brutto;Waluta;Status"));
        QVERIFY(csv[1].startsWith(s.numbers[0] + ";FV/" + s.numbers[0] + ";05.03.2026;100,00;1 228,77;PLN;"));
        QCOMPARE(csv[3], QStringLiteral("Razem (2 dok.);;;200,00;47 243,07;;"));

        EmailLogManager log(db_path);
        const auto entries = log.get_log();
        QCOMPARE(entries.value.size(), size_t(1));
        QCOMPARE(entries.value[0].status, QStringLiteral("sent"));
        QCOMPARE(entries.value[0].attachment_count, 4);
        QVERIFY(files[3].name.startsWith("FV-KSeF-") && files[3].name.endsWith(".xlsx"));
        QVERIFY(files[3].content.startsWith("PK"));
    }

    // An invoice whose PDF is missing gets it drawn from its stored XML while the dialog fills: the
    // file is listed, and both the caller's row and the store hold its path.
    void missing_pdf_is_drawn_from_xml()
    {
        test::TempAppEnv env;
        ConfigManager config;
        const QString db_path = StoragePaths(config).get_database_path();
        const QString xml = StoragePaths(config).get_xml_storage_path() + "/7740001454/202603/FA3_example_1.xml";
        QDir().mkpath(QFileInfo(xml).path());
        QVERIFY(QFile::copy(test::shared_fixture("invoices/fa3/FA3_example_1.xml"), xml));
        InvoiceRecord inv = test::make_invoice("5261040828-20260305-0000000000AB-12");
        inv.xml_path = xml;
        {
            DatabaseManager db(db_path);
            QCOMPARE(db.insert_invoice(inv), InsertStatus::inserted);
            db.close_all();
        }
        const InvoiceRows rows = rows_of(db_path, {inv.ksef_number});
        test::RecordingUserInteraction ui;
        EmailSendDialog dialog(config, db_path, rows, QVariantMap(), theme_palette("jasny"), nullptr,
                               EmailSendServices{&ui, {}, {}});
        QCOMPARE(dialog.attachment_list()->item(0)->text(), inv.ksef_number + ".pdf");
        const QString pdf = rows[0]->value("pdf_path").toString();
        QVERIFY(file_bytes(pdf).startsWith("%PDF"));
        QCOMPARE(rows_of(db_path, {inv.ksef_number})[0]->value("pdf_path").toString(), pdf);
        QVERIFY(dialog.progress_bar()->isHidden());
    }

    // Some recipients refused: the others got it, but the send is a failure that names the refused
    // address; nothing is reported as mailed and the history says "failed".
    void partial_refusal_is_a_failure()
    {
        Compose c(*_pki, 1, false, "dobry@odbiorca.example; zly@odbiorca.example", {"zly@odbiorca.example"});
        [[maybe_unused]] auto [server, db_path, s, ui, dialog, sent] =
            std::tie(c.server, c.db_path, c.stored, c.ui, *c.dialog, *c.sent);
        bool success = true;
        QVERIFY(send_and_wait(dialog, &success));
        QVERIFY(!success);
        QCOMPARE(sent.size(), 0);
        QCOMPARE(ui.notices.last().title, QStringLiteral("Błąd wysyłki"));
        QVERIFY2(ui.notices.last().text.contains("zly@odbiorca.example"), qPrintable(ui.notices.last().text));
        QVERIFY(dialog.send_button()->isEnabled());
        QVERIFY(dialog.status_label()->text().startsWith("Błąd: "));
        const auto entries = EmailLogManager(db_path).get_log();
        QCOMPARE(entries.value[0].status, QStringLiteral("failed"));
        QVERIFY(entries.value[0].error_message.contains("zly@odbiorca.example"));
        QVERIFY(ConfigManager().get(setting_key::email_last_sent_to).empty());
    }

    // A listed file gone before the send stops it with its name, loose or zipped, and nothing goes
    // out; put back, the next attempt sends everything, the summaries of the first one included.
    void missing_attachment_fails_and_retry_sends_data() { loose_or_zipped(); }
    void missing_attachment_fails_and_retry_sends()
    {
        QFETCH(bool, zip);
        Compose c(*_pki, 2, zip, "ksiegowosc@odbiorca.example");
        [[maybe_unused]] auto [server, db_path, s, ui, dialog, sent] =
            std::tie(c.server, c.db_path, c.stored, c.ui, *c.dialog, *c.sent);
        const QByteArray kept = file_bytes(s.pdfs[1]);
        QVERIFY(QFile::remove(s.pdfs[1]));

        bool success = true;
        if (zip) {
            dialog.send_button()->click(); // refused before any worker starts
            QCOMPARE(ui.notices.last().title, QStringLiteral("Błąd ZIP"));
        } else {
            QVERIFY(send_and_wait(dialog, &success));
            QVERIFY(!success);
            QCOMPARE(ui.notices.last().title, QStringLiteral("Błąd wysyłki"));
        }
        QVERIFY2(ui.notices.last().text.contains(QFileInfo(s.pdfs[1]).fileName()), qPrintable(ui.notices.last().text));
        QCOMPARE(sent.size(), 0);
        QCOMPARE(server.deliveries().size(), size_t(0));

        const QString csv = dialog.attachment_list()->item(2)->data(Qt::UserRole).toString();
        QVERIFY2(QFileInfo::exists(csv), "the summary stays for the next attempt");
        const QString tmp = dialog.tmp_dir();
        QFile back(s.pdfs[1]);
        QVERIFY(back.open(QIODevice::WriteOnly));
        back.write(kept);
        back.close();
        QVERIFY(send_and_wait(dialog, &success));
        QVERIFY(success);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(server.deliveries().size(), size_t(1));
        QCOMPARE(attachments_of(server.deliveries()[0].data).size(), size_t(zip ? 1 : 4));
        QVERIFY2(!QFileInfo::exists(tmp), "the temporary folder goes with the dialog");
    }

    // The proposed address: nothing without an active tax ID; one common recipient NIP looks in the
    // address book first; mixed recipient NIPs take what was last used for the active tax ID.
    void proposes_address_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<QStringList>("recipient_nips");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no active tax ID") << "" << QStringList{"1111111111"} << "";
        QTest::newRow("common recipient in the book")
            << "7740001454" << QStringList{"1111111111", "1111111111"} << "jst@odbiorca.example";
        QTest::newRow("two recipients: last used")
            << "7740001454" << QStringList{"1111111111", "2222222222"} << "ostatni@biuro.example";
        QTest::newRow("no recipient NIP: last used") << "7740001454" << QStringList{""} << "ostatni@biuro.example";
    }
    void proposes_address()
    {
        QFETCH(QString, active);
        QFETCH(QStringList, recipient_nips);
        QFETCH(QString, expected);
        test::TempAppEnv env;
        auto w = test::open_loaded_window();
        QVERIFY(w);
        w->config->set(setting_key::ksef_active_nip, active.isEmpty() ? nullptr : Json(ustr(active)));
        w->config->set(setting_key::ksef_nip, active.isEmpty() ? nullptr : Json(ustr(active)));
        w->config->set(setting_key::email_address_book,
                       Json{{"1111111111", {"jst@odbiorca.example"}}, {"7740001454", {"ksiazka@biuro.example"}}});
        w->config->set(setting_key::email_last_sent_to,
                       Json{{"7740001454", "ostatni@biuro.example"}, {"1111111111", "inny@odbiorca.example"}});
        InvoiceRows rows;
        for (const QString& nip : recipient_nips)
            rows.push_back(std::make_shared<InvoiceRow>(InvoiceRow::from_map({{"recipient_nip", nip}})));
        QCOMPARE(w->mail()._suggest_email_for_nip(rows), expected);
    }

    // "Wyślij nowe" offers the new invoices, and a send marks them e-mailed in the list at once and in
    // the store; the history lists the send and the address book and last address learn it.
    void send_new_marks_sent_invoices()
    {
        test::TempAppEnv env;
        test::SmtpDouble server(*_pki, open_relay());
        const QString today = QDate::currentDate().toString("dd.MM.yyyy");
        QString db_path;
        {
            ConfigManager config;
            use_double(config, server, *_pki);
            config.set(setting_key::ksef_active_nip, "7740001454");
            db_path = StoragePaths(config).get_database_path();
        }
        const Stored s = store_invoices(ConfigManager(), 3, today);
        {
            DatabaseManager db(db_path);
            QVERIFY(db.mark_multiple_as_printed({s.numbers[2]}));
            db.close_all();
        }
        test::RecordingUserInteraction ui;
        auto w = test::open_loaded_window(test::gate_free_services(&ui));
        QVERIFY(w);
        w->show();
        bool driven = false;
        connect(&w->mail(), &MailPart::dialog_opened, this, [&](EmailSendDialog* dialog) {
            QTimer::singleShot(0, dialog, [&, dialog] {
                driven = true;
                QCOMPARE(dialog->attachment_list()->count(), 4); // two new invoices and the summaries
                dialog->recipient_box()->setEditText("ksiegowosc@odbiorca.example");
                dialog->send_button()->click();
            });
        });
        w->btn_email_new->click();
        QVERIFY(driven);
        const QStringList mailed{s.numbers[0], s.numbers[1]};
        for (const QString& k : mailed)
            QVERIFY(!w->invoice_table().model().find(k)->value("emailed_at").toString().isEmpty());
        QVERIFY(w->invoice_table().model().find(s.numbers[2])->value("emailed_at").toString().isEmpty());
        QTRY_VERIFY(w->invoice_table().pending_status().empty());
        QCOMPARE(test::count_of(db_path, "SELECT COUNT(*) FROM invoices WHERE emailed_at IS NOT NULL"), qint64(2));

        const auto entries = EmailLogManager(db_path).get_log();
        QCOMPARE(entries.value.size(), size_t(1));
        QCOMPARE(entries.value[0].invoice_ksef_numbers, mailed);
        const Json book = w->config->get(setting_key::email_address_book);
        QVERIFY(book["7740001454"] == Json::array({"ksiegowosc@odbiorca.example"}));
        QVERIFY(w->config->get(setting_key::email_last_sent_to)["7740001454"] == Json("ksiegowosc@odbiorca.example"));
        QCOMPARE(ui.notices.last().title, QStringLiteral("Wysłano"));

        // Nothing new is left: the next click only says so.
        w->btn_email_new->click();
        QCOMPARE(ui.notices.last().text, QStringLiteral("Wszystkie faktury zostały już wysłane."));
    }
};

QTEST_MAIN(TestComposeSend)
#include "test_compose_send.moc"
