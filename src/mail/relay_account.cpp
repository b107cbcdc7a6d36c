/*
 * Reads the relay SMTP account and builds the mail footer from the settings. For the relay, a
 * Fernet key is derived by PBKDF2 from the stored component and pepper, the stored token is
 * decrypted, and each JSON member is checked before an SMTPConfig is filled. _encrypt_relay_data
 * is the inverse path that produces such a token, with the same key derivation and member names.
 * The footer joins escaped settings values into one HTML table cell.
 */
#include "mail/relay_account.h"

#include "security/secret_cipher.h"
#include "utils/config_manager.h"
#include "utils/json.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

namespace mirelund {

Q_LOGGING_CATEGORY(lcRelay, "mail.relay_account")

namespace {

constexpr int RELAY_KEY_ITERATIONS = 150000;

// Gives an empty string when the group is not an object, or the field is absent or not a string,
// so callers treat all of these as "not configured".
QString group_field(const ConfigManager& config, const char* group, const char* field)
{
    const Json g = config.get(group);
    return g.is_object() && g.contains(field) && g[field].is_string() ? qstr(g[field].get<std::string>()) : QString();
}

// "+48221234567" -> "+48 221 23 45 67": the last nine digits in groups of three, two, two and two;
// any other form as it stands.
QString phone_text(const QString& phone)
{
    // The country code is whatever 1 to 3 digits precede the last nine, so only 10 to 12 digits
    // after "+" match. The pattern is static, so it is compiled once.
    static const QRegularExpression form(QStringLiteral("^\\+(\\d{1,3})(\\d{3})(\\d{2})(\\d{2})(\\d{2})$"));
    const auto m = form.match(phone);
    if (!m.hasMatch())
        return phone;
    return QStringLiteral("+%1 %2 %3 %4 %5")
        .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5));
}

} // namespace

QByteArray _derive_relay_key(const QString& component, const QString& pepper)
{
    // A Fernet key must be 32 raw bytes in URL-safe Base64; any other length or alphabet would not
    // give a usable key.
    return security::pbkdf2_sha256(component.toUtf8(), pepper.toUtf8(), RELAY_KEY_ITERATIONS, 32)
        .toBase64(QByteArray::Base64UrlEncoding);
}

QByteArray _encrypt_relay_data(const QString& server, int port, const QString& user, const QString& password,
                               const QString& component, const QString& pepper)
{
    // These short member names are the ones get_relay_smtp_config checks, so renaming one on
    // either side makes a token unreadable.
    const Json plain = {{"s", ustr(server)}, {"p", port}, {"u", ustr(user)}, {"pw", ustr(password)}};
    return security::Fernet(_derive_relay_key(component, pepper)).encrypt(QByteArray::fromStdString(plain.dump()));
}

std::optional<SMTPConfig> get_relay_smtp_config(const ConfigManager& config, QString* error)
{
    const auto failed = [&](const QString& text) -> std::optional<SMTPConfig> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    using namespace setting_key;
    // Only the token is trimmed. Pepper and component are used exactly as stored, because any
    // change to them yields another key.
    const QString data = group_field(config, mail_relay, mail_relay_field::data).trimmed();
    const QString pepper = group_field(config, mail_relay, mail_relay_field::pepper);
    const QString component = group_field(config, mail_relay, mail_relay_field::component);
    if (data.isEmpty() || pepper.isEmpty() || component.isEmpty())
        return failed(QStringLiteral("Relay credentials not configured"));
    const QString cannot = QStringLiteral("Cannot decrypt relay credentials: ");
    const std::optional<QByteArray> plain =
        security::Fernet(_derive_relay_key(component, pepper)).decrypt(data.toLatin1());
    if (!plain)
        return failed(cannot + QStringLiteral("invalid token (other key inputs, or damaged or altered data)"));
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so fails the check below.
    const Json account = Json::parse(plain->constBegin(), plain->constEnd(), nullptr, false);
    if (!account.is_object())
        return failed(cannot + QStringLiteral("the content is not a JSON object"));
    for (const char* member : {"s", "u", "pw"})
        if (!account.contains(member) || !account[member].is_string())
            return failed(cannot + QStringLiteral("member \"%1\" missing").arg(QLatin1String(member)));
    // The port is checked apart from the others because it must be an integer, not a string.
    if (!account.contains("p") || !account["p"].is_number_integer())
        return failed(cannot + QStringLiteral("member \"p\" missing"));

    const QString user = qstr(account["u"].get<std::string>());
    SMTPConfig relay;
    relay[smtp_key::server] = qstr(account["s"].get<std::string>());
    relay[smtp_key::port] = account["p"].get<int>();
    // Implicit TLS from the first byte rather than STARTTLS.
    relay[smtp_key::tls] = false;
    relay[smtp_key::ssl] = true;
    relay[smtp_key::username] = user;
    relay[smtp_key::password] = qstr(account["pw"].get<std::string>());
    // The login user also serves as the sender address.
    relay[smtp_key::from_email] = user;
    relay[smtp_key::from_name] = QStringLiteral("Mirelund");
    relay[smtp_key::skip_ssl_verify] = false;
    qCInfo(lcRelay).noquote()
        << QStringLiteral("[RELAY] relay account read for %1").arg(relay[smtp_key::server].toString());
    return relay;
}

QString get_email_footer(const ConfigManager& config)
{
    using namespace setting_key;
    const auto field = [&](const char* name) {
        // simplified() collapses whitespace runs to single spaces before HTML escaping.
        return group_field(config, email_footer, name).simplified().toHtmlEscaped();
    };
    const QString tagline = field(email_footer_field::tagline);
    const QString site = field(email_footer_field::website_url);
    const QString contact = field(email_footer_field::contact_email);
    // Spaces are removed so the tel: link holds digits only and phone_text can match. For example,
    // "+48 22 123 45 67" becomes "+48221234567" and is shown as "+48 221 23 45 67".
    const QString phone = group_field(config, email_footer, email_footer_field::phone).remove(QLatin1Char(' '));
    // The host is taken from the raw URL, not the escaped one, so escaping cannot change what QUrl
    // parses.
    const QString domain = QUrl(group_field(config, email_footer, email_footer_field::website_url).trimmed()).host();
    const QString link_style = QStringLiteral("color:#666;text-decoration:none;");
    const QString separator = QStringLiteral(" \u00B7 ");
    const QStringList items = {
        QStringLiteral("<span style=\"font-weight:bold;color:#444;\">Mirelund</span>"),
        QStringLiteral("<span style=\"font-style:italic;color:#666;\">%1</span>").arg(tagline),
        QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(site, link_style, domain.toHtmlEscaped()),
        QStringLiteral("<a href=\"mailto:%1\" style=\"%2\">%1</a>").arg(contact, link_style),
        QStringLiteral("<a href=\"tel:%1\" style=\"%2\">%3</a>")
            .arg(phone.toHtmlEscaped(), link_style, phone_text(phone).toHtmlEscaped()),
    };
    return QStringLiteral(
               "<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\" width=\"80%\" "
               "style=\"border-collapse:collapse;margin-top:20px;\"><tr><td style=\"border-top:1px solid "
               "#ddd;padding-top:10px;font-size:12px;color:#999;font-family:Arial,Helvetica,sans-serif;\">") +
           items.join(separator) + QStringLiteral("</td></tr></table>");
}

} // namespace mirelund
