#pragma once
// The e-mail actions of the window ("Wyślij nowe", the mailing entries of the context menu). The
// mail sender is not in this build yet: each entry says so and changes nothing.
#include "gui/main_window/window_context.h"

#include <QObject>

namespace mirelund {

class MailPart : public QObject
{
    Q_OBJECT
public:
    explicit MailPart(WindowContext context, QObject* parent = nullptr);

    void on_email_new();

private:
    WindowContext _ctx;
};

} // namespace mirelund
