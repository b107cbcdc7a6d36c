#pragma once
// Obtains a KSeF authentication certificate off the GUI thread from an authorisation request the user
// signed on the government's e-signature page: authenticates with the signed request, asks KSeF for
// the certificate subject, makes the key and the certification request, enrols, waits for the
// certificate and stores key and certificate in the certificate folder. Nine steps reported by signals,
// one result signal at the end. Writes no settings and no password file.
#include "ksef/cert_generator.h"
#include "ksef/ksef_client.h"
#include "ksef/ksef_session.h" // AUTH_POLL_INTERVAL_S, AUTH_POLL_MAX_ATTEMPTS

#include <QThread>

#include <atomic>
#include <optional>

namespace mirelund {

inline constexpr int ENROLLMENT_POLL_INTERVAL_S = 5;
inline constexpr int ENROLLMENT_POLL_MAX_ATTEMPTS = 60;
// The enrolment waits longer for KSeF than the other callers of the client.
inline constexpr int ENROLLMENT_CLIENT_TIMEOUT_S = 60;

// A personal identification number (PESEL, 11 digits) in a text shown in the log, masked.
QString mask_pesel(const QString& text);

class CertEnrollmentThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int TOTAL_STEPS = 9;

    // nip: the tax ID the user chose; the signed request's own tax ID must agree with it and names the
    // certificate. options: the API address and CA file of the environment (ksef_client_options) and
    // the sleeper the polls wait on.
    CertEnrollmentThread(QString signed_xml_path, QString nip, QString environment, QString cert_storage_dir,
                         KSeFClientOptions options = {}, QObject* parent = nullptr);

    // The run stops at its next check (between steps, at the start of a poll attempt) with "Anulowano".
    void cancel() { _cancelled.store(true); }

Q_SIGNALS:
    void step_number(int current, int total);
    void step_progress(const QString& text);
    // The one result of the run, its last signal; the files only on success.
    void finished(bool success, const QString& message, const std::optional<GeneratedCertFiles>& files);

protected:
    void run() override;

private:
    struct Cancelled
    {
    };
    // A step's own failure text, which ends the run as it stands.
    struct StepFailure
    {
        QString message;
    };

    void _enroll();
    void _begin_step(int step, const QString& text);
    void _check_cancel() const;
    void _poll_authentication(KSeFClient& client, const QString& reference, const QString& auth_token);
    QString _poll_enrollment(KSeFClient& client, const QString& access_token, const QString& reference);

    const QString _signed_xml_path;
    const QString _nip;
    const QString _environment;
    const QString _cert_storage_dir;
    const KSeFClientOptions _options;
    std::atomic<bool> _cancelled{false};
};

} // namespace mirelund

Q_DECLARE_METATYPE(std::optional<mirelund::GeneratedCertFiles>)
