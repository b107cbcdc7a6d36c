/*
 * Keeps a help folder POMOC beside the program, holding a copy of the remote-desktop program
 * shipped in the resource folder and an instruction text. _ensure_pomoc_extracted takes both
 * folders from the platform paths, and _ensure_pomoc_extracted_in does the work. The work returns
 * early once the program file exists, so repeated calls cost one existence check. Every failure is
 * logged and ends the call without throwing.
 */
#include "remote_help/rustdesk_launcher.h"

#include "build_settings.h"
#include "platform/platform_paths.h"
#include "utils/atomic_file.h"
#include "utils/file_ops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace mirelund {

Q_LOGGING_CATEGORY(lcRemoteHelp, "Mirelund.remote_help")

namespace {
const char* const HELP_EXE = "zdalne-polaczenie.exe";
}

QString _get_install_dir()
{
    return platform::program_folder();
}

QString pomoc_dir()
{
    // Builds the same path that _ensure_pomoc_extracted_in uses when it is given the install
    // folder.
    return _get_install_dir() + "/POMOC";
}

void _write_pomoc_txt(const QString& path)
{
    const QStringList lines = {
        "POMOC ZDALNA — Mirelund",
        QString(29, '='),
        "",
        "W tym folderze znajduje się program RustDesk do zdalnej pomocy technicznej.",
        "",
        "JAK URUCHOMIĆ:",
        QStringLiteral("1. Kliknij dwukrotnie na plik \"%1\"").arg(HELP_EXE),
        "2. Program wyświetli Twój identyfikator (ID) i hasło jednorazowe",
        "3. Przekaż ID i hasło technikowi przez telefon lub e-mail",
        "",
        "KONTAKT Z POMOCĄ TECHNICZNĄ:",
        QStringLiteral("  E-mail: %1").arg(MIRELUND_BUILD_SUPPORT_EMAIL),
        QStringLiteral("  WWW:    %1").arg(MIRELUND_BUILD_WEBSITE_URL),
        "",
        "WAŻNE:",
        "- Program RustDesk jest bezpieczny i nie wymaga instalacji",
        "- Połączenie zdalne jest szyfrowane end-to-end",
        "- Technik widzi Twój ekran TYLKO gdy RustDesk jest uruchomiony",
        "- Po zakończeniu sesji zamknij RustDesk — połączenie zostanie przerwane",
    };
    const QByteArray text = QByteArray("\xEF\xBB\xBF") + (lines.join("\r\n") + "\r\n").toUtf8();
    // An empty error text from write_file_atomically means success; any other text is logged and
    // the call simply returns.
    const QString error = write_file_atomically(path, text);
    if (!error.isEmpty())
        qCWarning(lcRemoteHelp).noquote() << "_write_pomoc_txt: failed: " + error;
}

void _ensure_pomoc_extracted()
{
    _ensure_pomoc_extracted_in(_get_install_dir(), platform::resource_folder());
}

void _ensure_pomoc_extracted_in(const QString& program_dir, const QString& resource_dir)
{
    const QString help_dir = program_dir + "/POMOC";
    const QString target = help_dir + "/" + HELP_EXE;
    // An existing program file ends the call, so a copy already in place is never replaced, and
    // POMOC.txt is written only by the call that made the copy.
    if (QFileInfo::exists(target))
        return;
    const QString shipped = resource_dir + "/assets/rustdesk_portable.exe";
    if (!QFileInfo::exists(shipped)) {
        qCDebug(lcRemoteHelp).noquote() << "_ensure_pomoc_extracted: shipped program missing:" << shipped;
        return;
    }
    if (!QDir().mkpath(help_dir)) {
        qCWarning(lcRemoteHelp).noquote() << "_ensure_pomoc_extracted: failed to copy: cannot create" << help_dir;
        return;
    }
    // Copy under a temporary name first so that a half-copied program is never taken for the real one.
    const QString partial = target + ".part";
    // A .part file left by an interrupted earlier copy is removed first, so the copy starts from
    // an empty file.
    QFile::remove(partial);
    QString error;
    if (!copy_file_keeping_time(shipped, partial, &error)) {
        qCWarning(lcRemoteHelp).noquote() << "_ensure_pomoc_extracted: failed to copy: " + error;
        return;
    }
    QFile::setPermissions(partial, QFile::permissions(shipped)); // the program stays runnable
    // On a failed rename the partial copy is removed, so the next call tries the whole copy again.
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        qCWarning(lcRemoteHelp).noquote() << "_ensure_pomoc_extracted: failed to copy: rename to" << target;
        return;
    }
    qCInfo(lcRemoteHelp).noquote() << "Remote-help program copied to" << target;
    const QString txt = help_dir + "/POMOC.txt";
    if (!QFileInfo::exists(txt))
        _write_pomoc_txt(txt);
}

} // namespace mirelund
