#pragma once
// "Konfiguracja KSeF Online": sets up a KSeF certificate the user already has, in five steps (NIP,
// certificate, private key with its password, an optional live test, summary with the download
// options). Only the last button saves: settings, tax-ID list and the stored key password.
#include "gui/user_interaction.h"
#include "ksef/ksef_session.h"

#include <QDialog>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace mirelund {

class CertTestThread;
class ConfigManager;
class FileDropZone;

class CertificateWizardDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int STEP_COUNT = 5;

    explicit CertificateWizardDialog(ConfigManager& config, QWidget* parent = nullptr,
                                     UserInteraction& ui = desktop_user_interaction());

    // The environment the test runs against ("prod", "demo", "test"); before the dialog runs.
    void set_environment(const QString& environment);
    // The stored key password of the configured certificate (nothing when none can be read).
    static std::optional<QString> load_cert_password(const ConfigManager& config);

    // Clock and sleeper of the test's session (default: the system's).
    KSeFSessionTiming test_session_timing;

    int current_step() const;
    // "DEMO", "TEST" or "PRODUKCJA".
    QString environment_text() const;

    void _go_back();
    void _go_next();
    bool _validate_current_step();
    void _update_navigation();
    void _on_nip_changed(const QString& text);
    void _on_cert_dropped(const QString& path);
    void _browse_cert();
    void _auto_advance_from_cert();
    bool _validate_cert();
    void _on_key_dropped(const QString& path);
    void _browse_key();
    void _on_password_changed(const QString& text);
    void _toggle_password_visibility(bool on);
    void _highlight_password_field(bool on);
    void _validate_key();
    void _run_test();
    void _on_test_step(const QString& message);
    void _on_test_finished(bool success, const QString& detail);
    void _update_summary();
    void _on_subject_type_changed();
    void _save_config();
    void _save_cert_password();

    std::optional<QString> _cert_path;
    std::optional<QString> _key_path;
    std::optional<QString> _nip;
    QString _password;
    QString _environment;
    bool _test_passed = false;
    CertTestThread* _test_thread = nullptr; // deletes itself once its run has ended

    QLabel* _title = nullptr;
    QLabel* _step_line = nullptr;
    QStackedWidget* _stack = nullptr;
    QPushButton* _back_button = nullptr;
    QPushButton* _next_button = nullptr;
    QLineEdit* _nip_edit = nullptr;
    QLabel* _nip_status = nullptr;
    FileDropZone* _cert_zone = nullptr;
    QLabel* _cert_info = nullptr;
    QLabel* _cert_status = nullptr;
    FileDropZone* _key_zone = nullptr;
    QLabel* _password_label = nullptr;
    QLineEdit* _password_edit = nullptr;
    QPushButton* _eye_button = nullptr;
    QLabel* _key_status = nullptr;
    QLabel* _env_label = nullptr;
    QPushButton* _test_button = nullptr;
    QLabel* _test_progress = nullptr;
    QLabel* _test_result = nullptr;
    QLabel* _sum_nip = nullptr;
    QLabel* _sum_cert = nullptr;
    QLabel* _sum_env = nullptr;
    QLabel* _sum_test = nullptr;
    QSpinBox* _polling = nullptr;
    QCheckBox* _auto_connect = nullptr;
    QCheckBox* _subject_boxes[3] = {nullptr, nullptr, nullptr};
    QLabel* _subject_warning = nullptr;

private:
    void _setup_ui();
    QWidget* _create_step_nip();
    QWidget* _create_step_cert();
    QWidget* _create_step_key();
    QWidget* _create_step_test();
    QWidget* _create_step_summary();
    // A page's file choice: the description, a drop zone and the chooser button.
    FileDropZone* _add_file_choice(QVBoxLayout* layout, const QString& description_html,
                                   const QString& description_sheet, const QStringList& extensions, const QString& hint,
                                   void (CertificateWizardDialog::*on_dropped)(const QString&),
                                   void (CertificateWizardDialog::*on_browse)());
    QString _choose_file(const QString& title, const QString& start, const QString& filter);
    // A new file, password or NIP: an earlier test no longer speaks for them.
    void _forget_test();

    ConfigManager& _config;
    UserInteraction& _ui;
};

} // namespace mirelund
