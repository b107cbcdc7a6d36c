// The batch export of the KSeF double: GET /security/public-key-certificates, POST /invoices/exports,
// GET /invoices/exports/{referenceNumber} and the parts' pre-signed storage addresses.
#include "common/ksef_double.h"
#include "common/ksef_double_detail.h"
#include "common/test_zip.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace mirelund::test {

using namespace ksef_double_detail;
using nlohmann::json;

namespace {

// Allowed values for filters.subjectType in an export request.
const std::vector<std::string> SUBJECT_TYPES = {"Subject1", "Subject2", "Subject3", "SubjectAuthorized"};
// Allowed values for filters.dateRange.dateType.
const std::vector<std::string> DATE_TYPES = {"Issue", "Invoicing", "PermanentStorage"};

std::string base64(const QByteArray& data)
{
    return data.toBase64().toStdString();
}

std::string sha256_base64(const QByteArray& data)
{
    return base64(QCryptographicHash::hash(data, QCryptographicHash::Sha256));
}

// Strict Base64 of a JSON text; nothing for anything else.
std::optional<QByteArray> base64_field(const json& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? std::optional<QByteArray>(decoded.decoded) : std::nullopt;
}

std::optional<QDateTime> date_field(const json& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    // Only ISO 8601 with optional milliseconds is accepted; a text that does not parse gives
    // nothing.
    const QDateTime t = QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

bool one_of(const json& value, const std::vector<std::string>& allowed)
{
    return value.is_string() && std::find(allowed.begin(), allowed.end(), value.get<std::string>()) != allowed.end();
}

// What KSeF's validation says of an export request; empty when it passes.
std::string export_request_problem(const json& body)
{
    if (!body.is_object())
        return "Treść żądania nie jest obiektem JSON.";
    const json filters = body.value("filters", json());
    if (!filters.is_object())
        return "Pole 'filters' jest wymagane.";
    if (!one_of(filters.value("subjectType", json()), SUBJECT_TYPES))
        return "Pole 'filters.subjectType' ma nieprawidłową wartość.";
    const json range = filters.value("dateRange", json());
    if (!range.is_object())
        return "Pole 'filters.dateRange' jest wymagane.";
    if (!one_of(range.value("dateType", json()), DATE_TYPES))
        return "Pole 'filters.dateRange.dateType' ma nieprawidłową wartość.";
    const auto from = date_field(range, "from");
    if (!from)
        return "Pole 'filters.dateRange.from' nie jest datą ISO 8601.";
    const auto to = date_field(range, "to");
    // The upper bound may be absent or null, but a value that is present must parse.
    if (range.contains("to") && !range["to"].is_null() && !to)
        return "Pole 'filters.dateRange.to' nie jest datą ISO 8601.";
    if (to && *to < *from)
        return "Data 'to' jest wcześniejsza niż 'from'.";
    // The range may span up to three calendar months counted from from; a to even one moment past
    // from plus three months is refused.
    if (to && from->addMonths(3) < *to)
        return "Zakres dat przekracza 3 miesiące.";
    const json encryption = body.value("encryption", json());
    if (!encryption.is_object())
        return "Pole 'encryption' jest wymagane.";
    // Here the symmetric key is only checked to be Base64; its decrypted length is checked later
    // in _start_export.
    if (!base64_field(encryption, "encryptedSymmetricKey"))
        return "Pole 'encryption.encryptedSymmetricKey' nie jest tekstem Base64.";
    const auto iv = base64_field(encryption, "initializationVector");
    // The IV must be exactly one AES block of 16 bytes.
    if (!iv || iv->size() != 16)
        return "Pole 'encryption.initializationVector' musi zawierać 16 bajtów w Base64.";
    return {};
}

// AES-256-CBC with PKCS#7 padding, as KSeF encrypts each part.
QByteArray aes_encrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // PKCS#7 padding adds between 1 and 16 bytes, so plain size plus 16 always fits: a 32-byte
    // input gives 48 bytes, which are then trimmed to written + final_len.
    QByteArray out(plain.size() + 16, '\0');
    int written = 0;
    int final_len = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + written, &final_len) != 1)
        qFatal("KSeF double: AES encryption failed");
    out.resize(written + final_len);
    return out;
}

// Builds the zip in a temporary directory through make_zip and reads it back; the QFile is
// declared after the directory, so it is closed before the directory is removed.
QByteArray zip_of(const KSeFDouble::ExportEntries& entries)
{
    std::vector<ZipEntry> zip_entries;
    zip_entries.reserve(entries.size());
    for (const auto& [name, data] : entries)
        zip_entries.push_back({QString::fromStdString(name), QByteArray::fromStdString(data)});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    QFile file(path);
    if (!make_zip(path, zip_entries) || !file.open(QIODevice::ReadOnly))
        qFatal("KSeF double: the export package could not be zipped");
    return file.readAll();
}

// Descriptions for the status codes an export script may use; any other code gets a generic
// description.
std::string status_description(int code)
{
    switch (code) {
    case 100:
        return "Eksport faktur w toku";
    case 200:
        return "Eksport faktur zakończony sukcesem";
    case 210:
        return "Eksport faktur wygasł i nie jest już dostępny do pobrania";
    case 415:
        return "Błąd odszyfrowania dostarczonego klucza";
    case 420:
        return "Zakres filtrowania wykracza poza dostępny zakres danych";
    case 500:
        return "Nieznany błąd (500)";
    case 550:
        return "Operacja została anulowana przez system";
    default:
        return "Nieznany status";
    }
}

// Blob storage's error answer.
void answer_storage_error(httplib::Response& res, int status, const std::string& code, const std::string& message)
{
    // The code and message are placed in the XML without escaping, so callers pass fixed texts.
    res.status = status;
    res.set_content("<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + code + "</Code><Message>" + message +
                        "</Message></Error>",
                    "application/xml");
}

} // namespace

// One export request: its scripted status codes, the encrypted parts it serves, and the fault and
// truncation that were current when it started.
struct KSeFDouble::ExportJob
{
    struct Part
    {
        std::string name;
        // The random hex that the part's address carries as sig and that _serve_part checks.
        std::string signature;
        QDateTime expires;
        // Size and SHA-256 of the part before encryption, as reported in the status answer.
        qint64 plain_size = 0;
        std::string plain_hash;
        QByteArray encrypted;
    };

    // Status codes for successive polls; never empty, because an empty script is ignored and the
    // default is {100, 200}.
    std::vector<int> codes;
    size_t polls = 0;
    int invoice_count = 0;
    qint64 package_size = 0;
    std::vector<Part> parts;
    PartFault fault = PartFault::None;
    // When set, the status marks the package as truncated and reports this value as
    // lastPermanentStorageDate.
    std::optional<std::string> truncated_at;
    // The permanentStorageHwmDate reported for the package: the request's to date, or the time of
    // the request when none was given.
    std::string hwm;
};

void KSeFDouble::set_public_key_answer_form(const PublicKeyAnswerForm& form)
{
    std::lock_guard lock(_mutex);
    _public_key_form = form;
}

// The next answers of the public key list, as many as given, carry the token-encryption
// certificate in place of the symmetric-key one.
void KSeFDouble::serve_wrong_symmetric_key(int answers)
{
    std::lock_guard lock(_mutex);
    _wrong_symmetric_key_answers = answers;
}

void KSeFDouble::set_export_source(ExportSource source)
{
    std::lock_guard lock(_mutex);
    _export_source = std::move(source);
}

void KSeFDouble::set_empty_export_refused(bool refused)
{
    std::lock_guard lock(_mutex);
    _empty_export_refused = refused;
}

void KSeFDouble::set_export_part_count(int parts)
{
    std::lock_guard lock(_mutex);
    // Part counts below one are raised to one.
    _export_part_count = std::max(1, parts);
}

void KSeFDouble::script_export_status(std::vector<int> codes)
{
    std::lock_guard lock(_mutex);
    // An empty script is ignored; each non-empty one is used by exactly one later export, in the
    // order the scripts were given.
    if (!codes.empty())
        _export_status_scripts.push_back(std::move(codes));
}

void KSeFDouble::set_export_truncated(std::optional<std::string> last_permanent_storage_date)
{
    std::lock_guard lock(_mutex);
    _export_truncated_at = std::move(last_permanent_storage_date);
}

// The fault applies to the next exports, as many as given, and then stops.
void KSeFDouble::set_part_fault(PartFault fault, int exports)
{
    std::lock_guard lock(_mutex);
    _part_fault = fault;
    _part_fault_exports = exports;
}

const TestIdentity& KSeFDouble::symmetric_key() const
{
    // The identity whose private key decrypts the symmetric key that clients send with an export
    // request.
    return _pki.symmetric_key_encryption();
}

KSeFDouble::ExportEntries KSeFDouble::invoice_files_as_export(const QString& folder, int count)
{
    std::vector<std::string> contents;
    const QDir dir(folder);
    // Only *.xml files are read, sorted by name; unreadable files are skipped.
    for (const QString& name : dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            contents.push_back(file.readAll().toStdString());
    }
    ExportEntries entries;
    // Contents are reused in a cycle until count entries exist; an empty folder gives no entries.
    // For i = 26 the two hex fields are 00000000001A and 1A.
    for (int i = 0; i < count && !contents.empty(); ++i)
        entries.emplace_back(QStringLiteral("5260250274-20250911-%1-%2.xml")
                                 .arg(QString::number(i, 16).toUpper().rightJustified(12, QLatin1Char('0')))
                                 .arg(QString::number(i % 256, 16).toUpper().rightJustified(2, QLatin1Char('0')))
                                 .toStdString(),
                             contents[size_t(i) % contents.size()]);
    return entries;
}

bool KSeFDouble::_handle_export(const std::string& endpoint, const std::vector<std::string>& args,
                                const httplib::Request& req, httplib::Response& res)
{
    // Export creation is handled before the lock is taken, because _start_export takes the lock
    // itself and calls the export source outside it.
    if (endpoint == "POST /invoices/exports") {
        _start_export(req, res);
        return true;
    }
    std::lock_guard lock(_mutex);
    if (endpoint == "GET /security/public-key-certificates") {
        _answer_public_keys(res);
    } else if (endpoint == "GET /invoices/exports/{referenceNumber}") {
        // The status is answered only when the request is authorized and not rate limited.
        if (_authorized(endpoint, req, res) && !_rate_limited(endpoint, bearer_of(req), res))
            _answer_export_status(args.at(0), res);
    } else if (endpoint == "GET /storage/{referenceNumber}/{partName}") {
        // Part downloads are not checked against a bearer token; the signature in the address is
        // what authorizes them.
        _serve_part(args, req, res);
    } else {
        return false;
    }
    return true;
}

void KSeFDouble::_answer_public_keys(httplib::Response& res)
{
    // While the counter lasts, both entries carry the token-encryption certificate, so a client
    // encrypts its symmetric key with the wrong key.
    const bool wrong = _wrong_symmetric_key_answers > 0;
    if (wrong)
        --_wrong_symmetric_key_answers;
    const QDateTime now = _now();
    const PublicKeyAnswerForm form = _public_key_form;
    auto entry = [&](const TestIdentity& id, const char* usage) {
        const QByteArray der = id.cert_der();
        // certificateId is the SHA-256 of the DER certificate, while publicKeyId is the SHA-256 of
        // its PEM text.
        json e = {{"certificate", form.pem ? id.cert_pem().toStdString() : base64(der)},
                  {"certificateId", sha256_base64(der)},
                  {"publicKeyId", sha256_base64(id.cert_pem())},
                  {"validFrom", iso(now.addDays(-1))},
                  {"usage", form.usage_as_text ? json(usage) : json::array({usage})}};
        if (form.valid_to)
            e["validTo"] = iso(now.addYears(4));
        return e;
    };
    const TestIdentity& token_key = _pki.ksef_token_encryption();
    const json list =
        json::array({entry(token_key, "KsefTokenEncryption"),
                     entry(wrong ? token_key : _pki.symmetric_key_encryption(), "SymmetricKeyEncryption")});
    // The form chooses between a bare array and one wrapped in an object.
    answer_json(res, 200, form.as_map ? json{{"publicKeyCertificates", list}} : list);
}

void KSeFDouble::_start_export(const httplib::Request& req, httplib::Response& res)
{
    // The lock is held only briefly, three times: to check access and copy settings, to take the
    // job's script and fault, and to store the finished job.
    auto job = std::make_shared<ExportJob>();
    ExportSource source;
    bool refuse_empty = false;
    int part_count = 1;
    QDateTime now;
    {
        std::lock_guard lock(_mutex);
        if (!_authorized("POST /invoices/exports", req, res) ||
            _rate_limited("POST /invoices/exports", bearer_of(req), res))
            return;
        now = _now();
        source = _export_source;
        refuse_empty = _empty_export_refused;
        part_count = _export_part_count;
        job->truncated_at = _export_truncated_at;
    }
    const json body = json::parse(req.body, nullptr, false);
    if (const std::string problem = export_request_problem(body); !problem.empty()) {
        answer_exception(res, 400, 21405, "Błąd walidacji danych wejściowych.", {problem});
        return;
    }
    const json& filters = body["filters"];
    // The export source may call back into the double: it is asked outside the lock.
    const ExportEntries entries = source ? source(bearer_of(req), filters) : ExportEntries{};
    // Only when refusal is turned on does an empty export fail with 400; otherwise it gets a job
    // with no parts.
    if (entries.empty() && refuse_empty) {
        answer_exception(res, 400, 21181, "Nieprawidłowe żądanie eksportu faktur.",
                         {"Nie można wyeksportować paczki faktur dla wybranego podmiotu (" +
                          filters["subjectType"].get<std::string>() + ") i zalogowanego identyfikatora kontekstu."});
        return;
    }
    {
        std::lock_guard lock(_mutex);
        if (!_export_status_scripts.empty()) {
            // Scripts are taken in FIFO order, one per export.
            job->codes = std::move(_export_status_scripts.front());
            _export_status_scripts.pop_front();
        } else {
            job->codes = {100, 200};
        }
        if (_part_fault_exports > 0) {
            job->fault = _part_fault;
            --_part_fault_exports;
        }
    }
    const json& range = filters["dateRange"];
    job->hwm = range.contains("to") && range["to"].is_string() ? range["to"].get<std::string>() : iso(now);
    const std::string reference = ksef_reference(now, "EH");

    const QByteArray key =
        oaep_sha256_decrypt(symmetric_key().key.get(), *base64_field(body["encryption"], "encryptedSymmetricKey"));
    if (key.size() != 32) {
        // KSeF learns that the key is unusable only while it builds the package.
        std::replace(job->codes.begin(), job->codes.end(), 200, 415);
    } else if (!entries.empty()) {
        const QByteArray iv = *base64_field(body["encryption"], "initializationVector");
        QByteArray package = zip_of(entries);
        // Random bytes in place of the zip still encrypt and decrypt normally, but the result is
        // not a zip; the invoice count still reflects the entries.
        if (job->fault == PartFault::NotZip) {
            package = QByteArray(4096, '\0');
            RAND_bytes(reinterpret_cast<unsigned char*>(package.data()), int(package.size()));
        }
        // Only entries ending in .xml, in any letter case, count as invoices.
        job->invoice_count = int(std::count_if(entries.begin(), entries.end(), [](const auto& e) {
            return QString::fromStdString(e.first).endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
        }));
        job->package_size = package.size();
        // The slice size is rounded up: 1000 bytes in 3 parts gives slices of 334, 334 and 332; a
        // package smaller than the part count gives fewer parts, such as 2 bytes in 3 parts giving
        // 2 parts.
        const qsizetype slice = (package.size() + part_count - 1) / part_count;
        for (int i = 0; i * slice < package.size(); ++i) {
            const QByteArray plain = package.mid(i * slice, slice);
            ExportJob::Part part;
            part.name =
                reference + "-" + QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0')).toStdString() + ".zip.aes";
            part.signature = random_hex(16);
            // Each part's address is valid for one hour after the request.
            part.expires = now.addSecs(3600);
            part.plain_size = plain.size();
            part.plain_hash = sha256_base64(plain);
            part.encrypted = aes_encrypt(key, iv, plain);
            job->parts.push_back(std::move(part));
        }
    }
    {
        std::lock_guard lock(_mutex);
        // The job is stored only once all its parts exist, so a status poll never sees a job that
        // is only partly built.
        _exports[reference] = job;
    }
    answer_json(res, 201, {{"referenceNumber", reference}});
}

void KSeFDouble::_answer_export_status(const std::string& reference, httplib::Response& res)
{
    const auto it = _exports.find(reference);
    if (it == _exports.end()) {
        answer_exception(res, 400, 21175, "Wynik zapytania o podanym identyfikatorze nie istnieje.");
        return;
    }
    ExportJob& job = *it->second;
    // Polls past the script's end keep repeating its last code.
    const int code = job.codes.at(std::min(job.polls, job.codes.size() - 1));
    ++job.polls;
    json answer = {{"status", {{"code", code}, {"description", status_description(code)}}}};
    if (code == 200) {
        const QDateTime now = _now();
        json parts = json::array();
        for (size_t i = 0; i < job.parts.size(); ++i) {
            const ExportJob::Part& p = job.parts[i];
            // Every part fault affects only the first part.
            const bool faulty = i == 0;
            parts.push_back(
                {{"ordinalNumber", i + 1},
                 {"partName", p.name},
                 {"method", "GET"},
                 {"url", QStringLiteral("https://127.0.0.1:%1").arg(_port).toStdString() + "/storage/" + reference +
                             "/" + p.name + "?se=" + std::to_string(p.expires.toSecsSinceEpoch()) +
                             "&sp=r&sig=" + p.signature},
                 {"partSize", p.plain_size},
                 {"partHash", faulty && job.fault == PartFault::WrongHash ? sha256_base64("other") : p.plain_hash},
                 {"encryptedPartSize", p.encrypted.size() + (faulty && job.fault == PartFault::WrongSize ? 16 : 0)},
                 {"encryptedPartHash", sha256_base64(p.encrypted)},
                 {"expirationDate", iso(p.expires)}});
        }
        json package = {{"invoiceCount", job.invoice_count},
                        {"size", job.package_size},
                        {"parts", parts},
                        {"isTruncated", job.truncated_at.has_value()},
                        {"permanentStorageHwmDate", job.hwm}};
        if (job.truncated_at)
            package["lastPermanentStorageDate"] = *job.truncated_at;
        answer["completedDate"] = iso(now);
        answer["packageExpirationDate"] = iso(now.addDays(7));
        answer["package"] = package;
    }
    answer_json(res, 200, answer);
}

void KSeFDouble::_serve_part(const std::vector<std::string>& args, const httplib::Request& req, httplib::Response& res)
{
    const auto it = _exports.find(args.at(0));
    const ExportJob::Part* part = nullptr;
    if (it != _exports.end())
        for (const auto& p : it->second->parts)
            if (p.name == args.at(1))
                part = &p;
    // The Missing fault makes the first part answer 404, just as an unknown part does.
    if (!part || (it->second->fault == PartFault::Missing && part == &it->second->parts.front())) {
        answer_storage_error(res, 404, "BlobNotFound", "The specified blob does not exist.");
        return;
    }
    // A pre-signed address carries its own credentials; storage refuses a second kind beside them.
    if (req.has_header("Authorization")) {
        answer_storage_error(res, 403, "AuthenticationFailed",
                             "Authorization header is not allowed with a shared access signature.");
        return;
    }
    // Both query values must match exactly, and the hour must not have passed, measured by the
    // double's own clock.
    if (req.get_param_value("sig") != part->signature ||
        req.get_param_value("se") != std::to_string(part->expires.toSecsSinceEpoch()) || part->expires < _now()) {
        answer_storage_error(res, 403, "AuthenticationFailed", "Signature did not match or has expired.");
        return;
    }
    res.status = 200;
    // The header carries the hash of the encrypted bytes, which matches the encryptedPartHash in
    // the status answer.
    res.set_header("x-ms-meta-hash", sha256_base64(part->encrypted));
    res.set_content(part->encrypted.toStdString(), "application/octet-stream");
}

} // namespace mirelund::test
