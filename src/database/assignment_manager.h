#pragma once
#include "database/jst_recipients_manager.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace mirelund {

// The JST recipient an invoice is assigned to, as the invoice list merges it.
struct AssignmentInfo
{
    qint64 recipient_id = 0;
    QString assigned_by; // "user" or "auto"
    QString assigned_at;
    QString name;
    QString nip;
    QString email;
};

// One invoice_recipient_assignments row with its recipient's name, tax ID and e-mail.
struct AssignmentRow : AssignmentInfo
{
    qint64 id = 0;
    QString invoice_ksef_number;
    QString notes;
};

// What the automatic matching needs of an imported invoice.
struct MatchCandidate
{
    QString ksef_number;
    QString buyer_nip;
};

// An entry of the quick-assign list.
struct RecipientUsage
{
    qint64 id = 0;
    QString name;
    QString nip;
    QString email;
    int assignment_count = 0;
};

// Per invoice the one JST recipient it is assigned to, by hand or by the automatic matching on the
// buyer's tax ID. Readers join with jst_recipients, so an assignment whose recipient is gone is never
// returned. Used from the GUI thread; notifies nobody.
class AssignmentManager : public RecordManager
{
public:
    explicit AssignmentManager(DatabaseManager& db) : RecordManager(db) {}
    explicit AssignmentManager(const QString& db_path) : RecordManager(db_path) {}

    DbStatus create_tables();

    // Replaces any earlier assignment of the invoice (a new row, a new id, assigned_at now).
    // False when a constraint refuses the row.
    DbResult<bool> assign_recipient(const QString& invoice_ksef_number, qint64 recipient_id,
                                    const QString& assigned_by = QStringLiteral("user"),
                                    const QString& notes = QString());
    DbResult<bool> unassign_recipient(const QString& invoice_ksef_number);
    // Removes the assignments of all the invoices in one transaction: all or none. The number removed.
    DbResult<int> unassign_recipients(const QStringList& ksef_numbers);
    // One transaction and one assigned_at for all; rows a constraint refuses are skipped. The number written.
    DbResult<int> batch_assign(const QStringList& ksef_numbers, qint64 recipient_id,
                               const QString& assigned_by = QStringLiteral("user"));

    DbResult<std::optional<AssignmentRow>> get_assignment(const QString& invoice_ksef_number);
    // Every assignment whose recipient exists, active or not, by KSeF number.
    DbResult<QHash<QString, AssignmentInfo>> get_all_assignments();

    // Assigns ("auto") each invoice not yet assigned (even to a recipient since deleted) to the
    // recipient with exactly its buyer's tax ID; of recipients sharing a tax ID the later one wins.
    // The number of new assignments.
    DbResult<int> auto_match_recipients(const std::vector<MatchCandidate>& invoices,
                                        const std::vector<RecipientRow>& recipients);

    // Active recipients with assignments, most used first, then the newest unused ones, `limit` in all.
    DbResult<std::vector<RecipientUsage>> get_most_used_recipients(int limit = 10);
};

} // namespace mirelund
