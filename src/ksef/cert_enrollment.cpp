/*
 * Runs certificate enrollment against the KSeF API on a worker thread. It reads a file holding an
 * already-signed authentication request, submits it, waits for authentication, redeems an access
 * token, fetches the certificate subject data, generates a key and CSR, submits the request, waits
 * for issuance, and finally downloads and saves the certificate. run() calls _enroll and turns
 * every exception into a single finished(false, message, nullopt); _enroll emits finished(true,
 * ...) only after its last step. Each step announces itself through _begin_step, and
 * _check_cancel, called between steps and on each poll, turns a set _cancelled flag into a
 * Cancelled exception.
 */
#include "ksef/cert_enrollment.h"

#include "ksef/ksef_errors.h"
#include "parsers/xml_parser.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <initializer_list>
#include <memory>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcEnroll, "Mirelund.gui.cert_gen_wizard")

const QString CERTIFICATE_NAME_PREFIX = QStringLiteral("Mirelund Auth ");
const QString CERTIFICATE_TYPE = QStringLiteral("Authentication");

// The value under the chain of keys, or null when any level is missing or not a map.
const Json* value_at(const Json& answer, std::initializer_list<const char*> keys)
{
    // Walks one key per level. An empty key list returns the answer itself.
    const Json* node = &answer;
    for (const char* key : keys) {
        if (!node->is_object() || !node->contains(key))
            return nullptr;
        node = &(*node)[key];
    }
    return node;
}

QString text_at(const Json& answer, std::initializer_list<const char*> keys)
{
    const Json* value = value_at(answer, keys);
    // A missing path gives an empty string, which the callers treat as absent.
    return value ? json_text(*value) : QString();
}

// The status code of a poll answer; 0 when there is none.
int status_code(const Json& answer)
{
    const Json* code = value_at(answer, {"status", "code"});
    // A code that is present but not an integer also gives 0. The authentication poll treats 0 as
    // an error, while the enrollment poll keeps waiting.
    return code && code->is_number_integer() ? code->get<int>() : 0;
}

// "{description}" or "Nieznany błąd", then ". " and the details joined by "; " when there are any.
QString status_text(const Json& answer)
{
    QString text = text_at(answer, {"status", "description"});
    if (text.isEmpty())
        text = QStringLiteral("Nieznany błąd");
    const Json* details = value_at(answer, {"status", "details"});
    // For example, description "X" with details ["a", "b"] gives "X. a; b". An empty or non-array
    // details value adds nothing.
    if (details && details->is_array() && !details->empty()) {
        QStringList parts;
        for (const Json& detail : *details)
            parts << json_text(detail);
        text += QStringLiteral(". ") + parts.join(QStringLiteral("; "));
    }
    return text;
}

// Fills `bytes` with the raw file, which is used for NIP detection, and returns the decoded text
// for submission.
QString read_signed_request(const QString& path, QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()).toStdString());
    // A file larger than MAX_INVOICE_XML_SIZE is refused before its contents are read.
    if (f.size() > MAX_INVOICE_XML_SIZE)
        throw std::runtime_error(
            QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(MAX_INVOICE_XML_SIZE).toStdString());
    bytes = f.readAll();
    // A stateful decoder is used so that any invalid UTF-8 is reported as an error instead of
    // being silently replaced.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError())
        throw std::runtime_error(QStringLiteral("%1 is not UTF-8 text").arg(path).toStdString());
    return text;
}

} // namespace

QString mask_pesel(const QString& text)
{
    // Exactly eleven digits, not part of a longer number.
    static const QRegularExpression pesel(QStringLiteral("(?<![0-9])[0-9]{11}(?![0-9])"));
    // Each eleven-digit run becomes eleven asterisks, so "PNOPL-12345678901" becomes
    // "PNOPL-***********". A twelve-digit number is left as it is.
    QString masked = text;
    masked.replace(pesel, QStringLiteral("***********"));
    return masked;
}

CertEnrollmentThread::CertEnrollmentThread(QString signed_xml_path, QString nip, QString environment,
                                           QString cert_storage_dir, KSeFClientOptions options, QObject* parent)
    : QThread(parent), _signed_xml_path(std::move(signed_xml_path)), _nip(std::move(nip)),
      _environment(std::move(environment)), _cert_storage_dir(std::move(cert_storage_dir)), _options(std::move(options))
{
    setObjectName(QStringLiteral("CertEnrollmentThread"));
    // Registering the type lets the optional file set travel through queued connections to
    // receivers on other threads.
    qRegisterMetaType<std::optional<GeneratedCertFiles>>();
}

void CertEnrollmentThread::run()
{
    // The catch clauses are tried in order, most specific first. Each failure path emits finished
    // exactly once, with no files. On success the function returns straight away, because _enroll
    // has already emitted its own finished.
    try {
        _enroll();
        return;
    } catch (const Cancelled&) {
        qCInfo(lcEnroll) << "Enrollment cancelled";
        Q_EMIT finished(false, QStringLiteral("Anulowano"), std::nullopt);
    } catch (const StepFailure& failure) {
        qCWarning(lcEnroll).noquote() << "Enrollment failed:" << failure.message;
        Q_EMIT finished(false, failure.message, std::nullopt);
    } catch (const KSeFAPIError& e) {
        qCWarning(lcEnroll).noquote() << "Enrollment failed (API):" << e.text();
        Q_EMIT finished(false, QStringLiteral("Błąd API KSeF: %1").arg(e.text()), std::nullopt);
    } catch (const std::exception& e) {
        const QString text = failure_text(e);
        qCWarning(lcEnroll).noquote() << "Enrollment failed:" << text;
        Q_EMIT finished(false, QStringLiteral("Błąd: %1").arg(text), std::nullopt);
    } catch (...) {
        qCWarning(lcEnroll) << "Enrollment failed: unknown error";
        Q_EMIT finished(false, QStringLiteral("Błąd: nieznany błąd"), std::nullopt);
    }
}

void CertEnrollmentThread::_begin_step(int step, const QString& text)
{
    // Emits the step number together with TOTAL_STEPS, then the step's text.
    Q_EMIT step_number(step, TOTAL_STEPS);
    Q_EMIT step_progress(text);
}

void CertEnrollmentThread::_check_cancel() const
{
    // The flag is read atomically, so a cancel set from another thread is seen. Cancellation takes
    // effect only where _check_cancel is called.
    if (_cancelled.load())
        throw Cancelled{};
}

void CertEnrollmentThread::_enroll()
{
    _begin_step(1, QStringLiteral("Odczyt podpisanego pliku XML..."));
    QByteArray bytes;
    const QString signed_xml = read_signed_request(_signed_xml_path, bytes);
    // KSeF issues the certificate for the tax ID the signed request names, whatever was typed: a
    // different one would end in a certificate for another company than the one being set up.
    QString nip = _nip;
    const std::optional<QString> signed_nip = detect_signed_auth_xml_data(bytes).nip;
    // An empty or undetected NIP in the file keeps the typed one; an empty typed NIP accepts
    // whatever the file names.
    if (signed_nip && !signed_nip->isEmpty()) {
        if (!_nip.isEmpty() && *signed_nip != _nip)
            throw StepFailure{QStringLiteral("Podpisany wniosek dotyczy NIP %1, a wybrany NIP to %2. Podpisz "
                                             "wniosek dla NIP %2 albo wybierz NIP %1.")
                                  .arg(*signed_nip, _nip)};
        nip = *signed_nip;
    }
    _check_cancel();

    _begin_step(2, QStringLiteral("Wysyłanie podpisanego XML do KSeF..."));
    KSeFClient client(_environment, ENROLLMENT_CLIENT_TIMEOUT_S, _options);
    const Json submitted = client.submit_xades(signed_xml);
    const QString reference = text_at(submitted, {"referenceNumber"});
    const QString auth_token = text_at(submitted, {"authenticationToken", "token"});
    // A missing reference is only logged, but a missing token stops enrollment because the status
    // check and the token redemption both need it.
    if (auth_token.isEmpty())
        throw StepFailure{QStringLiteral("Brak tokenu autoryzacyjnego w odpowiedzi KSeF")};
    qCInfo(lcEnroll).noquote() << "Auth submitted, ref:" << reference;
    _check_cancel();

    _begin_step(3, QStringLiteral("Oczekiwanie na autoryzację..."));
    _poll_authentication(client, reference, auth_token);
    _check_cancel();

    _begin_step(4, QStringLiteral("Pobieranie tokenów dostępowych..."));
    // The authentication token is exchanged for an access token, which every later API call in
    // this method uses.
    const QString access_token = text_at(client.redeem_tokens(auth_token), {"accessToken", "token"});
    if (access_token.isEmpty())
        throw StepFailure{QStringLiteral("Brak access tokenu w odpowiedzi")};
    qCInfo(lcEnroll) << "Tokens redeemed successfully";
    _check_cancel();

    _begin_step(5, QStringLiteral("Pobieranie danych do certyfikatu (DN)..."));
    const EnrollmentData data = EnrollmentData::from_api_response(client.get_enrollment_data(access_token));
    // A person's data carry the PESEL (serialNumber "PNOPL-..."): the log keeps it masked.
    qCInfo(lcEnroll).noquote() << QStringLiteral(
                                      "Enrollment data: commonName=%1, countryName=%2, givenName=%3, surname=%4, "
                                      "serialNumber=%5, uniqueIdentifier=%6, organizationName=%7, "
                                      "organizationIdentifier=%8")
                                      .arg(mask_pesel(data.common_name), mask_pesel(data.country_name),
                                           mask_pesel(data.given_name), mask_pesel(data.surname),
                                           mask_pesel(data.serial_number), mask_pesel(data.unique_identifier),
                                           mask_pesel(data.organization_name),
                                           mask_pesel(data.organization_identifier));
    _check_cancel();

    _begin_step(6, QStringLiteral("Generowanie klucza EC P-256 i CSR..."));
    // The key is written to disk under a freshly generated password before the request is sent.
    // That password reaches the caller only through finished(true, ...).
    const PrivateKey key = generate_private_key();
    const QString password = generate_password();
    const QString csr_base64 = csr_to_base64(build_csr(key.get(), data));
    const auto [key_path, cert_path] = get_cert_file_paths(_cert_storage_dir);
    save_private_key(key.get(), key_path, password);
    qCInfo(lcEnroll).noquote() << "Key saved:" << QFileInfo(key_path).fileName();
    _check_cancel();

    _begin_step(7, QStringLiteral("Wysyłanie wniosku o certyfikat..."));
    // The name uses the local `nip`, which holds the NIP from the signed request whenever the file
    // named one.
    const QString enrollment_reference =
        text_at(client.submit_enrollment(access_token, CERTIFICATE_NAME_PREFIX + nip, CERTIFICATE_TYPE, csr_base64),
                {"referenceNumber"});
    if (enrollment_reference.isEmpty())
        throw StepFailure{QStringLiteral("Brak numeru referencyjnego wniosku")};
    qCInfo(lcEnroll).noquote() << "Enrollment submitted, ref:" << enrollment_reference;
    _check_cancel();

    _begin_step(8, QStringLiteral("Oczekiwanie na wygenerowanie certyfikatu..."));
    const QString serial = _poll_enrollment(client, access_token, enrollment_reference);
    _check_cancel();

    _begin_step(9, QStringLiteral("Pobieranie i zapisywanie certyfikatu..."));
    // The certificate is requested by the serial from step 8, and only the first entry of the
    // answer is saved.
    const Json retrieved = client.retrieve_certificates(access_token, {serial});
    const Json* certificates = value_at(retrieved, {"certificates"});
    if (!certificates || !certificates->is_array() || certificates->empty())
        throw StepFailure{QStringLiteral("Brak certyfikatów w odpowiedzi")};
    const QString certificate = text_at(certificates->front(), {"certificate"});
    if (certificate.isEmpty())
        throw StepFailure{QStringLiteral("Brak danych certyfikatu (DER) w odpowiedzi")};
    save_certificate(certificate, cert_path);
    qCInfo(lcEnroll).noquote() << "Certificate saved:" << QFileInfo(cert_path).fileName();
    // The result's details come from the saved file. commonName falls back to the enrollment
    // data's value when the file lacks one.
    const CertificateInfo info = parse_certificate_info(cert_path);

    GeneratedCertFiles files;
    files.key_path = key_path;
    files.cert_path = cert_path;
    files.password = password;
    files.serial_number = info.value(QStringLiteral("serial_number"));
    files.common_name = info.value(QStringLiteral("commonName"), data.common_name);
    files.not_before = info.value(QStringLiteral("not_before"));
    files.not_after = info.value(QStringLiteral("not_after"));
    files.fingerprint_sha256 = info.value(QStringLiteral("fingerprint_sha256"));
    Q_EMIT finished(true, QStringLiteral("Certyfikat wygenerowany pomyślnie!"), files);
}

void CertEnrollmentThread::_poll_authentication(KSeFClient& client, const QString& reference, const QString& auth_token)
{
    // Sleeps before every check, including the first, using the options' sleeper. Code 100 means
    // keep waiting and 200 means done; any other code, including 0 for a missing one, ends in
    // KSeFAPIError carrying status_text.
    for (int attempt = 1; attempt <= AUTH_POLL_MAX_ATTEMPTS; ++attempt) {
        _check_cancel();
        client.options().sleeper(std::chrono::seconds(AUTH_POLL_INTERVAL_S));
        const Json answer = client.check_auth_status(reference, auth_token);
        const int code = status_code(answer);
        if (code == 200)
            return;
        if (code != 100)
            throw KSeFAPIError(status_text(answer));
        Q_EMIT step_progress(
            QStringLiteral("Oczekiwanie na autoryzację... (%1/%2)").arg(attempt).arg(AUTH_POLL_MAX_ATTEMPTS));
    }
    throw StepFailure{QStringLiteral("Timeout autoryzacji — spróbuj ponownie")};
}

QString CertEnrollmentThread::_poll_enrollment(KSeFClient& client, const QString& access_token,
                                               const QString& reference)
{
    // Only 400, 500 and 550 end the wait as a rejection. Any other code except 200, including a
    // missing one, keeps polling until the attempts run out.
    for (int attempt = 1; attempt <= ENROLLMENT_POLL_MAX_ATTEMPTS; ++attempt) {
        _check_cancel();
        client.options().sleeper(std::chrono::seconds(ENROLLMENT_POLL_INTERVAL_S));
        const Json answer = client.check_enrollment_status(access_token, reference);
        const int code = status_code(answer);
        if (code == 200) {
            // A success without a serial number is still a failure, because step 9 needs the
            // serial to fetch the certificate.
            const QString serial = text_at(answer, {"certificateSerialNumber"});
            if (serial.isEmpty())
                throw StepFailure{QStringLiteral("Brak numeru seryjnego certyfikatu w odpowiedzi")};
            return serial;
        }
        if (code == 400 || code == 500 || code == 550)
            throw StepFailure{QStringLiteral("Wniosek odrzucony: %1").arg(status_text(answer))};
        Q_EMIT step_progress(
            QStringLiteral("Oczekiwanie na certyfikat... (%1/%2)").arg(attempt).arg(ENROLLMENT_POLL_MAX_ATTEMPTS));
    }
    throw StepFailure{QStringLiteral("Timeout generowania certyfikatu — spróbuj sprawdzić później")};
}

} // namespace mirelund
