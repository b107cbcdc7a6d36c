/*
 * Builds the "Moje statusy" editor: one row per custom status and a fixed-name NOWA row, each with
 * a colour button and an icon button, plus a switch that draws every row's icon bold. The buttons
 * open small popups that delete themselves on close and report back through color_selected and
 * icon_selected. The row connects these to set_color or set_glyph, and each setter re-renders the
 * row through _refresh. Status edits stay in the widgets until _save validates them and writes
 * them to ConfigManager. Adding a glyph in GlyphBrowserDialog, or removing one from the icon
 * popup, writes to ConfigManager at once, whether the dialog is later saved or cancelled.
 */
#include "gui/custom_status_dialog.h"

#include "platform/icon_font.h"
#include "utils/config_manager.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mirelund {

// Paints the glyph text into a fresh transparent square and wraps it as an icon. The font is 60%
// of the square, truncated, so size 28 gives 16 and size 32 gives 19.
QIcon _render_glyph_icon(const QString& glyph, const QString& color, int size, bool bold)
{
    QPixmap pm(size, size);
    // A new QPixmap's contents are uninitialised, so without this fill the area around the glyph
    // could show leftover pixels.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(platform::icon_font(static_cast<int>(size * 0.6), bold));
    p.setPen(QColor(color));
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, platform::icon_text(glyph));
    p.end();
    return QIcon(pm);
}

// --- ToggleSwitch ------------------------------------------------------------------------------------

ToggleSwitch::ToggleSwitch(bool checked, QWidget* parent) : QWidget(parent), _checked(checked)
{
    // The paint code depends on this fixed 44 x 24 size: the track radius is 12 and the thumb
    // diameter is 18.
    setFixedSize(44, 24);
    setCursor(Qt::PointingHandCursor);
}

// Callers that set the state this way must apply its effects themselves, because only a click
// reaches listeners.
void ToggleSwitch::setChecked(bool checked)
{
    _checked = checked;
    update();
}

// A press anywhere on the widget flips the state, acting on press rather than release, and passes
// the new value to listeners.
void ToggleSwitch::mousePressEvent(QMouseEvent*)
{
    _checked = !_checked;
    update();
    Q_EMIT toggled(_checked);
}

// Draws a pill-shaped track in the on or off colour, then a white thumb inset 3 px from the edges.
void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(_checked ? "#3b82f6" : "#cbd5e1"));
    const qreal r = height() / 2.0;
    p.drawRoundedRect(rect(), r, r);
    const int d = height() - 6;
    p.setBrush(Qt::white);
    // With d = 24 - 6 = 18, the thumb sits at x = 44 - 3 - 18 = 23 when checked and at x = 3 when
    // not, leaving a 3 px gap at either end.
    p.drawEllipse(_checked ? width() - 3 - d : 3, 3, d, d);
}

// --- popups ------------------------------------------------------------------------------------------

namespace {

// Puts the popup's top-left corner 4 px below the anchor's bottom-left corner. The point is mapped
// to screen coordinates because a Qt::Popup frame is its own window.
void open_below(QWidget* popup, QWidget* anchor)
{
    popup->move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
    popup->show();
}

// Creates a fixed box x box button whose glyph is rendered at draw px and displayed at shown px.
// With the icon picker's 36/32/24, the 32 px rendering is scaled down to 24. The glyph is always
// dark grey here, not a status colour.
QPushButton* glyph_button(const QString& glyph, const QString& label, int box, int draw, int shown, QWidget* parent)
{
    auto* b = new QPushButton(parent);
    b->setFixedSize(box, box);
    b->setIcon(_render_glyph_icon(glyph, QStringLiteral("#334155"), draw));
    b->setIconSize(QSize(shown, shown));
    b->setToolTip(label);
    return b;
}

} // namespace

// Deletes itself when closed, so each opening builds a fresh popup and the owner only needs to
// connect color_selected.
ColorPickerPopup::ColorPickerPopup(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The default custom-colour source is the system colour dialog, starting at white. Assigning
    // pick_custom_color before the button is clicked replaces where the colour comes from.
    pick_custom_color = [this] { return QColorDialog::getColor(Qt::white, this, QStringLiteral("Wybierz kolor")); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 14);
    layout->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    const auto& colors = PRESET_COLORS();
    // Presets go five per row: index 7, for example, lands in row 1, column 2, so the ten presets
    // fill two rows.
    for (int i = 0; i < static_cast<int>(colors.size()); ++i) {
        const QString c = colors[i];
        auto* b = new QPushButton(this);
        b->setFixedSize(22, 22);
        b->setToolTip(c);
        // The swatch's background is the colour string itself. Its transparent 2 px border only
        // changes colour on hover, so the swatch never changes size.
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 2px solid transparent; border-radius: "
                                        "3px; } QPushButton:hover { border-color: #1e293b; }")
                             .arg(c));
        // The colour is captured by value, so each swatch reports its own colour after the loop
        // has moved on.
        connect(b, &QPushButton::clicked, this, [this, c] { _choose(c); });
        grid->addWidget(b, i / 5, i % 5);
    }
    layout->addLayout(grid);
    auto* custom = new QPushButton(QStringLiteral("Własny kolor..."), this);
    custom->setFixedHeight(24);
    custom->setStyleSheet(QStringLiteral("font-size: 11px;"));
    // A cancelled dialog gives an invalid QColor, and the popup stays open with nothing chosen. A
    // valid colour becomes lowercase #rrggbb, the same form as the presets.
    connect(custom, &QPushButton::clicked, this, [this] {
        const QColor c = pick_custom_color();
        if (c.isValid())
            _choose(c.name(QColor::HexRgb).toLower());
    });
    layout->addWidget(custom);
}

// Emits first and then closes; WA_DeleteOnClose makes the close also schedule the popup's
// deletion.
void ColorPickerPopup::_choose(const QString& color)
{
    Q_EMIT color_selected(color);
    close();
}

// Also deletes itself on close. browse_glyphs runs GlyphBrowserDialog modally and hands back its
// selected_glyph, which stays empty when the browser is closed without a choice.
IconPickerPopup::IconPickerPopup(ConfigManager& config, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), _config(config)
{
    setAttribute(Qt::WA_DeleteOnClose);
    browse_glyphs = [this]() -> std::optional<QString> {
        GlyphBrowserDialog dialog(_config, this);
        dialog.exec();
        return dialog.selected_glyph;
    };
    // The grid is the frame's own layout and is created once; _build only empties and refills it.
    _grid = new QGridLayout(this);
    _grid->setContentsMargins(12, 12, 12, 12);
    _grid->setSpacing(6);
    _build();
}

// Rebuilds the whole grid in order: built-in glyphs, then user-added glyphs from ConfigManager,
// then "+". It runs at construction and after every removal, so it first discards the previous
// buttons and layout items.
void IconPickerPopup::_build()
{
    for (QPushButton* b : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        b->deleteLater(); // not delete: the removal may come from one of these buttons' menus
    // Removes the old layout items; otherwise the stale items would still occupy grid cells next
    // to the new buttons.
    while (_grid->count())
        delete _grid->takeAt(0);
    // glyph_buttons() and add_button() expose these members, so they are reset to match the new
    // grid.
    _buttons.clear();
    _add_button = nullptr;

    int index = 0;
    // The index is shared by all three groups, so added glyphs continue where the built-in ones
    // stopped. With 23 built-in entries, the first added glyph lands at index 23: row 3, column 5.
    auto place = [&](QPushButton* b) {
        _grid->addWidget(b, index / 6, index % 6);
        ++index;
    };
    for (const auto& [g, label] : ICON_GLYPHS()) {
        const QString glyph(g);
        auto* b = glyph_button(glyph, QString::fromUtf8(label), 36, 32, 24, this);
        b->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #e2e8f0; border-radius: 6px; background: "
                                        "white; } QPushButton:hover { background: #f1f5f9; border-color: #94a3b8; }"));
        connect(b, &QPushButton::clicked, this, [this, glyph] { _choose(glyph); });
        _buttons.append(b);
        place(b);
    }
    const auto added = _config.get_custom_icon_glyphs();
    for (const auto& [glyph, label] : added) {
        // Added glyphs get a dashed border to set them apart, and only they get a removal menu.
        auto* b = glyph_button(glyph, label, 36, 32, 24, this);
        b->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px dashed #93c5fd; border-radius: 6px; background: "
                           "#f0f9ff; } QPushButton:hover { background: #e0f2fe; border-color: #3b82f6; }"));
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        const QString g = glyph;
        connect(b, &QPushButton::clicked, this, [this, g] { _choose(g); });
        // Right click opens a one-item menu at the click point. Choosing the item removes the
        // glyph and rebuilds the popup while this button's menu is still running, which is why
        // _build defers deleting buttons.
        connect(b, &QWidget::customContextMenuRequested, this, [this, b, g](const QPoint& pos) {
            QMenu menu(this);
            QAction* remove = menu.addAction(QStringLiteral("Usuń ikonę"));
            if (menu.exec(b->mapToGlobal(pos)) == remove)
                remove_glyph(g);
        });
        _buttons.append(b);
        place(b);
    }
    const int count = static_cast<int>(added.size());
    // The "+" appears only while fewer than MAX_CUSTOM_ICON_GLYPHS (17) glyphs were added. Its
    // tooltip shows how many remain, e.g. 17 - 5 = 12 with five added.
    if (count < MAX_CUSTOM_ICON_GLYPHS) {
        _add_button = new QPushButton(QStringLiteral("+"), this);
        _add_button->setFixedSize(36, 36);
        _add_button->setToolTip(QStringLiteral("Dodaj więcej ikon (pozostało %1)").arg(MAX_CUSTOM_ICON_GLYPHS - count));
        _add_button->setStyleSheet(
            QStringLiteral("QPushButton { border: 2px dashed #f87171; border-radius: 6px; background: #fff1f2; color: "
                           "#ef4444; font-size: 18px; font-weight: bold; } QPushButton:hover { background: #fee2e2; "
                           "border-color: #ef4444; }"));
        // GlyphBrowserDialog::choose has already stored the picked glyph, so here it is only
        // selected. A browser closed without a choice leaves this popup open.
        connect(_add_button, &QPushButton::clicked, this, [this] {
            if (const auto glyph = browse_glyphs())
                _choose(*glyph);
        });
        place(_add_button);
    }
    // Sizes the frame with the grid's own arithmetic: with no added glyphs there are 24 buttons in
    // 4 rows, giving 270 x 186 px.
    const auto [w, h] = icon_popup_size(count);
    setFixedSize(w, h);
}

// Writes the removal to ConfigManager at once, regardless of the enclosing dialog's Save, then
// rebuilds so the buttons and the frame size follow.
void IconPickerPopup::remove_glyph(const QString& glyph)
{
    _config.remove_custom_icon_glyph(glyph);
    _build();
}

// Emits the glyph string and closes, and WA_DeleteOnClose disposes of the popup.
void IconPickerPopup::_choose(const QString& glyph)
{
    Q_EMIT icon_selected(glyph);
    close();
}

// Lists the EXTRA_GLYPHS entries that can't already be picked in the icon popup, eight per row
// inside a scroll area, in a fixed-size modal window.
GlyphBrowserDialog::GlyphBrowserDialog(ConfigManager& config, QWidget* parent) : QDialog(parent), _config(config)
{
    setWindowTitle(QStringLiteral("Dodaj ikonę"));
    setModal(true);
    setFixedSize(420, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Dodaj ikonę"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    layout->addWidget(heading);
    auto* hint = new QLabel(QStringLiteral("Wybierz ikonę z zestawu Segoe MDL2 Assets"), this);
    hint->setStyleSheet(QStringLiteral("font-size: 12px; color: #64748b;"));
    layout->addWidget(hint);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The inner grid widget follows the scroll area's size instead of keeping its own.
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    auto* grid = new QGridLayout(inner);
    grid->setSpacing(6);
    // Gathers every glyph already offered by the icon popup, built-in or added, so none can be
    // added a second time.
    QSet<QString> taken;
    for (const auto& [g, label] : ICON_GLYPHS())
        taken.insert(QString(g));
    for (const auto& [glyph, label] : _config.get_custom_icon_glyphs())
        taken.insert(glyph);
    int index = 0;
    for (const auto& [g, label] : EXTRA_GLYPHS()) {
        const QString glyph(g);
        if (taken.contains(glyph))
            continue;
        const QString text = QString::fromUtf8(label);
        auto* b = glyph_button(glyph, text, 40, 36, 28, inner);
        b->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #e2e8f0; border-radius: 6px; background: "
                                        "white; } QPushButton:hover { background: #dbeafe; border-color: #3b82f6; }"));
        connect(b, &QPushButton::clicked, this, [this, glyph, text] { choose(glyph, text); });
        // Skipped glyphs don't advance the index, so the grid has no gaps. The tenth offered
        // glyph, index 9, goes to row 1, column 1.
        grid->addWidget(b, index / 8, index % 8);
        _buttons.append(b);
        ++index;
    }
    // When every extra glyph is already taken, one message spanning all eight columns stands in
    // for the buttons.
    if (index == 0) {
        auto* none = new QLabel(QStringLiteral("Wszystkie ikony zostały już dodane."), inner);
        none->setAlignment(Qt::AlignCenter);
        none->setStyleSheet(QStringLiteral("font-size: 13px; color: #94a3b8;"));
        grid->addWidget(none, 0, 0, 1, 8);
    }
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);
    auto* close_button = new QPushButton(QStringLiteral("Zamknij"), this);
    close_button->setFixedSize(100, 34);
    // Closing this way leaves selected_glyph empty, which browse_glyphs reports as no choice.
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close_button, 0, Qt::AlignRight);
}

// Stores the glyph and label in ConfigManager immediately, records the glyph for the caller and
// accepts, which ends exec().
void GlyphBrowserDialog::choose(const QString& glyph, const QString& label)
{
    _config.add_custom_icon_glyph(glyph, label);
    selected_glyph = glyph;
    accept();
}

// --- status rows -------------------------------------------------------------------------------------

StatusLookRow::StatusLookRow(ConfigManager& config, QString color, QString glyph, const QString& color_tooltip,
                             QWidget* parent)
    : QWidget(parent), _config(config), _color(std::move(color)), _glyph(std::move(glyph))
{
    // The base creates only the colour button, the icon button and the name field; each subclass's
    // constructor puts them into its own layout.
    _color_button = new QPushButton(this);
    _color_button->setFixedSize(32, 28);
    _color_button->setToolTip(color_tooltip);
    connect(_color_button, &QPushButton::clicked, this, &StatusLookRow::_open_color_popup);
    _icon_button = new QPushButton(this);
    _icon_button->setFixedSize(32, 28);
    _icon_button->setIconSize(QSize(20, 20));
    _icon_button->setToolTip(QStringLiteral("Zmień ikonę"));
    _icon_button->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid #cbd5e1; "
                                               "border-radius: 4px; } QPushButton:hover { background: #f1f5f9; }"));
    connect(_icon_button, &QPushButton::clicked, this, &StatusLookRow::_open_icon_popup);
    _name = new QLineEdit(this);
    // The editor caps names at MAX_CUSTOM_STATUS_NAME (32) characters.
    _name->setMaxLength(MAX_CUSTOM_STATUS_NAME);
    _name->setStyleSheet(QStringLiteral("font-size: 14px;"));
    // Draws the initial look; _bold stays false until the dialog calls set_bold.
    _refresh();
}

// Each setter stores its value and re-renders both buttons, because the icon is drawn in the
// status colour.
void StatusLookRow::set_color(const QString& color)
{
    _color = color;
    _refresh();
}

void StatusLookRow::set_glyph(const QString& glyph)
{
    _glyph = glyph;
    _refresh();
}

void StatusLookRow::set_bold(bool bold)
{
    _bold = bold;
    _refresh();
}

// The colour button's background is the status colour. The icon is rendered at 28 px in that same
// colour and shown at 20 px, so a colour change repaints both buttons.
void StatusLookRow::_refresh()
{
    _color_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid #e2e8f0; "
                                                "border-radius: 4px; } QPushButton:hover { border-color: #1e293b; }")
                                     .arg(_color));
    _icon_button->setIcon(_render_glyph_icon(_glyph, _color, 28, _bold));
}

// Each click makes a new popup parented to the row and deleted on close; its choice goes straight
// to set_color.
void StatusLookRow::_open_color_popup()
{
    auto* popup = new ColorPickerPopup(this);
    connect(popup, &ColorPickerPopup::color_selected, this, &StatusLookRow::set_color);
    open_below(popup, _color_button);
}

// The popup shares the row's ConfigManager, so it lists the user-added glyphs; its choice goes to
// set_glyph.
void StatusLookRow::_open_icon_popup()
{
    auto* popup = new IconPickerPopup(_config, this);
    connect(popup, &IconPickerPopup::icon_selected, this, &StatusLookRow::set_glyph);
    open_below(popup, _icon_button);
}

// Lays out the "N." id label, the inherited colour and icon buttons, and the editable name, which
// takes the remaining width.
StatusRowWidget::StatusRowWidget(const CustomStatus& status, ConfigManager& config, QWidget* parent)
    : StatusLookRow(config, status.color, status.glyph, QStringLiteral("Zmień kolor"), parent), _id(status.id)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* id_label = new QLabel(QStringLiteral("%1.").arg(_id), this);
    id_label->setFixedWidth(20);
    id_label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold; color: #64748b;"));
    layout->addWidget(id_label);
    layout->addWidget(color_button());
    layout->addWidget(icon_button());
    _name->setText(status.name);
    _name->setPlaceholderText(QStringLiteral("Nazwa statusu..."));
    layout->addWidget(_name, 1);
}

// Returns the fixed id, the trimmed name and the current look. A whitespace-only name comes back
// empty, which validate_custom_statuses rejects.
CustomStatus StatusRowWidget::get_data() const
{
    return {_id, _name->text().trimmed(), color(), glyph()};
}

// Shows the same buttons as a custom row but has no id and a read-only name. row_color is copied
// from the input and passed back unchanged.
NowaStatusRowWidget::NowaStatusRowWidget(const NowaStatus& status, ConfigManager& config, QWidget* parent)
    : StatusLookRow(config, status.color, status.glyph, QStringLiteral("Kolor ikony statusu"), parent),
      _row_color(status.row_color)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(color_button());
    layout->addWidget(icon_button());
    _name->setText(status.name);
    _name->setReadOnly(true);
    _name->setToolTip(QStringLiteral("Nazwa statusu NOWA nie może być zmieniona"));
    _name->setStyleSheet(QStringLiteral("font-size: 14px; background: #f1f5f9; color: #64748b;"));
    layout->addWidget(_name, 1);
}

// An empty name falls back to "NOWA", the same rule as NowaStatus::to_json.
NowaStatus NowaStatusRowWidget::get_data() const
{
    const QString name = _name->text().trimmed();
    return {name.isEmpty() ? QStringLiteral("NOWA") : name, color(), _row_color, glyph()};
}

// --- the dialog --------------------------------------------------------------------------------------

CustomStatusDialog::CustomStatusDialog(ConfigManager& config, DatabaseManager*, const ThemePalette& palette,
                                       QWidget* parent, UserInteraction& ui)
    : QDialog(parent), _config(config), _ui(ui)
{
    setWindowTitle(QStringLiteral("Moje statusy"));
    setModal(true);
    setFixedSize(520, 460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("Moje statusy"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(heading);
    auto* intro = new QLabel(
        QStringLiteral("Zdefiniuj do 5 własnych statusów faktur. Każdy status ma nazwę, kolor i ikonę."), this);
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(palette.text_secondary));
    layout->addWidget(intro);
    layout->addSpacing(4);

    // The stored bold flag seeds both the switch and the rows' first icon rendering.
    const bool bold = _config.get_bold_status_icons();
    _nowa = new NowaStatusRowWidget(NowaStatus::from_json(_config.get_nowa_status()), _config, this);
    layout->addWidget(_nowa);
    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #e2e8f0;"));
    layout->addWidget(line);
    // Adds one row per stored status, in stored order; custom_statuses_from_json has already
    // dropped entries that aren't JSON objects.
    for (const CustomStatus& s : custom_statuses_from_json(_config.get_custom_statuses())) {
        auto* row = new StatusRowWidget(s, _config, this);
        _rows.append(row);
        layout->addWidget(row);
    }
    layout->addStretch(1);

    auto* bold_row = new QHBoxLayout;
    bold_row->setSpacing(10);
    _bold = new ToggleSwitch(bold, this);
    bold_row->addWidget(_bold);
    auto* bold_label = new QLabel(QStringLiteral("Pogrubione ikony"), this);
    bold_label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(palette.text_secondary));
    bold_row->addWidget(bold_label);
    bold_row->addStretch(1);
    layout->addLayout(bold_row);
    // Applies the flag to NOWA and every custom row as a live preview; only _save persists it.
    auto set_bold = [this](bool on) {
        _nowa->set_bold(on);
        for (StatusRowWidget* r : _rows)
            r->set_bold(on);
    };
    // Applied once by hand because the switch reports only clicks; without it the rows would show
    // regular icons despite a stored bold setting.
    set_bold(bold);
    connect(_bold, &ToggleSwitch::toggled, this, set_bold);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), this);
    cancel->setFixedSize(100, 36);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* save = new QPushButton(QStringLiteral("Zapisz"), this);
    save->setFixedSize(100, 36);
    save->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold; font-size: 14px; "
                       "border: none; border-radius: 6px; } QPushButton:hover { background: %2; }")
            .arg(palette.primary, palette.primary_hover));
    // _save's result is discarded, so a refused save leaves the dialog open behind the warning.
    connect(save, &QPushButton::clicked, this, [this] { _save(); });
    buttons->addWidget(save);
    layout->addLayout(buttons);
}

// Checks only the custom rows; the NOWA name can't be edited. On failure nothing is written. On
// success NOWA, the list and the switch are written before accepting. Glyph changes made through
// the popups were stored earlier and are not undone by Cancel.
bool CustomStatusDialog::_save()
{
    std::vector<CustomStatus> statuses;
    for (const StatusRowWidget* r : _rows)
        statuses.push_back(r->get_data());
    if (const auto error = validate_custom_statuses(statuses)) {
        _ui.warn(this, error->title, error->text);
        return false;
    }
    _config.set_nowa_status(_nowa->get_data().to_json());
    _config.set_custom_statuses(custom_statuses_to_json(statuses));
    _config.set_bold_status_icons(_bold->isChecked());
    accept();
    return true;
}

} // namespace mirelund
