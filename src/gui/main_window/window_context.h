#pragma once
// What every part of the main window works with: the window itself (parent of its dialogs and
// notices), the user, the settings, the store in use and the status bar.
#include <QLoggingCategory>
#include <QString>
#include <memory>

class QStatusBar;
class QWidget;

Q_DECLARE_LOGGING_CATEGORY(lcWindowServices)
// The window's own start-up, store and shutdown lines.
Q_DECLARE_LOGGING_CATEGORY(lcWindow)

namespace mirelund {

class ConfigManager;
class DatabaseManager;
class UserInteraction;

struct WindowContext
{
    QWidget* window = nullptr;
    UserInteraction* ui = nullptr;
    ConfigManager* config = nullptr;
    // The window's store; a storage change replaces it, so parts read it at each use.
    const std::unique_ptr<DatabaseManager>* store = nullptr;
    QStatusBar* status_bar = nullptr;

    UserInteraction& user() const { return *ui; }
    ConfigManager& settings() const { return *config; }
    DatabaseManager& db() const { return **store; }
    // The box after an action: a warning for a failure, else an information box.
    void report_result(const QString& title, const QString& text, bool failure) const;
};

// Says in the status bar (and the log) that a function of a subsystem not in this build is missing.
void tell_not_available(QStatusBar* bar, const QString& what);

} // namespace mirelund
