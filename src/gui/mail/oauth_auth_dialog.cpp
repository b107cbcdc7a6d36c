/*
 * Runs a provider's browser sign-in on an OAuthFlowThread behind a small modal window. The
 * thread's single result comes back queued to _on_result, which either accepts or shows the error
 * and leaves the window open. Every way out (reject, closeEvent, the destructor) goes through
 * _detach_thread, which deletes a finished thread, or cancels a running one and leaves it to
 * delete itself.
 */
#include "gui/mail/oauth_auth_dialog.h"

#include "gui/mail/oauth_flow_thread.h"
#include "gui/user_interaction.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace mirelund {

Q_LOGGING_CATEGORY(lcOAuthDialog, "gui.oauth_dialog")

OAuthAuthDialog::OAuthAuthDialog(QString provider, QString provider_name, QWidget* parent, UserInteraction* ui,
                                 OAuthEnvironment environment)
    : QDialog(parent), _provider(std::move(provider)), _provider_name(std::move(provider_name)),
      _ui(ui ? ui : &desktop_user_interaction()), _env(std::move(environment))
{
    setWindowTitle(QStringLiteral("Autoryzacja %1").arg(_provider_name));
    setModal(true);
    setFixedSize(420, 160);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(24, 24, 24, 24);
    _status = new QLabel(QStringLiteral("Otwieram przeglądarkę — zaloguj się i autoryzuj dostęp..."), this);
    _status->setWordWrap(true);
    _status->setAlignment(Qt::AlignCenter);
    layout->addWidget(_status);
    _button = new QPushButton(QStringLiteral("Anuluj"), this);
    _button->setFixedHeight(36);
    _button->setAutoDefault(false);
    connect(_button, &QPushButton::clicked, this, &OAuthAuthDialog::_on_cancel);
    layout->addWidget(_button);
    // The window is on screen before the browser takes the focus.
    QTimer::singleShot(100, this, &OAuthAuthDialog::_start_flow);
}

OAuthAuthDialog::~OAuthAuthDialog()
{
    // A running thread would otherwise be destroyed with the dialog as its child, which Qt does
    // not allow for a running QThread.
    _detach_thread();
}

void OAuthAuthDialog::_start_flow()
{
    // The timer can fire after the user has already left the window, and a second call must not
    // start a second sign-in.
    if (_ended || _thread)
        return;
    qCInfo(lcOAuthDialog).noquote() << QStringLiteral("[OAUTH-DIALOG] starting sign-in: provider=%1").arg(_provider);
    _thread = new OAuthFlowThread(_provider, this, _ui, _env);
    // Queued so that _on_result runs in the GUI thread, not in the thread that emits from run().
    connect(_thread, &OAuthFlowThread::result, this, &OAuthAuthDialog::_on_result, Qt::QueuedConnection);
    _thread->start();
}

void OAuthAuthDialog::_on_result(const QVariantMap& oauth_result)
{
    // A result queued before the user left the window still arrives here and is dropped.
    if (_ended)
        return;
    const bool success = oauth_result.value("success").toBool();
    qCInfo(lcOAuthDialog).noquote() << QStringLiteral("[OAUTH-DIALOG] result: success=%1, email=%2, error=%3")
                                           .arg(success ? "true" : "false", oauth_result.value("email").toString(),
                                                oauth_result.value("error").toString());
    // _thread is a QPointer, so after the delete it reads null and a later _detach_thread does
    // nothing.
    if (_thread) {
        _thread->wait(); // it ends right after reporting
        delete _thread;
    }
    if (success) {
        _ended = true;
        accept();
        Q_EMIT authorized(oauth_result);
        return;
    }
    // On failure the relabelled button still calls _on_cancel, so it closes through reject().
    QString error = oauth_result.value("error").toString();
    if (error.isEmpty())
        error = QStringLiteral("Nieznany błąd");
    _status->setText(QStringLiteral("Błąd: %1").arg(error));
    _button->setText(QStringLiteral("Zamknij"));
    _ui->warn(this, QStringLiteral("Błąd autoryzacji"), error);
}

void OAuthAuthDialog::_on_cancel()
{
    reject();
}

void OAuthAuthDialog::reject()
{
    // Set first, so a result already queued is dropped in _on_result.
    _ended = true;
    _detach_thread();
    QDialog::reject();
}

void OAuthAuthDialog::closeEvent(QCloseEvent* event)
{
    _ended = true;
    _detach_thread();
    QDialog::closeEvent(event);
}

void OAuthAuthDialog::_detach_thread()
{
    if (!_thread)
        return;
    OAuthFlowThread* thread = _thread;
    _thread = nullptr;
    if (thread->isFinished()) {
        delete thread;
        return;
    }
    // The sign-in is told to stop (its listener closes at once); a token exchange under way finishes in
    // the background, unreported.
    qCInfo(lcOAuthDialog).noquote() << "[OAUTH-DIALOG] detaching running thread (will finish in background)";
    thread->cancel();
    // Cut the result link so a late result never reaches this dialog; the application parent keeps
    // the thread object alive after the dialog is destroyed.
    disconnect(thread, &OAuthFlowThread::result, this, nullptr);
    thread->setParent(QCoreApplication::instance());
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread may have ended between the first check and the connect, when finished was already
    // emitted and deleteLater would never be queued.
    if (thread->isFinished())
        thread->deleteLater();
}

} // namespace mirelund
