#pragma once
#include <QMainWindow>

namespace mirelund {

class SplashScreen;

// The window shown until the full main window takes its place: title, settings store and a close button.
class PlaceholderWindow : public QMainWindow
{
    Q_OBJECT
public:
    PlaceholderWindow(const QString& auto_load, SplashScreen* splash, bool ksef_demo, bool debug,
                      const QString& log_dir);

    void restore_from_tray();
};

} // namespace mirelund
