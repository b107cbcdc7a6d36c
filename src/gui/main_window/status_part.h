#pragma once
// The status actions of the invoice list: the table's context menu, marking printed / error /
// unprinted / new, the custom statuses and their editor, and the JST recipient assignments.
#include "database/db_manager.h"
#include "gui/main_window/invoice_list_view.h"
#include "gui/main_window/window_context.h"
#include "gui/status_actions.h"
#include "gui/themes.h"
#include "utils/time_text.h"

#include <QObject>
#include <QPoint>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QTableWidget;

namespace mirelund {

class FilesPart;
class PrintPart;

class StatusPart : public QObject
{
    Q_OBJECT
public:
    // What the status actions need of the list and the rest of the window.
    struct Needs
    {
        // The optimistic change, kept until its write ends; a failed write reloads and reports.
        std::function<void(const QStringList& ksef_numbers, const QVariantMap& updates, std::function<DbStatus()> write,
                           const QString& context, std::function<void()> on_success,
                           std::function<void(const QString&)> on_failure)>
            write_status_change;
        // Writes the values into the cached rows and repaints (no store write).
        std::function<void(const QStringList& ksef_numbers, const QVariantMap& updates)> incremental_status_update;
        // Whether an invoice has a JST recipient assigned.
        std::function<bool(const QString& ksef_number)> has_assignment;
        // After the custom statuses changed: the filter bar's list and a reload.
        std::function<void()> custom_statuses_changed;
        // Runs the recipient assignment dialog of another module; empty = the built-in dialog.
        std::function<std::optional<bool>(const QStringList& ksef_numbers)> run_assignment_dialog;
        SystemClock clock;
        // The e-mail actions: mail the selection, and the entries per assigned JST recipient.
        std::function<void(const QStringList& ksef_numbers)> send_email;
        std::function<void(QMenu* menu, const QStringList& ksef_numbers)> add_email_entries;
    };

    StatusPart(WindowContext context, InvoiceListView& list, QTableWidget& table, const ThemePalette& palette,
               FilesPart& files, PrintPart& print, Needs needs, QObject* parent = nullptr);

    void _show_context_menu(const QPoint& pos);
    std::vector<MenuEntry> _build_context_menu_entries(const QList<int>& rows) const;
    void _run_status_action(StatusAction action, const QStringList& ksef_numbers);
    void _mark_as_printed_without_printing(const QStringList& ksef_numbers);
    void _mark_as_error(const QStringList& ksef_numbers);
    void _unmark_as_error(const QStringList& ksef_numbers);
    void _mark_as_unprinted(const QStringList& ksef_numbers);
    void _reset_to_new(const QStringList& ksef_numbers);
    void _set_custom_status(const QStringList& ksef_numbers, std::optional<int> status_id);
    void _show_custom_status_dialog();
    void _quick_assign_recipient(const QStringList& ksef_numbers, qint64 recipient_id);
    void _show_assignment_dialog(const QStringList& ksef_numbers);
    void _unassign_recipients(const QStringList& ksef_numbers);

private:
    WindowContext _ctx;
    InvoiceListView& _list;
    QTableWidget& _table;
    const ThemePalette& _palette;
    FilesPart& _files;
    PrintPart& _print;
    Needs _needs;
};

} // namespace mirelund
