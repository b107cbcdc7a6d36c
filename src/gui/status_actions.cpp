/*
 * Builds the invoice table's context menu and the status actions as plain data, with no widgets.
 * Invoice state comes only through the RowLookup callback, which maps a KSeF number to a cached
 * row or null. build_context_menu runs when the menu opens. It takes the row numbers, counts their
 * states with selection_status and emits MenuEntry values that carry those numbers. When an action
 * is chosen, numbers_for_action narrows the numbers by action_applies, and action_update,
 * action_context and the text helpers describe the change, its log word and its messages.
 */
#include "gui/status_actions.h"

namespace mirelund {

namespace {

// A status column counts as set when its cell text is non-empty; the value itself is never parsed.
bool has(const InvoiceRow& row, InvoiceColumn column)
{
    return !row.view(column).empty();
}

// For example, "Wydrukuj" with 3 gives "Wydrukuj (3)".
QString with_count(const QString& label, int n)
{
    return QStringLiteral("%1 (%2)").arg(label).arg(n);
}

// A default MenuEntry has kind separator and no label, so an empty entry is a separator.
MenuEntry separator()
{
    return {};
}

// The glyph becomes a one-character string from the code point. A glyph of 0 is replaced by the
// caller where the real glyph comes from input.
MenuEntry entry(MenuEntry::Kind kind, const QString& label, ushort glyph, const char* color, QStringList numbers)
{
    MenuEntry e;
    e.kind = kind;
    e.label = label;
    e.glyph = QString(QChar(glyph));
    e.color = QLatin1String(color);
    e.ksef_numbers = std::move(numbers);
    return e;
}

} // namespace

bool is_printed(const InvoiceRow& row)
{
    return has(row, InvoiceColumn::printed_at);
}

// A row marked as an error is not unprinted even without printed_at, so mark_printed leaves error
// rows alone.
bool is_unprinted(const InvoiceRow& row)
{
    return !has(row, InvoiceColumn::printed_at) && !has(row, InvoiceColumn::error_at);
}

bool is_error(const InvoiceRow& row)
{
    return has(row, InvoiceColumn::error_at);
}

// Any one of the four status fields is enough, including a custom status with no timestamp.
bool is_non_new(const InvoiceRow& row)
{
    return has(row, InvoiceColumn::printed_at) || has(row, InvoiceColumn::emailed_at) ||
           has(row, InvoiceColumn::error_at) || row.custom_status_id().has_value();
}

// Each case pairs with a SelectionStatus counter (unprinted, non_error, error, printed, non_new),
// so the count shown in a menu label equals the number of rows the action then takes.
bool action_applies(StatusAction action, const InvoiceRow& row)
{
    switch (action) {
    case StatusAction::mark_printed:
        return is_unprinted(row);
    case StatusAction::mark_error:
        return !is_error(row);
    case StatusAction::unmark_error:
        return is_error(row);
    case StatusAction::mark_unprinted:
        return is_printed(row);
    case StatusAction::reset_to_new:
        return is_non_new(row);
    }
    // Reached only for a value outside the enum.
    return false;
}

// Keeps the input order. For example, with numbers A, B and C, where B is not in the cache and
// only C is printed, mark_unprinted gives [C].
QStringList numbers_for_action(StatusAction action, const QStringList& ksef_numbers, const RowLookup& lookup)
{
    QStringList taken;
    for (const QString& number : ksef_numbers)
        if (const InvoiceRow* row = lookup(number); row && action_applies(action, *row))
            taken.append(number);
    return taken;
}

// Keys are column names. A null QVariant clears a field, and reset_to_new clears all four status
// fields in one map.
QVariantMap action_update(StatusAction action, const QString& now)
{
    switch (action) {
    case StatusAction::mark_printed:
        return {{QStringLiteral("printed_at"), now}};
    case StatusAction::mark_error:
        return {{QStringLiteral("error_at"), now}};
    case StatusAction::unmark_error:
        return {{QStringLiteral("error_at"), QVariant()}};
    case StatusAction::mark_unprinted:
        return {{QStringLiteral("printed_at"), QVariant()}};
    case StatusAction::reset_to_new:
        return {{QStringLiteral("printed_at"), QVariant()},
                {QStringLiteral("emailed_at"), QVariant()},
                {QStringLiteral("error_at"), QVariant()},
                {QStringLiteral("custom_status_id"), QVariant()}};
    }
    // Reached only for a value outside the enum.
    return {};
}

QString action_context(StatusAction action)
{
    switch (action) {
    case StatusAction::mark_printed:
        return QStringLiteral("mark_printed");
    case StatusAction::mark_error:
        return QStringLiteral("mark_error");
    case StatusAction::unmark_error:
        return QStringLiteral("unmark_error");
    case StatusAction::mark_unprinted:
        return QStringLiteral("mark_unprinted");
    case StatusAction::reset_to_new:
        return QStringLiteral("reset_to_new");
    }
    return {};
}

// nowa_name is used only by the reset_to_new text.
QString action_result_text(StatusAction action, int n, const QString& nowa_name)
{
    switch (action) {
    case StatusAction::mark_printed:
        return QStringLiteral("Oznaczono %1 faktur jako wydrukowane.").arg(n);
    case StatusAction::mark_error:
        return QStringLiteral("Oznaczono %1 faktur jako błędne.").arg(n);
    case StatusAction::unmark_error:
        return QStringLiteral("Usunięto oznaczenie błędu z %1 faktur.").arg(n);
    case StatusAction::mark_unprinted:
        return QStringLiteral("Oznaczono %1 faktur jako NIE WYDRUKOWANE.").arg(n);
    case StatusAction::reset_to_new:
        return QStringLiteral("Zresetowano %1 faktur do stanu %2.").arg(n).arg(nowa_name);
    }
    return {};
}

// Only the two actions that remove a status ask first. An empty result means the action runs
// without a question.
QString action_confirmation_text(StatusAction action, int n, const QString& nowa_name)
{
    if (action == StatusAction::mark_unprinted)
        return QStringLiteral("Czy oznaczyć %1 faktur jako NIE WYDRUKOWANE?\n\nStatus wydruku zostanie zresetowany.")
            .arg(n);
    if (action == StatusAction::reset_to_new)
        return QStringLiteral("Czy zresetować %1 faktur do stanu %2?\n\nZostaną wyczyszczone statusy: wydrukowane, "
                              "wysłane, błędne i niestandardowy.")
            .arg(n)
            .arg(nowa_name);
    return {};
}

// Numbers missing from the cache add to no counter. One row can add to several counters: a printed
// row with an error counts in printed, error and non_new. error plus non_error always equals the
// rows found.
SelectionStatus selection_status(const QStringList& ksef_numbers, const RowLookup& lookup)
{
    SelectionStatus s;
    for (const QString& number : ksef_numbers) {
        const InvoiceRow* row = lookup(number);
        if (!row)
            continue;
        s.printed += is_printed(*row);
        s.unprinted += is_unprinted(*row);
        s.error += is_error(*row);
        s.non_error += !is_error(*row);
        s.non_new += is_non_new(*row);
    }
    return s;
}

// skipped is an optional out-parameter, and numbers keep the row order.
QStringList menu_row_numbers(const std::vector<MenuRow>& rows, int* skipped)
{
    QStringList numbers;
    int missing = 0;
    for (const MenuRow& r : rows) {
        if (r.ksef_number.isEmpty())
            ++missing;
        else
            numbers.append(r.ksef_number);
    }
    if (skipped)
        *skipped = missing;
    return numbers;
}

// Trimming decides only emptiness. The "* " test runs on the untrimmed text, so " * X" is neither
// empty nor virtual and is not assignable.
QStringList assignable_numbers(const std::vector<MenuRow>& rows)
{
    QStringList numbers;
    for (const MenuRow& r : rows) {
        if (r.ksef_number.isEmpty())
            continue;
        const QString recipient = r.recipient_text.trimmed();
        if (recipient.isEmpty() || r.recipient_text.startsWith(QLatin1String("* ")))
            numbers.append(r.ksef_number);
    }
    return numbers;
}

std::vector<MenuEntry> build_context_menu(const MenuInputs& in)
{
    using K = MenuEntry::Kind;
    std::vector<MenuEntry> menu;
    if (in.rows.empty())
        return menu;
    // n counts every row, including rows without a KSeF cell, so labels such as "Wydrukuj (n)" can
    // exceed the numbers carried.
    const int n = static_cast<int>(in.rows.size());
    const QStringList numbers = menu_row_numbers(in.rows);

    // Preview and folder entries only make sense for a single invoice.
    if (n == 1) {
        menu.push_back(entry(K::preview_pdf, QStringLiteral("Podgląd PDF"), 0xE8A5, "#6b7280", numbers));
        menu.push_back(entry(K::preview_xml, QStringLiteral("Pokaż XML źródłowy"), 0xE943, "#6b7280", numbers));
        menu.push_back(entry(K::browse_pdfs, QStringLiteral("Otwórz folder PDF"), 0xE838, "#d97706", numbers));
    }
    menu.push_back(entry(K::print, with_count(QStringLiteral("Wydrukuj"), n), 0xE749, "#22c55e", numbers));
    menu.push_back(entry(K::send_email, with_count(QStringLiteral("Wyślij e-mail"), n), 0xE715, "#3b82f6", numbers));
    menu.push_back(entry(K::download_xmls, with_count(QStringLiteral("Pobierz XMLe"), n), 0xE7B8, "#6b7280", numbers));

    // Status entries carry the whole selection. The count in each label is what the action's
    // condition would take, and entries with a zero count are left out.
    const SelectionStatus s = selection_status(numbers, in.lookup);
    auto status_entry = [&](StatusAction action, const QString& label, int count, ushort glyph, const char* color) {
        MenuEntry e = entry(K::status_action, with_count(label, count), glyph, color, numbers);
        e.action = action;
        menu.push_back(std::move(e));
    };
    if (s.printed)
        status_entry(StatusAction::mark_unprinted, QStringLiteral("Oznacz jako NIE WYDRUKOWANY"), s.printed, 0xE72C,
                     "#6b7280");
    if (s.unprinted)
        status_entry(StatusAction::mark_printed, QStringLiteral("Oznacz jako wydrukowane"), s.unprinted, 0xE73E,
                     "#22c55e");
    if (s.non_error)
        status_entry(StatusAction::mark_error, QStringLiteral("Oznacz jako błędną"), s.non_error, 0xE711, "#ef4444");
    if (s.error)
        status_entry(StatusAction::unmark_error, QStringLiteral("Usuń oznaczenie błędu"), s.error, 0xE72C, "#6b7280");
    // The reset entry is labelled with the NOWA name. An empty glyph or colour in the inputs falls
    // back to the defaults.
    if (s.non_new) {
        MenuEntry e = entry(K::status_action, with_count(in.nowa_name, s.non_new), 0, "", numbers);
        e.glyph = in.nowa_glyph.isEmpty() ? QString(QChar(0xE00A)) : in.nowa_glyph;
        e.color = in.nowa_color.isEmpty() ? QStringLiteral("#ef4444") : in.nowa_color;
        e.action = StatusAction::reset_to_new;
        menu.push_back(std::move(e));
    }
    menu.push_back(separator());

    // Each custom status child carries its id. The trailing "Usuń status" child keeps
    // custom_status_id empty, which clears the status.
    MenuEntry custom = entry(K::custom_statuses, QStringLiteral("Moje statusy"), 0xE73E, "#6b7280", numbers);
    for (const CustomStatusEntry& cs : in.custom_statuses) {
        MenuEntry e = entry(K::set_custom_status, cs.name, 0, "", numbers);
        e.glyph = cs.glyph;
        e.color = cs.color;
        e.custom_status_id = cs.id;
        custom.children.push_back(std::move(e));
    }
    custom.children.push_back(separator());
    custom.children.push_back(entry(K::set_custom_status, QStringLiteral("Usuń status"), 0xE72C, "#6b7280", numbers));
    menu.push_back(std::move(custom));
    menu.push_back(separator());

    // The separator is pushed even without the metrics entry, so a multi-row menu gets two
    // separators in a row here.
    if (n == 1)
        menu.push_back(entry(K::show_metrics, QStringLiteral("Pokaż metrykę"), 0xE9D2, "#6b7280", numbers));
    menu.push_back(separator());

    // The assign submenu acts only on rows without an XML recipient, not on the whole selection.
    const QStringList assignable = assignable_numbers(in.rows);
    MenuEntry assign = entry(K::assign_recipient, QStringLiteral("Przypisz odbiorcę"), 0xE716, "#6b7280", assignable);
    // With nothing assignable, the submenu holds only a disabled explanatory entry.
    if (assignable.isEmpty()) {
        MenuEntry e;
        e.kind = K::no_assignable;
        e.label = QStringLiteral("Zaznaczone dokumenty mają już odbiorcę z XML");
        e.enabled = false;
        assign.children.push_back(std::move(e));
    } else {
        // A missing callback is treated like a failed read: the quick entries and their separator
        // are left out, while "Inny..." still appears.
        const auto recipients =
            in.most_used_recipients ? in.most_used_recipients() : std::optional<std::vector<QuickRecipient>>{};
        if (recipients && !recipients->empty()) {
            for (const QuickRecipient& r : *recipients) {
                MenuEntry e;
                e.kind = K::quick_assign;
                // For example, name "X" with NIP "123" gives "X (123)"; with no NIP only the name
                // shows.
                e.label = r.nip.isEmpty() ? r.name : QStringLiteral("%1 (%2)").arg(r.name, r.nip);
                e.recipient_id = r.id;
                e.ksef_numbers = assignable;
                assign.children.push_back(std::move(e));
            }
            assign.children.push_back(separator());
        }
        MenuEntry other;
        other.kind = K::assignment_dialog;
        other.label = QStringLiteral("Inny...");
        other.ksef_numbers = assignable;
        assign.children.push_back(std::move(other));
    }
    menu.push_back(std::move(assign));

    // With no has_assignment callback, the unassign entry never appears.
    const bool any_assigned = in.has_assignment && std::any_of(numbers.cbegin(), numbers.cend(),
                                                               [&](const QString& k) { return in.has_assignment(k); });
    if (any_assigned)
        menu.push_back(entry(K::unassign, QStringLiteral("Usuń przypisanie odbiorcy"), 0xE711, "#ef4444", numbers));
    // A placeholder with no label that carries every number, for the e-mail module to expand.
    MenuEntry email;
    email.kind = K::email_assigned;
    email.ksef_numbers = numbers;
    menu.push_back(std::move(email));
    return menu;
}

} // namespace mirelund
