/*
 * Copies, archives and checks the invoice database file, with a shared list of companion suffixes
 * (-wal, -shm, -journal) deciding which side files travel with or block a database. copy_database
 * builds the copy through SQLite's online backup, step by step, in a temporary file inside the
 * target folder, turns it into one self-contained file, checks its integrity and then renames it
 * into place without replacing anything; any failure removes the temporary file and its
 * companions. archive_database renames a database and its companions to a stamped archive name,
 * and writes an .ARCHIVED marker when that rename fails. test_network_folder reports as display
 * lines whether a folder exists, survives a write/read probe and holds a database that passes its
 * integrity check.
 */
#include "utils/storage_move.h"

#include "database/sqlite_db.h"
#include "utils/atomic_file.h"
#include "utils/file_ops.h"
#include "utils/json.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <sqlite3.h>

namespace mirelund {

namespace {

// How often a busy source is retried before the copy gives up (100 ms apart).
constexpr int BUSY_RETRIES = 50;

// Removal failures are ignored; the companions go too, so no stale log or journal lies beside a
// later file of the same name.
void remove_with_companions(const QString& path)
{
    QFile::remove(path);
    for (const QString& suffix : database_companion_suffixes())
        QFile::remove(path + suffix);
}

// Runs the online backup in steps so that a cancel is noticed while a large file is copied.
// Returns false when cancelled.
bool backup_in_steps(SqliteDb& source, SqliteDb& destination, const std::function<bool()>& cancelled,
                     int pages_per_step)
{
    // When init fails, the error is read from the destination connection, which is where SQLite
    // records it.
    sqlite3_backup* b = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
    if (!b)
        throw std::runtime_error(sqlite3_errmsg(destination.handle()));
    int rc = SQLITE_OK;
    int busy = 0;
    while (true) {
        if (cancelled && cancelled()) {
            sqlite3_backup_finish(b);
            return false;
        }
        // SQLITE_OK means pages remain and SQLITE_DONE means the copy is complete. Any other
        // answer, or a busy answer past the retry limit, leaves the loop with rc not DONE.
        rc = sqlite3_backup_step(b, pages_per_step);
        if (rc == SQLITE_OK) {
            busy = 0; // the limit is for busy answers in a row, not over the whole copy
            continue;
        }
        // With 50 retries 100 ms apart, a source that stays busy for about 5 s in a row ends the
        // copy with BUSY, which is thrown after finish.
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busy <= BUSY_RETRIES) {
            sqlite3_sleep(100);
            continue;
        }
        break;
    }
    // finish runs before either check so the handle is released on every path past init; a step
    // error is reported ahead of a finish error.
    const int finish_rc = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errstr(rc));
    if (finish_rc != SQLITE_OK)
        throw std::runtime_error(sqlite3_errstr(finish_rc));
    return true;
}

} // namespace

const QStringList& database_companion_suffixes()
{
    // Built once on first call; callers keep the reference.
    static const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    return suffixes;
}

QString database_folder_in(const QString& data_folder)
{
    return QDir(data_folder).filePath(QLatin1StringView(DATABASE_FOLDER));
}

QString database_file_in(const QString& data_folder)
{
    return QDir(database_folder_in(data_folder)).filePath(QLatin1StringView(DATABASE_FILE));
}

// An empty folder gives false instead of being read as the current directory.
bool folder_holds_database(const QString& data_folder)
{
    return !data_folder.isEmpty() && QFileInfo::exists(database_file_in(data_folder));
}

// Returns copied with the target path, cancelled, or failed with the error text. pages_per_step
// sets how many pages each backup step copies.
DatabaseCopy copy_database(const QString& source, const QString& target_dir, const std::function<bool()>& cancelled,
                           int pages_per_step)
{
    DatabaseCopy r;
    // Made absolute so the same-file test below compares two absolute paths.
    const QString target = QDir(target_dir).absoluteFilePath(QLatin1StringView(DATABASE_FILE));
    QString tmp_path;
    try {
        if (!QFileInfo(source).isFile())
            throw std::runtime_error("no database at " + source.toStdString());
        if (QFileInfo(source).absoluteFilePath() == target)
            throw std::runtime_error("source and target are the same file: " + target.toStdString());
        if (!QDir().mkpath(target_dir))
            throw std::runtime_error("cannot create " + target_dir.toStdString());
        {
            // The temporary file lies in the target folder itself, so the final rename stays
            // inside one folder.
            QTemporaryFile tmp(QDir(target_dir).filePath(QStringLiteral(".invoices.db.partial-XXXXXX")));
            // The name must outlive this object, which closes at the end of the block; the catch
            // below removes it on failure.
            tmp.setAutoRemove(false);
            if (!tmp.open())
                throw std::runtime_error(tmp.errorString().toStdString());
            // Set as soon as it is known, so every later throw cleans it up.
            tmp_path = tmp.fileName();
        }
        {
            // Read-write, so that SQLite may roll back a hot journal of the source before reading it.
            auto src = SqliteDb::open(source, 5000, SqliteDb::OpenMode::read_write);
            auto dst = SqliteDb::open(tmp_path, 5000, SqliteDb::OpenMode::create);
            if (!backup_in_steps(*src, *dst, cancelled, pages_per_step)) {
                // The destination connection is closed before its files are deleted.
                dst.reset();
                remove_with_companions(tmp_path);
                qCInfo(lcMirelund).noquote() << "Database copy to" << target_dir << "cancelled";
                r.outcome = DatabaseCopy::Outcome::cancelled;
                return r;
            }
            // One self-contained file: nothing left in a -wal beside the temporary name.
            dst->exec("PRAGMA journal_mode=DELETE");
            const QString check = dst->query_text("PRAGMA integrity_check");
            if (check != QLatin1StringView("ok"))
                throw std::runtime_error("copy failed its integrity check: " + check.toStdString());
        }
        // Runs after both connections have closed at the end of the block above, so no later write
        // changes the time that was set.
        keep_modification_time(source, tmp_path);
        // Never over another database, nor beside another one's journal or log, which SQLite would
        // apply to the copy.
        if (QFileInfo::exists(target))
            throw std::runtime_error("a database already exists at " + target.toStdString());
        for (const QString& suffix : database_companion_suffixes()) {
            if (QFileInfo::exists(target + suffix))
                throw std::runtime_error("a stray file of another database lies at " + (target + suffix).toStdString());
        }
        QString error;
        // A target that appears after the checks above still makes the rename fail instead of
        // being replaced.
        if (!rename_without_replacing(tmp_path, target, &error))
            throw std::runtime_error(error.toStdString());
        r.outcome = DatabaseCopy::Outcome::copied;
        r.target = target;
        qCInfo(lcMirelund).noquote() << "Database copied from" << source << "to" << target;
    } catch (const std::exception& e) {
        if (!tmp_path.isEmpty())
            remove_with_companions(tmp_path);
        r.outcome = DatabaseCopy::Outcome::failed;
        r.error = QString::fromUtf8(e.what());
        qCWarning(lcMirelund).noquote() << "Database copy to" << target_dir << "failed:" << r.error;
    }
    return r;
}

// The up-front check gives a readable message for an occupied target; otherwise the error is
// QFile's own. error may be null.
bool rename_without_replacing(const QString& from, const QString& to, QString* error)
{
    if (QFileInfo::exists(to)) {
        if (error)
            *error = QStringLiteral("%1 already exists").arg(to);
        return false;
    }
    QFile file(from);
    if (file.rename(to))
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

QString archive_file_name(std::chrono::system_clock::time_point when)
{
    return QStringLiteral("invoices_ARCHIWUM_%1.db").arg(local_stamp_text(when));
}

QByteArray archive_marker_json(std::chrono::system_clock::time_point when, const QString& network_path)
{
    Json marker;
    marker["archived_at"] = ustr(local_iso_text(when));
    marker["reason"] = "migrated_to_network";
    marker["network_path"] = ustr(network_path);
    const std::string text = marker.dump(2, ' ', true);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Returns the archive file name, "(marker .ARCHIVED)" when only the marker was written, or an
// empty string when both fail. An empty clock means the current system time; rename is called
// without a check, so it must be set.
QString archive_database(const QString& source, const QString& network_path, const SystemClock& clock,
                         const FileRenamer& rename)
{
    const auto now = clock ? clock() : std::chrono::system_clock::now();
    const QString name = archive_file_name(now);
    // The archive stays in the source's own folder.
    const QString archive = QFileInfo(source).absoluteDir().filePath(name);
    QString error;
    if (rename(source, archive, &error)) {
        // A -wal or -journal may still hold part of the archived data: it keeps its place beside it.
        for (const QString& suffix : database_companion_suffixes()) {
            if (!QFileInfo::exists(source + suffix))
                continue;
            QString companion_error;
            // A companion that cannot be moved is only logged; the archive name is still returned.
            if (!rename(source + suffix, archive + suffix, &companion_error))
                qCWarning(lcMirelund).noquote()
                    << QStringLiteral("DB archive: %1 not renamed: %2").arg(source + suffix, companion_error);
        }
        return name;
    }
    qCWarning(lcMirelund, "DB archive rename failed: %s", qUtf8Printable(error));
    // The source stays where it is; the marker lies beside it under the source name plus
    // ".ARCHIVED".
    const QString marker_error =
        write_file_atomically(source + QStringLiteral(".ARCHIVED"), archive_marker_json(now, network_path));
    if (marker_error.isEmpty())
        return QStringLiteral("(marker .ARCHIVED)");
    qCWarning(lcMirelund, "DB archive marker not written: %s", qUtf8Printable(marker_error));
    return QString();
}

// Lines start with ✓ for a passed test, ✗ for a failure and ○ for information. A missing folder
// yields that single line and no further tests.
QStringList test_network_folder(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return {QStringLiteral("✗ Ścieżka niedostępna: ") + QDir::toNativeSeparators(folder)};
    QStringList lines{QStringLiteral("✓ Ścieżka dostępna")};

    QFile probe(QDir(folder).filePath(QStringLiteral(".mirelund_test")));
    QString probe_error;
    // The four bytes of "test" must be written in full and flushed before the probe is read back.
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate) || probe.write("test") != 4 || !probe.flush()) {
        probe_error = probe.errorString();
    } else {
        probe.close();
        if (!probe.open(QIODevice::ReadOnly) || probe.readAll() != "test")
            probe_error =
                probe.errorString().isEmpty() ? QStringLiteral("odczyt nie zgadza się z zapisem") : probe.errorString();
    }
    // The probe is closed and removed whatever the outcome, so a failed test does not leave it in
    // the folder.
    probe.close();
    probe.remove();
    lines << (probe_error.isEmpty() ? QStringLiteral("✓ Zapis/odczyt OK")
                                    : QStringLiteral("✗ Brak uprawnień do zapisu: ") + probe_error);

    const QString db_path = database_file_in(folder);
    // A missing database is not a failure: it is reported as information and the list ends here.
    if (!QFileInfo::exists(db_path)) {
        lines << QStringLiteral("○ Baza danych: nie istnieje (zostanie utworzona)");
        return lines;
    }
    try {
        // Read-only: the test never changes the shared database.
        auto db = SqliteDb::open(db_path, 3000, SqliteDb::OpenMode::read_only);
        const QString result = db->query_text("PRAGMA integrity_check");
        lines << (result == QLatin1StringView("ok") ? QStringLiteral("✓ Baza danych: integralność OK")
                                                    : QStringLiteral("✗ Baza danych: ") + result);
    } catch (const std::exception& e) {
        lines << QStringLiteral("✗ Baza danych: ") + QString::fromUtf8(e.what());
    }
    return lines;
}

} // namespace mirelund
