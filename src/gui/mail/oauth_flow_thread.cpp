/*
 * Runs OAuthManager::authorize for one provider off the GUI thread and reports the outcome once,
 * as a map, through the result signal. The constructor fills in what the environment lacks: a
 * cancel flag that cancel() sets from the GUI thread, and a URL opener that asks the user
 * interaction on the GUI thread.
 */
#include "gui/mail/oauth_flow_thread.h"

#include "gui/user_interaction.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace mirelund {

Q_LOGGING_CATEGORY(lcOAuthThread, "gui.oauth_dialog")

OAuthFlowThread::OAuthFlowThread(QString provider, QObject* parent, UserInteraction* ui, OAuthEnvironment environment)
    : QThread(parent), _provider(std::move(provider)), _env(std::move(environment))
{
    setObjectName(QStringLiteral("OAuthFlowThread"));
    // cancel() dereferences this flag, and any copy of _env made in run() shares it through the
    // shared pointer.
    if (!_env.cancel)
        _env.cancel = std::make_shared<std::atomic<bool>>(false);
    if (!_env.open_url) {
        UserInteraction* user = ui ? ui : &desktop_user_interaction();
        // The desktop is asked from the GUI thread, which never waits for this one.
        _env.open_url = [user](const QString& url, QString* error) {
            bool opened = false;
            QString why;
            // The blocking call keeps this thread waiting until the lambda has run, which keeps
            // the captured references to opened and why valid.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { opened = user->open_url(url, &why); },
                Qt::BlockingQueuedConnection);
            if (error)
                *error = why;
            return opened;
        };
    }
}

void OAuthFlowThread::cancel()
{
    _env.cancel->store(true);
}

void OAuthFlowThread::run()
{
    qCInfo(lcOAuthThread).noquote() << QStringLiteral("[OAUTH-THREAD] authorize start: provider=%1").arg(_provider);
    OAuthResult outcome;
    try {
        OAuthManager manager(_env);
        outcome = manager.authorize(_provider);
    } catch (const OAuthError& e) {
        outcome = {false, QString(), e.text()};
    } catch (const std::exception& e) {
        qCCritical(lcOAuthThread).noquote()
            << QStringLiteral("[OAUTH-THREAD] authorize EXCEPTION: %1").arg(QString::fromUtf8(e.what()));
        outcome = {false, QString(), QString::fromUtf8(e.what())};
    }
    qCInfo(lcOAuthThread).noquote() << QStringLiteral("[OAUTH-THREAD] authorize result: success=%1, email=%2, error=%3")
                                           .arg(outcome.success ? "true" : "false", outcome.email, outcome.error);
    // Emitted from this thread as the last step of run(), so a receiver may wait() for the thread
    // right after.
    Q_EMIT result(outcome.to_map());
}

} // namespace mirelund
