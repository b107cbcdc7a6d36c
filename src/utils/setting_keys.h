#pragma once

// The names of the settings in config.json, each written once here. The texts are what stored files
// hold: changing one loses that setting on every installation.
namespace mirelund::setting_key {

// Files, printing and the invoice list
inline constexpr const char* output_dir = "output_dir";
inline constexpr const char* auto_organize = "auto_organize";
inline constexpr const char* printer_name = "printer_name";
inline constexpr const char* check_updates = "check_updates";
inline constexpr const char* telemetry_enabled = "telemetry_enabled";
inline constexpr const char* print_after_import = "print_after_import";
inline constexpr const char* use_system_print_dialog = "use_system_print_dialog";
inline constexpr const char* default_filter_column = "default_filter_column";
inline constexpr const char* invoices_storage_path = "invoices_storage_path";
inline constexpr const char* print_without_qr = "print_without_qr";
inline constexpr const char* pdf_storage_path = "pdf_storage_path";
inline constexpr const char* default_page_size = "default_page_size";
inline constexpr const char* theme = "theme";
inline constexpr const char* pdf_template = "pdf_template";

// Storage-layout migrations done once
inline constexpr const char* migrated_to_yyyymm = "migrated_to_yyyymm";
inline constexpr const char* migrated_to_split_storage = "migrated_to_split_storage";
inline constexpr const char* migrated_to_nip_storage = "migrated_to_nip_storage";
inline constexpr const char* migrated_to_local_files = "migrated_to_local_files";
inline constexpr const char* migrated_to_pdf_subfolder = "migrated_to_pdf_subfolder";
inline constexpr const char* _migrated_subject3_default = "_migrated_subject3_default";
inline constexpr const char* _custom_status_migrated = "_custom_status_migrated";

// KSeF
inline constexpr const char* ksef_cert_path = "ksef_cert_path";
inline constexpr const char* ksef_key_path = "ksef_key_path";
inline constexpr const char* ksef_nip = "ksef_nip";
inline constexpr const char* ksef_polling_minutes = "ksef_polling_minutes";
inline constexpr const char* ksef_auto_connect = "ksef_auto_connect";
inline constexpr const char* ksef_last_sync = "ksef_last_sync";
inline constexpr const char* ksef_last_sync_result = "ksef_last_sync_result";
inline constexpr const char* ksef_last_sync_Subject1 = "ksef_last_sync_Subject1";
inline constexpr const char* ksef_last_sync_Subject2 = "ksef_last_sync_Subject2";
inline constexpr const char* ksef_last_sync_Subject3 = "ksef_last_sync_Subject3";
inline constexpr const char* ksef_environment = "ksef_environment";
// API base address of each environment ("prod", "demo", "test"; absent: the built-in address), and a
// PEM file of CA certificates trusted besides the system's (a private test installation).
inline constexpr const char* ksef_api_url_prod = "ksef_api_url_prod";
inline constexpr const char* ksef_api_url_demo = "ksef_api_url_demo";
inline constexpr const char* ksef_api_url_test = "ksef_api_url_test";
inline constexpr const char* ksef_ca_file = "ksef_ca_file";
inline constexpr const char* ksef_subject_types = "ksef_subject_types";
inline constexpr const char* ksef_nip_list = "ksef_nip_list";
inline constexpr const char* ksef_active_nip = "ksef_active_nip";
inline constexpr const char* ksef_nip_labels = "ksef_nip_labels";
inline constexpr const char* ksef_sync_dates = "ksef_sync_dates";
inline constexpr const char* ksef_sync_dates_migrated = "ksef_sync_dates_migrated"; // legacy bookmarks moved once
inline constexpr const char* ksef_last_sync_prefix = "ksef_last_sync_"; // + subject type
inline constexpr const char* ksef_export_hwm_dates = "ksef_export_hwm_dates";
inline constexpr const char* ksef_qr_base_url = "ksef_qr_base_url";
inline constexpr const char* ksef_sound_on_new = "ksef_sound_on_new";
// The government's e-signature page, where the user signs the authorisation request of an enrolment.
inline constexpr const char* ksef_signer_url = "ksef_signer_url";
inline constexpr const char* DEFAULT_KSEF_SIGNER_URL = "https://moj.gov.pl/nforms/signer/upload?xFormsAppName=SIGNER";
// Counts of the last download run: total_found, downloaded, skipped, errors.

// E-mail
inline constexpr const char* smtp_server = "smtp_server";
inline constexpr const char* smtp_port = "smtp_port";
inline constexpr const char* smtp_tls = "smtp_tls";
inline constexpr const char* smtp_ssl = "smtp_ssl";
inline constexpr const char* smtp_username = "smtp_username";
inline constexpr const char* smtp_password_encrypted = "smtp_password_encrypted";
inline constexpr const char* smtp_from_email = "smtp_from_email";
inline constexpr const char* smtp_from_name = "smtp_from_name";
inline constexpr const char* smtp_skip_ssl_verify = "smtp_skip_ssl_verify";
inline constexpr const char* email_auth_method = "email_auth_method";
inline constexpr const char* oauth_email = "oauth_email";
inline constexpr const char* oauth_authorized_at = "oauth_authorized_at";
inline constexpr const char* email_default_subject = "email_default_subject";
inline constexpr const char* email_signature = "email_signature";
inline constexpr const char* email_send_format = "email_send_format";
inline constexpr const char* email_zip_attachments = "email_zip_attachments";
inline constexpr const char* email_address_book = "email_address_book";
inline constexpr const char* email_address_book_jst_excluded = "email_address_book_jst_excluded";
inline constexpr const char* email_last_sent_to = "email_last_sent_to";
inline constexpr const char* jst_report_email_last_to = "jst_report_email_last_to";
// Microsoft Graph's address, and a PEM file of CA certificates that mail connections (SMTP and Graph)
// trust besides the system's (a server with a private CA, the tests' doubles).
inline constexpr const char* graph_base_url = "graph_base_url";
inline constexpr const char* mail_ca_file = "mail_ca_file";
// Deployment values: the relay mail account (a Fernet token and the inputs of its key) and the maker's
// data in the e-mail footer.
inline constexpr const char* mail_relay = "mail_relay";
inline constexpr const char* email_footer = "email_footer";
// OAuth deployment values (absent or empty: the built-in endpoint, no client id), and a PEM file of
// CA certificates trusted besides the system's for the token endpoints (a private test installation).
inline constexpr const char* oauth_office365_client_id = "oauth_office365_client_id";
inline constexpr const char* oauth_office365_authorize_url = "oauth_office365_authorize_url";
inline constexpr const char* oauth_office365_token_url = "oauth_office365_token_url";
inline constexpr const char* oauth_office365_graph_endpoint = "oauth_office365_graph_endpoint";
inline constexpr const char* oauth_gmail_client_id = "oauth_gmail_client_id";
inline constexpr const char* oauth_gmail_client_secret = "oauth_gmail_client_secret";
inline constexpr const char* oauth_gmail_authorize_url = "oauth_gmail_authorize_url";
inline constexpr const char* oauth_gmail_token_url = "oauth_gmail_token_url";
inline constexpr const char* oauth_gmail_smtp_server = "oauth_gmail_smtp_server";
inline constexpr const char* oauth_ca_file = "oauth_ca_file";

// Password
inline constexpr const char* password_enabled = "password_enabled";
inline constexpr const char* password_hash = "password_hash";
inline constexpr const char* password_salt = "password_salt";
inline constexpr const char* password_recovery_hash = "password_recovery_hash";
inline constexpr const char* password_min_length = "password_min_length";

// Status appearance
inline constexpr const char* bold_status_icons = "bold_status_icons";
inline constexpr const char* nowa_status = "nowa_status";
inline constexpr const char* custom_statuses = "custom_statuses";
inline constexpr const char* custom_icon_glyphs = "custom_icon_glyphs";
inline constexpr const char* custom_status_assignments = "custom_status_assignments";

// Support, security and the window
inline constexpr const char* remote_help = "remote_help";
inline constexpr const char* guides_base_url = "guides_base_url";
inline constexpr const char* stored_secret_salt = "stored_secret_salt";
inline constexpr const char* request_signing_key = "request_signing_key";
inline constexpr const char* minimize_to_tray_on_close = "minimize_to_tray_on_close";
inline constexpr const char* window_geometry = "window_geometry";
inline constexpr const char* table_column_widths = "table_column_widths";
inline constexpr const char* table_hidden_columns = "table_hidden_columns";
inline constexpr const char* saved_filters = "saved_filters";

// Shared data folder
inline constexpr const char* data_folder_path = "data_folder_path";
inline constexpr const char* workstation_name = "workstation_name";
inline constexpr const char* netdb_local_cache_path = "netdb_local_cache_path";
inline constexpr const char* netdb_claim_expiry_seconds = "netdb_claim_expiry_seconds";

// Keys of older versions, only reported at start
inline constexpr const char* netdb_enabled = "netdb_enabled";
inline constexpr const char* netdb_path = "netdb_path";
inline constexpr const char* netdb_workstation_name = "netdb_workstation_name";
inline constexpr const char* netdb_local_first = "netdb_local_first";

// Fields of the remote_help group
namespace remote_help_field {
inline constexpr const char* relay_host = "relay_host";
inline constexpr const char* relay_key = "relay_key";
inline constexpr const char* support_email = "support_email";
inline constexpr const char* enabled = "enabled";
inline constexpr const char* osticket_topic_id = "osticket_topic_id";
inline constexpr const char* support_ticket_url = "support_ticket_url";
inline constexpr const char* close_ticket_url = "close_ticket_url";
} // namespace remote_help_field

// Fields of the mail_relay group
namespace mail_relay_field {
inline constexpr const char* data = "data";
inline constexpr const char* pepper = "pepper";
inline constexpr const char* component = "component";
} // namespace mail_relay_field

// Fields of the email_footer group
namespace email_footer_field {
inline constexpr const char* tagline = "tagline";
inline constexpr const char* website_url = "website_url";
inline constexpr const char* contact_email = "contact_email";
inline constexpr const char* phone = "phone";
} // namespace email_footer_field

} // namespace mirelund::setting_key
