/*
 * Detects and runs the one-time storage-layout migrations: PDFs into month folders, the old
 * combined folder split into XML and PDF roots, files into tax-ID folders, files copied off an old
 * network share, ten-digit PDF folders beside the root moved into it, a moved PDF root, and an old
 * database file copied into place. check_storage_migrations walks the config flags in a fixed
 * order and returns the first migration that has work, marking those with nothing to do so they
 * are skipped later. Each migration first moves or copies files and then rewrites the stored paths
 * through DatabaseManager. The network-share and orphan-folder steps are split into a collect call
 * that lists the work and an apply call that takes that list and a progress callback; a false
 * answer from the callback stops the loop.
 */
#include "utils/storage_migration.h"

#include "database/db_manager.h"
#include "database/sqlite_db.h"
#include "utils/config_manager.h"
#include "utils/file_ops.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>
#include <map>

namespace mirelund {

Q_LOGGING_CATEGORY(lcMigration, "Mirelund.storage_migration")

namespace {

// Lets tests fix the time handed to the move and copy helpers; without a clock the current local
// time is used.
QDateTime now_of(const MigrationClock& clock)
{
    return clock ? clock() : QDateTime::currentDateTime();
}

bool is_month_folder(const QString& name)
{
    // Exactly six digits, as in "202403", or the word "unknown"; names such as "2024-03" or
    // "2024033" are not month folders.
    static const QRegularExpression six(QStringLiteral("^[0-9]{6}$"));
    return name == QLatin1String("unknown") || six.match(name).hasMatch();
}

bool is_nip_folder(const QString& name)
{
    // Exactly ten digits, or the name in StoragePaths::FALLBACK_NIP_DIR.
    static const QRegularExpression ten(QStringLiteral("^[0-9]{10}$"));
    return name == QLatin1String(StoragePaths::FALLBACK_NIP_DIR) || ten.match(name).hasMatch();
}

bool has_extension(const QString& path, const char* ext)
{
    // The match ignores letter case, so "scan.PDF" counts as a PDF.
    return path.endsWith(QLatin1String(ext), Qt::CaseInsensitive);
}

// Stored paths are absolute, or relative to their root on network stations (Windows separators possible).
QString absolute_stored(const QString& stored, const QString& root)
{
    if (stored.isEmpty())
        return QString();
    // Example: stored "202403\\a.pdf" with root "/srv/pdf" becomes "/srv/pdf/202403/a.pdf"; an
    // absolute stored path ignores root and is only cleaned.
    QString p = stored;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(p))
        return QDir::cleanPath(p);
    return QDir::cleanPath(root + QLatin1Char('/') + p);
}

QString real_path(const QString& path)
{
    // A path that does not exist has no canonical form, so its cleaned absolute path is returned
    // instead, which still lets missing files and future targets be compared.
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : c;
}

// The path below root as its components; empty when the path does not lie below root.
QStringList components_below(const QString& path, const QString& root)
{
    const QString r = real_path(root);
    const QString p = real_path(path);
    // Both the root itself and a sibling such as "/srv/pdf2" for root "/srv/pdf" give an empty
    // list; "/srv/pdf/202403/a.pdf" gives ["202403", "a.pdf"].
    if (!p.startsWith(r + QLatin1Char('/')))
        return {};
    return p.mid(r.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

std::vector<InvoiceRow> all_rows(DatabaseManager& db)
{
    // A failed read becomes an exception, so each caller either catches it per step or lets it end
    // the migration.
    DbResult<std::vector<InvoiceRow>> rows = db.get_all_invoices();
    if (!rows.success)
        throw std::runtime_error(rows.error.toStdString());
    return std::move(rows.value);
}

bool any_file_below(const QString& folder, const std::function<bool(const QString&)>& wanted)
{
    if (!QFileInfo(folder).isDir())
        return false;
    // Links are not followed, hidden files are included, and the walk stops at the first file the
    // predicate accepts.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (wanted(it.next()))
            return true;
    return false;
}

} // namespace

// ------------------------------------------------------------------------------------------- check

QStringList find_orphan_pdf_folders(const ConfigManager& config)
{
    // Lists ten-digit folders in the parent of the PDF root that are neither the root nor a folder
    // containing it, plus the fallback folder when it lies outside the root; links are skipped.
    const StoragePaths paths(config);
    const QString parent = paths.get_pdf_storage_parent();
    const QString root = real_path(paths.get_pdf_storage_path());
    QStringList orphans;
    if (!QFileInfo(parent).isDir())
        return orphans;
    static const QRegularExpression ten(QStringLiteral("^[0-9]{10}$"));
    for (const QFileInfo& entry : QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QString path = real_path(entry.absoluteFilePath());
        // Example: parent "/d" with root "/d/pdf" lists "/d/1234567890"; with root
        // "/d/1234567890/pdf" that folder holds the root and is skipped.
        if (!ten.match(entry.fileName()).hasMatch() || path == root || root.startsWith(path + QLatin1Char('/')))
            continue;
        orphans << entry.fileName();
    }
    const QString other = QDir(parent).filePath(QString::fromLatin1(StoragePaths::FALLBACK_NIP_DIR));
    if (QFileInfo(other).isDir() && !real_path(other).startsWith(root))
        orphans << QString::fromLatin1(StoragePaths::FALLBACK_NIP_DIR);
    return orphans;
}

std::optional<MigrationOffer> check_storage_migrations(DatabaseManager& db, ConfigManager& config)
{
    const StoragePaths paths(config);
    // Throws on a database error, so a failed count ends the check instead of being read as zero
    // invoices.
    auto invoice_count = [&]() -> qint64 {
        DbResult<qint64> n = db.get_total_count();
        if (!n.success)
            throw std::runtime_error(n.error.toStdString());
        return n.value;
    };
    // The yyyymm and tax-ID steps are due whenever any invoice exists; with none, their flags are
    // set at once because there is nothing to move.
    if (!config.is_migrated_to_yyyymm()) {
        if (const qint64 n = invoice_count(); n > 0)
            return MigrationOffer{"yyyymm", Json{{"count", n}}};
        config.mark_migrated_to_yyyymm();
    }
    if (!config.is_migrated_to_split_storage()) {
        const QString old = paths.get_old_combined_storage_path();
        // When the old combined folder does not exist, the flag stays unset, so the folder is
        // looked for again on each check.
        if (QFileInfo(old).isDir()) {
            int xml = 0;
            // Only names ending in lower-case ".xml" are counted, links are not followed, and the
            // offer carries that count.
            QDirIterator it(old, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (it.hasNext())
                if (it.next().endsWith(QLatin1String(".xml")))
                    ++xml;
            if (xml > 0)
                return MigrationOffer{"split_storage", Json{{"count", xml}}};
            config.mark_migrated_to_split_storage();
        }
    }
    if (!config.is_migrated_to_nip_storage()) {
        if (const qint64 n = invoice_count(); n > 0)
            return MigrationOffer{"nip_storage", Json{{"count", n}}};
        config.mark_migrated_to_nip_storage();
    }
    if (!config.is_migrated_to_local_files()) {
        bool due = false;
        // Only a station in network mode looks for old share files; elsewhere due stays false and
        // the step is marked done.
        if (paths.is_network_mode_fast()) {
            auto wanted = [](const QString& p) { return has_extension(p, ".pdf") || has_extension(p, ".xml"); };
            due = any_file_below(paths._get_old_network_pdf_path(), wanted) ||
                  any_file_below(paths._get_old_network_xml_path(), wanted);
        }
        if (due)
            return MigrationOffer{"local_files", Json::object()};
        config.mark_migrated_to_local_files();
    }
    if (!config.is_migrated_to_pdf_subfolder()) {
        // The offer carries the folder names, which collect_orphan_pdf_files and move_orphan_pdfs
        // take as their nips argument.
        const QStringList orphans = find_orphan_pdf_folders(config);
        if (!orphans.isEmpty()) {
            Json nips = Json::array();
            for (const QString& n : orphans)
                nips.push_back(ustr(n));
            return MigrationOffer{"pdf_subfolder", Json{{"nips", nips}}};
        }
        config.mark_migrated_to_pdf_subfolder();
    }
    // Reached when no step has work; the flags of steps with nothing to do are set on the way,
    // except the split step when its old folder is absent.
    return std::nullopt;
}

// ----------------------------------------------------------------------------------- month folders

MigrationCounts migrate_pdfs_to_month_folders(DatabaseManager& db, ConfigManager& config,
                                              const MigrationProgressFn& progress, const MigrationClock& clock)
{
    // Moves each invoice's PDF whose parent folder is not a month folder into root/<month of issue
    // date> and stores the new path. progress is asked before each row, and a false answer ends
    // the loop with the counts so far.
    MigrationCounts counts;
    const QString root = StoragePaths(config).get_pdf_storage_path();
    const std::vector<InvoiceRow> rows = all_rows(db);
    const int n = static_cast<int>(rows.size());
    for (int i = 0; i < n; ++i) {
        const InvoiceRow& row = rows[i];
        const QString number = row.text(InvoiceColumn::invoice_number);
        if (progress && !progress(i, n,
                                  QStringLiteral("Przetwarzam: %1\n(%2/%3)")
                                      .arg(number.isEmpty() ? QStringLiteral("unknown") : number)
                                      .arg(i + 1)
                                      .arg(n)))
            break;
        const QString ksef = row.ksef_number();
        try {
            const QString source = absolute_stored(row.text(InvoiceColumn::pdf_path), root);
            // Only a PDF inside the PDF root is ever moved: rows can name any file.
            const QStringList below = components_below(source, root);
            // Rows that name nothing, a missing file, a non-PDF or a file outside the PDF root
            // count as skipped, not as errors.
            if (source.isEmpty() || !QFileInfo(source).isFile() || !has_extension(source, ".pdf") || below.isEmpty()) {
                ++counts.skipped;
                continue;
            }
            // Only the parent folder's name is tested: root/202403/a.pdf is left alone, while
            // root/a.pdf and root/x/a.pdf are moved.
            if (is_month_folder(QFileInfo(source).absoluteDir().dirName())) {
                ++counts.skipped;
                continue;
            }
            const QString month = StoragePaths::month_folder_name(row.text(InvoiceColumn::issue_date));
            QString error;
            // The month name is joined to the root as it stands, so month_folder_name alone
            // decides the sub-folder.
            const QString target = move_file_safely(source, root + QLatin1Char('/') + month, now_of(clock), &error);
            if (target.isEmpty())
                throw std::runtime_error(error.toStdString());
            // The file has already moved when this runs, so a failed update counts the row as an
            // error while the file stays at target.
            const DbStatus st = db.update_pdf_path(ksef, target);
            if (!st.success)
                throw std::runtime_error(st.error.toStdString());
            ++counts.moved;
            // moved and paths_updated rise together, because a move counts only once its row
            // points at the new place.
            ++counts.paths_updated;
        } catch (const std::exception& e) {
            qCWarning(lcMigration).noquote() << QStringLiteral("Migration error for %1: %2").arg(ksef, e.what());
            ++counts.errors;
        }
    }
    return counts;
}

// ------------------------------------------------------------------------------------- split storage

namespace {
// (file, month folder or empty) of every XML/PDF directly in the old folder or its month folders.
std::vector<std::pair<QString, QString>> combined_storage_files(const QString& old)
{
    std::vector<std::pair<QString, QString>> files;
    if (!QFileInfo(old).isDir())
        return files;
    QDir dir(old);
    auto take = [&](const QString& folder, const QString& month) {
        // Only files are taken, links are excluded, and names are sorted, so the copy order is the
        // same on every run.
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name))
            if (has_extension(f.fileName(), ".xml") || has_extension(f.fileName(), ".pdf"))
                files.emplace_back(f.absoluteFilePath(), month);
    };
    // Month subfolders are read first, in name order, and the loose files last; other subfolders
    // are not entered.
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        if (is_month_folder(sub))
            take(dir.filePath(sub), sub);
    take(old, QString());
    return files;
}
} // namespace

// Uses the same file list as the split itself, so it reports work exactly when
// split_combined_storage would find files.
bool split_storage_has_work(const ConfigManager& config)
{
    return !combined_storage_files(StoragePaths(config).get_old_combined_storage_path()).empty();
}

SplitStats split_combined_storage(DatabaseManager& db, ConfigManager& config)
{
    const StoragePaths paths(config);
    SplitStats stats;
    // The old root is resolved once, so stored paths resolved against it below can match the
    // copied sources.
    const QString old = real_path(paths.get_old_combined_storage_path());
    const QString xml_root = paths.get_xml_storage_path();
    const QString pdf_root = paths.get_pdf_storage_path();
    std::map<QString, QString> copied; // real source path -> its new copy (files copied in this run)
    // One timestamp serves every copy of this run.
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& [file, month] : combined_storage_files(old)) {
        const bool xml = has_extension(file, ".xml");
        // Example: old/202403/a.xml goes to xml_root/202403/a.xml, and old/b.pdf goes to
        // pdf_root/b.pdf.
        const QString dir = (xml ? xml_root : pdf_root) + (month.isEmpty() ? QString() : QLatin1Char('/') + month);
        const QString target = dir + QLatin1Char('/') + QFileInfo(file).fileName();
        try {
            if (QFileInfo::exists(target))
                continue; // someone else's file: neither counted nor pointed to
            if (!QDir().mkpath(dir))
                throw std::runtime_error(("Cannot create folder " + dir).toStdString());
            QString error;
            // Copies leave the old folder intact; only the rows of copied files are re-pointed
            // afterwards.
            const QString copy = copy_file_exclusive(file, dir, now, &error);
            if (copy.isEmpty())
                throw std::runtime_error(error.toStdString());
            if (copy != target) { // the name was taken in the meantime
                QFile::remove(copy);
                continue;
            }
            // Keyed by real path, so a row's stored path, whether relative to old or absolute,
            // finds its copy whatever spelling it uses.
            copied[real_path(file)] = copy;
            ++(xml ? stats.xml_copied : stats.pdf_copied);
        } catch (const std::exception& e) {
            qCWarning(lcMigration).noquote()
                << QStringLiteral("Split storage migration error for %1: %2").arg(file, e.what());
            ++stats.errors;
        }
    }
    // With no copies no row can need a new path, so the database is not read at all.
    if (copied.empty())
        return stats;
    // A read failure here is not caught and leaves this function as an exception after the copies
    // are made.
    for (const InvoiceRow& row : all_rows(db)) {
        std::optional<QString> new_pdf, new_xml;
        const auto pdf = copied.find(real_path(absolute_stored(row.text(InvoiceColumn::pdf_path), old)));
        // An empty stored path is excluded explicitly, so rows without a file never match a copy.
        if (!row.text(InvoiceColumn::pdf_path).isEmpty() && pdf != copied.end())
            new_pdf = pdf->second;
        const auto xml = copied.find(real_path(absolute_stored(row.text(InvoiceColumn::xml_path), old)));
        if (!row.text(InvoiceColumn::xml_path).isEmpty() && xml != copied.end())
            new_xml = xml->second;
        if (!new_pdf && !new_xml)
            continue;
        // The owner argument stays unset, and a failed update is neither counted nor reported.
        if (db.update_invoice_path(row.ksef_number(), new_pdf, new_xml, std::nullopt).success) {
            stats.pdf_updated += new_pdf ? 1 : 0;
            stats.xml_updated += new_xml ? 1 : 0;
        }
    }
    return stats;
}

// ---------------------------------------------------------------------------------- tax-ID folders

QString fill_nip_counts(const QString& text, const NipMigrationStats& s)
{
    // Fills %1 to %8 in this order: PDF migrated, skipped, not found and errors, then the same
    // four for XML.
    return text.arg(s.pdf_migrated)
        .arg(s.pdf_skipped)
        .arg(s.pdf_not_found)
        .arg(s.pdf_errors)
        .arg(s.xml_migrated)
        .arg(s.xml_skipped)
        .arg(s.xml_not_found)
        .arg(s.xml_errors);
}

NipMigrationStats migrate_to_nip_storage(const QString& pdf_root_in, const QString& xml_root_in, DatabaseManager& db,
                                         const MigrationClock& clock)
{
    NipMigrationStats s;
    // Both roots are resolved, so components_below compares real paths on each side.
    const QString pdf_root = real_path(pdf_root_in);
    const QString xml_root = real_path(xml_root_in);
    const std::vector<InvoiceRow> rows = all_rows(db);
    qCInfo(lcMigration).noquote() << "NIP migration:" << rows.size() << "invoices";

    // Side points at one file kind's four counters in s, so the single migrate lambda below serves
    // both PDFs and XMLs.
    struct Side
    {
        const char* tag;
        int* migrated;
        int* skipped;
        int* not_found;
        int* errors;
    };
    for (const InvoiceRow& row : rows) {
        const QString ksef = row.ksef_number();
        // The owner tax ID wins; the buyer's is used only when the owner's is blank, and the
        // sanitised result names the folder.
        QString nip = row.text(InvoiceColumn::owner_nip).trimmed();
        if (nip.isEmpty())
            nip = row.text(InvoiceColumn::buyer_nip);
        const QString nip_dir = StoragePaths::_sanitize_nip_for_path(nip);

        auto migrate = [&](const QString& stored, const QString& root, const Side& side) -> std::optional<QString> {
            if (stored.isEmpty())
                return std::nullopt;
            const QString path = absolute_stored(stored, root);
            const QStringList below = components_below(path, root);
            if (below.isEmpty()) {
                // Outside the root: not ours to move, and no reason to offer the migration again.
                ++*side.skipped;
                return std::nullopt;
            }
            if (below.size() >= 3 && is_nip_folder(below[0]) && is_month_folder(below[1])) {
                ++*side.skipped;
                return std::nullopt;
            }
            // Checked after the layout tests, so a missing file that is already in the new layout
            // counts as skipped, not as not_found.
            if (!QFileInfo(path).isFile()) {
                qCDebug(lcMigration).noquote() << QStringLiteral("[%1] Not found: %2").arg(side.tag, path);
                ++*side.not_found;
                return std::nullopt;
            }
            // root/202403/a.pdf moves into root/<tax ID>/202403, while a file lying directly in
            // root, with one component, goes to root/<tax ID>/unknown.
            const QString month = below.size() == 1 ? QStringLiteral("unknown") : below[0];
            QString error;
            const QString target = move_file_safely(path, root + QLatin1Char('/') + nip_dir + QLatin1Char('/') + month,
                                                    now_of(clock), &error);
            if (target.isEmpty()) {
                ++*side.errors;
                // Each error is both kept for the caller in error_details and logged, with the
                // side tag and the KSeF number.
                s.error_details << QStringLiteral("[%1] %2: %3").arg(side.tag, ksef, error);
                qCCritical(lcMigration).noquote() << QStringLiteral("[%1] %2: %3").arg(side.tag, ksef, error);
                return std::nullopt;
            }
            ++*side.migrated;
            return target;
        };
        const auto new_pdf = migrate(row.text(InvoiceColumn::pdf_path), pdf_root,
                                     {"PDF", &s.pdf_migrated, &s.pdf_skipped, &s.pdf_not_found, &s.pdf_errors});
        const auto new_xml = migrate(row.text(InvoiceColumn::xml_path), xml_root,
                                     {"XML", &s.xml_migrated, &s.xml_skipped, &s.xml_not_found, &s.xml_errors});
        if (new_pdf || new_xml) {
            // The fallback folder name is never written as the row's owner; only a real tax-ID
            // folder name is.
            const std::optional<QString> owner =
                nip_dir == QLatin1String(StoragePaths::FALLBACK_NIP_DIR) ? std::nullopt : std::optional(nip_dir);
            const DbStatus st = db.update_invoice_path(ksef, new_pdf, new_xml, owner);
            if (!st.success) {
                s.error_details << QStringLiteral("[DB] %1: %2").arg(ksef, st.error);
                // A failed update is counted once: on the PDF side when a PDF moved, otherwise on
                // the XML side.
                ++(new_pdf ? s.pdf_errors : s.xml_errors);
            }
        }
    }
    qCInfo(lcMigration).noquote() << fill_nip_counts(
        QStringLiteral("NIP migration done: PDF migrated=%1, skipped=%2, not_found=%3, errors=%4; XML migrated=%5, "
                       "skipped=%6, not_found=%7, errors=%8"),
        s);
    return s;
}

// --------------------------------------------------------------------------------- files off the share

std::vector<FileCopy> collect_network_files(const ConfigManager& config)
{
    // Lists, without touching anything, each PDF under the old network PDF folder and each XML
    // under the old network XML folder whose counterpart at the same relative path under the local
    // root does not exist yet.
    const StoragePaths paths(config);
    std::vector<FileCopy> work;
    const std::pair<QString, QString> sides[] = {
        {paths._get_old_network_pdf_path(), paths.get_pdf_storage_path()},
        {paths._get_old_network_xml_path(), paths.get_xml_storage_path()},
    };
    for (const auto& [from, to] : sides) {
        if (from.isEmpty() || !QFileInfo(from).isDir())
            continue;
        // The extension follows the destination: the PDF root takes ".pdf" files and the other
        // side takes ".xml".
        const char* ext = to == paths.get_pdf_storage_path() ? ".pdf" : ".xml";
        QDirIterator it(from, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!has_extension(file, ext))
                continue;
            // Example: share/202403/a.pdf becomes <pdf root>/202403/a.pdf.
            const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
            if (!QFileInfo::exists(target))
                work.push_back({file, target});
        }
    }
    return work;
}

MigrationCounts copy_network_files_to_local(const std::vector<FileCopy>& work, const MigrationProgressFn& progress)
{
    // Copies each listed file into its target folder and leaves the source in place; moved counts
    // the copies made.
    MigrationCounts counts;
    const int n = static_cast<int>(work.size());
    for (int i = 0; i < n; ++i) {
        const FileCopy& f = work[i];
        if (progress &&
            !progress(i, n,
                      QStringLiteral("Kopiowanie %1/%2:\n%3").arg(i + 1).arg(n).arg(QFileInfo(f.source).fileName())))
            break;
        const QString dir = QFileInfo(f.target).absolutePath();
        QString error;
        // A folder that cannot be created leaves both copy and error empty, which the log line
        // below reports as "cannot create <folder>".
        QString copy =
            QDir().mkpath(dir) ? copy_file_exclusive(f.source, dir, QDateTime::currentDateTime(), &error) : QString();
        if (!copy.isEmpty() && copy != f.target) { // appeared meanwhile: keep the file that is there
            QFile::remove(copy);
            ++counts.skipped;
            continue;
        }
        if (copy.isEmpty()) {
            qCWarning(lcMigration).noquote() << QStringLiteral("Local files migration error for %1: %2")
                                                    .arg(f.source, error.isEmpty() ? "cannot create " + dir : error);
            ++counts.errors;
            continue;
        }
        ++counts.moved;
    }
    return counts;
}

// ------------------------------------------------------------------------- PDF folders beside the root

std::vector<FileCopy> collect_orphan_pdf_files(const ConfigManager& config, const QStringList& nips)
{
    // Pairs each PDF below parent/<nip> with the same relative path under root/<nip>, so the
    // folder structure is kept inside the root.
    const StoragePaths paths(config);
    std::vector<FileCopy> work;
    const QString parent = paths.get_pdf_storage_parent();
    const QString root = paths.get_pdf_storage_path();
    for (const QString& nip : nips) {
        // Names that are neither ten digits nor the fallback name are dropped, so only such names
        // are ever joined to the parent folder.
        if (!is_nip_folder(nip))
            continue;
        const QString folder = QDir(parent).filePath(nip);
        if (!QFileInfo(folder).isDir())
            continue;
        QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (has_extension(file, ".pdf"))
                work.push_back(
                    {file, root + QLatin1Char('/') + nip + QLatin1Char('/') + QDir(folder).relativeFilePath(file)});
        }
    }
    return work;
}

MigrationCounts move_orphan_pdfs(DatabaseManager& db, ConfigManager& config, const QStringList& nips,
                                 const std::vector<FileCopy>& work, const MigrationProgressFn& progress)
{
    const StoragePaths paths(config);
    MigrationCounts counts;
    // Keyed by the cleaned source path, which is the form absolute_stored gives a stored path.
    std::map<QString, QString> moved; // source -> where it now lies
    const int n = static_cast<int>(work.size());
    for (int i = 0; i < n; ++i) {
        const FileCopy& f = work[i];
        if (progress &&
            !progress(i, n,
                      QStringLiteral("Przenoszenie %1/%2:\n%3").arg(i + 1).arg(n).arg(QFileInfo(f.source).fileName())))
            break;
        if (QFileInfo::exists(f.target)) {
            ++counts.skipped; // a different file may stand there: the source stays, nothing re-pointed
            continue;
        }
        QString error;
        const QString target =
            move_file_safely(f.source, QFileInfo(f.target).absolutePath(), QDateTime::currentDateTime(), &error);
        if (target.isEmpty()) {
            qCWarning(lcMigration).noquote()
                << QStringLiteral("PDF subfolder migration error for %1: %2").arg(f.source, error);
            ++counts.errors;
            continue;
        }
        moved[QDir::cleanPath(f.source)] = target;
        ++counts.moved;
    }
    if (!moved.empty()) {
        try {
            const QString root = paths.get_pdf_storage_path();
            // A failed read is caught and logged; the files moved so far stay where they are.
            for (const InvoiceRow& row : all_rows(db)) {
                // Matching compares cleaned path text without resolving links, so a row whose
                // stored path names the source another way is not re-pointed.
                const auto hit = moved.find(absolute_stored(row.text(InvoiceColumn::pdf_path), root));
                if (hit != moved.end() && db.update_pdf_path(row.ksef_number(), hit->second).success)
                    ++counts.paths_updated;
            }
        } catch (const std::exception& e) {
            qCWarning(lcMigration).noquote() << "PDF subfolder migration DB update error:" << e.what();
        }
        qCInfo(lcMigration).noquote() << QStringLiteral("PDF subfolder migration: moved %1, DB paths updated: %2")
                                             .arg(counts.moved)
                                             .arg(counts.paths_updated);
    }
    // Remove what the move left empty, deepest first.
    const QString parent = paths.get_pdf_storage_parent();
    // This cleanup runs even when nothing was moved or the progress callback stopped the loop.
    for (const QString& nip : nips) {
        if (!is_nip_folder(nip))
            continue;
        const QString folder = QDir(parent).filePath(nip);
        QStringList dirs;
        QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext())
            dirs << it.next();
        // Longer paths lie deeper under the same folder, so sorting by length removes children
        // before their parents, and the tax-ID folder itself goes last.
        std::sort(dirs.begin(), dirs.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        dirs << folder;
        // rmdir removes only empty folders, so any folder still holding files, such as those of
        // skipped moves, stays.
        for (const QString& d : dirs)
            QDir().rmdir(d);
    }
    return counts;
}

// ------------------------------------------------------------------------------ PDF folder moved

PdfRelocation relocate_pdf_storage(DatabaseManager& db, const QString& old_path, const QString& new_path,
                                   const MigrationClock& clock)
{
    // Copies the PDFs from the old root to the same relative paths under the new one and rebases
    // the stored paths. The old files stay in place. An error stops the run with relocated already
    // set and the earlier copies kept.
    PdfRelocation result;
    const QString old_root = QDir::cleanPath(QFileInfo(old_path).absoluteFilePath());
    const QString new_root = QDir::cleanPath(QFileInfo(new_path).absoluteFilePath());
    // Without an old folder there is nothing to copy, and the result comes back as constructed.
    if (!QFileInfo(old_root).isDir())
        return result;
    if (!QDir().mkpath(new_root)) {
        result.error = QStringLiteral("Cannot create folder %1").arg(new_root);
        return result;
    }
    // Created first, so a link or a spelling of the same folder resolves like the old root does.
    if (real_path(old_root) == real_path(new_root)) {
        qCInfo(lcMigration).noquote() << QStringLiteral("PDF folder unchanged: %1 is %2").arg(new_root, old_root);
        return result;
    }
    result.relocated = true;
    QStringList files; // listed before copying, so copies inside the old root are never copied again
    QDirIterator it(old_root, {QStringLiteral("*.pdf")}, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    const QDir old_dir(old_root);
    std::map<QString, QString> renamed; // source -> its copy under another name
    for (const QString& f : files) {
        const QString dest = QDir(new_root).filePath(old_dir.relativeFilePath(f));
        // A destination that already holds the same content counts as copied, so a later run after
        // a stop resumes without duplicates.
        if (same_file_content(f, dest)) {
            ++result.copied;
            continue;
        }
        const QString dest_dir = QFileInfo(dest).absolutePath();
        QString error;
        const QString copy =
            QDir().mkpath(dest_dir) ? copy_file_exclusive(f, dest_dir, now_of(clock), &error) : QString();
        if (copy.isEmpty()) {
            // An empty error text means mkpath failed, hence the folder message.
            result.error = error.isEmpty() ? QStringLiteral("Cannot create folder %1").arg(dest_dir) : error;
            qCCritical(lcMigration).noquote() << QStringLiteral("Failed to migrate PDF %1: %2").arg(f, result.error);
            return result;
        }
        // copy_file_exclusive chose another name because dest was taken; the map keys the real
        // source path so the matching rows can be found below.
        if (QDir::cleanPath(copy) != QDir::cleanPath(dest))
            renamed[real_path(f)] = copy;
        ++result.copied;
    }

    // Rows of renamed copies, found before the rebase points them at the name the copy could not take.
    std::vector<std::pair<QString, QString>> repoint;
    if (!renamed.empty()) {
        try {
            for (const InvoiceRow& row : all_rows(db)) {
                QString stored = row.text(InvoiceColumn::pdf_path);
                stored.replace(QLatin1Char('\\'), QLatin1Char('/'));
                if (stored.isEmpty() || !QDir::isAbsolutePath(stored)) // relative paths follow the root setting
                    continue;
                // Matched by the real path of the stored absolute path, which at this point still
                // names the file under the old root.
                const auto hit = renamed.find(real_path(stored));
                if (hit != renamed.end())
                    repoint.emplace_back(row.ksef_number(), hit->second);
            }
        } catch (const std::exception& e) {
            result.error = QString::fromUtf8(e.what());
            return result;
        }
    }
    // Rebases every stored path from old_root to new_root; paths_updated reports this count only,
    // and the re-pointing below is not added to it.
    const DbResult<int> updated = db.update_pdf_paths(old_root, new_root);
    if (!updated.success) {
        result.error = updated.error;
        return result;
    }
    result.paths_updated = updated.value;
    // Runs after the rebase, so these rows end at their renamed copies instead of the rebased
    // name, which holds a different file.
    for (const auto& [ksef, copy] : repoint) {
        const DbStatus st = db.update_pdf_path(ksef, copy);
        if (!st.success) {
            result.error = st.error;
            return result;
        }
    }
    qCInfo(lcMigration).noquote() << QStringLiteral("Migrated %1 PDF files, updated %2 database records")
                                         .arg(result.copied)
                                         .arg(result.paths_updated);
    return result;
}

QString legacy_database_path()
{
    // APPDATA is read first; where it is unset, the generic data location is used, and the file is
    // Mirelund/invoices.db under either.
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("Mirelund/invoices.db"));
}

LegacyCopyResult copy_legacy_database(const LegacyCopyPlan& plan, const std::function<void()>& close_store)
{
    LegacyCopyResult r;
    // A network store, or a store that already holds invoices, is left untouched, and r comes back
    // as constructed.
    if (plan.network_mode || plan.current_invoice_count > 0)
        return r;
    const QFileInfo legacy(plan.legacy_path);
    if (!legacy.isFile())
        return r;
    const QFileInfo target(plan.target_path);
    // The same absolute path means the legacy file already is the store.
    if (legacy.absoluteFilePath() == target.absoluteFilePath())
        return r;

    QString tmp_path;
    try {
        {
            // Made in the target's own folder so the final rename stays within that folder;
            // auto-remove is off so the name outlives the object, whose scope closes the handle
            // before SQLite opens the file.
            QTemporaryFile tmp(target.absolutePath() + QStringLiteral("/.legacy_copy_XXXXXX.db"));
            tmp.setAutoRemove(false);
            if (!tmp.open())
                throw std::runtime_error(tmp.errorString().toStdString());
            tmp_path = tmp.fileName();
        }
        {
            // The legacy file is only read, and the copy goes through SQLite's backup into the
            // temporary file; both handles close at the end of this block, before the rename.
            auto src = SqliteDb::open(plan.legacy_path, 5000, SqliteDb::OpenMode::read_only);
            auto dst = SqliteDb::open(tmp_path, 5000, SqliteDb::OpenMode::create);
            SqliteDb::backup(*src, *dst);
            // One self-contained file: no -wal beside the temporary name to lose in the rename.
            dst->exec("PRAGMA journal_mode=DELETE");
        }
        keep_modification_time(plan.legacy_path, tmp_path);
        // The store is closed only after the copy succeeded, so a failed copy leaves it open with
        // store_closed false.
        if (close_store)
            close_store();
        r.store_closed = true;
        // The empty store's side files belong to the file being replaced.
        QFile::remove(plan.target_path + QStringLiteral("-wal"));
        QFile::remove(plan.target_path + QStringLiteral("-shm"));
        // std::rename moves the finished copy to the target name; if it fails, the catch below
        // removes the temporary file while store_closed stays true.
        if (std::rename(QFile::encodeName(tmp_path).constData(), QFile::encodeName(plan.target_path).constData()) != 0)
            throw std::runtime_error("rename failed");
        r.outcome = LegacyCopyOutcome::copied;
        qCInfo(lcMirelund, "Migrated old DB from %s to %s", qUtf8Printable(plan.legacy_path),
               qUtf8Printable(plan.target_path));
    } catch (const std::exception& e) {
        r.outcome = LegacyCopyOutcome::failed;
        r.error = QString::fromLocal8Bit(e.what());
        qCWarning(lcMirelund, "Old DB migration failed: %s", qUtf8Printable(r.error));
        // tmp_path is set only once the temporary file exists, so an earlier failure has nothing
        // to remove.
        if (!tmp_path.isEmpty())
            QFile::remove(tmp_path);
    }
    return r;
}

} // namespace mirelund
