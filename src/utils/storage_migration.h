#pragma once
#include "utils/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace mirelund {

class ConfigManager;
class DatabaseManager;

// One migration due at this start: its kind ("yyyymm", "split_storage", "nip_storage", "local_files",
// "pdf_subfolder") and what the confirmation needs ({"count": n} or {"nips": [...]}).
struct MigrationOffer
{
    QString kind;
    Json info;
};

// The start-up test: the first migration still due, or none. Migrations with nothing to do get their
// flag set on the way. Runs on a worker thread with its own connection.
std::optional<MigrationOffer> check_storage_migrations(DatabaseManager& db, ConfigManager& config);

// Called once per file: (index, total, text); returns false to stop after this file.
using MigrationProgressFn = std::function<bool(int, int, const QString&)>;
using MigrationClock = std::function<QDateTime()>;

struct MigrationCounts
{
    int moved = 0;
    int skipped = 0;
    int errors = 0;
    int paths_updated = 0;
};

// PDFs outside month folders go into <PDF root>/<YYYYMM>/. Only .pdf files inside the PDF root move.
MigrationCounts migrate_pdfs_to_month_folders(DatabaseManager& db, ConfigManager& config,
                                              const MigrationProgressFn& progress, const MigrationClock& clock = {});

struct SplitStats
{
    int xml_copied = 0;
    int pdf_copied = 0;
    int xml_updated = 0;
    int pdf_updated = 0;
    int errors = 0;
};

// The old combined folder holds XML or PDF files (itself or its month folders).
bool split_storage_has_work(const ConfigManager& config);
// Copies them into the XML and PDF roots; stored paths of files copied now are re-pointed.
SplitStats split_combined_storage(DatabaseManager& db, ConfigManager& config);

struct NipMigrationStats
{
    int pdf_migrated = 0;
    int pdf_skipped = 0;
    int pdf_not_found = 0;
    int pdf_errors = 0;
    int xml_migrated = 0;
    int xml_skipped = 0;
    int xml_not_found = 0;
    int xml_errors = 0;
    QStringList error_details;
};

// The eight counters, in declaration order, as %1..%8 of a text.
QString fill_nip_counts(const QString& text, const NipMigrationStats& s);

// Moves every stored invoice file into <root>/<NIP>/<month>/ (verified copy, never overwriting).
NipMigrationStats migrate_to_nip_storage(const QString& pdf_root, const QString& xml_root, DatabaseManager& db,
                                         const MigrationClock& clock = {});

struct FileCopy
{
    QString source;
    QString target;
};

// Files on the old shared PDF/XML folders whose local counterpart does not exist yet.
std::vector<FileCopy> collect_network_files(const ConfigManager& config);
MigrationCounts copy_network_files_to_local(const std::vector<FileCopy>& work, const MigrationProgressFn& progress);

// Tax-ID folders of PDFs lying beside the PDF root (in its parent).
QStringList find_orphan_pdf_folders(const ConfigManager& config);
std::vector<FileCopy> collect_orphan_pdf_files(const ConfigManager& config, const QStringList& nips);
MigrationCounts move_orphan_pdfs(DatabaseManager& db, ConfigManager& config, const QStringList& nips,
                                 const std::vector<FileCopy>& work, const MigrationProgressFn& progress);

// Outcome of moving the PDF folder to a new place.
struct PdfRelocation
{
    bool relocated = false; // false: nothing to do (no old folder, or both name the same folder)
    int copied = 0;         // PDFs present below the new root now: copied, or found there already
    int paths_updated = 0;
    QString error; // the first failure; stored paths are then left as they were
};

// Copies every PDF below old_root to the same place below new_root; the old folder keeps its files.
// Nothing is ever replaced: a file already there with the same content counts as copied, a different
// one stays and the copy takes the next free name of the clash rule. Stored absolute paths below the
// old root are rebased onto the new root (those of renamed copies onto their new names). Roots that
// resolve to the same folder (links, "..", trailing slashes) change nothing.
PdfRelocation relocate_pdf_storage(DatabaseManager& db, const QString& old_root, const QString& new_root,
                                   const MigrationClock& clock = {});

// Where a legacy copy starts from and what it may replace.
struct LegacyCopyPlan
{
    QString legacy_path; // the older versions' per-user database
    QString target_path; // the current database file
    bool network_mode = false;
    qint64 current_invoice_count = 0;
};

enum class LegacyCopyOutcome { skipped, copied, failed };

struct LegacyCopyResult
{
    LegacyCopyOutcome outcome = LegacyCopyOutcome::skipped;
    QString error;
    bool store_closed = false; // the current store was closed and must be reopened on the target
};

// Copies a legacy database over an empty current one through SQLite's online backup into a
// temporary file beside the target (so the contents of a -wal file come along), then one atomic
// replace. close_store runs right before the replace.
LegacyCopyResult copy_legacy_database(const LegacyCopyPlan& plan, const std::function<void()>& close_store);

// "invoices.db" in the folder "Mirelund" under APPDATA (or the user's data home when unset).
QString legacy_database_path();

} // namespace mirelund
