#pragma once
// "Wyślij e-mail z fakturami": the user mails a chosen set of invoices. It proposes a recipient (JST
// recipients, the address book, earlier sends), a subject and a body, lists the invoice files (a
// missing PDF drawn on the spot) and the summaries with their total size, and sends on EmailSendThread
// through the transport the settings name (OAuth account, own SMTP server, else the relay account).
// Every attempt goes into the e-mail history; a send that reached every recipient with every listed
// file reports the invoices through emails_sent and teaches the settings the address used.
//
// The summaries and the ZIP live in the dialog's temporary folder until the dialog is done, so a
// second attempt after a failure sends the same files. A dialog closed while its send runs stays alive,
// hidden, and handles the result as if it were open.
#include "gui/themes.h"
#include "invoice_list/invoice_list.h"
#include "mail/email_body.h"
#include "mail/email_send_thread.h"

#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace mirelund {

namespace platform {
class CredentialStore;
}

class ConfigManager;
class UserInteraction;

// The editable recipient box, with its own chevron.
class EmailComboBox : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// What the compose dialog takes from outside; each empty member has the program's default (the
// desktop user, the mail sender, the program's credential store).
struct EmailSendServices
{
    UserInteraction* ui = nullptr;
    MailDelivery delivery;
    std::shared_ptr<platform::CredentialStore> credentials;
};

class EmailSendDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr qint64 _MAX_ATTACH_BYTES = 26214400;

    using Services = EmailSendServices;

    // invoices: the caller's own rows (a PDF drawn or found here is written into their pdf_path).
    // recipient_info: "name" and "email", both optional.
    EmailSendDialog(ConfigManager& config, const QString& db_path, InvoiceRows invoices,
                    const QVariantMap& recipient_info, const ThemePalette& palette, QWidget* parent = nullptr,
                    Services services = {});
    ~EmailSendDialog() override;

    // The caller is done with the dialog: it goes now, or once its running send has reported.
    void release();
    bool sending() const;
    QString tmp_dir() const { return _tmp_dir; }

    QComboBox* recipient_box() const { return _recipient; }
    QLineEdit* subject_edit() const { return _subject; }
    QTextEdit* body_edit() const { return _body; }
    QListWidget* attachment_list() const { return _attachments; }
    QLabel* attachment_label() const { return _attachments_label; }
    QLabel* size_label() const { return _size_label; }
    QProgressBar* progress_bar() const { return _progress; }
    QLabel* status_label() const { return _status; }
    QPushButton* send_button() const { return _send_button; }

    QString _extract_email_from_combo() const;
    QStringList _collect_attachments() const;
    std::optional<SMTPConfig> _transport_config();
    SMTPConfig _build_smtp_config();
    std::optional<SMTPConfig> _try_build_relay_config();
    void _on_send();
    void _on_send_result(const QVariantMap& result);
    std::optional<QString> _get_common_recipient_nip() const;

Q_SIGNALS:
    void emails_sent(const QStringList& ksef_numbers);
    // After every handled result (tests and callers that wait for the end of a send).
    void send_finished(bool success);

protected:
    void done(int result) override;

private:
    void _setup_ui();
    void _populate();
    void _populate_email_suggestions();
    void _on_combo_item_selected(int index);
    void _on_completer_activated(const QString& label);
    void _apply_completer_email();
    QString _generate_missing_pdf(const InvoiceRowPtr& row);
    QString _ensure_tmp_dir();
    void _cleanup_tmp_dir();
    void _log_email(bool success, const QString& error);
    void _learn_address(const QString& address);
    void _add_to_address_book(const QString& address, const QStringList& nips);
    QString _active_nip() const;
    QWidget* _notice_parent();

    ConfigManager& _config;
    QString _db_path;
    InvoiceRows _invoices;
    QVariantMap _recipient_info;
    const ThemePalette _palette;
    UserInteraction* _ui;
    MailDelivery _delivery;
    std::shared_ptr<platform::CredentialStore> _credentials;
    EmailContent _content; // body, subject texts and summaries over _invoices

    std::map<QString, QString> _email_map;
    std::optional<QString> _pending_completer_email;
    QPointer<EmailSendThread> _send_thread;
    QString _tmp_dir;
    int _list_entries_at_send = 0;
    // What the running send carries, for the history and the address book: the fields stay editable.
    QString _sent_recipient_text;
    QString _sent_subject;
    QString _sent_body_text;
    bool _released = false;
    bool _awaiting_result = false;
    bool _closed = false; // done() was called: nobody sees the dialog any more

    EmailComboBox* _recipient = nullptr;
    QLineEdit* _subject = nullptr;
    QTextEdit* _body = nullptr;
    QLabel* _attachments_label = nullptr;
    QListWidget* _attachments = nullptr;
    QLabel* _size_label = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _status = nullptr;
    QPushButton* _send_button = nullptr;
};

} // namespace mirelund
