#include "gui/drop_zone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace mirelund {

DroppedFiles classify_dropped_files(const QStringList& paths)
{
    DroppedFiles out;
    for (const QString& p : paths) {
        if (p.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
            if (out.zip.isEmpty())
                out.zip = p;
        } else if (p.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)) {
            out.xmls << p;
        }
    }
    return out;
}

namespace {

QStringList local_files(const QMimeData* mime)
{
    QStringList out;
    if (mime && mime->hasUrls())
        for (const QUrl& u : mime->urls())
            if (u.isLocalFile())
                out << u.toLocalFile();
    return out;
}

template <class W> void accept_drop(W* w, QDropEvent* event)
{
    const DroppedFiles files = classify_dropped_files(local_files(event->mimeData()));
    if (!files.zip.isEmpty())
        Q_EMIT w->zip_dropped(files.zip);
    else if (!files.xmls.isEmpty())
        Q_EMIT w->xmls_dropped(files.xmls);
    event->acceptProposedAction();
}

void accept_enter(QDragEnterEvent* event)
{
    const DroppedFiles files = classify_dropped_files(local_files(event->mimeData()));
    if (!files.zip.isEmpty() || !files.xmls.isEmpty())
        event->acceptProposedAction();
}

} // namespace

DropZone::DropZone(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("dropZone"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    auto* text = new QLabel(QStringLiteral("Upuść plik ZIP lub XML tutaj"), this);
    text->setObjectName(QStringLiteral("dropText"));
    text->setAlignment(Qt::AlignCenter);
    auto* sub = new QLabel(QStringLiteral("lub kliknij „Importuj XML/ZIP”"), this);
    sub->setObjectName(QStringLiteral("dropSubtext"));
    sub->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->addWidget(sub);
}

void DropZone::update_palette(const ThemePalette&) {}

void DropZone::dragEnterEvent(QDragEnterEvent* event)
{
    accept_enter(event);
}

void DropZone::dropEvent(QDropEvent* event)
{
    accept_drop(this, event);
}

ImportDropButton::ImportDropButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setAcceptDrops(true);
}

void ImportDropButton::dragEnterEvent(QDragEnterEvent* event)
{
    accept_enter(event);
}

void ImportDropButton::dropEvent(QDropEvent* event)
{
    accept_drop(this, event);
}

} // namespace mirelund
