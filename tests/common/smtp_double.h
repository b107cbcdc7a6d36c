#pragma once
// A scripted SMTP submission server for the tests, over OpenSSL, on 127.0.0.1 at a port the system
// chooses: implicit TLS, STARTTLS or plain; EHLO (or, when EHLO is refused, HELO); a configurable AUTH
// list offered only once the connection is encrypted (always in plain mode); PLAIN, LOGIN and
// CRAM-MD5 checked against one user and password, with or without an initial response; XOAUTH2
// answered 235, or 334 with Google's Base64 JSON error followed by 535; MAIL, RCPT and DATA
// recorded; chosen recipients refused with 550; QUIT that is never answered; a connection dropped
// after a chosen command. Connections are served one after the other.
#include "common/test_pki.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mirelund::test {

enum class SmtpMode { Plain, StartTls, ImplicitTls };

struct SmtpDoubleOptions
{
    SmtpMode mode = SmtpMode::StartTls;
    std::vector<std::string> auth = {"CRAM-MD5", "PLAIN", "LOGIN", "XOAUTH2"}; // empty: no AUTH offered
    std::string user = "jan@biuro.example";
    std::string password = "tajne-hasło";
    std::string oauth_token = "ya29.test-access-token";
    bool refuse_ehlo = false;
    bool require_auth = true; // MAIL before a successful AUTH: 530
    std::set<std::string> refused_recipients;
    bool quit_unanswered = false;
    std::string drop_after; // "MAIL", "RCPT" or "DATA" (after the message): closed with no answer
    bool keep_data = true;  // false: only the message's size is recorded (large messages in benchmarks)
};

struct SmtpSession
{
    std::string greeting_command;      // "EHLO" or "HELO", the last one
    bool tls = false;                  // encrypted when the session ended
    std::vector<std::string> commands; // verbs as sent ("AUTH PLAIN", "MAIL", ...); credentials left out
    std::string auth_mechanism;        // of the successful AUTH
    bool auth_initial_response = false;
    std::string mail_from;
    std::vector<std::string> recipients; // accepted
    std::vector<std::string> refused;
    std::string data; // the message, dot-stuffing removed, CRLF line ends
    size_t data_size = 0;
    bool delivered = false;
};

class SmtpDouble
{
public:
    SmtpDouble(const TestPki& pki, SmtpDoubleOptions options = {});
    ~SmtpDouble();
    SmtpDouble(const SmtpDouble&) = delete;
    SmtpDouble& operator=(const SmtpDouble&) = delete;

    int port() const { return _port; }
    std::vector<SmtpSession> sessions() const;
    // The messages delivered, in order.
    std::vector<SmtpSession> deliveries() const;

private:
    struct Connection;
    void _serve();
    void _session(Connection& c, size_t index);
    template <typename F> void _update(size_t index, F&& change)
    {
        std::lock_guard lock(_mutex);
        change(_sessions[index]);
    }

    SmtpDoubleOptions _options;
    void* _ctx = nullptr; // SSL_CTX
    int _listen_fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
    mutable std::mutex _mutex;
    std::vector<SmtpSession> _sessions;
};

} // namespace mirelund::test
