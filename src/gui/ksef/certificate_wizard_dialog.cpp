#include "gui/ksef/certificate_wizard_dialog.h"

#include "gui/drop_zone.h"
#include "gui/glyph_icon.h"
#include "gui/ksef/nip_manager_dialog.h"
#include "ksef/auth.h"
#include "ksef/cert_password.h"
#include "ksef/cert_test_thread.h"
#include "ksef/ksef_settings.h"
#include "utils/config_manager.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include <openssl/x509.h>

Q_LOGGING_CATEGORY(lcKsefWizard, "Mirelund.gui.ksef_wizard")

namespace mirelund {

namespace {

constexpr const char* GREEN = "#10b981";
constexpr const char* AMBER = "#f59e0b";
constexpr const char* RED = "#ef4444";
constexpr const char* EYE_GLYPH = "\uE890";

const char* const SUBJECT_TYPES[3] = {"Subject1", "Subject2", "Subject3"};
const char* const SUBJECT_TEXTS[3] = {"Faktury wystawione przeze mnie (sprzedaż)",
                                      "Faktury wystawione dla mnie (zakupy)", "Odbieraj jako Podmiot3 (odbiorca)"};

const char* const STEP_TITLES[CertificateWizardDialog::STEP_COUNT] = {
    "Krok 1: NIP podmiotu", "Krok 2: Certyfikat", "Krok 3: Klucz prywatny", "Krok 4: Test połączenia",
    "Krok 5: Podsumowanie"};

void set_status(QLabel* label, const QString& text, const char* color = nullptr, bool bold = false)
{
    label->setText(text);
    QString sheet;
    if (color)
        sheet = QStringLiteral("color: %1;").arg(QLatin1String(color));
    if (bold)
        sheet += QStringLiteral(" font-weight: bold;");
    label->setStyleSheet(sheet);
}

QLabel* muted_line(const QString& text, int px, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #64748b; font-size: %1px;").arg(px));
    return label;
}

QVBoxLayout* page_layout(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    return layout;
}

QString subject_common_name(const CertificateSubjectInfo& subject, const QString& fallback)
{
    for (const char* key : {"commonName", "CN"})
        if (const QString v = subject.value(QLatin1String(key)); !v.isEmpty())
            return v;
    return fallback;
}

// An encrypted PKCS#8 key (PEM or DER) or a traditional PEM key with encryption headers.
bool key_file_is_encrypted(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.read(1 << 20);
    if (data.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || data.contains("Proc-Type: 4,ENCRYPTED"))
        return true;
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    X509_SIG* encrypted = d2i_X509_SIG(nullptr, &in, long(data.size()));
    X509_SIG_free(encrypted);
    return encrypted != nullptr;
}

// The loader names a missing or wrong password with these words; it uses them for any unreadable key
// too, so only a key file that is encrypted counts as one that wants its password.
bool wants_password(const QString& lower_error, const QString& key_path)
{
    for (const char* word :
         {"deserializ", "encrypt", "decrypt", "password", "could not parse", "bad decrypt", "incorrect password"})
        if (lower_error.contains(QLatin1String(word)))
            return key_file_is_encrypted(key_path);
    return false;
}

} // namespace

CertificateWizardDialog::CertificateWizardDialog(ConfigManager& config, QWidget* parent, UserInteraction& ui)
    : QDialog(parent), _config(config), _ui(ui)
{
    auto optional_setting = [&](const char* key) -> std::optional<QString> {
        const QString v = _config.get_string(key);
        return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
    };
    _cert_path = optional_setting(setting_key::ksef_cert_path);
    _key_path = optional_setting(setting_key::ksef_key_path);
    _nip = optional_setting(setting_key::ksef_nip);
    _environment = _config.get_string(setting_key::ksef_environment, QStringLiteral("prod"));
    if (_environment.isEmpty())
        _environment = QStringLiteral("prod");
    setWindowTitle(QStringLiteral("Konfiguracja KSeF Online"));
    setModal(true);
    _setup_ui();
    // The layout's own minimum rules (a fixed minimum would let it squeeze the pages); at least 560 x 480.
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
    _stack->setMinimumWidth(560 - 2 * 24);
    resize(std::max(560, sizeHint().width()), std::max(480, sizeHint().height()));
}

std::optional<QString> CertificateWizardDialog::load_cert_password(const ConfigManager& config)
{
    return mirelund::load_cert_password(config);
}

void CertificateWizardDialog::set_environment(const QString& environment)
{
    _environment = environment;
    _update_navigation();
}

QString CertificateWizardDialog::environment_text() const
{
    if (_environment == QLatin1String("demo"))
        return QStringLiteral("DEMO");
    if (_environment == QLatin1String("test"))
        return QStringLiteral("TEST");
    return QStringLiteral("PRODUKCJA");
}

int CertificateWizardDialog::current_step() const
{
    return _stack->currentIndex();
}

void CertificateWizardDialog::_setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(24, 24, 24, 24);
    _title = new QLabel(this);
    QFont title_font(QStringLiteral("Segoe UI"), 14);
    title_font.setBold(true);
    _title->setFont(title_font);
    layout->addWidget(_title);
    _step_line = muted_line(QString(), 12, this);
    layout->addWidget(_step_line);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    layout->addWidget(rule);

    _stack = new QStackedWidget(this);
    for (QWidget* page :
         {_create_step_nip(), _create_step_cert(), _create_step_key(), _create_step_test(), _create_step_summary()})
        _stack->addWidget(page);
    layout->addWidget(_stack, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    buttons->addStretch();
    _back_button = new QPushButton(QStringLiteral("← Wstecz"), this);
    connect(_back_button, &QPushButton::clicked, this, &CertificateWizardDialog::_go_back);
    buttons->addWidget(_back_button);
    _next_button = new QPushButton(QStringLiteral("Dalej →"), this);
    _next_button->setObjectName(QStringLiteral("btnSuccess"));
    _next_button->setDefault(false);
    _next_button->setAutoDefault(false);
    _next_button->setStyleSheet(QStringLiteral(
        "QPushButton#btnSuccess { color: white; font-weight: bold; background-color: #3b82f6; padding: 8px 24px; "
        "border: none; border-radius: 6px; } QPushButton#btnSuccess:hover { background-color: #2563eb; } "
        "QPushButton#btnSuccess:disabled { background-color: #94a3b8; }"));
    connect(_next_button, &QPushButton::clicked, this, &CertificateWizardDialog::_go_next);
    buttons->addWidget(_next_button);
    layout->addLayout(buttons);
    _stack->setCurrentIndex(0);
    _update_navigation();
}

QWidget* CertificateWizardDialog::_create_step_nip()
{
    auto* page = new QWidget;
    auto* layout = page_layout(page);
    layout->addWidget(new QLabel(QStringLiteral("Podaj NIP podmiotu do autoryzacji w KSeF:"), page));
    _nip_edit = new QLineEdit(page);
    _nip_edit->setPlaceholderText(QStringLiteral("np. 1234567890"));
    _nip_edit->setMaxLength(10);
    _nip_edit->setText(_nip.value_or(QString()));
    layout->addWidget(_nip_edit);
    _nip_status = new QLabel(page);
    layout->addWidget(_nip_status);
    layout->addStretch();
    connect(_nip_edit, &QLineEdit::textChanged, this, &CertificateWizardDialog::_on_nip_changed);
    // After the key event is done: the step may change under the entry.
    connect(_nip_edit, &QLineEdit::returnPressed, this,
            [this] { QTimer::singleShot(0, this, &CertificateWizardDialog::_go_next); });
    return page;
}

FileDropZone* CertificateWizardDialog::_add_file_choice(QVBoxLayout* layout, const QString& description_html,
                                                        const QString& description_sheet, const QStringList& extensions,
                                                        const QString& hint,
                                                        void (CertificateWizardDialog::*on_dropped)(const QString&),
                                                        void (CertificateWizardDialog::*on_browse)())
{
    QWidget* page = layout->parentWidget();
    auto* description = new QLabel(description_html, page);
    description->setTextFormat(Qt::RichText);
    description->setWordWrap(true);
    description->setStyleSheet(description_sheet);
    layout->addWidget(description);
    auto* zone = new FileDropZone(extensions, hint, page);
    connect(zone, &FileDropZone::file_dropped, this, on_dropped);
    layout->addWidget(zone);
    auto* browse = new QPushButton(QStringLiteral("📁 Wybierz plik z dysku..."), page);
    connect(browse, &QPushButton::clicked, this, on_browse);
    layout->addWidget(browse);
    return zone;
}

QWidget* CertificateWizardDialog::_create_step_cert()
{
    auto* page = new QWidget;
    auto* layout = page_layout(page);
    _cert_zone = _add_file_choice(
        layout,
        QStringLiteral("Wymagany plik: <b>certyfikat (.crt / .pem / .cer)</b><br>"
                       "<span style=\"color: #64748b;\">Certyfikat otrzymany z CCK KSeF lub Ministerstwa Finansów."
                       "<br>Zawiera klucz publiczny — <u>NIE jest to plik klucza prywatnego</u>.</span>"),
        QStringLiteral("font-size: 13px; margin-top: 8px; margin-bottom: 4px;"),
        {QStringLiteral(".crt"), QStringLiteral(".pem"), QStringLiteral(".cer")},
        QStringLiteral("Przeciągnij i upuść plik certyfikatu tutaj"), &CertificateWizardDialog::_on_cert_dropped,
        &CertificateWizardDialog::_browse_cert);
    _cert_info = muted_line(QString(), 11, page);
    layout->addWidget(_cert_info);
    _cert_status = new QLabel(page);
    layout->addWidget(_cert_status);
    layout->addStretch();
    if (_cert_path) {
        _cert_zone->set_file(*_cert_path);
        _validate_cert();
    }
    return page;
}

QWidget* CertificateWizardDialog::_create_step_key()
{
    auto* page = new QWidget;
    auto* layout = page_layout(page);
    layout->setContentsMargins(0, 0, 8, 0);
    _key_zone =
        _add_file_choice(layout,
                         QStringLiteral("Wymagany plik: <b>klucz prywatny (.key / .pem)</b><br>"
                                        "<span style=\"color: #64748b;\">Plik wygenerowany razem z certyfikatem.<br>"
                                        "Nazwa często zawiera \"<i>key</i>\" lub \"<i>private</i>\" — "
                                        "<u>NIE jest to plik certyfikatu</u>.</span>"),
                         QStringLiteral("font-size: 13px;"), {QStringLiteral(".key"), QStringLiteral(".pem")},
                         QStringLiteral("Przeciągnij i upuść plik klucza prywatnego tutaj"),
                         &CertificateWizardDialog::_on_key_dropped, &CertificateWizardDialog::_browse_key);
    _password_label = new QLabel(QStringLiteral("🔑 Hasło klucza prywatnego:"), page);
    layout->addWidget(_password_label);
    auto* row = new QHBoxLayout;
    _password_edit = new QLineEdit(page);
    _password_edit->setEchoMode(QLineEdit::Password);
    row->addWidget(_password_edit, 1);
    _eye_button = new QPushButton(page);
    _eye_button->setObjectName(QStringLiteral("passwordEye"));
    _eye_button->setCheckable(true);
    _eye_button->setFixedSize(38, 38);
    _eye_button->setIconSize(QSize(20, 20));
    _eye_button->setIcon(_create_segoe_icon(QString::fromUtf8(EYE_GLYPH), QStringLiteral("#94a3b8")));
    _eye_button->setCursor(Qt::PointingHandCursor);
    _eye_button->setToolTip(QStringLiteral("Pokaż / ukryj hasło"));
    _eye_button->setStyleSheet(QStringLiteral(
        "QPushButton#passwordEye { border: 2px solid palette(mid); border-radius: 8px; background: palette(base); "
        "padding: 0; min-height: 0; min-width: 0; }"
        "QPushButton#passwordEye:hover:!checked { background: palette(alternate-base); }"
        "QPushButton#passwordEye:checked { background: palette(highlight); border-color: palette(highlight); }"));
    connect(_eye_button, &QPushButton::toggled, this, &CertificateWizardDialog::_toggle_password_visibility);
    row->addWidget(_eye_button);
    layout->addLayout(row);
    _key_status = new QLabel(page);
    _key_status->setWordWrap(true);
    layout->addWidget(_key_status);
    layout->addStretch();
    _highlight_password_field(false);
    if (_key_path)
        _key_zone->set_file(*_key_path);
    connect(_password_edit, &QLineEdit::textChanged, this, &CertificateWizardDialog::_on_password_changed);
    return page;
}

QWidget* CertificateWizardDialog::_create_step_test()
{
    auto* page = new QWidget;
    auto* layout = page_layout(page);
    _env_label = new QLabel(page);
    _env_label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(_env_label);
    _test_button = new QPushButton(QStringLiteral("🔌 Testuj połączenie z KSeF"), page);
    _test_button->setObjectName(QStringLiteral("btnTestConnection"));
    _test_button->setStyleSheet(QStringLiteral(
        "QPushButton#btnTestConnection { color: white; background-color: #3b82f6; padding: 10px; border: none; "
        "border-radius: 6px; font-size: 13px; } QPushButton#btnTestConnection:hover { background-color: #2563eb; }"
        "QPushButton#btnTestConnection:disabled { background-color: #94a3b8; }"));
    connect(_test_button, &QPushButton::clicked, this, &CertificateWizardDialog::_run_test);
    layout->addWidget(_test_button);
    _test_progress = muted_line(QString(), 12, page);
    layout->addWidget(_test_progress);
    _test_result = new QLabel(page);
    _test_result->setWordWrap(true);
    layout->addWidget(_test_result);
    layout->addStretch();
    return page;
}

QWidget* CertificateWizardDialog::_create_step_summary()
{
    auto* page = new QWidget;
    auto* layout = page_layout(page);
    auto* form = new QFormLayout;
    form->setVerticalSpacing(6);
    form->setContentsMargins(0, 0, 0, 8);
    auto value = [page] {
        auto* v = new QLabel(page);
        v->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold;"));
        return v;
    };
    auto caption = [page](const char* text) {
        auto* c = new QLabel(QString::fromUtf8(text), page);
        c->setStyleSheet(QStringLiteral("font-size: 13px;"));
        return c;
    };
    _sum_nip = value();
    _sum_cert = value();
    _sum_cert->setWordWrap(true);
    _sum_env = value();
    _sum_test = value();
    form->addRow(caption("NIP:"), _sum_nip);
    form->addRow(caption("Certyfikat:"), _sum_cert);
    form->addRow(caption("Środowisko:"), _sum_env);
    form->addRow(caption("Test połączenia:"), _sum_test);
    layout->addLayout(form);

    auto* polling_row = new QHBoxLayout;
    polling_row->addWidget(new QLabel(QStringLiteral("Interwał sprawdzania nowych faktur:"), page));
    _polling = new QSpinBox(page);
    _polling->setRange(5, 1440);
    _polling->setSuffix(QStringLiteral(" min"));
    _polling->setValue(std::clamp(_config.get_int(setting_key::ksef_polling_minutes, 60), 5, 1440));
    polling_row->addWidget(_polling);
    polling_row->addStretch();
    layout->addLayout(polling_row);
    _auto_connect = new QCheckBox(QStringLiteral("Łącz automatycznie przy uruchomieniu"), page);
    _auto_connect->setChecked(_config.get_bool(setting_key::ksef_auto_connect, true));
    layout->addWidget(_auto_connect);

    auto* heading = new QLabel(QStringLiteral("Rodzaj faktur do pobierania:"), page);
    heading->setStyleSheet(QStringLiteral("font-weight: bold; margin-top: 8px;"));
    layout->addWidget(heading);
    QStringList ticked;
    const Json stored = _config.get(setting_key::ksef_subject_types);
    if (stored.is_array())
        for (const Json& t : stored)
            if (t.is_string())
                ticked << qstr(t.get<std::string>());
    if (ticked.isEmpty())
        ticked = {QStringLiteral("Subject2"), QStringLiteral("Subject3")};
    for (int i = 0; i < 3; ++i) {
        _subject_boxes[i] = new QCheckBox(QString::fromUtf8(SUBJECT_TEXTS[i]), page);
        _subject_boxes[i]->setChecked(ticked.contains(QLatin1String(SUBJECT_TYPES[i])));
        connect(_subject_boxes[i], &QCheckBox::toggled, this, &CertificateWizardDialog::_on_subject_type_changed);
        layout->addWidget(_subject_boxes[i]);
    }
    _subject_warning = new QLabel(QStringLiteral("Wybierz przynajmniej jeden rodzaj faktur"), page);
    _subject_warning->setStyleSheet(QStringLiteral("color: #ef4444; font-size: 11px;"));
    _subject_warning->hide();
    layout->addWidget(_subject_warning);
    auto* note =
        muted_line(QStringLiteral("ℹ️ Hasło certyfikatu zostanie zaszyfrowane i powiązane z tym komputerem.\n"
                                  "Nie będzie przechowywane w postaci jawnej."),
                   11, page);
    note->setStyleSheet(note->styleSheet() + QStringLiteral(" margin-top: 12px;"));
    layout->addWidget(note);
    layout->addStretch();
    return page;
}

void CertificateWizardDialog::_update_navigation()
{
    const int step = current_step();
    _title->setText(QString::fromUtf8(STEP_TITLES[step]));
    _step_line->setText(QStringLiteral("Krok %1 z %2").arg(step + 1).arg(STEP_COUNT));
    _back_button->setVisible(step > 0);
    _next_button->setText(step == STEP_COUNT - 1 ? QStringLiteral("💾 Zapisz i połącz") : QStringLiteral("Dalej →"));
    _env_label->setText(QStringLiteral("Środowisko: %1").arg(environment_text()));
}

void CertificateWizardDialog::_go_back()
{
    if (current_step() > 0) {
        _stack->setCurrentIndex(current_step() - 1);
        _update_navigation();
    }
}

void CertificateWizardDialog::_go_next()
{
    const int step = current_step();
    if (step == STEP_COUNT - 1) {
        if (std::none_of(std::begin(_subject_boxes), std::end(_subject_boxes),
                         [](QCheckBox* b) { return b->isChecked(); })) {
            _ui.warn(this, QStringLiteral("Rodzaj faktur"),
                     QStringLiteral("Wybierz przynajmniej jeden rodzaj faktur do pobierania."));
            return;
        }
        _save_config();
        accept();
        return;
    }
    if (!_validate_current_step())
        return;
    if (step == 3)
        _update_summary();
    _stack->setCurrentIndex(step + 1);
    _update_navigation();
}

bool CertificateWizardDialog::_validate_current_step()
{
    switch (current_step()) {
    case 0: {
        const QString nip = _nip_edit->text().trimmed();
        if (!ksef::validate_nip(nip)) {
            _ui.warn(this, QStringLiteral("NIP"), QStringLiteral("Podaj prawidłowy NIP (10 cyfr)"));
            return false;
        }
        if (!_validate_nip_checksum(nip)) {
            _ui.warn(this, QStringLiteral("Nieprawidłowy NIP"),
                     QStringLiteral("NIP %1 ma błędną cyfrę kontrolną.\n\nSprawdź poprawność wpisanego numeru NIP.")
                         .arg(nip));
            return false;
        }
        _nip = nip;
        return true;
    }
    case 1:
        if (!_cert_path || !QFileInfo(*_cert_path).isFile()) {
            _ui.warn(this, QStringLiteral("Certyfikat"), QStringLiteral("Wybierz plik certyfikatu"));
            return false;
        }
        return true;
    case 2: {
        if (!_key_path || !QFileInfo(*_key_path).isFile()) {
            _ui.warn(this, QStringLiteral("Klucz prywatny"), QStringLiteral("Wybierz plik klucza prywatnego"));
            return false;
        }
        try {
            CertificateManager(_cert_path.value_or(QString()), *_key_path, _password).load();
        } catch (const CertificateError& e) {
            if (wants_password(e.text().toLower(), *_key_path)) {
                _ui.warn(this, QStringLiteral("Klucz prywatny — wymagane hasło"),
                         QStringLiteral("Klucz prywatny jest zaszyfrowany.\n\n"
                                        "Wpisz hasło w polu 'Hasło klucza prywatnego' i spróbuj ponownie."));
                _highlight_password_field(true);
                _password_edit->setFocus();
            } else {
                _ui.warn(this, QStringLiteral("Klucz prywatny"),
                         QStringLiteral("Nie udało się odczytać klucza prywatnego.\n\n"
                                        "Sprawdź czy wybrałeś właściwy plik (.key lub .pem)."));
            }
            return false;
        }
        return true;
    }
    case 3: {
        if (_test_passed)
            return true;
        Question q;
        q.title = QStringLiteral("Test połączenia");
        q.text = QStringLiteral("Test połączenia nie został wykonany lub nie powiódł się.\n\n"
                                "Czy chcesz kontynuować mimo to?");
        q.default_yes = false;
        return _ui.ask(this, q);
    }
    default:
        return true;
    }
}

void CertificateWizardDialog::_on_nip_changed(const QString& text)
{
    const QString nip = text.trimmed();
    _forget_test();
    if (nip.isEmpty())
        set_status(_nip_status, QString());
    else if (!ksef::validate_nip(nip))
        set_status(_nip_status, QStringLiteral("❌ NIP musi mieć 10 cyfr (format: [1-9]XX...X)"), RED);
    else if (!_validate_nip_checksum(nip))
        set_status(_nip_status, QStringLiteral("❌ NIP ma błędną cyfrę kontrolną"), RED);
    else
        set_status(_nip_status, QStringLiteral("✅ NIP poprawny"), GREEN);
}

QString CertificateWizardDialog::_choose_file(const QString& title, const QString& start, const QString& filter)
{
    FileChoice choice;
    choice.title = title;
    choice.start = start;
    choice.filter = filter;
    const QStringList chosen = _ui.choose_open_files(this, choice);
    return chosen.isEmpty() ? QString() : chosen.constFirst();
}

void CertificateWizardDialog::_on_cert_dropped(const QString& path)
{
    if (_cert_path != path)
        _forget_test();
    _cert_path = path;
    if (_validate_cert())
        QTimer::singleShot(500, this, &CertificateWizardDialog::_auto_advance_from_cert);
}

void CertificateWizardDialog::_browse_cert()
{
    const QString path = _choose_file(QStringLiteral("Wybierz certyfikat"), QDir::homePath(),
                                      QStringLiteral("Certyfikaty (*.crt *.pem *.cer);;Wszystkie pliki (*)"));
    if (path.isEmpty())
        return;
    _cert_zone->set_file(path);
    _on_cert_dropped(path);
}

void CertificateWizardDialog::_auto_advance_from_cert()
{
    if (current_step() == 1)
        _go_next();
}

bool CertificateWizardDialog::_validate_cert()
{
    try {
        CertificateManager manager(_cert_path.value_or(QString()), QString());
        manager._load_certificate();
        const CertificateSubjectInfo subject = manager.get_subject_info();
        const auto date = [&](const char* key) {
            const QString v = subject.value(QLatin1String(key));
            return v.isEmpty() ? QStringLiteral("N/A") : v.left(10);
        };
        const QString issuer = subject.value(QStringLiteral("issuer_CN"));
        _cert_info->setText(QStringLiteral("Podmiot: %1\nWystawca: %2\nWażność: %3 — %4\nFingerprint: %5...")
                                .arg(subject_common_name(subject, QStringLiteral("N/A")),
                                     issuer.isEmpty() ? QStringLiteral("N/A") : issuer, date("not_before"),
                                     date("not_after"), manager.get_fingerprint_sha256().left(16)));
        if (manager.is_valid()) {
            set_status(_cert_status, QStringLiteral("✅ Certyfikat ważny"), GREEN);
            return true;
        }
        set_status(_cert_status, QStringLiteral("⚠️ Certyfikat wygasł lub jeszcze nie jest ważny"), AMBER);
        return false;
    } catch (const std::exception& e) {
        _cert_info->clear();
        set_status(_cert_status, QStringLiteral("❌ Błąd: %1").arg(QString::fromUtf8(e.what())), RED);
        return false;
    }
}

void CertificateWizardDialog::_on_key_dropped(const QString& path)
{
    if (_key_path != path)
        _forget_test();
    _key_path = path;
    _validate_key();
    if (_password.isEmpty()) {
        _highlight_password_field(true);
        _password_edit->setFocus();
    }
}

void CertificateWizardDialog::_browse_key()
{
    const QString start = _cert_path ? QFileInfo(*_cert_path).absolutePath() : QDir::homePath();
    const QString path = _choose_file(QStringLiteral("Wybierz klucz prywatny"), start,
                                      QStringLiteral("Klucze (*.key *.pem);;Wszystkie pliki (*)"));
    if (path.isEmpty())
        return;
    _key_zone->set_file(path);
    _on_key_dropped(path);
}

void CertificateWizardDialog::_on_password_changed(const QString& text)
{
    _password = text;
    _forget_test();
    if (!text.isEmpty())
        _highlight_password_field(false);
    if (_key_path)
        _validate_key();
}

void CertificateWizardDialog::_toggle_password_visibility(bool on)
{
    _password_edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    _eye_button->setIcon(
        _create_segoe_icon(QString::fromUtf8(EYE_GLYPH), on ? QStringLiteral("#3b82f6") : QStringLiteral("#94a3b8")));
}

void CertificateWizardDialog::_highlight_password_field(bool on)
{
    if (on) {
        _password_label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold; color: #dc2626;"));
        _password_edit->setStyleSheet(
            QStringLiteral("QLineEdit { border: 2px solid #dc2626; border-radius: 4px; padding: 4px; }"));
        _password_edit->setPlaceholderText(QStringLiteral("⚠️ Wpisz hasło klucza prywatnego!"));
    } else {
        _password_label->setStyleSheet(QStringLiteral("font-size: 13px;"));
        _password_edit->setStyleSheet(QString());
        _password_edit->setPlaceholderText(QStringLiteral("Hasło (jeśli klucz jest zaszyfrowany)..."));
    }
}

void CertificateWizardDialog::_validate_key()
{
    if (!_key_path || !_cert_path)
        return;
    try {
        CertificateManager(*_cert_path, *_key_path, _password).load();
        set_status(_key_status, QStringLiteral("✅ Klucz pasuje do certyfikatu"), GREEN);
    } catch (const CertificateError& e) {
        const QString lower = e.text().toLower();
        if (lower.contains(QLatin1String("match"))) {
            set_status(_key_status, QStringLiteral("❌ Klucz nie pasuje do certyfikatu"), RED);
        } else if (wants_password(lower, *_key_path)) {
            set_status(_key_status, QStringLiteral("🔑 Klucz jest zaszyfrowany — wpisz hasło poniżej"), AMBER, true);
            _highlight_password_field(true);
            _password_edit->setFocus();
        } else {
            set_status(_key_status, QStringLiteral("❌ Nie udało się odczytać klucza"), RED);
        }
    }
}

void CertificateWizardDialog::_forget_test()
{
    _test_passed = false;
    if (_test_result)
        _test_result->clear();
}

void CertificateWizardDialog::_run_test()
{
    _test_button->setEnabled(false);
    _test_result->clear();
    _test_passed = false;
    _update_navigation();
    _test_thread = new CertTestThread(_cert_path.value_or(QString()), _key_path.value_or(QString()), _password,
                                      _nip_edit->text().trimmed(), _environment,
                                      ksef_client_options(_config, _environment), test_session_timing);
    // The run may outlast the wizard: the thread deletes itself and its results stop with the wizard.
    CertTestThread* thread = _test_thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QObject::destroyed, this, [this, thread] {
        if (_test_thread == thread)
            _test_thread = nullptr;
    });
    connect(thread, &CertTestThread::step_progress, this, &CertificateWizardDialog::_on_test_step);
    connect(thread, qOverload<bool, const QString&>(&CertTestThread::finished), this,
            &CertificateWizardDialog::_on_test_finished);
    thread->start();
}

void CertificateWizardDialog::_on_test_step(const QString& message)
{
    _test_progress->setText(QStringLiteral("⏳ %1").arg(message));
}

void CertificateWizardDialog::_on_test_finished(bool success, const QString& detail)
{
    _test_button->setEnabled(true);
    _test_progress->clear();
    if (success)
        set_status(_test_result, QStringLiteral("✅ Test zakończony pomyślnie!\n%1").arg(detail), GREEN, true);
    else
        set_status(_test_result, QStringLiteral("❌ Test nieudany:\n%1").arg(detail), RED);
    _test_passed = success;
}

void CertificateWizardDialog::_update_summary()
{
    _sum_nip->setText(_nip_edit->text().trimmed());
    QString name = QStringLiteral("N/A");
    try {
        CertificateManager manager(_cert_path.value_or(QString()), QString());
        manager._load_certificate();
        name = subject_common_name(manager.get_subject_info(), name);
    } catch (const std::exception&) {
    }
    _sum_cert->setText(name);
    _sum_env->setText(environment_text());
    _sum_test->setText(_test_passed ? QStringLiteral("✅ Pomyślny") : QStringLiteral("⚠️ Pominięty"));
}

void CertificateWizardDialog::_on_subject_type_changed()
{
    _subject_warning->setVisible(std::none_of(std::begin(_subject_boxes), std::end(_subject_boxes),
                                              [](QCheckBox* b) { return b->isChecked(); }));
}

void CertificateWizardDialog::_save_config()
{
    _config.set(setting_key::ksef_cert_path, _cert_path.value_or(QString()));
    _config.set(setting_key::ksef_key_path, _key_path.value_or(QString()));
    const QString nip = _nip_edit->text().trimmed();
    _config.add_nip(nip);
    _config.set_active_nip(nip);
    _config.set(setting_key::ksef_polling_minutes, _polling->value());
    _config.set(setting_key::ksef_auto_connect, _auto_connect->isChecked());
    Json types = Json::array();
    for (int i = 0; i < 3; ++i)
        if (_subject_boxes[i]->isChecked())
            types.push_back(SUBJECT_TYPES[i]);
    _config.set(setting_key::ksef_subject_types, types);
    _save_cert_password();
    qCInfo(lcKsefWizard) << "KSeF wizard config saved";
}

void CertificateWizardDialog::_save_cert_password()
{
    // Always written: an empty password records a key without one, and no password of an earlier
    // certificate is left standing for this one.
    const QString error = save_cert_password(_config, _cert_path.value_or(QString()), _password);
    if (error.isEmpty())
        qCInfo(lcKsefWizard) << "Certificate password saved (encrypted)";
    else
        qCWarning(lcKsefWizard).noquote() << "Could not save cert password:" << error;
}

} // namespace mirelund
