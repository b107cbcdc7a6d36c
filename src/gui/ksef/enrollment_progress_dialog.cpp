/*
 * Builds the whole enrolment dialog once in the constructor and afterwards changes only texts,
 * colours and which widgets are visible as the worker reports. Step numbers drive both the
 * progress bar and the EnrollmentStepList, while free-text progress goes to the step label.
 * on_finished moves the dialog into one of two end states: an error with only "Zamknij", or the
 * summary with the password box and "Połącz z KSeF". It then sets _finished so later reports are
 * dropped. Closing goes through reject(), and without set_thread or set_config the cancel and
 * password-store paths skip the worker and the settings.
 */
#include "gui/ksef/enrollment_progress_dialog.h"

#include "gui/ksef/enrollment_ui.h"
#include "ksef/cert_enrollment.h"
#include "ksef/cert_password.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcEnrollDialog, "Mirelund.gui.ksef_enrollment_progress")

namespace mirelund {

namespace {

// Used for the title, the message and the connect button after success; ERROR_COLOR plays the same
// role after a failure.
const QString SUCCESS_COLOR = QStringLiteral("#059669");
const QString ERROR_COLOR = QStringLiteral("#ef4444");

} // namespace

CertEnrollmentProgressDialog::CertEnrollmentProgressDialog(const ThemePalette& palette, QWidget* parent,
                                                           UserInteraction& ui)
    : QDialog(parent), _ui(ui)
{
    Q_UNUSED(palette) // the dialog's colours are the same in every theme
    setWindowTitle(QStringLiteral("Generowanie certyfikatu KSeF"));
    setMinimumSize(500, 340);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    _title = new QLabel(QStringLiteral("Generowanie certyfikatu KSeF"));
    _title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    layout->addWidget(_title);

    _progress = new QProgressBar;
    // The bar counts whole steps from 0 to STEP_COUNT, so after step three is reported the format
    // reads "Krok 3 / 9".
    _progress->setRange(0, STEP_COUNT);
    _progress->setValue(0);
    _progress->setTextVisible(true);
    _progress->setFormat(QStringLiteral("Krok %v / %m"));
    layout->addWidget(_progress);

    _step_label = new QLabel(QStringLiteral("Oczekiwanie na rozpoczęcie..."));
    _step_label->setWordWrap(true);
    _step_label->setStyleSheet(QStringLiteral("color: #475569; font-size: 12px;"));
    layout->addWidget(_step_label);

    _steps = new EnrollmentStepList;
    layout->addWidget(_steps);

    // Summary of a successful run: the subject and validity lines plus the password box; it stays
    // hidden until on_finished succeeds.
    _summary = new QWidget;
    auto* summary_layout = new QVBoxLayout(_summary);
    summary_layout->setContentsMargins(0, 0, 0, 0);
    _info_label = new QLabel;
    _info_label->setWordWrap(true);
    _info_label->setStyleSheet(QStringLiteral("font-size: 12px;"));
    summary_layout->addWidget(_info_label);
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("passwordBox"));
    box->setStyleSheet(QStringLiteral(
        "QFrame#passwordBox { background-color: #fef3c7; border: 2px solid #f59e0b; border-radius: 8px; }"));
    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(10, 10, 10, 10);
    auto* caption = new QLabel(QStringLiteral("Hasło klucza prywatnego (zapisz w bezpiecznym miejscu!):"));
    caption->setStyleSheet(QStringLiteral("color: #92400e; font-size: 11px; font-weight: bold;"));
    box_layout->addWidget(caption);
    _password_field = new QLineEdit;
    // Read-only, so the password can be selected and copied but not edited before it is copied or
    // saved.
    _password_field->setReadOnly(true);
    _password_field->setAlignment(Qt::AlignCenter);
    QFont mono(QStringLiteral("Consolas"), 12, QFont::Bold);
    mono.setStyleHint(QFont::Monospace);
    _password_field->setFont(mono);
    _password_field->setStyleSheet(QStringLiteral(
        "QLineEdit { background-color: white; border: 1px solid #d97706; border-radius: 4px; padding: 4px; }"));
    box_layout->addWidget(_password_field);
    auto* box_buttons = new QHBoxLayout;
    auto* copy_button = new QPushButton(QStringLiteral("Kopiuj hasło"));
    copy_button->setStyleSheet(filled_button_style(QStringLiteral("#d97706"), QStringLiteral("#b45309")));
    connect(copy_button, &QPushButton::clicked, this, &CertEnrollmentProgressDialog::_copy_password);
    auto* save_button = new QPushButton(QStringLiteral("Zapisz do pliku"));
    save_button->setStyleSheet(filled_button_style(QStringLiteral("#475569"), QStringLiteral("#334155")));
    connect(save_button, &QPushButton::clicked, this, &CertEnrollmentProgressDialog::_save_password_to_file);
    box_buttons->addWidget(copy_button);
    box_buttons->addWidget(save_button);
    box_layout->addLayout(box_buttons);
    summary_layout->addWidget(box);
    _summary->hide();
    layout->addWidget(_summary);

    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // While the worker runs only Anuluj is visible; on_finished hides it and shows either the
    // connect or the close button in its place.
    _cancel_button = new QPushButton(QStringLiteral("Anuluj"));
    connect(_cancel_button, &QPushButton::clicked, this, &CertEnrollmentProgressDialog::_on_cancel);
    _connect_button = new QPushButton(QStringLiteral("Połącz z KSeF"));
    _connect_button->setStyleSheet(filled_button_style(SUCCESS_COLOR, QStringLiteral("#047857")));
    _connect_button->hide();
    // Accepting is the only way to end with QDialog::Accepted; Zamknij and Escape both go through
    // the overridden reject().
    connect(_connect_button, &QPushButton::clicked, this, &QDialog::accept);
    _close_button = new QPushButton(QStringLiteral("Zamknij"));
    _close_button->hide();
    connect(_close_button, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(_cancel_button);
    buttons->addWidget(_connect_button);
    buttons->addWidget(_close_button);
    layout->addLayout(buttons);
}

void CertEnrollmentProgressDialog::set_thread(CertEnrollmentThread* thread)
{
    // Kept in a QPointer, so it reads null once the thread object is destroyed, and the cancel
    // paths then leave it alone.
    _thread = thread;
}

void CertEnrollmentProgressDialog::on_step_progress(const QString& text)
{
    // Late text from the worker must not overwrite the final success or error message.
    if (!_finished)
        _step_label->setText(text);
}

void CertEnrollmentProgressDialog::on_step_number(int current, int total)
{
    Q_UNUSED(total) // the bar always counts the nine steps
    if (_finished)
        return;
    // For example, with current 3 the bar shows 3 of 9, steps 1–2 are done, step 3 is running and
    // steps 4–9 are waiting.
    _progress->setValue(current);
    _steps->mark(current);
}

void CertEnrollmentProgressDialog::_show_message(const QString& text, const QString& color)
{
    _step_label->setText(text);
    // Replaces the whole stylesheet, so the grey colour set in the constructor is gone from then
    // on.
    _step_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: bold;").arg(color));
}

void CertEnrollmentProgressDialog::on_finished(bool success, const QString& message,
                                               const std::optional<GeneratedCertFiles>& result)
{
    // One report per run; anything after the first (or after closing) changes nothing.
    if (_finished)
        return;
    _finished = true;
    _cancel_button->hide();
    // An empty result counts as a failure even when success is true, because the summary needs the
    // generated files.
    if (!success || !result) {
        _title->setText(QStringLiteral("Błąd generowania certyfikatu"));
        _title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: %1;").arg(ERROR_COLOR));
        _show_message(message, ERROR_COLOR);
        // Only Zamknij is offered, since there is no certificate to connect with.
        _close_button->show();
        return;
    }
    _result = result;
    // Stored at once: the key is useless without its password, and this dialog is its only other copy.
    if (_config) {
        // An empty string means the password was stored; reject() relies on this to tell the user
        // whether the password is kept.
        _password_store_error = save_cert_password(*_config, result->cert_path, result->password);
        if (!_password_store_error.isEmpty())
            qCWarning(lcEnrollDialog) << "Cannot store the key password:" << _password_store_error;
    }
    _title->setText(QStringLiteral("Certyfikat wygenerowany!"));
    _title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: %1;").arg(SUCCESS_COLOR));
    _progress->setValue(STEP_COUNT);
    _show_message(message, SUCCESS_COLOR);
    // STEP_COUNT + 1 marks all nine steps done, which step_lines() still reports even though the
    // list is hidden on the next line.
    _steps->mark(STEP_COUNT + 1);
    _steps->hide();
    QStringList info;
    // Only fields that are present go into the info text, and validity needs both ends.
    if (!result->common_name.isEmpty())
        info << QStringLiteral("Podmiot: ") + result->common_name;
    if (!result->not_before.isEmpty() && !result->not_after.isEmpty())
        info << QStringLiteral("Ważność: %1 — %2").arg(result->not_before, result->not_after);
    _info_label->setText(info.join(QLatin1Char('\n')));
    _password_field->setText(result->password);
    _summary->show();
    _connect_button->show();
    // Made the default button, so Enter accepts and connects.
    _connect_button->setDefault(true);
}

void CertEnrollmentProgressDialog::_on_cancel()
{
    if (_thread)
        _thread->cancel();
    // Disabled so that repeated clicks do not repeat the cancel request; the dialog itself stays
    // open.
    _cancel_button->setEnabled(false);
    _cancel_button->setText(QStringLiteral("Anulowanie..."));
    _step_label->setText(QStringLiteral("Anulowanie..."));
}

void CertEnrollmentProgressDialog::reject()
{
    // After success the user may decline to close, which leaves everything unchanged.
    // password_stored is true only when a config was set and storing the password reported no
    // error.
    if (_result) {
        if (!confirm_closing_unconfigured(this, _ui, _config && _password_store_error.isEmpty()))
            return;
    } else if (_thread && _thread->isRunning()) {
        // Before success, a running worker is asked to stop and given up to CANCEL_WAIT_MS (3 s);
        // the dialog closes even if the worker is still running.
        _thread->cancel();
        if (!_thread->wait(CANCEL_WAIT_MS))
            qCWarning(lcEnrollDialog) << "Enrollment worker still running after cancel";
    }
    // Reports that arrive after closing are then ignored by every handler.
    _finished = true;
    QDialog::reject();
}

void CertEnrollmentProgressDialog::_copy_password()
{
    // Until a certificate exists there is nothing to copy or save.
    if (!_result)
        return;
    copy_password_to_clipboard(_result->password);
    _ui.inform(this, QStringLiteral("Skopiowano"),
               QStringLiteral("Hasło skopiowane do schowka.\nZapisz je w bezpiecznym miejscu!"));
}

void CertEnrollmentProgressDialog::_save_password_to_file()
{
    if (!_result)
        return;
    // The file gets no serial line and uses "\n" line ends, and no saved note is added to the
    // confirmation.
    save_key_password_file(this, _ui, key_password_file_text(*_result, false, QStringLiteral("\n")));
}

QStringList CertEnrollmentProgressDialog::step_lines() const
{
    // The texts as currently displayed, with their done, running and waiting marks.
    return _steps->lines();
}

} // namespace mirelund
