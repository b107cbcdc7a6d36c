/*
 * Builds a modal window of numbered steps, a drop zone that takes .xml files, a status line and a
 * browse button; both a dropped file and a chosen one end in _validate_and_accept. That method
 * runs two checks in order and shows red text for the first one that fails, leaving the dialog
 * open for another try. On success it stores the path that signed_path returns and shows green
 * text before accepting. Cancel rejects without touching _signed_path.
 */
#include "gui/ksef/signed_request_dialog.h"

#include "gui/drop_zone.h"
#include "gui/user_interaction.h"
#include "ksef/cert_request_thread.h"
#include "ksef/signed_auth_xml.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace mirelund {

namespace {

// Display text only: where the user signs the request.
constexpr const char* SIGNING_SERVICE_HOST = "moj.gov.pl";

} // namespace

SignedRequestDialog::SignedRequestDialog(UserInteraction& user, QWidget* parent) : QDialog(parent), _user(user)
{
    setWindowTitle(QStringLiteral("Wczytaj podpisany plik XML"));
    setModal(true);
    setMinimumSize(500, 340);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(14);

    auto* heading = new QLabel(QStringLiteral("Wczytaj podpisany plik autoryzacyjny"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    layout->addWidget(heading);

    const QStringList lines = {
        QStringLiteral("1. Na stronie %1 wczytaj plik %2")
            .arg(QLatin1String(SIGNING_SERVICE_HOST), QLatin1String(AUTH_REQUEST_FILE_NAME)),
        QStringLiteral("2. Podpisz Profilem Zaufanym i pobierz podpisany plik"),
        QStringLiteral("3. Przeciągnij podpisany plik poniżej lub wybierz z dysku"),
    };
    // Each line is HTML-escaped before the lines are joined with <br>, so the host and the file
    // name appear as literal text in the rich-text label.
    QStringList escaped;
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    auto* instructions = new QLabel(
        QStringLiteral("<div style=\"line-height: 150%;\">%1</div>").arg(escaped.join(QStringLiteral("<br>"))), this);
    instructions->setStyleSheet(QStringLiteral("color: #475569; font-size: 12px;"));
    instructions->setWordWrap(true);
    layout->addWidget(instructions);

    _zone = new FileDropZone({QStringLiteral(".xml")}, QStringLiteral("Przeciągnij podpisany plik XML tutaj"), this);
    _zone->setMinimumHeight(100);
    connect(_zone, &FileDropZone::file_dropped, this, &SignedRequestDialog::_validate_and_accept);
    layout->addWidget(_zone);

    _status = new QLabel(this);
    _status->setWordWrap(true);
    layout->addWidget(_status);

    auto* browse = new QPushButton(QStringLiteral("Wybierz plik z dysku..."), this);
    browse->setStyleSheet(QStringLiteral("font-size: 12px;"));
    connect(browse, &QPushButton::clicked, this, &SignedRequestDialog::_browse);
    layout->addWidget(browse);

    layout->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    layout->addLayout(row);
}

QString SignedRequestDialog::status_text() const
{
    return _status->text();
}

void SignedRequestDialog::_show_status(const QString& text, const char* color)
{
    _status->setText(text);
    _status->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(QLatin1String(color)));
}

void SignedRequestDialog::_validate_and_accept(const QString& path)
{
    const SignatureCheck check = validate_signed_xml(path);
    // The signature check comes first, and its own message is shown after the prefix.
    if (!check.ok) {
        _show_status(QStringLiteral("Plik nie zawiera podpisu: %1").arg(check.message), "#ef4444");
        return;
    }
    // A properly signed file that is not a KSeF authorisation request is still refused.
    if (!detect_signed_auth_xml(path).is_signed_request) {
        _show_status(QStringLiteral("Plik nie jest żądaniem autoryzacyjnym KSeF"), "#ef4444");
        return;
    }
    // The path is kept only after both checks pass. The half-second delay leaves the green status
    // visible, and because the timer is tied to this dialog it cannot fire after the dialog is
    // destroyed.
    _signed_path = path;
    _show_status(QStringLiteral("Podpis zweryfikowany — plik poprawny"), "#10b981");
    QTimer::singleShot(500, this, &QDialog::accept);
}

void SignedRequestDialog::_browse()
{
    FileChoice choice;
    choice.title = QStringLiteral("Wybierz podpisany XML");
    choice.filter = QStringLiteral("Pliki XML (*.xml);;Wszystkie pliki (*)");
    // The downloads folder is offered as the starting place only when it exists.
    if (QDir(downloads_folder()).exists())
        choice.start = downloads_folder();
    const QStringList chosen = _user.choose_open_files(this, choice);
    // Cancelling the chooser leaves the status and the path as they were; when several files are
    // chosen, only the first is used.
    if (chosen.isEmpty())
        return;
    _zone->set_file(chosen.first());
    _validate_and_accept(chosen.first());
}

} // namespace mirelund
