#pragma once
#include "gui/themes.h"

#include <QFrame>
#include <QPushButton>
#include <QStringList>

namespace mirelund {

// Sorts dropped or chosen files into one ZIP archive or a list of invoice XML files.
struct DroppedFiles
{
    QString zip;
    QStringList xmls;
};
DroppedFiles classify_dropped_files(const QStringList& paths);

// The compact drop target of the empty-list placeholder. The import flow connects to its signals.
class DropZone : public QFrame
{
    Q_OBJECT
public:
    explicit DropZone(QWidget* parent = nullptr);
    void update_palette(const ThemePalette& palette);

Q_SIGNALS:
    void zip_dropped(const QString& path);
    void xmls_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The "Importuj XML/ZIP" button, which also takes dropped files.
class ImportDropButton : public QPushButton
{
    Q_OBJECT
public:
    explicit ImportDropButton(const QString& text, QWidget* parent = nullptr);

Q_SIGNALS:
    void zip_dropped(const QString& path);
    void xmls_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace mirelund
