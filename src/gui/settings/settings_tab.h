#pragma once
// What the tabs of the settings dialog share: the dialog's context, the tab interface the dialog's
// frame drives on "Zapisz", and the scrolling page every tab is built on.
#include <QObject>
#include <QScrollArea>
#include <functional>

class QDialog;
class QVBoxLayout;

namespace mirelund {

class ConfigManager;
class UserInteraction;
struct ThemePalette;

// Handed by the dialog to each tab; lives as long as the dialog.
struct SettingsTabContext
{
    ConfigManager& config;
    const ThemePalette& palette;
    QDialog* dialog;                    // parent of the tab's boxes and progress windows
    UserInteraction& ui;                // every box, prompt and chooser of the tab
    std::function<void(int)> show_tab;  // makes the tab with that index the current one
};

// One tab of the dialog. The frame builds every tab before showing the dialog, then on "Zapisz" asks
// every tab to validate and afterwards to save, in the frame's order.
class SettingsTab : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The tab's page (a scroll area made by make_settings_page); the dialog's tab widget takes it.
    virtual QWidget* page() = 0;
    // False when the tab's values may not be saved; the tab has shown why (and made itself current).
    virtual bool validate() { return true; }
    // Writes the tab's keys. False stops the saving pass with the dialog left open (the tab has shown
    // why); keys written before stay written.
    virtual bool save() = 0;
};

// A tab's page: a frameless scroll area with resizable content and no horizontal scroll bar, whose
// content is a column with spacing 16 and margins 24, 20, 24, 8. `column` receives the column; the
// tab adds its group boxes, then a stretch, then calls install_wheel_forwarder.
QScrollArea* make_settings_page(QVBoxLayout** column);

// The mouse wheel over a spin box, combo box, text editor or table scrolls the page until the user
// clicks into it: such widgets get the strong focus policy and a filter that hands a wheel event to
// the page's vertical scroll bar while they have no keyboard focus.
class ScrollWheelForwarder : public QObject
{
    Q_OBJECT
public:
    explicit ScrollWheelForwarder(QScrollArea* area);
    static bool is_wheel_grabber(const QObject* object);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea* _area;
};
void _install_wheel_forwarder(QScrollArea* area);

} // namespace mirelund
