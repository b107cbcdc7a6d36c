/*
 * Turns the counts of a KSeF download run into the toast's title, body, level, duration and sound
 * flag, reading nothing but its four arguments.
 */
#pragma once
#include <QString>
#include <QStringList>

namespace mirelund {

// What the toast says after a KSeF download run.
struct SyncToastText
{
    QString title;
    QString body;
    QString level; // "info" or "warning"
    int duration_ms = 5000;
    bool play_sound = false; // new invoices arrived (the setting decides whether it sounds)
};

inline SyncToastText sync_toast_text(int downloaded, int total, int errors, const QStringList& error_details)
{
    SyncToastText t;
    // Errors with nothing downloaded give a warning that shows only the first error detail, for 8
    // s.
    if (errors > 0 && downloaded == 0) {
        t.title = QStringLiteral("Błąd synchronizacji KSeF");
        t.body = error_details.isEmpty() ? QStringLiteral("Nieznany błąd") : error_details.first();
        t.level = QStringLiteral("warning");
        t.duration_ms = 8000;
        return t;
    }
    t.level = QStringLiteral("info");
    if (downloaded > 0) {
        t.title = QStringLiteral("Synchronizacja KSeF zakończona");
        t.body = QStringLiteral("Pobrano %1 nowych").arg(downloaded);
        // For example, downloaded 3, total 10 and errors 2 give "Pobrano 3 nowych • znaleziono 10
        // (2 błędów)".
        if (total > downloaded)
            t.body += QStringLiteral(" • znaleziono %1").arg(total);
        if (errors > 0)
            t.body += QStringLiteral(" (%1 błędów)").arg(errors);
        t.play_sound = true;
        return t;
    }
    // Reached when nothing was downloaded and errors is 0 or less: an info toast for the default 5
    // s, without sound.
    t.title = QStringLiteral("Synchronizacja KSeF");
    t.body = QStringLiteral("Brak nowych faktur");
    return t;
}

} // namespace mirelund
