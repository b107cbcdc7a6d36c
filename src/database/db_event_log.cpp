// Application event log, backups, integrity check, restore and the local cache copy.
#include "database/db_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>

namespace mirelund {

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

namespace {

// Rotation in create_backup keeps this many matching backups, the newest by modification time.
constexpr int KEEP_BACKUPS = 7;
constexpr int SAMBA_BUSY_TIMEOUT_MS = 3000;

// Moves source over target in one step (an existing target is replaced).
void replace_file(const QString& source, const QString& target)
{
    // encodeName gives the file system's byte form of each name; a failed rename throws
    // std::filesystem::filesystem_error, which every caller's std::exception handler reports.
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(source).toStdString()),
                            std::filesystem::path(QFile::encodeName(target).toStdString()));
}

// Writes a consistent copy of source into a fresh file at path. The copy is switched to a rollback
// journal so that it is one self-contained file.
void write_copy(SqliteDb& source, const QString& path)
{
    // A partial file left by an earlier failed attempt is removed, so the copy starts in an empty
    // database.
    QFile::remove(path);
    auto copy = SqliteDb::open(path, 5000);
    SqliteDb::backup(source, *copy);
    copy->exec("PRAGMA journal_mode=DELETE");
}

} // namespace

void DatabaseManager::_insert_events(SqliteDb& db, const std::vector<AppLogEvent>& events, const Identity& who)
{
    // A single event needs no explicit transaction, and inside a caller's transaction the events
    // join that one; only in the remaining case does this function begin, commit or roll back
    // itself.
    const bool own_transaction = events.size() > 1 && !db.in_transaction();
    if (own_transaction)
        db.exec("BEGIN IMMEDIATE");
    try {
        Statement st = db.prepare("INSERT INTO app_log (event_type, ksef_number, details, hardware_id, hostname) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5)");
        // One prepared statement serves every event; the reset after each step lets it be bound
        // again.
        for (const auto& [type, ksef, details] : events) {
            st.bind(1, type).bind(2, ksef).bind(3, details).bind(4, who.hardware_id).bind(5, who.hostname).exec();
            st.reset();
        }
        if (own_transaction)
            db.exec("COMMIT");
    } catch (...) {
        if (own_transaction && db.in_transaction()) {
            // A failing rollback is swallowed so that the original exception is the one rethrown.
            try {
                db.exec("ROLLBACK");
            } catch (const SqliteError&) {
            }
        }
        throw;
    }
}

void DatabaseManager::_write_events(const std::vector<AppLogEvent>& events, const QString& failure_prefix,
                                    const QString& skipped_prefix)
{
    // Taken once, so the local and the shared database record the same hardware_id and hostname.
    const Identity who = _identity();
    try {
        ConnectionLease db = _get_connection();
        _insert_events(*db, events, who);
    } catch (const std::exception& e) {
        qCWarning(lcDatabase).noquote() << failure_prefix << e.what();
    }
    const QString samba = samba_db_path();
    if (samba.isEmpty())
        return;
    try {
        // The shared file must already exist; a missing share never gets a stray empty database.
        auto shared = SqliteDb::open(samba, SAMBA_BUSY_TIMEOUT_MS, SqliteDb::OpenMode::read_write);
        _insert_events(*shared, events, who);
    } catch (const std::exception& e) {
        // Shared-copy failures are logged at debug level only and never reach the caller.
        qCDebug(lcDatabase).noquote() << skipped_prefix << e.what();
    }
}

void DatabaseManager::log_event(const QString& event_type, const QString& ksef_number, const QString& details)
{
    // A one-element vector, so _insert_events writes it without an explicit transaction.
    _write_events({{event_type, ksef_number, details}}, QStringLiteral("[DB] log_event failed (%1):").arg(event_type),
                  QStringLiteral("[DB] log_event samba write skipped:"));
}

void DatabaseManager::log_event_batch(const std::vector<AppLogEvent>& events)
{
    // An empty batch returns before any connection or share is opened.
    if (!events.empty())
        _write_events(events, QStringLiteral("[DB] log_event_batch failed:"),
                      QStringLiteral("[DB] log_event_batch samba write skipped:"));
}

std::vector<AppLogRow> query_app_log(SqliteDb& db, const QString& date_from, const QString& date_to, int limit)
{
    // The upper bound is the day after date_to, so every timestamp on date_to itself is included;
    // rows come highest id first.
    Statement st = db.prepare("SELECT id, timestamp, event_type, ksef_number, details, hardware_id, hostname "
                              "FROM app_log WHERE (?1 IS NULL OR timestamp >= ?1) "
                              "AND (?2 IS NULL OR timestamp < date(?2, '+1 day')) ORDER BY id DESC LIMIT ?3");
    // Empty dates become a null QString, the case the IS NULL tests switch a bound off for; a
    // negative limit means no limit in SQLite.
    st.bind(1, date_from.isEmpty() ? QString() : date_from)
        .bind(2, date_to.isEmpty() ? QString() : date_to)
        .bind(3, limit);
    std::vector<AppLogRow> rows;
    while (st.step())
        rows.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6)});
    return rows;
}

DbResult<std::vector<AppLogRow>> DatabaseManager::get_app_log_filtered(const QString& date_from, const QString& date_to,
                                                                       int limit)
{
    DbResult<std::vector<AppLogRow>> r;
    try {
        // Only SqliteError becomes a failed status; other exceptions propagate to the caller.
        r.value = query_app_log(*_get_connection(), date_from, date_to, limit);
    } catch (const SqliteError& e) {
        static_cast<DbStatus&>(r) = DbStatus::from(e);
    }
    return r;
}

QString DatabaseManager::backup_folder() const
{
    return QFileInfo(db_path).absoluteDir().filePath(QStringLiteral("_backups"));
}

QString DatabaseManager::create_backup()
{
    try {
        const QString folder = backup_folder();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create " + folder.toStdString());
        // Backups carry the database's own name, so stores sharing a folder keep each other's backups.
        const QString stem = QFileInfo(db_path).completeBaseName();
        const QString base = stem + "_" + local_stamp_text(now());
        QString name = base + ".db";
        // A name already taken gets _2, _3 and so on, the first free number.
        for (int n = 2; QFileInfo::exists(QDir(folder).filePath(name)); ++n)
            name = base + "_" + QString::number(n) + ".db";
        const QString target = QDir(folder).filePath(name);
        // The .partial suffix also keeps a half-written file out of the rotation pattern below,
        // which requires .db at the end.
        const QString partial = target + ".partial";
        {
            // The block ends the lease before the rename, so the connection is held only while
            // copying.
            ConnectionLease db = _get_connection();
            write_copy(*db, partial);
        }
        replace_file(partial, target);

        // Accepts only this store's names: the stem, an 8-digit and a 6-digit group, an optional
        // counter and .db; hand-renamed files and other stores' backups are never rotated.
        const QRegularExpression pattern(
            QStringLiteral("^%1_\\d{8}_\\d{6}(_\\d+)?\\.db$").arg(QRegularExpression::escape(stem)));
        QFileInfoList backups;
        for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files)) {
            if (pattern.match(fi.fileName()).hasMatch())
                backups << fi;
        }
        // Oldest first by modification time, file name breaking ties, so the loop below removes
        // from the front.
        std::sort(backups.begin(), backups.end(), [](const QFileInfo& a, const QFileInfo& b) {
            const auto ta = a.lastModified(), tb = b.lastModified();
            return ta != tb ? ta < tb : a.fileName() < b.fileName();
        });
        // With n matching files the first n - KEEP_BACKUPS go; with nine, indexes 0 and 1; at
        // seven or fewer the loop does not run.
        for (qsizetype i = 0; i + KEEP_BACKUPS < backups.size(); ++i) {
            QFile::remove(backups[i].absoluteFilePath());
            qCInfo(lcDatabase).noquote() << "[DB] Rotated old backup:" << backups[i].fileName();
        }
        qCInfo(lcDatabase).noquote() << "[DB] Backup created:" << name;
        return target;
    } catch (const std::exception& e) {
        qCCritical(lcDatabase).noquote() << "[DB] Backup failed:" << e.what();
        // An empty path tells the caller the backup failed; the reason is only in the log.
        return QString();
    }
}

std::pair<bool, QString> DatabaseManager::integrity_check()
{
    try {
        ConnectionLease db = _get_connection();
        // Only the exact text ok counts as healthy; anything else is returned as the message.
        const QString result = db->query_text("PRAGMA integrity_check");
        if (result != QLatin1StringView("ok")) {
            qCCritical(lcDatabase).noquote() << "[DB] Integrity check FAILED:" << result;
            return {false, result};
        }
        return {true, result};
    } catch (const std::exception& e) {
        // Errors reaching the database give false with the exception text, without the critical
        // log line.
        return {false, QString::fromUtf8(e.what())};
    }
}

bool DatabaseManager::restore_from_backup(const QString& backup_path)
{
    try {
        // A missing or non-regular path is refused before any database is opened.
        if (!QFileInfo(backup_path).isFile())
            throw std::runtime_error("no such backup file: " + backup_path.toStdString());
        auto source = SqliteDb::open(backup_path, 5000, SqliteDb::OpenMode::read_only);
        // Reading the schema first turns a file that is no database into an error before anything is copied.
        source->query_int("SELECT COUNT(*) FROM sqlite_master");
        ConnectionLease db = _get_connection();
        // The backup's content is copied over the live database through the pooled connection; the
        // restore happens in place, not by swapping files.
        SqliteDb::backup(*source, *db);
        qCInfo(lcDatabase).noquote() << "[DB] Restored from backup:" << backup_path;
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcDatabase).noquote() << "[DB] Restore failed:" << e.what();
        return false;
    }
}

bool DatabaseManager::create_local_cache(const QString& cache_path)
{
    try {
        const QFileInfo target(cache_path);
        // The cache's folder is made first, then the same partial-then-rename sequence as
        // create_backup follows, without rotation.
        if (!QDir().mkpath(target.absolutePath()))
            throw std::runtime_error("cannot create " + target.absolutePath().toStdString());
        const QString partial = target.absoluteFilePath() + ".partial";
        {
            ConnectionLease db = _get_connection();
            write_copy(*db, partial);
        }
        replace_file(partial, target.absoluteFilePath());
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcDatabase).noquote() << "[DB] Cache creation failed:" << e.what();
        return false;
    }
}

} // namespace mirelund
