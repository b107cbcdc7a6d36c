// The settings dialog as the program runs it: which modules build the storage and e-mail tabs and the
// password dialogs. Kept apart from the frame so that the frame links without them.
#include "gui/settings/config_dialog.h"
#include "gui/settings/email_tab.h"
#include "gui/settings/password_dialogs.h"
#include "gui/settings/storage_tab.h"
#include "security/app_password.h"

namespace mirelund {

ConfigDialog::Services default_config_dialog_services()
{
    ConfigDialog::Services s;
    s.storage_tab = [](SettingsTabContext& context, QObject* parent) -> SettingsTab* {
        auto* dialog = qobject_cast<ConfigDialog*>(parent);
        return dialog ? new StorageTab(context, dialog->request(), parent) : nullptr;
    };
    s.email_tab = [](SettingsTabContext& context, QObject* parent) -> SettingsTab* {
        return new EmailTab(context, {}, parent);
    };
    s.password_setup = [](SettingsTabContext& context, const QString& mode) {
        return run_password_setup(context.config, context.palette, mode, context.dialog, context.ui);
    };
    s.verify_password = [](const QString& password, const QString& hash, const QString& salt) {
        return security::verify_password(password, hash, salt);
    };
    return s;
}

} // namespace mirelund
