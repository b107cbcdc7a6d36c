#pragma once
// "Generowanie certyfikatu KSeF": shows the nine steps of a certificate enrolment while the worker runs
// them and, at the end, the error or the new certificate with the password of its key (shown once: copy
// or save to a file). "Połącz z KSeF" accepts; the caller then reads _result. Drives nothing but the
// worker's cancellation.
#include "gui/themes.h"
#include "gui/user_interaction.h"
#include "ksef/cert_generator.h"

#include <QDialog>
#include <QPointer>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace mirelund {

class CertEnrollmentThread;
class ConfigManager;
class EnrollmentStepList;

class CertEnrollmentProgressDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int STEP_COUNT = 9;
    // How long closing waits for a running worker to stop.
    static constexpr int CANCEL_WAIT_MS = 3000;

    explicit CertEnrollmentProgressDialog(const ThemePalette& palette, QWidget* parent = nullptr,
                                          UserInteraction& ui = desktop_user_interaction());

    void set_thread(CertEnrollmentThread* thread);
    // Where the key password is stored (save_cert_password) the moment the certificate is issued, so that
    // closing the dialog cannot lose its only copy. Without it the password lives only on screen.
    void set_config(ConfigManager* config) { _config = config; }

    void on_step_progress(const QString& text);
    void on_step_number(int current, int total);
    void on_finished(bool success, const QString& message, const std::optional<GeneratedCertFiles>& result);

    std::optional<GeneratedCertFiles> _result;

    // Escape, the close button and "Zamknij": a running worker is cancelled (and waited for briefly); after
    // the certificate was issued, closing without connecting is confirmed first.
    void reject() override;

    void _on_cancel();
    void _copy_password();
    void _save_password_to_file();

    // The step list's lines, as shown.
    QStringList step_lines() const;

private:
    void _show_message(const QString& text, const QString& color);

    UserInteraction& _ui;
    ConfigManager* _config = nullptr;
    QPointer<CertEnrollmentThread> _thread;
    bool _finished = false;
    QString _password_store_error;

    QLabel* _title = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _step_label = nullptr;
    EnrollmentStepList* _steps = nullptr;
    QWidget* _summary = nullptr;
    QLabel* _info_label = nullptr;
    QLineEdit* _password_field = nullptr;
    QPushButton* _cancel_button = nullptr;
    QPushButton* _connect_button = nullptr;
    QPushButton* _close_button = nullptr;
};

} // namespace mirelund
