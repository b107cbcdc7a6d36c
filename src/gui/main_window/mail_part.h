#pragma once
// The e-mail actions of the window: "Wyślij nowe" (the new invoices of the date range and the active
// tax ID), the context menu's "Wyślij e-mail" for the selection and its entries per assigned JST
// recipient. Each opens the compose dialog on the window's own rows with a proposed address; after a
// send that reached every recipient, the first two mark the invoices e-mailed like any status change:
// at once in the list (kept over reloads until the store has it), then on the store's writer thread.
#include "database/db_manager.h"
#include "gui/filter_bar.h"
#include "gui/mail/email_send_dialog.h"
#include "gui/main_window/window_context.h"
#include "gui/themes.h"
#include "invoice_list/invoice_list.h"
#include "utils/time_text.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class QMenu;

namespace mirelund {

class MailPart : public QObject
{
    Q_OBJECT
public:
    struct Needs
    {
        std::function<InvoiceRows()> all_invoices; // the window's rows, in the list's order
        std::function<FilterState()> filters;
        // The tax-ID selector's current NIP while it is shown, else empty.
        std::function<QString()> selector_nip;
        std::function<AssignmentMap()> assignments;
        // False when another station is mailing some of these invoices (it has told the user).
        std::function<bool(const QStringList& ksef_numbers)> email_claim;
        // The optimistic change with its store write (the table part's).
        std::function<void(const QStringList& ksef_numbers, const QVariantMap& updates, std::function<DbStatus()> write,
                           const QString& context, std::function<void()> on_success,
                           std::function<void(const QString&)> on_failure)>
            write_status_change;
        std::function<ThemePalette()> palette;
        SystemClock clock;
        // The compose dialog's outside (the user comes from the context when not set here).
        EmailSendDialog::Services dialog_services;
    };

    MailPart(WindowContext context, Needs needs, QObject* parent = nullptr);

    void on_email_new();
    void _send_email_from_context(const QStringList& ksef_numbers);
    // The entries "Wyślij e-mailem do: {name}", one per assigned JST recipient with an address.
    void _add_email_context_action(QMenu* menu, const QStringList& ksef_numbers);
    void _send_email_to_recipient(const QString& email, const QString& name, const QStringList& ksef_numbers);
    QString _suggest_email_for_nip(const InvoiceRows& invoices) const;
    void _on_emails_sent(const QStringList& ksef_numbers);

Q_SIGNALS:
    // A compose dialog is about to run (modal); tests drive it from here.
    void dialog_opened(EmailSendDialog* dialog);

private:
    InvoiceRows _rows_of(const QStringList& ksef_numbers) const;
    void _open_dialog(const InvoiceRows& rows, const QVariantMap& recipient, bool mark_sent);

    WindowContext _ctx;
    Needs _needs;
};

} // namespace mirelund
