#pragma once
#include "database/db_manager.h"
#include "utils/time_text.h"

#include <QString>
#include <optional>

namespace mirelund {

// One row of support_tickets.
struct TicketRow
{
    qint64 id = 0;
    QString ticket_id;
    QString created_at;
    QString nip;
    QString computer_name;
    QString hardware_id_short;
    QString rustdesk_id;
    QString rustdesk_password;
    QString status;
    QString closed_at;
    QString osticket_id;
};

// Local store of remote-help tickets in the invoice database file. Every operation opens its own
// connection (5 s busy time-out, no retries), commits what it wrote and closes it again.
class TicketManager
{
public:
    // Makes sure of the table at once; the outcome is in create_status().
    explicit TicketManager(QString db_path);

    DbStatus create_tables();
    const DbStatus& create_status() const { return _create_status; }

    // Closes every open ticket created more than `hours` ago; the number closed.
    DbResult<int> expire_stale(int hours = 48);

    // The newest open ticket of any workstation sharing the file, or nothing.
    DbResult<std::optional<TicketRow>> get_active();
    // Marks the ticket closed now.
    DbStatus close(const QString& ticket_id);

    // The same table creation on a file path, for the schema creation of the invoice database.
    static DbStatus create_tables_at(const QString& db_path);

    void set_clock(SystemClock clock) { _clock = std::move(clock); }

private:
    QString _db_path;
    SystemClock _clock;
    DbStatus _create_status;
};

} // namespace mirelund
