#pragma once
#include "database/invoice_row.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

namespace mirelund {

// The status fields an optimistic update may set: printed_at, emailed_at, error_at (time text or
// null) and custom_status_id (an id or null).
bool is_status_field(const QString& field);

// Sets each field of the update on the row; returns the fields whose value changed with (old, new).
struct FieldChange
{
    QString field;
    QVariant old_value;
    QVariant new_value;
};
std::vector<FieldChange> apply_status_update(InvoiceRow& row, const QVariantMap& updates);

// Status changes made in memory whose database write has not finished yet. A full reload replaces
// every row with what the database holds, which may still lack such a change; re-applying the
// pending ones after the reload keeps the list showing what the user did until the write reports.
// GUI thread only.
class StatusOverlay
{
public:
    using Ticket = qint64;

    // Records a change about to be written; its ticket ends it with finish().
    Ticket begin(const QStringList& ksef_numbers, const QVariantMap& updates);
    // The write ended (either way): the change no longer overrides what a reload reads.
    void finish(Ticket ticket);

    bool empty() const { return _pending.empty(); }
    int size() const { return static_cast<int>(_pending.size()); }

    // Re-applies every pending change, oldest first, to the rows the lookup finds (null: skipped).
    // Returns the numbers of the rows it touched.
    QStringList reapply(const std::function<InvoiceRow*(const QString&)>& lookup) const;

    // The newest pending value of a field of an invoice, if a pending change sets it.
    std::optional<QVariant> pending_value(const QString& ksef_number, const QString& field) const;
    // A pending change marks the invoice as printed (so "print new" must not take it again).
    bool has_pending_printed(const QString& ksef_number) const;

private:
    struct Pending
    {
        Ticket ticket;
        QStringList ksef_numbers;
        QVariantMap updates;
    };
    std::vector<Pending> _pending;
    Ticket _next = 1;
};

} // namespace mirelund
