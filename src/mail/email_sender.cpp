/*
 * Sends mail and tests mail settings, either over SMTP through libcurl or through the Microsoft
 * Graph sendMail and me endpoints, chosen by the auth_method setting. On the SMTP path, send_email
 * checks the addresses and attachments, builds a mime::Message and hands it to smtp_exchange.
 * smtp_exchange runs one libcurl session per authentication mechanism through smtp_perform. A
 * Transcript fed by libcurl's debug trace records each command and its reply, so that classify can
 * put a failed session into a narrow Failure class. Every path ends in an Outcome, which
 * send_result or test_result turns into the QVariantMap the callers read. The Graph path instead
 * posts a JSON body with base64 attachments, using a bearer token from the program's token source.
 */
#include "mail/email_sender.h"

#include "mail/mime_message.h"
#include "utils/config_manager.h"
#include "utils/curl_support.h"
#include "utils/json.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>

namespace mirelund {

// Every log line below goes to this category, tagged [EMAIL], [OAUTH-SMTP] or [GRAPH].
Q_LOGGING_CATEGORY(lcEmailSender, "mail.email_sender")

namespace {

// ------------------------------------------------------------------ configuration map

QString text_of(const SMTPConfig& c, const char* key)
{
    // A missing key gives an invalid QVariant, whose text is empty, so callers treat absent and
    // empty settings alike.
    return c.value(QLatin1String(key)).toString();
}

// A key that is absent or holds a null value yields def; smtp_exchange relies on this so that a
// config without tls still gets STARTTLS.
bool flag_of(const SMTPConfig& c, const char* key, bool def)
{
    const QVariant v = c.value(QLatin1String(key));
    return v.isValid() && !v.isNull() ? v.toBool() : def;
}

// Anything that is not an integer from 1 to 65535 falls back to 587: "abc", 0 and 70000 all give
// 587, while "465" gives 465.
int port_of(const SMTPConfig& c)
{
    bool ok = false;
    const int port = c.value(QLatin1String(smtp_key::port)).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : 587;
}

// The sender address: from_email, else the user name.
QString sender_address(const SMTPConfig& c)
{
    // Both fields are trimmed, so a from_email of only spaces counts as empty and the user name is
    // used instead.
    const QString from = text_of(c, smtp_key::from_email).trimmed();
    return from.isEmpty() ? text_of(c, smtp_key::username).trimmed() : from;
}

// Decides whether a host names this machine, the only case in which smtp_exchange lets credentials
// go over an unencrypted connection. Besides the name localhost, only IP literals count, because
// names are not resolved here.
bool is_loopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true; // libcurl resolves it to the loopback addresses itself
    // A bracketed IPv6 literal such as [::1] loses its brackets before parsing, so it is
    // recognised like ::1.
    QString literal = host;
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    const QHostAddress address(literal);
    // A text that is not an IP address gives a null QHostAddress and therefore false.
    return !address.isNull() && address.isLoopback();
}

// ------------------------------------------------------------------ outcomes

enum class Failure { None, Auth, Smtp, Network, Reauth, Unexpected, Invalid };

// The result of one send or test before it becomes a map. Kind None means success, and text holds
// the bare detail that error_text prefixes later.
struct Outcome
{
    Failure kind = Failure::None;
    QString text;
    QStringList refused; // recipients refused while others took the message
};

// Builds a failure with no refused recipients; a success is a default-constructed Outcome instead.
Outcome fail(Failure kind, const QString& text)
{
    return {kind, text, {}};
}

// The prefixes of the failure classes, per operation.
struct ErrorPrefixes
{
    const char* auth;
    const char* smtp;
    const char* network;
};
// Prefixes for a send; error_text puts them in front of Auth, Smtp and Network texts only.
constexpr ErrorPrefixes SEND_PREFIXES{"Błąd uwierzytelnienia SMTP: ", "Błąd SMTP: ", "Błąd połączenia: "};
// A connection test uses its own wording for the auth and network classes.
constexpr ErrorPrefixes TEST_PREFIXES{"Błąd uwierzytelnienia: ", "Błąd SMTP: ", "Nie można połączyć: "};

// Turns an Outcome into the error value of a result map. Success gives a null QVariant. Auth,
// Smtp, Network and Unexpected get a prefixed text. Reauth and Invalid keep their text as it is,
// because it is already complete: the token source's re-authorisation text or a message built in
// this file. For example, an Smtp failure with the text "550 no such user" becomes the send SMTP
// prefix followed by that text.
QVariant error_text(const Outcome& o, const ErrorPrefixes& prefixes)
{
    switch (o.kind) {
    case Failure::None:
        return QVariant();
    case Failure::Auth:
        return QString::fromUtf8(prefixes.auth) + o.text;
    case Failure::Smtp:
        return QString::fromUtf8(prefixes.smtp) + o.text;
    case Failure::Network:
        return QString::fromUtf8(prefixes.network) + o.text;
    case Failure::Unexpected:
        return QStringLiteral("Nieoczekiwany błąd: ") + o.text;
    // These two cases fall through to the unprefixed text after the switch, so a Reauth text stays
    // equal to the text it was built from.
    case Failure::Reauth:
    case Failure::Invalid:
        break;
    }
    return o.text;
}

// message_id is always null here. refused_recipients appears only when some recipients were
// refused while the message still went out; this is the key the send thread's judge_send_result
// reads.
EmailSendResult send_result(const Outcome& o)
{
    EmailSendResult r{{QStringLiteral("success"), o.kind == Failure::None},
                      {QStringLiteral("error"), error_text(o, SEND_PREFIXES)},
                      {QStringLiteral("message_id"), QVariant()}};
    if (!o.refused.isEmpty())
        r[QStringLiteral("refused_recipients")] = o.refused;
    return r;
}

// server_info is filled only on success, so a failed test carries no server text even when one was
// passed in.
SMTPTestResult test_result(const Outcome& o, const QString& server_info)
{
    return {{QStringLiteral("success"), o.kind == Failure::None},
            {QStringLiteral("error"), error_text(o, TEST_PREFIXES)},
            {QStringLiteral("server_info"), o.kind == Failure::None ? QVariant(server_info) : QVariant()}};
}

// An access token from the program's source; the re-authorisation text passes on as it stands.
std::optional<QString> access_token(const AccessTokenSource& source, const QString& provider, Outcome& failure,
                                    Failure other_kind)
{
    // With no source configured, the failure takes other_kind, which every caller in this file
    // passes as Unexpected.
    if (!source) {
        failure = fail(other_kind, QStringLiteral("OAuth token source not available"));
        return std::nullopt;
    }
    QString error;
    std::optional<QString> token = source(provider, &error);
    // An empty token counts as no token. When the source gave no error text, the detail becomes
    // "no access token".
    if (!token || token->isEmpty()) {
        if (error.isEmpty())
            error = QStringLiteral("no access token");
        // Only an error exactly equal to REAUTHORIZATION_REQUIRED_TEXT becomes Reauth, so
        // error_text passes it on unprefixed and callers can still recognise it.
        failure = fail(error == REAUTHORIZATION_REQUIRED_TEXT ? Failure::Reauth : other_kind, error);
        return std::nullopt;
    }
    return token;
}

// ------------------------------------------------------------------ addresses and files

struct Addresses
{
    // Parsed mailboxes for each header. to and cc also become the SMTP envelope recipients;
    // reply_to stays a header only.
    std::vector<mime::Mailbox> to;
    std::vector<mime::Mailbox> cc;
    std::vector<mime::Mailbox> reply_to;
};

// Refuses a text that would break out of its header (a line break) or holds no usable address.
std::optional<Addresses> parse_addresses(const QString& to, const QString& cc, const QString& reply_to,
                                         Outcome& failure)
{
    Addresses a;
    QString bad;
    // Fills failure with the piece of text that split_addresses reported in bad. It returns
    // nullopt, so each check below can return its call directly.
    const auto invalid = [&] {
        failure = fail(Failure::Invalid, QStringLiteral("Nieprawidłowy adres e-mail: „%1”.").arg(bad));
        return std::nullopt;
    };
    // The three lists are checked in turn and the first failure stops parsing, so a bad cc is
    // reported even when to is valid.
    auto parsed = mime::split_addresses(to, &bad);
    if (!parsed)
        return invalid();
    a.to = *parsed;
    // parsed is reused: the assignment inside the condition both stores the next list and tests
    // it.
    if (!(parsed = mime::split_addresses(cc, &bad)))
        return invalid();
    a.cc = *parsed;
    if (!(parsed = mime::split_addresses(reply_to, &bad)))
        return invalid();
    a.reply_to = *parsed;
    return a;
}

// The listed paths that name regular files, each checked to open; nothing when one of them cannot be
// read. The contents are read while the message goes out.
std::optional<std::vector<mime::Attachment>> read_attachments(const std::optional<QStringList>& paths, QString* error)
{
    std::vector<mime::Attachment> files;
    // A missing list (nullopt) means no attachments, not an error.
    if (!paths)
        return files;
    for (const QString& path : *paths) {
        const QFileInfo info(path);
        // A path that is not a regular file, such as a file deleted since the list was made or a
        // directory, is skipped here without an error.
        if (!info.isFile())
            continue;
        // Each file is opened now, so an unreadable file gives one clear error before any
        // connection is made. The handle closes when file leaves scope; the contents are read
        // later, by the message stream or by the Graph path.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return std::nullopt;
        }
        // The message shows the name without its directory; the full path is kept for reading.
        files.push_back({info.fileName(), path});
    }
    return files;
}

// ------------------------------------------------------------------ libcurl

// Verification always on; the settings' CA file is trusted besides the system's.
void secure_transport(CURL* h, const EmailSenderOptions& options, const QByteArray& ca_file, CurlSilence& silence,
                      char* error_buffer)
{
    // NOSIGNAL stops libcurl from using signals for its timeouts, which matters because sends run
    // on a worker thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // VERIFYHOST 2 requires the certificate name to match the host. Both checks are set
    // unconditionally, so no setting turns verification off.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.constData());
    // The timeout is in whole seconds. smtp_perform also uses it as the wait for each server
    // reply, and as the silence limit.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout));
    // curl_error_text later reads the watch's exceeded flag to tell a stalled transfer from other
    // aborts.
    silence.install(h);
    // libcurl writes its detailed error into this buffer. It must hold CURL_ERROR_SIZE bytes and
    // live until curl_easy_perform returns; both callers keep it on their stack.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
}

QString curl_error_text(CURLcode code, const char* buffer, const CurlSilence& silence)
{
    // An abort by callback counts as a timeout only when the silence watch fired; a limit of 30 s
    // gives "timed out (no data for 30 s)".
    if (code == CURLE_ABORTED_BY_CALLBACK && silence.exceeded)
        return QStringLiteral("timed out (no data for %1 s)").arg(silence.limit.count());
    const QString detail = QString::fromUtf8(buffer);
    const QString text = QString::fromUtf8(curl_easy_strerror(code));
    // libcurl's generic text comes first, followed by the buffer's detail after a colon when there
    // is one.
    return detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
}

// TLS handshake, certificate and engine errors. classify reports these as network failures, not
// SMTP ones.
bool is_tls_failure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return true;
    default:
        return false;
    }
}

// ------------------------------------------------------------------ SMTP transcript

// What passed on the SMTP connection, read from libcurl's protocol trace: each command (SASL
// exchanges and credentials left out) and the server's reply to it.
struct Reply
{
    // The three-digit reply code; 0 when the line did not start with digits.
    int code = 0;
    QString text; // lines after the code, joined by line breaks
    // The command this reply answered, as it was sent, except that an AUTH command keeps only its
    // mechanism.
    QByteArray command;
};

struct Transcript
{
    // Incoming trace bytes after the last line break, held until the rest of the line arrives.
    QByteArray partial_in;
    // Lines of a multi-line reply, gathered until its last line.
    QStringList reply_lines;
    // The last command sent; each reply is matched to it.
    QByteArray command;
    // The address of the last RCPT TO, paired with its reply when that reply is a refusal.
    QString rcpt;
    // True from an AUTH command until a reply other than 334. While it is true, outgoing lines are
    // SASL answers and are not recorded.
    bool in_sasl = false;
    QByteArray auth_mechanism; // of the last AUTH command sent
    // Mechanisms from the AUTH line of a successful EHLO reply, upper-cased. smtp_exchange keeps
    // only these for a retry.
    QStringList advertised_auth;
    std::vector<Reply> replies;
    std::vector<std::pair<QString, Reply>> refused;
    // RCPT replies below 400. classify fails the send on refusals only when this count is zero.
    int accepted_rcpts = 0;

    void sent(const QByteArray& line)
    {
        // Lines sent during SASL carry credentials. They leave command unchanged, so the replies
        // that follow stay attributed to the AUTH command.
        if (in_sasl)
            return; // a SASL answer: credentials
        const QByteArray upper = line.toUpper();
        if (upper.startsWith("AUTH ")) {
            // Keeps only the mechanism and drops any initial response on the line: "AUTH PLAIN
            // abc=" gives PLAIN and is recorded as "AUTH PLAIN".
            auth_mechanism = upper.mid(5).split(' ').value(0);
            command = "AUTH " + auth_mechanism;
            in_sasl = true;
            return;
        }
        command = line;
        if (upper.startsWith("RCPT TO:")) {
            const qsizetype open = line.indexOf('<');
            const qsizetype close = line.lastIndexOf('>');
            rcpt = QString::fromUtf8(open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : line.mid(8));
        }
    }

    void received(const QByteArray& line)
    {
        // In "250-SIZE 1000" the code is 250 and the text starts after the fourth character. A
        // hyphen at index 3 means more lines follow, so a reply is complete only at a line like
        // "250 OK".
        const int code = line.left(3).toInt();
        reply_lines << QString::fromUtf8(line.mid(4));
        if (line.size() > 3 && line[3] == '-')
            return;
        Reply reply{code, reply_lines.join(QLatin1Char('\n')), command};
        reply_lines.clear();
        // Only a successful EHLO reply is searched for the AUTH extension, in both the "AUTH " and
        // the "AUTH=" forms; a later matching line replaces an earlier one.
        if (command.toUpper().startsWith("EHLO") && code == 250)
            for (const QString& l : QString(reply.text).split(QLatin1Char('\n'))) {
                const QString upper = l.toUpper().trimmed();
                if (upper.startsWith(QLatin1String("AUTH ")) || upper.startsWith(QLatin1String("AUTH=")))
                    advertised_auth = upper.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            }
        // A 334 continues the SASL exchange. Any other code ends it, so the next line sent is
        // recorded again.
        if (in_sasl && code != 334)
            in_sasl = false;
        // Every RCPT reply counts as either refused (400 and above) or accepted.
        if (command.toUpper().startsWith("RCPT")) {
            if (code >= 400)
                refused.emplace_back(rcpt, reply);
            else
                ++accepted_rcpts;
        }
        replies.push_back(reply);
    }

    // The last reply to a command that begins with `verb`, or none.
    const Reply* reply_to(const char* verb, int min_code = 0) const
    {
        // Searches from the newest reply back, so after repeated commands the latest reply wins.
        // min_code 400 limits the search to error replies.
        for (auto it = replies.rbegin(); it != replies.rend(); ++it)
            if (it->command.toUpper().startsWith(verb) && it->code >= min_code)
                return &*it;
        return nullptr;
    }

    // The last reply with exactly this code to a command that begins with `verb`, or none.
    const Reply* reply_coded(const char* verb, int code) const
    {
        // classify and smtp_exchange use this to find the 334 in which an XOAUTH2 server sends its
        // error details before refusing.
        for (auto it = replies.rbegin(); it != replies.rend(); ++it)
            if (it->command.toUpper().startsWith(verb) && it->code == code)
                return &*it;
        return nullptr;
    }

    QString refused_text() const
    {
        QStringList parts;
        for (const auto& [address, reply] : refused)
            parts << QStringLiteral("%1 (%2 %3)").arg(address).arg(reply.code).arg(reply.text);
        return parts.join(QStringLiteral("; "));
    }

    static int trace(CURL*, curl_infotype type, char* data, size_t size, void* user)
    {
        auto* t = static_cast<Transcript*>(user);
        // Incoming protocol text can arrive split across calls. It is buffered, and only whole
        // lines are passed on, trimmed of the carriage return before the line break.
        if (type == CURLINFO_HEADER_IN) {
            t->partial_in.append(data, static_cast<qsizetype>(size));
            qsizetype end;
            while ((end = t->partial_in.indexOf('\n')) >= 0) {
                t->received(t->partial_in.left(end).trimmed());
                t->partial_in.remove(0, end + 1);
            }
        } else if (type == CURLINFO_HEADER_OUT) {
            // One outgoing chunk can hold several lines; each non-blank one is recorded as sent.
            for (const QByteArray& line : QByteArray(data, static_cast<qsizetype>(size)).split('\n'))
                if (!line.trimmed().isEmpty())
                    t->sent(line.trimmed());
        }
        return 0;
    }
};

// The message handed to libcurl's upload. A password that was configured but never used (the server
// offered no AUTH) stops the upload before the first byte: the message does not go out unauthenticated.
struct Upload
{
    // Streams the message from its first byte; a new stream is made for each session.
    std::unique_ptr<mime::MessageStream> stream;
    bool started = false;
    bool needs_auth = false;
    // Points into the session's Transcript, so the read callback can see whether an AUTH command
    // went out.
    const Transcript* transcript = nullptr;
    bool stopped_unauthenticated = false;
    QString read_error; // an attachment that could not be read on the way

    static size_t read(char* buffer, size_t size, size_t count, void* user)
    {
        auto* u = static_cast<Upload*>(user);
        // On the first call for message data, the transcript shows whether AUTH was sent. If
        // credentials were configured but none were sent, the upload aborts and no byte of the
        // message reaches the server.
        if (!u->started && u->needs_auth && u->transcript->auth_mechanism.isEmpty()) {
            u->stopped_unauthenticated = true;
            return CURL_READFUNC_ABORT;
        }
        u->started = true;
        const qint64 n = u->stream->read(buffer, static_cast<qint64>(size * count));
        // A negative count means the stream failed, for example while reading an attachment. The
        // error is kept for classify, which reports it as a network failure.
        if (n < 0) {
            u->read_error = u->stream->error();
            return CURL_READFUNC_ABORT;
        }
        return static_cast<size_t>(n);
    }
};

// Reported when credentials were configured but no AUTH command was ever sent.
const QString NO_AUTH_EXTENSION = QStringLiteral("SMTP AUTH extension not supported by server.");

struct SmtpRequest
{
    QString host;
    int port = 587;
    // implicit_tls selects the smtps scheme; starttls matters only without it.
    bool implicit_tls = false;
    bool starttls = true;
    QString user;
    QString password;
    std::optional<QString> bearer; // XOAUTH2
    QStringList mechanisms;        // allowed password mechanisms, in order of preference
    // A message to send; none: a connection test (NOOP).
    const mime::Message* message = nullptr;
    // Sent as MAIL FROM in angle brackets; empty for a test.
    QString envelope_from;
    QStringList recipients;
};

struct SmtpAttempt
{
    CURLcode code = CURLE_OK;
    QString error;
    Transcript transcript;
    bool stopped_unauthenticated = false;
    QString read_error;
};

// Runs one libcurl SMTP session for the request and returns what happened without judging it: the
// libcurl code and text, the transcript, and the upload's flags. The retry loop in smtp_exchange
// and classify decide what the session means.
SmtpAttempt smtp_perform(const EmailSenderOptions& options, const SmtpRequest& request)
{
    ensure_curl_global();
    SmtpAttempt attempt;
    CurlEasy easy;
    // A handle that cannot be made is reported as CURLE_FAILED_INIT with an empty transcript,
    // which classify turns into a network failure because no replies were recorded.
    if (!easy.handle) {
        attempt.code = CURLE_FAILED_INIT;
        attempt.error = QStringLiteral("curl_easy_init failed");
        return attempt;
    }
    CURL* h = easy.handle;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    // The silence limit equals the connect timeout, so a connection that stays idle that long is
    // aborted.
    CurlSilence silence{std::chrono::seconds(options.connect_timeout)};
    const QByteArray ca_file = options.ca_file.toLocal8Bit();
    secure_transport(h, options, ca_file, silence, error_buffer);

    const QString host =
        request.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + request.host + QLatin1Char(']') : request.host;
    const QByteArray url = QStringLiteral("%1://%2:%3")
                               .arg(request.implicit_tls ? QStringLiteral("smtps") : QStringLiteral("smtp"), host)
                               .arg(request.port)
                               .toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Every reply of the server is awaited at most this long, as the connect is.
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(options.connect_timeout));
    // With smtps, TLS is implicit. Otherwise CURLUSESSL_ALL makes STARTTLS mandatory, and the
    // session fails with CURLE_USE_SSL_FAILED when the server does not offer it.
    if (!request.implicit_tls)
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(request.starttls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    // Verbose mode is what makes libcurl call the debug function that feeds the transcript.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Transcript::trace);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &attempt.transcript);

    const QByteArray user = request.user.toUtf8();
    const QByteArray password = request.password.toUtf8();
    const QByteArray bearer = request.bearer.value_or(QString()).toUtf8();
    QByteArray login_options;
    // XOAUTH2 sends the user name together with the bearer token. A password login is set up only
    // when both user and password are non-empty; otherwise no login is attempted.
    if (request.bearer) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, bearer.constData());
        login_options = "AUTH=XOAUTH2";
    } else if (!request.user.isEmpty() && !request.password.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        QByteArrayList parts;
        // The allowed mechanisms become a list such as "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN", and
        // libcurl picks from it among the mechanisms the server offers.
        for (const QString& m : request.mechanisms)
            parts << "AUTH=" + m.toLatin1();
        login_options = parts.join(';');
    }
    if (!login_options.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, login_options.constData());
        curl_easy_setopt(h, CURLOPT_SASL_IR, 1L); // the initial response travels with the AUTH command
    }
    // With credentials of either kind, the session must authenticate before a message or a test
    // counts as done.
    const bool needs_auth = !login_options.isEmpty();

    QByteArray noop_reply;
    Upload upload;
    upload.needs_auth = needs_auth;
    upload.transcript = &attempt.transcript;
    const QByteArray from = "<" + request.envelope_from.toUtf8() + ">";
    if (request.message) {
        // A new stream per attempt: a retry with another mechanism sends from the first byte again.
        upload.stream = std::make_unique<mime::MessageStream>(*request.message);
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
        // Each recipient goes into the RCPT list in angle brackets.
        for (const QString& r : request.recipients)
            easy.headers = curl_slist_append(easy.headers, ("<" + r.toUtf8() + ">").constData());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, easy.headers);
        // The message goes to the recipients the server takes; the refused ones are reported.
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &Upload::read);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    } else {
        // Without a message, the session sends NOOP after login, which exercises the connection,
        // TLS and authentication.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &curl_append_body); // the reply text, not stdout
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &noop_reply);
    }

    attempt.code = curl_easy_perform(h);
    attempt.stopped_unauthenticated = upload.stopped_unauthenticated;
    attempt.read_error = upload.read_error;
    // A test that ended well with credentials but never sent AUTH is marked like an upload stopped
    // before its first byte, so classify reports the missing AUTH extension.
    if (attempt.code != CURLE_OK)
        attempt.error = curl_error_text(attempt.code, error_buffer, silence);
    else if (!request.message && needs_auth && attempt.transcript.auth_mechanism.isEmpty())
        attempt.stopped_unauthenticated = true;
    return attempt;
}

// The failure an attempt ended in, by the narrowest class that fits.
Outcome classify(const SmtpAttempt& a, bool xoauth2)
{
    const Transcript& t = a.transcript;
    // Checks run from the most specific to the most general, and the first that fits wins. The
    // order is: missing AUTH, attachment read error, success, login refusal, STARTTLS, TLS or no
    // contact, refusal of MAIL, RCPT or DATA, any last error reply, then timeouts.
    if (a.stopped_unauthenticated)
        return fail(Failure::Smtp, NO_AUTH_EXTENSION);
    if (!a.read_error.isEmpty())
        return fail(Failure::Network, a.read_error);
    // A completed send can still have refused recipients. They are listed in the Outcome while its
    // kind stays None.
    if (a.code == CURLE_OK) {
        Outcome ok;
        for (const auto& [address, reply] : t.refused)
            ok.refused << QStringLiteral("%1 (%2 %3)").arg(address).arg(reply.code).arg(reply.text);
        return ok;
    }
    if (a.code == CURLE_LOGIN_DENIED) {
        // A login refused without any AUTH being sent means libcurl found no allowed mechanism
        // among those the server offered.
        if (t.auth_mechanism.isEmpty())
            return fail(Failure::Smtp, QStringLiteral("No suitable authentication method found."));
        // XOAUTH2: the server's error details came with its 334.
        const Reply* reply = xoauth2 ? t.reply_coded("AUTH", 334) : nullptr;
        if (!reply)
            reply = t.reply_to("AUTH", 400);
        return fail(Failure::Auth, reply ? reply->text : a.error);
    }
    // STARTTLS wanted but not offered, or EHLO refused (HELO offers no extensions at all).
    const bool ehlo_refused = a.code == CURLE_REMOTE_ACCESS_DENIED && t.reply_to("EHLO", 400);
    if (a.code == CURLE_USE_SSL_FAILED || ehlo_refused) {
        if (const Reply* r = t.reply_to("STARTTLS", 400))
            return fail(Failure::Smtp, QStringLiteral("STARTTLS refused: %1 %2").arg(r->code).arg(r->text));
        return fail(Failure::Smtp, QStringLiteral("STARTTLS extension not supported by server."));
    }
    // No reply at all means the server was never reached, so this is a network failure. This check
    // also guarantees that replies is non-empty for replies.back() below.
    if (is_tls_failure(a.code) || t.replies.empty())
        return fail(Failure::Network, a.error);
    if (const Reply* r = t.reply_to("MAIL", 400))
        return fail(Failure::Smtp, QStringLiteral("Sender address refused: %1 %2").arg(r->code).arg(r->text));
    // The send fails here only when every RCPT was refused; with some accepted, libcurl goes on
    // and the send ends in the success branch above.
    if (!t.refused.empty() && t.accepted_rcpts == 0)
        return fail(Failure::Smtp, QStringLiteral("Recipients refused: %1").arg(t.refused_text()));
    if (const Reply* r = t.reply_to("DATA", 400))
        return fail(Failure::Smtp, QStringLiteral("Message refused: %1 %2").arg(r->code).arg(r->text));
    // Falls back to the newest reply when it is an error; "421 closing" becomes an SMTP failure
    // with that text.
    if (const Reply& last = t.replies.back(); last.code >= 400)
        return fail(Failure::Smtp, QStringLiteral("%1 %2").arg(last.code).arg(last.text));
    if (a.code == CURLE_OPERATION_TIMEDOUT || a.code == CURLE_ABORTED_BY_CALLBACK)
        return fail(Failure::Network, a.error);
    // Whatever is left, such as a connection dropped after good replies, becomes an SMTP failure
    // quoting libcurl's text.
    return fail(Failure::Smtp, QStringLiteral("Connection unexpectedly closed (%1)").arg(a.error));
}

// Opens the connection, authenticates and (with a message) sends it. Password mechanisms are tried
// in the order CRAM-MD5, PLAIN, LOGIN as far as the server offers them; each refusal is followed by
// a new connection with the next one (the message only goes out once one has succeeded).
Outcome smtp_exchange(const EmailSenderOptions& options, const SMTPConfig& config, const mime::Message* message,
                      const QString& envelope_from, const QStringList& recipients)
{
    SmtpRequest request;
    request.host = text_of(config, smtp_key::server).trimmed();
    request.port = port_of(config);
    // ssl selects implicit TLS and then turns STARTTLS off. Otherwise tls defaults to true, so a
    // config with neither key uses STARTTLS.
    request.implicit_tls = flag_of(config, smtp_key::ssl, false);
    request.starttls = !request.implicit_tls && flag_of(config, smtp_key::tls, true);
    request.message = message;
    request.envelope_from = envelope_from;
    request.recipients = recipients;
    // Only letters, digits, dots, underscores, colons, hyphens and brackets may appear in the
    // host, which keeps spaces, slashes and other URL characters out of the URL built in
    // smtp_perform.
    static const QRegularExpression host_form(QStringLiteral("^[A-Za-z0-9._:\\[\\]-]+$"));
    if (request.host.isEmpty() || !host_form.match(request.host).hasMatch())
        return fail(Failure::Network,
                    QStringLiteral("no valid SMTP server name: \"%1\"").arg(mime::single_line(request.host)));
    // This setting only produces a warning; secure_transport never reads it.
    if (flag_of(config, smtp_key::skip_ssl_verify, false))
        qCWarning(lcEmailSender).noquote() << QStringLiteral(
            "[EMAIL] skip_ssl_verify is set, but certificates are always verified; give a CA file in the "
            "settings for a server with its own CA");

    // Only the exact value xoauth2 selects the token path.
    const bool xoauth2 = text_of(config, smtp_key::auth_method) == QLatin1String("xoauth2");
    const QString username = text_of(config, smtp_key::username);
    const QString password = text_of(config, smtp_key::password);
    const bool with_password = !xoauth2 && !username.isEmpty() && !password.isEmpty();
    if ((xoauth2 || with_password) && !request.implicit_tls && !request.starttls && !is_loopback(request.host))
        return fail(Failure::Smtp,
                    QStringLiteral("połączenie z %1 nie jest szyfrowane, więc hasło ani token nie zostaną wysłane. "
                                   "Wybierz szyfrowanie STARTTLS lub SSL/TLS.")
                        .arg(request.host));

    const QString provider = text_of(config, smtp_key::oauth_provider);
    if (xoauth2) {
        // XOAUTH2 logs in as the sender address: from_email, or else the user name.
        request.user = sender_address(config);
        qCInfo(lcEmailSender).noquote() << QStringLiteral("[OAUTH-SMTP] XOAUTH2 auth: provider=%1, server=%2:%3")
                                               .arg(provider, request.host)
                                               .arg(request.port);
        qCInfo(lcEmailSender).noquote() << "[OAUTH-SMTP] getting access token...";
        Outcome failure;
        // A token failure returns at once; it has kind Reauth when re-authorisation is needed, and
        // Unexpected otherwise.
        request.bearer = access_token(options.access_tokens, provider, failure, Failure::Unexpected);
        if (!request.bearer)
            return failure;
        qCInfo(lcEmailSender).noquote()
            << QStringLiteral("[OAUTH-SMTP] building XOAUTH2 string for email=%1").arg(request.user);
        qCInfo(lcEmailSender).noquote() << "[OAUTH-SMTP] sending AUTH XOAUTH2 command...";
    } else if (with_password) {
        request.user = username;
        request.password = password;
        // This order is the preference order passed to libcurl; the list shrinks as mechanisms are
        // refused.
        request.mechanisms = {QStringLiteral("CRAM-MD5"), QStringLiteral("PLAIN"), QStringLiteral("LOGIN")};
    }

    // Each pass opens a new connection. Only a password login refused after an AUTH was sent leads
    // to another pass; every other result, including an XOAUTH2 refusal, goes straight to
    // classify.
    for (;;) {
        const SmtpAttempt attempt = smtp_perform(options, request);
        const Transcript& t = attempt.transcript;
        if (xoauth2) {
            // The reply logged for XOAUTH2 is the 334 carrying the server's error details when
            // there is one, and otherwise the last AUTH reply.
            if (const Reply* r = t.reply_to("AUTH")) {
                const Reply* first = t.reply_coded("AUTH", 334);
                const Reply* shown = first ? first : r;
                qCInfo(lcEmailSender).noquote()
                    << QStringLiteral("[OAUTH-SMTP] AUTH response: code=%1, msg=%2").arg(shown->code).arg(shown->text);
                if (attempt.code == CURLE_LOGIN_DENIED)
                    qCCritical(lcEmailSender).noquote() << QStringLiteral("[OAUTH-SMTP] AUTH FAILED: code=%1, msg=%2")
                                                               .arg(shown->code)
                                                               .arg(shown->text);
                else if (r->code == 235)
                    qCInfo(lcEmailSender).noquote()
                        << QStringLiteral("[OAUTH-SMTP] XOAUTH2 auth OK: provider=%1, email=%2")
                               .arg(provider, request.user);
            }
        }
        // Drops the refused mechanism and keeps only the rest that the last EHLO advertised. With
        // CRAM-MD5, PLAIN and LOGIN allowed and a server offering PLAIN LOGIN, a refused PLAIN
        // leaves LOGIN for the next pass. When nothing is left, the refusal is classified.
        if (attempt.code == CURLE_LOGIN_DENIED && with_password && !t.auth_mechanism.isEmpty()) {
            request.mechanisms.removeAll(QString::fromLatin1(t.auth_mechanism));
            QStringList offered;
            for (const QString& m : request.mechanisms)
                if (t.advertised_auth.contains(m))
                    offered << m;
            request.mechanisms = offered;
            if (!offered.isEmpty())
                continue;
        }
        return classify(attempt, xoauth2);
    }
}

// ------------------------------------------------------------------ HTTPS (Graph)

struct HttpAnswer
{
    // Stays 0 when error is set.
    long status = 0;
    QByteArray body;
    QString error; // transport failure; empty when an answer came
};

// One HTTPS request with a bearer token: https only, no redirects (the token must not travel on).
HttpAnswer https_request(const EmailSenderOptions& options, const QString& url, const QString& token,
                         const QByteArray* json_body, int timeout_s)
{
    ensure_curl_global();
    HttpAnswer answer;
    CurlEasy easy;
    if (!easy.handle) {
        answer.error = QStringLiteral("curl_easy_init failed");
        return answer;
    }
    CURL* h = easy.handle;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    // A copy of the options carries the per-request timeout, so secure_transport's connect timeout
    // matches the silence limit.
    EmailSenderOptions timed = options;
    timed.connect_timeout = timeout_s;
    CurlSilence silence{std::chrono::seconds(timeout_s)};
    const QByteArray ca_file = options.ca_file.toLocal8Bit();
    secure_transport(h, timed, ca_file, silence, error_buffer);
    const QByteArray target = url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, target.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are not followed, so a 3xx comes back as a status and the bearer token goes only
    // to the given URL.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Also limits the whole request, which the SMTP sessions above do not set.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout_s));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &curl_append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    easy.headers = curl_slist_append(easy.headers, ("Authorization: Bearer " + token.toUtf8()).constData());
    // An empty Expect header stops libcurl from sending "Expect: 100-continue" on a large POST and
    // waiting for the server to reply before sending the body.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    if (json_body) {
        easy.headers = curl_slist_append(easy.headers, "Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The size is given explicitly, so exactly these bytes are sent rather than everything up
        // to the first zero byte.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_body->constData());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    const CURLcode code = curl_easy_perform(h);
    // A transport failure leaves status at 0. Any HTTP answer, 4xx and 5xx included, counts as
    // received and is judged by the caller.
    if (code != CURLE_OK) {
        answer.error = curl_error_text(code, error_buffer, silence);
        return answer;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

QString graph_url(const EmailSenderOptions& options, const char* path)
{
    QString base =
        options.graph_base_url.isEmpty() ? QString::fromLatin1(DEFAULT_GRAPH_BASE_URL) : options.graph_base_url;
    // Trailing slashes are dropped, so a base ending in "/" plus "/v1.0/me" gives no double slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String(path);
}

// The Graph recipient form: each mailbox becomes an emailAddress object, with a name only when one
// is given.
Json graph_recipients(const std::vector<mime::Mailbox>& boxes)
{
    Json list = Json::array();
    for (const mime::Mailbox& box : boxes) {
        Json address = {{"address", ustr(box.address)}};
        if (!box.name.isEmpty())
            address["name"] = ustr(box.name);
        list.push_back({{"emailAddress", address}});
    }
    return list;
}

QString graph_error_message(const QByteArray& body)
{
    // Parses without exceptions. A body that is not JSON, or has no error.message string, falls
    // back to its first 200 bytes.
    const Json parsed = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
        parsed["error"].contains("message") && parsed["error"]["message"].is_string())
        return qstr(parsed["error"]["message"].get<std::string>());
    return QString::fromUtf8(body.left(200));
}

// Empty when the member is missing or is not a string.
QString json_member(const Json& object, const char* key)
{
    return object.is_object() && object.contains(key) && object[key].is_string() ? qstr(object[key].get<std::string>())
                                                                                 : QString();
}

QString graph_provider(const SMTPConfig& config)
{
    const QString provider = text_of(config, smtp_key::oauth_provider);
    // An unset provider means office365.
    return provider.isEmpty() ? QStringLiteral("office365") : provider;
}

} // namespace

// ------------------------------------------------------------------ EmailSender

EmailSenderOptions email_sender_options(const ConfigManager& config, AccessTokenSource access_tokens)
{
    EmailSenderOptions options;
    options.access_tokens = std::move(access_tokens);
    const QString graph = config.get_string(setting_key::graph_base_url).trimmed();
    // Only a non-blank setting replaces the Graph base URL the options start with.
    if (!graph.isEmpty())
        options.graph_base_url = graph;
    options.ca_file = config.get_string(setting_key::mail_ca_file).trimmed();
    return options;
}

EmailSender::EmailSender(EmailSenderOptions options) : _options(std::move(options)) {}

EmailSendResult EmailSender::send_email(const SMTPConfig& smtp_config, const QString& to, const QString& subject,
                                        const QString& body_html, const std::optional<QStringList>& attachments,
                                        const QString& cc) const
{
    // Settings with graph_api go to Microsoft Graph; any other auth_method uses SMTP.
    if (text_of(smtp_config, smtp_key::auth_method) == QLatin1String("graph_api"))
        return _send_via_graph(smtp_config, to, subject, body_html, attachments, cc);

    Outcome failure;
    const std::optional<Addresses> addresses =
        parse_addresses(to, cc, text_of(smtp_config, smtp_key::reply_to), failure);
    if (!addresses)
        return send_result(failure);
    const QString from = sender_address(smtp_config);
    QString bad;
    const auto from_box = mime::split_addresses(from, &bad);
    // The sender must parse to exactly one mailbox. The error quotes the failing part, or the
    // whole sender text when split_addresses named none, as when it parsed into two addresses.
    if (!from_box || from_box->size() > 1)
        return send_result(fail(Failure::Invalid,
                                QStringLiteral("Nieprawidłowy adres e-mail: „%1”.").arg(bad.isEmpty() ? from : bad)));

    QString read_error;
    // Attachments are checked before any connection. An unreadable file fails the send as a
    // network-class error naming the path.
    std::optional<std::vector<mime::Attachment>> files = read_attachments(attachments, &read_error);
    if (!files)
        return send_result(fail(Failure::Network, read_error));

    mime::Message message;
    message.from = mime::format_address(text_of(smtp_config, smtp_key::from_name), from);
    message.to = mime::format_address_list(addresses->to);
    message.cc = mime::format_address_list(addresses->cc);
    message.reply_to = mime::format_address_list(addresses->reply_to);
    message.subject = subject;
    message.body_html = body_html;
    // A plain-text alternative is derived from the HTML.
    message.body_text = _strip_html(body_html);
    // Set whenever the caller passed a non-empty list, whether or not read_attachments kept any of
    // its paths.
    message.mixed = attachments && !attachments->isEmpty();
    message.attachments = std::move(*files);

    // The envelope recipients are the to and cc addresses; reply_to appears only in the header.
    QStringList recipients;
    for (const auto* list : {&addresses->to, &addresses->cc})
        for (const mime::Mailbox& box : *list)
            recipients << box.address;
    if (recipients.isEmpty())
        return send_result(fail(Failure::Smtp, QStringLiteral("No recipient address given.")));

    // A partial refusal counts as success here. It is logged and left in refused_recipients for
    // the caller to judge.
    const Outcome outcome = smtp_exchange(_options, smtp_config, &message, from, recipients);
    if (!outcome.refused.isEmpty())
        qCWarning(lcEmailSender).noquote()
            << QStringLiteral("[EMAIL] Recipients refused, sent to the others: %1").arg(outcome.refused.join("; "));
    return send_result(outcome);
}

SMTPTestResult EmailSender::test_connection(const SMTPConfig& smtp_config) const
{
    if (text_of(smtp_config, smtp_key::auth_method) == QLatin1String("graph_api"))
        return _test_via_graph(smtp_config);
    // A test is an SMTP session without a message, so it sends NOOP after login; on success,
    // server_info is "OK".
    return test_result(smtp_exchange(_options, smtp_config, nullptr, QString(), {}), QStringLiteral("OK"));
}

EmailSendResult EmailSender::_send_via_graph(const SMTPConfig& smtp_config, const QString& to, const QString& subject,
                                             const QString& body_html, const std::optional<QStringList>& attachments,
                                             const QString& cc) const
{
    // Wraps a detail in the Graph send prefix as an Invalid failure, a kind that error_text does
    // not prefix itself.
    const auto graph_failure = [](const QString& e) {
        return send_result(fail(Failure::Invalid, QStringLiteral("Błąd wysyłki Graph API: ") + e));
    };
    Outcome failure;
    const std::optional<Addresses> addresses =
        parse_addresses(to, cc, text_of(smtp_config, smtp_key::reply_to), failure);
    if (!addresses)
        return send_result(failure);
    // Only the first 50 characters of the subject are logged.
    qCInfo(lcEmailSender).noquote() << QStringLiteral("[GRAPH] Sending email to=%1, subject=%2, attachments=%3")
                                           .arg(to, subject.left(50))
                                           .arg(attachments ? attachments->size() : 0);

    Json message = Json::object();
    message["subject"] = ustr(subject);
    message["body"] = {{"contentType", "HTML"}, {"content", ustr(body_html)}};
    message["toRecipients"] = graph_recipients(addresses->to);
    const QString from_name = text_of(smtp_config, smtp_key::from_name);
    // A from object is added only when there is a display name. It then carries from_email as it
    // stands, without the user-name fallback the SMTP path uses.
    if (!from_name.isEmpty())
        message["from"] = {
            {"emailAddress",
             {{"name", ustr(from_name)}, {"address", ustr(text_of(smtp_config, smtp_key::from_email))}}}};
    if (!addresses->cc.empty())
        message["ccRecipients"] = graph_recipients(addresses->cc);
    if (!addresses->reply_to.empty())
        message["replyTo"] = graph_recipients(addresses->reply_to);
    QString read_error;
    const std::optional<std::vector<mime::Attachment>> files = read_attachments(attachments, &read_error);
    if (!files)
        return graph_failure(read_error);
    // Each file is read whole and base64-encoded into the JSON, so the request grows by about four
    // thirds of the attachments' size.
    if (!files->empty()) {
        Json list = Json::array();
        for (const mime::Attachment& a : *files) {
            QFile file(a.path);
            if (!file.open(QIODevice::ReadOnly))
                return graph_failure(QStringLiteral("cannot read %1: %2").arg(a.path, file.errorString()));
            list.push_back({{"@odata.type", "#microsoft.graph.fileAttachment"},
                            {"name", ustr(a.file_name)},
                            {"contentBytes", file.readAll().toBase64().toStdString()}});
        }
        message["attachments"] = std::move(list);
    }
    // saveToSentItems asks Graph to keep a copy in the mailbox's sent items.
    const QByteArray body = QByteArray::fromStdString(Json{{"message", message}, {"saveToSentItems", true}}.dump());
    // The limit is checked against the final JSON, after base64 encoding. The size is shown in MB
    // with one decimal, so a body of 4,823,450 bytes shows as 4.6.
    if (body.size() > GRAPH_MAX_REQUEST_BYTES)
        return send_result(
            fail(Failure::Invalid,
                 QStringLiteral("Wiadomość z załącznikami jest za duża dla Microsoft Graph (%1 MB, limit 4 MB). "
                                "Wyślij faktury w kilku mniejszych wiadomościach.")
                     .arg(QString::number(static_cast<double>(body.size()) / (1024.0 * 1024.0), 'f', 1))));

    // The token is fetched only after the body has been built and checked, so a message that is
    // too large fails without calling the token source.
    const std::optional<QString> token =
        access_token(_options.access_tokens, graph_provider(smtp_config), failure, Failure::Unexpected);
    if (!token)
        return failure.kind == Failure::Reauth ? send_result(failure) : graph_failure(failure.text);

    const HttpAnswer answer =
        https_request(_options, graph_url(_options, "/v1.0/me/sendMail"), *token, &body, _options.graph_send_timeout);
    if (!answer.error.isEmpty()) {
        qCCritical(lcEmailSender).noquote() << QStringLiteral("[GRAPH] unexpected error: %1").arg(answer.error);
        return graph_failure(answer.error);
    }
    qCInfo(lcEmailSender).noquote() << QStringLiteral("[GRAPH] sendMail response: %1").arg(answer.status);
    // Any 2xx counts as success, with message_id left null.
    if (answer.status >= 200 && answer.status < 300)
        return send_result({});
    qCCritical(lcEmailSender).noquote() << QStringLiteral("[GRAPH] sendMail FAILED: %1 %2")
                                               .arg(answer.status)
                                               .arg(QString::fromUtf8(answer.body.left(500)));
    // A 401 means the token was refused and is reported as Reauth with GRAPH_TOKEN_EXPIRED_TEXT.
    // Other statuses quote Graph's error message.
    if (answer.status == 401)
        return send_result(fail(Failure::Reauth, GRAPH_TOKEN_EXPIRED_TEXT));
    return send_result(fail(
        Failure::Invalid,
        QStringLiteral("Microsoft Graph API błąd (%1): %2").arg(answer.status).arg(graph_error_message(answer.body))));
}

SMTPTestResult EmailSender::_test_via_graph(const SMTPConfig& smtp_config) const
{
    const auto connection_failure = [](const QString& e) {
        return test_result(fail(Failure::Invalid, QStringLiteral("Błąd połączenia: ") + e), QString());
    };
    Outcome failure;
    // Uses the same provider and token source as a send, then a GET of /v1.0/me with no request
    // body.
    const std::optional<QString> token =
        access_token(_options.access_tokens, graph_provider(smtp_config), failure, Failure::Unexpected);
    if (!token)
        return failure.kind == Failure::Reauth ? test_result(failure, QString()) : connection_failure(failure.text);
    qCInfo(lcEmailSender).noquote() << "[GRAPH] Testing connection: GET /v1.0/me";
    const HttpAnswer answer =
        https_request(_options, graph_url(_options, "/v1.0/me"), *token, nullptr, _options.graph_test_timeout);
    if (!answer.error.isEmpty())
        return connection_failure(answer.error);
    if (answer.status < 200 || answer.status >= 300) {
        qCWarning(lcEmailSender).noquote() << QStringLiteral("[GRAPH] Test FAILED: %1 %2")
                                                  .arg(answer.status)
                                                  .arg(QString::fromUtf8(answer.body.left(300)));
        // Unlike a send, a failed test quotes the first 200 raw bytes of the body instead of
        // Graph's error message.
        return test_result(fail(Failure::Invalid, QStringLiteral("Microsoft Graph API błąd (%1): %2")
                                                      .arg(answer.status)
                                                      .arg(QString::fromUtf8(answer.body.left(200)))),
                           QString());
    }
    // Parses without exceptions, so an unparsable body just gives empty fields. When mail is
    // absent, the user principal name is shown instead.
    const Json me = Json::parse(answer.body.constBegin(), answer.body.constEnd(), nullptr, false);
    const QString display_name = json_member(me, "displayName");
    QString mail = json_member(me, "mail");
    if (mail.isEmpty())
        mail = json_member(me, "userPrincipalName");
    qCInfo(lcEmailSender).noquote()
        << QStringLiteral("[GRAPH] Test OK: displayName=%1, mail=%2").arg(display_name, mail);
    return test_result({}, QStringLiteral("Graph API OK — %1 (%2)").arg(display_name, mail));
}

QString EmailSender::_strip_html(const QString& html)
{
    static const QRegularExpression br(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression p_end(QStringLiteral("</p>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression breaks(QStringLiteral("\n{3,}"));
    QString text = html;
    // Line breaks and paragraph ends become newlines before all other tags are removed. Runs of
    // three or more newlines then shrink to one blank line. "<p>Hi</p><p>Bye</p>" becomes "Hi", a
    // newline and "Bye", since the trailing newline is trimmed. Entities such as &amp; stay as
    // they are.
    text.replace(br, QStringLiteral("\n"));
    text.replace(p_end, QStringLiteral("\n"));
    text.replace(tag, QString());
    text.replace(breaks, QStringLiteral("\n\n"));
    return text.trimmed();
}

} // namespace mirelund
