#pragma once
#include "gui/themes.h"
#include "gui/user_interaction.h"

#include <QFrame>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <optional>

class QLabel;
class QMimeData;

namespace mirelund {

// Sorts dropped or chosen files into one ZIP archive or a list of invoice XML files: the first ZIP wins
// alone; without one every XML counts, in the order given; other endings are ignored (any letter case).
struct DroppedFiles
{
    QString zip;
    QStringList xmls;
    bool empty() const { return zip.isEmpty() && xmls.isEmpty(); }
};
DroppedFiles classify_dropped_files(const QStringList& paths);

// The local file paths of a drag payload; non-local URLs are left out.
QStringList local_drop_paths(const QMimeData* mime);

// The multi-file chooser for invoice files; empty when cancelled.
QStringList choose_invoice_files(QWidget* parent, UserInteraction& ui = desktop_user_interaction());

// The drop target of the empty-list placeholder (compact) or of a full page. A click opens the file
// dialog. The import flow connects to its signals.
class DropZone : public QFrame
{
    Q_OBJECT
public:
    explicit DropZone(bool compact = false, QWidget* parent = nullptr,
                      UserInteraction& ui = desktop_user_interaction());
    void update_palette(const ThemePalette& palette);

    bool compact() const { return _compact; }

Q_SIGNALS:
    void zip_dropped(const QString& path);
    void xmls_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* _icon_label(const QString& resource, const QString& fallback, int size, int height = 0);

    UserInteraction& _ui;
    bool _compact;
    std::optional<ThemePalette> _palette;
    QLabel* _arrow = nullptr;
    QPixmap _arrow_image; // untinted; null when the image could not be loaded
    QLabel* _text = nullptr;
    QLabel* _subtext = nullptr;
    QLabel* _formats = nullptr;
};

// A framed area that takes one dropped file of the given endings (any file when none are given) and
// shows the file set on it; the certificate dialogs use it.
class FileDropZone : public QFrame
{
    Q_OBJECT
public:
    explicit FileDropZone(const QStringList& extensions = {}, const QString& hint = QString(),
                          QWidget* parent = nullptr);

    // Shows a file chosen elsewhere (an empty path: no file); emits nothing and checks nothing.
    void set_file(const QString& path);
    QString file() const { return _file; }
    // An existing regular file whose lower-cased path ends in one of the endings.
    bool _is_valid_file(const QString& path) const;

Q_SIGNALS:
    void file_dropped(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The first dropped URL's local file, when the drag carries URLs at all.
    static QString _first_local_file(const QMimeData* mime);

    QStringList _extensions;
    QString _hint;
    QString _file;
    QLabel* _icon = nullptr;
    QLabel* _hint_label = nullptr;
    QLabel* _file_label = nullptr;
};

// The "Importuj XML/ZIP" button, which also takes dropped files.
class ImportDropButton : public QPushButton
{
    Q_OBJECT
public:
    explicit ImportDropButton(const QString& text, QWidget* parent = nullptr);

    bool hovering() const { return _hover; }

Q_SIGNALS:
    void zip_dropped(const QString& path);
    void xmls_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool _hover = false;
    QString _base_style; // empty: the application style sheet applies
};

} // namespace mirelund
