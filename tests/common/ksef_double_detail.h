#pragma once
// What the KSeF double's source files share: KSeF's reference numbers and times, the bearer token of a
// request and KSeF's answer bodies (JSON, exception list, 401 problem).
#include <QDateTime>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace mirelund::test::ksef_double_detail {

std::string random_hex(int bytes);
// The KSeF form of challenges and reference numbers: date, kind, 10 + 10 + 2 hex characters.
std::string ksef_reference(const QDateTime& now, const char* kind);
std::string iso(const QDateTime& t);
std::string bearer_of(const httplib::Request& req);
void answer_json(httplib::Response& res, int status, const nlohmann::json& body);
void answer_exception(httplib::Response& res, int status, int code, const std::string& description,
                      const std::vector<std::string>& details = {});
void answer_unauthorized(httplib::Response& res);

} // namespace mirelund::test::ksef_double_detail
