#pragma once
#include "database/invoice_row.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

namespace mirelund {

// The status actions of the invoice table's context menu.
enum class StatusAction { mark_printed, mark_error, unmark_error, mark_unprinted, reset_to_new };

// Status predicates of one cached invoice.
bool is_printed(const InvoiceRow& row);
bool is_unprinted(const InvoiceRow& row); // neither printed nor erroneous
bool is_error(const InvoiceRow& row);
bool is_non_new(const InvoiceRow& row); // any status field set

// The invoices an action takes: those of the numbers whose cached invoice meets its condition,
// in the given order. Numbers the cache lacks are left out.
using RowLookup = std::function<const InvoiceRow*(const QString&)>;
bool action_applies(StatusAction action, const InvoiceRow& row);
QStringList numbers_for_action(StatusAction action, const QStringList& ksef_numbers, const RowLookup& lookup);

// The in-memory update of an action with its time text ("now").
QVariantMap action_update(StatusAction action, const QString& now);
// Word naming the action in the rollback log line.
QString action_context(StatusAction action);
// The result box text for n invoices; {name} is the NOWA name.
QString action_result_text(StatusAction action, int n, const QString& nowa_name);
// The confirmation question, or empty when the action asks none.
QString action_confirmation_text(StatusAction action, int n, const QString& nowa_name);

// The menu "shown when" conditions over the invoices of a row set.
struct SelectionStatus
{
    int printed = 0;
    int unprinted = 0;
    int error = 0;
    int non_error = 0;
    int non_new = 0;
};
SelectionStatus selection_status(const QStringList& ksef_numbers, const RowLookup& lookup);

// One table row as the context menu sees it when it opens.
struct MenuRow
{
    QString ksef_number; // empty: the row has no KSeF cell
    QString recipient_text;
};

// A recipient offered for quick assignment.
struct QuickRecipient
{
    qint64 id = 0;
    QString name;
    QString nip;
};

struct CustomStatusEntry
{
    int id = 0;
    QString name;
    QString color;
    QString glyph;
};

// One entry of the context menu. Every action entry carries the KSeF numbers it acts on, taken when
// the menu opened, so a reload while it is open cannot point it at other invoices.
struct MenuEntry
{
    enum class Kind {
        separator,
        preview_pdf,
        preview_xml,
        browse_pdfs,
        print,
        send_email,
        download_xmls,
        status_action,
        custom_statuses, // submenu
        set_custom_status,
        show_metrics,
        assign_recipient, // submenu
        quick_assign,
        assignment_dialog,
        no_assignable,
        unassign,
        email_assigned, // placeholder for the e-mail module's entries
    };
    Kind kind = Kind::separator;
    QString label;
    QString glyph;
    QString color;
    bool enabled = true;
    QStringList ksef_numbers;
    std::optional<StatusAction> action;
    std::optional<int> custom_status_id; // set_custom_status: null clears
    qint64 recipient_id = 0;
    std::vector<MenuEntry> children;
};

struct MenuInputs
{
    std::vector<MenuRow> rows; // the row set in ascending row order
    RowLookup lookup;
    QString nowa_name = QStringLiteral("NOWA");
    QString nowa_glyph = QString(QChar(0xE00A));
    QString nowa_color = QStringLiteral("#ef4444");
    std::vector<CustomStatusEntry> custom_statuses;
    std::function<bool(const QString&)> has_assignment;
    // Reads the quick-assign list; nothing when it fails (the entries are then left out).
    std::function<std::optional<std::vector<QuickRecipient>>()> most_used_recipients;
};

// The KSeF numbers of the rows that have a KSeF cell, and how many rows had none.
QStringList menu_row_numbers(const std::vector<MenuRow>& rows, int* skipped = nullptr);
// Rows without a recipient from the XML: an empty recipient cell or a virtual one ("* ").
QStringList assignable_numbers(const std::vector<MenuRow>& rows);

// The whole menu in display order; empty for an empty row set.
std::vector<MenuEntry> build_context_menu(const MenuInputs& in);

} // namespace mirelund
