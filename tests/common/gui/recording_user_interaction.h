#pragma once
// The user for window tests: records every notice, question, chooser and external open, and answers
// from scripted queues (when nothing is queued: questions default_answer, "no" unless set, choosers
// "cancelled" and opens "succeeded").
#include "gui/user_interaction.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <optional>

namespace mirelund::test {

class RecordingUserInteraction final : public UserInteraction
{
public:
    struct Notice
    {
        NoticeKind kind;
        QString title;
        QString text;
        QString details;                // behind the details button; empty for a plain notice
        bool over_shown_window = false; // its parent was a visible window when it came
    };
    struct Opened
    {
        QString path;
        bool in_file_manager = false; // shown in the file manager rather than opened
        bool select_file = false;
    };

    QList<Notice> notices;
    QList<Question> questions;
    QList<FileChoice> choices; // every chooser shown, in order
    QList<Opened> opened;
    QStringList urls; // web addresses opened

    std::deque<bool> answers; // for ask(); empty: default_answer
    std::deque<QChar> letters; // for choose(); empty: the question's default letter
    std::deque<std::optional<QString>> texts; // for ask_text(); empty: cancelled
    QStringList text_prompts;                 // "title|label" of every text prompt
    bool default_answer = false;
    std::deque<QStringList> chosen_files; // for choose_open_files(); empty: cancelled
    std::deque<QString> chosen_paths;     // for choose_save_file() and choose_folder(); empty: cancelled
    bool open_succeeds = true;
    QString open_error = QStringLiteral("no application");

    void notice(QWidget* parent, NoticeKind kind, const QString& title, const QString& text) override
    {
        notices.append({kind, title, text, QString(), parent && parent->isVisible()});
    }
    void notice_with_details(QWidget* parent, NoticeKind kind, const QString& title, const QString& text,
                             const QString& details) override
    {
        notices.append({kind, title, text, details, parent && parent->isVisible()});
    }
    bool ask(QWidget*, const Question& question) override
    {
        questions.append(question);
        return take(answers, default_answer);
    }
    QChar choose(QWidget*, const QString& title, const QString& text, const QString&, QChar default_letter) override
    {
        Question q;
        q.title = title;
        q.text = text;
        questions.append(q);
        return take(letters, default_letter);
    }
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString& label, bool) override
    {
        text_prompts << title + QLatin1Char('|') + label;
        return take(texts, std::optional<QString>());
    }
    QStringList choose_open_files(QWidget*, const FileChoice& choice) override
    {
        choices.append(choice);
        return take(chosen_files, QStringList());
    }
    QString choose_save_file(QWidget*, const FileChoice& choice) override
    {
        choices.append(choice);
        return take(chosen_paths, QString());
    }
    QString choose_folder(QWidget*, const FileChoice& choice) override
    {
        choices.append(choice);
        return take(chosen_paths, QString());
    }
    bool open_external(const QString& path, QString* error) override
    {
        opened.append({path, false, false});
        return answer_open(error);
    }
    bool show_in_file_manager(const QString& path, bool select_file, QString* error) override
    {
        opened.append({path, true, select_file});
        return answer_open(error);
    }

    bool open_url(const QString& url, QString* error) override
    {
        urls.append(url);
        return answer_open(error);
    }

    // The last notice's title and text, or empty strings when none was shown.
    QString last_title() const { return notices.isEmpty() ? QString() : notices.last().title; }
    QString last_text() const { return notices.isEmpty() ? QString() : notices.last().text; }
    // Every notice as "kind|title|text", in order.
    QStringList notice_lines() const
    {
        QStringList lines;
        for (const Notice& n : notices)
            lines << notice_kind_name(n.kind) + QLatin1Char('|') + n.title + QLatin1Char('|') + n.text;
        return lines;
    }

private:
    template <typename T> static T take(std::deque<T>& queue, T fallback)
    {
        if (queue.empty())
            return fallback;
        T v = std::move(queue.front());
        queue.pop_front();
        return v;
    }
    bool answer_open(QString* error)
    {
        if (!open_succeeds && error)
            *error = open_error;
        return open_succeeds;
    }
};

} // namespace mirelund::test
