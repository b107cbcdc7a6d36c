#pragma once
// What the enrolment progress dialog and the certificate generation wizard share: the list of the
// enrolment's nine steps, and the handling of the new key's password (clipboard, text file).
#include "gui/user_interaction.h"
#include "ksef/cert_generator.h"

#include <QFrame>
#include <QList>
#include <QString>

class QLabel;
class QWidget;

namespace mirelund {

// "  ○  1. Odczyt podpisanego XML" ... in a light frame; mark() sets done/current/waiting by step.
class EnrollmentStepList : public QFrame
{
    Q_OBJECT
public:
    static constexpr int STEP_COUNT = 9;

    explicit EnrollmentStepList(QWidget* parent = nullptr);
    // Steps below `current` done, `current` running, the rest waiting (0: all waiting; 10: all done).
    void mark(int current);
    QStringList lines() const;

private:
    QList<QLabel*> _lines;
};

// White bold text on a coloured button, another colour under the mouse (and when disabled, if given).
QString filled_button_style(const QString& color, const QString& hover, const QString& disabled = QString());

// A key password put on the clipboard does not stay there: it is cleared after a while, but only when
// the clipboard still holds that password (the user may have copied something else meanwhile).
inline constexpr int PASSWORD_CLIPBOARD_CLEAR_MS = 60000;
void copy_password_to_clipboard(const QString& password, int clear_after_ms = PASSWORD_CLIPBOARD_CLEAR_MS);

// Closing a window that shows a new certificate not yet configured: asks first (default: stay), saying
// whether the key password is kept in the program's settings. True when the user chose to close.
bool confirm_closing_unconfigured(QWidget* parent, UserInteraction& ui, bool password_stored);

// The text file of a new key's password: heading, password, files, subject (and serial), validity.
QString key_password_file_text(const GeneratedCertFiles& files, bool with_serial, const QString& line_end);

// Asks where to save (on the Desktop by default) and writes the text owner-only. "Zapisano" with the
// path and `saved_note` after success, "Błąd zapisu" after a failure. The path, empty when none was written.
QString save_key_password_file(QWidget* parent, UserInteraction& ui, const QString& text,
                               const QString& saved_note = QString());

} // namespace mirelund
