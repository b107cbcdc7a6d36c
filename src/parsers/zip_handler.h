#pragma once
#include "parsers/xml_parser.h"

#include <QDateTime>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace mirelund {

struct ZipExtractResult
{
    bool success = false;
    QString error;
    QStringList xml_paths; // every extracted *.xml, a folder's own files before its subfolders'
    QStringList refused;   // entry names left out: climbing, absolute or drive paths, links, duplicates
    QStringList too_large; // XML entry names left out unread: declared larger than an invoice may be
};

// Limits against archive bombs. Declared sizes are checked before anything is written; while writing, no
// entry may grow past its declared size and the running total past max_total_size.
struct ZipLimits
{
    qint64 max_entries = 100000;
    qint64 max_total_size = qint64(1) * 1024 * 1024 * 1024;
    qint64 max_xml_size = MAX_INVOICE_XML_SIZE; // per *.xml entry
};

struct StoredFiles
{
    bool success = false;
    QString error;
    QString xml_path;
    std::optional<QString> pdf_path; // nullopt when no PDF was filed
};

// Unpacks invoice archives into a private temporary folder and files XML and PDF copies into the
// NIP storage layout: root / tax-ID folder / month folder / file, never overwriting a file.
// One handler serves one import or one downloaded invoice, on one thread.
class ZipHandler
{
public:
    // When only `storage_dir` is given it serves as both roots; a root not given takes its default.
    // `nip` is the default filing tax ID (nullopt: none).
    explicit ZipHandler(const QString& xml_storage_dir = QString(), const QString& pdf_storage_dir = QString(),
                        const QString& storage_dir = QString(), std::optional<QString> nip = std::nullopt);
    ~ZipHandler();
    ZipHandler(const ZipHandler&) = delete;
    ZipHandler& operator=(const ZipHandler&) = delete;

    QString temp_dir; // null until extract_zip, again after cleanup
    std::optional<QString> _nip;
    QString xml_storage_dir;
    QString pdf_storage_dir;
    QString storage_dir; // the same folder as xml_storage_dir

    // Limits against archive bombs (ZipLimits).
    qint64 max_entries = ZipLimits{}.max_entries;
    qint64 max_total_size = ZipLimits{}.max_total_size;
    qint64 max_xml_size = ZipLimits{}.max_xml_size;
    // Local time of a name-clash suffix.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    ZipExtractResult extract_zip(const QString& zip_path);

    // Files the XML (and the PDF, when given and existing) under the folder of `issue_date` and the
    // filing tax ID: `nip` when given (even empty), else the handler's default, else the legacy
    // layout without a tax-ID folder.
    StoredFiles copy_to_storage(const QString& xml_path, const QString& pdf_path = QString(),
                                const QString& issue_date = QString(),
                                const std::optional<QString>& nip = std::nullopt);

    // PDF root / tax-ID folder / month folder, created; empty when it cannot be created.
    QString get_pdf_subfolder_path(const QString& issue_date = QString(),
                                   const std::optional<QString>& nip = std::nullopt) const;

    // Removes the temporary extraction folder; safe to call again.
    void cleanup();

    static QString _get_subfolder_name(const QString& issue_date);
    static QString _sanitize_nip(const std::optional<QString>& nip);

    // Copies `source` into `target_dir` under its own name, or with "_YYYYMMDD_HHMMSS" (and "_2", "_3"...
    // when that is taken too) before the extension. The target is created exclusively, so two threads
    // filing the same name both keep their file. Returns the new path, empty on failure.
    QString _copy_file(const QString& source, const QString& target_dir, QString* error = nullptr) const;

private:
    std::unique_ptr<QLockFile> _temp_lock; // held while temp_dir exists: marks it as in use
    QString _target_dir(const QString& root, const QString& issue_date, const std::optional<QString>& nip) const;
};

// Removes extraction folders that earlier runs left in `temp_root` (a killed import): only folders named
// by our own pattern, owned by this user, last changed before `started` (this process's start) and
// whose lock no running handler holds. Returns how many were removed.
int remove_stale_extraction_folders(const QDateTime& started, const QString& temp_root);

// Unpacks an archive held in memory into `folder` (which exists) with the refusals of extract_zip: no
// climbing, absolute or drive paths, no links, no duplicates, the same limits. Only entries whose safe
// relative path `wanted` accepts are written (every entry when it is empty); folders follow their files.
// xml_paths lists the XML files written, in archive order.
ZipExtractResult extract_zip_data(const QByteArray& data, const QString& folder,
                                  const std::function<bool(const QString&)>& wanted = {}, const ZipLimits& limits = {});

// The content of the entry of exactly that name in an archive held in memory; nothing when there is no
// such entry, it is larger than max_size or it cannot be read.
std::optional<QByteArray> read_zip_entry(const QByteArray& data, const QString& name, qint64 max_size);

// A size as the user reads it ("16 MB").
QString data_size_text(qint64 bytes);

// The user's sentence for a libzip error code (ZIP_ER_*).
QString zip_error_message(int code);

// Entry names of a flat archive of these files: each file's own name without any folder; a name
// already taken (ignoring letter case, as Windows unpacks) gets "_2", "_3"... before its extension.
QStringList unique_zip_entry_names(const QStringList& files);

// Writes a new deflated archive holding the files under unique_zip_entry_names, in the given order.
// The archive is assembled in a temporary file and moved over zip_path only when complete. Returns the
// error text, empty on success.
QString write_flat_zip(const QString& zip_path, const QStringList& files);

} // namespace mirelund
