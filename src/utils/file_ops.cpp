/*
 * File helpers that never overwrite. clash_free_name produces candidate names,
 * copy_file_keeping_time writes one candidate through a temporary file and a rename, and
 * copy_file_exclusive walks the candidates while the name is taken. move_file_safely tries a hard
 * link per candidate before falling back to that copy plus a SHA-256 comparison. Errors come back
 * as English text through an optional pointer.
 */
#include "utils/file_ops.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirelund {

namespace {
constexpr int MAX_NAME_ATTEMPTS = 1000;
constexpr qint64 CHUNK = 256 * 1024;

QByteArray sha256_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return hash.result();
}
} // namespace

QString clash_free_name(const QString& file_name, const QDateTime& when, int attempt)
{
    if (attempt == 0)
        return file_name;
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 does not start an extension, so ".env" keeps none. For "faktura.pdf",
    // attempt 1 gives "faktura_<stamp>.pdf" and attempt 3 gives "faktura_<stamp>_3.pdf"; no "_1"
    // name is produced.
    const QString stem = dot > 0 ? file_name.left(dot) : file_name;
    const QString ext = dot > 0 ? file_name.mid(dot) : QString();
    const QString stamp = when.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    if (attempt == 1)
        return stem + QLatin1Char('_') + stamp + ext;
    return stem + QLatin1Char('_') + stamp + QLatin1Char('_') + QString::number(attempt) + ext;
}

bool keep_modification_time(const QString& source, const QString& target)
{
    const QFileInfo info(source);
    QFile out(target);
    // The source check comes first, so target is not opened when source is missing.
    return info.exists() && out.open(QIODevice::ReadWrite) &&
           out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
}

namespace {
mode_t process_umask()
{
    // umask can only be read by setting it, so it is set to 0 and restored at once; the static
    // keeps the value, so this happens once per process.
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}
} // namespace

bool copy_file_keeping_time(const QString& source, const QString& target, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    // A symlink is checked separately because exists() follows it and reports false for a dangling
    // link.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return fail(QStringLiteral("Cannot write %1: the file exists").arg(target));
    // Written under a temporary name beside the target and renamed into place once complete, so a copy
    // cut short (a crash, a full disk) never shows under the target's name.
    QTemporaryFile out(target + QStringLiteral(".XXXXXX.part"));
    if (!out.open())
        return fail(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    QByteArray buffer(CHUNK, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), CHUNK);
        // A negative read is a read error and a short write a write error; returning destroys out,
        // which removes the partial temporary file.
        if (n < 0 || (n > 0 && out.write(buffer.constData(), n) != n)) {
            const QString why = n < 0 ? in.errorString() : out.errorString();
            return fail(QStringLiteral("Cannot copy %1 to %2: %3").arg(source, target, why));
        }
        if (n == 0)
            break;
    }
    if (!out.flush())
        return fail(QStringLiteral("Cannot copy %1 to %2: %3").arg(source, target, out.errorString()));
    // Set before the rename, so the file carries the source's time as soon as it has the target's
    // name.
    out.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    // The temporary file is owner-only; the copy gets the mode a newly created file would have.
    ::fchmod(out.handle(), 0666 & ~process_umask());
    // QFile::rename never replaces an existing file: a name taken meanwhile fails like a taken name.
    if (!out.rename(target))
        return fail(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    // A QTemporaryFile still removes its file under the new name on destruction unless autoRemove
    // is off.
    out.setAutoRemove(false); // it now carries the target's name
    return true;
}

QString copy_file_exclusive(const QString& source, const QString& target_dir, const QDateTime& when, QString* error,
                            const QString& target_name)
{
    const QString name = target_name.isEmpty() ? QFileInfo(source).fileName() : target_name;
    QString why;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        const QString target = target_dir + QLatin1Char('/') + clash_free_name(name, when, attempt);
        if (copy_file_keeping_time(source, target, &why))
            return target;
        // Only a taken name moves on to the next candidate; any other failure ends the copy.
        if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink())
            break;
        // Replaced by the next attempt's failure text; it survives only when all 1000 candidates
        // are taken.
        why = QStringLiteral("No free file name for %1 in %2").arg(name, target_dir);
    }
    if (error)
        *error = why;
    return QString();
}

bool same_file_content(const QString& a, const QString& b)
{
    const QFileInfo fa(a), fb(b);
    // Different sizes end the check without hashing; an unreadable file hashes to empty, which
    // counts as different.
    if (!fa.isFile() || !fb.isFile() || fa.size() != fb.size())
        return false;
    const QByteArray ha = sha256_of(a);
    return !ha.isEmpty() && ha == sha256_of(b);
}

QString move_file_safely(const QString& source, const QString& target_dir, const QDateTime& when, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return QString();
    };
    if (!QDir().mkpath(target_dir))
        return fail(QStringLiteral("Cannot create folder %1").arg(target_dir));
    const QString name = QFileInfo(source).fileName();
    // link() + unlink() renames without replacing: link fails when the name is taken.
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        const QString target = target_dir + QLatin1Char('/') + clash_free_name(name, when, attempt);
        // link fails with EEXIST when the candidate is taken, moving on to the next one; on
        // success the source name is unlinked, leaving the file only under target.
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0) {
            ::unlink(QFile::encodeName(source).constData());
            return target;
        }
        if (errno == EEXIST)
            continue;
        break; // another file system or no hard links: copy and verify instead
    }
    QString copy_error;
    // The copy walks the candidate names again from attempt 0.
    const QString copy = copy_file_exclusive(source, target_dir, when, &copy_error);
    if (copy.isEmpty())
        return fail(copy_error);
    if (!same_file_content(source, copy)) {
        // A copy that does not match is deleted, so the source stays the only one.
        QFile::remove(copy);
        return fail(QStringLiteral("Size mismatch after copy: %1").arg(copy));
    }
    // If the source cannot be removed, the verified copy stays and both names exist.
    if (!QFile::remove(source))
        return fail(QStringLiteral("Copied to %1 but cannot delete %2").arg(copy, source));
    return copy;
}

} // namespace mirelund
