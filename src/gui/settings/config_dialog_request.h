#pragma once
// What the window hands the settings dialog and what the dialog may call back while it runs.
#include "ksef/ksef_session.h"

#include <QString>
#include <functional>
#include <optional>

namespace mirelund {

struct ConfigDialogRequest
{
    int initial_tab = 0;
    // Relocates the PDF files (old root, new root); returns how many were copied.
    std::function<int(const QString& old_path, const QString& new_path)> migrate_pdf_callback;
    // Puts the window on the store at db_path (`_replace_store`); the dialog's storage moves use it.
    std::function<bool(const QString& db_path, QString* error)> replace_store;
    // Stops what writes to the window's store in the background (KSeF polling and downloads, other
    // store workers) and waits for its queued writes, so a copy of the database misses nothing. The
    // window resumes polling when the dialog has closed.
    std::function<void()> quiesce_store;
    // The dialog's netdb_migrated signal.
    std::function<void()> netdb_migrated;
    // The live KSeF session's status record as the dialog opens; empty without a session.
    std::optional<KSeFConnectionInfo> ksef_info;
};

} // namespace mirelund
