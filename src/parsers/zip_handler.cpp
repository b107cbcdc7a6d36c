#include "parsers/zip_handler.h"

#include "utils/file_ops.h"

#include "utils/config_manager.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcZipHandler, "Mirelund.parsers.zip_handler")

constexpr qint64 CHUNK = 64 * 1024;

QString zip_error_text(int code)
{
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&err));
    zip_error_fini(&err);
    return text;
}

// The entry's path below the extraction folder, or empty when the entry must not be unpacked:
// absolute and drive paths and ".." components could reach outside the folder.
QString safe_relative_path(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name[1] == QLatin1Char(':')))
        return QString();
    QStringList kept;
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
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0)
        return true;
    if (opsys != ZIP_OPSYS_UNIX)
        return true;
    const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG || type == S_IFDIR;
}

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

// Writes everything `read` yields into `out`; false with `error` set on a failure of either side.
template <typename Read> bool pump(Read&& read, QFile& out, QString& error, qint64* budget = nullptr)
{
    QByteArray buffer(CHUNK, Qt::Uninitialized);
    for (;;) {
        const qint64 n = read(buffer.data(), CHUNK);
        if (n < 0)
            return false; // `read` set the error
        if (n == 0)
            return true;
        if (budget) {
            *budget -= n;
            if (*budget < 0) {
                error = QStringLiteral("budget");
                return false;
            }
        }
        if (out.write(buffer.constData(), n) != n) {
            error = out.errorString();
            return false;
        }
    }
}

} // namespace

ZipHandler::ZipHandler(const QString& xml_storage_dir_, const QString& pdf_storage_dir_, const QString& storage_dir_,
                       std::optional<QString> nip)
    : _nip(std::move(nip))
{
    const bool only_storage = !storage_dir_.isEmpty() && xml_storage_dir_.isEmpty() && pdf_storage_dir_.isEmpty();
    if (only_storage) {
        xml_storage_dir = storage_dir_;
        pdf_storage_dir = storage_dir_;
    } else {
        xml_storage_dir =
            !xml_storage_dir_.isEmpty() ? xml_storage_dir_ : ConfigManager::application_folder() + "/XMLs";
        pdf_storage_dir =
            !pdf_storage_dir_.isEmpty() ? pdf_storage_dir_ : ConfigManager::get_documents_folder() + "/Mirelund";
    }
    storage_dir = xml_storage_dir;
    QDir().mkpath(xml_storage_dir);
    QDir().mkpath(pdf_storage_dir);
}

ZipHandler::~ZipHandler()
{
    cleanup();
}

QString ZipHandler::_get_subfolder_name(const QString& issue_date)
{
    return ConfigManager::month_folder_name(issue_date);
}

QString ZipHandler::_sanitize_nip(const std::optional<QString>& nip)
{
    return ConfigManager::_sanitize_nip_for_path(nip.value_or(QString()));
}

ZipExtractResult ZipHandler::extract_zip(const QString& zip_path)
{
    ZipExtractResult result;
    if (!QFileInfo::exists(zip_path)) {
        result.error = QStringLiteral("ZIP file not found: %1").arg(zip_path);
        return result;
    }
    cleanup(); // a handler keeps one extraction folder at a time

    int code = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> za(
        zip_open(QFile::encodeName(zip_path).constData(), ZIP_RDONLY, &code), &zip_discard);
    if (!za) {
        result.error = zip_error_text(code);
        return result;
    }
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count > max_entries) {
        result.error = QStringLiteral("ZIP archive has too many entries (%1, at most %2)").arg(count).arg(max_entries);
        return result;
    }

    // QTemporaryDir makes the folder readable by this user only.
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/mirelund_XXXXXX"));
    if (!tmp.isValid()) {
        result.error = QStringLiteral("Cannot create a temporary folder: %1").arg(tmp.errorString());
        return result;
    }
    tmp.setAutoRemove(false);
    temp_dir = tmp.path();

    auto fail = [&](const QString& error) {
        result.error = error;
        cleanup();
        return result;
    };

    qint64 budget = max_total_size;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw)
            return fail(QString::fromUtf8(zip_strerror(za.get())));
        const QString name = QString::fromUtf8(raw);
        const QString relative = safe_relative_path(name);
        if (relative.isEmpty() || !is_plain_entry(za.get(), index)) {
            qCWarning(lcZipHandler).noquote() << "Refused ZIP entry:" << name;
            result.refused << name;
            continue;
        }
        const QString target = temp_dir + QLatin1Char('/') + relative;
        if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'))) {
            if (!QDir().mkpath(target))
                return fail(QStringLiteral("Cannot create folder %1").arg(target));
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).path()))
            return fail(QStringLiteral("Cannot create folder %1").arg(QFileInfo(target).path()));
        if (QFileInfo::exists(target)) {
            qCWarning(lcZipHandler).noquote() << "Refused duplicate ZIP entry:" << name;
            result.refused << name;
            continue;
        }
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return fail(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));

        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(za.get(), index, 0), &zip_fclose);
        if (!entry)
            return fail(QString::fromUtf8(zip_strerror(za.get())));
        QString error;
        auto read = [&](char* buf, qint64 len) -> qint64 {
            const zip_int64_t n = zip_fread(entry.get(), buf, static_cast<zip_uint64_t>(len));
            if (n < 0)
                error = QString::fromUtf8(zip_file_strerror(entry.get()));
            return n;
        };
        if (!pump(read, out, error, &budget)) {
            if (budget < 0)
                return fail(QStringLiteral("ZIP archive unpacks to more than %1 bytes").arg(max_total_size));
            return fail(error);
        }
    }
    collect_xml_files(temp_dir, result.xml_paths);
    result.success = true;
    return result;
}

QString ZipHandler::_target_dir(const QString& root, const QString& issue_date, const std::optional<QString>& nip) const
{
    const std::optional<QString>& filing = nip ? nip : _nip;
    const QString month = _get_subfolder_name(issue_date);
    if (!filing)
        return root + QLatin1Char('/') + month;
    return root + QLatin1Char('/') + _sanitize_nip(filing) + QLatin1Char('/') + month;
}

StoredFiles ZipHandler::copy_to_storage(const QString& xml_path, const QString& pdf_path, const QString& issue_date,
                                        const std::optional<QString>& nip)
{
    StoredFiles result;
    const QString xml_dir = _target_dir(xml_storage_dir, issue_date, nip);
    if (!QDir().mkpath(xml_dir)) {
        result.error = QStringLiteral("Cannot create folder %1").arg(xml_dir);
        return result;
    }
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
    if (temp_dir.isNull())
        return;
    const QString dir = temp_dir;
    temp_dir = QString();
    std::error_code ec;
    const std::filesystem::path path(QFile::encodeName(dir).toStdString());
    if (!std::filesystem::exists(path, ec))
        return;
    std::filesystem::remove_all(path, ec);
    if (ec) {
        print_stdout_line(QStringLiteral("Cleanup warning: Could not delete temp dir %1: %2")
                              .arg(dir, QString::fromStdString(ec.message())));
    }
}

QStringList unique_zip_entry_names(const QStringList& files)
{
    QStringList names;
    QSet<QString> taken;
    for (const QString& file : files) {
        const QString own = QFileInfo(file).fileName();
        QString name = own;
        const qsizetype dot = own.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? own.left(dot) : own;
        const QString ext = dot > 0 ? own.mid(dot) : QString();
        for (int n = 2; taken.contains(name.toLower()); ++n)
            name = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(ext);
        taken.insert(name.toLower());
        names << name;
    }
    return names;
}

QString write_flat_zip(const QString& zip_path, const QStringList& files)
{
    int code = 0;
    // libzip writes into a temporary file beside the target and renames it at zip_close.
    zip_t* za = zip_open(QFile::encodeName(zip_path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        return zip_error_text(code);
    const QStringList names = unique_zip_entry_names(files);
    for (qsizetype i = 0; i < files.size(); ++i) {
        zip_source_t* src = zip_source_file(za, QFile::encodeName(files[i]).constData(), 0, -1);
        const zip_int64_t index =
            src ? zip_file_add(za, names[i].toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : zip_int64_t(-1);
        if (index < 0) {
            const QString error = QStringLiteral("%1: %2").arg(files[i], QString::fromUtf8(zip_strerror(za)));
            if (src)
                zip_source_free(src);
            zip_discard(za);
            return error;
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(za) != 0) {
        const QString error = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        return error;
    }
    return QString();
}

} // namespace mirelund
