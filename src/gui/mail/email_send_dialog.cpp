/*
 * Lets the user send the selected invoices by e-mail and records the outcome. Construction builds
 * the form and fills it: recipient suggestions from three sources, a proposed subject and body,
 * the attachment list with PDFs generated where none is found, and CSV and XLSX summaries in a
 * private temporary folder. Sending checks the recipients, picks a transport, optionally zips the
 * attachments and hands the message to an EmailSendThread. Its queued result logs the send,
 * remembers the address per NIP and closes the dialog on success. The flags _awaiting_result,
 * _closed and _released let the dialog be closed or released mid-send, leaving folder cleanup and
 * deletion to the result handler.
 */
#include "gui/mail/email_send_dialog.h"

#include "database/email_log_manager.h"
#include "database/jst_recipients_manager.h"
#include "gui/pdf_regeneration.h"
#include "gui/user_interaction.h"
#include "mail/email_summaries.h"
#include "mail/oauth_manager.h"
#include "mail/relay_account.h"
#include "mail/smtp_password_cipher.h"
#include "platform/credential_store.h"
#include "utils/config_manager.h"
#include "utils/json.h"
#include "utils/storage_paths.h"
#include "utils/validators.h"

#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <QSet>

#include <algorithm>
#include <exception>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcEmail, "Mirelund.email")

QString row_text_of(const InvoiceRow& row, const char* key)
{
    // Values are trimmed, so a field holding only whitespace counts as empty in every check below.
    return row.value(QString::fromLatin1(key)).toString().trimmed();
}

QString setting_text(const ConfigManager& config, const char* key)
{
    return config.get_string(key).trimmed();
}

// The pieces of a recipient text: split at "," and ";", trimmed, empty ones dropped.
QStringList recipient_pieces(const QString& text)
{
    // Semicolons become commas, so both separators split the same way: "a; b,," yields the two
    // pieces a and b.
    QString commas = text;
    commas.replace(QLatin1Char(';'), QLatin1Char(','));
    QStringList pieces;
    for (const QString& p : commas.split(QLatin1Char(',')))
        if (!p.trimmed().isEmpty())
            pieces << p.trimmed();
    return pieces;
}

// Any key other than xml and both, including an empty or unknown one, is labelled PDF. _populate
// treats such keys the same way when it picks the attachments.
QString format_label(const QString& key)
{
    if (key == QLatin1String("xml"))
        return QStringLiteral("XML");
    if (key == QLatin1String("both"))
        return QStringLiteral("PDF + XML");
    return QStringLiteral("PDF");
}

// A map setting as a JSON object (a stored value of another type counts as an empty map).
Json object_setting(const ConfigManager& config, const char* key)
{
    const Json v = config.get(key);
    return v.is_object() ? v : Json::object();
}

} // namespace

// ----- the recipient box --------------------------------------------------------------------------

void EmailComboBox::paintEvent(QPaintEvent* event)
{
    // The base widget is painted first, then a chevron is drawn 16 pixels from the right edge,
    // centred vertically. The style sheet set in _setup_ui hides the native arrow.
    QComboBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(QStringLiteral("#64748b")), 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const qreal x = width() - 16;
    const qreal y = height() / 2.0;
    QPainterPath chevron;
    chevron.moveTo(x - 4, y - 2.5);
    chevron.lineTo(x, y + 2.5);
    chevron.lineTo(x + 4, y - 2.5);
    p.drawPath(chevron);
}

// ----- construction ---------------------------------------------------------------------------------

EmailSendDialog::EmailSendDialog(ConfigManager& config, const QString& db_path, InvoiceRows invoices,
                                 const QVariantMap& recipient_info, const ThemePalette& palette, QWidget* parent,
                                 Services services)
    : QDialog(parent), _config(config), _db_path(db_path), _invoices(std::move(invoices)),
      _recipient_info(recipient_info), _palette(palette),
      _ui(services.ui ? services.ui : &desktop_user_interaction()), _delivery(std::move(services.delivery)),
      _credentials(std::move(services.credentials)), _content(config, db_path, _invoices)
{
    setObjectName(QStringLiteral("emailSendDialog"));
    setWindowTitle(QStringLiteral("Wyślij e-mail z fakturami"));
    setMinimumSize(560, 520);
    setModal(true);
    _setup_ui();
    // A failure while filling is logged, and the dialog still opens with whatever was filled
    // before the failure.
    try {
        _populate();
    } catch (const std::exception& e) {
        qCCritical(lcEmail).noquote() << QStringLiteral("[EMAIL] _populate() failed — dialog may be incomplete: %1")
                                             .arg(QString::fromUtf8(e.what()));
    }
}

EmailSendDialog::~EmailSendDialog()
{
    // Only a caller that destroys the dialog itself mid-send gets here with a running worker.
    if (_send_thread && _send_thread->isRunning())
        _send_thread->wait();
    // The folder is removed here whatever the flags say, since after the wait no send can still be
    // reading it.
    _cleanup_tmp_dir();
}

void EmailSendDialog::_setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(24, 20, 24, 16);

    auto* heading = new QLabel(QStringLiteral("Wyślij faktury e-mailem"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: %1;").arg(_palette.text_primary));
    layout->addWidget(heading);

    auto* form = new QFormLayout();
    form->setSpacing(8);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _recipient = new EmailComboBox(this);
    // The combo is editable with NoInsert, so typed text never becomes a list item and the items
    // stay the suggestion labels.
    _recipient->setEditable(true);
    _recipient->setInsertPolicy(QComboBox::NoInsert);
    _recipient->lineEdit()->setPlaceholderText(QStringLiteral("adres@firma.pl"));
    _recipient->setMinimumContentsLength(30);
    _recipient->setStyleSheet(
        QStringLiteral("QComboBox { padding: 8px 32px 8px 12px; border: 2px solid %1; border-radius: 8px; "
                       "background: %2; font-size: 14px; color: %3; min-height: 20px; } "
                       "QComboBox:focus { border-color: %4; } "
                       "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; "
                       "width: 28px; border: none; background: transparent; } "
                       "QComboBox::down-arrow { image: none; width: 0; height: 0; } "
                       "QComboBox QAbstractItemView { background: %5; color: %3; border: 1px solid %1; "
                       "border-radius: 6px; padding: 4px; selection-background-color: %6; }")
            .arg(_palette.border_medium, _palette.bg_input, _palette.text_primary, _palette.primary, _palette.bg_card,
                 _palette.selection_bg));
    // The completer has its own string model, which _populate_email_suggestions fills with the
    // same labels as the combo. It matches anywhere in a label and ignores case.
    auto* completer = new QCompleter(this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setModel(new QStringListModel(completer));
    _recipient->setCompleter(completer);
    // Picking a list item and accepting a completion both replace the label with the bare address
    // stored in _email_map.
    connect(_recipient, qOverload<int>(&QComboBox::activated), this, &EmailSendDialog::_on_combo_item_selected);
    connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
            &EmailSendDialog::_on_completer_activated);
    form->addRow(QStringLiteral("Do:"), _recipient);
    _subject = new QLineEdit(this);
    form->addRow(QStringLiteral("Temat:"), _subject);
    layout->addLayout(form);

    const QString secondary = QStringLiteral("color: %1;").arg(_palette.text_secondary);
    auto* body_label = new QLabel(QStringLiteral("Treść:"), this);
    body_label->setStyleSheet(secondary);
    layout->addWidget(body_label);
    _body = new QTextEdit(this);
    _body->setAcceptRichText(true);
    _body->setMinimumHeight(120);
    layout->addWidget(_body, 1);

    _attachments_label = new QLabel(QStringLiteral("Załączniki:"), this);
    _attachments_label->setStyleSheet(secondary);
    layout->addWidget(_attachments_label);
    _attachments = new QListWidget(this);
    _attachments->setMaximumHeight(100);
    _attachments->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(_attachments);

    _size_label = new QLabel(this);
    _size_label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(_palette.text_tertiary));
    layout->addWidget(_size_label);

    _progress = new QProgressBar(this);
    // A 0..0 range makes the bar a busy indicator. _populate switches it to a counted range only
    // while PDFs are generated.
    _progress->setRange(0, 0);
    _progress->hide();
    layout->addWidget(_progress);
    _status = new QLabel(this);
    _status->setWordWrap(true);
    _status->hide();
    layout->addWidget(_status);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    _send_button = new QPushButton(QStringLiteral("Wyślij"), this);
    _send_button->setDefault(true);
    connect(_send_button, &QPushButton::clicked, this, &EmailSendDialog::_on_send);
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(_send_button);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

// ----- filling ----------------------------------------------------------------------------------------

void EmailSendDialog::_populate_email_suggestions()
{
    QStringList labels;
    QSet<QString> taken;
    // Skips empty addresses and duplicates, comparing trimmed addresses without regard to case.
    // The first source to offer an address keeps its label, so JST recipients win over the address
    // book and the address book wins over recent sends. A label is the address, two spaces, then
    // its source in brackets.
    const auto add = [&](const QString& raw, const QString& label_tail) {
        const QString email = raw.trimmed();
        if (email.isEmpty() || taken.contains(email.toLower()))
            return;
        taken.insert(email.toLower());
        const QString label = QStringLiteral("%1  (%2)").arg(email, label_tail);
        labels << label;
        _email_map[label] = email;
    };

    // Each database source is guarded on its own, so one failing source leaves the other
    // suggestions in place.
    try {
        JSTRecipientsManager jst(_db_path);
        if (jst.create_tables()) {
            const auto all = jst.get_all_recipients();
            if (all.success)
                for (const RecipientRow& r : all.value) {
                    QStringList parts{QStringLiteral("JST")};
                    if (!r.name.trimmed().isEmpty())
                        parts << r.name.trimmed();
                    if (!r.nip.trimmed().isEmpty())
                        parts << QStringLiteral("NIP %1").arg(r.nip.trimmed());
                    add(r.email, parts.join(QStringLiteral(", ")));
                }
        }
    } catch (const std::exception&) {
    }

    // The address book maps each NIP to an array of addresses. Entries that are not arrays, and
    // items that are not strings, are skipped.
    const Json book = _config.get(setting_key::email_address_book);
    if (book.is_object())
        for (auto it = book.begin(); it != book.end(); ++it) {
            if (!it.value().is_array())
                continue;
            for (const Json& address : it.value())
                if (address.is_string())
                    add(qstr(address.get<std::string>()), QStringLiteral("książka adr., NIP %1").arg(qstr(it.key())));
        }

    try {
        EmailLogManager log(_db_path);
        if (log.create_tables()) {
            const auto recent = log.get_unique_recipient_emails(50);
            if (recent.success)
                for (const RecentRecipient& r : recent.value)
                    add(r.recipient_email, QStringLiteral("ostatnia wysyłka"));
        }
    } catch (const std::exception&) {
    }

    // Replacing the items would lose the edit text, so the text typed so far is saved and put
    // back. Index -1 keeps any suggestion from being preselected.
    const QString typed = _recipient->currentText();
    _recipient->clear();
    _recipient->addItems(labels);
    _recipient->setCurrentIndex(-1);
    _recipient->setEditText(typed);
    if (auto* model = qobject_cast<QStringListModel*>(_recipient->completer()->model()))
        model->setStringList(labels);
}

void EmailSendDialog::_populate()
{
    _populate_email_suggestions();
    const QString recipient_name = _recipient_info.value(QStringLiteral("name")).toString();
    const QString proposed = _recipient_info.value(QStringLiteral("email")).toString();
    // A proposed address in the recipient info replaces any text already in the field.
    if (!proposed.isEmpty())
        _recipient->setEditText(proposed);

    QString subject_who = _content._extract_buyer_short();
    if (subject_who.isEmpty())
        subject_who = recipient_name;
    _subject->setText(QStringLiteral("Faktury KSeF - %1 - %2").arg(subject_who, _content._compute_date_range()));
    _body->setHtml(_content._build_default_body(recipient_name));

    // The format setting decides the attachments: xml gives XML only, both gives PDF and XML, and
    // anything else gives PDF only.
    const QString format = _config.get_string(setting_key::email_send_format, QStringLiteral("pdf"));
    _attachments_label->setText(QStringLiteral("Załączniki (%1):").arg(format_label(format)));
    const bool with_pdf = format != QLatin1String("xml");
    const bool with_xml = format == QLatin1String("xml") || format == QLatin1String("both");

    const StoragePaths paths(_config);
    // Stored PDF paths that resolve are written back into the rows as resolved paths, so the
    // attachment list uses them. Rows with no resolvable PDF are regenerated below.
    if (with_pdf) {
        std::vector<InvoiceRowPtr> missing;
        for (const InvoiceRowPtr& row : _invoices) {
            const QString stored = row_text_of(*row, "pdf_path");
            const QString resolved = stored.isEmpty() ? QString() : paths.resolve_pdf_path(stored);
            if (resolved.isEmpty())
                missing.push_back(row);
            else
                row->set_value(QStringLiteral("pdf_path"), resolved);
        }
        if (!missing.empty()) {
            _progress->setRange(0, static_cast<int>(missing.size()));
            _progress->setFormat(QStringLiteral("Generowanie PDF... %v/%m"));
            _progress->setValue(0);
            _progress->show();
            int done = 0;
            // Generation runs on this thread. processEvents without user input lets the bar
            // repaint between invoices while the half-filled dialog still takes no clicks.
            for (const InvoiceRowPtr& row : missing) {
                _generate_missing_pdf(row);
                _progress->setValue(++done);
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            }
            _progress->hide();
            // The bar goes back to busy mode, ready for the send.
            _progress->setRange(0, 0);
        }
    }

    qint64 total = 0;
    // Lists only existing regular files, keeps the absolute path under UserRole for sending and
    // adds the file size to the total. An invoice whose PDF generation failed therefore simply has
    // no PDF in the list.
    const auto list_file = [&](const QString& path) {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile())
            return;
        auto* item = new QListWidgetItem(info.fileName(), _attachments);
        item->setData(Qt::UserRole, info.absoluteFilePath());
        total += info.size();
    };
    for (const InvoiceRowPtr& row : _invoices) {
        if (with_pdf)
            list_file(row_text_of(*row, "pdf_path"));
        if (with_xml) {
            const QString stored = row_text_of(*row, "xml_path");
            if (!stored.isEmpty())
                list_file(paths.resolve_xml_path(stored));
        }
    }

    // Both summaries are written into the dialog's temporary folder, which is removed when the
    // dialog closes or, during a send, when the result arrives.
    const QString folder = _ensure_tmp_dir();
    const SummaryFile csv = _build_csv_attachment(_content, folder);
    // A failed summary is only logged; list_file then ignores its empty path.
    if (!csv.success)
        qCWarning(lcEmail).noquote() << QStringLiteral("[EMAIL] CSV generation failed: %1").arg(csv.error);
    list_file(csv.path);
    const SummaryFile xlsx = _build_xlsx_attachment(_content, folder);
    if (!xlsx.success)
        qCWarning(lcEmail).noquote() << QStringLiteral("[EMAIL] XLSX generation failed: %1").arg(xlsx.error);
    list_file(xlsx.path);

    // Sizes are shown in MiB with one decimal, so 27262976 bytes shows as 26.0 MB. Going over
    // _MAX_ATTACH_BYTES only changes the label; sending is not blocked.
    QString size_text = QStringLiteral("Razem: %1 MB").arg(static_cast<double>(total) / 1048576.0, 0, 'f', 1);
    if (total > _MAX_ATTACH_BYTES) {
        size_text += QStringLiteral("  (UWAGA: przekroczono 25 MB!)");
        _size_label->setStyleSheet(
            QStringLiteral("font-size: 12px; color: %1; font-weight: 600;").arg(_palette.danger));
    }
    _size_label->setText(size_text);
}

QString EmailSendDialog::_generate_missing_pdf(const InvoiceRowPtr& row)
{
    const QString ksef_number = row_text_of(*row, "ksef_number");
    try {
        // A database connection is opened for this one regeneration and closed right after it.
        DatabaseManager store(_db_path);
        QString error;
        const QString pdf = regenerate_invoice_pdf(pdf_regen_item(*row), _config, store, &error);
        store.close_all();
        if (pdf.isEmpty()) {
            qCWarning(lcEmail).noquote()
                << QStringLiteral("[EMAIL] PDF generation failed for %1: %2").arg(ksef_number, error);
            return QString();
        }
        // The new path is stored in the row so that the attachment list picks it up.
        row->set_value(QStringLiteral("pdf_path"), pdf);
        return pdf;
    } catch (const std::exception& e) {
        qCWarning(lcEmail).noquote()
            << QStringLiteral("[EMAIL] PDF generation failed for %1: %2").arg(ksef_number, QString::fromUtf8(e.what()));
        return QString();
    }
}

// ----- the recipient text -------------------------------------------------------------------------------

void EmailSendDialog::_on_combo_item_selected(int index)
{
    // Items are labels, and the map turns a label into its address. Any text not found in the map
    // stays as it is.
    const auto it = _email_map.find(_recipient->itemText(index));
    if (it != _email_map.end())
        _recipient->setEditText(it->second);
}

void EmailSendDialog::_on_completer_activated(const QString& label)
{
    const auto it = _email_map.find(label);
    if (it == _email_map.end())
        return;
    // The completer writes the label itself once this returns; the address replaces it afterwards.
    _pending_completer_email = it->second;
    QTimer::singleShot(0, this, &EmailSendDialog::_apply_completer_email);
}

void EmailSendDialog::_apply_completer_email()
{
    // The pending address is cleared after each use, so a later timer cannot apply a stale one.
    if (_pending_completer_email)
        _recipient->setEditText(*_pending_completer_email);
    _pending_completer_email.reset();
}

// Turns the combo text into an address. A known label maps through _email_map, and a label-shaped
// text whose first word contains @ followed by " (" yields that word. Anything else is taken as
// typed, which may be several addresses.
QString EmailSendDialog::_extract_email_from_combo() const
{
    const QString text = _recipient->currentText().trimmed();
    if (text.isEmpty())
        return QString();
    if (const auto it = _email_map.find(text); it != _email_map.end())
        return it->second;
    static const QRegularExpression labelled(QStringLiteral("^(\\S+@\\S+)\\s+\\("));
    if (const auto m = labelled.match(text); m.hasMatch())
        return m.captured(1);
    return text;
}

QStringList EmailSendDialog::_collect_attachments() const
{
    QStringList paths;
    for (int i = 0; i < _attachments->count(); ++i)
        paths << _attachments->item(i)->data(Qt::UserRole).toString();
    return paths;
}

// ----- transport --------------------------------------------------------------------------------------

SMTPConfig EmailSendDialog::_build_smtp_config()
{
    // For the two OAuth methods, server, port and send method come from the provider table, keyed
    // by the method name without its "oauth2_" prefix. An unknown provider gives an empty server
    // and the default port and method. No username or password is passed for OAuth.
    const QString method = _config.get_string(setting_key::email_auth_method, QStringLiteral("basic"));
    const QString from_name = setting_text(_config, setting_key::smtp_from_name);
    if (method == QLatin1String("oauth2_office365") || method == QLatin1String("oauth2_gmail")) {
        const QString provider = method.mid(7);
        const auto providers = PROVIDERS();
        const auto it = providers.find(provider);
        const OAuthProvider row = it != providers.end() ? it->second : OAuthProvider{};
        // The sender is the authorised OAuth account, or the configured From address when that is
        // empty.
        QString from = setting_text(_config, setting_key::oauth_email);
        if (from.isEmpty())
            from = setting_text(_config, setting_key::smtp_from_email);
        return {{smtp_key::server, row.smtp_server},
                {smtp_key::port, row.smtp_port > 0 ? row.smtp_port : 587},
                {smtp_key::tls, true},
                {smtp_key::ssl, false},
                {smtp_key::username, QString()},
                {smtp_key::password, QString()},
                {smtp_key::from_email, from},
                {smtp_key::from_name, from_name},
                {smtp_key::skip_ssl_verify, false},
                {smtp_key::auth_method, row.send_method.isEmpty() ? QStringLiteral("xoauth2") : row.send_method},
                {smtp_key::oauth_provider, provider}};
    }
    const QString username = setting_text(_config, setting_key::smtp_username);
    QString password;
    // The password only matters with a login; the credential store is not asked without one.
    if (!username.isEmpty()) {
        // The credential store is created on first need and kept for later sends.
        if (!_credentials)
            _credentials = mail_credential_store();
        // A password that cannot be loaded becomes an empty one; the send still goes ahead with
        // the username.
        password = load_smtp_password(_config, *_credentials).value_or(QString());
    }
    // A zero or negative port falls back to 587, the mail submission port.
    const int port = _config.get_int(setting_key::smtp_port, 587);
    return {{smtp_key::server, setting_text(_config, setting_key::smtp_server)},
            {smtp_key::port, port > 0 ? port : 587},
            {smtp_key::tls, _config.get_bool(setting_key::smtp_tls, true)},
            {smtp_key::ssl, _config.get_bool(setting_key::smtp_ssl, false)},
            {smtp_key::username, username},
            {smtp_key::password, password},
            {smtp_key::from_email, setting_text(_config, setting_key::smtp_from_email)},
            {smtp_key::from_name, from_name},
            {smtp_key::skip_ssl_verify, _config.get_bool(setting_key::smtp_skip_ssl_verify, false)}};
}

// When the relay configuration cannot be fetched, the user is told to set up their own SMTP server
// and nothing is sent.
std::optional<SMTPConfig> EmailSendDialog::_try_build_relay_config()
{
    QString error;
    std::optional<SMTPConfig> relay = get_relay_smtp_config(_config, &error);
    if (!relay) {
        qCCritical(lcEmail).noquote() << QStringLiteral("[RELAY] Cannot get relay config: %1").arg(error);
        _ui->warn(this, QStringLiteral("Błąd relay"),
                  QStringLiteral("Nie udało się połączyć z serwerem Mirelund.\nSkonfiguruj własny serwer SMTP:\n"
                                 "Konfiguracja → Poczta e-mail"));
        return std::nullopt;
    }
    // The user's From address is preferred and the OAuth account is the fallback. A reply-to is
    // set only when one of them is known.
    QString reply_to = setting_text(_config, setting_key::smtp_from_email);
    if (reply_to.isEmpty())
        reply_to = setting_text(_config, setting_key::oauth_email);
    if (!reply_to.isEmpty())
        (*relay)[smtp_key::reply_to] = reply_to;
    return relay;
}

std::optional<SMTPConfig> EmailSendDialog::_transport_config()
{
    // With neither an own server nor an OAuth method, the relay is used. OAuth needs an authorised
    // account before anything is sent. Otherwise _build_smtp_config takes its values from the
    // settings.
    const bool own = !setting_text(_config, setting_key::smtp_server).isEmpty();
    const bool oauth =
        _config.get_string(setting_key::email_auth_method, QStringLiteral("basic")) != QLatin1String("basic");
    if (!own && !oauth)
        return _try_build_relay_config();
    if (oauth && setting_text(_config, setting_key::oauth_email).isEmpty()) {
        _ui->warn(this, QStringLiteral("Brak autoryzacji OAuth"),
                  QStringLiteral("Autoryzuj konto pocztowe w Ustawienia > Poczta e-mail."));
        return std::nullopt;
    }
    return _build_smtp_config();
}

// ----- sending ------------------------------------------------------------------------------------------

QString EmailSendDialog::_ensure_tmp_dir()
{
    // The folder is reused while it exists, so the summaries and the ZIP share one place. A folder
    // deleted in the meantime is created again.
    if (!_tmp_dir.isEmpty() && QFileInfo(_tmp_dir).isDir())
        return _tmp_dir;
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("mirelund_email_XXXXXX")));
    // Auto-removal is off so the folder outlives this QTemporaryDir object; _cleanup_tmp_dir
    // deletes it later. If creation fails, _tmp_dir stays empty.
    dir.setAutoRemove(false);
    _tmp_dir = dir.isValid() ? dir.path() : QString();
    return _tmp_dir;
}

void EmailSendDialog::_cleanup_tmp_dir()
{
    if (!_tmp_dir.isEmpty())
        QDir(_tmp_dir).removeRecursively();
    _tmp_dir.clear();
}

bool EmailSendDialog::sending() const
{
    return _awaiting_result;
}

void EmailSendDialog::_on_send()
{
    // A click while a send is pending is ignored.
    if (sending())
        return;
    const QStringList pieces = recipient_pieces(_extract_email_from_combo());
    // There must be at least one piece and every piece must be a valid address, so one bad piece
    // rejects the whole text.
    bool valid = !pieces.isEmpty();
    for (const QString& p : pieces)
        valid = valid && is_valid_email(p);
    if (!valid) {
        _ui->warn(this, QStringLiteral("Błąd"), QStringLiteral("Podaj poprawny adres e-mail odbiorcy."));
        _recipient->setFocus();
        return;
    }
    // The pieces are joined again as the To text, so "a;b" becomes "a, b".
    const QString to = pieces.join(QStringLiteral(", "));
    const std::optional<SMTPConfig> transport = _transport_config();
    if (!transport)
        return;

    QStringList attachments = _collect_attachments();
    // The count logged later is the number of listed files before zipping, whatever ends up
    // attached.
    _list_entries_at_send = static_cast<int>(attachments.size());
    const QString subject = _subject->text().trimmed();
    const QString body = _body->toHtml();
    if (_config.get_bool(setting_key::email_zip_attachments, true) && !attachments.isEmpty()) {
        // Every listed file goes into the archive: one that vanished is a failure, not a smaller ZIP.
        QString error;
        if (const QStringList missing = missing_attachments(attachments); !missing.isEmpty())
            error = QStringLiteral("Brak załączników: %1").arg(missing.join(QStringLiteral(", ")));
        if (error.isEmpty()) {
            // On success the attachment paths are replaced by the paths of the archive.
            const ZipPackResult packed = _pack_attachments_zip(attachments, _ensure_tmp_dir(), _content.now());
            if (packed.success)
                attachments = packed.paths;
            else
                error = packed.error;
        }
        if (!error.isEmpty()) {
            _ui->warn(this, QStringLiteral("Błąd ZIP"),
                      QStringLiteral("Nie udało się spakować załączników:\n\n%1").arg(error));
            return;
        }
    }

    // During the send the button is off and the busy bar and status text are shown. The result
    // handler undoes this.
    _send_button->setEnabled(false);
    _progress->setRange(0, 0);
    _progress->show();
    _status->setStyleSheet(QString());
    _status->setText(QStringLiteral("Wysyłanie..."));
    _status->show();

    // A delivery service is created on the first send if none was injected.
    if (!_delivery)
        _delivery = default_mail_delivery(_config);
    _awaiting_result = true;
    // Recipient, subject and plain-text body are copied now because the fields stay editable until
    // the result arrives, and the log and address learning must match what was sent.
    _sent_recipient_text = _extract_email_from_combo();
    _sent_subject = subject;
    _sent_body_text = _body->toPlainText();
    auto* thread = new EmailSendThread(*transport, to, subject, body, attachments, _delivery, this);
    _send_thread = thread;
    // The connection is queued, so _on_send_result runs on the dialog's thread. The thread deletes
    // itself once it finishes.
    connect(thread, &EmailSendThread::result, this, &EmailSendDialog::_on_send_result, Qt::QueuedConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void EmailSendDialog::_on_send_result(const QVariantMap& result)
{
    // The pending flag is cleared first, so done() and release() called from here on act
    // immediately.
    _awaiting_result = false;
    _progress->hide();
    _send_button->setEnabled(true);
    const bool success = result.value(QStringLiteral("success")).toBool();
    QString error = result.value(QStringLiteral("error")).toString();
    // A failure reported without a message is logged and shown with a generic text.
    if (!success && error.isEmpty())
        error = QStringLiteral("Nieznany błąd");
    _log_email(success, success ? QString() : error);

    if (success) {
        _status->setText(QStringLiteral("Wysłano pomyślnie!"));
        _status->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(_palette.success));
        QStringList numbers;
        // emails_sent carries only the non-empty KSeF numbers.
        for (const InvoiceRowPtr& row : _invoices)
            if (const QString k = row_text_of(*row, "ksef_number"); !k.isEmpty())
                numbers << k;
        Q_EMIT emails_sent(numbers);
        _learn_address(_sent_recipient_text);
        // _notice_parent attaches the message box to a visible window even when the dialog has
        // already been closed.
        _ui->inform(_notice_parent(), QStringLiteral("Wysłano"), QStringLiteral("E-mail został wysłany pomyślnie."));
        // A dialog that was closed during the send stays closed and is not accepted again.
        if (!_closed)
            accept();
    } else {
        _status->setText(QStringLiteral("Błąd: %1").arg(error));
        _status->setStyleSheet(QStringLiteral("color: %1;").arg(_palette.danger));
        _ui->warn(_notice_parent(), QStringLiteral("Błąd wysyłki"),
                  QStringLiteral("Nie udało się wysłać e-maila:\n\n%1").arg(error));
    }
    Q_EMIT send_finished(success);
    // A dialog closed during the send left its folder cleanup to this point. A released dialog
    // deletes itself now that nothing is pending.
    if (_closed)
        _cleanup_tmp_dir();
    if (_released)
        deleteLater();
}

QWidget* EmailSendDialog::_notice_parent()
{
    // Once the dialog is hidden, notices go to its parent widget instead.
    return isVisible() ? this : parentWidget();
}

void EmailSendDialog::done(int result)
{
    // _closed is set before the base done() so that a result arriving later does not accept again.
    _closed = true;
    QDialog::done(result);
    // A running send still reads the folder; its result cleans up.
    if (!_awaiting_result)
        _cleanup_tmp_dir();
}

void EmailSendDialog::release()
{
    // Deletion waits for the pending result, and the result handler then calls deleteLater.
    if (sending()) {
        _released = true;
        return;
    }
    deleteLater();
}

// ----- after the send ---------------------------------------------------------------------------------

void EmailSendDialog::_log_email(bool success, const QString& error)
{
    // Logging errors are swallowed, since the send outcome is already decided and shown to the
    // user.
    try {
        EmailLogManager log(_db_path);
        if (!log.create_tables())
            return;
        QStringList numbers;
        for (const InvoiceRowPtr& row : _invoices)
            numbers << row_text_of(*row, "ksef_number");
        // Only the first 200 characters of the plain-text body are stored, together with the KSeF
        // numbers and the attachment count from before zipping.
        log.log_email(_sent_recipient_text, _recipient_info.value(QStringLiteral("name")).toString(),
                      _sent_subject, _sent_body_text.left(200), _list_entries_at_send, numbers,
                      success ? QStringLiteral("sent") : QStringLiteral("failed"), error);
    } catch (const std::exception&) {
    }
}

QString EmailSendDialog::_active_nip() const
{
    // The active NIP from the configuration, or the KSeF NIP setting when that is empty.
    QString nip = _config.get_active_nip().trimmed();
    if (nip.isEmpty())
        nip = setting_text(_config, setting_key::ksef_nip);
    return nip;
}

// Each invoice's NIP is its recipient NIP, or its buyer NIP when that is empty, and rows with
// neither are ignored. Two different NIPs give nullopt, and so do no NIPs at all. NIPs 111, empty
// and 111 give 111.
std::optional<QString> EmailSendDialog::_get_common_recipient_nip() const
{
    std::optional<QString> common;
    for (const InvoiceRowPtr& row : _invoices) {
        QString nip = row_text_of(*row, "recipient_nip");
        if (nip.isEmpty())
            nip = row_text_of(*row, "buyer_nip");
        if (nip.isEmpty())
            continue;
        if (common && *common != nip)
            return std::nullopt;
        common = nip;
    }
    return common;
}

// Remembers the address under the active NIP and, when it differs, under the invoices' common
// recipient NIP, then adds it to the address book under those same NIPs. With no NIP at all
// nothing is remembered.
void EmailSendDialog::_learn_address(const QString& address)
{
    const QString active = _active_nip();
    const std::optional<QString> recipient = _get_common_recipient_nip();
    QStringList nips;
    if (!active.isEmpty())
        nips << active;
    if (recipient && *recipient != active)
        nips << *recipient;
    if (nips.isEmpty())
        return;
    // Each NIP keeps one last-used address, so a later send overwrites the earlier one.
    Json last = object_setting(_config, setting_key::email_last_sent_to);
    for (const QString& nip : nips)
        last[ustr(nip)] = ustr(address);
    _config.set(setting_key::email_last_sent_to, last);
    _add_to_address_book(address, nips);
}

void EmailSendDialog::_add_to_address_book(const QString& address, const QStringList& nips)
{
    Json book = object_setting(_config, setting_key::email_address_book);
    bool added = false;
    for (const QString& nip : nips) {
        // A missing or non-array entry for a NIP becomes an empty array before the address is
        // appended.
        Json& list = book[ustr(nip)];
        if (!list.is_array())
            list = Json::array();
        const std::string text = ustr(address);
        // Only exact duplicates are skipped, so case matters. The setting is written only if at
        // least one NIP gained the address.
        if (std::find(list.begin(), list.end(), Json(text)) != list.end())
            continue;
        list.push_back(text);
        added = true;
    }
    if (added)
        _config.set(setting_key::email_address_book, book);
}

} // namespace mirelund
