#pragma once
// A main window for tests: no password gate, the user recorded, and process starts and ends recorded
// instead of run.
#include "common/db_test_util.h"
#include "common/gui/recording_user_interaction.h"
#include "common/gui/window_env.h"
#include "gui/main_window/main_window.h"
#include "utils/config_manager.h"
#include "utils/storage_paths.h"

#include <QDate>
#include <QtTest>
#include <functional>
#include <memory>

namespace mirelund::test {

struct Hooks
{
    RecordingUserInteraction user;
    QList<int> terminated;
    QStringList started;
    std::function<void()> on_start;
};

inline MainWindowServices services(Hooks* h)
{
    MainWindowServices s = gate_free_services(&h->user);
    s.terminate_process = [h](int code) { h->terminated << code; };
    s.start_process = [h](const QString& program, const QStringList&, QString*) {
        h->started << program;
        if (h->on_start)
            h->on_start();
        return true;
    };
    return s;
}

// The window on the current environment's store with the given invoices issued today, first load done.
inline std::unique_ptr<MainWindow> loaded_window(Hooks* h, const QStringList& numbers = {})
{
    {
        DatabaseManager db(StoragePaths(ConfigManager()).get_database_path());
        for (const QString& k : numbers)
            db.insert_invoice(make_invoice(k, QDate::currentDate().toString("dd.MM.yyyy")));
        db.close_all();
    }
    return open_loaded_window(services(h));
}

} // namespace mirelund::test
