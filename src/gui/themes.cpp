/*
 * Builds the five colour themes and turns a palette into the application's stylesheet. Each
 * palette is filled from a 44-string list in the fixed field order of MIRELUND_THEME_FIELDS. The
 * same X-macro also yields the field names and the member pointers, so names, positions and
 * members line up by construction. Theme keys map to palettes, labels and icons through static
 * maps built on first use, and an unknown key falls back to DEFAULT_THEME. generate_stylesheet
 * fills the template's @name@ placeholders from a palette, the UI font list and the path of a tick
 * image; the image is drawn once into the temporary folder under a mutex and drawn again if the
 * file disappears.
 */
#include "gui/themes.h"

#include "utils/atomic_file.h"

#include <QBuffer>

#include "platform/fonts.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <stdexcept>

namespace mirelund {

namespace {

// Assigns v[0] to the first field of MIRELUND_THEME_FIELDS, v[1] to the second, and so on, so each
// theme's list must follow that order exactly. In every list below, the 38th and 39th entries are
// the two alpha fields. A longer list does not compile; a shorter one leaves its trailing pointers
// null.
ThemePalette make_palette(const std::array<const char*, ThemePalette::FIELD_COUNT>& v)
{
    ThemePalette p;
    int i = 0;
// The macro expands once per field, in list order, and each expansion reads the next entry through
// the shared counter i. The entries are read as Latin-1.
#define MIRELUND_THEME_ASSIGN(name) p.name = QString::fromLatin1(v[i++]);
    MIRELUND_THEME_FIELDS(MIRELUND_THEME_ASSIGN)
#undef MIRELUND_THEME_ASSIGN
    return p;
}

} // namespace

// Stringizes every field name once, in the same order that the members and the palette lists use.
// value() and generate_stylesheet rely on index i here naming the member that field(i) returns.
const std::array<const char*, ThemePalette::FIELD_COUNT>& ThemePalette::field_names()
{
#define MIRELUND_THEME_NAME(name) #name,
    static const std::array<const char*, FIELD_COUNT> names = {MIRELUND_THEME_FIELDS(MIRELUND_THEME_NAME)};
#undef MIRELUND_THEME_NAME
    return names;
}

// The member-pointer table is built once in field order, so index 0 is bg_main and index 43 is
// bg_alt_row. std::array::at throws std::out_of_range for an index outside 0 to 43; a negative int
// turns into a huge size_t and throws too.
const QString& ThemePalette::field(int index) const
{
#define MIRELUND_THEME_PTR(name) &ThemePalette::name,
    static const std::array<QString ThemePalette::*, FIELD_COUNT> members = {MIRELUND_THEME_FIELDS(MIRELUND_THEME_PTR)};
#undef MIRELUND_THEME_PTR
    return this->*members.at(static_cast<size_t>(index));
}

// Linear scan over the 44 names with an exact, case-sensitive match. For example, value("primary")
// gives the 14th field, while "Primary" or an unknown name falls through to a null QString.
QString ThemePalette::value(const QString& name) const
{
    const auto& names = field_names();
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (name == QLatin1String(names[static_cast<size_t>(i)]))
            return field(i);
    return QString();
}

// Each palette is a namespace-scope constant built while this file is initialised. A new field
// needs a value at its matching position in all five lists, and FIELD_COUNT must equal the number
// of fields.
const ThemePalette THEME_LIGHT = make_palette({
    "#f5f7fa", "#ffffff", "#f8fafc", "#eff6ff", "#dbeafe", "#f8fafc", "#1e293b", "#475569", "#6b7280", "#ffffff",
    "#f1f5f9", "#e2e8f0", "#e1e5eb", "#3b82f6", "#2563eb", "#1d4ed8", "#94a3b8", "#f1f5f9", "#475569", "#e2e8f0",
    "#e2e8f0", "#cbd5e1", "#10b981", "#059669", "#f59e0b", "#d97706", "#ef4444", "#dc2626", "#dbeafe", "#1e40af",
    "#1e293b", "#ffffff", "#ecfdf5", "#10b981", "#fee2e2", "#991b1b", "#f1f5f9", "20", "30", "#f1f5f9", "#cbd5e1",
    "#94a3b8", "#e2e8f0", "#f5f7fa"
});
const ThemePalette THEME_DARK = make_palette({
    "#0f172a", "#1e293b", "#334155", "#334155", "#475569", "#1e293b", "#f1f5f9", "#cbd5e1", "#a1a1aa", "#0f172a",
    "#334155", "#475569", "#475569", "#60a5fa", "#3b82f6", "#2563eb", "#64748b", "#334155", "#cbd5e1", "#475569",
    "#475569", "#64748b", "#34d399", "#10b981", "#fbbf24", "#f59e0b", "#f87171", "#ef4444", "#1e3a5f", "#93c5fd",
    "#f1f5f9", "#0f172a", "#064e3b", "#34d399", "#7f1d1d", "#fecaca", "#334155", "30", "40", "#1e293b", "#475569",
    "#64748b", "#334155", "#253349"
});
// Shares most of its values with THEME_DARK but differs in several entries, among them the first
// (bg_main) and the tenth (text_inverse).
const ThemePalette THEME_MIXED = make_palette({
    "#f8fafc", "#1e293b", "#334155", "#334155", "#475569", "#1e293b", "#f1f5f9", "#cbd5e1", "#a1a1aa", "#1e293b",
    "#334155", "#475569", "#475569", "#3b82f6", "#2563eb", "#1d4ed8", "#64748b", "#334155", "#cbd5e1", "#475569",
    "#475569", "#64748b", "#10b981", "#059669", "#f59e0b", "#d97706", "#ef4444", "#dc2626", "#1e3a5f", "#93c5fd",
    "#f1f5f9", "#0f172a", "#064e3b", "#34d399", "#7f1d1d", "#fecaca", "#334155", "30", "40", "#1e293b", "#475569",
    "#64748b", "#334155", "#253349"
});
const ThemePalette THEME_HIGH_CONTRAST = make_palette({
    "#ffffff", "#f8f8f8", "#ffffff", "#e8e8e8", "#d0d0d0", "#e0e0e0", "#000000", "#333333", "#555555", "#ffffff",
    "#999999", "#666666", "#333333", "#0055cc", "#003d99", "#002966", "#999999", "#e0e0e0", "#000000", "#666666",
    "#c0c0c0", "#333333", "#007700", "#005500", "#cc7700", "#995500", "#cc0000", "#990000", "#cce0ff", "#002266",
    "#000000", "#ffffff", "#d4edda", "#007700", "#ffcccc", "#660000", "#cccccc", "25", "35", "#e0e0e0", "#999999",
    "#666666", "#cccccc", "#eeeeee"
});
const ThemePalette THEME_VERY_HIGH_CONTRAST = make_palette({
    "#000000", "#1a1a1a", "#1a1a1a", "#333333", "#444444", "#1a1a1a", "#ffffff", "#e0e0e0", "#b0b0b0", "#000000",
    "#555555", "#777777", "#999999", "#00aaff", "#0088dd", "#0066aa", "#555555", "#333333", "#ffffff", "#777777",
    "#444444", "#999999", "#00ff00", "#00cc00", "#ffaa00", "#dd8800", "#ff0000", "#cc0000", "#003366", "#66ccff",
    "#ffffff", "#000000", "#003300", "#00ff00", "#660000", "#ff6666", "#333333", "30", "45", "#1a1a1a", "#555555",
    "#777777", "#333333", "#252525"
});

// Menu order of the five theme keys. The same keys must appear in THEMES, THEME_LABELS and
// THEME_ICONS, because those maps are sorted by key and give no display order of their own.
const QStringList& THEME_ORDER()
{
    static const QStringList order = {"jasny", "ciemny", "jasno-ciemny", "kontrastowy", "bardzo-kontrastowy"};
    return order;
}

// Built on the first call from copies of the palette constants above. A function-local static is
// initialised exactly once, even when first calls happen concurrently.
const std::map<QString, ThemePalette>& THEMES()
{
    static const std::map<QString, ThemePalette> themes = {
        {"jasny", THEME_LIGHT},
        {"ciemny", THEME_DARK},
        {"jasno-ciemny", THEME_MIXED},
        {"kontrastowy", THEME_HIGH_CONTRAST},
        {"bardzo-kontrastowy", THEME_VERY_HIGH_CONTRAST},
    };
    return themes;
}

// Display label per theme key, using the same five keys as THEME_ORDER.
const std::map<QString, QString>& THEME_LABELS()
{
    static const std::map<QString, QString> labels = {
        {"jasny", "Jasny"},
        {"ciemny", "Ciemny"},
        {"jasno-ciemny", "Jasno-ciemny"},
        {"kontrastowy", "Kontrastowy"},
        {"bardzo-kontrastowy", "Bardzo kontrastowy"},
    };
    return labels;
}

// Icon glyph per theme key, each a one-character QString made from its code point, keyed like
// THEME_ORDER.
const std::map<QString, QString>& THEME_ICONS()
{
    static const std::map<QString, QString> icons = {
        {"jasny", QString(QChar(0xEC8A))},
        {"ciemny", QString(QChar(0xF0CE))},
        {"jasno-ciemny", QString(QChar(0xE793))},
        {"kontrastowy", QString(QChar(0xF0E8))},
        {"bardzo-kontrastowy", QString(QChar(0xE113))},
    };
    return icons;
}

QString valid_theme_key(const QString& key)
{
    // For a std::map, count is 0 or 1, so an unknown, empty or differently cased key gives
    // DEFAULT_THEME. For example, "Ciemny" becomes "jasny", while "ciemny" is kept.
    return THEMES().count(key) ? key : QString::fromLatin1(DEFAULT_THEME);
}

const ThemePalette& theme_palette(const QString& key)
{
    // at() cannot throw here, because valid_theme_key only returns keys that THEMES holds, and
    // DEFAULT_THEME is among them. The returned reference points into the static map and stays
    // valid for the life of the process.
    return THEMES().at(valid_theme_key(key));
}

// Puts two alpha digits in front of the colour's characters after its first one.
// with_alpha("#3b82f6", "20") gives "#203b82f6"; a one-digit alpha "5" is padded to "05", and a
// longer one such as "abc" is cut to "ab". The colour must start with '#', because its first
// character is dropped.
QString with_alpha(const QString& color, const QString& alpha_hex)
{
    // Qt reads "#aarrggbb"; the stylesheet reads the same form.
    return QStringLiteral("#") + alpha_hex.rightJustified(2, QLatin1Char('0')).left(2) + color.mid(1);
}

namespace {

// Guards both checkmark_path and the drawing of the file, so concurrent stylesheet builds neither
// race on the cached path nor write the file at the same time.
QMutex checkmark_lock;
QString checkmark_path; // remembered for the life of the process

// Draws the tick into a folder inside the temporary directory and returns the file's path. Throws
// std::runtime_error when the folder cannot be created.
QString draw_checkmark()
{
    const QString dir = QDir::temp().filePath(QStringLiteral("Mirelund_theme"));
    // mkpath also succeeds when the folder already exists, so only a real creation failure throws.
    // Nothing on the way up catches the error, so it reaches the caller of generate_stylesheet.
    if (!QDir().mkpath(dir))
        throw std::runtime_error("Cannot create folder " + dir.toStdString());
    // Premultiplied ARGB allows a fully transparent fill. Only the stroked pixels are opaque, so
    // the checkbox's primary-coloured background shows around the white tick.
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in this inner block so that it finishes painting before the image is
        // encoded below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A 2-pixel white pen with round caps and joins. The colour is the same white in every
        // theme, because one cached file serves all of them.
        p.setPen(QPen(QColor(QStringLiteral("#ffffff")), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Two strokes through (3,8), (6,12) and (13,4): a short one down to the right, then a
        // longer one up to the top right, all inside the 16 x 16 canvas.
        QPainterPath tick;
        tick.moveTo(3, 8);
        tick.lineTo(6, 12);
        tick.lineTo(13, 4);
        p.drawPath(tick);
    }
    // The file name is fixed, so a redraw overwrites the same file instead of adding a new one.
    const QString path = QDir(dir).filePath(QStringLiteral("checkmark.png"));
    // Other running instances read the same file: replace it whole, never leave it half-written.
    // A failed write shows boxes without a tick; the next call draws again.
    QByteArray png;
    // The PNG is encoded into memory first, so the file can be replaced in a single atomic write
    // instead of being streamed to disk by QImage::save.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    write_file_atomically(path, png);
    return path;
}

} // namespace

// Returns the cached path, drawing the file on the first call and again whenever the file no
// longer exists.
QString _get_checkmark_path()
{
    // The lock is held for the whole check-and-draw, so a second caller waits and then sees the
    // path the first one stored.
    QMutexLocker guard(&checkmark_lock);
    // If draw_checkmark throws, checkmark_path keeps its old value, and the locker still releases
    // the mutex as the exception leaves.
    if (checkmark_path.isEmpty() || !QFile::exists(checkmark_path))
        checkmark_path = draw_checkmark();
    // Converts a copy, so the cached value keeps its original separators. A path such as
    // C:\Temp\x.png becomes C:/Temp/x.png before it goes into the stylesheet's url().
    return QString(checkmark_path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

namespace {

// @name@ stands for the palette field of that name; @font@ for the font list, @checkmark@ for the tick.
const char* const STYLESHEET_TEMPLATE = R"CSS(
QMainWindow { background-color: @bg_main@; }
QWidget { font-family: @font@; font-size: 13px; }
QFrame#statsCard { background-color: @bg_card@; border-radius: 10px; padding: 5px; border: 1px solid @border_accent@; }
QFrame#statsCard:hover { border: 1px solid @primary@; }
QLabel#statsNumber { font-size: 22px; font-weight: bold; color: @text_primary@; }
QLabel#statsLabel { font-size: 12px; color: @text_secondary@; text-transform: uppercase; }
QPushButton { background-color: @primary@; color: @text_inverse@; border: 2px solid transparent; border-radius: 8px; padding: 10px 20px; font-weight: 600; min-height: 40px; }
QPushButton:hover { background-color: @primary_hover@; }
QPushButton:pressed { background-color: @primary_pressed@; }
QPushButton:focus { border-color: @primary_pressed@; outline: none; }
QPushButton:disabled { background-color: @primary_disabled@; }
QPushButton#btnSecondary { background-color: @secondary_bg@; color: @secondary_text@; border: 1px solid @secondary_border@; }
QPushButton#btnSecondary:hover { background-color: @secondary_hover_bg@; border-color: @secondary_hover_border@; }
QPushButton#btnSecondary:focus { border-color: @primary@; outline: none; }
QPushButton#btnImportDrop { background-color: @secondary_bg@; color: @secondary_text@; border: 2px dashed @scrollbar_handle_hover@; border-radius: 12px; }
QPushButton#btnImportDrop:hover { border-color: @primary@; background-color: @secondary_hover_bg@; }
QPushButton#btnSuccess { background-color: @success@; }
QPushButton#btnSuccess:hover { background-color: @success_hover@; }
QPushButton#btnSuccess:focus { border-color: @success_hover@; outline: none; }
QPushButton#btnDanger { background-color: transparent; color: @danger@; border: 1px solid @danger@; }
QPushButton#btnDanger:hover { background-color: @danger@; color: @text_inverse@; }
QPushButton#btnDanger:pressed { background-color: @danger_hover@; color: @text_inverse@; }
QPushButton#btnDanger:focus { border-color: @danger_hover@; outline: none; }
QFrame#toolbarRow { background-color: transparent; }
QFrame#toolbarRow QPushButton { padding: 8px 12px; min-height: 36px; }
QComboBox#nipSelector { padding: 6px 12px; border: 2px solid @border_medium@; border-radius: 8px; background-color: @bg_input@; font-size: 13px; font-weight: bold; min-height: 28px; color: @text_primary@; }
QComboBox#nipSelector:focus { border-color: @primary@; background-color: @bg_card@; }
QComboBox#nipSelector::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 28px; border-left: 1px solid @border_medium@; border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QComboBox#nipSelector QAbstractItemView { background-color: @bg_card@; color: @text_primary@; border: 1px solid @border_medium@; border-radius: 6px; padding: 4px; selection-background-color: @selection_bg@; selection-color: @selection_text@; font-size: 13px; }
QTableWidget { background-color: @bg_card@; alternate-background-color: @bg_alt_row@; border: 1px solid @border_accent@; border-radius: 12px; gridline-color: @gridline@; color: @text_primary@; selection-background-color: @selection_bg@; selection-color: @selection_text@; }
QTableWidget::item { padding: 10px 8px; }
QTableWidget::item:hover { background-color: @bg_hover@; }
QTableWidget::item:selected { background-color: @selection_bg@; color: @selection_text@; }
QHeaderView { background-color: transparent; border: none; }
QHeaderView::section { background-color: @bg_card@; color: @text_secondary@; font-weight: 600; font-size: 11px; padding: 10px 8px; border: none; border-bottom: 1px solid @border_medium@; }
QHeaderView::section:first { border-top-left-radius: 12px; }
QHeaderView::section:last { border-top-right-radius: 12px; }
QFrame#dropZone { background-color: @bg_input@; border: 3px dashed @scrollbar_handle@; border-radius: 16px; min-width: 280px; }
QFrame#dropZone:hover { border-color: @primary@; background-color: @bg_hover@; }
QLabel#dropText { font-size: 14px; font-weight: 500; color: @text_secondary@; }
QLabel#dropSubtext { font-size: 12px; color: @text_tertiary@; }
QStatusBar { background-color: @bg_card@; border-top: 1px solid @border_medium@; padding: 8px; font-size: 12px; color: @text_secondary@; }
QStatusBar::item { border: none; }
QMenuBar { background-color: @bg_card@; border-bottom: 1px solid @border_medium@; padding: 4px; color: @text_primary@; }
QMenuBar::item { padding: 8px 16px; border-radius: 6px; color: @text_primary@; }
QMenuBar::item:selected { background-color: @bg_hover@; }
QMenu { background-color: @bg_card@; border: 1px solid @border_medium@; border-radius: 8px; padding: 8px 8px 8px 16px; color: @text_primary@; }
QMenu::item { padding: 10px 24px 10px 12px; border-radius: 6px; }
QMenu::item:selected { background-color: @bg_hover@; }
QMenu::item:disabled { color: @text_tertiary@; }
QProgressDialog { background-color: @bg_card@; border-radius: 12px; }
QProgressBar { background-color: @progress_bg@; border: none; border-radius: 8px; height: 12px; text-align: center; }
QProgressBar::chunk { background-color: @primary@; border-radius: 8px; }
QScrollBar:vertical { background: @scrollbar_bg@; width: 12px; border-radius: 6px; margin: 4px; }
QScrollBar:horizontal { background: @scrollbar_bg@; height: 12px; border-radius: 6px; margin: 4px; }
QScrollBar::handle:vertical { background: @scrollbar_handle@; border-radius: 6px; min-height: 40px; }
QScrollBar::handle:horizontal { background: @scrollbar_handle@; border-radius: 6px; min-width: 40px; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: @scrollbar_handle_hover@; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical, QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }
QDialog { background-color: @bg_card@; border-radius: 16px; }
QTabWidget { background-color: @bg_main@; border: none; }
QTabWidget::pane { border: 1px solid @border_medium@; border-top: none; border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; background-color: @bg_card@; }
QTabBar::tab { background-color: @bg_input@; color: @text_secondary@; padding: 10px 20px; border-top-left-radius: 8px; border-top-right-radius: 8px; font-weight: 600; margin-right: 2px; }
QTabBar::tab:selected { background-color: @bg_card@; color: @text_primary@; border: 1px solid @border_medium@; border-bottom: 2px solid @primary@; }
QTabBar::tab:hover:!selected { background-color: @bg_hover@; }
QLineEdit { padding: 12px 16px; border: 2px solid @border_medium@; border-radius: 8px; background-color: @bg_input@; font-size: 14px; color: @text_primary@; }
QLineEdit:focus { border-color: @primary@; background-color: @bg_card@; }
QSpinBox { padding: 10px 16px; border: 2px solid @border_medium@; border-radius: 8px; background-color: @bg_input@; font-size: 14px; color: @text_primary@; min-height: 20px; }
QSpinBox:focus { border-color: @primary@; background-color: @bg_card@; }
QSpinBox::up-button, QSpinBox::down-button { width: 24px; border: none; background: transparent; border-radius: 4px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background-color: @bg_hover@; }
QComboBox { padding: 10px 16px; border: 2px solid @border_medium@; border-radius: 8px; background-color: @bg_input@; font-size: 14px; color: @text_primary@; min-height: 20px; }
QComboBox:focus { border-color: @primary@; background-color: @bg_card@; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 32px; border-left: 1px solid @border_medium@; border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QComboBox QAbstractItemView { background-color: @bg_card@; color: @text_primary@; border: 1px solid @border_medium@; border-radius: 6px; padding: 4px; selection-background-color: @selection_bg@; selection-color: @selection_text@; font-size: 13px; }
QMessageBox { background-color: @bg_card@; }
QMessageBox QLabel { color: @text_primary@; }
QMessageBox QPushButton { min-width: 80px; }
QFrame#filterBar { background-color: @bg_card@; border: 1px solid @border_accent@; border-radius: 10px; }
QFrame#filterBar QLineEdit { padding: 8px 12px; font-size: 13px; min-height: 32px; }
QFrame#filterBar QComboBox, QFrame#filterBar QDateEdit { padding: 8px 28px 8px 12px; border: 2px solid @border_medium@; border-radius: 8px; background-color: @bg_input@; font-size: 13px; min-height: 32px; color: @text_primary@; }
QFrame#filterBar QComboBox:focus, QFrame#filterBar QDateEdit:focus { border-color: @primary@; background-color: @bg_card@; }
QFrame#filterBar QComboBox::drop-down, QFrame#filterBar QDateEdit::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 28px; border: none; background: transparent; }
QFrame#filterBar QComboBox::down-arrow, QFrame#filterBar QDateEdit::down-arrow { image: none; width: 0px; height: 0px; }
QFrame#filterBar QComboBox QAbstractItemView { background-color: @bg_card@; color: @text_primary@; border: 1px solid @border_medium@; border-radius: 6px; padding: 4px; selection-background-color: @selection_bg@; selection-color: @selection_text@; font-size: 13px; }
QCalendarWidget { background-color: @bg_card@; border: 1px solid @border_medium@; border-radius: 12px; min-width: 320px; }
QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: @bg_card@; padding: 8px 4px 4px 4px; border-top-left-radius: 12px; border-top-right-radius: 12px; border-bottom: 1px solid @border_light@; }
QCalendarWidget QToolButton { color: @text_primary@; font-size: 14px; font-weight: 600; background: transparent; border: none; border-radius: 6px; padding: 6px 10px; min-width: 28px; min-height: 28px; }
QCalendarWidget QToolButton:hover { background-color: @bg_hover@; color: @primary@; }
QCalendarWidget QToolButton:pressed { background-color: @bg_active@; }
QCalendarWidget QToolButton#qt_calendar_prevmonth, QCalendarWidget QToolButton#qt_calendar_nextmonth { font-size: 16px; font-weight: bold; min-width: 32px; min-height: 32px; border-radius: 8px; icon-size: 0px; }
QCalendarWidget QToolButton#qt_calendar_prevmonth { qproperty-text: "❮"; }
QCalendarWidget QToolButton#qt_calendar_nextmonth { qproperty-text: "❯"; }
QCalendarWidget QToolButton::menu-indicator { subcontrol-position: right center; width: 12px; image: none; }
QCalendarWidget QMenu { background-color: @bg_card@; border: 1px solid @border_medium@; border-radius: 8px; padding: 4px; color: @text_primary@; font-size: 13px; }
QCalendarWidget QMenu::item { padding: 6px 16px; border-radius: 4px; }
QCalendarWidget QMenu::item:selected { background-color: @primary@; color: @text_inverse@; }
QCalendarWidget QSpinBox { background-color: @bg_input@; border: 1px solid @border_medium@; border-radius: 6px; padding: 4px 8px; font-size: 14px; font-weight: 600; color: @text_primary@; selection-background-color: @selection_bg@; selection-color: @selection_text@; min-width: 60px; }
QCalendarWidget QSpinBox::up-button, QCalendarWidget QSpinBox::down-button { width: 20px; border: none; background: transparent; border-radius: 4px; }
QCalendarWidget QSpinBox::up-button:hover, QCalendarWidget QSpinBox::down-button:hover { background-color: @bg_hover@; }
QCalendarWidget QAbstractItemView { background-color: @bg_card@; color: @text_primary@; font-size: 13px; outline: none; selection-background-color: @primary@; selection-color: @text_inverse@; border: none; padding: 4px; }
QCalendarWidget QAbstractItemView:enabled { color: @text_primary@; }
QCalendarWidget QAbstractItemView:disabled { color: @text_tertiary@; }
QCalendarWidget QWidget { alternate-background-color: transparent; }
QCalendarWidget QPushButton#calShortcutBtn { font-size: 12px; font-weight: 500; padding: 5px 14px; min-height: 26px; border: 1px solid @border_medium@; border-radius: 6px; background-color: @bg_input@; color: @text_secondary@; }
QCalendarWidget QPushButton#calShortcutBtn:hover { background-color: @bg_hover@; border-color: @primary@; color: @primary@; }
QCalendarWidget QPushButton#calShortcutBtn:pressed { background-color: @bg_active@; }
QFrame#filterBar QPushButton { min-height: 34px; padding: 6px 16px; }
QFrame#paginationBar { background-color: transparent; }
QFrame#paginationBar QComboBox { padding: 2px 8px; border: 1px solid @border_medium@; border-radius: 6px; background-color: @bg_input@; font-size: 12px; min-height: 26px; min-width: 70px; color: @text_primary@; }
QFrame#paginationBar QComboBox:focus { border-color: @primary@; }
QFrame#paginationBar QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 20px; border-left: 1px solid @border_medium@; }
QFrame#paginationBar QComboBox QAbstractItemView { background-color: @bg_card@; color: @text_primary@; selection-background-color: @selection_bg@; selection-color: @selection_text@; }
QFrame#paginationBar QPushButton { min-width: 32px; max-width: 32px; min-height: 28px; max-height: 28px; padding: 0px; font-size: 13px; font-weight: bold; border-radius: 6px; }
QFrame#paginationBar QPushButton:disabled { background-color: @secondary_bg@; color: @scrollbar_handle@; border: 1px solid @border_medium@; }
QCheckBox { spacing: 10px; font-size: 13px; color: @text_primary@; padding: 4px 0px; }
QCheckBox::indicator { width: 18px; height: 18px; border-radius: 4px; border: 2px solid @border_medium@; background-color: @bg_input@; }
QCheckBox::indicator:hover { border-color: @primary@; background-color: @bg_hover@; }
QCheckBox::indicator:checked { background-color: @primary@; border-color: @primary@; image: url(@checkmark@); }
QCheckBox::indicator:checked:hover { background-color: @primary_hover@; border-color: @primary_hover@; }
QCheckBox::indicator:disabled { background-color: @secondary_bg@; border-color: @border_light@; }
QRadioButton { spacing: 8px; font-size: 13px; color: @text_primary@; padding: 4px 0px; }
QRadioButton::indicator { width: 20px; height: 20px; border-radius: 10px; border: 2px solid @border_medium@; background-color: @bg_input@; }
QRadioButton::indicator:hover { border-color: @primary@; }
QRadioButton::indicator:checked { border: 5px solid @primary@; background-color: white; }
QFrame[modeTile="true"] QRadioButton::indicator { width: 16px; height: 16px; border-radius: 8px; border: 2px solid @border_medium@; background-color: @bg_input@; }
QFrame[modeTile="true"] QRadioButton::indicator:checked { border: 3px solid @primary@; background-color: @primary@; }
QFrame[modeTile="true"] QLabel, QFrame[modeTile="true"] QRadioButton { border: none; background: transparent; }
)CSS";

} // namespace

// Fills the template by plain text replacement in three passes: the tick path, then the font list,
// then each palette field. Every occurrence of a placeholder is replaced. A placeholder that names
// no field stays in the text as written, and fields the template does not use, such as warning,
// are simply not found.
QString generate_stylesheet(const ThemePalette& palette)
{
    // trimmed() drops the newline right after the raw-string opener and the one just before its
    // end.
    QString css = QString::fromUtf8(STYLESHEET_TEMPLATE).trimmed();
    // May draw the tick file and may throw; in that case no stylesheet is returned.
    css.replace(QStringLiteral("@checkmark@"), _get_checkmark_path());
    // %1 takes the family from platform::ui_font_family(), quoted and placed ahead of the fixed
    // fallback families.
    css.replace(QStringLiteral("@font@"), QStringLiteral("'%1', 'Segoe UI Variable', 'Segoe UI', Arial, sans-serif")
                                              .arg(platform::ui_font_family()));
    const auto& names = ThemePalette::field_names();
    // The '@' on both sides keeps one name from matching inside a longer one. "@primary@" does not
    // match the start of "@primary_hover@", because the character after "primary" there is '_',
    // not '@'.
    for (int i = 0; i < ThemePalette::FIELD_COUNT; ++i)
        css.replace(QLatin1Char('@') + QLatin1String(names[static_cast<size_t>(i)]) + QLatin1Char('@'),
                    palette.field(i));
    // The result depends only on the palette, the tick path and the UI font family.
    return css;
}

} // namespace mirelund
