#include "gui/ksef/cert_gen_wizard_dialog.h"

#include "gui/drop_zone.h"
#include "gui/ksef/enrollment_ui.h"
#include "ksef/auth.h"
#include "ksef/cert_enrollment.h"
#include "ksef/cert_password.h"
#include "ksef/ksef_client.h"
#include "ksef/ksef_errors.h"
#include "ksef/ksef_settings.h"
#include "ksef/signed_auth_xml.h"
#include "utils/atomic_file.h"
#include "utils/config_manager.h"
#include "utils/setting_keys.h"
#include "utils/storage_paths.h"
#include "utils/user_only.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcCertGen, "Mirelund.gui.ksef_cert_gen_wizard")

namespace mirelund {

namespace {

const QString GREEN = QStringLiteral("#10b981");
const QString RED = QStringLiteral("#ef4444");
const QString WAITING = QStringLiteral("#64748b");
const QString EXPLAIN = QStringLiteral("#475569");

const QStringList PAGE_TITLES = {
    QStringLiteral("Krok 1: Żądanie autoryzacyjne"),
    QStringLiteral("Krok 2: Import podpisanego XML"),
    QStringLiteral("Krok 3: Generowanie certyfikatu"),
    QStringLiteral("Krok 4: Podsumowanie"),
};

void set_status(QLabel* label, const QString& text, const QString& color = QString(), bool bold = false, int size = 12)
{
    label->setText(text);
    QString style = QStringLiteral("font-size: %1px;").arg(size);
    if (!color.isEmpty())
        style += QStringLiteral(" color: %1;").arg(color);
    if (bold)
        style += QStringLiteral(" font-weight: bold;");
    label->setStyleSheet(style);
}

QLabel* explanation(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(EXPLAIN));
    return label;
}

QLabel* status_line()
{
    auto* label = new QLabel;
    label->setWordWrap(true);
    return label;
}

// The first 40 hex digits as 20 colon-joined pairs, "..." when there are more.
QString short_fingerprint(const QString& hex)
{
    QStringList pairs;
    for (int i = 0; i + 1 < qMin<int>(hex.size(), 40); i += 2)
        pairs << hex.mid(i, 2);
    return pairs.join(QLatin1Char(':')) + (hex.size() > 40 ? QStringLiteral("...") : QString());
}

} // namespace

CertGenWizardDialog::CertGenWizardDialog(ConfigManager& config, QWidget* parent, UserInteraction& ui)
    : QDialog(parent), _config(config), _ui(ui)
{
    _nip = config.get_string(setting_key::ksef_nip);
    _environment = config.get_string(setting_key::ksef_environment, QStringLiteral("prod"));
    setWindowTitle(QStringLiteral("Generowanie certyfikatu KSeF"));
    setMinimumSize(620, 520);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    _title = new QLabel;
    QFont title_font(QStringLiteral("Segoe UI"), 14, QFont::Bold);
    _title->setFont(title_font);
    layout->addWidget(_title);
    _page_counter = new QLabel;
    _page_counter->setStyleSheet(QStringLiteral("color: #64748b; font-size: 12px;"));
    layout->addWidget(_page_counter);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);

    _stack = new QStackedWidget;
    _stack->addWidget(_create_request_page());
    _stack->addWidget(_create_import_page());
    _stack->addWidget(_create_enrollment_page());
    _stack->addWidget(_create_summary_page());
    layout->addWidget(_stack, 1);

    auto* nav = new QHBoxLayout;
    _cancel_button = new QPushButton(QStringLiteral("Anuluj"));
    connect(_cancel_button, &QPushButton::clicked, this, &CertGenWizardDialog::_on_cancel);
    nav->addWidget(_cancel_button);
    nav->addStretch();
    const QString nav_style =
        filled_button_style(QStringLiteral("#3b82f6"), QStringLiteral("#2563eb"), QStringLiteral("#94a3b8"));
    _back_button = new QPushButton(QStringLiteral("← Wstecz"));
    _back_button->setStyleSheet(nav_style);
    connect(_back_button, &QPushButton::clicked, this, &CertGenWizardDialog::_go_back);
    _next_button = new QPushButton(QStringLiteral("Dalej →"));
    _next_button->setStyleSheet(nav_style);
    connect(_next_button, &QPushButton::clicked, this, &CertGenWizardDialog::_go_next);
    nav->addWidget(_back_button);
    nav->addWidget(_next_button);
    layout->addLayout(nav);

    _show_page(0);
    _update_navigation();
}

CertGenWizardDialog::~CertGenWizardDialog()
{
    // A worker still running ends by itself and is then deleted (it has no parent).
    if (_thread)
        _thread->cancel();
}

QWidget* CertGenWizardDialog::_create_request_page()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(explanation(QStringLiteral("Ten kreator wygeneruje certyfikat autoryzacyjny KSeF,\n"
                                                 "który pozwoli na pobieranie faktur z Krajowego Systemu e-Faktur.\n\n"
                                                 "Potrzebujesz Profilu Zaufanego (ePUAP) do podpisania żądania.")));
    layout->addWidget(new QLabel(QStringLiteral("NIP podmiotu:")));
    _nip_edit = new QLineEdit;
    _nip_edit->setPlaceholderText(QStringLiteral("np. 1234567890"));
    _nip_edit->setMaxLength(10);
    _nip_edit->setText(_nip);
    connect(_nip_edit, &QLineEdit::textChanged, this, &CertGenWizardDialog::_on_nip_changed);
    layout->addWidget(_nip_edit);
    _nip_status = status_line();
    layout->addWidget(_nip_status);
    _generate_button = new QPushButton(QStringLiteral("📝 Wygeneruj żądanie autoryzacyjne"));
    _generate_button->setStyleSheet(filled_button_style(QStringLiteral("#059669"), QStringLiteral("#047857")));
    connect(_generate_button, &QPushButton::clicked, this, &CertGenWizardDialog::_generate_request);
    layout->addWidget(_generate_button);
    _request_status = status_line();
    layout->addWidget(_request_status);
    layout->addStretch();
    return page;
}

QWidget* CertGenWizardDialog::_create_import_page()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(explanation(QStringLiteral("Wczytaj podpisany plik XML (pobrany z %1).\n"
                                                 "Plik musi zawierać podpis cyfrowy (ds:Signature).")
                                      .arg(QUrl(_signer_url()).host())));
    _drop_zone = new FileDropZone({QStringLiteral(".xml")},
                                  QStringLiteral("Przeciągnij i upuść podpisany plik XML tutaj"), page);
    connect(_drop_zone, &FileDropZone::file_dropped, this, &CertGenWizardDialog::_check_signed);
    layout->addWidget(_drop_zone);
    auto* browse = new QPushButton(QStringLiteral("📁 Wybierz plik z dysku..."));
    connect(browse, &QPushButton::clicked, this, &CertGenWizardDialog::_browse_signed);
    layout->addWidget(browse);
    _signed_status = status_line();
    layout->addWidget(_signed_status);
    layout->addStretch();
    return page;
}

QWidget* CertGenWizardDialog::_create_enrollment_page()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(
        explanation(QStringLiteral("Trwa generowanie certyfikatu KSeF...\nProces jest automatyczny — proszę czekać.")));
    _progress = new QProgressBar;
    _progress->setRange(0, CertEnrollmentThread::TOTAL_STEPS);
    _progress->setValue(0);
    _progress->setTextVisible(true);
    _progress->setFormat(QStringLiteral("Krok %v / %m"));
    layout->addWidget(_progress);
    _enroll_status = status_line();
    set_status(_enroll_status, QStringLiteral("Oczekiwanie na rozpoczęcie..."), WAITING);
    layout->addWidget(_enroll_status);
    _steps = new EnrollmentStepList;
    layout->addWidget(_steps);
    _enroll_error = status_line();
    set_status(_enroll_error, QStringLiteral("Kliknij 'Wstecz' aby wrócić do kroku 1 i spróbować ponownie."), RED,
               true);
    _enroll_error->hide();
    layout->addWidget(_enroll_error);
    layout->addStretch();
    return page;
}

QWidget* CertGenWizardDialog::_create_summary_page()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* done = new QLabel(QStringLiteral("✅ Certyfikat wygenerowany pomyślnie!"));
    done->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: bold;").arg(GREEN));
    layout->addWidget(done);

    auto* facts = new QFrame;
    facts->setObjectName(QStringLiteral("certFacts"));
    facts->setStyleSheet(QStringLiteral(
        "QFrame#certFacts { background-color: #ecfdf5; border: 1px solid #a7f3d0; border-radius: 8px; }"));
    auto* facts_layout = new QVBoxLayout(facts);
    _summary_subject = new QLabel;
    _summary_subject->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold;"));
    _summary_serial = new QLabel;
    _summary_validity = new QLabel;
    _summary_fingerprint = new QLabel;
    for (QLabel* label : {_summary_subject, _summary_serial, _summary_validity, _summary_fingerprint}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        facts_layout->addWidget(label);
    }
    layout->addWidget(facts);

    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("passwordBox"));
    box->setStyleSheet(QStringLiteral(
        "QFrame#passwordBox { background-color: #fef3c7; border: 2px solid #f59e0b; border-radius: 8px; }"));
    auto* box_layout = new QVBoxLayout(box);
    auto* warning = new QLabel(QStringLiteral("⚠️ ZAPISZ HASŁO KLUCZA PRYWATNEGO — to jedyna okazja!"));
    warning->setStyleSheet(QStringLiteral("color: #92400e; font-weight: bold;"));
    box_layout->addWidget(warning);
    auto* why = new QLabel(QStringLiteral("Hasło jest potrzebne do konfiguracji certyfikatu na innym komputerze.\n"
                                          "Po zamknięciu tego okna hasło nie będzie już nigdzie wyświetlone!"));
    why->setWordWrap(true);
    why->setStyleSheet(QStringLiteral("color: #92400e;"));
    box_layout->addWidget(why);
    _password_field = new QLineEdit;
    _password_field->setReadOnly(true);
    _password_field->setAlignment(Qt::AlignCenter);
    QFont mono(QStringLiteral("Consolas"), 14, QFont::Bold);
    mono.setStyleHint(QFont::Monospace);
    _password_field->setFont(mono);
    box_layout->addWidget(_password_field);
    auto* buttons = new QHBoxLayout;
    auto* copy = new QPushButton(QStringLiteral("📋 Kopiuj hasło"));
    connect(copy, &QPushButton::clicked, this, &CertGenWizardDialog::_copy_password);
    auto* save = new QPushButton(QStringLiteral("💾 Zapisz do pliku"));
    connect(save, &QPushButton::clicked, this, &CertGenWizardDialog::_save_password_to_file);
    buttons->addWidget(copy);
    buttons->addWidget(save);
    box_layout->addLayout(buttons);
    layout->addWidget(box);

    _summary_paths = new QLabel;
    _summary_paths->setWordWrap(true);
    _summary_paths->setStyleSheet(QStringLiteral("color: #64748b; font-size: 10px;"));
    _summary_paths->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_summary_paths);
    layout->addStretch();
    return page;
}

void CertGenWizardDialog::set_environment(const QString& environment)
{
    _environment = environment;
}

int CertGenWizardDialog::current_page() const
{
    return _stack->currentIndex();
}

QString CertGenWizardDialog::_signer_url() const
{
    return _config.get_string(setting_key::ksef_signer_url, QString::fromLatin1(setting_key::DEFAULT_KSEF_SIGNER_URL));
}

void CertGenWizardDialog::_show_page(int index)
{
    _stack->setCurrentIndex(index);
    _title->setText(PAGE_TITLES.at(index));
    _page_counter->setText(QStringLiteral("Krok %1 z %2").arg(index + 1).arg(PAGE_COUNT));
}

bool CertGenWizardDialog::_worker_running() const
{
    return _thread && _thread->isRunning() && !_result;
}

void CertGenWizardDialog::_update_navigation()
{
    const int page = current_page();
    const bool running = _worker_running();
    _back_button->setVisible(page == 1 || (page == 2 && !running));
    _next_button->setVisible(page != 2);
    _next_button->setText(page == 3 ? QStringLiteral("✅ Konfiguruj automatycznie i połącz")
                                    : QStringLiteral("Dalej →"));
    _next_button->setEnabled(page == 0   ? !_request_path.isEmpty()
                             : page == 1 ? !_signed_path.isEmpty()
                                         : _result.has_value());
    _cancel_button->setText(page == 2 && running ? QStringLiteral("Anuluj generowanie") : QStringLiteral("Anuluj"));
}

void CertGenWizardDialog::_on_nip_changed(const QString& text)
{
    const QString nip = text.trimmed();
    if (nip.isEmpty())
        set_status(_nip_status, QString());
    else if (ksef::validate_nip(nip))
        set_status(_nip_status, QStringLiteral("✅ NIP poprawny"), GREEN);
    else
        set_status(_nip_status, QStringLiteral("❌ NIP musi mieć 10 cyfr"), RED);
    _update_navigation();
}

void CertGenWizardDialog::_generate_request()
{
    const QString nip = _nip_edit->text().trimmed();
    if (!ksef::validate_nip(nip)) {
        _ui.warn(this, QStringLiteral("NIP"), QStringLiteral("Podaj prawidłowy NIP (10 cyfr)"));
        return;
    }
    _nip = nip;
    _generate_button->setEnabled(false);
    set_status(_request_status, QStringLiteral("⏳ Pobieranie wyzwania z KSeF..."), WAITING);
    repaint();
    try {
        KSeFClientOptions options = ksef_client_options(_config, _environment);
        options.sleeper = sleeper;
        options.clock = clock;
        KSeFClient client(_environment, 30, options);
        const QString challenge = json_text(client.get_challenge()["challenge"]);
        QString xml = build_unsigned_auth_xml(challenge, _nip);
        xml.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        const QString folder = StoragePaths(_config).get_cert_storage_path();
        if (!make_user_only_dir(folder))
            throw CertGeneratorError(QStringLiteral("Cannot create %1").arg(folder));
        const QString path = QDir(folder).filePath(QString::fromLatin1(REQUEST_FILE_NAME));
        if (const QString error = write_file_atomically(path, xml.toUtf8()); !error.isEmpty())
            throw CertGeneratorError(QStringLiteral("Cannot write %1: %2").arg(path, error));
        _request_path = path;

        QString error;
        if (!_ui.show_in_file_manager(path, true, &error))
            qCWarning(lcCertGen).noquote() << "Could not open Explorer:" << error;
        repaint();
        if (!_ui.open_url(_signer_url(), &error))
            qCWarning(lcCertGen).noquote() << "Could not open browser:" << error;
        // Placing the file manager and the browser side by side needs window functions only Windows has.
        QTimer::singleShot(1000, this, [this] {
            if (current_page() != 0 || _request_path.isEmpty())
                return;
            _nip = _nip_edit->text().trimmed();
            _show_page(1);
            _update_navigation();
        });
    } catch (const std::exception& e) {
        const QString text = failure_text(e);
        set_status(_request_status, QStringLiteral("❌ Błąd: ") + text, RED);
        qCWarning(lcCertGen).noquote() << "Generate request failed:" << text;
    }
    _generate_button->setEnabled(true);
    _update_navigation();
}

void CertGenWizardDialog::_browse_signed()
{
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    FileChoice choice;
    choice.title = QStringLiteral("Wybierz podpisany plik XML");
    choice.start = QFileInfo(downloads).isDir() ? downloads : StoragePaths(_config).get_cert_storage_path();
    choice.filter = QStringLiteral("Pliki XML (*.xml);;Wszystkie pliki (*)");
    const QStringList chosen = _ui.choose_open_files(this, choice);
    if (chosen.isEmpty())
        return;
    _drop_zone->set_file(chosen.first());
    _check_signed(chosen.first());
}

void CertGenWizardDialog::_check_signed(const QString& path)
{
    const SignatureCheck check = validate_signed_xml(path);
    if (!check.ok) {
        _signed_path.clear();
        set_status(_signed_status, QStringLiteral("❌ ") + check.message, RED);
        _update_navigation();
        return;
    }
    _signed_path = path;
    set_status(_signed_status, QStringLiteral("✅ ") + check.message, GREEN, true);
    _update_navigation();
    QTimer::singleShot(800, this, [this] {
        if (current_page() != 1 || _signed_path.isEmpty())
            return;
        _show_page(2);
        _update_navigation();
        QTimer::singleShot(500, this, &CertGenWizardDialog::_start_enrollment);
    });
}

void CertGenWizardDialog::_start_enrollment()
{
    _enroll_error->hide();
    _steps->mark(0);
    _progress->setValue(0);
    set_status(_enroll_status, QStringLiteral("Oczekiwanie na rozpoczęcie..."), WAITING);
    KSeFClientOptions options = ksef_client_options(_config, _environment);
    options.sleeper = sleeper;
    options.clock = clock;
    // No parent: a worker that outlives the wizard (cancel not yet seen) deletes itself when its run ends.
    auto* thread = new CertEnrollmentThread(_signed_path, _nip, _environment,
                                            StoragePaths(_config).get_cert_storage_path(), options);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Reports of a worker that is no longer this wizard's run (stopped by Back) are dropped.
    connect(thread, &CertEnrollmentThread::step_progress, this, [this, thread](const QString& text) {
        if (thread == _thread)
            set_status(_enroll_status, text, WAITING);
    });
    connect(thread, &CertEnrollmentThread::step_number, this, [this, thread](int current, int) {
        if (thread == _thread)
            _on_step_number(current);
    });
    connect(thread, &CertEnrollmentThread::finished, this,
            [this, thread](bool success, const QString& message, const std::optional<GeneratedCertFiles>& files) {
                if (thread == _thread)
                    _on_finished(success, message, files);
            });
    _thread = thread;
    thread->start();
}

void CertGenWizardDialog::_on_step_number(int current)
{
    _progress->setValue(current);
    _steps->mark(current);
}

void CertGenWizardDialog::_on_finished(bool success, const QString& message,
                                       const std::optional<GeneratedCertFiles>& files)
{
    if (!success || !files) {
        set_status(_enroll_status, QStringLiteral("❌ ") + message, RED, true);
        _enroll_error->show();
        _back_button->show();
        return;
    }
    _steps->mark(CertEnrollmentThread::TOTAL_STEPS + 1);
    _progress->setValue(CertEnrollmentThread::TOTAL_STEPS);
    set_status(_enroll_status, QStringLiteral("✅ ") + message, GREEN, true, 13);
    _result = files;
    // The key is useless without its password and this window is its only other copy: stored at once.
    if (const QString error = save_cert_password(_config, files->cert_path, files->password); error.isEmpty())
        _password_stored = true;
    else
        qCWarning(lcCertGen).noquote() << "Could not save cert password:" << error;
    QTimer::singleShot(1000, this, [this] {
        _fill_summary();
        _show_page(3);
        _update_navigation();
    });
}

void CertGenWizardDialog::_fill_summary()
{
    const GeneratedCertFiles& r = *_result;
    _summary_subject->setText(QStringLiteral("Podmiot: ") + r.common_name);
    _summary_serial->setText(QStringLiteral("Numer seryjny: ") + r.serial_number);
    _summary_validity->setText(QStringLiteral("Ważność: %1 — %2").arg(r.not_before, r.not_after));
    _summary_fingerprint->setText(r.fingerprint_sha256.isEmpty()
                                      ? QString()
                                      : QStringLiteral("SHA-256: ") + short_fingerprint(r.fingerprint_sha256));
    _password_field->setText(r.password);
    _password_field->selectAll();
    _summary_paths->setText(QStringLiteral("Klucz: %1\nCertyfikat: %2").arg(r.key_path, r.cert_path));
}

void CertGenWizardDialog::_stop_worker()
{
    if (!_worker_running())
        return;
    _thread->cancel();
    if (!_thread->wait(CANCEL_WAIT_MS))
        qCWarning(lcCertGen) << "Enrollment worker still running after cancel";
}

void CertGenWizardDialog::_go_back()
{
    const int page = current_page();
    if (page == 2) {
        _stop_worker();
        _thread = nullptr; // its late report, if any, is dropped
        _show_page(0);
    } else if (page == 1) {
        _show_page(0);
    }
    _update_navigation();
}

void CertGenWizardDialog::_go_next()
{
    switch (current_page()) {
    case 0: {
        const QString nip = _nip_edit->text().trimmed();
        if (!ksef::validate_nip(nip)) {
            _ui.warn(this, QStringLiteral("NIP"), QStringLiteral("Podaj prawidłowy NIP (10 cyfr)"));
            return;
        }
        _nip = nip;
        _show_page(1);
        break;
    }
    case 1:
        _show_page(2);
        QTimer::singleShot(500, this, &CertGenWizardDialog::_start_enrollment);
        break;
    case 3:
        if (!_result)
            return;
        _save_config();
        accept();
        return;
    default:
        return;
    }
    _update_navigation();
}

void CertGenWizardDialog::_on_cancel()
{
    if (_worker_running()) {
        Question question;
        question.title = QStringLiteral("Anulowanie");
        question.text = QStringLiteral("Generowanie certyfikatu jest w toku.\nCzy na pewno chcesz anulować?");
        if (!_ui.ask(this, question))
            return;
        _stop_worker();
        QDialog::reject();
        return;
    }
    reject();
}

void CertGenWizardDialog::reject()
{
    if (_result && !confirm_closing_unconfigured(this, _ui, _password_stored))
        return;
    _stop_worker();
    QDialog::reject();
}

void CertGenWizardDialog::_copy_password()
{
    if (!_result)
        return;
    copy_password_to_clipboard(_result->password);
    _ui.inform(this, QStringLiteral("Skopiowano"),
               QStringLiteral("Hasło skopiowane do schowka.\n\nPamiętaj, aby zapisać je w bezpiecznym miejscu!"));
}

void CertGenWizardDialog::_save_password_to_file()
{
    if (!_result)
        return;
    const QString path =
        save_key_password_file(this, _ui, key_password_file_text(*_result, true, QStringLiteral("\r\n")),
                               QStringLiteral("\n\nPrzechowuj plik w bezpiecznym miejscu!"));
    if (!path.isEmpty())
        qCInfo(lcCertGen).noquote() << "Password saved to file:" << QFileInfo(path).fileName();
}

void CertGenWizardDialog::_save_config()
{
    const GeneratedCertFiles& r = *_result;
    _config.set(setting_key::ksef_cert_path, r.cert_path);
    _config.set(setting_key::ksef_key_path, r.key_path);
    _config.set(setting_key::ksef_nip, _nip);
    if (const QString error = save_cert_password(_config, r.cert_path, r.password); error.isEmpty())
        qCInfo(lcCertGen) << "Certificate password saved (encrypted)";
    else
        qCWarning(lcCertGen).noquote() << "Could not save cert password:" << error;
    qCInfo(lcCertGen) << "Certificate config saved after generation";
}

} // namespace mirelund
