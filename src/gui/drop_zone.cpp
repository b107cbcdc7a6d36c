/*
 * Turns dropped or chosen paths into an import request and provides three drop targets.
 * classify_dropped_files picks either one ZIP archive or a list of XML files. DropZone and
 * ImportDropButton feed it from drags, DropZone also from a file dialog, and emit_selection
 * reports the result as zip_dropped or xmls_dropped. FileDropZone works on its own: it takes one
 * existing file with an allowed ending, remembers it and emits file_dropped. All three restyle
 * themselves during a drag to show whether it will be taken.
 */
#include "gui/drop_zone.h"

#include "main/resources.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace mirelund {

// Scans in order and collects XML paths until the first .zip, which then wins alone: [a.xml,
// b.zip, c.xml] gives zip b.zip and no XMLs. Endings compare case-insensitively, and other files
// are ignored.
DroppedFiles classify_dropped_files(const QStringList& paths)
{
    DroppedFiles out;
    for (const QString& p : paths) {
        if (p.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
            out.zip = p; // the first archive alone is imported
            out.xmls.clear();
            return out;
        }
        if (p.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
            out.xmls << p;
    }
    return out;
}

// A null mime or one without URLs gives an empty list. URLs that aren't local files convert to
// empty strings and are skipped.
QStringList local_drop_paths(const QMimeData* mime)
{
    QStringList out;
    if (mime && mime->hasUrls())
        for (const QUrl& u : mime->urls())
            if (const QString local = u.toLocalFile(); !local.isEmpty())
                out << local;
    return out;
}

// Asks the user-interaction layer for files, with a filter offering both kinds together or each
// alone.
QStringList choose_invoice_files(QWidget* parent, UserInteraction& ui)
{
    FileChoice choice;
    choice.title = QStringLiteral("Wybierz pliki faktur");
    choice.filter = QStringLiteral("Pliki KSeF (*.zip *.xml);;ZIP Files (*.zip);;XML Files (*.xml)");
    return ui.choose_open_files(parent, choice);
}

namespace {

// Pixel sizes for one layout variant: icon square, arrow width and height, main text and secondary
// text.
struct ZoneSizes
{
    int icon, arrow_w, arrow_h, text_px, subtext_px;
};
constexpr ZoneSizes COMPACT{58, 60, 30, 14, 12};
constexpr ZoneSizes FULL{100, 90, 45, 16, 13};

constexpr const char* DEFAULT_ACTIVE_BG = "#ecfdf5";
constexpr const char* DEFAULT_ACTIVE_BORDER = "#10b981";

// Builds a label stylesheet, e.g. (11, "#cbd5e1", false, 20) gives "font-size: 11px; color:
// #cbd5e1; background: transparent; margin-top: 20px;". A zero margin adds nothing.
QString text_sheet(int px, const QString& color, bool bold = false, int top_margin = 0)
{
    QString s = QStringLiteral("font-size: %1px; color: %2; background: transparent;").arg(px).arg(color);
    if (bold)
        s += QStringLiteral(" font-weight: 600;");
    if (top_margin)
        s += QStringLiteral(" margin-top: %1px;").arg(top_margin);
    return s;
}

// Emits the signal that matches the selection; false when nothing matched.
template <class W> bool emit_selection(W* w, const DroppedFiles& files)
{
    // The archive takes priority, though classify_dropped_files never fills both. Both DropZone
    // and ImportDropButton declare the two signals this template emits.
    if (!files.zip.isEmpty())
        Q_EMIT w->zip_dropped(files.zip);
    else if (!files.xmls.isEmpty())
        Q_EMIT w->xmls_dropped(files.xmls);
    else
        return false;
    return true;
}

} // namespace

// Compact lays icons and texts in one row at least 90 px high; full stacks them centred in a
// column at least 280 x 300. The object name lets the drag highlight target only this frame.
DropZone::DropZone(bool compact, QWidget* parent, UserInteraction& ui) : QFrame(parent), _ui(ui), _compact(compact)
{
    setObjectName(QStringLiteral("dropZone"));
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    const ZoneSizes& z = compact ? COMPACT : FULL;

    // Each icon falls back to an emoji when its image file can't be loaded.
    QLabel* zip = _icon_label(QStringLiteral("assets/zip.png"), QStringLiteral("📂"), z.icon);
    _arrow = _icon_label(QStringLiteral("assets/arrow.png"), QStringLiteral("➔"), z.arrow_w, z.arrow_h);
    QLabel* printer = _icon_label(QStringLiteral("assets/icon.png"), QStringLiteral("🖨"), z.icon);

    _text = new QLabel(QStringLiteral("Przeciągnij pliki"), this);
    _text->setObjectName(QStringLiteral("dropText"));
    _subtext = new QLabel(QStringLiteral("lub kliknij aby wybrać"), this);
    _subtext->setObjectName(QStringLiteral("dropSubtext"));
    _formats = new QLabel(QStringLiteral("Obsługiwane: .zip lub .xml"), this);
    _text->setStyleSheet(text_sheet(z.text_px, QStringLiteral("#475569"), true));
    _subtext->setStyleSheet(text_sheet(z.subtext_px, QStringLiteral("#6b7280")));
    _formats->setStyleSheet(text_sheet(11, QStringLiteral("#cbd5e1"), false, compact ? 0 : 20));

    if (compact) {
        setMinimumHeight(90);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(12);
        row->setAlignment(Qt::AlignCenter);
        row->addWidget(zip);
        row->addWidget(_arrow);
        row->addWidget(printer);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(_text);
        texts->addWidget(_subtext);
        texts->addWidget(_formats);
        row->addLayout(texts);
    } else {
        setMinimumSize(280, 300);
        auto* column = new QVBoxLayout(this);
        column->setSpacing(16);
        column->setAlignment(Qt::AlignCenter);
        auto* icons = new QHBoxLayout;
        icons->setSpacing(16);
        icons->setAlignment(Qt::AlignCenter);
        icons->addWidget(zip);
        icons->addWidget(_arrow);
        icons->addWidget(printer);
        column->addLayout(icons);
        for (QLabel* l : {_text, _subtext, _formats}) {
            l->setAlignment(Qt::AlignCenter);
            column->addWidget(l);
        }
    }
    // The frame takes every click and drop, wherever on it they land.
    for (QWidget* child : findChildren<QWidget*>()) {
        // Runs after every child exists; a child added later would still catch its own clicks and
        // drops.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        child->setAcceptDrops(false);
    }
}

// Only the arrow passes a height, and its unscaled original is kept in _arrow_image for
// update_palette to recolour. Without an image the fallback text is half the box: 15 px for the
// compact arrow, 29 px for the compact icons.
QLabel* DropZone::_icon_label(const QString& resource, const QString& fallback, int size, int height)
{
    auto* label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    const QPixmap image(get_resource_path(resource));
    if (image.isNull()) {
        QFont f = label->font();
        f.setPixelSize((height ? height : size) / 2);
        label->setFont(f);
        label->setText(fallback);
        return label;
    }
    // KeepAspectRatio fits the image inside the box without distorting it.
    const QPixmap scaled = height ? image.scaled(size, height, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                  : image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(scaled);
    if (height)
        _arrow_image = image;
    return label;
}

// Restyles the texts with theme colours and keeps the palette for the drag highlight. The arrow is
// recoloured only when its image loaded; an emoji fallback keeps its default colour.
void DropZone::update_palette(const ThemePalette& palette)
{
    _palette = palette;
    const ZoneSizes& z = _compact ? COMPACT : FULL;
    _text->setStyleSheet(text_sheet(z.text_px, palette.secondary_text, true));
    _subtext->setStyleSheet(text_sheet(z.subtext_px, palette.text_tertiary));
    _formats->setStyleSheet(text_sheet(11, palette.text_tertiary, false, _compact ? 0 : 20));
    if (!_arrow_image.isNull()) {
        QPixmap tinted(_arrow_image.size());
        tinted.fill(Qt::transparent);
        QPainter p(&tinted);
        p.drawPixmap(0, 0, _arrow_image);
        // SourceIn keeps the arrow's alpha and replaces its colours with the theme colour. Each
        // call starts again from the original, so repeated theme changes don't compound.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), QColor(palette.secondary_text));
        p.end();
        _arrow->setPixmap(tinted.scaled(z.arrow_w, z.arrow_h, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

void DropZone::dragEnterEvent(QDragEnterEvent* event)
{
    // The drag is refused unless classification finds something to import, and then the look stays
    // unchanged.
    if (classify_dropped_files(local_drop_paths(event->mimeData())).empty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Before any update_palette call the highlight uses the built-in default colours.
    const QString bg = _palette ? _palette->dropzone_active_bg : QString::fromLatin1(DEFAULT_ACTIVE_BG);
    const QString border = _palette ? _palette->dropzone_active_border : QString::fromLatin1(DEFAULT_ACTIVE_BORDER);
    setStyleSheet(
        QStringLiteral("QFrame#dropZone { background-color: %1; border: 3px dashed %2; border-radius: 16px; }")
            .arg(bg, border));
}

void DropZone::dragMoveEvent(QDragMoveEvent* event)
{
    // Moves check only for URLs; an unsuitable drag was already refused on enter.
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    // An empty stylesheet removes the highlight and returns the frame to whatever style applies
    // from outside.
    setStyleSheet(QString());
    event->accept();
}

void DropZone::dropEvent(QDropEvent* event)
{
    // The highlight is cleared before the check, so it goes away even for a rejected drop; the
    // paths are then classified again from the drop data.
    setStyleSheet(QString());
    const DroppedFiles files = classify_dropped_files(local_drop_paths(event->mimeData()));
    if (files.empty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit_selection(this, files);
}

// A click anywhere opens the file dialog over the top-level window, and an empty selection emits
// nothing.
void DropZone::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit_selection(this, classify_dropped_files(choose_invoice_files(window(), _ui)));
}

namespace {
// Appended to each of the three frame styles so the labels stay borderless and transparent.
constexpr const char* FILE_ZONE_LABELS = " QLabel { border: none; background: transparent; }";
// "--" stands for the namespace separator in a Qt stylesheet type selector. The rule therefore
// matches FileDropZone itself and not its QLabel children, even though QLabel is also a QFrame.
const QString _STYLE_IDLE = QStringLiteral(
    "mirelund--FileDropZone { border: 2px dashed #94a3b8; border-radius: 8px; background-color: #f8fafc; }");
const QString _STYLE_HOVER = QStringLiteral(
    "mirelund--FileDropZone { border: 2px dashed #3b82f6; border-radius: 8px; background-color: #eff6ff; }");
const QString _STYLE_FILLED = QStringLiteral(
    "mirelund--FileDropZone { border: 2px solid #10b981; border-radius: 8px; background-color: #f0fdf4; }");
const QString GENERIC_HINT = QStringLiteral("Przeciągnij i upuść plik tutaj");
} // namespace

// Extensions are lowercased once so matching against the lowercased path ignores case: ".PDF"
// matches "Report.pdf". An empty hint uses the generic text, and an empty extension list shows no
// endings line and accepts any file.
FileDropZone::FileDropZone(const QStringList& extensions, const QString& hint, QWidget* parent)
    : QFrame(parent), _hint(hint.isEmpty() ? GENERIC_HINT : hint)
{
    for (const QString& e : extensions)
        _extensions << e.toLower();
    setAcceptDrops(true);
    setMinimumHeight(150);
    setStyleSheet(_STYLE_IDLE + QLatin1String(FILE_ZONE_LABELS));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(12, 12, 12, 12);
    column->setAlignment(Qt::AlignCenter);
    _icon = new QLabel(QStringLiteral("📂"), this);
    _icon->setStyleSheet(QStringLiteral("font-size: 28px;"));
    _icon->setMinimumHeight(42);
    _hint_label = new QLabel(_hint, this);
    _hint_label->setStyleSheet(QStringLiteral("color: #64748b; font-size: 12px;"));
    QList<QLabel*> lines{_icon, _hint_label};
    if (!_extensions.isEmpty()) {
        auto* endings = new QLabel(_extensions.join(QStringLiteral(", ")), this);
        endings->setObjectName(QStringLiteral("dropZoneExtensions"));
        endings->setStyleSheet(QStringLiteral("color: #94a3b8; font-size: 10px;"));
        lines << endings;
    }
    _file_label = new QLabel(this);
    _file_label->setStyleSheet(QStringLiteral("color: #1e293b; font-size: 11px; font-weight: bold;"));
    _file_label->setWordWrap(true);
    // The file-name line stays hidden until set_file receives a path.
    _file_label->hide();
    lines << _file_label;
    for (QLabel* l : lines) {
        l->setAlignment(Qt::AlignCenter);
        column->addWidget(l);
    }
}

// The path must be an existing regular file before endings are checked, so directories and missing
// paths fail even when no endings are configured.
bool FileDropZone::_is_valid_file(const QString& path) const
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    if (_extensions.isEmpty())
        return true;
    const QString lower = path.toLower();
    return std::any_of(_extensions.cbegin(), _extensions.cend(), [&](const QString& e) { return lower.endsWith(e); });
}

// An empty path resets the zone to its idle look. Otherwise the line shows only the file name,
// with the full path in the tooltip.
void FileDropZone::set_file(const QString& path)
{
    _file = path;
    const bool set = !path.isEmpty();
    _file_label->setText(set ? QFileInfo(path).fileName() : QString());
    _file_label->setToolTip(path);
    _file_label->setVisible(set);
    _icon->setText(set ? QStringLiteral("✅") : QStringLiteral("📂"));
    // A zone with no file shows the generic hint, also when it was built with its own.
    _hint_label->setText(set ? QStringLiteral("Plik wybrany") : GENERIC_HINT);
    setStyleSheet((set ? _STYLE_FILLED : _STYLE_IDLE) + QLatin1String(FILE_ZONE_LABELS));
}

// Only the first URL counts and further dragged files are ignored. A non-local URL gives an empty
// path, which _is_valid_file rejects.
QString FileDropZone::_first_local_file(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty())
        return QString();
    return mime->urls().constFirst().toLocalFile();
}

// A drag is refused on entry unless its first file would be accepted on drop, so the hover style
// appears only for usable files.
void FileDropZone::dragEnterEvent(QDragEnterEvent* event)
{
    if (!_is_valid_file(_first_local_file(event->mimeData()))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setStyleSheet(_STYLE_HOVER + QLatin1String(FILE_ZONE_LABELS));
}

void FileDropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    // Returns to the filled or idle look depending on whether a file is already set.
    setStyleSheet((_file.isEmpty() ? _STYLE_IDLE : _STYLE_FILLED) + QLatin1String(FILE_ZONE_LABELS));
    QFrame::dragLeaveEvent(event);
}

void FileDropZone::dropEvent(QDropEvent* event)
{
    const QString path = _first_local_file(event->mimeData());
    if (!_is_valid_file(path)) {
        event->ignore();
        return;
    }
    // set_file runs first, so the zone already shows the new file when file_dropped is emitted.
    set_file(path);
    Q_EMIT file_dropped(path);
    event->acceptProposedAction();
}

// A push button that also takes drags of the same ZIP/XML selections as DropZone.
ImportDropButton::ImportDropButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setAcceptDrops(true);
}

void ImportDropButton::dragEnterEvent(QDragEnterEvent* event)
{
    if (classify_dropped_files(local_drop_paths(event->mimeData())).empty()) {
        event->ignore();
        return;
    }
    // _hover marks the highlighted state; leaving or dropping clears it and restores _base_style.
    event->acceptProposedAction();
    _hover = true;
    setStyleSheet(QStringLiteral("QPushButton#btnImportDrop { border: 3px dashed #10b981; background-color: #ecfdf5; "
                                 "color: #065f46; border-radius: 12px; }"));
}

void ImportDropButton::dragLeaveEvent(QDragLeaveEvent* event)
{
    _hover = false;
    setStyleSheet(_base_style);
    event->accept();
}

void ImportDropButton::dropEvent(QDropEvent* event)
{
    _hover = false;
    setStyleSheet(_base_style);
    const DroppedFiles files = classify_dropped_files(local_drop_paths(event->mimeData()));
    // The drop is accepted only when a signal was actually emitted.
    if (emit_selection(this, files))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace mirelund
