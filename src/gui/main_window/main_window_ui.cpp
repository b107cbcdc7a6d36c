// Central layout: stats row, toolbar, filter bar, table with overlay and pagination, status bar.
#include "gui/drop_zone.h"
#include "gui/filter_bar.h"
#include "gui/glyph_icon.h"
#include "gui/invoice_table_painters.h"
#include "gui/loading_overlay.h"
#include "gui/main_window/main_window.h"
#include "gui/pagination_bar.h"
#include "gui/stats_card.h"
#include "gui/status_indicators.h"
#include "gui/table_columns.h"
#include "gui/toolbar_fitter.h"
#include "platform/icon_font.h"
#include "utils/config_manager.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mirelund {

namespace {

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

QFrame* MainWindow::_toolbar_sep()
{
    auto* sep = new QFrame;
    sep->setFrameShape(QFrame::VLine);
    sep->setFixedWidth(1);
    sep->setObjectName(QStringLiteral("toolbarSep"));
    sep->setStyleSheet(QStringLiteral("color: %1;").arg(_palette.border_light));
    return sep;
}

void MainWindow::_setup_ui()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* main_layout = new QVBoxLayout(central);
    main_layout->setContentsMargins(28, 14, 28, 4);
    main_layout->setSpacing(10);

    // 1. Statistics row.
    auto* stats = new QHBoxLayout;
    stats->setSpacing(12);
    card_total = new StatsCard(QStringLiteral("Wszystkie faktury"), QStringLiteral("0"), QString(QChar(0xE8B7)),
                               QStringLiteral("#3b82f6"), QStringLiteral("all"), central);
    card_new = new StatsCard(QStringLiteral("Nowe (do druku)"), QStringLiteral("0"), QString(QChar(0xE160)),
                             QStringLiteral("#10b981"), QStringLiteral("new"), central);
    card_printed = new StatsCard(QStringLiteral("Wydrukowane"), QStringLiteral("0"), QString(QChar(0xE749)),
                                 QStringLiteral("#8b5cf6"), QStringLiteral("printed"), central);
    btn_import = new ImportDropButton(QStringLiteral("Importuj XML/ZIP"), central);
    btn_import->setIcon(_create_segoe_icon(QString(QChar(0xE8F7)), QStringLiteral("#6b7280"), 25, false, 3));
    btn_import->setIconSize(QSize(28, 25));
    btn_import->setObjectName(QStringLiteral("btnImportDrop"));
    btn_import->setToolTip(QStringLiteral("Importuj faktury z pliku ZIP/XML\n(kliknij lub przeciągnij plik)"));
    for (QWidget* w : std::initializer_list<QWidget*>{card_total, card_new, card_printed, btn_import}) {
        w->setFixedHeight(73);
        stats->addWidget(w, 1);
    }
    for (StatsCard* c : {card_total, card_new, card_printed})
        connect(c, &StatsCard::clicked, this, &MainWindow::_filter_invoices);
    drop_zone = new DropZone(true);
    const auto zip = [this](const QString& path) { _import->load_zip(path); };
    const auto xmls = [this](const QStringList& paths) { _import->load_xmls(paths); };
    connect(drop_zone, &DropZone::zip_dropped, this, zip);
    connect(drop_zone, &DropZone::xmls_dropped, this, xmls);
    connect(btn_import, &ImportDropButton::zip_dropped, this, zip);
    connect(btn_import, &ImportDropButton::xmls_dropped, this, xmls);
    connect(btn_import, &QPushButton::clicked, this, [this] { _import->_open_file_dialog(); });
    main_layout->addLayout(stats);

    // 2. NIP selector, hidden until the start-up fills it.
    _nip_label = new QLabel(QStringLiteral("NIP:"));
    _nip_label->hide();
    _nip_selector = new QComboBox;
    _nip_selector->setObjectName(QStringLiteral("nipSelector"));
    _nip_selector->setMinimumWidth(200);
    _nip_selector->setMaximumWidth(340);
    _nip_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _nip_selector->setToolTip(QStringLiteral("Aktywny NIP — filtruj faktury i przełącz podmiot KSeF"));
    _nip_selector->hide();

    // 3. Toolbar row.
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
    tb->addStretch();
    tb->addWidget(_toolbar_sep3);
    tb->addWidget(_nip_label);
    tb->addWidget(_nip_selector);
    connect(btn_ksef_download, &QPushButton::clicked, this, [this] { _ksef->_ksef_download_now(); });
    connect(btn_print_new, &QPushButton::clicked, this, &MainWindow::on_print_new);
    connect(btn_print_selected, &QPushButton::clicked, this, &MainWindow::on_print_selected);
    connect(btn_email_new, &QPushButton::clicked, this, [this] { _mail->on_email_new(); });
    connect(btn_browse_pdfs, &QPushButton::clicked, this, [this] { _files->_browse_pdfs(); });
    connect(btn_preview_pdf, &QPushButton::clicked, this, [this] { _files->_open_pdf_browser(); });
    connect(btn_jst_summary, &QPushButton::clicked, this, &MainWindow::_show_jst_summary);
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this, &MainWindow::_refresh_data);
    connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), this), &QShortcut::activated, this,
            [this] { filter_bar->filter_number->setFocus(); });
    connect(new QShortcut(QKeySequence(Qt::Key_Delete), this), &QShortcut::activated, this,
            &MainWindow::on_delete_selected);
    main_layout->addWidget(toolbar);
    // At the default width the labelled row is wider than the window: the secondary buttons give up
    // their labels first, so the tax-ID selector at the right end stays whole.
    new ToolbarFitter(toolbar, {btn_jst_summary, btn_preview_pdf, btn_browse_pdfs, btn_email_new, btn_print_selected});

    // 4. Filter bar; saved filters go in before the change signal is connected.
    filter_bar = new FilterBar(central);
    filter_bar->refresh_custom_statuses(config->get_custom_statuses(), config->get_nowa_status());
    _restore_filter_state();
    connect(filter_bar, &FilterBar::filters_changed, this, &MainWindow::_apply_all_filters);
    main_layout->addWidget(filter_bar);
    _syncing_selection = false;

    // 6-8. Invoice table.
    table = new QTableWidget;
    table->setColumnCount(TABLE_COLUMN_COUNT);
    table->setHorizontalHeaderLabels(TABLE_HEADER_LABELS());
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    table->setFocusPolicy(Qt::StrongFocus);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { _status->_show_context_menu(pos); });
    table->setItemDelegate(new NoFocusDelegate(table));
    _checkbox_header = new CheckboxHeaderView(table);
    _checkbox_header->update_palette(_palette);
    _checkbox_header->setSectionsClickable(true);
    table->setHorizontalHeader(_checkbox_header);
    table->setHorizontalHeaderLabels(TABLE_HEADER_LABELS());
    table->horizontalHeaderItem(COL_CHECKBOX)->setText(QString());
    _checkbox_delegate = new CheckboxDelegate(table);
    _checkbox_delegate->update_palette(_palette);
    table->setItemDelegateForColumn(COL_CHECKBOX, _checkbox_delegate);
    table->setItemDelegateForColumn(COL_KSEF_NUMBER, new KSeFNumberDelegate(table));
    ConfigManager* cfg = config.get();
    table->setItemDelegateForColumn(COL_STATUS,
                                    new StatusIconDelegate([cfg] { return cfg->get_custom_statuses(); },
                                                           [cfg] { return cfg->get_bold_status_icons(); },
                                                           [cfg] { return cfg->get_nowa_status(); }, table));
    _setup_table_column_state();
    connect(_checkbox_header, &QHeaderView::sectionClicked, this, &MainWindow::_on_header_clicked);
    connect(table, &QTableWidget::itemChanged, this, &MainWindow::_on_item_changed);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::_on_selection_changed);
    connect(table, &QTableWidget::cellClicked, this, &MainWindow::_on_cell_clicked);
    connect(table, &QTableWidget::cellDoubleClicked, this, &MainWindow::_on_cell_double_clicked);

    // 9. Empty-list placeholder over the table.
    _empty_state_widget = new QWidget(table);
    _empty_state_widget->hide();
    auto* es = new QVBoxLayout(_empty_state_widget);
    es->setContentsMargins(0, 0, 0, 0);
    es->setSpacing(8);
    es->addStretch();
    _empty_state_icon = new QLabel(platform::icon_text(QString(QChar(0xE721))));
    _empty_state_icon->setAlignment(Qt::AlignCenter);
    _empty_state_title = new QLabel;
    _empty_state_title->setAlignment(Qt::AlignCenter);
    _empty_state_subtitle = new QLabel;
    _empty_state_subtitle->setAlignment(Qt::AlignCenter);
    _empty_state_subtitle->setWordWrap(true);
    es->addWidget(_empty_state_icon);
    es->addWidget(_empty_state_title);
    es->addWidget(drop_zone, 0, Qt::AlignHCenter);
    drop_zone->hide();
    es->addWidget(_empty_state_subtitle);
    es->addStretch();

    // 10. Pagination.
    pagination_bar = new PaginationBar;
    pagination_bar->set_page_size_from_config(_page_size);
    connect(pagination_bar, &PaginationBar::page_changed, this, &MainWindow::_on_page_changed);
    connect(pagination_bar, &PaginationBar::page_size_changed, this, &MainWindow::_on_page_size_changed);

    // 11-12. Loading overlay and the table page.
    _loading_overlay = new LoadingOverlay;
    _loading_overlay->update_palette(_palette);
    _loading_overlay->start();
    auto* table_page = new QWidget;
    auto* tp = new QVBoxLayout(table_page);
    tp->setContentsMargins(0, 0, 0, 0);
    tp->setSpacing(0);
    tp->addWidget(table);
    tp->addWidget(pagination_bar);
    _table_stack = new QStackedWidget(central);
    _table_stack->addWidget(_loading_overlay);
    _table_stack->addWidget(table_page);
    _table_stack->setCurrentIndex(0);
    main_layout->addWidget(_table_stack, 1);

    // 13. Status bar.
    statusBar = QMainWindow::statusBar();
    _sync_indicator = new SyncStatusIndicator;
    statusBar->addWidget(_sync_indicator);
    _last_sync_label = new QLabel;
    _last_sync_label->hide();
    statusBar->addPermanentWidget(_last_sync_label);
    ksef_status_indicator = new KSeFStatusIndicator;
    statusBar->addPermanentWidget(ksef_status_indicator);
    _netdb_indicator = new NetDBIndicator;
    _netdb_indicator->hide();
    statusBar->addPermanentWidget(_netdb_indicator);
    connect(ksef_status_indicator, &KSeFStatusIndicator::clicked, this, [this] { _ksef->_on_ksef_status_clicked(); });

    // 14.
    _update_status();
}

void MainWindow::_apply_inline_styles()
{
    const ThemePalette& p = _palette;
    for (StatsCard* c : {card_total, card_new, card_printed})
        if (c)
            c->update_palette(p);
    if (drop_zone)
        drop_zone->update_palette(p);
    if (filter_bar)
        filter_bar->update_palette(p);
    if (pagination_bar)
        pagination_bar->update_palette(p);
    if (_loading_overlay)
        _loading_overlay->update_palette(p);
    for (QFrame* sep : {_toolbar_sep1, _toolbar_sep3})
        if (sep)
            sep->setStyleSheet(QStringLiteral("color: %1;").arg(p.border_light));
    if (_nip_label)
        _nip_label->setStyleSheet(
            QStringLiteral("font-size: 13px; font-weight: bold; color: %1;").arg(p.text_secondary));
    if (_checkbox_header && table && table->horizontalHeader() == _checkbox_header)
        _checkbox_header->update_palette(p);
    if (_checkbox_delegate)
        _checkbox_delegate->update_palette(p);
    if (_last_sync_label)
        _last_sync_label->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px; margin-right: 8px;").arg(p.text_tertiary));
    if (_sync_indicator)
        _sync_indicator->update_palette(p);
    if (_netdb_indicator)
        _netdb_indicator->update_palette(p);
    if (ksef_status_indicator)
        ksef_status_indicator->update_palette(p);
    if (_empty_state_icon) {
        _empty_state_icon->setFont(platform::icon_font(64, false, true));
        _empty_state_icon->setStyleSheet(
            QStringLiteral("color: %1; background: transparent; font-size: 64px; font-family: '%2';")
                .arg(p.text_tertiary, platform::icon_font_family()));
        _empty_state_title->setStyleSheet(
            QStringLiteral("font-size: 18px; font-weight: bold; color: %1; background: transparent;")
                .arg(p.text_secondary));
        _empty_state_subtitle->setStyleSheet(
            QStringLiteral("font-size: 14px; color: %1; background: transparent;").arg(p.text_tertiary));
    }
    if (table && _data_loaded)
        _populate_page();
}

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

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (table && watched == table->viewport() && _handle_viewport_event(event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

} // namespace mirelund
