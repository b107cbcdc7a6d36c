#pragma once
#include "mail/oauth_manager.h"

#include <QDialog>
#include <QPointer>
#include <QVariantMap>

class QLabel;
class QPushButton;

namespace mirelund {

class OAuthFlowThread;
class UserInteraction;

// The modal window in which the browser sign-in runs without freezing the program. Success closes it as
// accepted and then emits `authorized`; a failure stays on screen with its error; leaving it ("Anuluj",
// the close button, Escape) ends the sign-in and frees its port.
class OAuthAuthDialog : public QDialog
{
    Q_OBJECT
public:
    OAuthAuthDialog(QString provider, QString provider_name, QWidget* parent = nullptr, UserInteraction* ui = nullptr,
                    OAuthEnvironment environment = {});
    ~OAuthAuthDialog() override;

    QLabel* status_label() const { return _status; }
    QPushButton* button() const { return _button; }
    OAuthFlowThread* thread() const { return _thread; }

    void reject() override;

Q_SIGNALS:
    void authorized(const QVariantMap& oauth_result);

public:
    void _start_flow();
    void _on_result(const QVariantMap& oauth_result);
    void _on_cancel();
    void _detach_thread();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString _provider;
    QString _provider_name;
    UserInteraction* _ui;
    OAuthEnvironment _env;
    QLabel* _status = nullptr;
    QPushButton* _button = nullptr;
    QPointer<OAuthFlowThread> _thread;
    bool _ended = false; // closed by the user: no flow starts, no late result shows
};

} // namespace mirelund
