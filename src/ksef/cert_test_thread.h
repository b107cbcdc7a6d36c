#pragma once
// The certificate test of the set-up wizards: loads the certificate with its key and password, then
// runs one complete KSeF authentication with its own client and session, and disconnects. Never touches
// the window's live session.
#include "ksef/ksef_client.h"
#include "ksef/ksef_session.h"

#include <QThread>

namespace mirelund {

class CertTestThread : public QThread
{
    Q_OBJECT
public:
    // options: the API address and CA file of the environment (ksef_client_options); timing: the
    // session's clock and sleeper (default: the system's).
    CertTestThread(QString cert_path, QString key_path, QString password, QString nip, QString environment,
                   KSeFClientOptions options = {}, KSeFSessionTiming timing = {}, QObject* parent = nullptr);

Q_SIGNALS:
    void step_progress(const QString& message);
    // The one result of the run: success and the detail ("Połączono jako: ..." or the failure text).
    void finished(bool success, const QString& detail);

protected:
    void run() override;

private:
    void _run_test();

    const CertificateLoginRequest _login;
};

} // namespace mirelund
