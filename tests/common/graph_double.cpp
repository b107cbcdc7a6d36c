#include "common/graph_double.h"

#include "common/tls_serving.h"

#include <QByteArray>
#include <QtGlobal>
#include <httplib.h>

#include <chrono>
#include <set>

namespace mirelund::test {

namespace {

using nlohmann::json;

// The 4 MiB limit on request bodies; any body above it gets 413 from _send_mail.
constexpr size_t MAX_REQUEST = 4 * 1024 * 1024;

void graph_error(httplib::Response& res, int status, const std::string& code, const std::string& message)
{
    res.status = status;
    res.set_content(json{{"error", {{"code", code}, {"message", message}}}}.dump(), "application/json");
}

// Accepts only an array in which every item is {"emailAddress": {...}} whose members are a string
// address containing '@' and an optional string name. An empty array passes, so a caller that
// needs a recipient checks for emptiness itself.
bool is_recipient_list(const json& list)
{
    if (!list.is_array())
        return false;
    for (const json& r : list) {
        if (!r.is_object() || r.size() != 1 || !r.contains("emailAddress") || !r["emailAddress"].is_object())
            return false;
        const json& a = r["emailAddress"];
        for (auto it = a.begin(); it != a.end(); ++it)
            if ((it.key() != "address" && it.key() != "name") || !it->is_string())
                return false;
        if (!a.contains("address") || a["address"].get<std::string>().find('@') == std::string::npos)
            return false;
    }
    return true;
}

// Why Graph would refuse the body, or empty.
std::string shape_problem(const json& body)
{
    // Checks run in a fixed order and only the first failure is reported, with Graph's wording, so
    // tests can match on the text.
    if (!body.is_object() || !body.contains("message") || !body["message"].is_object())
        return "Empty Payload. JSON content expected.";
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != "message" && it.key() != "saveToSentItems")
            return "Property '" + it.key() + "' does not exist on type 'sendMail'.";
    if (body.contains("saveToSentItems") && !body["saveToSentItems"].is_boolean())
        return "Cannot convert the literal to the expected type 'Edm.Boolean'.";
    const json& m = body["message"];
    static const std::set<std::string> known = {"subject", "body",    "toRecipients", "ccRecipients",
                                                "from",    "replyTo", "attachments"};
    for (auto it = m.begin(); it != m.end(); ++it)
        if (!known.count(it.key()))
            return "Property '" + it.key() + "' does not exist on type 'microsoft.graph.message'.";
    if (!m.contains("subject") || !m["subject"].is_string())
        return "The message has no subject.";
    if (!m.contains("body") || !m["body"].is_object() || !m["body"].contains("content") ||
        !m["body"]["content"].is_string() || !m["body"].contains("contentType") ||
        (m["body"]["contentType"] != "HTML" && m["body"]["contentType"] != "Text"))
        return "Invalid message body.";
    if (!m.contains("toRecipients") || !is_recipient_list(m["toRecipients"]) || m["toRecipients"].empty())
        return "At least one recipient is not valid., Recipient is missing.";
    for (const char* list : {"ccRecipients", "replyTo"})
        if (m.contains(list) && !is_recipient_list(m[list]))
            return std::string("Invalid recipients in ") + list + ".";
    // from is a single recipient object, so it is wrapped in an array to reuse the list check.
    if (m.contains("from") && !is_recipient_list(json::array({m["from"]})))
        return "Invalid from address.";
    if (m.contains("attachments")) {
        if (!m["attachments"].is_array())
            return "Invalid attachments.";
        for (const json& a : m["attachments"]) {
            if (!a.is_object() || a.value("@odata.type", "") != "#microsoft.graph.fileAttachment" ||
                !a.contains("name") || !a["name"].is_string() || a["name"].get<std::string>().empty() ||
                !a.contains("contentBytes") || !a["contentBytes"].is_string())
                return "Invalid file attachment.";
            // AbortOnBase64DecodingErrors turns invalid base64 into a failed result, which the
            // next test catches through the result's bool conversion.
            const auto bytes =
                QByteArray::fromBase64Encoding(QByteArray::fromStdString(a["contentBytes"].get<std::string>()),
                                               QByteArray::AbortOnBase64DecodingErrors);
            if (!bytes)
                return "Cannot convert the literal to the expected type 'Edm.Binary'.";
        }
    }
    return {};
}

} // namespace

GraphDouble::GraphDouble(const TestPki& pki)
{
    _me = {{"displayName", "Jan Kowalski"}, {"mail", "jan@biuro.example"}, {"userPrincipalName", "jan@biuro.example"}};
    _server = make_tls_server(pki.server(), "Graph double");
    _server->set_keep_alive_timeout(1);
    // Set far above MAX_REQUEST so that bodies over 4 MB still reach _send_mail and get its
    // Graph-style 413 message.
    _server->set_payload_max_length(64 * 1024 * 1024);
    _server->Post("/v1.0/me/sendMail", [this](const httplib::Request& req, httplib::Response& res) {
        // Scripted answers come before the token check, so a scripted status is returned whatever
        // token was sent.
        if (!_scripted("POST /v1.0/me/sendMail", res))
            _send_mail(req, res);
    });
    _server->Get("/v1.0/me", [this](const httplib::Request& req, httplib::Response& res) {
        if (_scripted("GET /v1.0/me", res))
            return;
        // _token is set when the object is built and is only read afterwards, so this check runs
        // without the lock.
        if (req.get_header_value("Authorization") != "Bearer " + _token)
            return graph_error(res, 401, "InvalidAuthenticationToken", "Access token validation failure.");
        std::lock_guard lock(_mutex);
        res.set_content(_me.dump(), "application/json");
    });
    // Serving starts only after both routes are registered; base_url is built from the port
    // returned here.
    _port = serve_on_loopback(*_server, _thread, "Graph double");
}

GraphDouble::~GraphDouble()
{
    // Handlers refer to this object, so the server is stopped in the destructor body, before any
    // member is destroyed.
    stop_serving(*_server, _thread);
}

QString GraphDouble::base_url() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(_port);
}

void GraphDouble::set_me(const json& profile)
{
    std::lock_guard lock(_mutex);
    _me = profile;
}

void GraphDouble::script(const std::string& endpoint, int status, const std::string& body)
{
    std::lock_guard lock(_mutex);
    _scripts[endpoint].emplace_back(status, body);
}

std::vector<json> GraphDouble::sent_messages() const
{
    std::lock_guard lock(_mutex);
    return _sent;
}

int GraphDouble::request_count(const std::string& endpoint) const
{
    std::lock_guard lock(_mutex);
    const auto it = _counts.find(endpoint);
    return it == _counts.end() ? 0 : it->second;
}

bool GraphDouble::_scripted(const std::string& endpoint, httplib::Response& res)
{
    std::lock_guard lock(_mutex);
    // Every request is counted, including the ones answered from the script.
    ++_counts[endpoint];
    // operator[] creates an empty queue for an endpoint that was never scripted, so no separate
    // lookup is needed.
    auto& queue = _scripts[endpoint];
    if (queue.empty())
        return false;
    res.status = queue.front().first;
    res.set_content(queue.front().second, "application/json");
    queue.pop_front();
    return true;
}

void GraphDouble::_send_mail(const httplib::Request& req, httplib::Response& res)
{
    if (req.get_header_value("Authorization") != "Bearer " + _token)
        return graph_error(res, 401, "InvalidAuthenticationToken", "Access token validation failure.");
    // Size is checked before parsing, so an oversized body is never parsed.
    if (req.body.size() > MAX_REQUEST)
        return graph_error(res, 413, "RequestEntityTooLarge", "The maximum request length supported is 4MB.");
    // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" also passes.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
        return graph_error(res, 400, "RequestBodyRead", "Content-Type must be application/json.");
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded())
        return graph_error(res, 400, "RequestBodyRead", "Invalid JSON.");
    if (const std::string problem = shape_problem(body); !problem.empty())
        return graph_error(res, 400, "ErrorInvalidRequest", problem);
    // Only a message that passed every check is kept; the 202 answer carries no body.
    std::lock_guard lock(_mutex);
    _sent.push_back(body);
    res.status = 202;
}

} // namespace mirelund::test
