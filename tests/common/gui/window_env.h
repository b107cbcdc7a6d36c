#pragma once
#include "gui/main_window/main_window.h"

#include <QtTest>
#include <memory>

namespace mirelund::test {

// The window's services with the password gate passed; ui, when given, stands for the user.
inline MainWindowServices gate_free_services(UserInteraction* ui = nullptr)
{
    MainWindowServices s = default_main_window_services();
    s.password_login = [](ConfigManager&, const ThemePalette&) { return true; };
    // The KSeF connect is started by the tests that want it (it would ask for a certificate).
    s.ksef_auto_start_ms = -1;
    if (ui)
        s.ui = ui;
    return s;
}

// The main window on the current environment's store, past the password gate and its first load;
// null when the load never finishes.
inline std::unique_ptr<MainWindow> open_loaded_window(MainWindowServices s = gate_free_services())
{
    auto w = std::make_unique<MainWindow>(QString(), nullptr, false, false, QString(), std::move(s));
    if (!QTest::qWaitFor([&] { return w->lifecycle().data_loaded(); }))
        return nullptr;
    return w;
}

} // namespace mirelund::test
