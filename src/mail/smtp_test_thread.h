#pragma once
#include <QThread>
#include <QVariantMap>
#include <functional>

namespace mirelund {

// Connects and authenticates with an SMTPConfig without sending; returns an SMTPTestResult map
// (success, error, server_info). Never throws.
using ConnectionTest = std::function<QVariantMap(const QVariantMap& smtp_config)>;

class ConfigManager;
struct OAuthEnvironment;

// The mail sender's connection test with the settings' Graph address and CA file and the program's
// OAuth tokens (those of `oauth`'s credential store in the second form).
ConnectionTest default_connection_test(const ConfigManager& config);
ConnectionTest default_connection_test(const ConfigManager& config, const OAuthEnvironment& oauth);

// Runs one connection test off the GUI thread and reports it once through `result`.
class SMTPTestThread : public QThread
{
    Q_OBJECT
public:
    SMTPTestThread(QVariantMap smtp_config, ConnectionTest test, QObject* parent = nullptr);

Q_SIGNALS:
    void result(const QVariantMap& test_result);

protected:
    void run() override;

private:
    QVariantMap _smtp_config;
    ConnectionTest _test;
};

} // namespace mirelund
