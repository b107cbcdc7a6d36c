// Certificate enrolment of the KSeF double: enrolment data, requests checked as KSeF checks them,
// scripted status polls, certificates issued under the test CA, limits.
#include "common/ksef_double.h"
#include "common/ksef_double_detail.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <QCryptographicHash>
#include <QRegularExpression>

namespace mirelund::test {

using namespace ksef_double_detail;
using nlohmann::json;

namespace {

// The enrolment data's keys with their attribute types, in the order KSeF requires them in the request's
// subject, and the string type each must have.
struct SubjectKey
{
    // Name of the key in the enrolment data JSON, used both to read that data and in mismatch
    // messages.
    const char* key;
    int nid;
    int string_type;
};
// The order of this table matters: subject_mismatch expects the request's attributes in exactly
// this order, with any key that has no non-empty value in the data left out.
const SubjectKey SUBJECT_KEYS[] = {
    {"commonName", NID_commonName, V_ASN1_UTF8STRING},
    {"surname", NID_surname, V_ASN1_UTF8STRING},
    {"givenName", NID_givenName, V_ASN1_UTF8STRING},
    {"organizationName", NID_organizationName, V_ASN1_UTF8STRING},
    {"organizationIdentifier", NID_organizationIdentifier, V_ASN1_UTF8STRING},
    {"countryName", NID_countryName, V_ASN1_PRINTABLESTRING},
    {"serialNumber", NID_serialNumber, V_ASN1_PRINTABLESTRING},
    {"uniqueIdentifier", NID_x500UniqueIdentifier, V_ASN1_UTF8STRING},
};
// The order KSeF answers the data in.
const char* const DATA_KEYS[] = {"commonName",   "countryName",      "givenName",        "surname",
                                 "serialNumber", "uniqueIdentifier", "organizationName", "organizationIdentifier"};

// The descriptions of the two status steps each enrolment follows when no status script is set.
const char* const RECEIVED = "Wniosek przyjęty do realizacji";
const char* const ISSUED = "Wniosek obsłużony (certyfikat wygenerowany)";

// Converts an ASN.1 string of any string type to UTF-8 text; a failed conversion gives an empty
// string, and the buffer OpenSSL allocates is freed here.
std::string utf8_of(const ASN1_STRING* s)
{
    unsigned char* out = nullptr;
    const int len = ASN1_STRING_to_UTF8(&out, s);
    if (len < 0)
        return {};
    std::string text(reinterpret_cast<const char*>(out), size_t(len));
    OPENSSL_free(out);
    return text;
}

// Reads only the first attribute with the given NID; a missing attribute gives an empty string,
// the same as an empty value.
std::string nid_value(const X509_NAME* name, int nid)
{
    const int i = X509_NAME_get_index_by_NID(name, nid, -1);
    return i < 0 ? std::string() : utf8_of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

// A UUID-formed identifier that stays the same for the same subject.
std::string derived_identifier(const X509_NAME* name)
{
    // Hashes the DER encoding of the whole subject with SHA-256 and keeps the first 32 hex
    // characters, so equal subjects always give equal identifiers.
    unsigned char* der = nullptr;
    const int len = i2d_X509_NAME(name, &der);
    const QByteArray hex = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(der), std::max(len, 0)),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(32);
    OPENSSL_free(der);
    const std::string h = hex.toStdString();
    // The 32 hex characters are split 8-4-4-4-12, so a hash starting
    // 0123456789abcdef0123456789abcdef becomes 01234567-89ab-cdef-0123-456789abcdef.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Decoding stops at the first invalid Base64 character, and a text that decodes to nothing,
// including an empty field, also counts as missing.
std::optional<QByteArray> strict_base64(const std::string& text)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

// EC keys pass only on the P-256 curve, which OpenSSL may report under either of the two names;
// RSA keys pass only at exactly 2048 bits; any other key type fails.
bool allowed_key(EVP_PKEY* key)
{
    if (EVP_PKEY_is_a(key, "EC")) {
        char group[64] = {};
        size_t len = 0;
        return EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1 &&
               (std::string(group) == "prime256v1" || std::string(group) == "P-256");
    }
    return EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) == 2048;
}

// Only the signature algorithm's OID is checked: ECDSA or RSA with SHA-1 or SHA-2, or RSASSA-PSS.
// The parameters are not inspected.
bool allowed_signature_algorithm(const X509_REQ* req)
{
    const X509_ALGOR* alg = nullptr;
    X509_REQ_get0_signature(req, nullptr, &alg);
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    switch (OBJ_obj2nid(obj)) {
    case NID_ecdsa_with_SHA1:
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512:
    case NID_sha1WithRSAEncryption:
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_rsassaPss:
        return true;
    default:
        return false;
    }
}

// Why the request's subject is not the enrolment data; empty when it is.
std::string subject_mismatch(const X509_NAME* subject, const json& data)
{
    // The expected attributes are the table's keys whose data value is a non-empty string; null or
    // empty values must be absent from the subject.
    std::vector<const SubjectKey*> expected;
    for (const SubjectKey& key : SUBJECT_KEYS)
        if (data.contains(key.key) && data[key.key].is_string() && !data[key.key].get<std::string>().empty())
            expected.push_back(&key);
    // Comparing the counts first means each later check can index the subject and the expected
    // list at the same position.
    if (X509_NAME_entry_count(subject) != int(expected.size()))
        return "subject has " + std::to_string(X509_NAME_entry_count(subject)) + " attributes, expected " +
               std::to_string(expected.size());
    for (int i = 0; i < int(expected.size()); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        const SubjectKey& want = *expected[size_t(i)];
        // Each entry must start its own RDN, so entry i must be in set i; a multi-valued RDN
        // shifts the set numbers and is refused.
        if (X509_NAME_ENTRY_set(entry) != i)
            return std::string("more than one attribute in one RDN at ") + want.key;
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != want.nid)
            return "attribute " + std::to_string(i + 1) + " is not " + want.key;
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        if (ASN1_STRING_type(value) != want.string_type)
            return std::string(want.key) + " has the wrong string type";
        // The raw bytes of the value are compared with no conversion, so a value in another
        // encoding differs even when it reads the same.
        const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                               size_t(ASN1_STRING_length(value)));
        if (text != data[want.key].get<std::string>())
            return std::string(want.key) + " differs from the enrolment data";
    }
    return {};
}

} // namespace

// One certificate request, kept from submission through its status polls to retrieval.
struct KSeFDouble::Enrollment
{
    std::string owner; // the subject's enrolment data as JSON text
    std::string name;
    std::string type;
    QDateTime requested;
    // The status answers for successive polls; at least one step is always present because an
    // empty script is replaced with the default two steps.
    std::vector<AuthStatusStep> steps;
    size_t polls = 0;
    // Sixteen upper-case hex characters made from eight random bytes.
    std::string serial;
    QByteArray certificate_der;
    bool issued = false; // a status poll said 200
};

// A null JSON value removes the override, so the data is taken from the token's signing
// certificate again.
void KSeFDouble::set_enrollment_data(const nlohmann::json& data)
{
    std::lock_guard lock(_mutex);
    _enrollment_data_override = data.is_null() ? nullptr : std::make_shared<const json>(data);
}

void KSeFDouble::script_enrollment_status(std::vector<AuthStatusStep> steps)
{
    std::lock_guard lock(_mutex);
    _enrollment_status_script = std::move(steps);
}

void KSeFDouble::set_certificate_limits(int enrollments, int certificates)
{
    std::lock_guard lock(_mutex);
    _enrollment_limit = enrollments;
    _certificate_limit = certificates;
}

// Lists only enrolments that a poll has reported as issued, keyed by serial number and holding the
// certificate's DER.
std::map<std::string, QByteArray> KSeFDouble::issued_certificates() const
{
    std::lock_guard lock(_mutex);
    std::map<std::string, QByteArray> issued;
    for (const auto& [reference, enrollment] : _enrollments)
        if (enrollment->issued)
            issued[enrollment->serial] = enrollment->certificate_der;
    return issued;
}

// An override set by set_enrollment_data takes precedence over everything else; otherwise each
// known key starts as null and is filled from the subject of the certificate that signed the
// token.
json KSeFDouble::_enrollment_data_of(const std::string& access_token) const
{
    if (_enrollment_data_override)
        return *_enrollment_data_override;
    json data = json::object();
    for (const char* key : DATA_KEYS)
        data[key] = nullptr;
    // An unknown token, or a certificate that does not parse, gives data with every key null.
    const auto signer = _token_signers.find(access_token);
    if (signer == _token_signers.end())
        return data;
    const auto* in = reinterpret_cast<const unsigned char*>(signer->second.constData());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &in, long(signer->second.size())), &X509_free);
    if (!cert)
        return data;
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    for (const SubjectKey& key : SUBJECT_KEYS)
        if (const std::string value = nid_value(subject, key.nid); !value.empty())
            data[key.key] = value;
    // Without a unique identifier in the subject, one is derived from the subject, so repeated
    // calls for the same signer agree.
    if (data["uniqueIdentifier"].is_null())
        data["uniqueIdentifier"] = derived_identifier(subject);
    return data;
}

bool KSeFDouble::_handle_enrollment(const std::string& endpoint, const std::vector<std::string>& args,
                                    const httplib::Request& req, httplib::Response& res)
{
    // The enrolment data is dumped to text and used as the owner key: enrolments, limits and
    // retrieval are all separated by this text, so tokens whose data is equal share them.
    const std::string token = bearer_of(req);
    const std::string owner = _enrollment_data_of(token).dump();
    if (endpoint == "GET /certificates/enrollments/data") {
        answer_json(res, 200, _enrollment_data_of(token));
    } else if (endpoint == "GET /certificates/limits") {
        int certificates = 0;
        for (const auto& [reference, enrollment] : _enrollments)
            certificates += enrollment->owner == owner && enrollment->issued;
        // operator[] inserts a zero count for an owner who has not enrolled yet.
        const int requests_left = std::max(0, _enrollment_limit - _enrollments_made[owner]);
        const int certificates_left = std::max(0, _certificate_limit - certificates);
        answer_json(res, 200,
                    {{"canRequest", requests_left > 0 && certificates_left > 0},
                     {"enrollment", {{"remaining", requests_left}, {"limit", _enrollment_limit}}},
                     {"certificate", {{"remaining", certificates_left}, {"limit", _certificate_limit}}}});
    } else if (endpoint == "POST /certificates/enrollments") {
        _submit_enrollment(token, req, res);
    } else if (endpoint == "GET /certificates/enrollments/{referenceNumber}") {
        const auto it = _enrollments.find(args.at(0));
        // Another owner's reference number gets the same answer as an unknown one.
        if (it == _enrollments.end() || it->second->owner != owner) {
            answer_exception(res, 400, 25005, "Wniosek certyfikacyjny o podanym numerze referencyjnym nie istnieje.");
            return true;
        }
        Enrollment& enrollment = *it->second;
        // Polls past the end keep repeating the last step; with the default steps, the first poll
        // answers 100 and every later poll answers 200.
        const AuthStatusStep& step = enrollment.steps.at(std::min(enrollment.polls, enrollment.steps.size() - 1));
        ++enrollment.polls;
        json status = {{"code", step.code}, {"description", step.description}};
        if (!step.details.empty())
            status["details"] = step.details;
        json answer = {{"requestDate", iso(enrollment.requested)}, {"status", status}};
        if (step.code == 200) {
            // The certificate becomes retrievable and counts against the limit only once a poll
            // has reported 200, not when it was issued.
            enrollment.issued = true;
            answer["certificateSerialNumber"] = enrollment.serial;
        }
        answer_json(res, 200, answer);
    } else if (endpoint == "POST /certificates/retrieve") {
        const json body = json::parse(req.body, nullptr, false);
        static const QRegularExpression serial_form(QStringLiteral("^[0-9A-F]{16}$"));
        const json* serials =
            body.is_object() && body.contains("certificateSerialNumbers") ? &body["certificateSerialNumbers"] : nullptr;
        // Between 1 and 10 serial numbers, each of exactly 16 upper-case hex digits; any invalid
        // element makes the whole request fail.
        bool valid = serials && serials->is_array() && !serials->empty() && serials->size() <= 10;
        for (size_t i = 0; valid && i < serials->size(); ++i)
            valid = (*serials)[i].is_string() &&
                    serial_form.match(QString::fromStdString((*serials)[i].get<std::string>())).hasMatch();
        if (!valid) {
            answer_exception(res, 400, 21405, "Błąd walidacji danych wejściowych.",
                             {"certificateSerialNumbers: 1 to 10 serial numbers of 16 hexadecimal digits"});
            return true;
        }
        json certificates = json::array();
        // Results follow the order of the requested serials. Serials that are unknown, not yet
        // issued or owned by someone else are left out without an error, and a repeated serial is
        // answered twice.
        for (const json& serial : *serials)
            for (const auto& [reference, enrollment] : _enrollments)
                if (enrollment->issued && enrollment->owner == owner && enrollment->serial == serial.get<std::string>())
                    certificates.push_back({{"certificate", enrollment->certificate_der.toBase64().toStdString()},
                                            {"certificateName", enrollment->name},
                                            {"certificateSerialNumber", enrollment->serial},
                                            {"certificateType", enrollment->type}});
        answer_json(res, 200, {{"certificates", certificates}});
    } else {
        return false;
    }
    return true;
}

void KSeFDouble::_submit_enrollment(const std::string& token, const httplib::Request& req, httplib::Response& res)
{
    const json body = json::parse(req.body, nullptr, false);
    auto field = [&](const char* key) {
        return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                               : std::string();
    };
    // The character class is applied to a QString, so each Polish letter counts as one of the 5 to
    // 100 characters.
    static const QRegularExpression name_form(QStringLiteral("^[a-zA-Z0-9_\\- ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]{5,100}$"));
    const std::string name = field("certificateName");
    const std::string type = field("certificateType");
    // Field errors are collected so that one answer can list every invalid field at once.
    std::vector<std::string> invalid;
    if (!name_form.match(QString::fromStdString(name)).hasMatch())
        invalid.push_back("certificateName: 5 to 100 letters, digits, spaces, '_' or '-'");
    if (type != "Authentication" && type != "Offline")
        invalid.push_back("certificateType: Authentication or Offline");
    const std::optional<QByteArray> der = strict_base64(field("csr"));
    if (!der)
        invalid.push_back("csr: a Base64 certification request");
    if (!invalid.empty()) {
        answer_exception(res, 400, 21405, "Błąd walidacji danych wejściowych.", invalid);
        return;
    }

    const auto* in = reinterpret_cast<const unsigned char*>(der->constData());
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> csr(d2i_X509_REQ(nullptr, &in, long(der->size())),
                                                            &X509_REQ_free);
    // d2i advances in by as many bytes as it consumed, so any trailing bytes after the request
    // make it invalid.
    const bool whole = csr && in == reinterpret_cast<const unsigned char*>(der->constData()) + der->size();
    EVP_PKEY* key = whole ? X509_REQ_get0_pubkey(csr.get()) : nullptr;
    // Verifying the request against its own public key shows that the sender holds the private
    // key.
    if (!key || X509_REQ_verify(csr.get(), key) != 1) {
        answer_exception(res, 400, 25004, "Niepoprawny format CSR lub niepoprawny podpis CSR.");
        return;
    }
    if (!allowed_key(key)) {
        answer_exception(res, 400, 25010, "Nieprawidłowy typ lub długość klucza.");
        return;
    }
    if (!allowed_signature_algorithm(csr.get())) {
        answer_exception(res, 400, 25011, "Nieprawidłowy algorytm podpisu CSR.");
        return;
    }
    // The limits are checked only after every other check passes, so a rejected request never uses
    // up the enrolment allowance.
    const json data = _enrollment_data_of(token);
    if (const std::string why = subject_mismatch(X509_REQ_get_subject_name(csr.get()), data); !why.empty()) {
        answer_exception(res, 400, 25003, "Dane w CSR nie zgadzają się z danymi w użytym wektorze uwierzytelniającym.",
                         {why});
        return;
    }
    const std::string owner = data.dump();
    int certificates = 0;
    for (const auto& [reference, enrollment] : _enrollments)
        certificates += enrollment->owner == owner && enrollment->issued;
    // The enrolment limit counts every request made, issued or not, while the certificate limit
    // counts only issued certificates.
    if (_enrollments_made[owner] >= _enrollment_limit) {
        answer_exception(res, 400, 25006, "Osiągnięto limit możliwych do złożenia wniosków certyfikacyjnych.");
        return;
    }
    if (certificates >= _certificate_limit) {
        answer_exception(res, 400, 25007, "Osiągnięto limit dopuszczalnej liczby posiadanych certyfikatów.");
        return;
    }
    ++_enrollments_made[owner];

    const QDateTime now = _now();
    auto enrollment = std::make_shared<Enrollment>();
    enrollment->owner = owner;
    enrollment->name = name;
    enrollment->type = type;
    enrollment->requested = now;
    enrollment->steps = _enrollment_status_script.empty()
                            ? std::vector<AuthStatusStep>{{100, RECEIVED, {}}, {200, ISSUED, {}}}
                            : _enrollment_status_script;
    QByteArray serial(8, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(serial.data()), int(serial.size()));
    // Clearing the top bit keeps the DER INTEGER positive without a leading zero byte, and setting
    // the low bit keeps the first byte non-zero, so the serial stays eight bytes: 0xF0 becomes
    // 0x71, and 0x00 becomes 0x01.
    serial[0] = char((serial[0] & 0x7f) | 0x01); // positive, eight bytes
    enrollment->serial = serial.toHex().toUpper().toStdString();
    // The certificate is issued immediately, with the request's subject and key, and a time one
    // minute before now; only the poll script controls when it becomes visible.
    const X509Ptr cert = _pki.issue_certificate(X509_REQ_get_subject_name(csr.get()), key, serial, now.addSecs(-60));
    unsigned char* cert_der = nullptr;
    const int len = i2d_X509(cert.get(), &cert_der);
    enrollment->certificate_der = QByteArray(reinterpret_cast<const char*>(cert_der), std::max(len, 0));
    OPENSSL_free(cert_der);
    const std::string reference = ksef_reference(now, "EH");
    _enrollments[reference] = std::move(enrollment);
    // A 202 answer with the reference number that later status polls use.
    answer_json(res, 202, {{"referenceNumber", reference}, {"timestamp", iso(now)}});
}

} // namespace mirelund::test
