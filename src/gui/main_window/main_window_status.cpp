// Status changes of the invoice list: the optimistic in-memory update with its background write,
// the table's context menu, the status actions and the custom-status editor.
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

QString variant_text(const QVariant& v)
{
    return v.isNull() || !v.isValid() ? QStringLiteral("None") : v.toString();
}

QString updates_text(const QVariantMap& updates)
{
    QStringList parts;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it)
        parts << QStringLiteral("'%1': %2").arg(it.key(), variant_text(it.value()));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString nowa_name_of(const ConfigManager& config)
{
    return NowaStatus::from_json(config.get_nowa_status()).name;
}

} // namespace

// --- optimistic updates ------------------------------------------------------------------------------

bool MainWindow::_is_status_dependent_view() const
{
    static const QStringList status_filters{"new", "printed", "emailed", "not_printed", "not_emailed"};
    return status_filters.contains(_current_filter) || _current_filter.startsWith(QLatin1String("custom_")) ||
           _sort_column == COL_STATUS;
}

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
    if (status_view) {
        _apply_all_filters();
        return;
    }
    _update_visible_rows(QSet<QString>(ksef_numbers.cbegin(), ksef_numbers.cend()));
    _update_status();
}

void MainWindow::_update_visible_rows(const QSet<QString>& ksef_numbers)
{
    {
        const QSignalBlocker block(table);
        table->setUpdatesEnabled(false);
        const auto restore = qScopeGuard([this] { table->setUpdatesEnabled(true); });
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

void MainWindow::_db_write_async(std::function<DbStatus()> operation, std::function<void()> on_success,
                                 std::function<void(const QString&)> on_error)
{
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
                status = DbStatus::failure(QString::fromUtf8(e.what()), 0);
            }
            return WriteResult(status);
        },
        [deliver, on_success](const WriteResult&) { deliver(on_success); },
        [deliver, on_error](const WriteResult& result) {
            qCWarning(lcStatus).noquote() << QStringLiteral("[DB] Async write failed: %1").arg(result.error);
            if (on_error)
                deliver([on_error, error = result.error] { on_error(error); });
        });
}

void MainWindow::_rollback_status_update(const QStringList& ksef_numbers, const QString& context)
{
    qCWarning(lcStatus).noquote()
        << QStringLiteral("[DB] Optimistic rollback (%1): %2 invoices").arg(context).arg(ksef_numbers.size());
    _refresh_data();
}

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

void MainWindow::_reapply_pending_status()
{
    if (_status_overlay.empty())
        return;
    const QStringList touched =
        _status_overlay.reapply([this](const QString& k) { return _invoice_index.value(k).get(); });
    qCDebug(lcStatus).noquote()
        << QStringLiteral("[STATUS] pending changes kept over reload: %1 invoices").arg(touched.size());
}

void MainWindow::_apply_incremental_changes(const std::vector<ChangeLogRow>& changes)
{
    if (_is_status_dependent_view()) {
        _refresh_data();
        return;
    }
    QSet<QString> numbers;
    for (const ChangeLogRow& c : changes) {
        if (c.ksef_number.isEmpty() || numbers.contains(c.ksef_number))
            continue;
        numbers.insert(c.ksef_number);
        const InvoiceRowPtr cached = _invoice_index.value(c.ksef_number);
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

const InvoiceRow* MainWindow::_get_invoice_for_row(int row) const
{
    const QString number = _get_ksef_number(row);
    return number.isEmpty() ? nullptr : _invoice_index.value(number).get();
}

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

// --- context menu ------------------------------------------------------------------------------------

std::vector<MenuEntry> MainWindow::_build_context_menu_entries(const QList<int>& rows) const
{
    MenuInputs in;
    for (int r : rows) {
        const QTableWidgetItem* recipient = table->item(r, COL_RECIPIENT);
        in.rows.push_back({_get_ksef_number(r), recipient ? recipient->text() : QString()});
    }
    in.lookup = [this](const QString& k) -> const InvoiceRow* { return _invoice_index.value(k).get(); };
    const NowaStatus nowa = NowaStatus::from_json(config->get_nowa_status());
    in.nowa_name = nowa.name;
    in.nowa_glyph = nowa.glyph;
    in.nowa_color = nowa.color;
    for (const CustomStatus& s : custom_statuses_from_json(config->get_custom_statuses()))
        in.custom_statuses.push_back({s.id, s.name, s.color, s.glyph});
    in.has_assignment = [this](const QString& k) { return _assignments_dict.contains(k); };
    in.most_used_recipients = [this]() -> std::optional<std::vector<QuickRecipient>> {
        AssignmentManager store(*db);
        const auto used = store.get_most_used_recipients(6);
        if (!used.success)
            return std::nullopt;
        std::vector<QuickRecipient> out;
        for (const RecipientUsage& u : used.value)
            out.push_back({u.id, u.name, u.nip});
        return out;
    };
    return build_context_menu(in);
}

void MainWindow::_show_context_menu(const QPoint& pos)
{
    const QList<int> rows = _context_row_set();
    if (rows.isEmpty())
        return;
    // Every entry carries the KSeF numbers of now: a reload while the menu is open cannot retarget it.
    const std::vector<MenuEntry> entries = _build_context_menu_entries(rows);
    QMenu menu(this);
    menu.setStyleSheet(QStringLiteral("QMenu { font-size: 14px; padding: 4px; } QMenu::icon { padding-left: 6px; } "
                                      "QMenu::item { padding: 8px 20px 8px 4px; } "
                                      "QMenu::item:selected { background-color: #f1f5f9; }"));
    using K = MenuEntry::Kind;
    std::function<void(QMenu*, const std::vector<MenuEntry>&)> fill = [&](QMenu* target,
                                                                          const std::vector<MenuEntry>& list) {
        for (const MenuEntry& e : list) {
            if (e.kind == K::separator) {
                target->addSeparator();
                continue;
            }
            if (e.kind == K::email_assigned)
                continue; // the e-mail module appends its entries here
            const QIcon icon = e.glyph.isEmpty() ? QIcon() : _create_segoe_icon(e.glyph, e.color, 20);
            if (e.kind == K::custom_statuses || e.kind == K::assign_recipient) {
                QMenu* sub = target->addMenu(icon, e.label);
                fill(sub, e.children);
                continue;
            }
            QAction* action = target->addAction(icon, e.label);
            action->setEnabled(e.enabled);
            const MenuEntry copy = e;
            connect(action, &QAction::triggered, this, [this, copy] {
                switch (copy.kind) {
                case K::status_action:
                    _run_status_action(*copy.action, copy.ksef_numbers);
                    break;
                case K::set_custom_status:
                    _set_custom_status(copy.ksef_numbers, copy.custom_status_id);
                    break;
                case K::quick_assign:
                    _quick_assign_recipient(copy.ksef_numbers, copy.recipient_id);
                    break;
                case K::assignment_dialog:
                    _show_assignment_dialog(copy.ksef_numbers);
                    break;
                case K::unassign:
                    _unassign_recipients(copy.ksef_numbers);
                    break;
                case K::preview_xml:
                    _files->_preview_xml_for(copy.ksef_numbers.value(0));
                    break;
                case K::download_xmls:
                    _files->_download_xmls_as_zip_for(copy.ksef_numbers);
                    break;
                case K::show_metrics:
                    _files->_show_metrics_window_for(copy.ksef_numbers.value(0));
                    break;
                case K::preview_pdf:
                    _files->_preview_pdf_for(copy.ksef_numbers.value(0));
                    break;
                case K::browse_pdfs:
                    _files->_browse_pdfs();
                    break;
                case K::print:
                    _print->_print_from_context_menu(copy.ksef_numbers);
                    break;
                default:
                    statusBar->showMessage(QStringLiteral("Funkcja niedostępna w tej wersji"), 3000);
                    break;
                }
            });
        }
    };
    try {
        fill(&menu, entries);
    } catch (const std::exception& e) {
        qCWarning(lcStatus).noquote() << QStringLiteral("[UI] Context menu status options error: %1").arg(e.what());
    }
    menu.exec(table->viewport()->mapToGlobal(pos));
}

// --- status actions ------------------------------------------------------------------------------------

void MainWindow::_run_status_action(StatusAction action, const QStringList& ksef_numbers)
{
    const QStringList numbers = numbers_for_action(
        action, ksef_numbers, [this](const QString& k) -> const InvoiceRow* { return _invoice_index.value(k).get(); });
    if (numbers.isEmpty())
        return;
    const int n = static_cast<int>(numbers.size());
    const QString nowa = nowa_name_of(*config);
    const QString question = action_confirmation_text(action, n, nowa);
    if (!question.isEmpty()) {
        if (!_ui().ask_yes_no(this, QStringLiteral("Potwierdź"), question))
            return;
    }
    if (action == StatusAction::reset_to_new && StoragePaths(*config).is_network_mode())
        config->set_custom_status_assignments_batch(numbers, std::nullopt);

    DatabaseManager* store = db.get();
    std::function<DbStatus()> write;
    switch (action) {
    case StatusAction::mark_printed:
        write = [store, numbers] { return store->mark_multiple_as_printed(numbers); };
        break;
    case StatusAction::mark_error:
        write = [store, numbers] { return store->mark_multiple_as_error(numbers); };
        break;
    case StatusAction::unmark_error:
        write = [store, numbers] { return store->unmark_multiple_as_error(numbers); };
        break;
    case StatusAction::mark_unprinted:
        write = [store, numbers] { return store->mark_multiple_as_unprinted(numbers); };
        break;
    case StatusAction::reset_to_new:
        write = [store, numbers] { return store->reset_to_new_multiple(numbers); };
        break;
    }
    auto report = [this](const QString& title, const QString& text, bool failure) {
        _report_status_result(title, text, failure);
    };
    // The result is told once the database has it, not when the write was queued.
    _write_status_change(
        numbers, action_update(action, local_iso_text(_status_clock())), std::move(write), action_context(action),
        [report, text = action_result_text(action, n, nowa)] { report(QStringLiteral("Zaktualizowano"), text, false); },
        [report](const QString& error) {
            report(QStringLiteral("Błąd zapisu"), QStringLiteral("Nie udało się zapisać zmiany statusu: %1").arg(error),
                   true);
        });
}

void MainWindow::_report_status_result(const QString& title, const QString& text, bool failure)
{
    _context().report_result(title, text, failure);
}

void MainWindow::_mark_as_printed_without_printing(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::mark_printed, ksef_numbers);
}
void MainWindow::_mark_as_error(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::mark_error, ksef_numbers);
}
void MainWindow::_unmark_as_error(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::unmark_error, ksef_numbers);
}
void MainWindow::_mark_as_unprinted(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::mark_unprinted, ksef_numbers);
}
void MainWindow::_reset_to_new(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::reset_to_new, ksef_numbers);
}

void MainWindow::_set_custom_status(const QStringList& ksef_numbers, std::optional<int> status_id)
{
    const bool network = StoragePaths(*config).is_network_mode();
    qCInfo(lcStatus).noquote() << QStringLiteral(
                                      "[STATUS] _set_custom_status: rows=%1, status_id=%2, numbers=%3, mode=%4")
                                      .arg(ksef_numbers.size())
                                      .arg(status_id ? QString::number(*status_id) : QStringLiteral("None"))
                                      .arg(ksef_numbers.size())
                                      .arg(network ? "network" : "local");
    if (ksef_numbers.isEmpty()) {
        qCWarning(lcStatus) << "[STATUS] _set_custom_status: no ksef_numbers from selected rows";
        return;
    }
    const QVariantMap update{{QStringLiteral("custom_status_id"), status_id ? QVariant(*status_id) : QVariant()}};
    if (network) {
        config->set_custom_status_assignments_batch(ksef_numbers, status_id);
        _incremental_status_update(ksef_numbers, update);
    } else {
        DatabaseManager* store = db.get();
        _write_status_change(
            ksef_numbers, update,
            [store, ksef_numbers, status_id] { return store->set_custom_status_multiple(ksef_numbers, status_id); },
            QStringLiteral("set_custom_status"));
    }
    qCInfo(lcStatus).noquote()
        << QStringLiteral("[STATUS] _set_custom_status: done, %1 invoices").arg(ksef_numbers.size());
}

void MainWindow::_show_custom_status_dialog()
{
    CustomStatusDialog dialog(*config, db.get(), _palette, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    filter_bar->refresh_custom_statuses(config->get_custom_statuses(), config->get_nowa_status());
    _refresh_data();
}

// --- JST assignment --------------------------------------------------------------------------------------

void MainWindow::_quick_assign_recipient(const QStringList& ksef_numbers, qint64 recipient_id)
{
    AssignmentManager store(*db);
    const DbResult<int> r = store.batch_assign(ksef_numbers, recipient_id, QStringLiteral("user"));
    if (!r.success) {
        qCWarning(lcStatus).noquote() << "[JST] Assignment failed:" << r.error;
        _report_status_result(QStringLiteral("Błąd zapisu"),
                              QStringLiteral("Nie udało się przypisać odbiorcy: %1").arg(r.error), true);
        return;
    }
    _refresh_data();
}

void MainWindow::_show_assignment_dialog(const QStringList& ksef_numbers)
{
    bool accepted = false;
    if (_dialogs.recipient_assignment) {
        accepted = _dialogs.recipient_assignment(ksef_numbers);
    } else {
        RecipientAssignmentDialog dialog(db->db_path, ksef_numbers, _palette, this);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    // The dialog wrote the assignments itself; show what the file now holds.
    if (accepted)
        _refresh_data();
}

void MainWindow::_unassign_recipients(const QStringList& ksef_numbers)
{
    AssignmentManager store(*db);
    const DbResult<int> r = store.unassign_recipients(ksef_numbers);
    if (!r.success) {
        qCWarning(lcStatus).noquote() << "[JST] Unassignment failed:" << r.error;
        _report_status_result(QStringLiteral("Błąd zapisu"),
                              QStringLiteral("Nie udało się usunąć przypisania odbiorcy: %1").arg(r.error), true);
        return;
    }
    _refresh_data();
}

} // namespace mirelund
