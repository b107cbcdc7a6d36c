// Central layout: stats row, toolbar, filter bar, the table part's page, status bar.
#include "gui/drop_zone.h"
#include "gui/filter_bar.h"
#include "gui/glyph_icon.h"
#include "gui/main_window/main_window.h"
#include "gui/stats_card.h"
#include "gui/status_indicators.h"
#include "gui/toolbar_fitter.h"
#include "utils/config_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

namespace mirelund {

namespace {

// Builds a labelled toolbar button with a 28x25 glyph icon in the given colour; the object name
// (e.g. btnPrimary) is what stylesheet selectors can match.
QPushButton* toolbar_button(QWidget* parent, const QString& text, char16_t glyph, const char* color,
                            const char* object_name, const QString& tooltip)
{
    auto* b = new QPushButton(text, parent);
    b->setIcon(_create_segoe_icon(QString(QChar(glyph)), QString::fromLatin1(color), 25, false, 3));
    b->setIconSize(QSize(28, 25));
    b->setObjectName(QString::fromLatin1(object_name));
    b->setToolTip(tooltip);
    return b;
}

} // namespace

// A 1 px vertical line coloured from the palette; _apply_inline_styles sets the same colour again
// when the palette changes.
QFrame* MainWindow::_toolbar_sep()
{
    auto* sep = new QFrame;
    sep->setFrameShape(QFrame::VLine);
    sep->setFixedWidth(1);
    sep->setObjectName(QStringLiteral("toolbarSep"));
    sep->setStyleSheet(QStringLiteral("color: %1;").arg(_palette.border_light));
    return sep;
}

// Builds the window top to bottom and places the widgets owned by the table part into it. _table
// must already exist, since its widgets are read at once; the import, KSeF, mail, file and chrome
// parts are dereferenced only when a signal fires.
void MainWindow::_setup_ui()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* main_layout = new QVBoxLayout(central);
    main_layout->setContentsMargins(28, 14, 28, 4);
    main_layout->setSpacing(10);

    const InvoiceTablePart::Widgets& list = _table->widgets();

    // 1. Statistics row.
    auto* stats = new QHBoxLayout;
    stats->setSpacing(12);
    btn_import = new ImportDropButton(QStringLiteral("Importuj XML/ZIP"), central);
    btn_import->setIcon(_create_segoe_icon(QString(QChar(0xE8F7)), QStringLiteral("#6b7280"), 25, false, 3));
    btn_import->setIconSize(QSize(28, 25));
    btn_import->setObjectName(QStringLiteral("btnImportDrop"));
    btn_import->setToolTip(QStringLiteral("Importuj faktury z pliku ZIP/XML\n(kliknij lub przeciągnij plik)"));
    // The three cards and the import button each get height 73 and stretch 1, so they share the
    // row's width equally.
    for (QWidget* w : std::initializer_list<QWidget*>{list.card_total, list.card_new, list.card_printed, btn_import}) {
        w->setFixedHeight(73);
        stats->addWidget(w, 1);
    }
    // One pair of handlers serves both drop targets, so a file dropped on the table's drop zone or
    // on the import button reaches the same loader.
    const auto zip = [this](const QString& path) { _import->load_zip(path); };
    const auto xmls = [this](const QStringList& paths) { _import->load_xmls(paths); };
    connect(list.drop_zone, &DropZone::zip_dropped, this, zip);
    connect(list.drop_zone, &DropZone::xmls_dropped, this, xmls);
    connect(btn_import, &ImportDropButton::zip_dropped, this, zip);
    connect(btn_import, &ImportDropButton::xmls_dropped, this, xmls);
    connect(btn_import, &QPushButton::clicked, this, [this] { _import->_open_file_dialog(); });
    main_layout->addLayout(stats);

    // 2. Toolbar row, the tax-ID selector at its right end.
    auto* toolbar = new QFrame(central);
    toolbar->setObjectName(QStringLiteral("toolbarRow"));
    auto* tb = new QHBoxLayout(toolbar);
    tb->setSpacing(10);
    tb->setContentsMargins(4, 0, 4, 0);
    btn_ksef_download = toolbar_button(toolbar, QStringLiteral("Pobierz z KSeF"), 0xEBD3, "#ffffff", "btnPrimary",
                                       QStringLiteral("Pobierz nowe faktury z KSeF Online"));
    btn_print_new = toolbar_button(toolbar, QStringLiteral("Drukuj nowe"), 0xE749, "#ffffff", "btnSuccess",
                                   QStringLiteral("Drukuj wszystkie nowe faktury (Ctrl+P)"));
    btn_print_selected = toolbar_button(toolbar, QStringLiteral("Drukuj zaznaczone"), 0xE749, "#6b7280", "btnSecondary",
                                        QStringLiteral("Drukuj tylko zaznaczone faktury (Ctrl+Alt+P)"));
    _toolbar_sep1 = _toolbar_sep();
    btn_email_new = toolbar_button(toolbar, QStringLiteral("Wyślij nowe"), 0xE715, "#3b82f6", "btnSecondary",
                                   QStringLiteral("Wyślij nowe faktury e-mailem"));
    btn_browse_pdfs = toolbar_button(
        toolbar, QStringLiteral("Przeglądaj PDFy"), 0xE838, "#d97706", "btnSecondary",
        QStringLiteral(
            "Otwórz folder z fakturami PDF w Eksploratorze (Ctrl+B)\nPanel podglądu włączany automatycznie"));
    btn_preview_pdf = toolbar_button(
        toolbar, QStringLiteral("Podgląd PDF"), 0xE8A1, "#2563eb", "btnSecondary",
        QStringLiteral("Podgląd PDF w aplikacji (Ctrl+Shift+P)\nNatywny podgląd bez opuszczania aplikacji"));
    btn_jst_summary = toolbar_button(toolbar, QStringLiteral("Zestawienie JST"), 0xE9D2, "#6b7280", "btnSecondary",
                                     QStringLiteral("Zestawienie faktur wg odbiorcy JST"));
    _toolbar_sep3 = _toolbar_sep();
    tb->addWidget(btn_ksef_download);
    tb->addWidget(btn_print_new);
    tb->addWidget(btn_print_selected);
    tb->addWidget(_toolbar_sep1);
    tb->addWidget(btn_email_new);
    tb->addWidget(btn_browse_pdfs);
    tb->addWidget(btn_preview_pdf);
    tb->addWidget(btn_jst_summary);
    // The stretch pushes the separator, the NIP label and the selector to the right end of the
    // row.
    tb->addStretch();
    tb->addWidget(_toolbar_sep3);
    tb->addWidget(list.nip_label);
    tb->addWidget(list.nip_selector);
    connect(btn_ksef_download, &QPushButton::clicked, this, [this] { _ksef->_ksef_download_now(); });
    connect(btn_print_new, &QPushButton::clicked, this, &MainWindow::on_print_new);
    connect(btn_print_selected, &QPushButton::clicked, this, &MainWindow::on_print_selected);
    connect(btn_email_new, &QPushButton::clicked, this, [this] { _mail->on_email_new(); });
    connect(btn_browse_pdfs, &QPushButton::clicked, this, [this] { _files->_browse_pdfs(); });
    connect(btn_preview_pdf, &QPushButton::clicked, this, [this] { _files->_open_pdf_browser(); });
    connect(btn_jst_summary, &QPushButton::clicked, this, [this] { _chrome->_show_jst_summary(); });
    // F5 goes straight to the table part's refresh slot, with the table part as receiver.
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, _table.get(),
            &InvoiceTablePart::_refresh_data);
    connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), this), &QShortcut::activated, this,
            [list] { list.filter_bar->filter_number->setFocus(); });
    connect(new QShortcut(QKeySequence(Qt::Key_Delete), this), &QShortcut::activated, this,
            &MainWindow::on_delete_selected);
    main_layout->addWidget(toolbar);
    // At the default width the labelled row is wider than the window: the secondary buttons give up
    // their labels first, so the tax-ID selector at the right end stays whole.
    new ToolbarFitter(toolbar, {btn_jst_summary, btn_preview_pdf, btn_browse_pdfs, btn_email_new, btn_print_selected});

    // 3. Filter bar, then the table with its paging under the loading page.
    main_layout->addWidget(list.filter_bar);
    main_layout->addWidget(list.table_stack, 1);

    // 4. Status bar.
    QStatusBar* statusBar = QMainWindow::statusBar();
    _sync_indicator = new SyncStatusIndicator;
    statusBar->addWidget(_sync_indicator);
    _last_sync_label = new QLabel;
    // The last-sync label starts hidden and _update_last_sync_label keeps it hidden; the network
    // indicator below also starts hidden.
    _last_sync_label->hide();
    statusBar->addPermanentWidget(_last_sync_label);
    ksef_status_indicator = new KSeFStatusIndicator;
    statusBar->addPermanentWidget(ksef_status_indicator);
    _netdb_indicator = new NetDBIndicator;
    _netdb_indicator->hide();
    statusBar->addPermanentWidget(_netdb_indicator);
    connect(ksef_status_indicator, &KSeFStatusIndicator::clicked, this, [this] { _ksef->_on_ksef_status_clicked(); });

    // Runs last, once the status bar and its indicators exist.
    _table->_update_status();
}

// Reapplies palette colours to widgets styled in code. Each widget is checked for null, so widgets
// that do not exist yet are skipped.
void MainWindow::_apply_inline_styles()
{
    const ThemePalette& p = _palette;
    for (QFrame* sep : {_toolbar_sep1, _toolbar_sep3})
        if (sep)
            sep->setStyleSheet(QStringLiteral("color: %1;").arg(p.border_light));
    if (_last_sync_label)
        _last_sync_label->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px; margin-right: 8px;").arg(p.text_tertiary));
    if (_sync_indicator)
        _sync_indicator->update_palette(p);
    if (_netdb_indicator)
        _netdb_indicator->update_palette(p);
    if (ksef_status_indicator)
        ksef_status_indicator->update_palette(p);
    _table->apply_palette(); // repaints the page once the first load is in
}

// The geometry is stored as base64 text. An empty setting or any invalid base64 character returns
// false; otherwise the result is whatever restoreGeometry reports.
bool MainWindow::_restore_window_geometry()
{
    const QString stored = config->get_string(setting_key::window_geometry);
    if (stored.isEmpty())
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    return restoreGeometry(*decoded);
}

} // namespace mirelund
