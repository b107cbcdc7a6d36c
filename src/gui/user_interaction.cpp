/*
 * Implements the desktop UserInteraction on Qt's modal message boxes and its input and file
 * dialogs. Files and folders go to the platform shell helpers, and web addresses go to
 * QDesktopServices. notice_kind_name and notice_kind_from_name convert kinds to and from the words
 * written to the notice log. Every notice passes through notice_with_details, which first checks
 * MIRELUND_NOTICE_LOG and, when it is set, appends a log line instead of opening a box.
 * desktop_user_interaction hands out one instance, built on its first call.
 */
#include "gui/user_interaction.h"

#include "platform/shell_open.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <utility>
#include <vector>

namespace mirelund {

QString notice_kind_name(NoticeKind kind)
{
    // Information falls through to the return after the switch, and so does any value outside the
    // three enumerators.
    switch (kind) {
    case NoticeKind::Critical:
        return QStringLiteral("critical");
    case NoticeKind::Warning:
        return QStringLiteral("warning");
    case NoticeKind::Information:
        break;
    }
    return QStringLiteral("information");
}

NoticeKind notice_kind_from_name(const QString& name)
{
    // Comparison is exact and case-sensitive, so "Warning" gives Information just as an unknown
    // word does.
    if (name == QLatin1String("critical"))
        return NoticeKind::Critical;
    if (name == QLatin1String("warning"))
        return NoticeKind::Warning;
    return NoticeKind::Information;
}

namespace {

// Appends the notice to the file named by MIRELUND_NOTICE_LOG, when set, instead of showing it. One
// line per notice: kind, title and text separated by tabs, line breaks of the text written as "\n".
bool record_instead_of_showing(NoticeKind kind, const QString& title, const QString& text)
{
    const QString path = qEnvironmentVariable("MIRELUND_NOTICE_LOG");
    // An unset or empty variable means notices are shown as boxes.
    if (path.isEmpty())
        return false;
    QFile f(path);
    // When the file cannot be opened, true is still returned, so the notice is neither written nor
    // shown.
    if (f.open(QIODevice::Append | QIODevice::Text)) {
        QString escaped = text;
        // Line feeds are written as a backslash and n, so a multi-line text stays on one
        // tab-separated log line.
        escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        f.write((notice_kind_name(kind) + QLatin1Char('\t') + title + QLatin1Char('\t') + escaped + QLatin1Char('\n'))
                    .toUtf8());
    }
    return true;
}

QMessageBox::Icon box_icon(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::Critical:
        return QMessageBox::Critical;
    case NoticeKind::Warning:
        return QMessageBox::Warning;
    case NoticeKind::Information:
        break;
    }
    return QMessageBox::Information;
}

class DesktopUserInteraction final : public UserInteraction
{
public:
    void notice(QWidget* parent, NoticeKind kind, const QString& title, const QString& text) override
    {
        // An empty details string makes the box leave out its details button.
        notice_with_details(parent, kind, title, text, QString());
    }

    void notice_with_details(QWidget* parent, NoticeKind kind, const QString& title, const QString& text,
                             const QString& details) override
    {
        if (record_instead_of_showing(kind, title, text))
            return;
        QMessageBox box(box_icon(kind), title, text, QMessageBox::Ok, parent);
        if (!details.isEmpty())
            box.setDetailedText(details);
        box.exec();
    }

    bool ask(QWidget* parent, const Question& question) override
    {
        // Without an icon the question mark is used; NoButton starts the box empty, so only the
        // two named buttons appear.
        QMessageBox box(question.icon ? box_icon(*question.icon) : QMessageBox::Question, question.title, question.text,
                        QMessageBox::NoButton, parent);
        QPushButton* yes = box.addButton(question.yes_text, QMessageBox::YesRole);
        QPushButton* no = box.addButton(question.no_text, QMessageBox::NoRole);
        box.setDefaultButton(question.default_yes ? yes : no);
        // Escape and the title bar's close button both report the no button, so closing the box
        // counts as no.
        box.setEscapeButton(no);
        box.exec();
        // Any outcome other than a click on the yes button gives false.
        return box.clickedButton() == static_cast<QAbstractButton*>(yes);
    }

    QChar choose(QWidget* parent, const QString& title, const QString& text, const QString& buttons,
                 QChar default_letter) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        struct Kind
        {
            QChar letter;
            const char* text;
            QMessageBox::ButtonRole role;
        };
        // The kinds are tried in this fixed order, so "cy" still shows Tak before Anuluj; letters
        // not in the table add nothing.
        static const Kind kinds[] = {{u'y', "Tak", QMessageBox::YesRole},
                                     {u'n', "Nie", QMessageBox::NoRole},
                                     {u'c', "Anuluj", QMessageBox::RejectRole},
                                     {u'o', "OK", QMessageBox::AcceptRole}};
        std::vector<std::pair<QAbstractButton*, QChar>> added;
        QAbstractButton* escape = nullptr;
        for (const Kind& kind : kinds) {
            if (!buttons.contains(kind.letter))
                continue;
            QPushButton* b = box.addButton(QString::fromUtf8(kind.text), kind.role);
            added.emplace_back(b, kind.letter);
            if (kind.letter == default_letter)
                box.setDefaultButton(b);
            // Anuluj takes escape over Nie: for "yn" escape is Nie, and for "ync" the later c
            // replaces it.
            if (kind.letter == u'c' || (kind.letter == u'n' && !escape))
                escape = b;
        }
        if (escape)
            box.setEscapeButton(escape);
        box.exec();
        // When the clicked button is none of the added ones, the default letter comes back, even
        // if it named no button.
        for (const auto& [button, letter] : added)
            if (box.clickedButton() == button)
                return letter;
        return default_letter;
    }

    std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                    bool masked) override
    {
        bool ok = false;
        // The ok flag, not the text, tells a cancel from an empty entry, so an accepted empty line
        // gives an empty string, not nullopt.
        const QString text = QInputDialog::getText(parent, title, label,
                                                   masked ? QLineEdit::Password : QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return text;
    }

    QStringList choose_open_files(QWidget* parent, const FileChoice& choice) override
    {
        return QFileDialog::getOpenFileNames(parent, choice.title, choice.start, choice.filter);
    }

    QString choose_save_file(QWidget* parent, const FileChoice& choice) override
    {
        return QFileDialog::getSaveFileName(parent, choice.title, choice.start, choice.filter);
    }

    QString choose_folder(QWidget* parent, const FileChoice& choice) override
    {
        return QFileDialog::getExistingDirectory(parent, choice.title, choice.start);
    }

    bool open_external(const QString& path, QString* error) override
    {
        return platform::open_with_default_application(path, error);
    }

    bool show_in_file_manager(const QString& path, bool select_file, QString* error) override
    {
        return platform::show_in_file_manager(path, select_file, error);
    }

    bool open_url(const QString& url, QString* error) override
    {
        // Only a failed openUrl sets error, with a text that names the address.
        if (QDesktopServices::openUrl(QUrl(url)))
            return true;
        if (error)
            *error = QStringLiteral("no browser for %1").arg(url);
        return false;
    }
};

} // namespace

UserInteraction& desktop_user_interaction()
{
    // A function-local static, built once on first call and shared by every caller.
    static DesktopUserInteraction instance;
    return instance;
}

} // namespace mirelund
