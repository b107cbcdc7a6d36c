/*
 * A fixed-size modal dialog offering two ways to set up a KSeF certificate, generating a new one
 * or loading an existing file, plus a skip link. Each handler stores a value in choice before
 * closing. The two buttons accept the dialog and the skip link rejects it, so a caller can tell
 * skipping apart by the exec result as well as by choice.
 */
#include "gui/ksef/cert_choice_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelund {

namespace {

// Display text only: the portal where the user signs in with the trusted profile.
constexpr const char* LOGIN_PORTAL_HOST = "pz.gov.pl";

// Small wrapped note shown under a choice button, in the palette's tertiary text colour.
QLabel* description(const QString& text, const ThemePalette& palette, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 11px; color: %1; margin-left: 4px;").arg(palette.text_tertiary));
    return label;
}

// Shared setup of both choice buttons: at least 56 px tall, pointing-hand cursor, and a stylesheet
// passed in whole so each button sets its own colours.
QPushButton* choice_button(const QString& text, const QString& style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(56);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(style);
    return button;
}

} // namespace

CertChoiceDialog::CertChoiceDialog(const ThemePalette& palette, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Konfiguracja certyfikatu KSeF"));
    setModal(true);
    // Fixed size; longer label text wraps inside this frame instead of growing the dialog.
    setFixedSize(560, 380);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(16);

    auto* heading = new QLabel(QStringLiteral("Konfiguracja certyfikatu KSeF"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    layout->addWidget(heading);

    auto* subtitle = new QLabel(QStringLiteral("Aby pobierać faktury z KSeF Online, potrzebujesz certyfikatu "
                                               "autoryzacyjnego. Wybierz sposób konfiguracji:"),
                                this);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(palette.text_secondary));
    layout->addWidget(subtitle);
    layout->addSpacing(4);

    // The common shape part of both button stylesheets; each button adds its own colours and hover
    // state, filled in from the palette by arg.
    const QString shape = QStringLiteral("text-align: left; font-size: 15px; font-weight: bold; border-radius: 8px; "
                                         "padding: 12px 24px;");
    // The generate button is filled in the palette's success colours with no border.
    _generate = choice_button(QStringLiteral("Utwórz certyfikat KSeF"),
                              QStringLiteral("QPushButton { %1 color: white; background: %2; border: none; }"
                                             "QPushButton:hover { background: %3; }")
                                  .arg(shape, palette.success, palette.success_hover),
                              this);
    connect(_generate, &QPushButton::clicked, this, &CertChoiceDialog::_choose_generate);
    layout->addWidget(_generate);
    layout->addWidget(description(QStringLiteral("Wygeneruj nowy certyfikat automatycznie przez Profil Zaufany. "
                                                 "Najłatwiejszy sposób — wymaga konta na ") +
                                      QLatin1String(LOGIN_PORTAL_HOST) + QLatin1Char('.'),
                                  palette, this));
    layout->addSpacing(4);

    // The import button is outlined, and its border colour changes on hover together with the
    // background.
    _import = choice_button(QStringLiteral("Wgraj swój certyfikat KSeF"),
                            QStringLiteral("QPushButton { %1 color: %2; background: %3; border: 2px solid %4; }"
                                           "QPushButton:hover { background: %5; border: 2px solid %6; }")
                                .arg(shape, palette.text_primary, palette.secondary_bg, palette.secondary_border,
                                     palette.secondary_hover_bg, palette.secondary_hover_border),
                            this);
    connect(_import, &QPushButton::clicked, this, &CertChoiceDialog::_choose_import);
    layout->addWidget(_import);
    layout->addWidget(description(QStringLiteral("Masz już plik certyfikatu (.crt/.pem) i klucz prywatny? Wgraj go "
                                                 "ręcznie w kreatorze krok po kroku."),
                                  palette, this));

    // The stretch pushes the skip link to the bottom of the fixed-height dialog.
    layout->addStretch();
    _skip =
        new QLabel(QStringLiteral("<a href=\"skip\" style=\"color: %1;\">Pomiń</a>").arg(palette.text_tertiary), this);
    _skip->setStyleSheet(QStringLiteral("font-size: 12px;"));
    _skip->setCursor(Qt::PointingHandCursor);
    // Without these flags the link in the label could not be activated, so linkActivated would
    // never fire.
    _skip->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(_skip, &QLabel::linkActivated, this, &CertChoiceDialog::_choose_skip);
    layout->addWidget(_skip, 0, Qt::AlignHCenter);
}

void CertChoiceDialog::_choose_generate()
{
    choice = CHOICE_GENERATE;
    accept();
}

void CertChoiceDialog::_choose_import()
{
    choice = CHOICE_IMPORT;
    accept();
}

// The link target is ignored; any activated link means skip.
void CertChoiceDialog::_choose_skip(const QString& link)
{
    (void)link;
    choice = CHOICE_NONE;
    reject();
}

} // namespace mirelund
