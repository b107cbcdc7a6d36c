#include "common/test_env.h"
#include "common/window_env.h"
#include "common/test_zip.h"
#include "gui/drop_zone.h"
#include "gui/import_threads.h"
#include "gui/main_window/main_window.h"
#include "utils/config_manager.h"

#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QUrl>
#include <QtTest>

using namespace mirelund;

namespace {

using test::read_all;

QString fixture(int n)
{
    return test::shared_fixture(QStringLiteral("invoices/fa3/FA3_example_%1.xml").arg(n));
}

// Copies of the first n FA (3) examples in a folder of the environment.
QStringList loose_copies(const test::TempAppEnv& env, int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << test::touch_file(env.path(QStringLiteral("in/FA3_example_%1.xml").arg(i)), read_all(fixture(i)));
    return out;
}

QString fixture_zip(const test::TempAppEnv& env, int n)
{
    std::vector<test::ZipEntry> entries;
    for (int i = 1; i <= n; ++i)
        entries.push_back({QStringLiteral("faktury/FA3_example_%1.xml").arg(i), read_all(fixture(i))});
    const QString path = env.path("faktury.zip");
    return test::make_zip(path, entries) ? path : QString();
}

QByteArray signed_request()
{
    return "<AuthTokenRequest xmlns=\"http://ksef.mf.gov.pl/auth/token/2.0\"><ContextIdentifier><Nip>5265877635</Nip>"
           "</ContextIdentifier><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignatureValue>AA"
           "</ds:SignatureValue></ds:Signature></AuthTokenRequest>";
}

// What the window showed and printed after imports.
struct Recorder
{
    QStringList boxes; // "title|text"
    std::vector<std::vector<Invoice>> printed;
};

std::unique_ptr<MainWindow> loaded_window(Recorder& rec)
{
    auto w = test::open_loaded_window();
    if (!w)
        return nullptr;
    w->_show_import_result = [&rec](const QString& title, const QString& text, bool) {
        rec.boxes << title + "|" + text;
    };
    w->_print_after_import = [&rec](const std::vector<Invoice>& records) { rec.printed.push_back(records); };
    return w;
}

QMimeData* mime_of(const QStringList& paths, const QList<QUrl>& extra = {})
{
    auto* mime = new QMimeData;
    QList<QUrl> urls = extra;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
}

} // namespace

class TestImportFlow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void selection_rule_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("zip");
        QTest::addColumn<QStringList>("xmls");
        QTest::newRow("two zips, three xmls: the first zip alone")
            << QStringList{"/a/1.xml", "/a/p1.zip", "/a/2.xml", "/a/p2.zip", "/a/3.xml"} << "/a/p1.zip"
            << QStringList();
        QTest::newRow("three xmls in drop order")
            << QStringList{"/a/c.xml", "/a/a.xml", "/a/b.xml"} << "" << QStringList{"/a/c.xml", "/a/a.xml", "/a/b.xml"};
        QTest::newRow("any letter case") << QStringList{"/a/FAKTURA.XML"} << "" << QStringList{"/a/FAKTURA.XML"};
        QTest::newRow("zip in any letter case")
            << QStringList{"/a/x.xml", "/a/Paczka.Zip"} << "/a/Paczka.Zip" << QStringList();
        QTest::newRow("other endings ignored")
            << QStringList{"/a/x.pdf", "/a/x.xml.txt", "/a/y.xml"} << "" << QStringList{"/a/y.xml"};
        QTest::newRow("nothing usable") << QStringList{"/a/x.pdf", "/a/zip", ""} << "" << QStringList();
    }
    void selection_rule()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, zip);
        QFETCH(QStringList, xmls);
        const DroppedFiles files = classify_dropped_files(paths);
        QCOMPARE(files.zip, zip);
        QCOMPARE(files.xmls, xmls);
    }

    // Remote URLs have no local path and match nothing.
    void remote_urls_are_ignored()
    {
        std::unique_ptr<QMimeData> mime(mime_of({}, {QUrl("https://example.invalid/paczka.zip")}));
        QVERIFY(local_drop_paths(mime.get()).isEmpty());
        DropZone zone(true);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        QVERIFY(!enter.isAccepted());
    }

    // A ZIP through the window: filed, stored, rendered, listed, reported and printed; the same archive
    // again reports duplicates and prints nothing.
    void zip_import_then_the_same_zip_again()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        w->config->set("print_after_import", true);
        const QString zip = fixture_zip(env, 3);

        w->load_zip(zip);
        QTRY_COMPARE(rec.boxes.size(), 1);
        QVERIFY2(rec.boxes[0].startsWith("Import zakończony|Zaimportowano 3 faktur z ZIP."), qPrintable(rec.boxes[0]));
        QCOMPARE(int(w->_all_invoices.size()), 3);
        QCOMPARE(rec.printed.size(), size_t(1));
        QCOMPARE(int(rec.printed[0].size()), 3);
        for (const Invoice& inv : rec.printed[0]) {
            QVERIFY(QFileInfo::exists(inv.pdf_path));
            QVERIFY(!w->db->get_invoice(inv.ksef_number).value->text(InvoiceColumn::pdf_path).isEmpty());
        }
        QTRY_VERIFY(w->findChildren<ImportThread*>().isEmpty());
        QVERIFY(w->findChildren<QProgressDialog*>().isEmpty() || !w->findChild<QProgressDialog*>()->isVisible());

        w->load_zip(zip);
        QTRY_COMPARE(rec.boxes.size(), 2);
        QVERIFY2(rec.boxes[1].startsWith("Import zakończony|Zaimportowano 0 faktur z ZIP."), qPrintable(rec.boxes[1]));
        QVERIFY(rec.boxes[1].contains("Pominięto faktury już zapisane w bazie (3)"));
        QCOMPARE(rec.printed.size(), size_t(1));
        QCOMPARE(int(w->_all_invoices.size()), 3);
    }

    // "Anuluj" during the second file: the run ends before the third; the two stored invoices get their
    // PDFs and are reported, nothing is printed.
    void cancel_stops_between_files()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        w->config->set("print_after_import", true);
        auto* worker = new XmlLoadingThread(loose_copies(env, 6), w->db.get(), w->config.get(), w.get());
        // The worker waits at its second file until the button was pressed on the GUI thread.
        MainWindow* window = w.get();
        connect(
            worker, &ImportThread::progress, window,
            [window](int current, int) {
                if (current == 2)
                    window->findChild<QProgressDialog*>()->findChild<QPushButton*>()->click(); // "Anuluj"
            },
            Qt::BlockingQueuedConnection);
        w->_start_import(worker, "Wczytywanie faktur XML...", "XML");
        QTRY_COMPARE(rec.boxes.size(), 1);
        QVERIFY2(rec.boxes[0].startsWith("Import zakończony|Import przerwany.\n\nZaimportowano 2 faktur z XML."),
                 qPrintable(rec.boxes[0]));
        QCOMPARE(w->db->get_total_count().value, qint64(2));
        QVERIFY(rec.printed.empty());
    }

    void failed_run_reports_its_error()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        const QString missing = env.path("brak.zip");
        w->load_zip(missing);
        QTRY_COMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0], "Błąd importu|Nie udało się wczytać ZIP:\n\nZIP file not found: " + missing);
        QVERIFY(w->_all_invoices.empty());
        QVERIFY(!w->_import_running);
    }

    // One signed authorisation request goes to enrolment and imports nothing; two of them are plain
    // files, reported as no invoice.
    void signed_authorisation_request_is_not_imported()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        const QString a = test::touch_file(env.path("in/KSeF_autoryzacja.xml"), signed_request());
        w->load_xmls({a});
        QVERIFY(w->findChildren<ImportThread*>().isEmpty());
        QVERIFY(w->statusBar->currentMessage().contains("wniosek autoryzacyjny KSeF"));
        QVERIFY(rec.boxes.isEmpty());

        const QString b = test::touch_file(env.path("in/KSeF_autoryzacja2.xml"), signed_request());
        w->load_xmls({a, b});
        QTRY_COMPARE(rec.boxes.size(), 1);
        QVERIFY(rec.boxes[0].startsWith("Import zakończony|Zaimportowano 0 faktur z XML."));
        QVERIFY(rec.boxes[0].contains("nie są fakturą FA (2)/FA (3) (2)"));
        QCOMPARE(w->db->get_total_count().value, qint64(0));
    }

    // Window drop, file dialog and drop zone click all end in the same import.
    void every_entry_point_imports()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        const QStringList xmls = loose_copies(env, 3);
        const QString zip = fixture_zip(env, 3);

        std::unique_ptr<QMimeData> mime(mime_of({env.path("notatka.txt"), xmls[0]}));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.get(), &drop);
        QTRY_COMPARE(rec.boxes.size(), 1);
        QVERIFY(rec.boxes[0].startsWith("Import zakończony|Zaimportowano 1 faktur z XML."));

        w->_choose_import_files = [&] { return QStringList{xmls[1], zip}; };
        w->_open_file_dialog();
        QTRY_COMPARE(rec.boxes.size(), 2);
        QVERIFY2(rec.boxes[1].startsWith("Import zakończony|Zaimportowano 2 faktur z ZIP."), qPrintable(rec.boxes[1]));

        w->_choose_import_files = [] { return QStringList(); }; // cancelled dialog
        w->_open_file_dialog();
        QVERIFY(w->findChildren<ImportThread*>().isEmpty());
        QCOMPARE(w->db->get_total_count().value, qint64(3));
    }

    void drop_zone_feedback_and_click()
    {
        DropZone zone(true);
        QCOMPARE(zone.minimumHeight(), 90);
        QCOMPARE(zone.objectName(), QString("dropZone"));
        QSignalSpy zips(&zone, &DropZone::zip_dropped);
        QSignalSpy xmls(&zone, &DropZone::xmls_dropped);

        std::unique_ptr<QMimeData> mime(mime_of({"/x/a.xml", "/x/b.zip"}));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(zone.styleSheet().contains("#10b981")); // before any palette arrived
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&zone, &leave);
        QVERIFY(zone.styleSheet().isEmpty());

        zone.update_palette(THEME_DARK);
        QCoreApplication::sendEvent(&zone, &enter);
        QVERIFY(zone.styleSheet().contains(THEME_DARK.dropzone_active_bg));
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &drop);
        QVERIFY(zone.styleSheet().isEmpty());
        QCOMPARE(zips.size(), 1);
        QCOMPARE(zips[0][0].toString(), QString("/x/b.zip"));

        zone.choose_files = [](QWidget*) { return QStringList{"/x/c.XML", "/x/d.xml"}; };
        QTest::mouseClick(&zone, Qt::RightButton);
        QCOMPARE(xmls.size(), 1);
        QCOMPARE(xmls[0][0].toStringList(), (QStringList{"/x/c.XML", "/x/d.xml"}));
    }

    void import_button_highlights_while_dragged_over()
    {
        ImportDropButton button("Importuj XML/ZIP");
        button.setObjectName("btnImportDrop");
        QSignalSpy xmls(&button, &ImportDropButton::xmls_dropped);
        std::unique_ptr<QMimeData> mime(mime_of({"/x/a.xml", "/x/b.txt", "/x/c.xml"}));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &enter);
        QVERIFY(button.hovering());
        QVERIFY(button.styleSheet().contains("3px dashed #10b981"));
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &drop);
        QVERIFY(!button.hovering());
        QVERIFY(button.styleSheet().isEmpty());
        QCOMPARE(xmls.size(), 1);
        QCOMPARE(xmls[0][0].toStringList(), (QStringList{"/x/a.xml", "/x/c.xml"}));
    }
};

QTEST_MAIN(TestImportFlow)
#include "test_import_flow.moc"
