#pragma once
// A Microsoft Graph double for the mail tests: HTTPS (cpp-httplib SSLServer) on 127.0.0.1 with the
// server certificate of a TestPki. POST /v1.0/me/sendMail checks the bearer token (401), the request
// size (413 above 4 MB, as Graph's inline limit) and the message's shape as Graph does (400 with
// Graph's error object for unknown or malformed members), then answers 202 and keeps the message.
// GET /v1.0/me answers the signed-in user's profile. Each endpoint may be given scripted answers,
// which go before its own behaviour.
#include "common/test_pki.h"

#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace mirelund::test {

class GraphDouble
{
public:
    explicit GraphDouble(const TestPki& pki);
    ~GraphDouble();
    GraphDouble(const GraphDouble&) = delete;
    GraphDouble& operator=(const GraphDouble&) = delete;

    QString base_url() const; // https://127.0.0.1:<port>
    std::string token() const { return _token; }
    void set_me(const nlohmann::json& profile);
    // "POST /v1.0/me/sendMail" or "GET /v1.0/me": the next answer, status and body.
    void script(const std::string& endpoint, int status, const std::string& body);

    std::vector<nlohmann::json> sent_messages() const; // the accepted request bodies
    int request_count(const std::string& endpoint) const;

private:
    void _send_mail(const httplib::Request& req, httplib::Response& res);
    bool _scripted(const std::string& endpoint, httplib::Response& res);

    std::unique_ptr<httplib::SSLServer> _server;
    std::thread _thread;
    int _port = 0;
    std::string _token = "eyJ0eXAiOiJKV1QiLCJub25jZSI6Imdyc.graph-test-token";
    mutable std::mutex _mutex;
    nlohmann::json _me;
    std::map<std::string, std::deque<std::pair<int, std::string>>> _scripts;
    std::map<std::string, int> _counts;
    std::vector<nlohmann::json> _sent;
};

} // namespace mirelund::test
