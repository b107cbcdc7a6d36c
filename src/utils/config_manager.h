#pragma once
#include "utils/json.h"
#include "utils/setting_keys.h"

#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace mirelund {

// What load found wrong with config.json. Every key is then at its default for this run, or only the
// keys named, and the file as it was is kept beside it.
struct SettingsFileProblem
{
    QStringList wrong_keys; // keys of the wrong type ("map.field" for a field); empty: the whole file was unusable
    QString kept_copy;      // path of the copy of the file as it was; empty when no copy could be made
};

// The notice the user gets about such a file, in Polish: {title, text}.
std::pair<QString, QString> settings_problem_notice(const SettingsFileProblem& problem);

// The built-in settings, in the order config.json keeps them.
const Json& DEFAULT_CONFIG();

// The one settings object of the process: config.json merged over the defaults, rewritten whole
// (atomically, under one lock) on every change. Also keeps the tax-ID list, the download bookmarks and
// the look of statuses. Key names: setting_keys.h; where files live: StoragePaths.
class ConfigManager
{
public:
    static const QStringList _TRANSFER_KEYS_REMOVE;
    static const QStringList _TRANSFER_KEYS_RESET;
    static const QStringList _TRANSFER_MACHINE_KEYS;

    explicit ConfigManager(const QString& config_dir = QString());

    QString config_dir;
    QString config_file;

    // --- plain settings ---
    Json load();
    void save(const std::optional<Json>& data = std::nullopt);
    Json get(const std::string& key, const Json& def = nullptr) const;
    void set(const std::string& key, const Json& value);
    void set(const std::string& key, const QString& value) { set(key, value.isNull() ? Json(nullptr) : Json(ustr(value))); }
    void set(const std::string& key, const char* value) { set(key, value ? Json(value) : Json(nullptr)); }
    void set(const std::string& key, std::nullptr_t) { set(key, Json(nullptr)); }
    bool has(const std::string& key) const;
    Json snapshot() const; // a copy of the whole live map

    // Set when load found the file damaged or holding values of the wrong type; told to the user at start.
    std::optional<SettingsFileProblem> file_problem() const;

    // Typed reads: a present null yields the null/false/0 form, an absent key the default. get_int treats a
    // value that is no whole number within the range of int (4e23, 2.5, text) as absent.
    QString get_string(const std::string& key, const QString& def = QString()) const;
    bool get_bool(const std::string& key, bool def = false) const;
    int get_int(const std::string& key, int def = 0) const;

    Json export_for_transfer() const;
    void import_from_transfer(const Json& sanitized_config);

    // --- storage-layout migrations done ---
    bool is_migrated_to_yyyymm() const { return get_bool(setting_key::migrated_to_yyyymm); }
    bool is_migrated_to_split_storage() const { return get_bool(setting_key::migrated_to_split_storage); }
    bool is_migrated_to_nip_storage() const { return get_bool(setting_key::migrated_to_nip_storage); }
    bool is_migrated_to_local_files() const { return get_bool(setting_key::migrated_to_local_files); }
    bool is_migrated_to_pdf_subfolder() const { return get_bool(setting_key::migrated_to_pdf_subfolder); }
    void mark_migrated_to_yyyymm() { set(setting_key::migrated_to_yyyymm, true); }
    void mark_migrated_to_split_storage() { set(setting_key::migrated_to_split_storage, true); }
    void mark_migrated_to_nip_storage() { set(setting_key::migrated_to_nip_storage, true); }
    void mark_migrated_to_local_files() { set(setting_key::migrated_to_local_files, true); }
    void mark_migrated_to_pdf_subfolder() { set(setting_key::migrated_to_pdf_subfolder, true); }

    // --- tax IDs and download bookmarks ---
    QStringList get_nip_list() const;
    QString get_active_nip() const;
    void set_active_nip(const QString& nip);
    bool add_nip(const QString& nip);
    void remove_nip(const QString& nip);
    QString get_nip_label(const QString& nip) const;
    void set_nip_label(const QString& nip, const QString& label);
    QString get_nip_sync_date(const QString& nip, const QString& subject_type) const;
    void set_nip_sync_date(const QString& nip, const QString& subject_type, const QString& iso_date);
    void set_export_hwm_date(const QString& nip, const QString& subject_type, const QString& iso_date);
    void migrate_to_multi_nip();

    // --- status appearance ---
    Json get_nowa_status() const;
    void set_nowa_status(const Json& status);
    bool get_bold_status_icons() const;
    void set_bold_status_icons(bool bold);
    Json get_custom_statuses() const;
    void set_custom_statuses(const Json& statuses);
    Json get_custom_status_by_id(int id) const; // null when not found
    std::vector<std::pair<QString, QString>> get_custom_icon_glyphs() const;
    bool add_custom_icon_glyph(const QString& glyph, const QString& tooltip);
    bool remove_custom_icon_glyph(const QString& glyph);
    Json get_custom_status_assignments() const;
    void set_custom_status_assignment(const QString& ksef_number, std::optional<int> status_id);
    void set_custom_status_assignments_batch(const QStringList& ksef_numbers, std::optional<int> status_id);

    // The whole map under the lock; the callable may change it and returns whether to save.
    template <typename F> void update(F&& change)
    {
        std::lock_guard<std::recursive_mutex> guard(_lock);
        if (change(_config))
            _save_locked(_config);
    }

private:
    void _save_locked(const Json& data);
    bool _migrate_defaults(Json& merged, const Json& saved);
    void _set_aside_damaged_file(const QStringList& wrong_keys);
    bool _keep_damaged_copy();
    void _set_nip_sync_in(const char* key, const QString& nip, const QString& subject_type, const QString& iso);
    QString _resolve_stored(const QString& stored, const QString& root, const QString& old_shared,
                            const QString& marker, const char* tag) const;

    // StoragePaths keeps the database path it worked out here: under this lock, for the life of the
    // store, dropped when data_folder_path is set.
    friend class StoragePaths;

    mutable std::recursive_mutex _lock;
    Json _config;
    mutable std::optional<QString> _db_path_cache;
    bool _damaged_file_pending = false; // a damaged file waits to be copied aside before the first save
    std::optional<SettingsFileProblem> _file_problem;
};

} // namespace mirelund
