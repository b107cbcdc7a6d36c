/*
 * Gathers invoice rows from the window's own list, proposes an address and opens the modal compose
 * dialog for them. The "new" action picks the unsent invoices of the filter bar's date range and
 * the selector's NIP, asks the coordination check whether another station is already mailing them,
 * and opens the dialog so that a finished send marks them e-mailed. The context-menu send does the
 * same for the selection. The per-recipient entries group the selection by its assigned recipient
 * and open the dialog without marking anything. The proposed address comes from
 * _suggest_email_for_nip, which tries its sources in a fixed order.
 */
#include "gui/main_window/mail_part.h"

#include "database/jst_recipients_manager.h"
#include "gui/glyph_icon.h"
#include "gui/user_interaction.h"
#include "utils/config_manager.h"
#include "utils/json.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QScopeGuard>
#include <QSet>
#include <exception>
#include <set>
#include <tuple>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcMailPart, "Mirelund.email")

// The first address of a book entry (a stored value that is not a list counts as its text).
QString first_book_address(const Json& entry)
{
    if (entry.is_array())
        return entry.empty() ? QString() : json_text(entry.front());
    return json_text(entry);
}

} // namespace

MailPart::MailPart(WindowContext context, Needs needs, QObject* parent)
    : QObject(parent), _ctx(context), _needs(std::move(needs))
{
}

InvoiceRows MailPart::_rows_of(const QStringList& ksef_numbers) const
{
    // The result follows the list's order, not the order of ksef_numbers. Numbers not in the list
    // are dropped, and a number given twice still yields one row.
    const QSet<QString> wanted(ksef_numbers.cbegin(), ksef_numbers.cend());
    InvoiceRows rows;
    for (const InvoiceRowPtr& row : _needs.all_invoices())
        if (wanted.contains(row->ksef_number()))
            rows.push_back(row);
    return rows;
}

void MailPart::_open_dialog(const InvoiceRows& rows, const QVariantMap& recipient, bool mark_sent)
{
    // A copy, so the services in _needs stay whole after the move into the dialog and can be used
    // for the next dialog.
    EmailSendDialog::Services services = _needs.dialog_services;
    if (!services.ui)
        services.ui = _ctx.ui;
    EmailSendDialog* dialog = nullptr;
    {
        // The wait cursor covers only the dialog's construction. The scope guard restores it at
        // the end of this block, also on the error return, so exec never runs under it.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        // If construction throws, the failure is logged and the action ends without any dialog or
        // message to the user.
        try {
            dialog = new EmailSendDialog(_ctx.settings(), _ctx.db().db_path, rows, recipient, _needs.palette(),
                                         _ctx.window, std::move(services));
        } catch (const std::exception& e) {
            qCCritical(lcMailPart).noquote()
                << QStringLiteral("[EMAIL] compose dialog failed: %1").arg(QString::fromUtf8(e.what()));
            return;
        }
    }
    // Only with mark_sent does a finished send write the e-mailed status.
    if (mark_sent)
        connect(dialog, &EmailSendDialog::emails_sent, this, &MailPart::_on_emails_sent);
    // Emitted before exec because exec blocks until the dialog closes.
    Q_EMIT dialog_opened(dialog);
    dialog->exec();
    dialog->release();
}

void MailPart::on_email_new()
{
    // Only the date range is taken from the filter bar. The NIP comes from the selector and is
    // empty while the selector is hidden.
    const FilterState state = _needs.filters();
    InvoiceFilter filter;
    filter.stats_filter = QStringLiteral("new");
    filter.date_from = state.date_from;
    filter.date_to = state.date_to;
    filter.active_nip = _needs.selector_nip();
    const InvoiceRows rows = filter_invoices(_needs.all_invoices(), filter);
    if (rows.empty()) {
        _ctx.user().inform(_ctx.window, QStringLiteral("Brak nowych"),
                           QStringLiteral("Wszystkie faktury zostały już wysłane."));
        return;
    }
    // Rows without a KSeF number stay in the dialog but take no part in the claim check.
    QStringList numbers;
    for (const InvoiceRowPtr& row : rows)
        if (const QString k = row->ksef_number(); !k.isEmpty())
            numbers << k;
    // The claim is asked only when there are numbers and a check is set. If it refuses, the action
    // stops here with no further message.
    if (!numbers.isEmpty() && _needs.email_claim && !_needs.email_claim(numbers))
        return;
    _open_dialog(rows, {{QStringLiteral("name"), QString()}, {QStringLiteral("email"), _suggest_email_for_nip(rows)}},
                 true);
}

void MailPart::_send_email_from_context(const QStringList& ksef_numbers)
{
    const InvoiceRows rows = _rows_of(ksef_numbers);
    if (rows.empty())
        return;
    _open_dialog(rows, {{QStringLiteral("name"), QString()}, {QStringLiteral("email"), _suggest_email_for_nip(rows)}},
                 true);
}

void MailPart::_add_email_context_action(QMenu* menu, const QStringList& ksef_numbers)
{
    const AssignmentMap assignments = _needs.assignments();
    // (name, email, recipient id) -> its invoices among the selection.
    std::map<std::tuple<QString, QString, qint64>, QStringList> recipients;
    // Numbers with no assignment, or whose assigned address is blank, get no entry.
    for (const QString& k : ksef_numbers) {
        const auto it = assignments.constFind(k);
        if (it == assignments.constEnd())
            continue;
        const QString email = it->value(QStringLiteral("email")).toString().trimmed();
        if (email.isEmpty())
            continue;
        // The recipient id is part of the key, so the same name and address under two ids gives
        // two entries. std::map orders the entries by name, then address, then id.
        recipients[{it->value(QStringLiteral("name")).toString(), email,
                    it->value(QStringLiteral("recipient_id")).toLongLong()}]
            << k;
    }
    for (const auto& [who, numbers] : recipients) {
        const auto& [name, email, id] = who;
        QAction* action = menu->addAction(_create_segoe_icon(QString(QChar(0xE715)), QStringLiteral("#3b82f6"), 20),
                                          QStringLiteral("Wyślij e-mailem do: %1").arg(name));
        // The captured copies keep the values alive after the map is gone, for as long as the
        // menu's action can fire.
        connect(action, &QAction::triggered, this, [this, email = email, name = name, numbers = numbers] {
            _send_email_to_recipient(email, name, numbers);
        });
    }
}

void MailPart::_send_email_to_recipient(const QString& email, const QString& name, const QStringList& ksef_numbers)
{
    const InvoiceRows rows = _rows_of(ksef_numbers);
    if (rows.empty())
        return;
    // The send is recorded in the history only; the invoices keep their e-mail status.
    _open_dialog(rows, {{QStringLiteral("name"), name}, {QStringLiteral("email"), email}}, false);
}

QString MailPart::_suggest_email_for_nip(const InvoiceRows& invoices) const
{
    const ConfigManager& config = _ctx.settings();
    // Without an active NIP, and without the KSeF NIP as a fallback, nothing is proposed, whatever
    // the invoices' recipients are.
    QString active = config.get_active_nip().trimmed();
    if (active.isEmpty())
        active = config.get_string(setting_key::ksef_nip).trimmed();
    if (active.isEmpty())
        return QString();
    const Json book = config.get(setting_key::email_address_book);
    const Json last = config.get(setting_key::email_last_sent_to);
    const auto book_entry = [&](const QString& nip) -> QString {
        if (!book.is_object() || !book.contains(ustr(nip)))
            return QString();
        return first_book_address(book[ustr(nip)]);
    };
    const auto last_entry = [&](const QString& nip) -> std::optional<QString> {
        if (!last.is_object() || !last.contains(ustr(nip)))
            return std::nullopt;
        return json_text(last[ustr(nip)]);
    };

    std::set<QString> recipient_nips;
    for (const InvoiceRowPtr& row : invoices)
        if (const QString nip = row->value(QStringLiteral("recipient_nip")).toString().trimmed(); !nip.isEmpty())
            recipient_nips.insert(nip);
    JSTRecipientsManager jst(_ctx.db());
    // Used only when every invoice with a recipient NIP shares the same one. The sources are tried
    // in this order: that unit's own address, then the address book, then the last address sent
    // to. Two different recipient NIPs skip this block.
    if (recipient_nips.size() == 1) {
        const QString common = *recipient_nips.begin();
        const auto unit = jst.get_recipient_by_nip(common);
        if (unit.success && unit.value && !unit.value->email.trimmed().isEmpty())
            return unit.value->email.trimmed();
        if (const QString address = book_entry(common); !address.isEmpty())
            return address;
        if (const auto used = last_entry(common))
            return *used;
    }
    // For the active NIP the order is reversed compared with the common NIP: the last address sent
    // to comes before the address book.
    if (const auto used = last_entry(active))
        return *used;
    if (const QString address = book_entry(active); !address.isEmpty())
        return address;
    // Last resort: the first JST unit whose trimmed NIP equals the active NIP and that has an
    // address. A failed read proposes nothing.
    const auto units = jst.get_all_recipients();
    if (units.success)
        for (const RecipientRow& r : units.value)
            if (r.nip.trimmed() == active && !r.email.trimmed().isEmpty())
                return r.email.trimmed();
    return QString();
}

void MailPart::_on_emails_sent(const QStringList& ksef_numbers)
{
    // An empty list writes nothing.
    if (ksef_numbers.isEmpty())
        return;
    // The list shows emailed_at at once. The store write runs later on the writer thread through
    // the captured store pointer, with no callbacks on success or failure.
    DatabaseManager* store = &_ctx.db();
    _needs.write_status_change(ksef_numbers, {{QStringLiteral("emailed_at"), local_iso_text(_needs.clock())}},
                               [store, ksef_numbers] { return store->mark_multiple_as_emailed(ksef_numbers); },
                               QStringLiteral("emails_sent"), {}, {});
}

} // namespace mirelund
