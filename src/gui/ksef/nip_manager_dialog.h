#pragma once
// "Zarządzanie NIPami": the tax IDs of the installation with their labels and the active one; the
// NIP rules the KSeF dialogs share.
#include "gui/themes.h"
#include "gui/user_interaction.h"

#include <QDialog>
#include <QSet>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QThread;
class QTimer;

namespace mirelund {

class ConfigManager;
class KSeFSession;

inline constexpr const char* _NIP_RE = "^\\d{10}$";
inline constexpr int _MAX_LABEL_LEN = 20;
inline constexpr int _SPINNER_SIZE = 80;
inline constexpr const char* _SPINNER_COLOR = "#2563eb";
inline constexpr int _SPINNER_FPS = 25; // timer interval in ms

// Exactly ten digits with a right check digit (weights 6 5 7 2 3 4 5 6 7, modulo 11, 10 never valid).
bool _validate_nip_checksum(const QString& nip);
// "{nip} - {label}", or the bare NIP without a label.
QString format_nip(const QString& nip, const QString& label = QString());

// Worker threads started from a manager that must outlive it; each leaves the set when it finishes.
QSet<QThread*>& _active_threads();

class SpinnerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SpinnerWidget(QWidget* parent = nullptr, int size = _SPINNER_SIZE,
                           const QString& color = QString::fromLatin1(_SPINNER_COLOR));
    void start();
    void stop();
    int angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _angle = 0;
    QString _color;
    QTimer* _timer;
};

class NIPManagerDialog : public QDialog
{
    Q_OBJECT
public:
    using SessionGetter = std::function<KSeFSession*()>;

    NIPManagerDialog(ConfigManager& config, const ThemePalette& palette, KSeFSession* ksef_session = nullptr,
                     SessionGetter ksef_session_getter = {}, QWidget* parent = nullptr,
                     UserInteraction& ui = desktop_user_interaction());

    KSeFSession* _live_session() const;
    void _refresh_list();
    void _show_spinner();
    void done(int result) override;

    // Handlers, in the order of the buttons.
    void _show_add_form();
    void _on_edit_label();
    void _on_remove();
    void _on_set_active();
    void _on_save();
    void _save_add_nip();
    void _save_label_edit();
    void _hide_form();
    void _update_fetch_button_visibility();
    void _on_fetch_subordinates();

    // The NIP of the current row; empty without one.
    QString current_nip() const;
    bool form_visible() const;

    QListWidget* _list = nullptr;
    QFrame* _form = nullptr;
    QLabel* _form_title = nullptr;
    QLineEdit* _nip_edit = nullptr;
    QLineEdit* _label_edit = nullptr;
    QFrame* _status_frame = nullptr;
    QLabel* _status_dot = nullptr;
    QLabel* _status_text = nullptr;
    QTimer* _pulse_timer = nullptr;
    QPushButton* _add_button = nullptr;
    QPushButton* _fetch_button = nullptr;
    QPushButton* _edit_button = nullptr;
    QPushButton* _remove_button = nullptr;
    QPushButton* _activate_button = nullptr;
    SpinnerWidget* _spinner = nullptr;
    QTimer* _session_timer = nullptr;
    QThread* _fetch_thread = nullptr;

Q_SIGNALS:
    // The NIP now active, or "" when none is left.
    void nip_changed(const QString& nip);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _build(const ThemePalette& palette);
    void _warn_invalid_stored_nips();
    void _update_row_buttons();

    enum class FormMode { Add, Label };
    ConfigManager& _config;
    UserInteraction& _ui;
    KSeFSession* _session_at_opening;
    SessionGetter _session_getter;
    FormMode _mode = FormMode::Add;
    QString _editing_nip;
};

} // namespace mirelund
