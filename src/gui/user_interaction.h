#pragma once
// The one way the windows talk to the user: notices, yes/no questions, file and folder choosers, and
// handing files to the desktop. Windows hold a UserInteraction& (default: desktop_user_interaction());
// tests pass the recording fake of tests/common instead.
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace mirelund {

enum class NoticeKind { Information, Warning, Critical };

// "information", "warning", "critical": the words the notice log and older callers use.
QString notice_kind_name(NoticeKind kind);
NoticeKind notice_kind_from_name(const QString& name); // anything unknown is Information

struct Question
{
    QString title;
    QString text;
    QString yes_text = QStringLiteral("Tak");
    QString no_text = QStringLiteral("Nie");
    bool default_yes = false;       // the button Enter presses
    std::optional<NoticeKind> icon; // a notice's icon instead of the question mark
};

struct FileChoice
{
    QString title;
    QString start;  // folder, or suggested file for saving
    QString filter; // Qt filter string, e.g. "Faktury (*.xml *.zip)"
};

class UserInteraction
{
public:
    virtual ~UserInteraction() = default;

    virtual void notice(QWidget* parent, NoticeKind kind, const QString& title, const QString& text) = 0;
    // A notice with further lines (e.g. the first errors of a batch) behind the box's details button;
    // without its own way to show them an implementation gives the plain notice.
    virtual void notice_with_details(QWidget* parent, NoticeKind kind, const QString& title, const QString& text,
                                     const QString& details)
    {
        (void)details;
        notice(parent, kind, title, text);
    }
    // True only when the user chose the yes button.
    virtual bool ask(QWidget* parent, const Question& question) = 0;
    // A question with the buttons named by the letters of `buttons`, added in the order "y" "Tak",
    // "n" "Nie", "c" "Anuluj", "o" "OK"; the button of `default_letter` is the default one. Escape
    // and the close button press "Anuluj" when present, else "Nie". Returns the pressed button's
    // letter, or `default_letter` when the box closed without one.
    virtual QChar choose(QWidget* parent, const QString& title, const QString& text, const QString& buttons,
                         QChar default_letter) = 0;
    // A one-line text prompt; `masked` hides what is typed. Empty optional when cancelled.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                            bool masked) = 0;
    // Empty when cancelled.
    virtual QStringList choose_open_files(QWidget* parent, const FileChoice& choice) = 0;
    virtual QString choose_save_file(QWidget* parent, const FileChoice& choice) = 0;
    virtual QString choose_folder(QWidget* parent, const FileChoice& choice) = 0;
    // Opens a file with the desktop's application for its type. False with error set when nothing started.
    virtual bool open_external(const QString& path, QString* error) = 0;
    // Shows a folder, or a file's folder with the file selected where the file manager can.
    virtual bool show_in_file_manager(const QString& path, bool select_file, QString* error) = 0;
    // Opens a web address in the desktop's browser. False with error set when nothing started.
    virtual bool open_url(const QString& url, QString* error) = 0;

    // Shorthands.
    void inform(QWidget* parent, const QString& title, const QString& text)
    {
        notice(parent, NoticeKind::Information, title, text);
    }
    void warn(QWidget* parent, const QString& title, const QString& text)
    {
        notice(parent, NoticeKind::Warning, title, text);
    }
    void critical(QWidget* parent, const QString& title, const QString& text)
    {
        notice(parent, NoticeKind::Critical, title, text);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool default_yes = false)
    {
        Question q;
        q.title = title;
        q.text = text;
        q.default_yes = default_yes;
        return ask(parent, q);
    }
};

// Qt dialogs and the platform's shell. With MIRELUND_NOTICE_LOG set, notices are appended to that file
// instead of shown (a program started by a test has nobody to close a modal box).
UserInteraction& desktop_user_interaction();

} // namespace mirelund
