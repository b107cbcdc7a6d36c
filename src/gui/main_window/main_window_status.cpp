// Status changes of the invoice list: the optimistic in-memory update with its background write, and
// the rows the actions work on.
#include "database/assignment_manager.h"
#include "gui/custom_status_dialog.h"
#include "gui/filter_bar.h"
#include "gui/glyph_icon.h"
#include "gui/main_window/main_window.h"
#include "gui/recipient_assignment_dialog.h"
#include "gui/table_columns.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"

#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTableWidget>

namespace mirelund {

Q_LOGGING_CATEGORY(lcStatus, "Mirelund.status")

namespace {

// Null or invalid variants print as "None"; any other value prints through toString.
QString variant_text(const QVariant& v)
{
    return v.isNull() || !v.isValid() ? QStringLiteral("None") : v.toString();
}

// Renders the map as "{'key': value, ...}" in the map's key order, e.g. {printed_at: null} gives
// "{'printed_at': None}".
QString updates_text(const QVariantMap& updates)
{
    QStringList parts;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it)
        parts << QStringLiteral("'%1': %2").arg(it.key(), variant_text(it.value()));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

// --- optimistic updates ------------------------------------------------------------------------------

bool MainWindow::_is_status_dependent_view() const
{
    // True when the filter or the sort column depends on status. In such views a status change can
    // move rows in or out of view or reorder them, so callers refilter instead of patching cells.
    static const QStringList status_filters{"new", "printed", "emailed", "not_printed", "not_emailed"};
    return status_filters.contains(_current_filter) || _current_filter.startsWith(QLatin1String("custom_")) ||
           _sort_column == COL_STATUS;
}

// Patches the cached rows in _invoice_index through apply_status_update and logs each field
// change; numbers missing from the index are logged and skipped.
void MainWindow::_incremental_status_update(const QStringList& ksef_numbers, const QVariantMap& updates)
{
    const bool status_view = _is_status_dependent_view();
    qCInfo(lcStatus).noquote() << QStringLiteral("[STATUS] _incremental_status_update: count=%1, updates=%2, view=%3")
                                      .arg(ksef_numbers.size())
                                      .arg(updates_text(updates), status_view ? "status_view" : "normal");
    for (const QString& number : ksef_numbers) {
        const InvoiceRowPtr row = _invoice_index.value(number);
        if (!row) {
            qCWarning(lcStatus).noquote()
                << QStringLiteral("[STATUS] cache_miss: ksef=%1 not in _invoice_index (size=%2)")
                       .arg(number)
                       .arg(_invoice_index.size());
            continue;
        }
        for (const FieldChange& c : apply_status_update(*row, updates))
            qCDebug(lcStatus).noquote() << QStringLiteral("[STATUS] cache_update: ksef=%1, %2: %3 → %4")
                                               .arg(number, c.field, variant_text(c.old_value),
                                                    variant_text(c.new_value));
    }
    // A status-dependent view gets a full refilter and returns early, skipping the per-row repaint
    // below.
    if (status_view) {
        _apply_all_filters();
        return;
    }
    // Otherwise only the table rows whose numbers were passed are repainted.
    _update_visible_rows(QSet<QString>(ksef_numbers.cbegin(), ksef_numbers.cend()));
    _update_status();
}

void MainWindow::_update_visible_rows(const QSet<QString>& ksef_numbers)
{
    {
        // Signals and painting are off while cells change; the scope guard turns painting back on
        // when the block ends, and the viewport is then repainted once.
        const QSignalBlocker block(table);
        table->setUpdatesEnabled(false);
        const auto restore = qScopeGuard([this] { table->setUpdatesEnabled(true); });
        // Every table row is scanned; rows with no number or a number outside the set are left as
        // they are.
        for (int r = 0; r < table->rowCount(); ++r) {
            const QString number = _get_ksef_number(r);
            if (number.isEmpty() || !ksef_numbers.contains(number))
                continue;
            if (const InvoiceRowPtr row = _invoice_index.value(number))
                _render_status_cell(r, *row);
        }
    }
    table->viewport()->update();
}

// Runs the operation on the database writer thread through submit_write and brings its outcome
// back to the GUI thread by emitting _async_callback with the callable to run.
void MainWindow::_db_write_async(std::function<DbStatus()> operation, std::function<void()> on_success,
                                 std::function<void(const QString&)> on_error)
{
    // If the window is destroyed before the write ends, the guarded pointer is null and the
    // callbacks are dropped.
    QPointer<MainWindow> self(this);
    // Runs on the writer thread: it only hands callables to the GUI thread.
    auto deliver = [self](std::function<void()> f) {
        if (self && f)
            Q_EMIT self->_async_callback(f);
    };
    db->submit_write(
        [op = std::move(operation)]() -> WriteResult {
            DbStatus status;
            try {
                status = op();
            } catch (const std::exception& e) {
                // An exception becomes a failure status with code 0, so it takes the error path
                // instead of leaving the writer.
                status = DbStatus::failure(QString::fromUtf8(e.what()), 0);
            }
            return WriteResult(status);
        },
        [deliver, on_success](const WriteResult&) { deliver(on_success); },
        [deliver, on_error](const WriteResult& result) {
            // Every failure is logged, even when no error callback was given.
            qCWarning(lcStatus).noquote() << QStringLiteral("[DB] Async write failed: %1").arg(result.error);
            if (on_error)
                deliver([on_error, error = result.error] { on_error(error); });
        });
}

// The rollback does not undo single fields: it reloads all data from the store, which replaces the
// optimistic values.
void MainWindow::_rollback_status_update(const QStringList& ksef_numbers, const QString& context)
{
    qCWarning(lcStatus).noquote()
        << QStringLiteral("[DB] Optimistic rollback (%1): %2 invoices").arg(context).arg(ksef_numbers.size());
    _refresh_data();
}

// Order matters: the change is registered in the overlay, applied in memory, and only then
// written. On both outcomes the ticket is finished; on failure it is finished before the rollback
// reload, so the overlay no longer holds the failed change when data is reread.
void MainWindow::_write_status_change(const QStringList& ksef_numbers, const QVariantMap& updates,
                                      std::function<DbStatus()> write, const QString& context,
                                      std::function<void()> on_success, std::function<void(const QString&)> on_failure)
{
    const StatusOverlay::Ticket ticket = _status_overlay.begin(ksef_numbers, updates);
    _incremental_status_update(ksef_numbers, updates);
    _db_write_async(
        std::move(write),
        [this, ticket, on_success] {
            _status_overlay.finish(ticket);
            if (on_success)
                on_success();
        },
        [this, ticket, ksef_numbers, context, on_failure](const QString& error) {
            _status_overlay.finish(ticket);
            _rollback_status_update(ksef_numbers, context);
            if (on_failure)
                on_failure(error);
        });
}

// Puts changes still being written back onto freshly loaded rows; the lookup yields a null pointer
// for numbers not in the index.
void MainWindow::_reapply_pending_status()
{
    if (_status_overlay.empty())
        return;
    const QStringList touched =
        _status_overlay.reapply([this](const QString& k) { return _invoice_index.value(k).get(); });
    qCDebug(lcStatus).noquote()
        << QStringLiteral("[STATUS] pending changes kept over reload: %1 invoices").arg(touched.size());
}

// Merges changes written by other stations. A status-dependent view reloads everything; otherwise
// each number is read once and only the three timestamps are copied into the cached row.
void MainWindow::_apply_incremental_changes(const std::vector<ChangeLogRow>& changes)
{
    if (_is_status_dependent_view()) {
        _refresh_data();
        return;
    }
    QSet<QString> numbers;
    for (const ChangeLogRow& c : changes) {
        // Duplicates are dropped, e.g. three log rows for one invoice give one read; empty numbers
        // are ignored.
        if (c.ksef_number.isEmpty() || numbers.contains(c.ksef_number))
            continue;
        numbers.insert(c.ksef_number);
        const InvoiceRowPtr cached = _invoice_index.value(c.ksef_number);
        // Invoices not in the cache, or whose read fails or finds nothing, are skipped, but their
        // numbers stay in the set; the repaint ignores rows it cannot find in the index.
        if (!cached)
            continue;
        const DbResult<std::optional<InvoiceRow>> fresh = db->get_invoice(c.ksef_number);
        if (!fresh.success || !fresh.value)
            continue;
        // The custom status stays this station's own.
        for (const char* field : {"printed_at", "emailed_at", "error_at"})
            cached->set_value(QString::fromLatin1(field), fresh.value->value(QString::fromLatin1(field)));
    }
    _reapply_pending_status(); // a write of ours still under way outranks what was read
    _update_visible_rows(numbers);
    _update_status();
    qCDebug(lcStatus).noquote() << QStringLiteral("[NetDB] Incremental update: %1 invoices").arg(numbers.size());
}

// --- row access ----------------------------------------------------------------------------------------

QList<int> MainWindow::_context_row_set() const
{
    // Checked rows take precedence over the selection; the row numbers are returned in ascending
    // order.
    QList<int> rows;
    const QSet<int> checked = _get_checked_rows();
    if (!checked.isEmpty()) {
        rows = QList<int>(checked.cbegin(), checked.cend());
    } else {
        for (const QModelIndex& index : table->selectionModel()->selectedRows())
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

QStringList MainWindow::_selected_ksef_numbers_for_action() const
{
    // Unlike _context_row_set, this collects every selected cell into a set, so each row counts
    // once; rows without a number are dropped without a warning.
    QSet<int> rows = _get_checked_rows();
    if (rows.isEmpty()) {
        for (const QModelIndex& index : table->selectionModel()->selectedIndexes())
            rows.insert(index.row());
    }
    QList<int> sorted(rows.cbegin(), rows.cend());
    std::sort(sorted.begin(), sorted.end());
    QStringList numbers;
    for (int r : sorted) {
        const QString number = _get_ksef_number(r);
        if (!number.isEmpty())
            numbers << number;
    }
    return numbers;
}

// Null when the row has no number or the number is not in the index; otherwise the pointer points
// into the row held by the index.
const InvoiceRow* MainWindow::_get_invoice_for_row(int row) const
{
    const QString number = _get_ksef_number(row);
    return number.isEmpty() ? nullptr : _invoice_index.value(number).get();
}

// Sorts a copy of the rows; rows whose number is empty are counted and reported in one warning.
QStringList MainWindow::_get_selected_ksef_numbers(const QList<int>& rows) const
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QStringList numbers;
    int skipped = 0;
    for (int r : sorted) {
        const QString number = _get_ksef_number(r);
        if (number.isEmpty())
            ++skipped;
        else
            numbers.append(number);
    }
    if (skipped)
        qCWarning(lcStatus).noquote()
            << QStringLiteral("[STATUS] _get_selected_ksef_numbers: %1 rows had no item (stale snapshot?)")
                   .arg(skipped);
    return numbers;
}

} // namespace mirelund
