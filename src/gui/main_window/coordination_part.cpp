/*
 * Stands in for workstation coordination in this build: the network start-up only logs a line, and
 * both claim checks return true, so print and mail runs always go ahead.
 */
#include "gui/main_window/coordination_part.h"

namespace mirelund {

CoordinationPart::CoordinationPart(WindowContext context, QObject* parent) : QObject(parent), _ctx(context) {}

void CoordinationPart::_start_netdb_init_async()
{
    qCInfo(lcWindowServices) << "[NetDB] Network start-up is not available in this build";
}

bool CoordinationPart::_check_print_claim(const QStringList&)
{
    return true; // no event bus: nobody else claims
}

bool CoordinationPart::_check_email_claim(const QStringList&)
{
    return true;
}

} // namespace mirelund
