#pragma once
// Delivers one message (HTML body with a plain-text alternative, optional attachments and Cc) by SMTP
// submission or through Microsoft Graph's sendMail, and tests a transport configuration without
// sending. Every call receives the whole transport configuration as an SMTPConfig map, opens and
// closes its own connection and returns a result map; nothing is thrown and nothing retried. Calls
// block up to their time limits: run them on a worker thread.
//
// TLS certificates and host names are always verified (a CA file from the settings may be trusted
// besides the system's); a password or token is never sent over a connection without TLS, except to a
// loopback address.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace mirelund {

class ConfigManager;

// Keys: server, port (587), ssl (false), tls (true), username, password, from_email, from_name,
// reply_to, skip_ssl_verify (false), auth_method (none, "xoauth2" or "graph_api"), oauth_provider.
using SMTPConfig = QVariantMap;
// success (bool), error (text, null on success), message_id (always null).
using EmailSendResult = QVariantMap;
// success (bool), error (text, null on success), server_info (text on success, null on failure).
using SMTPTestResult = QVariantMap;

// The access token of an OAuth provider ("office365" or "gmail"); on failure nothing, with the text
// for the user in *error. The re-authorisation text (REAUTHORIZATION_REQUIRED_TEXT) is passed on as it
// stands; any other text is reported as an unexpected failure of the route.
using AccessTokenSource = std::function<std::optional<QString>(const QString& provider, QString* error)>;

inline const QString REAUTHORIZATION_REQUIRED_TEXT =
    QStringLiteral("Autoryzacja wygasła. Otwórz Ustawienia > Poczta e-mail i autoryzuj ponownie.");
inline const QString GRAPH_TOKEN_EXPIRED_TEXT =
    QStringLiteral("Token wygasł. Otwórz Ustawienia > Poczta e-mail i autoryzuj ponownie.");

inline constexpr const char* DEFAULT_GRAPH_BASE_URL = "https://graph.microsoft.com";
inline constexpr int CONNECT_TIMEOUT = 30;
// Graph takes a message with its attachments inline up to about 4 MB of request; larger ones need
// an upload session, which this sender does not open.
inline constexpr qint64 GRAPH_MAX_REQUEST_BYTES = 4 * 1024 * 1024;

namespace smtp_key {
inline constexpr const char* server = "server";
inline constexpr const char* port = "port";
inline constexpr const char* ssl = "ssl";
inline constexpr const char* tls = "tls";
inline constexpr const char* username = "username";
inline constexpr const char* password = "password";
inline constexpr const char* from_email = "from_email";
inline constexpr const char* from_name = "from_name";
inline constexpr const char* reply_to = "reply_to";
inline constexpr const char* skip_ssl_verify = "skip_ssl_verify";
inline constexpr const char* auth_method = "auth_method";
inline constexpr const char* oauth_provider = "oauth_provider";
} // namespace smtp_key

struct EmailSenderOptions
{
    AccessTokenSource access_tokens;
    QString graph_base_url = QString::fromLatin1(DEFAULT_GRAPH_BASE_URL);
    QString ca_file; // PEM of CA certificates trusted besides the system's; empty: the system's only
    int connect_timeout = CONNECT_TIMEOUT; // seconds, for the connect and every later wait on SMTP
    int graph_send_timeout = 30;
    int graph_test_timeout = 15;
};

// The options the settings give (Graph address, CA file), with the program's token source.
EmailSenderOptions email_sender_options(const ConfigManager& config, AccessTokenSource access_tokens);

class EmailSender
{
public:
    explicit EmailSender(EmailSenderOptions options = {});

    // `to` and `cc`: one address or several separated by commas, each bare or "Name <address>".
    // Attachment paths that name no regular file are skipped; nullopt or an empty list: no attachments.
    EmailSendResult send_email(const SMTPConfig& smtp_config, const QString& to, const QString& subject,
                               const QString& body_html, const std::optional<QStringList>& attachments = std::nullopt,
                               const QString& cc = QString()) const;
    SMTPTestResult test_connection(const SMTPConfig& smtp_config) const;

    EmailSendResult _send_via_graph(const SMTPConfig& smtp_config, const QString& to, const QString& subject,
                                    const QString& body_html, const std::optional<QStringList>& attachments,
                                    const QString& cc) const;
    SMTPTestResult _test_via_graph(const SMTPConfig& smtp_config) const;

    // The plain-text alternative of an HTML body: br and </p> become line breaks, other tags go, three
    // or more line breaks become two, the ends are trimmed. Entities stay as they are.
    static QString _strip_html(const QString& html);

private:
    struct SmtpRun;
    EmailSenderOptions _options;
};

} // namespace mirelund
