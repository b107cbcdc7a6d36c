#include "gui/main_window/mail_part.h"

namespace mirelund {

MailPart::MailPart(WindowContext context, QObject* parent) : QObject(parent), _ctx(context) {}

void MailPart::on_email_new()
{
    tell_not_available(_ctx.status_bar, QStringLiteral("e-mail"));
}

} // namespace mirelund
