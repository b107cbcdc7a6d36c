/*
 * Carries out the command-line resets, which run before the application starts. The certificate
 * reset clears the KSeF keys in the settings, deletes the password file and empties the
 * certificate folder of files. It throws std::runtime_error at the first file it cannot delete.
 * The full reset runs it first and then clears the tax-ID labels and the company-data cache.
 */
#include "main/resets.h"

#include "utils/company_lookup.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iostream>
#include <stdexcept>

namespace mirelund {

void _reset_ksef_certificates(const QString& config_dir)
{
    ConfigManager config(config_dir);
    for (const char* key : {setting_key::ksef_cert_path, setting_key::ksef_key_path, setting_key::ksef_nip,
                            setting_key::ksef_last_sync, setting_key::ksef_last_sync_Subject1,
                            setting_key::ksef_last_sync_Subject2, setting_key::ksef_last_sync_Subject3,
                            setting_key::ksef_nip_list, setting_key::ksef_active_nip, setting_key::ksef_sync_dates})
        config.set(key, nullptr);

    const QString password_file = QDir(config.config_dir).filePath(".cert_password");
    // A missing file is not an error; only a failed removal of an existing one throws.
    if (QFileInfo::exists(password_file) && !QFile::remove(password_file))
        throw std::runtime_error("cannot delete " + password_file.toStdString());

    QDir certs(StoragePaths(config).get_cert_storage_path());
    // Regular files only: subfolders are left in place, and links are skipped here and handled by
    // the second pass.
    for (const QFileInfo& f : certs.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (!QFile::remove(f.absoluteFilePath()))
            throw std::runtime_error("cannot delete " + f.absoluteFilePath().toStdString());
    }
    // Links inside the folder are removed as links, never followed.
    for (const QFileInfo& f : certs.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (f.isSymLink() && !QFile::remove(f.absoluteFilePath()))
            throw std::runtime_error("cannot delete " + f.absoluteFilePath().toStdString());
    }
}

void _reset_all(const QString& config_dir)
{
    _reset_ksef_certificates(config_dir);
    // A second ConfigManager over the same folder, because the first one lives only inside
    // _reset_ksef_certificates.
    ConfigManager config(config_dir);
    config.set(setting_key::ksef_nip_labels, nullptr);
    clear_gus_cache();
    std::cout << "Pełny reset zakończony: certyfikaty, lista NIPów, cache GUS usunięte." << std::endl;
}

} // namespace mirelund
