#pragma once
// "Generowanie certyfikatu KSeF" for a user without a KSeF certificate, in four pages: the authorisation
// request to sign on the government's e-signature page, the signed file back, the enrolment, and the new
// certificate with its key password (shown once). Only page 4's confirmation accepts and saves the
// certificate settings; the key password is stored the moment the certificate is issued.
#include "gui/user_interaction.h"
#include "ksef/cert_generator.h"
#include "ksef/ksef_time.h"
#include "utils/time_text.h"

#include <QDialog>
#include <QPointer>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace mirelund {

class CertEnrollmentThread;
class ConfigManager;
class EnrollmentStepList;
class FileDropZone;

class CertGenWizardDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int PAGE_COUNT = 4;
    static constexpr int CANCEL_WAIT_MS = 3000;
    static constexpr const char* REQUEST_FILE_NAME = "auth_request.xml";

    explicit CertGenWizardDialog(ConfigManager& config, QWidget* parent = nullptr,
                                 UserInteraction& ui = desktop_user_interaction());
    ~CertGenWizardDialog() override;

    void set_environment(const QString& environment);

    // Waits and time of the KSeF calls (default: the system's); tests replace them.
    KSeFSleeper sleeper;
    SystemClock clock;

    int current_page() const; // 0..3

    // Escape and the window's close button: a running worker is cancelled and waited for briefly; a
    // certificate issued but not yet configured is closed only after the user confirmed.
    void reject() override;

    void _on_nip_changed(const QString& text);
    void _generate_request();
    void _browse_signed();
    void _check_signed(const QString& path);
    void _start_enrollment();
    void _go_back();
    void _go_next();
    void _on_cancel();
    void _update_navigation();
    void _copy_password();
    void _save_password_to_file();
    void _save_config();

    QString _nip;
    QString _environment;
    QString _request_path;
    QString _signed_path;
    std::optional<GeneratedCertFiles> _result;

    QLineEdit* _nip_edit = nullptr;
    QLabel* _nip_status = nullptr;
    QPushButton* _generate_button = nullptr;
    QLabel* _request_status = nullptr;
    FileDropZone* _drop_zone = nullptr;
    QLabel* _signed_status = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _enroll_status = nullptr;
    EnrollmentStepList* _steps = nullptr;
    QLabel* _enroll_error = nullptr;
    QLabel* _summary_subject = nullptr;
    QLabel* _summary_serial = nullptr;
    QLabel* _summary_validity = nullptr;
    QLabel* _summary_fingerprint = nullptr;
    QLineEdit* _password_field = nullptr;
    QLabel* _summary_paths = nullptr;
    QPushButton* _cancel_button = nullptr;
    QPushButton* _back_button = nullptr;
    QPushButton* _next_button = nullptr;

private:
    QWidget* _create_request_page();
    QWidget* _create_import_page();
    QWidget* _create_enrollment_page();
    QWidget* _create_summary_page();
    void _show_page(int index);
    void _on_step_number(int current);
    void _on_finished(bool success, const QString& message, const std::optional<GeneratedCertFiles>& files);
    void _fill_summary();
    bool _worker_running() const;
    void _stop_worker();
    QString _signer_url() const;

    ConfigManager& _config;
    UserInteraction& _ui;
    QPointer<CertEnrollmentThread> _thread;
    bool _password_stored = false;
    QLabel* _title = nullptr;
    QLabel* _page_counter = nullptr;
    QStackedWidget* _stack = nullptr;
};

} // namespace mirelund
