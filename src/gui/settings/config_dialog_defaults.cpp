// The settings dialog as the program runs it: which modules build the storage and e-mail tabs and the
// password dialogs. Kept apart from the frame so that the frame links without them.
#include "gui/settings/config_dialog.h"
#include "gui/settings/email_tab.h"
#include "gui/settings/storage_tab.h"

namespace mirelund {

// ----- default_config_dialog_services: wiring of the real tabs and password dialogs ---------------
ConfigDialog::Services default_config_dialog_services()
{
    ConfigDialog::Services s;
    // Until their modules are wired here: placeholder pages for "Dane Aplikacji" and "Poczta e-mail",
    // and the access password cannot be switched on or off.
    s.storage_tab = [](SettingsTabContext& context, QObject* parent) -> SettingsTab* {
        auto* dialog = qobject_cast<ConfigDialog*>(parent);
        return dialog ? new StorageTab(context, dialog->request(), parent) : nullptr;
    };
    s.email_tab = [](SettingsTabContext& context, QObject* parent) -> SettingsTab* {
        return new EmailTab(context, {}, parent);
    };
    s.password_setup = nullptr;
    s.verify_password = nullptr;
    return s;
}

} // namespace mirelund
