/*
 * Drives the files component of a loaded main window and checks what reaches the desktop:
 * previewing PDF and XML files, drawing missing PDFs alone or in a batch, packing XML files into a
 * zip, browsing PDF folders, the PDF browser and the invoice information sheet. Each test creates
 * a TempAppEnv first and then a Fixture, which reads its config and storage paths, writes invoices
 * dated today into the database and plants files under the XML and PDF roots. The window is then
 * opened with services that send every question, notice, file choice and open call into a
 * Recorder. Tests call the underscored methods of files() directly and compare the recorded
 * notices, opened paths and question counts. PDF drawing runs on a worker thread, so those tests
 * wait with QTRY macros for up to 60 seconds.
 */
#include "common/db_test_util.h"
#include "common/gui/recording_user_interaction.h"
#include "common/gui/window_env.h"
#include "common/test_env.h"
#include "common/zip_readback.h"
#include "gui/main_window/main_window.h"
#include "gui/metrics_window.h"
#include "gui/pdf_browser_dialog.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <zip.h>

using namespace mirelund;

namespace {

// Owner folder under both storage roots. Every invoice the Fixture files goes under OWNER/yyyyMM,
// and the browse test sets it as the active NIP.
const QString OWNER = "7740001454";

// Issue date of every fixture invoice, in the dd.MM.yyyy form passed to make_invoice. It is read
// each time it is called.
QString today()
{
    return QDate::currentDate().toString("dd.MM.yyyy");
}

// Month subfolder below the owner folder. For example, March 2026 gives "202603", so the files
// land in root/OWNER/202603.
QString month()
{
    return QDate::currentDate().toString("yyyyMM");
}

// What the window showed and handed to the desktop; its questions are answered "yes" unless set otherwise.
struct Recorder
{
    // Holds the recorded notices, questions, file choices and open calls. Tests also queue answers
    // here, such as chosen_paths for the save dialog.
    test::RecordingUserInteraction ui;

    // Any question is answered yes by default. open_path_refusals turns this to false after the
    // window loads, so any question offered during its preview is declined.
    Recorder() { ui.default_answer = true; }
    QStringList notes() const { return ui.notice_lines(); } // "kind|title|text"
    // Files given to the default application.
    QStringList opened() const
    {
        // Keeps only the calls that go to the default application. File-manager calls are left to
        // shown().
        QStringList paths;
        for (const auto& o : ui.opened)
            if (!o.in_file_manager)
                paths << o.path;
        return paths;
    }
    // File-manager calls, "path" or "path (select)".
    QStringList shown() const
    {
        // For example, a call for "/r/a.pdf" that asks for the file to be selected comes back as
        // "/r/a.pdf (select)".
        QStringList paths;
        for (const auto& o : ui.opened)
            if (o.in_file_manager)
                paths << o.path + (o.select_file ? " (select)" : "");
        return paths;
    }
    // Number of yes/no questions asked so far. Tests use it to tell a single regeneration (no
    // question) from a batch (one question).
    int questions() const { return static_cast<int>(ui.questions.size()); }
    QString last_title() const { return ui.last_title(); }
};

// Invoices issued today (inside the list's default filter); `xml` files an example XML for the
// invoice under the XML root, `pdf` a PDF under the PDF root.
struct Fixture
{
    // Members initialise in declaration order, so paths is built from config, and db_path is taken
    // from paths once paths exists.
    ConfigManager config;
    const StoragePaths paths{config};
    QString db_path = paths.get_database_path();

    // Example: an XML root of /x gives /x/OWNER/202603 in March 2026. A non-empty xml_name adds
    // one more subfolder to this in add().
    QString xml_dir() const { return paths.get_xml_storage_path() + "/" + OWNER + "/" + month(); }
    QString pdf_dir() const { return paths.get_pdf_storage_path() + "/" + OWNER + "/" + month(); }

    // Opens its own DatabaseManager, builds an invoice dated today, optionally copies
    // FA3_example_<example>.xml and touches a PDF, then inserts the record. When xml_name is
    // given, the XML goes into a subfolder named after the last two characters of k. This lets two
    // invoices store files with the same name, provided their keys end differently.
    void add(const QString& k, bool xml, bool pdf, const QString& xml_name = QString(), int example = 1,
             const QString& stored_pdf = QString(), const QString& stored_xml = QString())
    {
        DatabaseManager db(db_path);
        InvoiceRecord inv = test::make_invoice(k, today());
        if (xml) {
            const QString dir = xml_dir() + (xml_name.isEmpty() ? QString() : "/" + k.right(2));
            QDir().mkpath(dir);
            const QString path = dir + "/" + (xml_name.isEmpty() ? k + ".xml" : xml_name);
            QFile::copy(test::shared_fixture(QStringLiteral("invoices/fa3/FA3_example_%1.xml").arg(example)), path);
            inv.xml_path = path;
        } else {
            // Without xml, the record still carries an XML path, but no file is ever written
            // there, so the invoice looks as if its source XML was lost.
            inv.xml_path = xml_dir() + "/" + k + "-missing.xml";
        }
        if (pdf)
            inv.pdf_path = test::touch_file(pdf_dir() + "/" + k + ".pdf", "%PDF-1.4");
        // The overrides are tested with isNull, not isEmpty. The default QString() keeps the
        // computed path, while any string passed explicitly replaces it. This is how tests store
        // paths outside the roots or relative to them.
        if (!stored_pdf.isNull())
            inv.pdf_path = stored_pdf;
        if (!stored_xml.isNull())
            inv.xml_path = stored_xml;
        db.insert_invoice(inv);
        // Each add closes its own connection, so nothing keeps the database open when the window
        // loads it.
        db.close_all();
    }
};

// The services route all user interaction into rec.ui. Callers QVERIFY the returned pointer before
// use.
std::unique_ptr<MainWindow> loaded_window(Recorder& rec)
{
    return test::open_loaded_window(test::gate_free_services(&rec.ui));
}

// Scans the visible table by key and returns -1 if the key is absent. Tests look rows up by key
// because the table's row order need not match insertion order.
int row_of(MainWindow& w, const QString& k)
{
    for (int r = 0; r < w.invoice_table().table().rowCount(); ++r)
        if (w.invoice_table()._get_ksef_number(r) == k)
            return r;
    return -1;
}

} // namespace

// Each slot builds its own temporary environment and window, so no test depends on state left by
// another.
class TestFilesWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Stored paths come from other stations and transfer packages: only a regular .pdf/.xml inside
    // its root reaches the desktop; anything else is refused with a message and nothing is opened.
    void open_path_refusals_data()
    {
        QTest::addColumn<QString>("kind"); // "pdf" or "xml"
        // Encodes where the stored path points as "WHERE:name". PDF and XML mean an absolute path
        // under that root, OUT means the outside folder, and REL means a path relative to the
        // root, starting at OWNER.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("outcome"); // "opened", or the title of the box
        QTest::newRow("pdf inside the root") << "pdf"
                                             << "PDF:inside.pdf"
                                             << "opened";
        QTest::newRow("pdf relative to the root") << "pdf"
                                                  << "REL:inside.pdf"
                                                  << "opened";
        QTest::newRow("pdf outside the root") << "pdf"
                                              << "OUT:outside.pdf"
                                              << "Odmowa otwarcia pliku";
        // link.pdf is a symbolic link placed inside the PDF root whose target is the outside file,
        // so only resolving the link reveals that it leaves the root.
        QTest::newRow("pdf link leading outside") << "pdf"
                                                  << "PDF:link.pdf"
                                                  << "Odmowa otwarcia pliku";
        // The name here only labels the row. The test replaces it with a real relative path from
        // the PDF root to the outside file.
        QTest::newRow("pdf climbing out") << "pdf"
                                          << "REL:../../outside.pdf"
                                          << "Odmowa otwarcia pliku";
        // run.sh is a regular file inside the root, but it is not a .pdf, so it is refused as
        // well.
        QTest::newRow("script in the pdf root") << "pdf"
                                                << "PDF:run.sh"
                                                << "Odmowa otwarcia pliku";
        QTest::newRow("xml inside the root") << "xml"
                                             << "XML:inside.xml"
                                             << "opened";
        QTest::newRow("xml outside the root") << "xml"
                                              << "OUT:outside.xml"
                                              << "Odmowa otwarcia pliku";
        // gone.xml is never created. A missing file gets its own box title rather than the
        // refusal.
        QTest::newRow("xml missing") << "xml"
                                     << "XML:gone.xml"
                                     << "Plik nie istnieje";
    }
    void open_path_refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, stored);
        QFETCH(QString, outcome);
        test::TempAppEnv env;
        Fixture f;
        // The outside folder sits in the temporary environment but under neither storage root.
        const QString outside = env.path("elsewhere");
        test::touch_file(outside + "/outside.pdf", "%PDF-1.4");
        test::touch_file(outside + "/outside.xml", "<x/>");
        const QString pdf_root = f.paths.get_pdf_storage_path();
        const QString xml_root = f.paths.get_xml_storage_path();
        test::touch_file(pdf_root + "/" + OWNER + "/inside.pdf", "%PDF-1.4");
        // run.sh and link.pdf sit directly in the PDF root, while the inside files sit in the
        // OWNER folder.
        test::touch_file(pdf_root + "/run.sh", "#!/bin/sh");
        test::touch_file(xml_root + "/" + OWNER + "/inside.xml", "<x/>");
        QFile::link(outside + "/outside.pdf", pdf_root + "/link.pdf");

        const QString where = stored.section(':', 0, 0);
        const QString name = stored.section(':', 1);
        // Example: "PDF:inside.pdf" becomes pdf_root/OWNER/inside.pdf. "REL:inside.pdf" becomes
        // the relative "OWNER/inside.pdf", which the window has to resolve against the root
        // itself.
        QString path = where == "PDF"   ? pdf_root + "/" + (name == "inside.pdf" ? OWNER + "/" : "") + name
                       : where == "XML" ? xml_root + "/" + (name == "inside.xml" ? OWNER + "/" : "") + name
                       : where == "OUT" ? outside + "/" + name
                                        : OWNER + "/" + name;
        if (where == "REL" && name.startsWith(".."))
            path = QDir(pdf_root).relativeFilePath(outside + "/outside.pdf");
        const QString k = "5265877635-20260305-000000-AB";
        // In the PDF case the invoice keeps a real XML. Drawing a new PDF would therefore be
        // possible, and the final check confirms that a refusal does not fall back to it.
        if (kind == "pdf")
            f.add(k, true, false, QString(), 1, path, QString());
        else
            f.add(k, false, false, QString(), 1, QString(), path);

        Recorder rec;
        const auto w = loaded_window(rec);
        QVERIFY(w);
        rec.ui.default_answer = false;
        if (kind == "pdf")
            w->files()._preview_pdf_for(k);
        else
            w->files()._preview_xml_for(k);
        if (outcome == "opened") {
            QCOMPARE(rec.notes(), QStringList());
            QCOMPARE(rec.opened().size(), 1);
            // The opened path is compared against the canonical root, so a root reached through a
            // symlinked temporary folder still matches.
            QVERIFY(
                rec.opened()[0].startsWith(QFileInfo(kind == "pdf" ? pdf_root : xml_root).canonicalFilePath() + "/"));
        } else {
            QVERIFY(rec.opened().isEmpty());
            QCOMPARE(rec.last_title(), outcome);
        }
        QVERIFY(!QFileInfo::exists(pdf_root + "/" + OWNER + "/" + month() + "/" + k + ".pdf")); // no regeneration
    }

    // One missing PDF among several is drawn again on demand, without the batch question.
    void single_missing_pdf_is_regenerated()
    {
        test::TempAppEnv env;
        Fixture f;
        const QStringList ks = test::numbered("5265877635-20260305", 3);
        // Only ks[0] lacks its PDF, and its XML exists, so one preview draws a single file without
        // asking the batch question.
        f.add(ks[0], true, false);
        f.add(ks[1], true, true);
        f.add(ks[2], true, true);
        Recorder rec;
        const auto w = loaded_window(rec);
        QVERIFY(w);
        w->files()._preview_pdf(row_of(*w, ks[0]));
        QCOMPARE(rec.questions(), 0);
        QVERIFY(w->files().regeneration_running()); // drawn on the worker, not on the GUI thread
        const QString expected = f.pdf_dir() + "/" + ks[0] + ".pdf";
        // The opened path is canonical, so the expected path goes through canonicalFilePath too.
        // The path only exists once the worker has written the file.
        QTRY_COMPARE_WITH_TIMEOUT(rec.opened(), QStringList{QFileInfo(expected).canonicalFilePath()}, 60000);
        QCOMPARE(rec.notes(), QStringList());
        QVERIFY(!w->files().regeneration_running());
        QVERIFY(!w->invoice_table().model().find(ks[0])->text(InvoiceColumn::pdf_path).isEmpty()); // the cache knows it
        DatabaseManager db(f.db_path);
        // The database may store the path in relative form, so it is resolved against the roots
        // before being compared with the absolute file path.
        QCOMPARE(f.paths.resolve_pdf_path(db.get_invoice(ks[0]).value->text(InvoiceColumn::pdf_path)), expected);
    }

    // Two of three missing: the question comes, the batch runs with its dialog, the summary counts
    // the invoice without XML as an error, and the preview follows.
    void batch_from_preview()
    {
        test::TempAppEnv env;
        Fixture f;
        const QStringList ks = test::numbered("5265877635-20260305", 3);
        // ks[0] lacks only its PDF, ks[1] lacks both files, and ks[2] has both. Two missing PDFs
        // trigger the batch question, and ks[1] fails for want of XML, giving "1 z 2".
        f.add(ks[0], true, false);
        f.add(ks[1], false, false);
        f.add(ks[2], true, true);
        Recorder rec;
        const auto w = loaded_window(rec);
        QVERIFY(w);
        w->files()._preview_pdf_for(ks[0]);
        // The single question is answered yes by the Recorder's default, so the batch and its
        // progress dialog start at once.
        QCOMPARE(rec.questions(), 1);
        QVERIFY(w->files().regeneration_running());
        QVERIFY(w->files().regeneration_dialog());
        QCOMPARE(w->files().regeneration_dialog()->windowTitle(), QStringLiteral("Generowanie plików PDF"));

        bool second_ran = false;
        w->files()._batch_regenerate_pdfs([&] { second_ran = true; }); // a batch runs: nothing at all
        QTRY_VERIFY_WITH_TIMEOUT(!w->files().regeneration_running(), 60000);
        QVERIFY(!second_ran);
        QVERIFY(rec.notes().size() >= 1);
        // QVERIFY2 prints the actual note when the prefix does not match.
        QVERIFY2(rec.notes()[0].startsWith("information|Generowanie PDF — zakończone|Wygenerowano 1 z 2 plików PDF ("),
                 qPrintable(rec.notes()[0]));
        QVERIFY(rec.notes()[0].endsWith("\n\n1 faktur nie udało się przetworzyć (brak pliku XML źródłowego)."));
        // The follow-up previews the same invoice: its PDF exists now.
        QCOMPARE(rec.opened(), QStringList{QFileInfo(f.pdf_dir() + "/" + ks[0] + ".pdf").canonicalFilePath()});
        // The dialog is gone once the batch and its follow-up have finished.
        QVERIFY(!w->files().regeneration_dialog());
    }

    // "Anuluj" stops the worker; the summary and the follow-up still come.
    void batch_cancel_from_dialog()
    {
        test::TempAppEnv env;
        Fixture f;
        const QStringList ks = test::numbered("5265877635-20260305", 4);
        // All four invoices have XML copied from different examples and none has a PDF, so the
        // batch has four to draw.
        for (int i = 0; i < ks.size(); ++i)
            f.add(ks[i], true, false, QString(), i + 1);
        Recorder rec;
        const auto w = loaded_window(rec);
        QVERIFY(w);
        bool followed = false;
        // The first invoice's path write waits on this lock, so the cancel lands while it is under way.
        auto lock = SqliteDb::open(f.db_path, 5000, SqliteDb::OpenMode::read_write);
        // BEGIN IMMEDIATE takes the database write lock at once. The worker's path write then
        // blocks on it, for up to the busy timeout of its own connection.
        lock->exec("BEGIN IMMEDIATE");
        w->files()._batch_regenerate_pdfs([&] { followed = true; });
        auto* cancel = w->files().regeneration_dialog()->findChild<QPushButton*>("pdfRegenCancel");
        QVERIFY(cancel);
        // The progress label reads "1 z 4 faktur" while the worker is on the first invoice. The
        // test waits for that label before clicking cancel.
        const auto working = [&] {
            for (const QLabel* l : w->files().regeneration_dialog()->findChildren<QLabel*>())
                if (l->text() == "1 z 4 faktur")
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(working(), 60000); // the worker is inside the first invoice
        cancel->click();
        // Disabling the button and changing its text happen right away on the click, while the
        // worker is still blocked on the lock.
        QVERIFY(!cancel->isEnabled());
        QCOMPARE(cancel->text(), QStringLiteral("Anulowanie..."));
        // Releasing the lock lets the blocked write finish, after which the worker stops at the
        // cancel.
        lock->exec("COMMIT");
        QTRY_VERIFY_WITH_TIMEOUT(followed, 60000);
        QCOMPARE(rec.notes().size(), 1);
        const QRegularExpression summary("Wygenerowano (\\d+) z (\\d+) plików PDF");
        const auto m = summary.match(rec.notes()[0]);
        QVERIFY(m.hasMatch());
        // The total in the summary is 1, not 4: only the invoice under way when the cancel came is
        // counted.
        QCOMPARE(m.captured(2).toInt(), 1);
        QVERIFY(!w->files().regeneration_running());
    }

    // With every PDF present, the batch only shows an information notice. It starts no worker,
    // opens no dialog and does not run the follow-up.
    void all_pdfs_present_needs_no_batch()
    {
        test::TempAppEnv env;
        Fixture f;
        f.add("5265877635-20260305-000000-AB", true, true);
        Recorder rec;
        const auto w = loaded_window(rec);
        QVERIFY(w);
        bool followed = false;
        w->files()._batch_regenerate_pdfs([&] { followed = true; });
        QCOMPARE(rec.notes(), QStringList{"information|PDF|Wszystkie pliki PDF są już dostępne."});
        QVERIFY(!followed && !w->files().regeneration_running());
    }

    // Three rows, one without XML, two XML files of the same name: two entries with distinct names.
    void xml_zip_export()
    {
        test::TempAppEnv env;
        Fixture f;
        const QStringList ks = test::numbered("5265877635-20260305", 3);
        // ks[0] and ks[2] both store a file named FA.xml, in separate subfolders and from
        // different examples, while ks[1] has no XML at all.
        f.add(ks[0], true, true, "FA.xml", 1);
        f.add(ks[1], false, true);
        f.add(ks[2], true, true, "FA.xml", 2);
        Recorder rec;
        const auto w = loaded_window(rec);
        QVERIFY(w);
        const QString target = env.path("out/paczka.zip");
        QDir().mkpath(env.path("out"));
        // This queued answer is returned by the next save-file dialog, so the export writes to
        // target without a real dialog.
        rec.ui.chosen_paths.push_back(target);
        // The rows are passed in reverse order. The archive still holds two entries, and the
        // second file of the same name is stored with a "_2" suffix.
        w->files()._download_xmls_as_zip({row_of(*w, ks[2]), row_of(*w, ks[1]), row_of(*w, ks[0])});
        QCOMPARE(rec.ui.choices.size(), 1);
        QCOMPARE(rec.ui.choices[0].title, QStringLiteral("Zapisz paczkę XML"));
        const QString suggested = rec.ui.choices[0].start;
        // The suggested file name sits in the start folder and ends in FV-XML- followed by eight
        // digits, a dash and six digits.
        QVERIFY(QRegularExpression("/FV-XML-\\d{8}-\\d{6}\\.zip$").match(suggested).hasMatch());
        QCOMPARE(test::zip_entry_names(target), (QStringList{"FA.xml", "FA_2.xml"}));
        QCOMPARE(rec.notes(), QStringList{"information|Pobierz XMLe|Zapisano 2 plik(ów) XML do:\n" + target +
                                          "\n\nPominięto 1 faktur (brak pliku XML)."});

        // Clearing the notices leaves the next call's notice as the only one to compare.
        rec.ui.notices.clear();
        // An invoice whose XML is missing yields nothing to pack, which gives a warning instead of
        // an archive.
        w->files()._download_xmls_as_zip_for({ks[1]});
        QCOMPARE(rec.notes(), QStringList{"warning|Brak plików XML|Nie znaleziono plików XML dla wybranych faktur."});
    }

    void browse_pdfs_targets()
    {
        test::TempAppEnv env;
        Fixture f;
        const QStringList ks = test::numbered("5265877635-20260305", 2);
        f.add(ks[0], true, true);
        f.add(ks[1], true, true);
        // Making OWNER the active NIP lets a multi-file browse open that NIP's folder.
        f.config.add_nip(OWNER);
        f.config.set_active_nip(OWNER);
        Recorder rec;
        const auto w = loaded_window(rec);
        QVERIFY(w);
        const QString pdf_root = f.paths.get_pdf_storage_path();

        // Checking the first column of one row makes the browse select that row's PDF in the file
        // manager.
        w->invoice_table().table().item(row_of(*w, ks[0]), 0)->setCheckState(Qt::Checked);
        w->files()._browse_pdfs();
        QCOMPARE(rec.shown().last(), f.pdf_dir() + "/" + ks[0] + ".pdf (select)");

        // With two rows checked, the file manager opens the active NIP's folder without selecting
        // a file.
        w->invoice_table().table().item(row_of(*w, ks[1]), 0)->setCheckState(Qt::Checked);
        w->files()._browse_pdfs();
        QCOMPARE(rec.shown().last(), pdf_root + "/" + OWNER);

        // Only a ten-digit NIP names a folder; anything else browses the root.
        {
            const QSignalBlocker no_switch(w->invoice_table().widgets().nip_selector); // a planted entry, not a user's switch
            // The entry's data "../../etc" is not a ten-digit NIP.
            w->invoice_table().widgets().nip_selector->addItem("zły", "../../etc");
            w->invoice_table().widgets().nip_selector->setCurrentIndex(w->invoice_table().widgets().nip_selector->count() - 1);
        }
        // The getter returns the entry's data unchanged, and the browse itself falls back to the
        // PDF root.
        QCOMPARE(w->files()._get_active_nip_for_browse(), QStringLiteral("../../etc"));
        w->files()._browse_pdfs();
        QCOMPARE(rec.shown().last(), pdf_root);
        QCOMPARE(rec.questions(), 0);
    }

    void pdf_browser_folder_and_preselection()
    {
        test::TempAppEnv env;
        Fixture f;
        const QString k = "5265877635-20260305-000000-AB";
        f.add(k, true, true);
        Recorder rec;
        const auto w = loaded_window(rec);
        QVERIFY(w);
        QString folder, current;
        // The runner replaces showing the dialog, so the test reads the folder and preselected
        // file the dialog was built with.
        w->files().set_pdf_browser_runner([&](PdfBrowserDialog& d) {
            folder = d.folder();
            current = d.current_file();
        });
        // Here the row is selected rather than checked, and the selection decides which file is
        // preselected.
        w->invoice_table().table().selectRow(row_of(*w, k));
        w->files()._open_pdf_browser();
        QCOMPARE(folder, f.paths.get_pdf_storage_path()); // no active NIP: the PDF root
        QCOMPARE(current, f.pdf_dir() + "/" + k + ".pdf");
    }

    // Paths stored relative to the roots (network mode) are resolved for the sheet.
    void information_sheet_from_the_table()
    {
        test::TempAppEnv env;
        Fixture f;
        const QString k = "5265877635-20260305-000000-AB";
        // Both paths are stored relative to their roots, so the sheet has to resolve them before
        // it can show names and sizes.
        f.add(k, true, true, QString(), 14, OWNER + "/" + month() + "/" + k + ".pdf",
              OWNER + "/" + month() + "/" + k + ".xml");
        Recorder rec;
        const auto w = loaded_window(rec);
        QVERIFY(w);
        QString xml_text, pdf_text, account;
        // The runner receives the built window in place of the usual display, and the test reads
        // the labels while the window is shown.
        w->files().set_metrics_runner([&](MetricsWindow& m) {
            m.show();
            xml_text = m.value_label("Pliki", "XML:")->text();
            pdf_text = m.value_label("Pliki", "PDF:")->text();
            account = m.value_label("Płatność", "Konto:")->text();
        });
        w->files()._show_metrics_window_for(k);
        // The label shows the file name followed by its size in parentheses. The XML size depends
        // on the example, so only the name and the " KB)" ending are checked.
        QCOMPARE(xml_text.section(' ', 0, 0), k + ".xml");
        QVERIFY(xml_text.endsWith(" KB)"));
        // The PDF holds only its eight header bytes, and 8 / 1024 rounds to 0.0 at one decimal
        // place.
        QCOMPARE(pdf_text, k + ".pdf (0.0 KB)");
        // The account number is read from example 14's XML and shown grouped as in this string.
        QCOMPARE(account, QStringLiteral("7311 1111 1111 1111 1111 1111 11"));

        // This key was never inserted, so the sheet is not shown and a warning is recorded
        // instead.
        w->files()._show_metrics_window_for("5265877635-20260305-999999-ZZ");
        QCOMPARE(rec.notes(), QStringList{"warning|Błąd|Nie znaleziono faktury w bazie."});
    }
};

QTEST_MAIN(TestFilesWindow)
#include "test_files_window.moc"
