#pragma once
// Fetches a fresh KSeF challenge off the GUI thread and writes the unsigned authorisation request for
// the user to sign on the government's e-signature page: "KSeF_autoryzacja.xml" in the Downloads
// folder of the home folder, replaced on every request.
#include "ksef/ksef_client.h"

#include <QThread>

namespace mirelund {

inline constexpr const char* AUTH_REQUEST_FILE_NAME = "KSeF_autoryzacja.xml";

// "Downloads" under the home folder (not created here).
QString downloads_folder();

class CertRequestThread : public QThread
{
    Q_OBJECT
public:
    // options: the environment's API address and CA file (ksef_client_options).
    CertRequestThread(QString nip, QString environment, KSeFClientOptions options = {}, QObject* parent = nullptr);

Q_SIGNALS:
    // Success: the full path of the written file; failure: the error text.
    void finished_signal(bool success, const QString& text);

protected:
    void run() override;

private:
    QString _write_request();

    const QString _nip;
    const QString _environment;
    const KSeFClientOptions _options;
};

} // namespace mirelund
