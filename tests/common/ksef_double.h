#pragma once
// A KSeF API v2 double for the tests: HTTPS (cpp-httplib SSLServer) on 127.0.0.1, a port the system
// chooses, with the server certificate of a TestPki. It follows KSeF's paths, JSON field names, status
// codes and error bodies: one-time expiring challenges, signed requests checked by the independent XAdES
// verifier, scripted status polls, a redeem that works once, a refresh that takes only the refresh token
// and data endpoints that answer 401 without a valid access token. Each endpoint ("METHOD /path" with
// {placeholders}, e.g. "GET /auth/{referenceNumber}") has a queue of scripted answers, which go before
// its own behaviour, and a log of the requests it received.
#include "common/test_pki.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace mirelund::test {

struct ScriptedAnswer
{
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0}; // the answer is held back this long

    static ScriptedAnswer rate_limited(const std::string& retry_after = {}); // empty: no Retry-After header
    static ScriptedAnswer gateway(int status);                               // 502, 503 or 504
    static ScriptedAnswer ksef_error(int status, int code, const std::string& description);
    static ScriptedAnswer delayed(std::chrono::milliseconds delay, std::string body = "{}");
};

struct LoggedRequest
{
    std::string method;
    std::string path;   // decoded, without the query
    std::string target; // as sent: encoded, with the query
    std::multimap<std::string, std::string> params;
    std::string authorization;
    std::string content_type;
    std::string user_agent;
    std::string accept;
    std::string body;
};

// One answer of GET /auth/{referenceNumber}: status code, description and details.
struct AuthStatusStep
{
    int code = 200;
    std::string description;
    std::vector<std::string> details;
};

class KSeFDouble
{
public:
    // Serves with the PKI's server certificate and trusts the PKI's CA for signed requests.
    explicit KSeFDouble(const TestPki& pki);
    ~KSeFDouble();
    KSeFDouble(const KSeFDouble&) = delete;
    KSeFDouble& operator=(const KSeFDouble&) = delete;

    int port() const { return _port; }
    QString base_url() const; // https://127.0.0.1:<port>/v2

    // The double's time (challenge and token expiry, the signature's SigningTime); default: real UTC.
    void set_clock(std::function<QDateTime()> clock);
    void set_challenge_lifetime(std::chrono::seconds lifetime);
    void set_token_lifetimes(std::chrono::seconds access, std::chrono::seconds refresh);
    // Redeem and refresh answers leave out accessToken.validUntil.
    void set_omit_valid_until(bool omit);
    // The answers of the status polls of the next authentications, in order; the last one repeats.
    // Default: one answer 200.
    void script_auth_status(std::vector<AuthStatusStep> steps);
    // Forgets every access token issued so far: the next data call gets 401.
    void revoke_access_tokens();

    void script(const std::string& endpoint, ScriptedAnswer answer);
    // Every answer of the endpoint is held back this long (a slow KSeF); zero: at once.
    void set_answer_delay(const std::string& endpoint, std::chrono::milliseconds delay);
    void script_many(const std::string& endpoint, int count, const ScriptedAnswer& answer);
    std::vector<LoggedRequest> requests(const std::string& endpoint) const;
    int request_count(const std::string& endpoint) const;
    void clear_log();

    // Why the last signed request was refused (empty when it was accepted).
    QString last_rejection() const;
    // TLS handshakes completed by the server.
    int handshakes() const { return _handshakes.load(); }

    // A 127.0.0.1 port on which nothing listens.
    static int closed_port();

    // --- Batch export (ksef_double_export.cpp) ---
    // The Ministry's public keys, export requests checked as KSeF checks them (a key that does not
    // unwrap ends its export with processing code 415), scripted status polls, and the package: the
    // export source's files zipped, cut into parts, each part encrypted on its own with the request's key
    // and IV, and served from pre-signed storage addresses that refuse an Authorization header.

    // How GET /security/public-key-certificates words its answer; the default is KSeF's own.
    struct PublicKeyAnswerForm
    {
        bool as_map = false;        // {"publicKeyCertificates": [...]} instead of a bare list
        bool pem = false;           // PEM text instead of Base64 DER
        bool usage_as_text = false; // "usage": "..." instead of a list
        bool valid_to = true;
    };
    void set_public_key_answer_form(const PublicKeyAnswerForm& form);
    // The next `answers` answers offer the token key's certificate for SymmetricKeyEncryption.
    void serve_wrong_symmetric_key(int answers);

    // (entry name, bytes) of the package's ZIP, asked once per export request with its access token and
    // "filters" as sent. Default: seeded_export_package (no seeds: no files).
    using ExportEntries = std::vector<std::pair<std::string, std::string>>;
    using ExportSource = std::function<ExportEntries(const std::string& access_token, const nlohmann::json& filters)>;
    void set_export_source(ExportSource source);
    // No files: KSeF's error 21181 on the export request instead of status 200 without parts.
    void set_empty_export_refused(bool refused);
    // The ZIP is cut into this many parts (default 1).
    void set_export_part_count(int parts);
    // The processing codes of the status polls of the next export not yet scripted; the last code
    // repeats. An unscripted export answers 100 once, then 200.
    void script_export_status(std::vector<int> codes);
    // Packages say "isTruncated" with this "lastPermanentStorageDate"; nothing: not truncated.
    void set_export_truncated(std::optional<std::string> last_permanent_storage_date);
    // Faults of the next `exports` exports: the first part's hash or encrypted size stated wrong, the
    // first part's address answering 404, or a package that is no ZIP.
    enum class PartFault { None, WrongHash, WrongSize, Missing, NotZip };
    void set_part_fault(PartFault fault, int exports = 1);
    // The Ministry's key pair whose certificate is offered for SymmetricKeyEncryption.
    const TestIdentity& symmetric_key() const;
    // `count` export entries named as KSeF names them ("{ksefNumber}.xml"), their contents the invoice
    // files of `folder` in turn.
    static ExportEntries invoice_files_as_export(const QString& folder, int count);
    // --- seeded invoices: metadata listing, invoice GET, files for exports ---
    // An invoice of the tax ID in the subject type, made from an FA (3) example (`fixture`: a file name in
    // the examples' fa3 folder; empty: the next one that names a party of that role) with that party's
    // tax ID rewritten and a fresh KSeF number, which is returned. It is listed from `visible_from` on
    // (invalid: from its storage date); a later `visible_from` is an invoice KSeF stored late, after
    // invoices with later storage dates were already listed.
    std::string seed_invoice(const std::string& nip, const std::string& subject_type, const QDateTime& invoicing_date,
                             const QDateTime& permanent_storage_date, const QDateTime& visible_from = {},
                             const QString& fixture = {});
    // `count` invoices whose dates start at `first` and step by `step`; their numbers in order.
    std::vector<std::string> seed_invoices(const std::string& nip, const std::string& subject_type, int count,
                                           const QDateTime& first, std::chrono::seconds step);
    // The seeded invoice is also listed for another tax ID and subject type (a buyer that is Podmiot3 too).
    void also_list(const std::string& ksef_number, const std::string& nip, const std::string& subject_type);
    // Listings stop at this many records (KSeF: 10,000) with isTruncated set.
    void set_listing_limit(int max_records);
    // A listing whose range is longer is refused with KSeF's "Zakres filtrowania" error (default 92 days).
    void set_max_listing_range(std::chrono::seconds range);
    // The next GETs of this invoice get these answers before the invoice itself (500 once, 429 ...).
    void fault_invoice(const std::string& ksef_number, ScriptedAnswer answer, int times = 1);
    // Per access token and endpoint, at most `max_calls` per `window` on the double's clock; beyond
    // that 429 with Retry-After. Cleared with an empty list.
    void set_rate_limits(const std::string& endpoint, std::vector<std::pair<int, std::chrono::seconds>> windows);
    int rate_limited_count() const;
    // The seeded invoices of the token's tax ID in the subject type whose storage dates lie in [from, to],
    // as the files of an export package: ("{ksefNumber}.xml", bytes).
    std::vector<std::pair<std::string, QByteArray>> seeded_export_files(const std::string& access_token,
                                                                        const std::string& subject_type,
                                                                        const QDateTime& from, const QDateTime& to);
    // The export source a double starts with: the seeded invoices the export's filters select, with the
    // package's _metadata.json naming their storage dates.
    ExportEntries seeded_export_package(const std::string& access_token, const nlohmann::json& filters);
    // Every seeded KSeF number.
    std::vector<std::string> seeded_numbers() const;

    // --- Certificate enrolment (ksef_double_enrol.cpp) ---
    // GET /certificates/enrollments/data answers the subject of the certificate that signed the
    // authentication: its commonName, countryName, givenName, surname, serialNumber, organizationName and
    // organizationIdentifier as they stand (absent ones null) and its uniqueIdentifier, or one derived from
    // that subject. POST /certificates/enrollments checks what KSeF checks: the body's fields (21405), a CSR
    // that decodes as DER and whose signature verifies (25004), an EC P-256 or RSA-2048 key (25010), a
    // signature algorithm KSeF takes (25011), a subject of exactly the enrolment data, one attribute per
    // RDN in KSeF's order with its string type (25003), and the subject's limits (25006, 25007). Its
    // certificate is issued under the PKI's CA over the request's key and subject, so that it
    // authenticates afterwards; POST /certificates/retrieve hands it out once a status poll said 200.

    // Data answered and required instead of the signer's (a person with a PESEL, say); null: the signer's.
    void set_enrollment_data(const nlohmann::json& data);
    // The answers of the status polls of the next enrolments, in order; the last one repeats. Default: 100
    // once, then 200.
    void script_enrollment_status(std::vector<AuthStatusStep> steps);
    // Requests and certificates a subject may have (GET /certificates/limits); default 100 and 100.
    void set_certificate_limits(int enrollments, int certificates);
    // The certificates issued so far (their status said 200), DER by serial number.
    std::map<std::string, QByteArray> issued_certificates() const;

private:
    struct Operation;
    void _handle(const httplib::Request& req, httplib::Response& res);
    bool _dispatch(const std::string& endpoint, const std::vector<std::string>& args, const httplib::Request& req,
                   httplib::Response& res);
    std::string _endpoint_of(const std::string& method, const std::string& path, std::vector<std::string>& args) const;
    QDateTime _now() const;
    std::string _issue_token(const std::string& prefix);
    // For a data endpoint: a valid access token, else the 401 answer. The lock is held.
    bool _authorized(const std::string& endpoint, const httplib::Request& req, httplib::Response& res) const;

    struct ExportJob;
    // The export endpoints and the part addresses; false for any other endpoint. Takes the lock itself and
    // asks the export source outside it.
    bool _handle_export(const std::string& endpoint, const std::vector<std::string>& args, const httplib::Request& req,
                        httplib::Response& res);
    void _answer_public_keys(httplib::Response& res);
    void _start_export(const httplib::Request& req, httplib::Response& res);
    void _answer_export_status(const std::string& reference, httplib::Response& res);
    void _serve_part(const std::vector<std::string>& args, const httplib::Request& req, httplib::Response& res);

    const TestPki& _pki;
    std::unique_ptr<httplib::SSLServer> _server;
    std::thread _thread;
    int _port = 0;
    std::atomic<int> _handshakes{0};

    mutable std::mutex _mutex;
    std::function<QDateTime()> _clock;
    std::chrono::seconds _challenge_lifetime{600};
    std::chrono::seconds _access_lifetime{900};
    std::chrono::seconds _refresh_lifetime{7 * 24 * 3600};
    bool _omit_valid_until = false;
    std::vector<AuthStatusStep> _status_script{{200, "Uwierzytelnianie zakończone sukcesem", {}}};
    std::map<std::string, std::deque<ScriptedAnswer>> _scripts;
    std::map<std::string, std::chrono::milliseconds> _answer_delays;
    std::map<std::string, std::vector<LoggedRequest>> _log;
    std::map<std::string, QDateTime> _challenges;                  // challenge -> expiry; removed when used
    std::map<std::string, std::unique_ptr<Operation>> _operations; // by reference number
    std::map<std::string, QDateTime> _access_tokens;               // token -> expiry
    std::map<std::string, QDateTime> _refresh_tokens;              // token -> expiry
    QString _last_rejection;
    int _serial = 0;

    // Batch export.
    PublicKeyAnswerForm _public_key_form;
    int _wrong_symmetric_key_answers = 0;
    ExportSource _export_source;
    bool _empty_export_refused = false;
    int _export_part_count = 1;
    std::deque<std::vector<int>> _export_status_scripts;
    std::optional<std::string> _export_truncated_at;
    PartFault _part_fault = PartFault::None;
    int _part_fault_exports = 0;
    std::map<std::string, std::shared_ptr<ExportJob>> _exports; // by reference number
    std::map<std::string, std::string> _token_nips;             // access or refresh token -> context tax ID

    // --- certificate enrolment ---
    struct Enrollment;
    // The enrolment endpoints, for a valid access token; false for any other endpoint. The lock is held.
    bool _handle_enrollment(const std::string& endpoint, const std::vector<std::string>& args,
                            const httplib::Request& req, httplib::Response& res);
    nlohmann::json _enrollment_data_of(const std::string& access_token) const;
    void _submit_enrollment(const std::string& token, const httplib::Request& req, httplib::Response& res);
    std::shared_ptr<const nlohmann::json> _enrollment_data_override; // null: the signer's
    std::vector<AuthStatusStep> _enrollment_status_script;
    int _enrollment_limit = 100;
    int _certificate_limit = 100;
    std::map<std::string, QByteArray> _token_signers;                // access or refresh token -> signer (DER)
    std::map<std::string, std::shared_ptr<Enrollment>> _enrollments; // by reference number
    std::map<std::string, int> _enrollments_made;                    // subject (data as JSON) -> requests

    // --- seeded invoices ---
    struct Seeded;
    struct Listing;
    void _answer_metadata(const httplib::Request& req, const std::string& nip, httplib::Response& res);
    void _answer_invoice(const std::string& ksef_number, const std::string& nip, httplib::Response& res);
    bool _rate_limited(const std::string& endpoint, const std::string& token, httplib::Response& res);
    std::vector<const Seeded*> _visible(const std::string& nip, const std::string& subject_type) const;
    // seeded_export_files for the endpoints' handlers, which run with the lock held.
    std::vector<std::pair<std::string, QByteArray>> _seeded_export_files(const std::string& access_token,
                                                                         const std::string& subject_type,
                                                                         const QDateTime& from,
                                                                         const QDateTime& to) const;
    std::vector<std::shared_ptr<Seeded>> _seeded;
    std::map<std::string, std::deque<ScriptedAnswer>> _invoice_faults;
    std::map<std::string, std::vector<std::pair<int, std::chrono::seconds>>> _rate_windows;
    std::map<std::string, std::deque<QDateTime>> _rate_calls; // endpoint + token -> times answered
    int _rate_limited_count = 0;
    int _listing_limit = 10000;
    std::chrono::seconds _max_listing_range{92 * 24 * 3600};
    int _fixture_turn = 0;
};

} // namespace mirelund::test
