#pragma once
// The invoice table and everything that fills it: the stats cards, the tax-ID selector, the filter
// bar, the table with its tick boxes, column layout and placeholder, the paging and the loading page.
// It keeps the loaded rows (InvoiceListModel: rows, index, filters, sort, page), the JST assignments
// and the status changes still on their way to the store, and it is the InvoiceListView of the other
// parts. It talks to the window through WindowContext, its Needs (store reads and writes) and two
// signals: a double click on a row and the table's context menu, which the frame hands to the files
// and status parts.
#include "database/db_manager.h"
#include "gui/column_layout.h"
#include "gui/main_window/data_loading_thread.h"
#include "gui/main_window/invoice_list_view.h"
#include "gui/main_window/window_context.h"
#include "gui/status_overlay.h"
#include "gui/themes.h"
#include "invoice_list/invoice_list_model.h"
#include "utils/time_text.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QVariantMap>
#include <functional>
#include <vector>

class QComboBox;
class QItemSelection;
class QLabel;
class QStackedWidget;
class QTableWidget;
class QTableWidgetItem;

namespace mirelund {

// Status changes of the list and their store writes.
Q_DECLARE_LOGGING_CATEGORY(lcStatus)

class CheckboxDelegate;
class CheckboxHeaderView;
class DropZone;
class FilterBar;
class LoadingOverlay;
class PaginationBar;
class StatsCard;

class InvoiceTablePart : public QObject, public InvoiceListView
{
    Q_OBJECT
public:
    struct Needs
    {
        InvoiceLoader load_invoices;
        // A store write on the writer thread; the callbacks come back on the GUI thread.
        std::function<void(std::function<DbStatus()> operation, std::function<void()> on_success,
                           std::function<void(const QString&)> on_error)>
            write_async;
        // True once the first load has reported.
        std::function<bool()> data_loaded;
        // Refills the tax-ID selector (the KSeF part owns what it lists and what a switch does).
        std::function<void()> populate_nip_selector;
    };
    // The widgets the frame lays out (built by the part, parented by the layout).
    struct Widgets
    {
        StatsCard* card_total = nullptr;
        StatsCard* card_new = nullptr;
        StatsCard* card_printed = nullptr;
        QLabel* nip_label = nullptr;
        QComboBox* nip_selector = nullptr;
        FilterBar* filter_bar = nullptr;
        QTableWidget* table = nullptr;
        // Inside the empty-list placeholder; the frame hands its drops to the import.
        DropZone* drop_zone = nullptr;
        QWidget* empty_state = nullptr;
        QLabel* empty_state_title = nullptr;
        PaginationBar* pagination_bar = nullptr;
        LoadingOverlay* loading_overlay = nullptr;
        // Page 0 the loading overlay, page 1 the table with its paging.
        QStackedWidget* table_stack = nullptr;
    };

    // palette: the window's current theme colours, read at each repaint.
    InvoiceTablePart(WindowContext context, const ThemePalette& palette, Needs needs, QObject* parent = nullptr);
    ~InvoiceTablePart() override;

    const Widgets& widgets() const { return _w; }
    QTableWidget& table() const { return *_w.table; }
    const InvoiceListModel& model() const { return _model; }
    const AssignmentMap& assignments() const { return _assignments_dict; }
    // The status changes whose writes have not ended yet.
    const StatusOverlay& pending_status() const { return _status_overlay; }
    const ColumnLayout& columns() const { return _columns; }
    // The time the status changes are stamped with.
    std::chrono::system_clock::time_point now() const { return _status_clock(); }

    // --- InvoiceListView ---
    QString _get_ksef_number(int row) const override;
    int first_selected_row() const override;
    QList<int> _context_row_set() const override;
    InvoiceRowPtr cached_row(const QString& ksef_number) const override { return _model.find(ksef_number); }
    const InvoiceRows& filtered_rows() const override { return _model.filtered_rows(); }
    QString _active_nip() const override;
    void _refresh_data() override;
    void _update_status() override;

    // --- rows from the start-up ---
    // The rows of the first load (or its retry): the list, the recipients of the filter bar.
    void take_loaded_rows(const InvoiceRows& rows);
    // A final load failure: an empty list.
    void clear_rows() { _model.clear(); }
    bool loading_shown() const;
    // Stops the loading overlay and shows the table page.
    void show_table();
    // Start-up: the tax-ID selector filled and shown, the filter bar in JST mode.
    void show_start_controls();

    // --- list pipeline ---
    void _apply_all_filters();
    void _apply_sort();
    void _populate_page();
    void _update_empty_state();
    void _filter_invoices(const QString& filter_type);
    void _on_page_changed(int page);
    void _on_page_size_changed(int size);
    // The page size the settings dialog saved.
    void apply_page_size_setting(int size);
    void _on_header_clicked(int column);
    void _on_cell_clicked(int row, int column);
    QSet<int> _get_checked_rows() const;
    void _toggle_all_checkboxes();
    // The tax-ID selector from the settings' list, the active one chosen.
    void _populate_nip_selector();
    // After the custom statuses changed: the filter bar's list and a reload.
    void custom_statuses_changed();

    // --- status changes: optimistic updates ---
    bool _is_status_dependent_view() const { return _model.is_status_dependent(); }
    void _incremental_status_update(const QStringList& ksef_numbers, const QVariantMap& updates);
    // The optimistic change, kept in the pending overlay until its write ends; a failed write
    // reloads (rollback) and reports through on_failure.
    void _write_status_change(const QStringList& ksef_numbers, const QVariantMap& updates,
                              std::function<DbStatus()> write, const QString& context,
                              std::function<void()> on_success = {},
                              std::function<void(const QString&)> on_failure = {});
    // The optimistic printed mark of one invoice with its write.
    void mark_printed(const QString& ksef_number);
    void _apply_incremental_changes(const std::vector<ChangeLogRow>& changes);
    // Ticked rows when any, else rows with a highlighted cell; their KSeF numbers in row order.
    QStringList _selected_ksef_numbers_for_action() const;
    QStringList _get_selected_ksef_numbers(const QList<int>& rows) const;
    const InvoiceRow* _get_invoice_for_row(int row) const;

    // --- columns and the view state kept between runs ---
    void _toggle_column_visibility(int column, bool visible);
    void _show_all_columns();
    void _reset_column_widths();
    void _show_header_context_menu(const QPoint& pos);
    void _save_column_state();
    void _save_filter_state();

    // The theme's colours on the part's widgets.
    void apply_palette();

Q_SIGNALS:
    void row_double_clicked(int row);
    void context_menu_requested(const QPoint& pos);
    // Emitted once the table shows its first page of rows (start-up measurement).
    void first_page_shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_widgets();
    void _render_row(int row, const InvoiceRow& invoice);
    void _render_status_cell(int row, const InvoiceRow& invoice);
    // Makes rows the in-memory list: the network-mode custom-status overlay, then the index.
    void _take_rows(InvoiceRows rows);
    DbResult<AssignmentMap> _read_assignments();
    void _update_checkbox_header();
    void _update_header_labels();
    void _on_item_changed(QTableWidgetItem* item);
    void _on_selection_changed(const QItemSelection& selected, const QItemSelection& deselected);
    void _on_cell_double_clicked(int row, int column);
    void _update_visible_rows(const QSet<QString>& ksef_numbers);
    void _rollback_status_update(const QStringList& ksef_numbers, const QString& context);
    void _reapply_pending_status();
    void _restore_filter_state();
    void _setup_table_column_state();
    void _fit_columns_to_viewport(int skip_column = -1);
    void _on_section_resized(int column, int old_size, int new_size);
    bool _handle_viewport_event(QEvent* event);

    WindowContext _ctx;
    const ThemePalette& _palette;
    Needs _needs;
    Widgets _w;
    CheckboxHeaderView* _checkbox_header = nullptr;
    CheckboxDelegate* _checkbox_delegate = nullptr;
    QLabel* _empty_state_icon = nullptr;
    QLabel* _empty_state_subtitle = nullptr;

    InvoiceListModel _model;
    AssignmentMap _assignments_dict;
    StatusOverlay _status_overlay;
    SystemClock _status_clock = [] { return std::chrono::system_clock::now(); };
    ColumnLayout _columns;
    bool _fitting_columns = false;
    bool _syncing_selection = false;
    bool _first_page_reported = false;
};

} // namespace mirelund
