/*
 * Keeps a queue of in-memory status changes that wait for their database write, and re-applies
 * them to rows after a reload. begin appends a change under a fresh ticket and finish removes it.
 * reapply walks the queue oldest first through apply_status_update, so the latest change to a
 * field is the one left on the row. pending_value walks it newest first, so the same change wins
 * there too. Values are compared and stored normalised, with null, invalid and empty text treated
 * as one unset value.
 */
#include "gui/status_overlay.h"

#include <algorithm>

namespace mirelund {

bool is_status_field(const QString& field)
{
    return field == QLatin1String("printed_at") || field == QLatin1String("emailed_at") ||
           field == QLatin1String("error_at") || field == QLatin1String("custom_status_id");
}

namespace {

// Null, invalid and empty text all mean "not set".
QVariant normalised(const QVariant& v)
{
    if (v.isNull() || !v.isValid() || (v.typeId() == QMetaType::QString && v.toString().isEmpty()))
        return QVariant();
    return v;
}

bool same_value(const QVariant& a, const QVariant& b)
{
    // Two unset values are equal, and an unset value never equals a set one. Set values compare by
    // their text, so an int 5 and the string "5" count as the same.
    const QVariant x = normalised(a), y = normalised(b);
    if (!x.isValid() || !y.isValid())
        return x.isValid() == y.isValid();
    return x.toString() == y.toString();
}

} // namespace

std::vector<FieldChange> apply_status_update(InvoiceRow& row, const QVariantMap& updates)
{
    std::vector<FieldChange> changes;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        const QVariant old_value = row.value(it.key());
        if (same_value(old_value, it.value()))
            continue;
        // The row receives the normalised value, while the change record keeps old_value as read
        // and the update's value as given.
        row.set_value(it.key(), normalised(it.value()));
        changes.push_back({it.key(), old_value, it.value()});
    }
    return changes;
}

StatusOverlay::Ticket StatusOverlay::begin(const QStringList& ksef_numbers, const QVariantMap& updates)
{
    // Tickets start at 1 and only grow, so each begin on this object gets its own ticket.
    const Ticket ticket = _next++;
    _pending.push_back({ticket, ksef_numbers, updates});
    return ticket;
}

void StatusOverlay::finish(Ticket ticket)
{
    _pending.erase(
        std::remove_if(_pending.begin(), _pending.end(), [ticket](const Pending& p) { return p.ticket == ticket; }),
        _pending.end());
}

QStringList StatusOverlay::reapply(const std::function<InvoiceRow*(const QString&)>& lookup) const
{
    QStringList touched;
    for (const Pending& p : _pending)
        for (const QString& number : p.ksef_numbers)
            if (InvoiceRow* row = lookup(number)) {
                apply_status_update(*row, p.updates);
                if (!touched.contains(number))
                    touched.append(number);
            }
    return touched;
}

std::optional<QVariant> StatusOverlay::pending_value(const QString& ksef_number, const QString& field) const
{
    for (auto it = _pending.rbegin(); it != _pending.rend(); ++it)
        if (it->updates.contains(field) && it->ksef_numbers.contains(ksef_number))
            return normalised(it->updates.value(field));
    return std::nullopt;
}

bool StatusOverlay::has_pending_printed(const QString& ksef_number) const
{
    const auto v = pending_value(ksef_number, QStringLiteral("printed_at"));
    return v && v->isValid();
}

} // namespace mirelund
