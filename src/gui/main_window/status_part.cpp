/*
 * Carries out the invoice table's context menu and its status and recipient changes. The menu is
 * first built as plain MenuEntry data from the rows' KSeF numbers and recipient cells, the
 * configured "nowa" and custom statuses, and the most-used recipients. That data becomes QMenu
 * actions, which dispatch to status writes here, to FilesPart for previews and downloads, or to
 * PrintPart. Status changes pass a table update and a store write together to
 * Needs.write_status_change. In network mode, custom statuses go to the settings instead.
 * Recipient assignments write synchronously through AssignmentManager and then refresh the list.
 */
#include "gui/main_window/status_part.h"
#include "database/assignment_manager.h"
#include "gui/custom_status_dialog.h"
#include "gui/glyph_icon.h"
#include "gui/main_window/files_part.h"
#include "gui/main_window/print_part.h"
#include "gui/recipient_assignment_dialog.h"
#include "gui/table_columns.h"
#include "gui/user_interaction.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"

#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>

namespace mirelund {

namespace {
// The [STATUS], [JST] and [UI] lines of this file are logged here.
Q_LOGGING_CATEGORY(lcStatusActions, "Mirelund.status")

QString nowa_name_of(const ConfigManager& config)
{
    // The display name of the configured "nowa" status, used in confirmation and result texts.
    return NowaStatus::from_json(config.get_nowa_status()).name;
}
} // namespace

StatusPart::StatusPart(WindowContext context, InvoiceListView& list, QTableWidget& table, const ThemePalette& palette,
                       FilesPart& files, PrintPart& print, Needs needs, QObject* parent)
    : QObject(parent), _ctx(context), _list(list), _table(table), _palette(palette), _files(files), _print(print),
      _needs(std::move(needs))
{
}

// --- context menu ------------------------------------------------------------------------------------

std::vector<MenuEntry> StatusPart::_build_context_menu_entries(const QList<int>& rows) const
{
    // Each row is paired with the recipient column's text, which is empty when the cell has no
    // item.
    MenuInputs in;
    for (int r : rows) {
        const QTableWidgetItem* recipient = _table.item(r, COL_RECIPIENT);
        in.rows.push_back({_list._get_ksef_number(r), recipient ? recipient->text() : QString()});
    }
    // Rows come from the list's cache, not from a fresh store read.
    in.lookup = [this](const QString& k) -> const InvoiceRow* { return _list.cached_row(k).get(); };
    const NowaStatus nowa = NowaStatus::from_json(_ctx.settings().get_nowa_status());
    in.nowa_name = nowa.name;
    in.nowa_glyph = nowa.glyph;
    in.nowa_color = nowa.color;
    for (const CustomStatus& s : custom_statuses_from_json(_ctx.settings().get_custom_statuses()))
        in.custom_statuses.push_back({s.id, s.name, s.color, s.glyph});
    in.has_assignment = [this](const QString& k) { return _needs.has_assignment(k); };
    // Asks the store for at most 6 recipients. A failed read returns nullopt, keeping a failure
    // apart from an empty list.
    in.most_used_recipients = [this]() -> std::optional<std::vector<QuickRecipient>> {
        AssignmentManager store(_ctx.db());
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

void StatusPart::_show_context_menu(const QPoint& pos)
{
    // These are the rows the menu acts on. With none, no menu is shown.
    const QList<int> rows = _list._context_row_set();
    if (rows.isEmpty())
        return;
    // Every entry carries the KSeF numbers of now: a reload while the menu is open cannot retarget it.
    const std::vector<MenuEntry> entries = _build_context_menu_entries(rows);
    QMenu menu(_ctx.window);
    menu.setStyleSheet(QStringLiteral("QMenu { font-size: 14px; padding: 4px; } QMenu::icon { padding-left: 6px; } "
                                      "QMenu::item { padding: 8px 20px 8px 4px; } "
                                      "QMenu::item:selected { background-color: #f1f5f9; }"));
    using K = MenuEntry::Kind;
    // Recursive, so submenus for custom statuses and recipient assignment are filled by the same
    // loop from their children. It captures by reference and is used only within this call.
    std::function<void(QMenu*, const std::vector<MenuEntry>&)> fill = [&](QMenu* target,
                                                                          const std::vector<MenuEntry>& list) {
        for (const MenuEntry& e : list) {
            if (e.kind == K::separator) {
                target->addSeparator();
                continue;
            }
            // The e-mail entries are added by the window's callback. Without one, this entry adds
            // nothing.
            if (e.kind == K::email_assigned) {
                if (_needs.add_email_entries)
                    _needs.add_email_entries(target, e.ksef_numbers);
                continue;
            }
            // Entries without a glyph get an empty icon; the others get a 20 px glyph in the
            // entry's colour.
            const QIcon icon = e.glyph.isEmpty() ? QIcon() : _create_segoe_icon(e.glyph, e.color, 20);
            if (e.kind == K::custom_statuses || e.kind == K::assign_recipient) {
                QMenu* sub = target->addMenu(icon, e.label);
                fill(sub, e.children);
                continue;
            }
            QAction* action = target->addAction(icon, e.label);
            action->setEnabled(e.enabled);
            // A copy, so each slot owns its numbers and ids instead of referring into the loop's
            // vector.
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
                    // Single-invoice actions use the first number. value(0) gives an empty string
                    // on an empty list instead of failing.
                    _files._preview_xml_for(copy.ksef_numbers.value(0));
                    break;
                case K::download_xmls:
                    _files._download_xmls_as_zip_for(copy.ksef_numbers);
                    break;
                case K::show_metrics:
                    _files._show_metrics_window_for(copy.ksef_numbers.value(0));
                    break;
                case K::preview_pdf:
                    _files._preview_pdf_for(copy.ksef_numbers.value(0));
                    break;
                case K::browse_pdfs:
                    _files._browse_pdfs();
                    break;
                case K::print:
                    _print._print_from_context_menu(copy.ksef_numbers);
                    break;
                case K::send_email:
                    if (_needs.send_email)
                        _needs.send_email(copy.ksef_numbers);
                    break;
                // Kinds without a handler here only show a short status-bar message.
                default:
                    _ctx.status_bar->showMessage(QStringLiteral("Funkcja niedostępna w tej wersji"), 3000);
                    break;
                }
            });
        }
    };
    // An exception while building leaves a partly filled menu, which is still shown.
    try {
        fill(&menu, entries);
    } catch (const std::exception& e) {
        qCWarning(lcStatusActions).noquote()
            << QStringLiteral("[UI] Context menu status options error: %1").arg(e.what());
    }
    // pos is in viewport coordinates, so it is mapped to the screen. exec blocks until the menu
    // closes.
    menu.exec(_table.viewport()->mapToGlobal(pos));
}

// --- status actions ------------------------------------------------------------------------------------

void StatusPart::_run_status_action(StatusAction action, const QStringList& ksef_numbers)
{
    // numbers_for_action narrows the numbers using the cached rows. An empty result ends the call
    // with no prompt and no write.
    const QStringList numbers = numbers_for_action(
        action, ksef_numbers, [this](const QString& k) -> const InvoiceRow* { return _list.cached_row(k).get(); });
    if (numbers.isEmpty())
        return;
    const int n = static_cast<int>(numbers.size());
    const QString nowa = nowa_name_of(_ctx.settings());
    const QString question = action_confirmation_text(action, n, nowa);
    // Actions whose confirmation text is empty run without asking.
    if (!question.isEmpty()) {
        if (!_ctx.user().ask_yes_no(_ctx.window, QStringLiteral("Potwierdź"), question))
            return;
    }
    // In network mode, custom-status assignments live in the settings, so a reset clears them
    // there before the store write is queued.
    if (action == StatusAction::reset_to_new && StoragePaths(_ctx.settings()).is_network_mode())
        _ctx.settings().set_custom_status_assignments_batch(numbers, std::nullopt);

    // Each write captures the store pointer and the narrowed numbers by value, to run later on the
    // writer thread.
    DatabaseManager* store = &_ctx.db();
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
    // The update is stamped with the local time from Needs.clock. The result text is built now
    // from this count and status name, so it describes exactly what was written.
    auto report = [this](const QString& title, const QString& text, bool failure) {
        _ctx.report_result(title, text, failure);
    };
    // The result is told once the database has it, not when the write was queued.
    _needs.write_status_change(
        numbers, action_update(action, local_iso_text(_needs.clock())), std::move(write), action_context(action),
        [report, text = action_result_text(action, n, nowa)] { report(QStringLiteral("Zaktualizowano"), text, false); },
        [report](const QString& error) {
            report(QStringLiteral("Błąd zapisu"), QStringLiteral("Nie udało się zapisać zmiany statusu: %1").arg(error),
                   true);
        });
}

void StatusPart::_mark_as_printed_without_printing(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::mark_printed, ksef_numbers);
}
void StatusPart::_mark_as_error(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::mark_error, ksef_numbers);
}
void StatusPart::_unmark_as_error(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::unmark_error, ksef_numbers);
}
void StatusPart::_mark_as_unprinted(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::mark_unprinted, ksef_numbers);
}
void StatusPart::_reset_to_new(const QStringList& ksef_numbers)
{
    _run_status_action(StatusAction::reset_to_new, ksef_numbers);
}

void StatusPart::_set_custom_status(const QStringList& ksef_numbers, std::optional<int> status_id)
{
    // Network mode stores custom statuses in the settings and only patches the table. Local mode
    // writes the store through the usual status path and shows no result message.
    const bool network = StoragePaths(_ctx.settings()).is_network_mode();
    qCInfo(lcStatusActions).noquote() << QStringLiteral(
                                             "[STATUS] _set_custom_status: rows=%1, status_id=%2, numbers=%3, mode=%4")
                                             .arg(ksef_numbers.size())
                                             .arg(status_id ? QString::number(*status_id) : QStringLiteral("None"))
                                             .arg(ksef_numbers.size())
                                             .arg(network ? "network" : "local");
    if (ksef_numbers.isEmpty()) {
        qCWarning(lcStatusActions) << "[STATUS] _set_custom_status: no ksef_numbers from selected rows";
        return;
    }
    // A null QVariant stands for clearing the custom status when status_id is empty.
    const QVariantMap update{{QStringLiteral("custom_status_id"), status_id ? QVariant(*status_id) : QVariant()}};
    if (network) {
        _ctx.settings().set_custom_status_assignments_batch(ksef_numbers, status_id);
        _needs.incremental_status_update(ksef_numbers, update);
    } else {
        DatabaseManager* store = &_ctx.db();
        _needs.write_status_change(
            ksef_numbers, update,
            [store, ksef_numbers, status_id] { return store->set_custom_status_multiple(ksef_numbers, status_id); },
            QStringLiteral("set_custom_status"), {}, {});
    }
    qCInfo(lcStatusActions).noquote()
        << QStringLiteral("[STATUS] _set_custom_status: done, %1 invoices").arg(ksef_numbers.size());
}

void StatusPart::_show_custom_status_dialog()
{
    // The dialog saves its own edits. Only on accept is the window told to rebuild what depends on
    // the status list.
    CustomStatusDialog dialog(_ctx.settings(), &_ctx.db(), _palette, _ctx.window, _ctx.user());
    if (dialog.exec() != QDialog::Accepted)
        return;
    _needs.custom_statuses_changed();
}

// --- JST assignment --------------------------------------------------------------------------------------

void StatusPart::_quick_assign_recipient(const QStringList& ksef_numbers, qint64 recipient_id)
{
    // Writes synchronously on the GUI thread. On failure, the list is left as it was.
    AssignmentManager store(_ctx.db());
    const DbResult<int> r = store.batch_assign(ksef_numbers, recipient_id, QStringLiteral("user"));
    if (!r.success) {
        qCWarning(lcStatusActions).noquote() << "[JST] Assignment failed:" << r.error;
        _ctx.report_result(QStringLiteral("Błąd zapisu"),
                           QStringLiteral("Nie udało się przypisać odbiorcy: %1").arg(r.error), true);
        return;
    }
    _list._refresh_data();
}

void StatusPart::_show_assignment_dialog(const QStringList& ksef_numbers)
{
    // An injected runner answers first. nullopt means it did not handle the request, so the real
    // dialog opens on the store's file path.
    std::optional<bool> accepted = _needs.run_assignment_dialog(ksef_numbers);
    if (!accepted) {
        RecipientAssignmentDialog dialog(_ctx.db().db_path, ksef_numbers, _palette, _ctx.window, _ctx.user());
        accepted = dialog.exec() == QDialog::Accepted;
    }
    // The dialog wrote the assignments itself; show what the file now holds.
    if (*accepted)
        _list._refresh_data();
}

void StatusPart::_unassign_recipients(const QStringList& ksef_numbers)
{
    AssignmentManager store(_ctx.db());
    // A failure is logged and shown. Only success refreshes the list.
    const DbResult<int> r = store.unassign_recipients(ksef_numbers);
    if (!r.success) {
        qCWarning(lcStatusActions).noquote() << "[JST] Unassignment failed:" << r.error;
        _ctx.report_result(QStringLiteral("Błąd zapisu"),
                           QStringLiteral("Nie udało się usunąć przypisania odbiorcy: %1").arg(r.error), true);
        return;
    }
    _list._refresh_data();
}

} // namespace mirelund
