/*
 * Unpacks ZIP archives of invoice files, files XML and PDF copies into per-owner month folders,
 * and writes flat ZIP archives of chosen files. Every extraction first judges all entries by name
 * and declared size in plan_entries, then write_entries streams them out while re-checking the
 * real sizes against the same limits, so a refused archive writes nothing. ZipHandler::extract_zip
 * unpacks into a fresh locked folder under the system temp directory and keeps it until cleanup,
 * the next extraction or destruction; remove_stale_extraction_folders deletes such folders left by
 * handlers no longer running. extract_zip_data and read_zip_entry work on bytes in memory, and
 * write_flat_zip compresses entries with libdeflate through a callback source.
 */
#include "parsers/zip_handler.h"

#include "parsers/pdf/deflater.h"

#include "utils/file_ops.h"

#include "utils/logger.h"
#include "utils/storage_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <zip.h>

#include <sys/stat.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace mirelund {

namespace {

// Category for the English diagnostics; the user-facing texts are returned to callers instead.
Q_LOGGING_CATEGORY(lcZipHandler, "Mirelund.parsers.zip_handler")

constexpr qint64 CHUNK = 64 * 1024;

struct ZipErrorText
{
    int code;
    const char* text;
};

// libzip's error codes in the user's words.
constexpr ZipErrorText ZIP_ERROR_TEXTS[] = {
    {ZIP_ER_OK, "Brak błędu."},
    {ZIP_ER_MULTIDISK, "Archiwa ZIP podzielone na kilka części nie są obsługiwane."},
    {ZIP_ER_RENAME, "Nie udało się zmienić nazwy pliku tymczasowego archiwum ZIP."},
    {ZIP_ER_CLOSE, "Nie udało się zamknąć archiwum ZIP."},
    {ZIP_ER_SEEK, "Błąd przeszukiwania pliku archiwum ZIP."},
    {ZIP_ER_READ, "Błąd odczytu pliku archiwum ZIP."},
    {ZIP_ER_WRITE, "Błąd zapisu pliku archiwum ZIP."},
    {ZIP_ER_CRC, "Błędna suma kontrolna: plik w archiwum ZIP jest uszkodzony."},
    {ZIP_ER_ZIPCLOSED, "Archiwum ZIP zostało już zamknięte."},
    {ZIP_ER_NOENT, "Nie znaleziono pliku."},
    {ZIP_ER_EXISTS, "Plik już istnieje."},
    {ZIP_ER_OPEN, "Nie można otworzyć pliku archiwum ZIP."},
    {ZIP_ER_TMPOPEN, "Nie udało się utworzyć pliku tymczasowego."},
    {ZIP_ER_ZLIB, "Błąd dekompresji danych archiwum ZIP."},
    {ZIP_ER_MEMORY, "Za mało pamięci, aby odczytać archiwum ZIP."},
    {ZIP_ER_CHANGED, "Wpis archiwum ZIP został zmieniony."},
    {ZIP_ER_COMPNOTSUPP, "Metoda kompresji użyta w archiwum ZIP nie jest obsługiwana."},
    {ZIP_ER_EOF, "Nieoczekiwany koniec pliku: archiwum ZIP jest niekompletne."},
    {ZIP_ER_INVAL, "Nieprawidłowy argument operacji na archiwum ZIP."},
    {ZIP_ER_NOZIP, "Plik nie jest archiwum ZIP."},
    {ZIP_ER_INTERNAL, "Błąd wewnętrzny obsługi archiwum ZIP."},
    {ZIP_ER_INCONS, "Archiwum ZIP jest niespójne (uszkodzone)."},
    {ZIP_ER_REMOVE, "Nie można usunąć pliku."},
    {ZIP_ER_DELETED, "Wpis archiwum ZIP został usunięty."},
    {ZIP_ER_ENCRNOTSUPP, "Metoda szyfrowania użyta w archiwum ZIP nie jest obsługiwana."},
    {ZIP_ER_RDONLY, "Archiwum ZIP jest tylko do odczytu."},
    {ZIP_ER_NOPASSWD, "Archiwum ZIP jest zaszyfrowane, a nie podano hasła."},
    {ZIP_ER_WRONGPASSWD, "Nieprawidłowe hasło archiwum ZIP."},
    {ZIP_ER_OPNOTSUPP, "Ta operacja na archiwum ZIP nie jest obsługiwana."},
    {ZIP_ER_INUSE, "Archiwum ZIP jest nadal w użyciu."},
    {ZIP_ER_TELL, "Nie można ustalić pozycji w pliku archiwum ZIP."},
    {ZIP_ER_COMPRESSED_DATA, "Skompresowane dane w archiwum ZIP są nieprawidłowe."},
    {ZIP_ER_CANCELLED, "Operacja na archiwum ZIP została przerwana."},
};

// The user's sentence for a libzip error; libzip's own (English) text goes to the log.
QString zip_failure(zip_error_t* err)
{
    qCWarning(lcZipHandler).noquote() << "libzip:" << zip_error_strerror(err);
    return zip_error_message(zip_error_code_zip(err));
}

// Builds a temporary libzip error from a bare code, as zip_open reports it, so the same wording
// and logging path as zip_failure is used.
QString zip_failure_code(int code)
{
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    const QString text = zip_failure(&err);
    zip_error_fini(&err);
    return text;
}

// The cap is shown through data_size_text, so the message names the limit in Polish units rather
// than a byte count.
QString unpacks_too_large(qint64 cap)
{
    return QStringLiteral("Archiwum ZIP po rozpakowaniu zajęłoby więcej niż %1. Import przerwano.")
        .arg(data_size_text(cap));
}

// Case-insensitive, so "FA.XML" counts as XML both when sizing entries and when listing written
// files.
bool is_xml_name(const QString& name)
{
    return name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
}

// The prefix and random length are also the pattern remove_stale_extraction_folders matches;
// changing one without the other leaves folders it never sweeps.
constexpr auto FOLDER_PREFIX = "mirelund_";
constexpr int FOLDER_RANDOM = 6;

// The lock file sits beside the folder, not inside it, so removing the folder's contents never
// touches the lock.
QString lock_path_of(const QString& folder)
{
    return folder + QStringLiteral(".lock");
}

// A fresh user-only folder `temp_root`/mirelund_XXXXXX whose lock is taken before the folder exists,
// so a sweep by another instance never sees it unlocked.
QString create_locked_folder(const QString& temp_root, std::unique_ptr<QLockFile>& lock, QString& error)
{
    // 62 letters and digits; sizeof minus one leaves out the terminating NUL from the random pick.
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Up to 100 random names are tried; a name whose lock another process holds is simply skipped.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QString::fromLatin1(FOLDER_PREFIX);
        for (int i = 0; i < FOLDER_RANDOM; ++i)
            name += QLatin1Char(chars[QRandomGenerator::system()->bounded(int(sizeof chars - 1))]);
        const QString path = temp_root + QLatin1Char('/') + name;
        auto candidate = std::make_unique<QLockFile>(lock_path_of(path));
        // With a stale time of zero, age alone never makes the lock stale, and tryLock(0) returns
        // at once instead of waiting.
        candidate->setStaleLockTime(0);
        if (!candidate->tryLock(0))
            continue;
        // The lock is already held here, so the folder never exists unlocked; owner-only
        // permissions keep other users out of the unpacked files.
        if (QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            lock = std::move(candidate);
            return path;
        }
        // A failed mkdir on a name that does exist is a clash and another name is tried; a failed
        // mkdir on a missing name stops the loop at once.
        if (!QFileInfo::exists(path))
            break; // not a name clash: the folder cannot be made
    }
    error = QStringLiteral("Nie można utworzyć folderu tymczasowego w %1.").arg(temp_root);
    return QString();
}

// The entry's path below the extraction folder, or empty when the entry must not be unpacked:
// absolute and drive paths and ".." components could reach outside the folder.
QString safe_relative_path(QString name)
{
    // Backslashes count as separators, so "a\..\b.xml" becomes "a/../b.xml" and is refused for its
    // ".." part.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Rejects "/etc/x" and drive forms such as "C:/x" before splitting.
    if (name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name[1] == QLatin1Char(':')))
        return QString();
    QStringList kept;
    // Empty and "." parts are dropped: "./docs//f.xml" gives "docs/f.xml", and a name of only "./"
    // gives empty and is refused.
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return QString();
        if (!part.isEmpty() && part != QLatin1String("."))
            kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

// Links and device entries are never unpacked; only regular files and folders (or entries without
// Unix mode bits) are.
bool is_plain_entry(zip_t* za, zip_uint64_t index)
{
    // When libzip cannot give the attributes, the entry is treated as plain rather than refused.
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0)
        return true;
    // Only Unix-made entries carry a file type in their attributes; entries from other systems
    // pass.
    if (opsys != ZIP_OPSYS_UNIX)
        return true;
    // The Unix mode lives in the upper 16 bits of the external attributes; type 0 means no mode
    // was recorded.
    const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG || type == S_IFDIR;
}

// Walks depth-first: each folder's files in name order first, then its subfolders in name order;
// symbolic links are never followed or listed.
void collect_xml_files(const QString& folder, QStringList& out)
{
    const QDir dir(folder);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        if (f.fileName().endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
            out << f.filePath();
    }
    for (const QFileInfo& d :
         dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        collect_xml_files(d.filePath(), out);
}

// One entry that is to be unpacked, decided before anything is written.
struct PlannedEntry
{
    // Position in the archive, used later to open the entry for reading.
    zip_uint64_t index;
    QString name;
    QString relative;
    bool folder;
    // Clamped in plan_entries and zero for folders; write_entries stops an entry that writes more
    // than this.
    qint64 declared; // uncompressed size the archive states
};

} // namespace

// When only storage_dir_ is given, XML and PDF copies share that one root; otherwise each empty
// argument falls back to its own default folder.
ZipHandler::ZipHandler(const QString& xml_storage_dir_, const QString& pdf_storage_dir_, const QString& storage_dir_,
                       std::optional<QString> nip)
    : _nip(std::move(nip))
{
    const bool only_storage = !storage_dir_.isEmpty() && xml_storage_dir_.isEmpty() && pdf_storage_dir_.isEmpty();
    if (only_storage) {
        xml_storage_dir = storage_dir_;
        pdf_storage_dir = storage_dir_;
    } else {
        xml_storage_dir = !xml_storage_dir_.isEmpty() ? xml_storage_dir_ : StoragePaths::application_folder() + "/XMLs";
        pdf_storage_dir =
            !pdf_storage_dir_.isEmpty() ? pdf_storage_dir_ : StoragePaths::get_documents_folder() + "/Mirelund";
    }
    // storage_dir always ends up equal to the XML root.
    storage_dir = xml_storage_dir;
    QDir().mkpath(xml_storage_dir);
    QDir().mkpath(pdf_storage_dir);
}

// Removes any extraction folder still held, so unpacked files do not outlive the handler.
ZipHandler::~ZipHandler()
{
    cleanup();
}

QString ZipHandler::_get_subfolder_name(const QString& issue_date)
{
    return StoragePaths::month_folder_name(issue_date);
}

QString ZipHandler::_sanitize_nip(const std::optional<QString>& nip)
{
    return StoragePaths::_sanitize_nip_for_path(nip.value_or(QString()));
}

namespace {

// Judges every entry by its name and declared size before the first byte is written. Entries that
// `wanted` turns down are passed over silently. False with result.error set when the archive is refused.
bool plan_entries(zip_t* za, const ZipLimits& limits, const std::function<bool(const QString&)>& wanted,
                  ZipExtractResult& result, std::vector<PlannedEntry>& plan)
{
    // The entry count is checked before any entry is looked at, so a huge central directory is
    // refused without iterating it.
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count > limits.max_entries) {
        result.error = QStringLiteral("Archiwum ZIP ma zbyt wiele wpisów (%1, dopuszczalne %2). Import przerwano.")
                           .arg(count)
                           .arg(limits.max_entries);
        return false;
    }
    qint64 declared_total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
        zip_stat_t st;
        // A missing name or failed stat refuses the whole archive, not just that entry.
        if (!raw || zip_stat_index(za, index, 0, &st) != 0) {
            result.error = zip_failure(zip_get_error(za));
            return false;
        }
        const QString name = QString::fromUtf8(raw);
        const QString relative = safe_relative_path(name);
        if (relative.isEmpty() || !is_plain_entry(za, index)) {
            qCWarning(lcZipHandler).noquote() << "Refused ZIP entry:" << name;
            result.refused << name;
            continue;
        }
        // A trailing slash or backslash marks a folder entry, which has no data of its own.
        const bool folder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        // With a filter, folders are skipped too; write_entries still creates each file's parent
        // folders.
        if (wanted && (folder || !wanted(relative)))
            continue;
        // An unknown or oversized declared size becomes cap plus one: with a cap of 100 MiB, an
        // entry declaring 200 MiB counts as 100 MiB + 1 and the running total refuses the archive.
        const qint64 declared = (st.valid & ZIP_STAT_SIZE) && st.size <= zip_uint64_t(limits.max_total_size)
                                    ? qint64(st.size)
                                    : limits.max_total_size + 1;
        // An oversized XML entry is only listed in too_large and skipped, while the rest of the
        // archive is still unpacked.
        if (!folder && is_xml_name(name) && declared > limits.max_xml_size) {
            qCWarning(lcZipHandler).noquote() << "Refused oversized ZIP entry:" << name << st.size << "bytes";
            result.too_large << name;
            continue;
        }
        // Only files count toward the total; folders add nothing.
        if (!folder) {
            declared_total += declared;
            if (declared_total > limits.max_total_size) {
                result.error = unpacks_too_large(limits.max_total_size);
                return false;
            }
        }
        plan.push_back({index, name, relative, folder, folder ? 0 : declared});
    }
    return true;
}

// Writes the planned entries below `folder`. Declared sizes are not trusted: no entry may write more than
// it declared, and the running total stays under the cap whatever the archive states. The XML files
// written are added to `written_xml` in archive order. False with result.error set on failure.
bool write_entries(zip_t* za, const std::vector<PlannedEntry>& plan, const QString& folder, const ZipLimits& limits,
                   ZipExtractResult& result, QStringList& written_xml)
{
    // Sets the user text and yields false, so each failure is a single return statement.
    auto fail = [&](const QString& text) {
        result.error = text;
        return false;
    };
    qint64 written_total = 0;
    // One 64 KiB buffer is reused for every entry, so memory use does not grow with entry size.
    QByteArray buffer(CHUNK, Qt::Uninitialized);
    for (const PlannedEntry& e : plan) {
        const QString target = folder + QLatin1Char('/') + e.relative;
        if (e.folder) {
            if (!QDir().mkpath(target))
                return fail(QStringLiteral("Nie można utworzyć folderu %1.").arg(target));
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).path()))
            return fail(QStringLiteral("Nie można utworzyć folderu %1.").arg(QFileInfo(target).path()));
        // Two entries can map to one path, as "x/a.xml" and "x//a.xml" both become "x/a.xml"; the
        // later one is refused, not overwritten.
        if (QFileInfo::exists(target)) {
            qCWarning(lcZipHandler).noquote() << "Refused duplicate ZIP entry:" << e.name;
            result.refused << e.name;
            continue;
        }
        QFile out(target);
        // NewOnly makes the open fail rather than replace a file that appeared after the existence
        // check.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return fail(QStringLiteral("Nie można zapisać pliku %1: %2").arg(target, out.errorString()));

        // The entry stream is closed by zip_fclose on every return path, including the failures
        // inside the loop.
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(za, e.index, 0), &zip_fclose);
        if (!entry)
            return fail(zip_failure(zip_get_error(za)));
        qint64 written = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer.data(), zip_uint64_t(CHUNK));
            if (n < 0)
                return fail(zip_failure(zip_file_get_error(entry.get())));
            // Zero marks the end of the entry; an empty entry leaves an empty file.
            if (n == 0)
                break;
            written += n;
            written_total += n;
            // Checked after each chunk, so at most one chunk beyond the declared size is read
            // before stopping, and those bytes are never written.
            if (written > e.declared) {
                qCWarning(lcZipHandler).noquote()
                    << "ZIP entry" << e.name << "unpacks to more than its declared" << e.declared << "bytes";
                return fail(
                    QStringLiteral("Archiwum ZIP jest uszkodzone: wpis %1 zawiera więcej danych, niż deklaruje. "
                                   "Import przerwano.")
                        .arg(e.name));
            }
            // The real running total is checked too, since declared sizes may lie.
            if (written_total > limits.max_total_size)
                return fail(unpacks_too_large(limits.max_total_size));
            if (out.write(buffer.constData(), n) != n)
                return fail(QStringLiteral("Nie można zapisać pliku %1: %2").arg(target, out.errorString()));
        }
        // A failure above leaves any partly written files in place; extract_zip removes its whole
        // folder, while extract_zip_data leaves them in the caller's folder.
        if (is_xml_name(e.relative))
            written_xml << target;
    }
    return true;
}

} // namespace

// On success, xml_paths lists every XML file under the temp folder; the folder stays until cleanup
// or the next call.
ZipExtractResult ZipHandler::extract_zip(const QString& zip_path)
{
    ZipExtractResult result;
    if (!QFileInfo::exists(zip_path)) {
        result.error = QStringLiteral("ZIP file not found: %1").arg(zip_path);
        return result;
    }
    // Runs even if the archive turns out to be refused, so a handler never keeps files from an
    // earlier archive.
    cleanup(); // a handler keeps one extraction folder at a time

    int code = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> za(
        zip_open(QFile::encodeName(zip_path).constData(), ZIP_RDONLY, &code), &zip_discard);
    if (!za) {
        result.error = zip_failure_code(code);
        return result;
    }
    const ZipLimits limits{max_entries, max_total_size, max_xml_size};
    std::vector<PlannedEntry> plan;
    // Planning runs before the temp folder exists, so a refused archive creates no folder.
    if (!plan_entries(za.get(), limits, {}, result, plan))
        return result;

    QString error;
    // The folder and its lock are kept in members; cleanup releases both.
    temp_dir = create_locked_folder(QDir::tempPath(), _temp_lock, error);
    if (temp_dir.isEmpty()) {
        temp_dir = QString();
        result.error = error;
        return result;
    }
    QStringList written;
    // Any write failure discards the partial extraction together with its lock.
    if (!write_entries(za.get(), plan, temp_dir, limits, result, written)) {
        cleanup();
        return result;
    }
    // The XML list comes from walking the folder, in name order per folder, not from the archive
    // order.
    collect_xml_files(temp_dir, result.xml_paths);
    result.success = true;
    return result;
}

namespace {

using ZipPtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// An archive over bytes in memory (which must outlive it); null with error set when it is none.
ZipPtr open_zip_data(const QByteArray& data, QString& error)
{
    // err collects the failure from either the source creation or the opening, whichever fails
    // first.
    zip_error_t err;
    zip_error_init(&err);
    // The last argument 0 tells libzip not to free the buffer, so the bytes stay owned by the
    // caller.
    zip_source_t* source = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &err);
    zip_t* raw = source ? zip_open_from_source(source, ZIP_RDONLY, &err) : nullptr;
    // A source that failed to open is still ours to free; an opened archive owns its source and
    // releases it with zip_discard.
    if (!raw) {
        if (source)
            zip_source_free(source);
        error = zip_failure(&err);
    }
    zip_error_fini(&err);
    return ZipPtr(raw, &zip_discard);
}

} // namespace

// Unlike ZipHandler::extract_zip, writes into a folder the caller gives, keeps no lock and applies
// the optional name filter; xml_paths is in archive order.
ZipExtractResult extract_zip_data(const QByteArray& data, const QString& folder,
                                  const std::function<bool(const QString&)>& wanted, const ZipLimits& limits)
{
    ZipExtractResult result;
    const ZipPtr za = open_zip_data(data, result.error);
    if (!za)
        return result;
    std::vector<PlannedEntry> plan;
    if (!plan_entries(za.get(), limits, wanted, result, plan))
        return result;
    if (!write_entries(za.get(), plan, folder, limits, result, result.xml_paths))
        return result;
    result.success = true;
    return result;
}

// nullopt for bytes that are no archive, a name not present exactly as given, an entry of unknown
// size or larger than max_size, or a short read.
std::optional<QByteArray> read_zip_entry(const QByteArray& data, const QString& name, qint64 max_size)
{
    QString error;
    const ZipPtr za = open_zip_data(data, error);
    zip_stat_t st;
    // When the archive did not open, index -1 stops the condition below before za is used.
    const zip_int64_t index = za ? zip_name_locate(za.get(), name.toUtf8().constData(), 0) : -1;
    if (index < 0 || zip_stat_index(za.get(), zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > zip_uint64_t(max_size))
        return std::nullopt;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(za.get(), zip_uint64_t(index), 0),
                                                            &zip_fclose);
    // The buffer is sized from the checked stat size, so the read is bounded by max_size.
    QByteArray content(qsizetype(st.size), Qt::Uninitialized);
    if (!file || zip_fread(file.get(), content.data(), st.size) != zip_int64_t(st.size))
        return std::nullopt;
    return content;
}

// Gives root/month, or root/<sanitized owner>/month when an owner is known; a nip passed in takes
// precedence over the handler's own.
QString ZipHandler::_target_dir(const QString& root, const QString& issue_date, const std::optional<QString>& nip) const
{
    const std::optional<QString>& filing = nip ? nip : _nip;
    const QString month = _get_subfolder_name(issue_date);
    if (!filing)
        return root + QLatin1Char('/') + month;
    return root + QLatin1Char('/') + _sanitize_nip(filing) + QLatin1Char('/') + month;
}

// The XML is copied first; a PDF copy is attempted only when pdf_path names an existing regular
// file.
StoredFiles ZipHandler::copy_to_storage(const QString& xml_path, const QString& pdf_path, const QString& issue_date,
                                        const std::optional<QString>& nip)
{
    StoredFiles result;
    const QString xml_dir = _target_dir(xml_storage_dir, issue_date, nip);
    if (!QDir().mkpath(xml_dir)) {
        result.error = QStringLiteral("Cannot create folder %1").arg(xml_dir);
        return result;
    }
    // An empty path means the copy failed and the error text was filled in.
    result.xml_path = _copy_file(xml_path, xml_dir, &result.error);
    if (result.xml_path.isEmpty())
        return result;

    if (!pdf_path.isEmpty() && QFileInfo(pdf_path).isFile()) {
        const QString pdf_dir = _target_dir(pdf_storage_dir, issue_date, nip);
        if (!QDir().mkpath(pdf_dir)) {
            result.error = QStringLiteral("Cannot create folder %1").arg(pdf_dir);
            return result;
        }
        const QString stored = _copy_file(pdf_path, pdf_dir, &result.error);
        // If the PDF copy fails, xml_path stays set while success stays false, so the XML copy
        // remains in storage.
        if (stored.isEmpty())
            return result;
        result.pdf_path = stored;
    }
    result.success = true;
    return result;
}

QString ZipHandler::get_pdf_subfolder_path(const QString& issue_date, const std::optional<QString>& nip) const
{
    const QString dir = _target_dir(pdf_storage_dir, issue_date, nip);
    return QDir().mkpath(dir) ? dir : QString();
}

QString ZipHandler::_copy_file(const QString& source, const QString& target_dir, QString* error) const
{
    return copy_file_exclusive(source, target_dir, clock(), error);
}

void ZipHandler::cleanup()
{
    // Moving the lock into a local releases it on every return path, after the folder is removed.
    const std::unique_ptr<QLockFile> lock = std::move(_temp_lock); // released once the folder is gone
    if (temp_dir.isNull())
        return;
    const QString dir = temp_dir;
    // Cleared before deleting, so a second call sees a null folder and does nothing.
    temp_dir = QString();
    std::error_code ec;
    const std::filesystem::path path(QFile::encodeName(dir).toStdString());
    if (!std::filesystem::exists(path, ec))
        return;
    // Errors go into ec instead of throwing; a failure is reported on standard output and the
    // folder name is still forgotten.
    std::filesystem::remove_all(path, ec);
    if (ec) {
        print_stdout_line(QStringLiteral("Cleanup warning: Could not delete temp dir %1: %2")
                              .arg(dir, QString::fromStdString(ec.message())));
    }
}

// Polish locale, no decimals and 1024-based units for the messages about size limits.
QString data_size_text(qint64 bytes)
{
    return QLocale(QLocale::Polish, QLocale::Poland).formattedDataSize(bytes, 0, QLocale::DataSizeTraditionalFormat);
}

// Linear search of the table; a code not in it yields a generic text that includes the number.
QString zip_error_message(int code)
{
    for (const ZipErrorText& e : ZIP_ERROR_TEXTS)
        if (e.code == code)
            return QString::fromUtf8(e.text);
    return QStringLiteral("Nieznany błąd archiwum ZIP (kod %1).").arg(code);
}

// Returns how many folders were deleted; started should be the time before this process made any
// folder, since only older ones are touched.
int remove_stale_extraction_folders(const QDateTime& started, const QString& temp_root)
{
    // The wildcard below is coarse; this pattern keeps only the exact prefix followed by the six
    // random letters or digits.
    static const QRegularExpression ours(
        QStringLiteral("^%1[A-Za-z0-9]{%2}$").arg(QLatin1String(FOLDER_PREFIX)).arg(FOLDER_RANDOM));
    int removed = 0;
    const QFileInfoList candidates =
        QDir(temp_root).entryInfoList({QString::fromLatin1(FOLDER_PREFIX) + QLatin1Char('*')},
                                      QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& folder : candidates) {
        // Symbolic links are skipped, so removal never follows a link out of the temp root.
        if (!ours.match(folder.fileName()).hasMatch() || folder.isSymLink() || !folder.isDir())
            continue;
#ifdef Q_OS_UNIX
        // On Unix, only folders owned by the effective user are removed.
        if (folder.ownerId() != ::geteuid())
            continue;
#endif
        if (folder.lastModified() >= started)
            continue;
        // A running handler holds the lock for as long as its folder exists; a dead one's lock is stale.
        QLockFile lock(lock_path_of(folder.filePath()));
        // tryLock succeeds only when no running handler holds the folder's lock, and the lock is
        // then held during the removal.
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder.filePath()).toStdString()), ec);
        if (ec) {
            qCWarning(lcZipHandler).noquote() << "Could not remove stale extraction folder" << folder.filePath()
                                              << QString::fromStdString(ec.message());
            continue;
        }
        qCInfo(lcZipHandler).noquote() << "Removed stale extraction folder" << folder.filePath();
        ++removed;
    }
    return removed;
}

// Keeps the order of files and makes names unique case-insensitively: "a/f.pdf", "b/F.pdf",
// "c/f.pdf" give "f.pdf", "F_2.pdf", "f_3.pdf".
QStringList unique_zip_entry_names(const QStringList& files)
{
    QStringList names;
    QSet<QString> taken;
    for (const QString& file : files) {
        const QString own = QFileInfo(file).fileName();
        QString name = own;
        const qsizetype dot = own.lastIndexOf(QLatin1Char('.'));
        // A dot at position 0 is no extension: ".hidden" keeps its whole name as stem and a clash
        // gives ".hidden_2".
        const QString stem = dot > 0 ? own.left(dot) : own;
        const QString ext = dot > 0 ? own.mid(dot) : QString();
        // Numbering restarts at 2 for each file and climbs until a free name is found.
        for (int n = 2; taken.contains(name.toLower()); ++n)
            name = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(ext);
        taken.insert(name.toLower());
        names << name;
    }
    return names;
}

namespace {

// One archive entry deflated by libdeflate when libzip first asks for it; libzip copies the stream as
// it is (the source declares it DEFLATE-compressed), so zlib never runs. Only the entry being
// written is held in memory.
struct DeflatedFileEntry
{
    // Read only in prepare, which libzip triggers during zip_close.
    QString path;
    Deflater* deflater;
    QByteArray packed;
    zip_uint64_t size = 0;
    zip_uint64_t packed_size = 0;
    zip_uint32_t crc = 0;
    // Set once sizes and CRC are known, so a stat after close does not read the file again.
    bool ready = false;
    zip_uint64_t offset = 0;
    zip_error_t error;

    // Reads the whole file, compresses it as a raw deflate stream and records both sizes and the
    // CRC; errors go into error for ZIP_SOURCE_ERROR.
    bool prepare()
    {
        // Already compressed and not yet closed; nothing to redo.
        if (!packed.isEmpty())
            return true;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            zip_error_set(&error, ZIP_ER_OPEN, errno);
            return false;
        }
        const QByteArray data = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            zip_error_set(&error, ZIP_ER_READ, EIO);
            return false;
        }
        // An empty result is treated as a compression failure.
        packed = deflater->pack_raw(data);
        if (packed.isEmpty()) {
            zip_error_set(&error, ZIP_ER_COMPRESSED_DATA, 0);
            return false;
        }
        size = static_cast<zip_uint64_t>(data.size());
        packed_size = static_cast<zip_uint64_t>(packed.size());
        crc = libdeflate_crc32(0, data.constData(), static_cast<size_t>(data.size()));
        ready = true;
        return true;
    }
};

// The libzip callback for one entry; ownership of the entry passes to libzip once the source
// exists and ends at ZIP_SOURCE_FREE.
zip_int64_t deflated_file_source(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* entry = static_cast<DeflatedFileEntry*>(userdata);
    switch (command) {
    // Reopening restarts the read at the beginning of the compressed stream.
    case ZIP_SOURCE_OPEN:
        entry->offset = 0;
        return entry->prepare() ? 0 : -1;
    case ZIP_SOURCE_READ: {
        // Returns at most length bytes per call and 0 once the whole stream has been handed over.
        const zip_uint64_t left = entry->packed_size - entry->offset;
        const zip_uint64_t n = std::min(length, left);
        std::memcpy(data, entry->packed.constData() + entry->offset, static_cast<size_t>(n));
        entry->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        // Frees the compressed bytes as soon as libzip has copied them, so only the current entry
        // is held in memory.
        entry->packed = QByteArray(); // the sizes and CRC stay for later questions
        return 0;
    case ZIP_SOURCE_STAT: {
        // Stat may arrive before open, so it compresses on demand to know the sizes.
        if (!entry->ready && !entry->prepare())
            return -1;
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                    ZIP_STAT_ENCRYPTION_METHOD;
        st->size = entry->size;
        st->comp_size = entry->packed_size;
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = entry->crc;
        st->encryption_method = ZIP_EM_NONE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&entry->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&entry->error);
        delete entry;
        return 0;
    // Only these commands are supported; anything else is answered in default.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    // Any other command records a not-supported error and fails.
    default:
        zip_error_set(&entry->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

// Returns an empty text on success or a user-facing error otherwise; files are taken flat, each
// under its unique base name.
QString write_flat_zip(const QString& zip_path, const QStringList& files)
{
    int code = 0;
    // libzip writes into a temporary file beside the target and renames it at zip_close.
    zip_t* za = zip_open(QFile::encodeName(zip_path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        return zip_failure_code(code);
    // libdeflate at level 1: the entries are mostly PDFs whose streams are compressed already; zlib
    // (libzip's own compressor) took about ten times as long for the same few per cent.
    Deflater deflater(1);
    // Names are computed for the whole list up front, so the same name is never added twice.
    const QStringList names = unique_zip_entry_names(files);
    for (qsizetype i = 0; i < files.size(); ++i) {
        // The fields follow the struct order: path, compressor, no data yet, sizes and CRC zero,
        // not ready, offset zero, error initialised on the next line.
        auto* entry = new DeflatedFileEntry{files[i], &deflater, {}, 0, 0, 0, false, 0, {}};
        zip_error_init(&entry->error);
        zip_source_t* src = zip_source_function(za, deflated_file_source, entry);
        // Without a source, libzip never owns the entry, so it is freed here.
        if (!src) {
            zip_error_fini(&entry->error);
            delete entry;
        }
        const zip_int64_t index =
            src ? zip_file_add(za, names[i].toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : zip_int64_t(-1);
        if (index < 0) {
            const QString error = QStringLiteral("%1: %2").arg(files[i], zip_failure(zip_get_error(za)));
            // A source that zip_file_add did not accept still belongs to the caller and is freed
            // here; zip_discard then drops the unfinished archive.
            if (src)
                zip_source_free(src);
            zip_discard(za);
            return error;
        }
    }
    // The files are read and compressed only now, so a missing or unreadable file surfaces as a
    // close failure.
    if (zip_close(za) != 0) {
        const QString error = zip_failure(zip_get_error(za));
        zip_discard(za);
        return error;
    }
    // The null text signals success to the caller.
    return QString();
}

} // namespace mirelund
