#pragma once
#include "database/invoice_row.h"
#include "database/sqlite_db.h"
#include "database/write_executor.h"
#include "utils/time_text.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace mirelund {

struct Invoice;

// The store's view of an invoice the XML reader produced, with the xml_path, pdf_path and owner_nip
// its importer set. Texts keep what the reader gave (an empty currency stays empty); an unset owner_nip
// is stored as null.
InvoiceRecord to_invoice_record(const Invoice& invoice);

// Largest number of keys bound into one IN list.
inline constexpr int SQLITE_VAR_LIMIT = 500;

// Result of a store operation that can fail: success, or the engine's error text and result code.
struct DbStatus
{
    bool success = true;
    QString error;
    int code = 0;

    // The failure came from a lock held by another connection (SQLITE_BUSY / SQLITE_LOCKED).
    bool is_locked() const;
    explicit operator bool() const { return success; }
    static DbStatus failure(const QString& error, int code);
    static DbStatus from(const SqliteError& e);
};

template <class T> struct DbResult : DbStatus
{
    T value{};
};

enum class InsertStatus { inserted, already_present, failed };

struct WorkstationRow
{
    QString hardware_id;
    QString hostname;
    QString ip_address;
    QString workstation_name;
    QString last_seen;
    QString first_seen;
    QString app_version;
};

struct ChangeLogRow
{
    qint64 id = 0;
    QString ksef_number;
    QString field_name;
    QString old_value;
    QString new_value;
    QString changed_by_hardware_id;
    QString changed_by_hostname;
    QString changed_at;
};

struct AppLogRow
{
    qint64 id = 0;
    QString timestamp;
    QString event_type;
    QString ksef_number;
    QString details;
    QString hardware_id;
    QString hostname;
};

// The app-log rows from date_from to date_to inclusive ("YYYY-MM-DD"; an empty text sets no bound),
// newest first, at most limit. Throws SqliteError; for readers of a store file of their own.
std::vector<AppLogRow> query_app_log(SqliteDb& db, const QString& date_from, const QString& date_to, int limit);

// (event type, KSeF number, details); null texts are stored as null.
using AppLogEvent = std::tuple<QString, QString, QString>;

struct DbOptions
{
    // Decides the network flag instead of the path test (tests, and callers that already know).
    std::optional<bool> force_network;
};

class DbConnection;

// The calling thread's connection, held for use: while a lease lives, close_all waits for it
// instead of closing the connection under its user.
class ConnectionLease
{
public:
    ConnectionLease(std::shared_ptr<DbConnection> conn);
    ~ConnectionLease();
    ConnectionLease(ConnectionLease&&) noexcept;
    ConnectionLease(const ConnectionLease&) = delete;
    ConnectionLease& operator=(const ConnectionLease&) = delete;
    ConnectionLease& operator=(ConnectionLease&&) = delete;

    SqliteDb& operator*() const;
    SqliteDb* operator->() const;

private:
    std::shared_ptr<DbConnection> _conn;
};

// The store object of one SQLite invoice database file: a connection per thread, write transactions
// with retries on network files, one writer thread, and the status and mutation callbacks.
class DatabaseManager
{
public:
    using StatusCallback =
        std::function<void(const QStringList& ksef_numbers, const QString& field, const QString& value)>;
    using MutationCallback = std::function<void(const QString& operation, const QString& table, const QString& row_key,
                                                const QString& field, const QString& new_value)>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    using ParseFunction = std::function<std::optional<InvoiceRecord>(const QString& xml_path)>;

    explicit DatabaseManager(QString db_path = QStringLiteral("invoices.db"), DbOptions options = {});
    ~DatabaseManager();
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    // The schema creation of the constructor; a failed one leaves the object unusable for its file.
    const DbStatus& init_status() const { return _init_status; }
    // The store on path when its file opened and its schema is up to date; otherwise null with error
    // set (a damaged or foreign file, a folder that cannot be written).
    static std::unique_ptr<DatabaseManager> open_checked(const QString& path, QString* error = nullptr);

    const QString db_path;

    // --- connections, transactions, writer ---------------------------------------------------------
    static bool is_network_path(const QString& path);
    bool is_network() const { return _is_network; }

    // Throws SqliteError when the file cannot be opened; for code inside the database layer.
    ConnectionLease _get_connection();

    // Runs body inside a write transaction on the calling thread's connection: commit on a normal end,
    // rollback when the body throws. busy_timeout_ms applies on network files only.
    DbStatus _write_transaction(const std::function<void(SqliteDb&)>& body, int max_retries = 3,
                                std::optional<int> busy_timeout_ms = 5000);

    // Queues a job for the writer thread "DBWrite_0". The callbacks run on the writer thread.
    QFuture<WriteResult> submit_write(WriteJob job, WriteCallback on_success = {}, WriteCallback on_error = {});

    void set_on_status_change_callback(StatusCallback callback);
    void set_on_mutation_callback(MutationCallback callback);
    void set_samba_db_path(const QString& path);
    QString samba_db_path() const;

    // Drains and joins the writer, then closes every connection (waiting for one that is in use).
    void close_all();

    void _fire_status_change(const QStringList& ksef_numbers, const QString& field, const QString& value);
    void _fire_mutation(const QString& operation, const QString& table, const QString& row_key,
                        const QString& field = QString(), const QVariant& new_value = QVariant());

    // Test seams: where the store waits and what time it reads.
    void set_sleeper(Sleeper sleeper);
    void set_clock(SystemClock clock);
    std::chrono::system_clock::time_point now() const;

    // --- schema ------------------------------------------------------------------------------------
    DbStatus init_database();

    // --- invoice rows ------------------------------------------------------------------------------
    InsertStatus insert_invoice(const InvoiceRecord& invoice, const QString& ksef_source = QStringLiteral("import"),
                                std::optional<int> busy_timeout_ms = std::nullopt);
    InsertStatus add_invoice(const InvoiceRecord& invoice, const QString& ksef_source = QStringLiteral("import"));
    InsertStatus insert_invoice(const Invoice& invoice, const QString& ksef_source = QStringLiteral("import"),
                                std::optional<int> busy_timeout_ms = std::nullopt);
    InsertStatus add_invoice(const Invoice& invoice, const QString& ksef_source = QStringLiteral("import"));
    DbResult<std::optional<InvoiceRow>> get_invoice(const QString& ksef_number);
    DbResult<QSet<QString>> get_existing_ksef_numbers(const QStringList& ksef_numbers);
    DbResult<std::vector<InvoiceRow>> get_all_invoices();
    DbResult<std::vector<InvoiceRow>> get_new_invoices();
    DbResult<qint64> get_total_count();
    DbResult<qint64> get_online_invoice_count();
    DbResult<QString> get_invoice_xml_path(const QString& ksef_number);
    DbStatus update_pdf_path(const QString& ksef_number, const QString& new_path);
    DbStatus update_invoice_path(const QString& ksef_number, const std::optional<QString>& pdf_path,
                                 const std::optional<QString>& xml_path, const std::optional<QString>& owner_nip);
    DbResult<int> update_pdf_paths(const QString& old_base, const QString& new_base);
    DbResult<int> update_xml_paths(const QString& old_base, const QString& new_base);
    int delete_invoices(const QStringList& ksef_numbers);
    // As delete_invoices, with the failure kept apart from "nothing deleted".
    DbResult<int> try_delete_invoices(const QStringList& ksef_numbers);
    // Without a parse function the stored XML files are read with the invoice XML reader.
    DbResult<int> backfill_recipient_data(const ParseFunction& parse = {});
    QString _relativize_path(const QString& path, const QString& marker) const;

    // --- status writes -----------------------------------------------------------------------------
    DbStatus mark_multiple_as_printed(const QStringList& ksef_numbers);
    DbStatus mark_multiple_as_unprinted(const QStringList& ksef_numbers);
    DbStatus mark_multiple_as_error(const QStringList& ksef_numbers);
    DbStatus unmark_multiple_as_error(const QStringList& ksef_numbers);
    DbStatus mark_multiple_as_emailed(const QStringList& ksef_numbers);
    DbStatus reset_to_new_multiple(const QStringList& ksef_numbers);
    DbStatus set_custom_status_multiple(const QStringList& ksef_numbers, std::optional<int> status_id);
    DbStatus apply_remote_status(const QStringList& ksef_numbers, const QString& field, const QString& value);

    // --- network records ---------------------------------------------------------------------------
    void set_workstation_info(const QString& hardware_id, const QString& hostname, const QString& ip = QString(),
                              const QString& workstation_name = QString());
    QString hardware_id() const;
    QString hostname() const;
    void set_network_base_path(const QString& path);
    QString network_base_path() const;
    DbStatus register_workstation(const QString& app_version = QString(), bool quick = false);
    DbStatus update_workstation_heartbeat();
    DbResult<std::vector<WorkstationRow>> get_active_workstations(int stale_minutes = 5);
    void _log_change(const QString& ksef_number, const QString& field, const QString& old_value,
                     const QString& new_value, SqliteDb* conn = nullptr);
    void _log_change_batch(const QStringList& ksef_numbers, const QString& field, const QString& old_value,
                           const QString& new_value, SqliteDb& conn);
    DbResult<std::vector<ChangeLogRow>> get_recent_changes(int limit = 50);
    DbResult<qint64> get_max_change_id();
    DbResult<std::vector<ChangeLogRow>> get_changes_since(qint64 since_id, int limit = 500);

    // --- event log, backups, integrity -------------------------------------------------------------
    void log_event(const QString& event_type, const QString& ksef_number = QString(),
                   const QString& details = QString());
    void log_event_batch(const std::vector<AppLogEvent>& events);
    DbResult<std::vector<AppLogRow>> get_app_log_filtered(const QString& date_from = QString(),
                                                          const QString& date_to = QString(), int limit = 1000);
    // Path of the new backup, or a null QString on failure.
    QString create_backup();
    QString backup_folder() const;
    std::pair<bool, QString> integrity_check();
    bool restore_from_backup(const QString& backup_path);
    bool create_local_cache(const QString& cache_path);

private:
    struct Identity
    {
        QString hardware_id;
        QString hostname;
        QString ip;
        QString name;
        bool set = false;
    };

    DbStatus _status_write(const char* operation, const QStringList& ksef_numbers, const QString& field,
                           const QString& value, const char* set_sql, const QString& audit_old,
                           const QString& audit_new, const QString& event_detail, const QString& mutation_value,
                           bool fire_callbacks, bool audit);
    DbResult<std::vector<InvoiceRow>> _read_invoices(const char* where_clause, bool warn_slow);
    DbResult<int> _rebase_paths(const char* column, const QString& old_base, const QString& new_base);
    void _insert_events(SqliteDb& db, const std::vector<AppLogEvent>& events, const Identity& who);
    // Own file first, then the shared file when one is set; failures are logged, never raised.
    void _write_events(const std::vector<AppLogEvent>& events, const QString& failure_prefix,
                       const QString& skipped_prefix);
    Identity _identity() const;
    QString _now_text() const;

    bool _is_network = false;
    const quint64 _store_id;
    std::atomic<quint64> _generation{1};
    std::mutex _all_conns_lock;
    std::vector<std::weak_ptr<DbConnection>> _all_conns;

    mutable std::mutex _state_lock; // identity, paths, callbacks, seams
    Identity _id;
    QString _network_base_path;
    QString _samba_db_path;
    StatusCallback _on_status_change_callback;
    MutationCallback _on_mutation_callback;
    Sleeper _sleeper;
    SystemClock _clock;

    std::unique_ptr<WriteExecutor> _write_executor;
    DbStatus _init_status;
};

} // namespace mirelund
