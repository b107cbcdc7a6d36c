/*
 * Exercises the PDF preview widget and the PDF browser dialog through their public calls, with
 * every PDF generated on the fly in a temporary folder. Three helpers build multi-page PDFs, set
 * file modification times and read list rows, so each test controls page sizes and the
 * newest-first order. The preview tests cover zoom limits, page layout, failed loads, lazy
 * rendering, wheel handling, refitting on resize and a fallback view. The browser tests cover
 * folder listing, selection, filtering, printing and opening the file manager. A recording
 * user-interaction object stands in for dialogs and external launches, so notices and open
 * requests can be checked as data.
 */
#include "common/gui/recording_user_interaction.h"
#include "common/test_env.h"
#include "gui/pdf_browser_dialog.h"
#include "gui/pdf_preview_widget.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

using namespace mirelund;

namespace {

// A PDF with one A4 page per entry, landscape where the entry is true.
QString make_pdf(const QString& path, const QList<bool>& landscape)
{
    // QPdfWriter does not create missing folders, so nested paths such as a month folder are
    // created first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter writer(path);
    // At 72 dpi one device unit is one PDF point, so an A4 page is 595 by 842 units, the numbers
    // the layout test relies on.
    writer.setResolution(72);
    QPainter painter;
    for (int i = 0; i < landscape.size(); ++i) {
        // The layout must be set before begin() for the first page and before newPage() for later
        // ones, because each call starts a page with the layout current at that moment.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                         landscape[i] ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
        if (i == 0)
            painter.begin(&writer);
        else
            writer.newPage();
        // Gives each page some content so it is a real, non-empty page.
        painter.drawText(40, 40, QStringLiteral("Strona %1").arg(i + 1));
    }
    painter.end();
    return path;
}

void set_mtime(const QString& path, const QDateTime& when)
{
    QFile f(path);
    // setFileTime needs an open file; a failing QVERIFY returns from this void helper and marks
    // the calling test as failed.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// With visible_only set, rows hidden by the dialog's filter are skipped, which is how the filter
// tests count matches.
QStringList item_texts(const QListWidget* list, bool visible_only = false)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (!visible_only || !list->item(i)->isHidden())
            out << list->item(i)->text();
    return out;
}

} // namespace

class TestPdfPreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void zoom_steps_and_limits()
    {
        QTemporaryDir dir;
        PdfPreviewWidget w;
        QVERIFY(w.load(make_pdf(dir.path() + "/a.pdf", {false})));
        QCOMPARE(w.zoom_text(), QStringLiteral("100%"));
        w.zoom_in();
        // One zoom step from 100% reads 114%.
        QCOMPARE(w.zoom_text(), QStringLiteral("114%"));
        for (int i = 0; i < 8; ++i)
            w.zoom_in();
        // Nine steps in all from 100% must land exactly on 3.0, so the ceiling clamps instead of
        // overshooting.
        QCOMPARE(w.zoom_factor(), 3.0);
        QCOMPARE(w.zoom_text(), QStringLiteral("300%"));
        // fit_width leaves manual zoom and returns to factor 1.0 whatever the zoom was.
        w.fit_width();
        QCOMPARE(w.zoom_factor(), 1.0);
        for (int i = 0; i < 10; ++i)
            w.zoom_out();
        // Ten steps down from 1.0 stop at the 0.25 floor.
        QCOMPARE(w.zoom_factor(), 0.25);
        QCOMPARE(w.zoom_text(), QStringLiteral("25%"));
    }

    // Portrait and landscape pages share one scale; the narrower is centred, pages 8 px apart.
    void mixed_pages_share_one_scale()
    {
        QTemporaryDir dir;
        PdfPreviewWidget w;
        QVERIFY(w.load(make_pdf(dir.path() + "/mixed.pdf", {false, true})));
        const QList<QRect> r = w.page_rects();
        QCOMPARE(r.size(), 2);
        // fit_dpi over 72 turns points into pixels; at 72 dpi the widths would be 595 and 842 and
        // the portrait page would start at (842 - 595) / 2 = 123.
        const double scale = w.fit_dpi() / 72.0;
        QCOMPARE(r[0].width(), int(595.0 * scale));
        QCOMPARE(r[1].width(), int(842.0 * scale));
        QCOMPARE(r[1].left(), 0);
        QCOMPARE(r[0].left(), (r[1].width() - r[0].width()) / 2);
        // QRect::bottom() is top + height - 1, hence the +1 before adding the gap.
        QCOMPARE(r[1].top(), r[0].bottom() + 1 + PdfPreviewWidget::PAGE_GAP);
        QVERIFY(w.message().isEmpty());
    }

    void failed_loads_show_a_message_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("deleted after listing") << "deleted";
        QTest::newRow("not a PDF") << "junk";
    }
    void failed_loads_show_a_message()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        PdfPreviewWidget w;
        // A good first load makes sure a failing second load also drops the pages already shown.
        QVERIFY(w.load(make_pdf(dir.path() + "/first.pdf", {false})));
        QVERIFY(!w.page_rects().isEmpty());
        QString path = dir.path() + "/second.pdf";
        QString expected;
        if (kind == "deleted") {
            // The file is made and then removed, so the path is valid but no longer exists when
            // loaded.
            make_pdf(path, {false});
            QFile::remove(path);
            expected = "Plik nie istnieje:\n" + path;
        } else {
            test::touch_file(path, "this is no PDF");
            expected = "Nie można otworzyć PDF:\nsecond.pdf";
        }
        QVERIFY(!w.load(path));
        QCOMPARE(w.message(), expected);
        QVERIFY(w.page_rects().isEmpty()); // the earlier pages are gone
    }

    // At high zoom only pages near the view are rasterised, each on its own.
    void renders_only_pages_in_view()
    {
        QTemporaryDir dir;
        PdfPreviewWidget w;
        w.resize(600, 500);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Thirty pages at triple zoom are far taller than the 500 px view, so at most a few can be
        // visible.
        QVERIFY(w.load(make_pdf(dir.path() + "/long.pdf", QList<bool>(30, false))));
        for (int i = 0; i < 8; ++i)
            w.zoom_in();
        // QTRY_COMPARE waits because the relayout after zooming may finish only after queued
        // events.
        QTRY_COMPARE(w.page_rects().first().width(), int(595.0 * w.fit_dpi() * 3.0 / 72.0));
        // repaint() forces a paint at once, which is what triggers rasterising the visible pages.
        w.repaint();
        QCoreApplication::processEvents();
        QVERIFY(w.cached_page_count() >= 1);
        QVERIFY2(w.cached_page_count() <= 3, qPrintable(QString::number(w.cached_page_count())));
    }

    // Ctrl+wheel zooms and is consumed; a plain wheel scrolls.
    void ctrl_wheel_zooms()
    {
        QTemporaryDir dir;
        PdfPreviewWidget w;
        QVERIFY(w.load(make_pdf(dir.path() + "/a.pdf", {false})));
        // Wheel events go to the scroll area's viewport, where the widget intercepts them.
        QWidget* viewport = w.findChild<QScrollArea*>()->viewport();
        auto wheel = [&](int dy, Qt::KeyboardModifiers mods) {
            // An angle delta of 120 is one standard wheel notch; positive zooms in, negative zooms
            // out.
            QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &e);
        };
        wheel(120, Qt::ControlModifier);
        QCOMPARE(w.zoom_text(), QStringLiteral("114%"));
        wheel(-120, Qt::ControlModifier);
        QCOMPARE(w.zoom_factor(), 1.0);
        // Without Ctrl the event must not change zoom; a plain wheel scrolls.
        wheel(-120, Qt::NoModifier);
        QCOMPARE(w.zoom_factor(), 1.0);
    }

    // A zoomed view keeps its scale on resize; back in fit mode it follows the width again.
    void resize_refits_only_in_fit_mode()
    {
        QTemporaryDir dir;
        PdfPreviewWidget w;
        w.resize(500, 400);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.load(make_pdf(dir.path() + "/a.pdf", {false})));
        w.zoom_in();
        // After a manual zoom fit_dpi reports the effective resolution, which must survive the
        // resize below.
        const double zoomed_dpi = w.fit_dpi();
        w.resize(900, 400);
        // Processing events delivers the resize so any refit would already have happened.
        QCoreApplication::processEvents();
        QCOMPARE(w.fit_dpi(), zoomed_dpi);
        w.fit_width();
        const double fitted = w.fit_dpi();
        // At 900 px wide, fitting gives a larger resolution than the zoomed view had at 500 px.
        QVERIFY(fitted > zoomed_dpi);
        w.resize(500, 400);
        QCoreApplication::processEvents();
        QVERIFY(w.fit_dpi() < fitted);
    }

    void fallback_view_offers_the_default_application()
    {
        QTemporaryDir dir;
        const QString pdf = make_pdf(dir.path() + "/a.pdf", {false});
        test::RecordingUserInteraction ui;
        // Built with false as its second argument, the widget shows a message and a button in
        // place of rendered pages; the button passes the file to the recorder.
        PdfPreviewWidget w(nullptr, false, ui);
        QCOMPARE(w.message(), QStringLiteral("Wybierz plik PDF z listy po lewej stronie"));
        QVERIFY(!w.load(pdf));
        QCOMPARE(w.message(), QStringLiteral("Podgląd PDF:\na.pdf"));
        auto* button = w.findChild<QPushButton*>();
        QVERIFY(!button->isHidden());
        button->click();
        QCOMPARE(ui.opened.size(), 1);
        QCOMPARE(ui.opened[0].path, pdf);
        // The file is opened itself, not shown in a file manager.
        QVERIFY(!ui.opened[0].in_file_manager);
    }

    // The folder's PDFs (any letter case) and those of six-digit month folders, newest first; other
    // folders, deeper levels and other files are left out. Tax-ID folders of the PDF root are read too.
    void browser_lists_month_folders_newest_first()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/nip";
        const QDateTime t0 = QDateTime::currentDateTime().addDays(-3);
        set_mtime(make_pdf(root + "/a.pdf", {false}), t0.addSecs(60));
        set_mtime(make_pdf(root + "/b.PDF", {false}), t0);
        set_mtime(make_pdf(root + "/202601/c.pdf", {false}), t0.addSecs(120));
        // e.pdf ties with b.PDF, so only the walk order decides their places.
        set_mtime(make_pdf(root + "/202601/e.pdf", {false}), t0); // same time as b.PDF
        // "unknown" is not a six-digit folder and "20260" below has only five digits, so both are
        // skipped; so is the "deeper" level and the text file.
        make_pdf(root + "/unknown/d.pdf", {false});
        make_pdf(root + "/20260/f.pdf", {false});
        make_pdf(root + "/202601/deeper/g.pdf", {false});
        test::touch_file(root + "/notes.txt");

        const QStringList listed = list_pdf_files(root);
        // Equal times keep the walk order: the month folder "202601" sorts before "b.PDF".
        QCOMPARE(listed,
                 (QStringList{root + "/202601/c.pdf", root + "/a.pdf", root + "/202601/e.pdf", root + "/b.PDF"}));
        // A missing folder yields an empty list, not an error.
        QVERIFY(list_pdf_files(dir.path() + "/missing").isEmpty());

        const QString pdf_root = dir.path() + "/PDF";
        make_pdf(pdf_root + "/5265877635/202603/h.pdf", {false});
        make_pdf(pdf_root + "/_inne/unknown/i.pdf", {false});
        // Under the PDF root, "other" is not read, while the numbered folder and "_inne" are.
        make_pdf(pdf_root + "/other/202603/j.pdf", {false});
        QStringList names = list_pdf_files(pdf_root);
        // The order across top-level folders is not under test here, so the names are sorted
        // first.
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (QStringList{pdf_root + "/5265877635/202603/h.pdf", pdf_root + "/_inne/unknown/i.pdf"}));
    }

    void browser_selection_and_filter()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/5265877635";
        const QDateTime t0 = QDateTime::currentDateTime().addDays(-1);
        set_mtime(make_pdf(root + "/202601/5265877635-20260105-AAA.pdf", {false}), t0.addSecs(30));
        set_mtime(make_pdf(root + "/202602/7740001454-20260210-BBB.pdf", {false}), t0.addSecs(20));
        set_mtime(make_pdf(root + "/loose.pdf", {false}), t0);

        // The second argument preselects a file; rows show paths relative to the root, newest
        // first (AAA at +30 s, BBB at +20 s, loose at t0).
        PdfBrowserDialog given(root, root + "/202602/7740001454-20260210-BBB.pdf");
        QCOMPARE(given.windowTitle(), QStringLiteral("Podgląd PDF"));
        QCOMPARE(item_texts(given.file_list()), (QStringList{"202601/5265877635-20260105-AAA.pdf",
                                                             "202602/7740001454-20260210-BBB.pdf", "loose.pdf"}));
        QCOMPARE(given.current_file(), root + "/202602/7740001454-20260210-BBB.pdf");
        // QTRY_COMPARE because the preview may load the selected file only after queued events.
        QTRY_COMPARE(given.preview()->current_path(), root + "/202602/7740001454-20260210-BBB.pdf");

        // Surrounding spaces are trimmed before matching, so only the file with 7740 in its name
        // stays visible.
        given.filter_edit()->setText("  7740 ");
        QCOMPARE(item_texts(given.file_list(), true), QStringList{"202602/7740001454-20260210-BBB.pdf"});
        given.filter_edit()->setText("2026");
        // "2026" matches the two month-folder files but not loose.pdf, and the current file stays
        // selected.
        QCOMPARE(item_texts(given.file_list(), true).size(), 2);
        QCOMPARE(given.current_file(), root + "/202602/7740001454-20260210-BBB.pdf");
        given.filter_edit()->clear();
        QCOMPARE(item_texts(given.file_list(), true).size(), 3);

        given.reject(); // closing unloads the preview
        QVERIFY(given.preview()->current_path().isEmpty());

        PdfBrowserDialog unlisted(root, dir.path() + "/elsewhere.pdf");
        // A preselected path that is not in the list falls back to the first row.
        QCOMPARE(unlisted.file_list()->currentRow(), 0);
    }

    void browser_print_and_file_manager()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/f";
        const QString pdf = make_pdf(root + "/a.pdf", {false});
        QStringList printed;
        bool print_result = false;
        test::RecordingUserInteraction ui;
        ui.open_succeeds = false;
        ui.open_error = "no file manager";
        // The print callback records each path and returns print_result, so success and failure
        // can be switched per call.
        PdfBrowserDialog d(
            root, QString(), nullptr,
            [&](const QString& path, QPrinter&) {
                printed << path;
                return print_result;
            },
            ui);
        bool accept_dialog = false;
        // choose_printer replaces the print dialog; returning false acts like pressing Cancel.
        d.choose_printer = [&](QPrinter&) { return accept_dialog; };

        d.print_current(); // the print dialog was cancelled
        QVERIFY(printed.isEmpty() && ui.notices.isEmpty());
        accept_dialog = true;
        d.print_current();
        QCOMPARE(printed, QStringList{pdf});
        // The callback ran but returned false, which yields a warning notice.
        QCOMPARE(ui.notice_lines(), QStringList{"warning|Drukuj|Nie udało się wydrukować dokumentu."});
        print_result = true;
        d.print_current();
        // A successful print adds no further notice.
        QCOMPARE(ui.notices.size(), 1);

        d.open_in_file_manager();
        QCOMPARE(ui.opened.size(), 1);
        QCOMPARE(ui.opened[0].path, pdf);
        QVERIFY(ui.opened[0].in_file_manager && ui.opened[0].select_file);
        // The recorder was set to fail opening, so the error text is appended to a critical
        // notice.
        QCOMPARE(ui.notice_lines().last(),
                 QStringLiteral("critical|Błąd|Nie udało się otworzyć Eksploratora:\nno file manager"));

        QFile::remove(pdf);
        d.print_current();
        // A file deleted after listing is checked before printing.
        QCOMPARE(ui.notice_lines().last(), QStringLiteral("warning|Drukuj|Wybrany plik nie istnieje."));
        d.open_in_file_manager(); // the file is gone: nothing happens
        QCOMPARE(ui.opened.size(), 1);

        // An empty print callback is enough here because no file is ever listed.
        PdfBrowserDialog empty(dir.path() + "/nothing", QString(), nullptr, {}, ui);
        empty.print_current();
        QCOMPARE(ui.notice_lines().last(), QStringLiteral("information|Drukuj|Wybierz plik PDF z listy."));
        // With nothing listed the folder is opened and no file is selected.
        empty.open_in_file_manager(); // no file listed: the folder itself, without selection
        QCOMPARE(ui.opened.size(), 2);
        QCOMPARE(ui.opened[1].path, dir.path() + "/nothing");
        QVERIFY(ui.opened[1].in_file_manager && !ui.opened[1].select_file);
    }
};

// QTEST_MAIN creates the application object the widgets need and runs each private slot as a test.
QTEST_MAIN(TestPdfPreview)
#include "test_pdf_preview.moc"
