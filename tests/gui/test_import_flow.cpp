/*
 * Exercises the invoice import path end to end through the main window: sorting dropped paths, ZIP
 * and loose XML imports, the off-thread PDF step, cancelling, closing the window while a worker
 * runs, files handed over from later starts, errors, and the drop zone and import button. The
 * window tests open a loaded window over gate-free services that report to a
 * RecordingUserInteraction, so each notice box is kept as a "title|text" string. They also
 * redirect print-after-import into a list. Imports finish on worker threads, so the tests wait
 * with QTRY_ macros until the summary box appears. Some tests drive the PDF step alone: they store
 * invoices with an InvoiceImporter and then call the import manager's finish handler the way a
 * finished import worker does.
 */
#include "common/gui/recording_user_interaction.h"
#include "common/gui/window_env.h"
#include "common/test_env.h"
#include "common/test_zip.h"
#include "gui/drop_zone.h"
#include "gui/import_pdf_thread.h"
#include "gui/import_threads.h"
#include "gui/main_window/main_window.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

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

// Path of the numbered shared FA (3) example; loose_copies and fixture_zip count n from 1.
QString fixture(int n)
{
    return test::shared_fixture(QStringLiteral("invoices/fa3/FA3_example_%1.xml").arg(n));
}

// Copies of the first n FA (3) examples in a folder of the environment.
QStringList loose_copies(const test::TempAppEnv& env, int n)
{
    QStringList out;
    // Paths come back in example order, so index 0 is example 1 and index k is example k+1.
    for (int i = 1; i <= n; ++i)
        out << test::touch_file(env.path(QStringLiteral("in/FA3_example_%1.xml").arg(i)), read_all(fixture(i)));
    return out;
}

// Packs the first n examples under a faktury/ folder into faktury.zip in the environment. Returns
// an empty string when make_zip fails.
QString fixture_zip(const test::TempAppEnv& env, int n)
{
    std::vector<test::ZipEntry> entries;
    for (int i = 1; i <= n; ++i)
        entries.push_back({QStringLiteral("faktury/FA3_example_%1.xml").arg(i), read_all(fixture(i))});
    // The name is fixed, so a second call in the same environment writes to the same file.
    const QString path = env.path("faktury.zip");
    return test::make_zip(path, entries) ? path : QString();
}

// Used by signed_authorisation_request_is_not_imported. That test expects one such file alone to
// open enrolment and import nothing, and two of them to be counted as files that are not FA (2)/FA
// (3) invoices.
QByteArray signed_request()
{
    return "<AuthTokenRequest xmlns=\"http://ksef.mf.gov.pl/auth/token/2.0\"><ContextIdentifier><Nip>5265877635</Nip>"
           "</ContextIdentifier><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignatureValue>AA"
           "</ds:SignatureValue></ds:Signature></AuthTokenRequest>";
}

// What the window showed and printed after imports.
struct Recorder
{
    // Holds the notices and file choices the window would have shown; boxes() reads its notices,
    // and tests queue answers for file dialogs in it.
    test::RecordingUserInteraction ui;
    // One entry per print_imported call, holding the invoices that call passed; it stays empty
    // when a run prints nothing.
    std::vector<std::vector<Invoice>> printed;
    // The boxes shown, "title|text".
    QStringList boxes() const
    {
        QStringList out;
        // Keeps the order in which the notices were shown, so boxes()[0] is the first box and
        // boxes()[1] the second.
        for (const auto& n : ui.notices)
            out << n.title + "|" + n.text;
        return out;
    }
};

// The print hook captures rec by reference, so rec must outlive the window. Every test declares
// rec before w, so w is destroyed first.
std::unique_ptr<MainWindow> loaded_window(Recorder& rec)
{
    auto w = test::open_loaded_window(test::gate_free_services(&rec.ui));
    // A window that failed to open comes back as null, and callers QVERIFY it before use.
    if (!w)
        return nullptr;
    w->imports().set_print_imported([&rec](const std::vector<Invoice>& records) { rec.printed.push_back(records); });
    return w;
}

// Stores the files the way an import worker does (no PDFs yet), for driving the window's PDF step directly.
ImportReport stored_without_pdfs(MainWindow& w, const QStringList& paths)
{
    // Built on the window's own database and on the storage folders its config names. Records
    // stored here are therefore the ones the window's PDF step, table and stored_pdf_path read.
    InvoiceImporter importer(*w.db, StoragePaths(*w.config).get_xml_storage_path(),
                             StoragePaths(*w.config).get_pdf_storage_path());
    // report.imported lists the stored invoices; cancel_during_the_pdf_step later looks each one
    // up to count PDFs.
    return importer.import_xmls(paths);
}

// Hands stored records to the window's PDF step as a finished import worker does; returns its PDF worker.
ImportPdfThread* start_pdf_step(MainWindow& w, const ImportReport& report, QProgressDialog* dialog)
{
    // The finish handler starts the PDF worker as a child of the import manager; findChild returns
    // that worker, or null if the handler started none.
    w.imports()._on_import_finished(report, dialog, "XML");
    return w.imports().findChild<ImportPdfThread*>();
}

// Returns an empty string both when the record can't be read and when it has no PDF path, so
// callers can't tell the two apart.
QString stored_pdf_path(MainWindow& w, const QString& ksef)
{
    const auto read = w.db->get_invoice(ksef);
    return read.success && read.value ? read.value->text(InvoiceColumn::pdf_path) : QString();
}

// The caller owns the returned object, and the tests wrap it in unique_ptr. Extra URLs come first,
// then one local-file URL per path in order.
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
    // Each row gives the dropped paths, the expected ZIP and the expected XML list. If any ZIP is
    // present, the first one wins alone and every XML is dropped. Otherwise the XMLs keep drop
    // order. Endings match in any letter case but must be the real final suffix.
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
        // "/a/zip" has no dot ending and the empty path matches nothing, so neither a ZIP nor an
        // XML comes out.
        QTest::newRow("nothing usable") << QStringList{"/a/x.pdf", "/a/zip", ""} << "" << QStringList();
    }
    void selection_rule()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, zip);
        QFETCH(QStringList, xmls);
        // Pure function on path strings; no files need to exist.
        const DroppedFiles files = classify_dropped_files(paths);
        QCOMPARE(files.zip, zip);
        QCOMPARE(files.xmls, xmls);
    }

    // Remote URLs have no local path and match nothing.
    void remote_urls_are_ignored()
    {
        // The only URL is remote, so no local path comes out and the zone refuses the drag.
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
        // Printing is switched on so that rec.printed shows whether each run printed.
        w->config->set(setting_key::print_after_import, true);
        const QString zip = fixture_zip(env, 3);

        // load_zip returns before the worker ends; the summary box appears only after the whole
        // run, PDFs included, so QTRY_COMPARE waits for it.
        w->imports().load_zip(zip);
        QTRY_COMPARE(rec.boxes().size(), 1);
        QVERIFY2(rec.boxes()[0].startsWith("Import zakończony|Zaimportowano 3 faktur z ZIP."),
                 qPrintable(rec.boxes()[0]));
        QCOMPARE(int(w->invoice_table().model().all_rows().size()), 3);
        QCOMPARE(rec.printed.size(), size_t(1));
        QCOMPARE(int(rec.printed[0].size()), 3);
        for (const Invoice& inv : rec.printed[0]) {
            // Each printed invoice already has its PDF on disk and its path stored, which shows
            // printing waits for the PDF step.
            QVERIFY(QFileInfo::exists(inv.pdf_path));
            QVERIFY(!w->db->get_invoice(inv.ksef_number).value->text(InvoiceColumn::pdf_path).isEmpty());
        }
        // The worker and the dialog are removed after the run ends, so these checks poll until
        // both are gone.
        QTRY_VERIFY(w->imports().findChildren<ImportThread*>().isEmpty());
        QTRY_VERIFY(w->findChildren<QProgressDialog*>().isEmpty()); // closed and gone

        // The same archive again: all 3 are duplicates, 0 are imported, and rec.printed stays at 1
        // because a run with nothing new prints nothing.
        w->imports().load_zip(zip);
        QTRY_COMPARE(rec.boxes().size(), 2);
        QVERIFY2(rec.boxes()[1].startsWith("Import zakończony|Zaimportowano 0 faktur z ZIP."),
                 qPrintable(rec.boxes()[1]));
        QVERIFY(rec.boxes()[1].contains("Pominięto faktury już zapisane w bazie (3)"));
        QCOMPARE(rec.printed.size(), size_t(1));
        QCOMPARE(int(w->invoice_table().model().all_rows().size()), 3);
    }

    // "Anuluj" during the second file: the run ends before the third; the two stored invoices get their
    // PDFs and are reported, nothing is printed.
    void cancel_stops_between_files()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        w->config->set(setting_key::print_after_import, true);
        // Six files, so a stop after the second leaves a clear gap from a full run; the worker
        // gets the window as its parent.
        auto* worker = new XmlLoadingThread(loose_copies(env, 6), w->db.get(), w->config.get(), w.get());
        // The worker waits at its second file until the button was pressed on the GUI thread.
        MainWindow* window = w.get();
        // With BlockingQueuedConnection the worker thread blocks until the slot has run on the GUI
        // thread. The cancel click therefore lands before the worker moves on to file 3, and the
        // widget is touched only from the GUI thread.
        connect(
            worker, &ImportThread::progress, window,
            [window](int current, int) {
                if (current == 2)
                    window->findChild<QProgressDialog*>()->findChild<QPushButton*>()->click(); // "Anuluj"
            },
            Qt::BlockingQueuedConnection);
        // Starts the prepared worker directly. The dialog label is given here, and "XML" names the
        // source in the summary text.
        w->imports()._start_import(worker, "Wczytywanie faktur XML...", "XML");
        QTRY_COMPARE(rec.boxes().size(), 1);
        QVERIFY2(rec.boxes()[0].startsWith("Import zakończony|Import przerwany.\n\nZaimportowano 2 faktur z XML."),
                 qPrintable(rec.boxes()[0]));
        // Two files were stored before the stop, and they stay stored: the count is 2 of 6.
        QCOMPARE(w->db->get_total_count().value, qint64(2));
        QVERIFY(rec.printed.empty());
    }

    // The PDFs are made by a named worker while the GUI thread goes on; the summary and the printing wait
    // until every PDF exists.
    void pdfs_are_made_off_the_gui_thread()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        w->config->set(setting_key::print_after_import, true);
        // The three invoices are stored synchronously, so the PDF step below is the only work
        // still running.
        const ImportReport report = stored_without_pdfs(*w, loose_copies(env, 3));
        QCOMPARE(int(report.imported.size()), 3);
        auto* worker = start_pdf_step(*w, report, new QProgressDialog(w.get()));
        QVERIFY(worker);
        QCOMPARE(worker->objectName(), QString("ImportPdfThread"));
        // Registered with the store's workers, so a quit or a store change stops and waits for it.
        const QList<NamedThread> workers = w->lifecycle()._store_workers();
        QVERIFY(
            std::any_of(workers.begin(), workers.end(), [worker](const NamedThread& n) { return n.thread == worker; }));
        // Just after the start nothing has been shown or printed, so the GUI thread came back
        // before the worker finished.
        QVERIFY(rec.boxes().isEmpty());
        QVERIFY(rec.printed.empty());
        QVERIFY(w->imports().import_running()); // a new import stays refused while the PDFs are made

        // The summary appears only after all three PDFs exist.
        QTRY_COMPARE(rec.boxes().size(), 1);
        QVERIFY2(rec.boxes()[0].startsWith("Import zakończony|Zaimportowano 3 faktur z XML."),
                 qPrintable(rec.boxes()[0]));
        QCOMPARE(rec.printed.size(), size_t(1));
        for (const Invoice& inv : rec.printed[0]) {
            QVERIFY(QFileInfo::exists(inv.pdf_path));
            // The path stored in the database matches the one the printed invoice carries.
            QCOMPARE(stored_pdf_path(*w, inv.ksef_number), inv.pdf_path);
        }
        // The running flag clears once the summary has been shown.
        QVERIFY(!w->imports().import_running());
        QTRY_VERIFY(w->imports().findChildren<ImportPdfThread*>().isEmpty());
    }

    // "Anuluj" during the PDF step stops before the next invoice: the invoices stay stored, those without
    // a PDF are named in the summary, and nothing is printed.
    void cancel_during_the_pdf_step()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        w->config->set(setting_key::print_after_import, true);
        const ImportReport report = stored_without_pdfs(*w, loose_copies(env, 5));
        // The dialog is built with an explicit cancel button, so findChild<QPushButton*> in the
        // slot finds that button.
        auto* dialog = new QProgressDialog(QString(), QStringLiteral("Anuluj"), 0, 100, w.get());
        auto* worker = start_pdf_step(*w, report, dialog);
        QVERIFY(worker);
        // The worker is held at its second invoice until "Anuluj" was pressed on the GUI thread.
        QPointer<QProgressDialog> box(dialog);
        // This blocks the worker at invoice 2 the same way as in cancel_stops_between_files.
        connect(
            worker, &ImportPdfThread::progress, w.get(),
            [box](int current, int, const QString&) {
                if (current == 2 && box)
                    box->findChild<QPushButton*>()->click(); // "Anuluj"
            },
            Qt::BlockingQueuedConnection);

        QTRY_COMPARE(rec.boxes().size(), 1);
        const QString& text = rec.boxes()[0];
        QVERIFY2(text.startsWith("Import zakończony|Import przerwany.\n\nZaimportowano 5 faktur z XML."),
                 qPrintable(text));
        // Five invoices are stored, two PDFs are made before the stop, and 5 - 2 = 3 are left
        // without a PDF.
        QVERIFY2(text.contains("Generowanie PDF przerwane: 3 faktur bez PDF"), qPrintable(text));
        QVERIFY(rec.printed.empty());
        QCOMPARE(w->db->get_total_count().value, qint64(5));
        int with_pdf = 0;
        // Counts the stored invoices whose record has a PDF path, using the report from before the
        // PDF step.
        for (const Invoice& inv : report.imported)
            with_pdf += stored_pdf_path(*w, inv.ksef_number).isEmpty() ? 0 : 1;
        QCOMPARE(with_pdf, 2);
    }

    // Closing the window while the PDF worker runs stops and waits for it before the store goes.
    void window_destroyed_during_the_pdf_step()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        const ImportReport report = stored_without_pdfs(*w, loose_copies(env, 4));
        // The QPointer turns null once the worker object is deleted, which the check after reset
        // relies on.
        QPointer<ImportPdfThread> worker = start_pdf_step(*w, report, new QProgressDialog(w.get()));
        QVERIFY(worker && worker->isRunning());
        // Destroying the window must stop the running worker, wait for it and delete it. A null
        // pointer and no summary box show it ended without reporting.
        w.reset();
        QVERIFY(worker.isNull());
        QVERIFY(rec.boxes().isEmpty());
    }

    // Files handed over by later starts: the minimised window comes back, files of other kinds are left
    // alone, and a file that arrives during an import waits for it instead of being lost.
    void handed_files_restore_the_window_and_wait_their_turn()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        // Handed files are only taken once the import side reports it is open, so the test waits
        // for that first.
        QTRY_VERIFY(w->imports().handed_files_open());
        w->showMinimized();
        QVERIFY(w->isMinimized());

        // A .txt file still brings the minimised window back, but it starts no import.
        w->open_handed_file(test::touch_file(env.path("in/notatka.txt")));
        QVERIFY(w->isVisible());
        QVERIFY(!w->isMinimized());
        QVERIFY(!w->imports().import_running());

        const QStringList xmls = loose_copies(env, 2);
        w->showMinimized();
        // The first XML restores the window and starts an import at once.
        w->open_handed_file(xmls[0]);
        QVERIFY(!w->isMinimized());
        QVERIFY(w->imports().import_running());
        // This file is queued behind the running import. Both then finish as separate runs, giving
        // two boxes of 1 invoice each and 2 in total.
        w->open_handed_file(xmls[1]); // during the first import
        QTRY_COMPARE(rec.boxes().size(), 2);
        QVERIFY2(rec.boxes()[0].startsWith("Import zakończony|Zaimportowano 1 faktur z XML."),
                 qPrintable(rec.boxes()[0]));
        QVERIFY2(rec.boxes()[1].startsWith("Import zakończony|Zaimportowano 1 faktur z XML."),
                 qPrintable(rec.boxes()[1]));
        QCOMPARE(w->db->get_total_count().value, qint64(2));
    }

    void failed_run_reports_its_error()
    {
        test::TempAppEnv env;
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        const QString missing = env.path("brak.zip");
        // The path does not exist, so the run fails. The error box carries the worker's message
        // after the fixed prefix, and nothing is stored.
        w->imports().load_zip(missing);
        QTRY_COMPARE(rec.boxes().size(), 1);
        QCOMPARE(rec.boxes()[0], "Błąd importu|Nie udało się wczytać ZIP:\n\nZIP file not found: " + missing);
        QVERIFY(w->invoice_table().model().all_rows().empty());
        QVERIFY(!w->imports().import_running());
    }

    // One signed authorisation request goes to enrolment and imports nothing; two of them are plain
    // files, reported as no invoice.
    void signed_authorisation_request_is_not_imported()
    {
        test::TempAppEnv env;
        // Set through a separate ConfigManager before the window opens, pointing at a local port
        // with nothing listening, so enrolment has no server to reach.
        ConfigManager().set(setting_key::ksef_api_url_prod, "https://127.0.0.1:9"); // nothing listens
        Recorder rec;
        auto w = loaded_window(rec);
        QVERIFY(w);
        const QString a = test::touch_file(env.path("in/KSeF_autoryzacja.xml"), signed_request());
        // Enrolment starts with its progress dialog, which the user closes at once.
        bool enrolment_shown = false;
        // load_xmls with a single signed request waits in a modal dialog. This timer fires inside
        // that loop every 20 ms and closes the enrolment dialog.
        QTimer closer;
        connect(&closer, &QTimer::timeout, &closer, [&] {
            QWidget* d = QApplication::activeModalWidget();
            if (d && d->windowTitle() == QStringLiteral("Generowanie certyfikatu KSeF")) {
                enrolment_shown = true;
                // Rejecting acts like the user closing the dialog, which lets load_xmls return.
                qobject_cast<QDialog*>(d)->reject();
            }
        });
        closer.start(20);
        w->imports().load_xmls({a});
        closer.stop();
        QVERIFY(enrolment_shown);
        // Enrolment starts no import worker and shows no summary box.
        QVERIFY(w->imports().findChildren<ImportThread*>().isEmpty());
        QVERIFY(rec.boxes().isEmpty());

        const QString b = test::touch_file(env.path("in/KSeF_autoryzacja2.xml"), signed_request());
        // Two signed requests don't go to enrolment. Both are read as files, reported as not FA
        // (2)/FA (3), and 0 are stored.
        w->imports().load_xmls({a, b});
        QTRY_COMPARE(rec.boxes().size(), 1);
        QVERIFY(rec.boxes()[0].startsWith("Import zakończony|Zaimportowano 0 faktur z XML."));
        QVERIFY(rec.boxes()[0].contains("nie są fakturą FA (2)/FA (3) (2)"));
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

        // The drag is accepted because one path is usable; the .txt is skipped and only xmls[0] is
        // imported.
        std::unique_ptr<QMimeData> mime(mime_of({env.path("notatka.txt"), xmls[0]}));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.get(), &drop);
        QTRY_COMPARE(rec.boxes().size(), 1);
        QVERIFY(rec.boxes()[0].startsWith("Import zakończony|Zaimportowano 1 faktur z XML."));

        // Queues the answer for the next file dialog. XML plus ZIP picks the ZIP alone: of its 3
        // invoices, example 1 is already stored, so 2 are new.
        rec.ui.chosen_files.push_back({xmls[1], zip});
        w->imports()._open_file_dialog();
        QCOMPARE(rec.ui.choices.last().title, QStringLiteral("Wybierz pliki faktur"));
        QTRY_COMPARE(rec.boxes().size(), 2);
        QVERIFY2(rec.boxes()[1].startsWith("Import zakończony|Zaimportowano 2 faktur z ZIP."),
                 qPrintable(rec.boxes()[1]));

        // With no answer queued, the recorder returns nothing and the dialog counts as cancelled.
        // choices grows to 2 and no worker starts.
        w->imports()._open_file_dialog(); // nothing queued: the dialog is cancelled
        QCOMPARE(rec.ui.choices.size(), 2);
        QVERIFY(w->imports().findChildren<ImportThread*>().isEmpty());
        // 1 from the drop plus 2 from the ZIP gives 3 stored.
        QCOMPARE(w->db->get_total_count().value, qint64(3));
    }

    void drop_zone_feedback_and_click()
    {
        test::RecordingUserInteraction ui;
        // Uses the recording interaction so the click below opens the recorded chooser instead of
        // a real dialog.
        DropZone zone(true, nullptr, ui);
        QCOMPARE(zone.minimumHeight(), 90);
        QCOMPARE(zone.objectName(), QString("dropZone"));
        QSignalSpy zips(&zone, &DropZone::zip_dropped);
        QSignalSpy xmls(&zone, &DropZone::xmls_dropped);

        std::unique_ptr<QMimeData> mime(mime_of({"/x/a.xml", "/x/b.zip"}));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        QVERIFY(enter.isAccepted());
        // Before update_palette is called, the highlight uses the built-in green.
        QVERIFY(zone.styleSheet().contains("#10b981")); // before any palette arrived
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&zone, &leave);
        QVERIFY(zone.styleSheet().isEmpty());

        // After a palette arrives, the highlight takes its background from that palette.
        zone.update_palette(THEME_DARK);
        QCoreApplication::sendEvent(&zone, &enter);
        QVERIFY(zone.styleSheet().contains(THEME_DARK.dropzone_active_bg));
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        // A drop of one XML and one ZIP emits only zip_dropped with the ZIP, and it clears the
        // highlight.
        QCoreApplication::sendEvent(&zone, &drop);
        QVERIFY(zone.styleSheet().isEmpty());
        QCOMPARE(zips.size(), 1);
        QCOMPARE(zips[0][0].toString(), QString("/x/b.zip"));

        ui.chosen_files.push_back({"/x/c.XML", "/x/d.xml"});
        // A right-button click opens the chooser too; the chosen files come back through
        // xmls_dropped in order, the upper-case .XML included.
        QTest::mouseClick(&zone, Qt::RightButton);
        QCOMPARE(ui.choices.size(), 1);
        QCOMPARE(ui.choices[0].title, QString("Wybierz pliki faktur"));
        QCOMPARE(ui.choices[0].filter, QString("Pliki KSeF (*.zip *.xml);;ZIP Files (*.zip);;XML Files (*.xml)"));
        QCOMPARE(xmls.size(), 1);
        QCOMPARE(xmls[0][0].toStringList(), (QStringList{"/x/c.XML", "/x/d.xml"}));
    }

    void import_button_highlights_while_dragged_over()
    {
        // The button filters a drop to its XMLs in order, so the .txt is left out of xmls_dropped.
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
