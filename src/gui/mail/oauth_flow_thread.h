#pragma once
#include "mail/oauth_manager.h"

#include <QThread>
#include <QVariantMap>

namespace mirelund {

class UserInteraction;

// Runs one browser sign-in (OAuthManager::authorize) off the GUI thread and reports its OAuthResult
// once through `result`. cancel() ends a sign-in that waits for the browser and frees its port.
class OAuthFlowThread : public QThread
{
    Q_OBJECT
public:
    // The browser opens through ui (the desktop's when null) unless environment brings an opener.
    OAuthFlowThread(QString provider, QObject* parent = nullptr, UserInteraction* ui = nullptr,
                    OAuthEnvironment environment = {});

    void cancel();

Q_SIGNALS:
    void result(const QVariantMap& oauth_result);

protected:
    void run() override;

private:
    QString _provider;
    OAuthEnvironment _env;
};

} // namespace mirelund
