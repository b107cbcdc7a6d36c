/*
 * Keeps the program's settings as one JSON object in config.json, layered over built-in defaults.
 * load merges the saved file into the defaults and refuses values whose type does not fit the key.
 * It sets aside a damaged file as a .damaged-* copy before anything overwrites it. Every change
 * then goes through _save_locked, which writes the whole object atomically to a user-only file.
 * All access is under one recursive mutex, so methods that lock can call each other. Typed
 * getters, transfer export and import, tax-ID helpers and status helpers sit on top of get, set
 * and update, where update takes a callback that reports whether it changed the settings.
 */
#include "utils/config_manager.h"

#include "build_settings.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"
#include "utils/user_only.h"
#include "utils/validators.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <utility>

namespace mirelund {

Q_LOGGING_CATEGORY(lcConfig, "Mirelund.config")

namespace {

// Every known key with its default. The type of each default decides how load checks a saved value
// (a null default means text), and map defaults are merged field by field.
Json make_defaults()
{
    Json d = Json::object();
    d[setting_key::output_dir] = nullptr;
    d[setting_key::auto_organize] = true;
    d[setting_key::printer_name] = nullptr;
    d[setting_key::check_updates] = true;
    d[setting_key::telemetry_enabled] = true;
    d[setting_key::print_after_import] = false;
    d[setting_key::use_system_print_dialog] = false;
    d[setting_key::default_filter_column] = 2;
    d[setting_key::invoices_storage_path] = nullptr;
    d[setting_key::print_without_qr] = false;
    d[setting_key::migrated_to_yyyymm] = false;
    d[setting_key::pdf_storage_path] = nullptr;
    d[setting_key::migrated_to_split_storage] = false;
    d[setting_key::migrated_to_nip_storage] = false;
    d[setting_key::migrated_to_local_files] = false;
    d[setting_key::migrated_to_pdf_subfolder] = false;
    d[setting_key::default_page_size] = 50;
    d[setting_key::theme] = "jasny";
    d[setting_key::ksef_cert_path] = nullptr;
    d[setting_key::ksef_key_path] = nullptr;
    d[setting_key::ksef_nip] = nullptr;
    d[setting_key::ksef_polling_minutes] = 60;
    d[setting_key::ksef_auto_connect] = true;
    d[setting_key::ksef_last_sync] = nullptr;
    d[setting_key::ksef_environment] = "prod";
    d[setting_key::ksef_subject_types] = Json::array({"Subject2", "Subject3"});
    d[setting_key::ksef_nip_list] = Json::array();
    d[setting_key::ksef_active_nip] = nullptr;
    d[setting_key::ksef_nip_labels] = Json::object();
    d[setting_key::ksef_sync_dates] = Json::object();
    d[setting_key::ksef_export_hwm_dates] = Json::object();
    d[setting_key::smtp_server] = nullptr;
    d[setting_key::smtp_port] = 587;
    d[setting_key::smtp_tls] = true;
    d[setting_key::smtp_ssl] = false;
    d[setting_key::smtp_username] = nullptr;
    d[setting_key::smtp_password_encrypted] = nullptr;
    d[setting_key::smtp_from_email] = nullptr;
    d[setting_key::smtp_from_name] = nullptr;
    d[setting_key::smtp_skip_ssl_verify] = false;
    d[setting_key::email_auth_method] = "basic";
    d[setting_key::oauth_email] = nullptr;
    d[setting_key::oauth_authorized_at] = nullptr;
    d[setting_key::email_default_subject] = "Faktury KSeF - {recipient} - {date_range}";
    d[setting_key::email_signature] = "Z poważaniem,\nMirelund";
    d[setting_key::email_send_format] = "pdf";
    d[setting_key::email_zip_attachments] = true;
    d[setting_key::email_address_book] = Json::object();
    d[setting_key::email_last_sent_to] = Json::object();
    d[setting_key::jst_report_email_last_to] = Json::object();
    d[setting_key::graph_base_url] = "https://graph.microsoft.com";
    d[setting_key::mail_ca_file] = nullptr;
    // Supplied with the installation; empty: no relay account.
    d[setting_key::mail_relay] = Json{{setting_key::mail_relay_field::data, ""},
                                      {setting_key::mail_relay_field::pepper, ""},
                                      {setting_key::mail_relay_field::component, ""}};
    // A map default: a saved email_footer keeps the default fields it lacks, and each saved field
    // must have the type of the default field.
    d[setting_key::email_footer] = Json{
        {setting_key::email_footer_field::tagline, "Faktury z KSeF prosto na biurko"},
        {setting_key::email_footer_field::website_url, MIRELUND_BUILD_WEBSITE_URL},
        {setting_key::email_footer_field::contact_email, MIRELUND_BUILD_SUPPORT_EMAIL},
        {setting_key::email_footer_field::phone, "+48000000000"},
    };
    d[setting_key::password_enabled] = false;
    d[setting_key::password_hash] = nullptr;
    d[setting_key::password_salt] = nullptr;
    d[setting_key::password_recovery_hash] = nullptr;
    d[setting_key::password_min_length] = 4;
    d[setting_key::bold_status_icons] = false;
    // get_nowa_status lays the saved fields over this map, so a saved status with only a colour
    // keeps the default name and glyph.
    d[setting_key::nowa_status] =
        Json{{"name", "NOWA"}, {"color", "#ef4444"}, {"row_color", "#ef4444"}, {"glyph", "\uE00A"}};
    // Ids start at 1; the assignment setters treat a status id of 0 as removing the assignment.
    d[setting_key::custom_statuses] = Json::array({
        Json{{"id", 1}, {"name", "Zaakceptowana"}, {"color", "#22c55e"}, {"glyph", "\uE73E"}},
        Json{{"id", 2}, {"name", "Odrzucona"}, {"color", "#ef4444"}, {"glyph", "\uE107"}},
        Json{{"id", 3}, {"name", "Do wyjaśnienia"}, {"color", "#f59e0b"}, {"glyph", "\uE11B"}},
        Json{{"id", 4}, {"name", "Skontaktuj się z wystawcą"}, {"color", "#3b82f6"}, {"glyph", "\uE13A"}},
        Json{{"id", 5}, {"name", "Uwaga"}, {"color", "#8b5cf6"}, {"glyph", "\uE8C9"}},
    });
    d[setting_key::custom_icon_glyphs] = Json::array();
    // Both support URLs below are built from the build-time host.
    const std::string backend = std::string("https://") + MIRELUND_BUILD_SUPPORT_HOST;
    d[setting_key::remote_help] = Json{
        {setting_key::remote_help_field::relay_host, MIRELUND_BUILD_RELAY_HOST},
        {setting_key::remote_help_field::relay_key, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
        {setting_key::remote_help_field::support_email, MIRELUND_BUILD_SUPPORT_EMAIL},
        {setting_key::remote_help_field::enabled, true},
        {setting_key::remote_help_field::osticket_topic_id, 4},
        {setting_key::remote_help_field::support_ticket_url, backend + "/v1/support/ticket"},
        {setting_key::remote_help_field::close_ticket_url, backend + "/v1/support/ticket/close"},
    };
    d[setting_key::minimize_to_tray_on_close] = true;
    d[setting_key::window_geometry] = nullptr;
    d[setting_key::data_folder_path] = nullptr;
    d[setting_key::workstation_name] = nullptr;
    d[setting_key::netdb_local_cache_path] = nullptr;
    d[setting_key::pdf_template] = "default";
    return d;
}

// Type word for log and error messages; objects, and any type not listed, are reported as "dict".
QString json_kind(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::array:
        return "list";
    case Json::value_t::string:
        return "str";
    case Json::value_t::boolean:
        return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "int";
    case Json::value_t::number_float:
        return "float";
    case Json::value_t::null:
        return "NoneType";
    default:
        return "dict";
    }
}

// Text with at least one character, used to tell a set tax ID from null or "".
bool non_empty_text(const Json& v)
{
    return v.is_string() && !v.get<std::string>().empty();
}

} // namespace

// Built once on first call and shared; callers copy it before changing anything.
const Json& DEFAULT_CONFIG()
{
    static const Json defaults = make_defaults();
    return defaults;
}

// Dropped outright from an export; these include machine paths, password data, migration flags and
// the encrypted mail password.
const QStringList ConfigManager::_TRANSFER_KEYS_REMOVE = {setting_key::ksef_key_path,
                                                          setting_key::password_hash,
                                                          setting_key::password_salt,
                                                          setting_key::ksef_cert_path,
                                                          setting_key::window_geometry,
                                                          setting_key::data_folder_path,
                                                          setting_key::workstation_name,
                                                          setting_key::migrated_to_yyyymm,
                                                          setting_key::netdb_local_cache_path,
                                                          setting_key::password_recovery_hash,
                                                          setting_key::migrated_to_local_files,
                                                          setting_key::migrated_to_nip_storage,
                                                          setting_key::smtp_password_encrypted,
                                                          setting_key::custom_status_assignments,
                                                          setting_key::migrated_to_pdf_subfolder,
                                                          setting_key::migrated_to_split_storage,
                                                          setting_key::_migrated_subject3_default};

// Kept in an export but set to null.
const QStringList ConfigManager::_TRANSFER_KEYS_RESET = {setting_key::output_dir, setting_key::printer_name,
                                                         setting_key::pdf_storage_path,
                                                         setting_key::invoices_storage_path};

// Never taken from an imported file, so the paths and migration state of the receiving machine
// survive an import.
const QStringList ConfigManager::_TRANSFER_MACHINE_KEYS = {setting_key::output_dir,
                                                           setting_key::printer_name,
                                                           setting_key::ksef_key_path,
                                                           setting_key::ksef_cert_path,
                                                           setting_key::window_geometry,
                                                           setting_key::data_folder_path,
                                                           setting_key::pdf_storage_path,
                                                           setting_key::workstation_name,
                                                           setting_key::migrated_to_yyyymm,
                                                           setting_key::invoices_storage_path,
                                                           setting_key::netdb_local_cache_path,
                                                           setting_key::migrated_to_nip_storage,
                                                           setting_key::migrated_to_pdf_subfolder,
                                                           setting_key::migrated_to_split_storage,
                                                           setting_key::_migrated_subject3_default};

ConfigManager::ConfigManager(const QString& dir)
{
    // An empty dir means the application folder. The folder is made user-only before config.json
    // is read or written.
    config_dir = dir.isEmpty() ? StoragePaths::application_folder() : dir;
    make_user_only_dir(config_dir);
    config_file = QDir(config_dir).filePath("config.json");
    // load locks again, which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _config = load();
}

// ---------------------------------------------------------------- settings file

namespace {

// What a settings value must look like. Null means "not set" and fits every key.
enum class Shape { Text, Bool, Number, List, Map, TextList, TextMap, DatesMap };

// Null defaults stand for text not yet set, so their saved values must be strings.
Shape shape_of_default(const Json& def)
{
    switch (def.type()) {
    case Json::value_t::boolean:
        return Shape::Bool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return Shape::Number;
    case Json::value_t::array:
        return Shape::List;
    case Json::value_t::object:
        return Shape::Map;
    default: // text, and the null defaults, which all stand for text not yet set
        return Shape::Text;
    }
}

// Keys whose inner values matter to this store, and keys without a default that it reads itself.
std::optional<Shape> shape_of_key(const std::string& key)
{
    // This table is checked before the defaults, so its finer shapes win. For example,
    // ksef_nip_list would be a plain List by its [] default, but here every element must be text.
    // A key in neither place has no shape and is kept unchecked.
    static const std::map<std::string, Shape> inner = {
        {setting_key::ksef_subject_types, Shape::TextList},    {setting_key::ksef_nip_list, Shape::TextList},
        {setting_key::ksef_nip_labels, Shape::TextMap},        {setting_key::ksef_sync_dates, Shape::DatesMap},
        {setting_key::ksef_export_hwm_dates, Shape::DatesMap}, {setting_key::ksef_last_sync_Subject1, Shape::Text},
        {setting_key::ksef_last_sync_Subject2, Shape::Text},   {setting_key::ksef_last_sync_Subject3, Shape::Text},
        {setting_key::custom_status_assignments, Shape::Map},
    };
    if (auto it = inner.find(key); it != inner.end())
        return it->second;
    if (auto it = DEFAULT_CONFIG().find(key); it != DEFAULT_CONFIG().end())
        return shape_of_default(*it);
    return std::nullopt;
}

// Iterating a JSON object visits its values, so this checks array elements and map values alike;
// an empty container fits.
bool all_of_values(const Json& container, bool (*fits_one)(const Json&))
{
    return std::all_of(container.begin(), container.end(), fits_one);
}

bool is_text(const Json& v)
{
    return v.is_string();
}

bool is_text_map(const Json& v)
{
    return v.is_object() && all_of_values(v, is_text);
}

// Example for DatesMap: {"n":{"Subject1":"x"}} fits, but {"n":"x"} does not.
bool fits(const Json& v, Shape shape)
{
    switch (shape) {
    case Shape::Text:
        return v.is_string();
    case Shape::Bool:
        return v.is_boolean();
    case Shape::Number:
        return v.is_number();
    case Shape::List:
        return v.is_array();
    case Shape::Map:
        return v.is_object();
    case Shape::TextList:
        return v.is_array() && all_of_values(v, is_text);
    case Shape::TextMap:
        return is_text_map(v);
    case Shape::DatesMap:
        return v.is_object() && all_of_values(v, is_text_map);
    }
    return false;
}

// A copy of the damaged file that is already kept (same content), so a file that stays damaged over
// several starts is kept once.
QString kept_copy_of(const QString& file, const QByteArray& content)
{
    const QFileInfo info(file);
    const QDir dir = info.absoluteDir();
    // Names are sorted in reverse, so with the time-stamped names the newest copy is tried first.
    // The size test skips reading copies that cannot match.
    for (const QString& name :
         dir.entryList({info.fileName() + ".damaged-*"}, QDir::Files | QDir::Hidden, QDir::Name | QDir::Reversed)) {
        QFile copy(dir.filePath(name));
        if (copy.size() == content.size() && copy.open(QIODevice::ReadOnly) && copy.readAll() == content)
            return copy.fileName();
    }
    return QString();
}

} // namespace

// The outcomes, in order: no file gives the defaults, written out to disk. An unreadable,
// unparsable or non-object file gives the defaults, with the file set aside. Otherwise the saved
// values merge over the defaults. The problem from any earlier load is cleared first.
Json ConfigManager::load()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _file_problem.reset();
    if (!QFileInfo::exists(config_file)) {
        save(DEFAULT_CONFIG());
        return DEFAULT_CONFIG();
    }
    Json saved;
    QFile file(config_file);
    if (!file.open(QIODevice::ReadOnly)) {
        std::cout << "Config load error: " << file.errorString().toStdString() << ", using defaults" << std::endl;
        // An empty wrong-key list marks the whole file as unreadable.
        _set_aside_damaged_file({});
        return DEFAULT_CONFIG();
    }
    const QByteArray bytes = file.readAll();
    try {
        // Any failure the parser throws falls back to the defaults.
        saved = parse_json_limited(bytes.constBegin(), bytes.constEnd());
    } catch (const std::exception& e) {
        std::cout << "Config load error: " << e.what() << ", using defaults" << std::endl;
        _set_aside_damaged_file({});
        return DEFAULT_CONFIG();
    }
    if (!saved.is_object()) {
        std::cout << "Config file corrupt (type=" << json_kind(saved).toStdString() << "), using defaults"
                  << std::endl;
        _set_aside_damaged_file({});
        return DEFAULT_CONFIG();
    }

    // Saved values win over the defaults, except values of the wrong kind: those count as absent, so a
    // number never becomes a folder path and a broken list never becomes the tax-ID list.
    QStringList wrong;
    auto refuse =
        [&wrong](const std::string& name, const Json& value) {
            wrong << qstr(name);
            qCWarning(lcConfig).noquote()
                << QStringLiteral("Config value of wrong type ignored: %1 (type=%2)").arg(qstr(name), json_kind(value));
        };
    Json merged = DEFAULT_CONFIG();
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        const std::optional<Shape> shape = shape_of_key(it.key());
        // Null fits every key, and keys without a shape are kept as saved.
        if (!it->is_null() && shape && !fits(*it, *shape)) {
            refuse(it.key(), *it);
            continue;
        }
        const auto def = DEFAULT_CONFIG().find(it.key());
        // For non-map defaults, unknown keys and saved non-objects, the saved value replaces the
        // default outright.
        if (def == DEFAULT_CONFIG().end() || !def->is_object() || !it->is_object()) {
            merged[it.key()] = *it;
            continue;
        }
        // Map defaults are merged one level deep: saved fields over the default fields.
        Json fields = *def;
        for (auto f = it->begin(); f != it->end(); ++f) {
            const auto def_field = def->find(f.key());
            // Example: a saved email_footer {"phone":5} is refused as "email_footer.phone", and
            // the default phone stays. Saved fields that the default lacks are kept unchecked.
            if (def_field != def->end() && !fits(*f, shape_of_default(*def_field)))
                refuse(it.key() + "." + f.key(), *f);
            else
                fields[f.key()] = *f;
        }
        merged[it.key()] = fields;
    }
    // Any refused value makes the file count as damaged, so a copy is kept before the merged
    // settings are written over it.
    if (!wrong.isEmpty())
        _set_aside_damaged_file(wrong);
    // Written back only when a migration changed something. It calls _save_locked because the lock
    // is already held.
    if (_migrate_defaults(merged, saved))
        _save_locked(merged);
    return merged;
}

// kept_copy stays empty until a copy exists. The pending flag lets a failed copy be retried at the
// next save.
void ConfigManager::_set_aside_damaged_file(const QStringList& wrong_keys)
{
    _file_problem = SettingsFileProblem{wrong_keys, QString()};
    _damaged_file_pending = true;
    _keep_damaged_copy();
}

// Returns false only when the file exists but could not be read or copied. _save_locked then
// refuses to write, so the user's file is not replaced before it is kept.
bool ConfigManager::_keep_damaged_copy()
{
    if (!_damaged_file_pending)
        return true;
    QFile file(config_file);
    if (!file.exists()) { // nothing left to keep
        _damaged_file_pending = false;
        return true;
    }
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    file.close();
    // A copy with identical content is reused instead of adding another.
    QString aside = kept_copy_of(config_file, content);
    if (aside.isEmpty()) {
        // Names have one-second resolution; a clash adds -1, -2 and so on.
        const QString stem =
            config_file + ".damaged-" + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        aside = stem;
        for (int n = 1; QFileInfo::exists(aside); ++n) // never over an earlier copy
            aside = stem + QStringLiteral("-%1").arg(n);
        // The copy holds what the settings hold, secrets included.
        if (!write_user_only_file_atomically(aside, content).isEmpty())
            return false;
    }
    qCWarning(lcConfig).noquote() << "Config file set aside as" << aside;
    // Recorded so that settings_problem_notice can show where the copy is.
    if (_file_problem)
        _file_problem->kept_copy = aside;
    _damaged_file_pending = false;
    return true;
}

// Builds the title and message for the user. The message covers either a whole-file failure or up
// to five refused keys plus a count of the rest; with 7 keys it shows five and "i 2 innych". It
// ends with either the copy's path or a note that changes will not be saved.
std::pair<QString, QString> settings_problem_notice(const SettingsFileProblem& problem)
{
    QString text;
    if (problem.wrong_keys.isEmpty()) {
        text = QStringLiteral("Plik ustawień był uszkodzony i nie dało się go odczytać. "
                              "Program uruchomiono z ustawieniami domyślnymi.");
    } else {
        constexpr int shown = 5;
        QString keys = problem.wrong_keys.mid(0, shown).join(QStringLiteral(", "));
        if (problem.wrong_keys.size() > shown)
            keys += QStringLiteral(" i %1 innych").arg(problem.wrong_keys.size() - shown);
        text = QStringLiteral("Plik ustawień zawierał wartości nieprawidłowego typu (%1). "
                              "Zamiast nich użyto ustawień domyślnych.")
                   .arg(keys);
    }
    if (problem.kept_copy.isEmpty())
        text += QStringLiteral("\n\nNie udało się zachować kopii pliku, dlatego zmiany ustawień nie będą "
                               "zapisywane, a plik pozostaje bez zmian.");
    else
        text += QStringLiteral("\n\nDotychczasowy plik zachowano jako:\n%1")
                    .arg(QDir::toNativeSeparators(problem.kept_copy));
    return {QStringLiteral("Uszkodzony plik ustawień"), text};
}

// Set by the last load when the file was damaged; empty otherwise.
std::optional<SettingsFileProblem> ConfigManager::file_problem() const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _file_problem;
}

// Reports whether merged differs from what was saved, so that load writes the file once.
bool ConfigManager::_migrate_defaults(Json& merged, const Json& saved)
{
    bool changed = false;
    // When the key is absent from the file, the default 2 is written out explicitly.
    if (!saved.contains(setting_key::default_filter_column)) {
        merged[setting_key::default_filter_column] = 2;
        changed = true;
    }
    const auto flag = saved.find(setting_key::_migrated_subject3_default);
    // Runs until the flag is saved as true. Subject3 is added only once, so a user who later drops
    // it from the list does not get it back.
    if (flag == saved.end() || !(flag->is_boolean() && flag->get<bool>())) {
        Json& types = merged[setting_key::ksef_subject_types];
        if (types.is_array() && std::find(types.begin(), types.end(), Json("Subject3")) == types.end())
            types.push_back("Subject3");
        merged[setting_key::_migrated_subject3_default] = true;
        changed = true;
    }
    return changed;
}

// With no argument, writes the current in-memory settings.
void ConfigManager::save(const std::optional<Json>& data)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _save_locked(data ? *data : _config);
}

// The caller must hold _lock. Failures are printed, not thrown, and the in-memory settings keep
// the new value.
void ConfigManager::_save_locked(const Json& data)
{
    // Keep what the user had before the defaults replace it.
    if (!_keep_damaged_copy()) {
        std::cout << "Config save error: cannot keep a copy of the unreadable settings file" << std::endl;
        return;
    }
    const std::string text = dump_pretty(data);
    const QString error = write_user_only_file_atomically(config_file, QByteArray::fromStdString(text));
    if (!error.isEmpty())
        std::cout << "Config save error: " << error.toStdString() << std::endl;
}

// def is returned only for an absent key; a stored null comes back as null.
Json ConfigManager::get(const std::string& key, const Json& def) const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    auto it = _config.find(key);
    return it == _config.end() ? def : *it;
}

bool ConfigManager::has(const std::string& key) const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _config.contains(key);
}

Json ConfigManager::snapshot() const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _config;
}

void ConfigManager::set(const std::string& key, const Json& value)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _config[key] = value;
    // A change of data folder clears _db_path_cache.
    if (key == setting_key::data_folder_path)
        _db_path_cache.reset();
    _save_locked(_config);
}

// def is used only for an absent key; any present value goes through json_text, null included.
QString ConfigManager::get_string(const std::string& key, const QString& def) const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    auto it = _config.find(key);
    if (it == _config.end())
        return def;
    return json_text(*it);
}

// Truthiness: numbers other than 0 and non-empty text are true. Null, lists and maps give false,
// not def.
bool ConfigManager::get_bool(const std::string& key, bool def) const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    auto it = _config.find(key);
    if (it == _config.end())
        return def;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string())
        return !it->get<std::string>().empty();
    return false;
}

// Examples: 3000000000 is out of int range and gives def; 2.0 gives 2; 2.5 and 4e23 give def; true
// gives 1; null gives 0.
int ConfigManager::get_int(const std::string& key, int def) const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    auto it = _config.find(key);
    if (it == _config.end())
        return def;
    if (it->is_number_integer()) { // signed and unsigned alike
        // std::in_range compares without sign conversion, so a large unsigned value is not read as
        // negative.
        const auto in_range = [](auto n) { return std::in_range<int>(n); };
        const bool fits_int =
            it->is_number_unsigned() ? in_range(it->get<std::uint64_t>()) : in_range(it->get<std::int64_t>());
        return fits_int ? it->get<int>() : def;
    }
    if (it->is_number_float()) {
        // Only a whole number within range is a count; anything else (4e23, inf, 2.5) counts as absent.
        const double d = it->get<double>();
        const bool whole = std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int>::min() &&
                           d <= std::numeric_limits<int>::max();
        return whole ? static_cast<int>(d) : def;
    }
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    if (it->is_null())
        return 0;
    return def; // text, list or map: not a number at all
}

// Works on a snapshot: the removed keys go first, then the reset keys are set to null.
Json ConfigManager::export_for_transfer() const
{
    Json copy = snapshot();
    for (const QString& k : _TRANSFER_KEYS_REMOVE)
        copy.erase(ustr(k));
    for (const QString& k : _TRANSFER_KEYS_RESET)
        copy[ustr(k)] = nullptr;
    return copy;
}

// Non-object input is ignored. Every key not on the machine list overwrites the live value,
// including keys unknown to the defaults, and without the type checks that load applies.
void ConfigManager::import_from_transfer(const Json& sanitized_config)
{
    if (!sanitized_config.is_object())
        return;
    update([&](Json& live) {
        Json merged = live;
        for (auto it = sanitized_config.begin(); it != sanitized_config.end(); ++it) {
            if (!_TRANSFER_MACHINE_KEYS.contains(qstr(it.key())))
                merged[it.key()] = it.value();
        }
        live = merged;
        return true;
    });
}

// ---------------------------------------------------------------- tax IDs

namespace {
// A non-list gives an empty result, and non-text entries are skipped.
QStringList text_list(const Json& v)
{
    QStringList out;
    if (v.is_array())
        for (const Json& e : v)
            if (e.is_string())
                out << qstr(e.get<std::string>());
    return out;
}
} // namespace

QStringList ConfigManager::get_nip_list() const
{
    return text_list(get(setting_key::ksef_nip_list));
}

QString ConfigManager::get_active_nip() const
{
    return get_string(setting_key::ksef_active_nip);
}

// A null QString stores JSON null, while an empty one stores "". ksef_nip is kept equal to the
// active tax ID.
void ConfigManager::set_active_nip(const QString& nip)
{
    update([&](Json& c) {
        c[setting_key::ksef_active_nip] = nip.isNull() ? Json(nullptr) : Json(ustr(nip));
        c[setting_key::ksef_nip] = c[setting_key::ksef_active_nip];
        return true;
    });
}

// A broken list is first replaced by an empty one. A duplicate changes nothing and returns false.
// The first tax ID added becomes the active one.
bool ConfigManager::add_nip(const QString& nip)
{
    bool added = false;
    update([&](Json& c) {
        Json& list = c[setting_key::ksef_nip_list];
        if (!list.is_array())
            list = Json::array();
        if (std::find(list.begin(), list.end(), Json(ustr(nip))) != list.end())
            return false;
        list.push_back(ustr(nip));
        if (list.size() == 1) {
            c[setting_key::ksef_active_nip] = ustr(nip);
            c[setting_key::ksef_nip] = ustr(nip);
        }
        added = true;
        return true;
    });
    return added;
}

// Also drops the tax ID's sync dates and label. When it was active, the first remaining tax ID (or
// null) becomes active, and ksef_nip follows.
void ConfigManager::remove_nip(const QString& nip)
{
    update([&](Json& c) {
        Json& list = c[setting_key::ksef_nip_list];
        if (!list.is_array())
            return false;
        auto it = std::find(list.begin(), list.end(), Json(ustr(nip)));
        if (it == list.end())
            return false;
        list.erase(it);
        for (const char* key : {setting_key::ksef_sync_dates, setting_key::ksef_nip_labels})
            if (c[key].is_object())
                c[key].erase(ustr(nip));
        if (json_text(c[setting_key::ksef_active_nip]) == nip) {
            const Json next = list.empty() ? Json(nullptr) : list.front();
            c[setting_key::ksef_active_nip] = next;
            c[setting_key::ksef_nip] = next;
        }
        return true;
    });
}

// Empty text, never null, for a missing or non-text label.
QString ConfigManager::get_nip_label(const QString& nip) const
{
    const Json labels = get(setting_key::ksef_nip_labels);
    if (!labels.is_object())
        return QString("");
    auto it = labels.find(ustr(nip));
    return it != labels.end() && it->is_string() ? qstr(it->get<std::string>()) : QString("");
}

void ConfigManager::set_nip_label(const QString& nip, const QString& label)
{
    // The label is trimmed and cut to 20 characters; if nothing is left, the label is removed.
    const QString cut = label.trimmed().left(20);
    update([&](Json& c) {
        Json& labels = c[setting_key::ksef_nip_labels];
        if (!labels.is_object())
            labels = Json::object();
        if (cut.isEmpty())
            labels.erase(ustr(nip));
        else
            labels[ustr(nip)] = ustr(cut);
        return true;
    });
}

// Empty for a missing tax ID or subject type, or for a non-map at either level.
QString ConfigManager::get_nip_sync_date(const QString& nip, const QString& subject_type) const
{
    const Json dates = get(setting_key::ksef_sync_dates);
    if (!dates.is_object())
        return QString();
    auto inner = dates.find(ustr(nip));
    if (inner == dates.end() || !inner->is_object())
        return QString();
    auto v = inner->find(ustr(subject_type));
    return v == inner->end() ? QString() : json_text(*v);
}

// Creates the outer and inner maps as needed, and overwrites the date for that subject type.
void ConfigManager::_set_nip_sync_in(const char* key, const QString& nip, const QString& subject_type,
                                     const QString& iso)
{
    update([&](Json& c) {
        Json& map = c[key];
        if (!map.is_object())
            map = Json::object();
        Json& inner = map[ustr(nip)];
        if (!inner.is_object())
            inner = Json::object();
        inner[ustr(subject_type)] = ustr(iso);
        return true;
    });
}

void ConfigManager::set_nip_sync_date(const QString& nip, const QString& subject_type, const QString& iso_date)
{
    _set_nip_sync_in(setting_key::ksef_sync_dates, nip, subject_type, iso_date);
}

void ConfigManager::set_export_hwm_date(const QString& nip, const QString& subject_type, const QString& iso_date)
{
    _set_nip_sync_in(setting_key::ksef_export_hwm_dates, nip, subject_type, iso_date);
}

// With a list present, it self-heals: the active tax ID, or ksef_nip when none is active, is
// appended if missing, and made active only when none was. Without a list, a single legacy
// ksef_nip becomes the list, and its ksef_last_sync_SubjectN values move into ksef_sync_dates.
// With neither, an empty list is set up.
void ConfigManager::migrate_to_multi_nip()
{
    update([&](Json& c) {
        if (c.contains(setting_key::ksef_nip_list) && c[setting_key::ksef_nip_list].is_array()) {
            Json& list = c[setting_key::ksef_nip_list];
            const bool active_set = non_empty_text(c[setting_key::ksef_active_nip]);
            const Json legacy = active_set ? c[setting_key::ksef_active_nip] : c[setting_key::ksef_nip];
            // Example: list ["A"], active empty, ksef_nip "B". B is appended and becomes both
            // active and ksef_nip.
            if (!non_empty_text(legacy) || std::find(list.begin(), list.end(), legacy) != list.end())
                return false;
            list.push_back(legacy);
            if (!active_set) {
                c[setting_key::ksef_active_nip] = legacy;
                c[setting_key::ksef_nip] = legacy;
            }
            qCInfo(lcConfig).noquote() << "migrate_to_multi_nip: self-healed NIP" << mask_nip(json_text(legacy))
                                       << "into nip_list";
            return true;
        }
        if (non_empty_text(c[setting_key::ksef_nip])) {
            const Json nip = c[setting_key::ksef_nip];
            c[setting_key::ksef_nip_list] = Json::array({nip});
            c[setting_key::ksef_active_nip] = nip;
            Json subjects = Json::object();
            const std::pair<const char*, const char*> legacy_bookmarks[] = {
                {"Subject1", setting_key::ksef_last_sync_Subject1},
                {"Subject2", setting_key::ksef_last_sync_Subject2},
                {"Subject3", setting_key::ksef_last_sync_Subject3}};
            for (const auto& [subject, key] : legacy_bookmarks) {
                const Json legacy = c.value(key, Json(nullptr));
                if (non_empty_text(legacy))
                    subjects[subject] = legacy;
            }
            // Bookmarks already kept per tax ID stay; the old ones fill in only a tax ID without any.
            Json& dates = c[setting_key::ksef_sync_dates];
            if (!dates.is_object())
                dates = Json::object();
            // Bookmarks already kept for the tax ID win over the legacy ones.
            if (!subjects.empty() && !dates.contains(nip.get<std::string>()))
                dates[nip.get<std::string>()] = subjects;
        } else {
            c[setting_key::ksef_nip_list] = Json::array();
            c[setting_key::ksef_active_nip] = nullptr;
            if (!c[setting_key::ksef_sync_dates].is_object())
                c[setting_key::ksef_sync_dates] = Json::object();
        }
        return true;
    });
}

// ---------------------------------------------------------------- status appearance

Json ConfigManager::get_nowa_status() const
{
    // A saved non-map is ignored and the default is returned.
    Json result = DEFAULT_CONFIG()[setting_key::nowa_status];
    const Json saved = get(setting_key::nowa_status);
    if (saved.is_object())
        for (auto it = saved.begin(); it != saved.end(); ++it)
            result[it.key()] = it.value();
    return result;
}

// Stored as given; only the next load checks its fields against the default's types.
void ConfigManager::set_nowa_status(const Json& status)
{
    set(setting_key::nowa_status, status);
}

bool ConfigManager::get_bold_status_icons() const
{
    return get_bool(setting_key::bold_status_icons, false);
}

void ConfigManager::set_bold_status_icons(bool bold)
{
    set(setting_key::bold_status_icons, bold);
}

Json ConfigManager::get_custom_statuses() const
{
    const Json v = get(setting_key::custom_statuses);
    // Only null falls back to the defaults; load already refuses a saved non-list here.
    return v.is_null() ? DEFAULT_CONFIG()[setting_key::custom_statuses] : v;
}

void ConfigManager::set_custom_statuses(const Json& statuses)
{
    set(setting_key::custom_statuses, statuses);
}

// Null when no object in the list has that id.
Json ConfigManager::get_custom_status_by_id(int id) const
{
    const Json list = get_custom_statuses();
    if (list.is_array())
        for (const Json& s : list)
            if (s.is_object() && s.value("id", Json(nullptr)) == Json(id))
                return s;
    return nullptr;
}

// Entries are [glyph, tooltip] pairs; shorter entries are skipped.
std::vector<std::pair<QString, QString>> ConfigManager::get_custom_icon_glyphs() const
{
    std::vector<std::pair<QString, QString>> out;
    const Json list = get(setting_key::custom_icon_glyphs);
    if (list.is_array())
        for (const Json& e : list)
            if (e.is_array() && e.size() >= 2)
                out.emplace_back(json_text(e[0]), json_text(e[1]));
    return out;
}

bool ConfigManager::add_custom_icon_glyph(const QString& glyph, const QString& tooltip)
{
    bool added = false;
    update([&](Json& c) {
        Json& list = c[setting_key::custom_icon_glyphs];
        if (!list.is_array())
            list = Json::array();
        // At most 17 custom glyphs. A full list, or a glyph already present, adds nothing and
        // returns false.
        if (list.size() >= 17)
            return false;
        for (const Json& e : list)
            if (e.is_array() && !e.empty() && e[0] == Json(ustr(glyph)))
                return false;
        list.push_back(Json::array({ustr(glyph), ustr(tooltip)}));
        added = true;
        return true;
    });
    return added;
}

bool ConfigManager::remove_custom_icon_glyph(const QString& glyph)
{
    bool removed = false;
    update([&](Json& c) {
        Json& list = c[setting_key::custom_icon_glyphs];
        if (!list.is_array())
            return false;
        // Removes every entry with that glyph; when none matched, nothing is changed.
        Json kept = Json::array();
        for (const Json& e : list) {
            if (e.is_array() && !e.empty() && e[0] == Json(ustr(glyph)))
                removed = true;
            else
                kept.push_back(e);
        }
        if (!removed)
            return false;
        list = kept;
        return true;
    });
    return removed;
}

Json ConfigManager::get_custom_status_assignments() const
{
    const Json v = get(setting_key::custom_status_assignments);
    return v.is_object() ? v : Json::object();
}

void ConfigManager::set_custom_status_assignment(const QString& ksef_number, std::optional<int> status_id)
{
    set_custom_status_assignments_batch({ksef_number}, status_id);
}

// No status id, or 0, removes each number's assignment instead of setting it.
void ConfigManager::set_custom_status_assignments_batch(const QStringList& ksef_numbers, std::optional<int> status_id)
{
    update([&](Json& c) {
        Json& map = c[setting_key::custom_status_assignments];
        if (!map.is_object())
            map = Json::object();
        for (const QString& n : ksef_numbers) {
            if (status_id && *status_id != 0)
                map[ustr(n)] = *status_id;
            else
                map.erase(ustr(n));
        }
        return true;
    });
}

} // namespace mirelund
