#pragma once
#include <QString>

namespace mirelund {

class ConfigManager;

// Where everything lives: the database file, the XML and PDF roots with their tax-ID and month folders,
// the certificate and template folders, the local databases of a network station, and the display forms
// of these paths. Answers are worked out afresh from the live settings on every call, so a changed
// setting counts at once; only the database path is remembered (in the settings store, until
// data_folder_path is set again), so repeated questions do not touch a network share.
//
// A view: cheap to make where needed (StoragePaths(config).get_pdf_storage_path()); the settings store
// must outlive it.
class StoragePaths
{
public:
    static constexpr const char* FALLBACK_NIP_DIR = "_inne";

    explicit StoragePaths(const ConfigManager& config) : _config(config) {}

    // The per-user folder "Mirelund" of this user's data and settings.
    static QString application_folder();
    static QString get_documents_folder();
    // The tax-ID folder name: the trimmed text when it is ten digits, else FALLBACK_NIP_DIR.
    static QString _sanitize_nip_for_path(const QString& nip);
    // "YYYYMM" of a "D.M.YYYY" calendar date, "unknown" for any other text.
    static QString month_folder_name(const QString& issue_date);

    QString get_install_path() const;
    QString get_xml_storage_path() const;
    QString get_cert_storage_path() const;
    QString get_template_dir() const;
    QString get_local_primary_db_path() const;
    QString get_local_cache_db_path() const;
    QString get_old_combined_storage_path() const;
    QString get_xml_storage_path_display() const;
    bool is_network_mode() const;      // data folder set and reachable
    bool is_network_mode_fast() const; // data folder set; no file-system test
    QString get_data_folder_path() const;
    QString get_pdf_storage_path() const;
    QString get_invoices_storage_path() const { return get_pdf_storage_path(); }
    QString get_pdf_storage_parent() const;
    QString _get_old_network_xml_path() const;
    QString _get_old_network_pdf_path() const;
    QString get_database_path() const;
    void invalidate_database_path_cache() const;
    QString get_database_path_display() const;
    QString get_pdf_storage_path_display() const;
    QString get_workstation_name() const;
    // The PDF folder of one invoice (tax-ID folder, and month folder when a date is given), created.
    QString get_pdf_nip_path(const QString& nip, const QString& issue_date = QString()) const;
    // An existing file inside the storage roots for a path the database holds, or null.
    QString resolve_xml_path(const QString& db_xml_path) const;
    QString resolve_pdf_path(const QString& db_pdf_path) const;

private:
    QString _resolve_stored(const QString& stored, const QString& root, const QString& old_shared,
                            const QString& marker, const char* tag) const;

    const ConfigManager& _config;
};

} // namespace mirelund
