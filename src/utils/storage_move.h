#pragma once
// File work of the storage tab that needs no window: copying the invoice database to another folder,
// archiving the copied source, and testing a shared data folder.
#include "utils/time_text.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace mirelund {

inline constexpr const char* DATABASE_FOLDER = "BazaDanych";
inline constexpr const char* DATABASE_FILE = "invoices.db";

// The files SQLite keeps beside a database: they belong to it and go wherever it goes.
const QStringList& database_companion_suffixes(); // "-wal", "-shm", "-journal"

// <data folder>/BazaDanych and <data folder>/BazaDanych/invoices.db.
QString database_folder_in(const QString& data_folder);
QString database_file_in(const QString& data_folder);
// A shared data folder that already holds a database.
bool folder_holds_database(const QString& data_folder);

struct DatabaseCopy
{
    enum class Outcome { copied, cancelled, failed };
    Outcome outcome = Outcome::failed;
    QString target; // the placed database file
    QString error;  // for failed
};

// Copies the database at source to <target_dir>/invoices.db. The copy is read through SQLite's online
// backup (so what the source's -wal or -journal holds comes along and a store that still has the
// source open cannot tear it) into a temporary file in target_dir, checked with an integrity check,
// and only then put in place, never over an existing database or beside stray companion files of
// another one. cancelled() is asked between steps; a cancelled or failed copy leaves no file behind.
DatabaseCopy copy_database(const QString& source, const QString& target_dir, const std::function<bool()>& cancelled,
                           int pages_per_step = 512);

// Renames a file without replacing anything; false with error set on failure.
using FileRenamer = std::function<bool(const QString& from, const QString& to, QString* error)>;
bool rename_without_replacing(const QString& from, const QString& to, QString* error);

// "invoices_ARCHIWUM_<YYYYMMDD_HHMMSS>.db".
QString archive_file_name(std::chrono::system_clock::time_point when);

// The marker written beside a source that could not be renamed: archived_at, reason, network_path.
QByteArray archive_marker_json(std::chrono::system_clock::time_point when, const QString& network_path);

// Archives a copied source: renamed to its archive name in its own folder, its companion files renamed
// along with it; when that rename fails, the marker <source>.ARCHIVED is written beside it instead.
// Returns the archive's file name, "(marker .ARCHIVED)", or an empty text when neither worked.
QString archive_database(const QString& source, const QString& network_path, const SystemClock& clock = {},
                         const FileRenamer& rename = rename_without_replacing);

// The result lines of the connection test of a shared data folder (probe file .mirelund_test, then
// an integrity check of BazaDanych/invoices.db on a connection of its own).
QStringList test_network_folder(const QString& folder);

} // namespace mirelund
