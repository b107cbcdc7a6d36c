/*
 * Works out every storage location from the live settings read through _config, so nothing but the
 * database path survives between calls. Per-user folders are created owner-only through make_dir,
 * while a chosen or shared folder is made with a plain mkpath so it keeps its own rights. Network
 * mode, meaning data_folder_path is set, moves the database into the shared folder and the PDF
 * root under the install path. The resolve functions map a path stored in a database row to an
 * existing file, trying in turn the stored text, a relative join, a split at the root's folder
 * name and a two-level scan, and each candidate must lie under a storage root.
 */
#include "utils/storage_paths.h"

#include "platform/key_value_store.h"
#include "platform/platform_paths.h"
#include "utils/config_manager.h"
#include "utils/setting_keys.h"
#include "utils/user_only.h"
#include "utils/validators.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <mutex>

namespace mirelund {

Q_DECLARE_LOGGING_CATEGORY(lcConfig)

namespace {

// Folders of this user's own data: created owner-only.
QString make_dir(const QString& path)
{
    // The path comes back unchanged, so a getter can create its folder and answer in a single
    // expression.
    make_user_only_dir(path);
    return path;
}

// Stored paths may come from Windows stations: compare and join with forward slashes.
QString to_slashes(QString p)
{
    return p.replace('\\', '/');
}

// Catches Windows absolute forms such as "C:\x" or "\\server\share" that arrive from other
// stations, so they are never joined onto a root as if they were relative.
bool is_drive_or_unc(const QString& p)
{
    return (p.size() >= 2 && p.at(1) == ':') || p.startsWith(QStringLiteral("\\\\"));
}

bool lies_inside(const QString& candidate, const QStringList& roots)
{
    // canonicalFilePath resolves symbolic links and ".." and is empty for a missing file, so a
    // missing candidate is refused here.
    const QString real = QFileInfo(candidate).canonicalFilePath();
    if (real.isEmpty())
        return false;
    for (const QString& root : roots) {
        const QString r = QFileInfo(root).canonicalFilePath();
        // The added '/' keeps "/d/PDF2/a.pdf" from passing as inside "/d/PDF", and a root is never
        // inside itself.
        if (!r.isEmpty() && real.startsWith(r + '/'))
            return true;
    }
    return false;
}

} // namespace

QString StoragePaths::application_folder()
{
    return platform::app_data_base() + "/Mirelund";
}

QString StoragePaths::get_documents_folder()
{
    return platform::documents_folder();
}

QString StoragePaths::get_install_path() const
{
    // A stored InstallPath counts only while it names an existing folder; otherwise
    // Documents/Mirelund is used.
    const QString value = platform::KeyValueStore().value("InstallPath").toString();
    if (!value.isEmpty() && QFileInfo(value).isDir())
        return value;
    return get_documents_folder() + "/Mirelund";
}

QString StoragePaths::get_xml_storage_path() const
{
    return make_dir(application_folder() + "/XMLs");
}

QString StoragePaths::get_cert_storage_path() const
{
    return make_dir(application_folder() + "/certyfikatyKSeF");
}

QString StoragePaths::get_template_dir() const
{
    return make_dir(application_folder() + "/Style-FA");
}

QString StoragePaths::get_local_primary_db_path() const
{
    return application_folder() + "/local_invoices.db";
}

QString StoragePaths::get_local_cache_db_path() const
{
    return application_folder() + "/cache_invoices.db";
}

QString StoragePaths::get_old_combined_storage_path() const
{
    const QString stored = _config.get_string(setting_key::invoices_storage_path);
    return stored.isEmpty() ? application_folder() + "/invoices" : stored;
}

QString StoragePaths::get_xml_storage_path_display() const
{
    return application_folder() + "/XMLs";
}

QString StoragePaths::get_data_folder_path() const
{
    const QString v = _config.get_string(setting_key::data_folder_path);
    // Empty and unset settings both come back as a null QString.
    return v.isEmpty() ? QString() : v;
}

bool StoragePaths::is_network_mode_fast() const
{
    return !get_data_folder_path().isEmpty();
}

bool StoragePaths::is_network_mode() const
{
    const QString folder = get_data_folder_path();
    // isDir touches the file system, which may mean the network share, unlike
    // is_network_mode_fast.
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

QString StoragePaths::get_pdf_storage_path() const
{
    // With a reachable data folder, PDFs stay on this station under the install path rather than
    // in the share.
    if (is_network_mode())
        return make_dir(get_install_path() + "/PDF");
    const QString chosen = _config.get_string(setting_key::pdf_storage_path);
    if (!chosen.isEmpty()) { // the user's own choice, perhaps shared: its rules stay
        QDir().mkpath(chosen);
        return chosen;
    }
    return make_dir(get_documents_folder() + "/Mirelund/PDF");
}

QString StoragePaths::get_pdf_storage_parent() const
{
    if (is_network_mode())
        return get_install_path();
    const QString chosen = _config.get_string(setting_key::pdf_storage_path);
    // cleanPath drops a trailing slash first: "/x/PDF/" gives "/x", where QFileInfo alone would
    // answer "/x/PDF".
    if (!chosen.isEmpty())
        return QFileInfo(QDir::cleanPath(chosen)).absolutePath();
    return get_documents_folder() + "/Mirelund";
}

QString StoragePaths::_get_old_network_xml_path() const
{
    const QString folder = get_data_folder_path();
    return folder.isEmpty() ? QString() : QDir(folder).filePath("XMLs");
}

QString StoragePaths::_get_old_network_pdf_path() const
{
    const QString folder = get_data_folder_path();
    return folder.isEmpty() ? QString() : QDir(folder).filePath("PDF");
}

QString StoragePaths::get_database_path() const
{
    // The cache lives in the settings store, so every StoragePaths view over one config shares it
    // under the config's own lock.
    std::lock_guard<std::recursive_mutex> guard(_config._lock);
    if (_config._db_path_cache)
        return *_config._db_path_cache;
    const QString folder = get_data_folder_path();
    if (!folder.isEmpty()) {
        const QString answer = QDir(folder).filePath("BazaDanych/invoices.db");
        // An unreachable share yields the expected path uncached and creates nothing, so the next
        // call checks the folder again.
        if (QFileInfo(folder).isDir()) {
            // mkpath rather than make_dir: a shared folder keeps the share's rules.
            QDir(folder).mkpath("BazaDanych");
            _config._db_path_cache = answer;
        }
        return answer;
    }
    // The local database folder is per-user and is therefore created owner-only before the answer
    // is cached.
    const QString base = make_dir(get_install_path() + "/BazaDanych");
    _config._db_path_cache = base + "/invoices.db";
    return *_config._db_path_cache;
}

void StoragePaths::invalidate_database_path_cache() const
{
    std::lock_guard<std::recursive_mutex> guard(_config._lock);
    // The next get_database_path recomputes the path from the current settings.
    _config._db_path_cache.reset();
}

QString StoragePaths::get_database_path_display() const
{
    // Only the settings are read: nothing is created, the folder is not tested and the cache is
    // left alone.
    const QString folder = get_data_folder_path();
    if (!folder.isEmpty())
        return QDir(folder).filePath("BazaDanych/invoices.db");
    return get_install_path() + "/BazaDanych/invoices.db";
}

QString StoragePaths::get_pdf_storage_path_display() const
{
    // Decides on the setting alone, like is_network_mode_fast, and creates no folder.
    if (!get_data_folder_path().isEmpty())
        return get_install_path() + "/PDF";
    const QString chosen = _config.get_string(setting_key::pdf_storage_path);
    return chosen.isEmpty() ? get_documents_folder() + "/Mirelund/PDF" : chosen;
}

QString StoragePaths::get_workstation_name() const
{
    // A name of spaces only counts as unset; both the setting and the host name are cut to 20
    // characters.
    const QString name = _config.get_string(setting_key::workstation_name).trimmed().left(20);
    if (!name.isEmpty())
        return name;
    return platform::host_name().left(20);
}

QString StoragePaths::_sanitize_nip_for_path(const QString& nip)
{
    return is_ten_digit_nip(nip) ? nip.trimmed() : QString::fromLatin1(FALLBACK_NIP_DIR);
}

QString StoragePaths::month_folder_name(const QString& issue_date)
{
    static const QRegularExpression dmy(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"));
    // For example "5.3.2024" matches with day 5, month 3 and year 2024.
    const auto m = dmy.match(issue_date.trimmed());
    if (!m.hasMatch())
        return QStringLiteral("unknown");
    const int month = m.captured(2).toInt();
    if (!QDate(m.captured(3).toInt(), month, m.captured(1).toInt()).isValid()) // 31.02 is no date
        return QStringLiteral("unknown");
    // Month 3 is padded to "03", so "5.3.2024" gives "202403".
    return m.captured(3) + QStringLiteral("%1").arg(month, 2, 10, QChar('0'));
}

QString StoragePaths::get_pdf_nip_path(const QString& nip, const QString& issue_date) const
{
    // For example tax ID "1234567890" and date "5.3.2024" give <pdf root>/1234567890/202403, while
    // a tax ID that is not ten digits goes to "_inne".
    QString path = get_pdf_storage_path() + "/" + _sanitize_nip_for_path(nip);
    if (!issue_date.isEmpty())
        path += "/" + month_folder_name(issue_date);
    // The folders are made with plain mkpath, because the PDF root may be a user-chosen folder.
    QDir().mkpath(path);
    return path;
}

QString StoragePaths::_resolve_stored(const QString& stored, const QString& root, const QString& old_shared,
                                      const QString& marker, const char* tag) const
{
    if (stored.isEmpty())
        return QString();
    // The old shared folder becomes a second root only when it differs from the current root after
    // cleanPath.
    QStringList roots{root};
    if (!old_shared.isEmpty() && QDir::cleanPath(old_shared) != QDir::cleanPath(root))
        roots << old_shared;

    // Only files inside the storage roots are handed out: rows can come from other stations.
    auto accept = [&](const QString& candidate, const char* how) -> QString {
        // Only regular files qualify; folders and missing paths give null.
        if (!QFileInfo(candidate).isFile())
            return QString();
        if (!lies_inside(candidate, roots)) {
            qCWarning(lcConfig).noquote() << QStringLiteral("[%1] Outside the storage roots, refused: %2")
                                                 .arg(QString::fromLatin1(tag), candidate);
            return QString();
        }
        // A direct hit passes null for how, so only the fallback steps log where they found the
        // file.
        if (how)
            qCInfo(lcConfig).noquote() << QStringLiteral("[%1] Found via %2: %3")
                                              .arg(QString::fromLatin1(tag), QString::fromLatin1(how), candidate);
        return candidate;
    };

    if (QFileInfo::exists(stored)) {
        const QString hit = accept(stored, nullptr);
        if (!hit.isEmpty())
            return stored;
    } else {
        qCDebug(lcConfig).noquote() << QStringLiteral("[%1] Path not found: %2").arg(QString::fromLatin1(tag), stored);
    }

    // A relative path is joined onto the current root only, never onto the old shared folder.
    if (!is_drive_or_unc(stored) && !QDir::isAbsolutePath(stored)) {
        const QString hit = accept(QDir(root).filePath(to_slashes(stored)), "relative join");
        if (!hit.isEmpty())
            return hit;
    }

    // Both separators are tried: "Z:\S\XMLs\1234567890\202403\a.xml" leaves
    // "1234567890/202403/a.xml", which is tried under each root.
    for (const QString& m : {marker + "\\", marker + "/"}) {
        const qsizetype at = stored.indexOf(m);
        if (at < 0)
            continue;
        const QString rest = to_slashes(stored.mid(at + m.size()));
        for (const QString& r : roots) {
            const QString hit = accept(QDir(r).filePath(rest), "relative");
            if (!hit.isEmpty())
                return hit;
        }
    }

    // The last path component, e.g. "a.xml"; a name of "." or ".." could climb out of a month
    // folder.
    const QString name = to_slashes(stored).section('/', -1);
    if (!name.isEmpty() && name != "." && name != "..") {
        for (const QString& r : roots) {
            QDir rdir(r);
            if (!rdir.exists())
                continue;
            // Looks only two levels down, <root>/<tax-ID>/<month>/name, and the first folder in
            // listing order that holds the name wins.
            for (const QString& nipDir : rdir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QDir ndir(rdir.filePath(nipDir));
                for (const QString& monthDir : ndir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    const QString hit = accept(ndir.filePath(monthDir + "/" + name), "scan");
                    if (!hit.isEmpty())
                        return hit;
                }
            }
        }
    }
    qCWarning(lcConfig).noquote()
        << QStringLiteral("[%1] NOT FOUND anywhere: %2").arg(QString::fromLatin1(tag), stored);
    return QString();
}

QString StoragePaths::resolve_xml_path(const QString& db_xml_path) const
{
    // Reading the root through get_xml_storage_path also creates that folder owner-only.
    return _resolve_stored(db_xml_path, get_xml_storage_path(), _get_old_network_xml_path(), "XMLs", "RESOLVE_XML");
}

QString StoragePaths::resolve_pdf_path(const QString& db_pdf_path) const
{
    return _resolve_stored(db_pdf_path, get_pdf_storage_path(), _get_old_network_pdf_path(), "PDF", "RESOLVE_PDF");
}

} // namespace mirelund
