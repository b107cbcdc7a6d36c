#pragma once
// What the window takes from outside its own code: the neighbouring subsystems' hooks, the process
// and the user. Tests hand in recording stand-ins.
#include "gui/mail/email_send_dialog.h"
#include "gui/main_window/data_loading_thread.h"
#include "gui/settings/config_dialog.h"
#include "gui/themes.h"
#include "gui/user_interaction.h"
#include "ksef/ksef_threads.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace mirelund {

class ConfigManager;

// Hooks for neighbouring subsystems that are not part of the shell; each has a stand-in default.
struct MainWindowServices
{
    // Application password gate: true to go on. Receives the settings store and the start-up palette.
    std::function<bool(ConfigManager&, const ThemePalette&)> password_login;
    // Reads every invoice of the store (default: get_all_invoices).
    InvoiceLoader load_invoices;
    // Closes support tickets older than the given hours in the store's file; returns how many.
    std::function<int(const QString& db_path, int hours)> expire_stale_tickets;
    // Copies the remote-help files (runs on the "PomocExtract" thread).
    std::function<void()> ensure_pomoc_extracted;
    // Gives up the single-instance guard (set by the entry point) so a restarted process can take it.
    std::function<void()> release_single_instance;
    // Starts a detached process; false with error set when it could not start.
    std::function<bool(const QString& program, const QStringList& args, QString* error)> start_process;
    // Ends the process at once with the code; the real quit's last step.
    std::function<void(int code)> terminate_process;
    // Every notice, question, file chooser and hand-off to the desktop (default: the desktop's own).
    UserInteraction* ui = &desktop_user_interaction();
    // The compose dialog's mail delivery and credential store (empty: the program's own).
    EmailSendDialog::Services mail_dialog;
    // The settings dialog's tabs and password dialogs (default: default_config_dialog_services()).
    ConfigDialog::Services config_dialog;
    // Longest wait of a real quit for queued database writes.
    int db_drain_limit_ms = 5000;
    // Clocks and waits of the KSeF connection and downloads (default: the system's).
    KSeFLoopHooks ksef;
    // The automatic KSeF connect this long after the window is ready; negative: never (tests).
    int ksef_auto_start_ms = 3000;
};
MainWindowServices default_main_window_services();

} // namespace mirelund
