#include "common/db_test_util.h"
#include "common/gui/recording_user_interaction.h"
#include "common/gui/window_env.h"
#include "common/test_env.h"
#include "gui/main_window/main_window.h"
#include "gui/table_columns.h"
#include "print/pdf_printer.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QPdfDocument>
#include <QPrinter>
#include <QSemaphore>
#include <QTableWidget>
#include <QtTest>

using namespace mirelund;

namespace {

const QString K0 = "5265877635-20260201-000000-AB";
const QString K1 = "5265877635-20260201-000001-AB";
const QString K2 = "5265877635-20260201-000002-AB";
const QString K3 = "5265877635-20260201-000003-AB";

struct StoredInvoice
{
    QString ksef;
    bool has_xml = true;
    bool printed = false;
};

// Where the store says an invoice's XML is: inside the XML root, as the importers file them.
QString xml_file(const QString& ksef)
{
    return StoragePaths(ConfigManager()).get_xml_storage_path() + "/5265877635/202602/" + ksef + ".xml";
}

// The window's own store: each invoice issued today, with a copy of an example XML (or a path to a
// file that does not exist).
QString make_store(const std::vector<StoredInvoice>& invoices)
{
    ConfigManager config;
    // The files are laid out as they are now: no storage-layout migration is offered at start.
    for (const char* flag :
         {setting_key::migrated_to_yyyymm, setting_key::migrated_to_split_storage, setting_key::migrated_to_nip_storage,
          setting_key::migrated_to_local_files, setting_key::migrated_to_pdf_subfolder})
        config.set(flag, true);
    const QString path = StoragePaths(config).get_database_path();
    DatabaseManager db(path);
    int n = 0;
    for (const StoredInvoice& inv : invoices) {
        InvoiceRecord record = test::make_invoice(inv.ksef, QDate::currentDate().toString("dd.MM.yyyy"));
        record.xml_path = xml_file(inv.ksef);
        if (inv.has_xml) {
            QDir().mkpath(QFileInfo(record.xml_path).absolutePath());
            QFile::copy(test::shared_fixture(QStringLiteral("invoices/fa3/FA3_example_%1.xml").arg(++n)),
                        record.xml_path);
        }
        db.insert_invoice(record);
        if (inv.printed)
            db.mark_multiple_as_printed({inv.ksef});
    }
    db.close_all();
    return path;
}

QStringList unprinted_in_store(const QString& path)
{
    auto conn = SqliteDb::open(path, 5000, SqliteDb::OpenMode::read_only);
    Statement st = conn->prepare("SELECT ksef_number FROM invoices WHERE printed_at IS NULL ORDER BY ksef_number");
    QStringList out;
    while (st.step())
        out << st.text(0);
    return out;
}

// Everything the window showed or asked, and every PDF its printer wrote.
struct Desk
{
    test::RecordingUserInteraction ui; // answers "yes" unless set otherwise
    QList<QByteArray> printouts;
    int prepared = 0;
    int print_calls = 0;
    bool cancel_dialog = false;
    // Runs inside each print call, before the page goes out; false makes the printer fail.
    std::function<bool(int call)> on_print;
    QTemporaryDir dir;

    Desk() { ui.default_answer = true; }

    // "ask:<title>" for each question (they all come first here), then "ok:<title>" for each
    // information box and "failure:<title>" for each warning.
    QStringList boxes() const
    {
        QStringList out;
        for (const Question& q : ui.questions)
            out << "ask:" + q.title;
        for (const auto& n : ui.notices)
            out << (n.kind == NoticeKind::Information ? "ok:" : "failure:") + n.title;
        return out;
    }
    QStringList texts() const
    {
        QStringList out;
        for (const auto& n : ui.notices)
            out << n.text;
        return out;
    }

    void attach(MainWindow& w)
    {
        PrintPart::Devices devices;
        devices.prepare_printer = [this](QPrinter& printer) {
            ++prepared;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(dir.filePath("printer.pdf"));
            return !cancel_dialog;
        };
        devices.print_pdf_file = [this](const QString& pdf, QPrinter& printer) {
            const int call = ++print_calls;
            if (on_print && !on_print(call))
                return false;
            if (!print_pdf(pdf, &printer))
                return false;
            QFile out(printer.outputFileName());
            if (!out.open(QIODevice::ReadOnly))
                return false;
            printouts << out.readAll();
            out.close();
            out.remove();
            return true;
        };
        w.print().set_devices(std::move(devices));
    }
};

std::unique_ptr<MainWindow> loaded_window(Desk& desk)
{
    auto w = test::open_loaded_window(test::gate_free_services(&desk.ui));
    if (w)
        desk.attach(*w);
    return w;
}

// The printout is the rasterised invoice: pages as the generated PDF has them, with ink on page 1.
bool looks_like_invoice(const QByteArray& pdf)
{
    QTemporaryFile file;
    if (!file.open())
        return false;
    file.write(pdf);
    file.flush();
    QPdfDocument doc;
    if (doc.load(file.fileName()) != QPdfDocument::Error::None || doc.pageCount() < 2)
        return false;
    const QImage page = doc.render(0, QSize(150, 212)).convertToFormat(QImage::Format_RGB32);
    int dark = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            dark += qGray(page.pixel(x, y)) < 128;
    return dark > 100;
}

void drain_writer(MainWindow& w)
{
    w.db->submit_write([] { return WriteResult(); }).waitForFinished();
}

} // namespace

class TestPrintWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // "Drukuj nowe" prints every unprinted invoice to the PDF printer; exactly those that came out are
    // marked, at once in the list and then in the store.
    void print_new_marks_exactly_the_printed()
    {
        test::TempAppEnv env;
        const QString path = make_store({{K0}, {K1, true, true}, {K2, false}, {K3}});
        Desk desk;
        const auto w = loaded_window(desk);
        QVERIFY(w);
        w->on_print_new();
        QCOMPARE(desk.printouts.size(), 2);
        for (const QByteArray& pdf : desk.printouts)
            QVERIFY(looks_like_invoice(pdf));
        QCOMPARE(desk.boxes(), QStringList{"ok:Drukowanie zakończone"});
        QCOMPARE(desk.texts().last(), "Wysłano do drukarki: 2\n\n\nBłędy (1):\n" + K2 + ": brak pliku XML");
        for (const QString& k : {K0, K3})
            QVERIFY(!w->invoice_table().model().find(k)->value("printed_at").isNull());
        QVERIFY(w->invoice_table().model().find(K2)->value("printed_at").isNull());
        QTRY_VERIFY(w->invoice_table().pending_status().empty());
        QCOMPARE(unprinted_in_store(path), QStringList{K2});
    }

    // The run stops short after two invoices went out (the printer fails on the third): the two are
    // in the store already while the third is being printed, and a second request meanwhile starts no
    // run of its own.
    void interrupted_run_keeps_the_marks_of_the_printed()
    {
        test::TempAppEnv env;
        const QString path = make_store({{K0}, {K1}, {K2}, {K3}});
        Desk desk;
        const auto w = loaded_window(desk);
        QVERIFY(w);
        QStringList unprinted_at_third;
        int prints_after_second_request = -1;
        desk.on_print = [&](int call) {
            if (call != 3)
                return true;
            drain_writer(*w);
            unprinted_at_third = unprinted_in_store(path);
            w->on_print_new();
            prints_after_second_request = desk.printouts.size();
            return false;
        };
        w->on_print_new();
        QCOMPARE(unprinted_at_third.size(), 2);
        QCOMPARE(prints_after_second_request, 2);
        QCOMPARE(desk.prepared, 1);
        QCOMPARE(desk.print_calls, 4);
        QCOMPARE(desk.printouts.size(), 3);
        QTRY_VERIFY(w->invoice_table().pending_status().empty());
        const QStringList left = unprinted_in_store(path);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left, QStringList{unprinted_at_third.first()});
        QCOMPARE(desk.texts().last(), "Wysłano do drukarki: 3\n\n\nBłędy (1):\n" + left.first() +
                                          ": błąd drukowania PDF (szczegóły w logach --debug)");
    }

    // A printed mark still waiting for the writer keeps its invoice out of "Drukuj nowe".
    void pending_printed_mark_is_not_printed_again()
    {
        test::TempAppEnv env;
        const QString path = make_store({{K0}, {K1}});
        Desk desk;
        const auto w = loaded_window(desk);
        QVERIFY(w);
        QSemaphore gate;
        w->db->submit_write([&gate] {
            gate.acquire();
            return WriteResult();
        });
        w->status()._mark_as_printed_without_printing({K0});
        w->on_print_new();
        QCOMPARE(desk.printouts.size(), 1);
        QCOMPARE(desk.texts().last(), QString("Wysłano do drukarki: 1"));
        gate.release();
        QTRY_VERIFY(w->invoice_table().pending_status().empty());
        QVERIFY(unprinted_in_store(path).isEmpty());
    }

    void nothing_to_print_or_dialog_cancelled()
    {
        test::TempAppEnv env;
        const QString path = make_store({{K0, true, true}});
        Desk desk;
        const auto w = loaded_window(desk);
        QVERIFY(w);
        w->on_print_new();
        QCOMPARE(desk.boxes(), QStringList{"ok:Brak faktur"});
        QCOMPARE(desk.texts(), QStringList{"Nie ma nowych faktur do wydruku."});
        QCOMPARE(desk.prepared, 0);

        desk.cancel_dialog = true;
        w->invoice_table().table().selectAll();
        w->on_print_selected();
        QCOMPARE(desk.prepared, 1);
        QCOMPARE(desk.printouts.size(), 0);
        QCOMPARE(desk.boxes().size(), 1); // no summary after a cancelled dialog
        w->invoice_table().table().clearSelection();
        w->on_print_selected();
        QCOMPARE(desk.boxes().last(), QString("failure:Brak zaznaczenia"));
    }

    // Deleting asks first, runs on the writer and reports what the store did: the count on success
    // (ticked rows win over highlighted ones), the failure when the store refuses. Files stay.
    void delete_selected_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<int>("left");
        QTest::newRow("deleted") << true << false << QStringList{"ask:Potwierdź usunięcie", "ok:Usunięto"} << 1;
        QTest::newRow("declined") << false << false << QStringList{"ask:Potwierdź usunięcie"} << 2;
        QTest::newRow("store refuses") << true << true
                                       << QStringList{"ask:Potwierdź usunięcie", "failure:Błąd usuwania"} << 2;
    }
    void delete_selected()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, refuse);
        QFETCH(QStringList, boxes);
        QFETCH(int, left);
        test::TempAppEnv env;
        const QString path = make_store({{K0}, {K1}});
        if (refuse) {
            auto conn = SqliteDb::open(path, 5000, SqliteDb::OpenMode::read_write);
            conn->exec("CREATE TRIGGER refuse BEFORE DELETE ON invoices BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        Desk desk;
        desk.ui.default_answer = confirm;
        const auto w = loaded_window(desk);
        QVERIFY(w);
        QCOMPARE(w->invoice_table().table().rowCount(), 2);
        w->invoice_table().table().selectAll(); // highlights and ticks both rows
        {
            const QSignalBlocker block(&w->invoice_table().table());
            w->invoice_table().table().item(1, COL_CHECKBOX)->setCheckState(Qt::Unchecked);
        }
        const QString ticked = w->invoice_table()._get_ksef_number(0);
        w->on_delete_selected();
        QTRY_COMPARE(desk.boxes(), boxes);
        if (confirm && !refuse)
            QCOMPARE(desk.texts().last(), QString("✅ Usunięto 1 faktur z bazy danych."));
        if (refuse)
            QVERIFY(desk.texts().last().contains("refused"));
        QCOMPARE(test::count_of(path, "SELECT COUNT(*) FROM invoices"), qint64(left));
        QTRY_COMPARE(w->invoice_table().table().rowCount(), left);
        QCOMPARE((w->invoice_table().model().find(ticked) != nullptr), left == 2);
        QVERIFY(QFileInfo::exists(xml_file(K0)));
    }
};

QTEST_MAIN(TestPrintWindow)
#include "test_print_window.moc"
