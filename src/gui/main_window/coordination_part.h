#pragma once
// Workstation coordination of the window: the network start-up over a shared database, its timers
// and the claims that keep two stations from printing or mailing the same invoices. Not in this build yet: a
// station works as a single one.
#include "gui/main_window/window_context.h"

#include <QObject>
#include <QStringList>

namespace mirelund {

class CoordinationPart : public QObject
{
    Q_OBJECT
public:
    explicit CoordinationPart(WindowContext context, QObject* parent = nullptr);

    // Runs after the window is shown on a station in network mode.
    void _start_netdb_init_async();
    // Before a print run: false when another station claims any of the invoices (the run stops);
    // true at once without coordination.
    bool _check_print_claim(const QStringList& ksef_numbers);
    // Before "Wyślij nowe" opens the compose dialog: the same for mailing.
    bool _check_email_claim(const QStringList& ksef_numbers);

private:
    WindowContext _ctx;
};

} // namespace mirelund
