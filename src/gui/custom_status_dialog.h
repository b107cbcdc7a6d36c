#pragma once
#include "gui/custom_status_rules.h"
#include "gui/themes.h"
#include "gui/user_interaction.h"

#include <QDialog>
#include <QFrame>
#include <QIcon>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;
class QGridLayout;

namespace mirelund {

class ConfigManager;
class DatabaseManager;

// The glyph centred on a transparent size x size square at int(size * 0.6) pt.
QIcon _render_glyph_icon(const QString& glyph, const QString& color, int size = 28, bool bold = false);

// An on/off switch drawn as a rounded track with a thumb; no animation.
class ToggleSwitch : public QWidget
{
    Q_OBJECT
public:
    explicit ToggleSwitch(bool checked = false, QWidget* parent = nullptr);
    bool isChecked() const { return _checked; }
    void setChecked(bool checked); // repaints, does not emit

Q_SIGNALS:
    void toggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool _checked;
};

// The ten preset colours and "Własny kolor..."; emits color_selected and closes.
class ColorPickerPopup : public QFrame
{
    Q_OBJECT
public:
    explicit ColorPickerPopup(QWidget* parent = nullptr);
    // Asks for a custom colour (the system colour dialog by default; a test seam).
    std::function<QColor()> pick_custom_color;

Q_SIGNALS:
    void color_selected(const QString& color);

private:
    void _choose(const QString& color);
};

// The built-in icons, the user-added ones (right click removes) and "+" for the glyph browser.
class IconPickerPopup : public QFrame
{
    Q_OBJECT
public:
    explicit IconPickerPopup(ConfigManager& config, QWidget* parent = nullptr);
    // Opens the glyph browser; returns the chosen glyph (a test seam).
    std::function<std::optional<QString>()> browse_glyphs;
    QList<QPushButton*> glyph_buttons() const { return _buttons; }
    QPushButton* add_button() const { return _add_button; }
    void remove_glyph(const QString& glyph);

Q_SIGNALS:
    void icon_selected(const QString& glyph);

private:
    void _build();
    void _choose(const QString& glyph);

    ConfigManager& _config;
    QGridLayout* _grid = nullptr;
    QList<QPushButton*> _buttons;
    QPushButton* _add_button = nullptr;
};

// Offers the further icons not yet in the choice; a click adds the icon and accepts.
class GlyphBrowserDialog : public QDialog
{
    Q_OBJECT
public:
    explicit GlyphBrowserDialog(ConfigManager& config, QWidget* parent = nullptr);
    std::optional<QString> selected_glyph;
    QList<QPushButton*> glyph_buttons() const { return _buttons; }
    void choose(const QString& glyph, const QString& label);

private:
    ConfigManager& _config;
    QList<QPushButton*> _buttons;
};

// The colour and icon buttons shared by the status rows.
class StatusLookRow : public QWidget
{
    Q_OBJECT
public:
    StatusLookRow(ConfigManager& config, QString color, QString glyph, const QString& color_tooltip,
                  QWidget* parent = nullptr);
    QString color() const { return _color; }
    QString glyph() const { return _glyph; }
    void set_color(const QString& color);
    void set_glyph(const QString& glyph);
    void set_bold(bool bold);
    QPushButton* color_button() const { return _color_button; }
    QPushButton* icon_button() const { return _icon_button; }
    QLineEdit* name_edit() const { return _name; }

protected:
    QLineEdit* _name = nullptr;

private:
    void _refresh();
    void _open_color_popup();
    void _open_icon_popup();

    ConfigManager& _config;
    QString _color;
    QString _glyph;
    bool _bold = false;
    QPushButton* _color_button = nullptr;
    QPushButton* _icon_button = nullptr;
};

class StatusRowWidget : public StatusLookRow
{
    Q_OBJECT
public:
    StatusRowWidget(const CustomStatus& status, ConfigManager& config, QWidget* parent = nullptr);
    CustomStatus get_data() const;

private:
    int _id;
};

class NowaStatusRowWidget : public StatusLookRow
{
    Q_OBJECT
public:
    NowaStatusRowWidget(const NowaStatus& status, ConfigManager& config, QWidget* parent = nullptr);
    NowaStatus get_data() const;

private:
    QString _row_color;
};

// "Moje statusy": names, colours and icons of the five custom statuses and of NOWA, and the bold-icon
// switch. Reads and writes only the settings store; accepted after a successful save.
class CustomStatusDialog : public QDialog
{
    Q_OBJECT
public:
    CustomStatusDialog(ConfigManager& config, DatabaseManager* db, const ThemePalette& palette,
                       QWidget* parent = nullptr, UserInteraction& ui = desktop_user_interaction());

    QList<StatusRowWidget*> status_rows() const { return _rows; }
    NowaStatusRowWidget* nowa_row() const { return _nowa; }
    ToggleSwitch* bold_switch() const { return _bold; }
    // "Zapisz": validates, writes NOWA, the list and the switch, then accepts. False when refused.
    bool _save();

private:
    ConfigManager& _config;
    UserInteraction& _ui;
    NowaStatusRowWidget* _nowa = nullptr;
    QList<StatusRowWidget*> _rows;
    ToggleSwitch* _bold = nullptr;
};

} // namespace mirelund
