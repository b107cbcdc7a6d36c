/*
 * Runs an SMTP server double on a loopback port and records what each client did in it. The
 * constructor builds a TLS context from the TestPki server certificate and binds a kernel-chosen
 * port before starting the background thread. On that thread _serve accepts one connection at a
 * time, reserves a session slot, then hands the socket to _session. _session drives the dialogue
 * with per-connection state (tls, authenticated, in_mail, accepted) and writes what it observes
 * through _update into the shared list that sessions() copies under the mutex. SmtpDoubleOptions
 * pick plain, STARTTLS or implicit TLS, the offered AUTH mechanisms and the points where the
 * server refuses or hangs up.
 */
#include "common/smtp_double.h"

#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace mirelund::test {

namespace {

// Commands are matched case-insensitively through this, so "ehlo" becomes "EHLO". The cast to
// unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Decodes strict base64. On any invalid input it returns a fixed marker rather than an empty
// string, so a malformed answer is not taken as an empty credential.
std::string decode64(const std::string& text)
{
    const auto r =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    return r ? (*r).toStdString() : std::string("\x01invalid");
}

std::string encode64(const std::string& text)
{
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

// Computes the HMAC-MD5 of data under key as lowercase hex, the digest a CRAM-MD5 client sends
// after its user name.
std::string hmac_md5_hex(const std::string& key, const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex().toStdString();
}

// The address between angle brackets of "MAIL FROM:<a>" / "RCPT TO:<a>".
std::string bracketed(const std::string& line)
{
    // Takes the first '<' and the last '>', so "MAIL FROM:<a@b> SIZE=10" gives "a@b". Missing or
    // reversed brackets give an empty address.
    const size_t open = line.find('<');
    const size_t close = line.rfind('>');
    return open != std::string::npos && close != std::string::npos && close > open
               ? line.substr(open + 1, close - open - 1)
               : std::string();
}

} // namespace

// Holds one accepted socket. Its destructor shuts down TLS and closes the descriptor on every
// return path out of _session.
struct SmtpDouble::Connection
{
    int fd = -1;
    SSL* ssl = nullptr;
    std::string buffer;

    ~Connection()
    {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0)
            ::close(fd);
    }

    // Upgrades the plain socket. The buffer is cleared so bytes read before the handshake are
    // never parsed as commands sent under TLS. A false result means the handshake failed, and the
    // session ends.
    bool start_tls(SSL_CTX* ctx)
    {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        buffer.clear();
        return SSL_accept(ssl) == 1;
    }

    // Appends CRLF to each reply. MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE,
    // and the plain path counts only a complete write as success.
    bool send(const std::string& line)
    {
        const std::string out = line + "\r\n";
        if (ssl)
            return SSL_write(ssl, out.data(), static_cast<int>(out.size())) > 0;
        return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    }

    // Returns the next CRLF-terminated line without its terminator, reading 4096-byte chunks until
    // one is buffered. A bare LF does not end a line. It returns false on close, on error or when
    // the receive timeout set in _serve expires.
    bool read_line(std::string& line)
    {
        for (;;) {
            const size_t end = buffer.find("\r\n");
            if (end != std::string::npos) {
                line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                return true;
            }
            char chunk[4096];
            const int n =
                ssl ? SSL_read(ssl, chunk, sizeof chunk) : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
};

SmtpDouble::SmtpDouble(const TestPki& pki, SmtpDoubleOptions options) : _options(std::move(options))
{
    // A failure here is fatal, since no test can use the double without TLS.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, pki.server().cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, pki.server().key.get()) != 1)
        qFatal("SMTP double: the TLS context could not be set up");
    _ctx = ctx;

    _listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads the chosen port back into
    // address for _port.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listen_fd, 16) != 0 || ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("SMTP double: no port on 127.0.0.1");
    _port = ntohs(address.sin_port);
    // The thread starts last so that _serve finds the listening socket and the context already in
    // place.
    _thread = std::thread([this] { _serve(); });
}

SmtpDouble::~SmtpDouble()
{
    // The 20 ms poll in _serve lets it notice _stop. The join also waits for a session under way,
    // which can take up to the 10-second receive timeout.
    _stop = true;
    if (_thread.joinable())
        _thread.join();
    ::close(_listen_fd);
    SSL_CTX_free(static_cast<SSL_CTX*>(_ctx));
}

std::vector<SmtpSession> SmtpDouble::sessions() const
{
    std::lock_guard lock(_mutex);
    return _sessions;
}

// Takes a copy of the sessions under the lock, then keeps only those whose DATA ended with the
// terminating dot.
std::vector<SmtpSession> SmtpDouble::deliveries() const
{
    std::vector<SmtpSession> out;
    for (const SmtpSession& s : sessions())
        if (s.delivered)
            out.push_back(s);
    return out;
}

void SmtpDouble::_serve()
{
    while (!_stop) {
        // Connections are served one after another on this thread. A second client waits in the
        // listen backlog until the current session returns.
        pollfd p{_listen_fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        Connection c;
        c.fd = ::accept(_listen_fd, nullptr, nullptr);
        if (c.fd < 0)
            continue;
        // The 10-second receive timeout makes read_line fail, so a silent client cannot hold the
        // thread forever.
        timeval limit{10, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The slot is reserved before any dialogue, so a connection dropped before the greeting
        // still appears, and its index stays stable for _update.
        size_t index;
        {
            std::lock_guard lock(_mutex);
            index = _sessions.size();
            _sessions.emplace_back();
        }
        _session(c, index);
    }
}

void SmtpDouble::_session(Connection& c, size_t index)
{
    SSL_CTX* ctx = static_cast<SSL_CTX*>(_ctx);
    const SmtpDoubleOptions& o = _options;
    // Implicit TLS does its handshake before the greeting. If the handshake fails, the recorded
    // session keeps tls false and has no commands.
    if (o.mode == SmtpMode::ImplicitTls && !c.start_tls(ctx))
        return;
    bool tls = o.mode == SmtpMode::ImplicitTls;
    bool authenticated = false;
    bool in_mail = false;
    int accepted = 0;
    _update(index, [&](SmtpSession& s) { s.tls = tls; });
    c.send("220 smtp.double.example ESMTP ready");

    std::string line;
    while (c.read_line(line)) {
        // The command is the first word upper-cased, and the argument is everything after the
        // first space. For AUTH the logged verb includes the mechanism, so "auth login abc" is
        // logged as "AUTH LOGIN".
        const std::string command = upper(line.substr(0, line.find(' ')));
        const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
        const std::string verb = command == "AUTH" ? "AUTH " + upper(argument.substr(0, argument.find(' '))) : command;
        _update(index, [&](SmtpSession& s) { s.commands.push_back(verb); });

        if (command == "EHLO" && !o.refuse_ehlo) {
            // The reply is multi-line: every line but the last starts with "250-" and the last
            // with "250 ".
            std::vector<std::string> lines = {"smtp.double.example", "8BITMIME", "SIZE 52428800"};
            if (o.mode == SmtpMode::StartTls && !tls)
                lines.push_back("STARTTLS");
            // AUTH is advertised only under TLS or in Plain mode, so StartTls mode hides it until
            // after STARTTLS.
            if (!o.auth.empty() && (tls || o.mode == SmtpMode::Plain)) {
                std::string auth = "AUTH";
                for (const std::string& m : o.auth)
                    auth += " " + m;
                lines.push_back(auth);
            }
            for (size_t i = 0; i < lines.size(); ++i)
                c.send("250" + std::string(i + 1 < lines.size() ? "-" : " ") + lines[i]);
            _update(index, [&](SmtpSession& s) { s.greeting_command = "EHLO"; });
        } else if (command == "HELO") {
            c.send("250 smtp.double.example");
            _update(index, [&](SmtpSession& s) { s.greeting_command = "HELO"; });
        } else if (command == "STARTTLS" && o.mode == SmtpMode::StartTls && !tls) {
            c.send("220 2.0.0 Ready to start TLS");
            if (!c.start_tls(ctx))
                return;
            tls = true;
            // Authentication is reset after the handshake, so a login from before TLS does not
            // carry over.
            authenticated = false;
            _update(index, [&](SmtpSession& s) { s.tls = true; });
        } else if (command == "AUTH") {
            const std::string mechanism = upper(argument.substr(0, argument.find(' ')));
            // A space after the mechanism means the client sent an initial response with the
            // command.
            const bool ir = argument.find(' ') != std::string::npos;
            std::string initial = ir ? argument.substr(argument.find(' ') + 1) : std::string();
            const bool offered = (tls || o.mode == SmtpMode::Plain) &&
                                 std::find(o.auth.begin(), o.auth.end(), mechanism) != o.auth.end();
            if (!offered) {
                c.send("504 5.5.4 Unrecognized authentication type");
                continue;
            }
            // The next client line of the exchange; "*" cancels.
            const auto answer = [&](const std::string& challenge, std::string& out) {
                if (!c.send("334 " + challenge) || !c.read_line(out))
                    return false;
                return out != "*";
            };
            bool ok = false;
            bool exchange = true;
            if (mechanism == "PLAIN") {
                std::string response = initial;
                // Without an initial response, an empty 334 challenge asks for one. PLAIN decodes
                // to authzid NUL user NUL password, so "\0jan\0pw" matches user "jan" with
                // password "pw".
                exchange = ir || answer("", response);
                const std::string plain = decode64(response);
                const size_t first = plain.find('\0');
                const size_t second = first == std::string::npos ? first : plain.find('\0', first + 1);
                ok = second != std::string::npos && plain.substr(first + 1, second - first - 1) == o.user &&
                     plain.substr(second + 1) == o.password;
            } else if (mechanism == "LOGIN") {
                std::string user = initial;
                std::string password;
                // LOGIN prompts for the user name and then the password, each prompt
                // base64-encoded. An initial response stands in for the user name.
                exchange = (ir || answer(encode64("Username:"), user)) && answer(encode64("Password:"), password);
                ok = decode64(user) == o.user && decode64(password) == o.password;
            } else if (mechanism == "CRAM-MD5") {
                // The challenge embeds the steady_clock count, so it differs on each attempt. The
                // expected answer is "user digest", where digest is the HMAC-MD5 of this challenge
                // keyed by the password.
                const std::string challenge =
                    "<" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                    "@smtp.double.example>";
                std::string response;
                exchange = answer(encode64(challenge), response);
                const std::string decoded = decode64(response);
                const size_t blank = decoded.rfind(' ');
                ok = blank != std::string::npos && decoded.substr(0, blank) == o.user &&
                     decoded.substr(blank + 1) == hmac_md5_hex(o.password, challenge);
            } else if (mechanism == "XOAUTH2") {
                std::string response = initial;
                exchange = ir || answer("", response);
                // The expected decoded form is "user=" and the user, a ^A, "auth=Bearer " and the
                // token, then two ^A.
                ok = exchange &&
                     decode64(response) == "user=" + o.user + "\x01" + "auth=Bearer " + o.oauth_token + "\x01\x01";
                // A failed XOAUTH2 sends a 334 carrying a base64 JSON error, reads one client line
                // whatever it holds, then answers 535.
                if (exchange && !ok) {
                    std::string ignored;
                    const std::string error =
                        R"({"status":"401","schemes":"Bearer","scope":"https://mail.google.com/"})";
                    if (!c.send("334 " + encode64(error)) || !c.read_line(ignored))
                        return;
                    c.send("535 5.7.8 Username and Password not accepted. Learn more at https://support.example/mail");
                    continue;
                }
            }
            // The exchange is false when the client cancels with "*" or the connection fails
            // mid-exchange.
            if (!exchange) {
                c.send("501 5.7.0 Authentication cancelled");
            } else if (ok) {
                authenticated = true;
                _update(index, [&](SmtpSession& s) {
                    s.auth_mechanism = mechanism;
                    s.auth_initial_response = ir;
                });
                c.send("235 2.7.0 Authentication successful");
            } else {
                c.send("535 5.7.8 Error: authentication failed: bad user name or password");
            }
        } else if (command == "MAIL") {
            // drop_after closes the connection with no reply at the named command.
            if (o.drop_after == "MAIL")
                return;
            // Authentication is enforced only when require_auth is set and at least one mechanism
            // is configured.
            if (o.require_auth && !o.auth.empty() && !authenticated) {
                c.send("530 5.7.0 Authentication required");
                continue;
            }
            in_mail = true;
            // A new MAIL resets the accepted count, but the recorded recipients and refusals of
            // the session accumulate.
            accepted = 0;
            _update(index, [&](SmtpSession& s) { s.mail_from = bracketed(line); });
            c.send("250 2.1.0 Ok");
        } else if (command == "RCPT") {
            if (o.drop_after == "RCPT")
                return;
            const std::string address = bracketed(line);
            if (!in_mail) {
                c.send("503 5.5.1 Error: need MAIL command");
            } else if (o.refused_recipients.count(address)) {
                _update(index, [&](SmtpSession& s) { s.refused.push_back(address); });
                c.send("550 5.1.1 <" + address +
                       ">: Recipient address rejected: User unknown in virtual mailbox table");
            } else {
                ++accepted;
                _update(index, [&](SmtpSession& s) { s.recipients.push_back(address); });
                c.send("250 2.1.5 Ok");
            }
        } else if (command == "DATA") {
            if (accepted == 0) {
                c.send("554 5.5.1 Error: no valid recipients");
                continue;
            }
            c.send("354 End data with <CR><LF>.<CR><LF>");
            std::string data;
            size_t data_size = 0;
            std::string body_line;
            bool ended = false;
            while (c.read_line(body_line)) {
                if (body_line == ".") {
                    ended = true;
                    break;
                }
                // Dot-unstuffing removes one dot from a line starting with "..". data_size counts
                // the unstuffed bytes plus CRLF even when keep_data is off.
                if (body_line.rfind("..", 0) == 0)
                    body_line.erase(0, 1);
                data_size += body_line.size() + 2;
                if (o.keep_data)
                    data += body_line + "\r\n";
            }
            // A connection lost before the terminating dot, or drop_after set to "DATA", leaves
            // the session undelivered.
            if (!ended || o.drop_after == "DATA")
                return;
            _update(index, [&](SmtpSession& s) {
                s.data = std::move(data);
                s.data_size = data_size;
                s.delivered = true;
            });
            in_mail = false;
            c.send("250 2.0.0 Ok: queued as 4Fx1");
        } else if (command == "NOOP") {
            c.send("250 2.0.0 Ok");
        } else if (command == "RSET") {
            // RSET ends the transaction, so RCPT gets 503 until a new MAIL.
            in_mail = false;
            c.send("250 2.0.0 Ok");
        } else if (command == "QUIT") {
            // quit_unanswered closes the connection without the 221 reply.
            if (!o.quit_unanswered)
                c.send("221 2.0.0 Bye");
            return;
        } else {
            c.send("502 5.5.2 Error: command not recognized");
        }
    }
}

} // namespace mirelund::test
