/*
 * Holds the widgets and helpers that both enrolment windows reuse. EnrollmentStepList creates one
 * label per step once and repaints all of them on every mark(), taking their names in order from
 * STEP_TEXTS. The password helpers route every question, message and file choice through
 * UserInteraction, so callers choose how these are presented. key_password_file_text produces the
 * text that save_key_password_file writes owner-only.
 */
#include "gui/ksef/enrollment_ui.h"

#include "utils/user_only.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace mirelund {

namespace {

// Index i names step i + 1. mark() reads one entry per label, so the table must hold STEP_COUNT
// entries.
const QStringList STEP_TEXTS = {
    QStringLiteral("Odczyt podpisanego XML"),
    QStringLiteral("Wysyłka do KSeF"),
    QStringLiteral("Autoryzacja"),
    QStringLiteral("Pobieranie tokenów"),
    QStringLiteral("Dane certyfikatu (DN)"),
    QStringLiteral("Generowanie klucza i CSR"),
    QStringLiteral("Wysyłka wniosku"),
    QStringLiteral("Oczekiwanie na certyfikat"),
    QStringLiteral("Pobieranie i zapis certyfikatu"),
};

// For example, ("#3b82f6", true) gives "font-size: 11px; color: #3b82f6; font-weight: bold;".
QString step_style(const QString& color, bool bold)
{
    return QStringLiteral("font-size: 11px; color: %1;%2")
        .arg(color, bold ? QStringLiteral(" font-weight: bold;") : QString());
}

} // namespace

EnrollmentStepList::EnrollmentStepList(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("enrollmentSteps"));
    setStyleSheet(QStringLiteral(
        "QFrame#enrollmentSteps { background-color: #f8fafc; border: 1px solid #e2e8f0; border-radius: 8px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    for (int i = 0; i < STEP_COUNT; ++i) {
        // Parented to the frame, which owns them; _lines keeps them in step order.
        auto* line = new QLabel(this);
        layout->addWidget(line);
        _lines << line;
    }
    // All nine steps start as waiting (○) until the first step number arrives.
    mark(0);
}

void EnrollmentStepList::mark(int current)
{
    for (int i = 0; i < _lines.size(); ++i) {
        const int number = i + 1;
        // For example, with current 3 steps 1–2 are ✅ in green, step 3 is ⏳ in blue and bold, and
        // steps 4–9 are ○ in grey; current 10 marks every step done.
        const bool done = number < current;
        const bool running = number == current;
        const QString mark = done ? QStringLiteral("✅") : running ? QStringLiteral("⏳") : QStringLiteral("○");
        _lines[i]->setText(QStringLiteral("  %1  %2. %3").arg(mark).arg(number).arg(STEP_TEXTS[i]));
        _lines[i]->setStyleSheet(done      ? step_style(QStringLiteral("#10b981"), false)
                                 : running ? step_style(QStringLiteral("#3b82f6"), true)
                                           : step_style(QStringLiteral("#94a3b8"), false));
    }
}

QStringList EnrollmentStepList::lines() const
{
    QStringList out;
    for (const QLabel* line : _lines)
        out << line->text();
    return out;
}

QString filled_button_style(const QString& color, const QString& hover, const QString& disabled)
{
    QString style =
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; "
                       "padding: 8px 16px; font-weight: bold; } QPushButton:hover { background-color: %2; }")
            .arg(color, hover);
    // Without a disabled colour no :disabled rule is added, so a disabled button keeps its base
    // colour.
    if (!disabled.isEmpty())
        style += QStringLiteral(" QPushButton:disabled { background-color: %1; }").arg(disabled);
    return style;
}

void copy_password_to_clipboard(const QString& password, int clear_after_ms)
{
    QGuiApplication::clipboard()->setText(password);
    // The application as context: the timer outlives the window that copied.
    QTimer::singleShot(clear_after_ms, qApp, [password] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Cleared only if unchanged, so any text the user copied in the meantime survives.
        if (clipboard->text() == password)
            clipboard->clear();
    });
}

bool confirm_closing_unconfigured(QWidget* parent, UserInteraction& ui, bool password_stored)
{
    Question question;
    question.title = QStringLiteral("Certyfikat wygenerowany");
    question.text = QStringLiteral("Certyfikat został wygenerowany, ale nie został jeszcze skonfigurowany.\n"
                                   "Czy na pewno zamknąć okno bez konfiguracji?\n\n");
    // The closing paragraph depends on whether the password is kept, and tells the user to copy or
    // save it when it is not.
    question.text += password_stored
                         ? QStringLiteral("Hasło klucza prywatnego zostało zapisane (zaszyfrowane) w ustawieniach "
                                          "programu.")
                         : QStringLiteral("Hasło klucza prywatnego nie zostanie pokazane ponownie — skopiuj je lub "
                                          "zapisz do pliku przed zamknięciem.");
    question.icon = NoticeKind::Warning;
    return ui.ask(parent, question);
}

QString key_password_file_text(const GeneratedCertFiles& files, bool with_serial, const QString& line_end)
{
    QStringList lines = {QStringLiteral("=== Hasło klucza prywatnego certyfikatu KSeF ==="),
                         QString(),
                         QStringLiteral("Hasło: ") + files.password,
                         QString(),
                         QStringLiteral("Certyfikat: ") + files.cert_path,
                         QStringLiteral("Klucz: ") + files.key_path,
                         QStringLiteral("Podmiot: ") + files.common_name};
    // The serial goes after the subject; without it the text has ten lines, with it eleven.
    if (with_serial)
        lines << QStringLiteral("Numer seryjny: ") + files.serial_number;
    lines << QStringLiteral("Ważność: %1 — %2").arg(files.not_before, files.not_after) << QString()
          << QStringLiteral("UWAGA: Przechowuj ten plik w bezpiecznym miejscu!");
    // line_end also closes the last line, so the file ends with a line break.
    return lines.join(line_end) + line_end;
}

QString save_key_password_file(QWidget* parent, UserInteraction& ui, const QString& text, const QString& saved_note)
{
    FileChoice choice;
    choice.title = QStringLiteral("Zapisz hasło do pliku");
    choice.start = QDir::homePath() + QStringLiteral("/Desktop/ksef_cert_password.txt");
    choice.filter = QStringLiteral("Pliki tekstowe (*.txt);;Wszystkie pliki (*)");
    const QString path = ui.choose_save_file(parent, choice);
    // An empty path means the user cancelled the choice; nothing is written and no message is
    // shown.
    if (path.isEmpty())
        return {};
    // Owner-only: the file holds the key's password.
    if (const QString error = write_user_only_file_atomically(path, text.toUtf8()); !error.isEmpty()) {
        ui.warn(parent, QStringLiteral("Błąd zapisu"), QStringLiteral("Nie udało się zapisać: ") + error);
        return {};
    }
    ui.inform(parent, QStringLiteral("Zapisano"), QStringLiteral("Hasło zapisane do:\n") + path + saved_note);
    return path;
}

} // namespace mirelund
