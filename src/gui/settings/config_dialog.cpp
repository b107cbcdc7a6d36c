/*
 * Builds the settings dialog frame: four tabs share one SettingsTabContext, and "Zapisz" validates
 * and then saves every tab before accepting. A storage or e-mail factory that is empty or returns
 * null is replaced by a placeholder page, so every TabIndex always maps to a tab. The kept copy of
 * the request has its netdb_migrated callback replaced by one that emits the dialog's signal, and
 * that signal is wired to the caller's original callback.
 */
#include "gui/settings/config_dialog.h"

#include "gui/settings/general_tab.h"
#include "gui/settings/ksef_tab.h"
#include "gui/user_interaction.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

namespace mirelund {

Q_LOGGING_CATEGORY(lcConfigDialog, "Mirelund.gui.config_dialog")

namespace {

// Stands in for a tab whose module is not linked in: its title on an empty page; nothing to save.
class PlaceholderTab final : public SettingsTab
{
public:
    PlaceholderTab(const QString& title, QObject* parent) : SettingsTab(parent)
    {
        // make_settings_page sets column to the page's layout, which receives the title and a
        // stretch.
        QVBoxLayout* column = nullptr;
        _page = make_settings_page(&column);
        column->addWidget(new QLabel(title));
        column->addStretch();
        _install_wheel_forwarder(_page);
    }
    QWidget* page() override { return _page; }
    // Always succeeds, so _save_all never stops at a placeholder.
    bool save() override { return true; }

private:
    QScrollArea* _page;
};

} // namespace

ConfigDialog::ConfigDialog(ConfigManager& config, const ThemePalette& palette, const ConfigDialogRequest& request,
                           UserInteraction& ui, Services services, QWidget* parent)
    : QDialog(parent), _config(config), _palette(palette), _request(request), _ui(ui), _services(std::move(services))
{
    // The tabs announce a storage change through the request; the window hears it through the signal.
    if (request.netdb_migrated)
        connect(this, &ConfigDialog::netdb_migrated, this, request.netdb_migrated);
    // The original callback was connected just above, before it is overwritten here, so a tab
    // calling request().netdb_migrated reaches it once through the signal.
    _request.netdb_migrated = [this] { Q_EMIT netdb_migrated(); };
    // The tab-switch function reads _tabs only when called, so it works once _build_frame has
    // created the tab widget.
    _context = std::make_unique<SettingsTabContext>(
        SettingsTabContext{_config, _palette, this, _ui, [this](int index) { _tabs->setCurrentIndex(index); }});
    _build_frame();
}

ConfigDialog::~ConfigDialog() = default;

void ConfigDialog::_build_frame()
{
    setWindowTitle(QStringLiteral("Konfiguracja"));
    setModal(true);
    // Without a primary screen, 1280x800 is assumed. That gives min(680, 1200) by min(780, 680),
    // so 680x680; the minimum of 520x480 still applies on smaller screens.
    const QRect available = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                             : QRect(0, 0, 1280, 800);
    resize(qMin(680, available.width() - 80), qMin(780, available.height() - 120));
    setMinimumSize(520, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _tabs = new QTabWidget(this);
    _tabs->setObjectName(QStringLiteral("configTabs"));
    layout->addWidget(_tabs);

    // Built whole before the dialog shows, in tab order.
    _general = new GeneralTab(*_context, {_services.password_setup, _services.verify_password}, this);
    _tabs->addTab(_general->page(), QStringLiteral("Ogólne"));
    _storage = _make_tab(_services.storage_tab, QStringLiteral("Dane Aplikacji"));
    _ksef = new KsefTab(*_context, _request.ksef_info, this);
    _tabs->addTab(_ksef->page(), QStringLiteral("KSeF Online"));
    _email = _make_tab(_services.email_tab, QStringLiteral("Poczta e-mail"));
    // initial_tab is used as a plain index; it matches TabIndex because the tabs are added in that
    // order.
    _tabs->setCurrentIndex(_request.initial_tab);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(24, 8, 24, 16);
    bar->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), this);
    cancel->setObjectName(QStringLiteral("btnSecondary"));
    // autoDefault is off on both buttons, so pressing Enter in a tab's field does not press them.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(cancel);
    auto* save = new QPushButton(QStringLiteral("Zapisz"), this);
    save->setObjectName(QStringLiteral("btnSuccess"));
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, &ConfigDialog::_save_all);
    bar->addWidget(save);
    layout->addLayout(bar);
}

SettingsTab* ConfigDialog::_make_tab(const Services::TabFactory& factory, const QString& title)
{
    // An empty factory or one returning null both end in a placeholder, so the tab is never null.
    SettingsTab* tab = factory ? factory(*_context, this) : nullptr;
    if (!tab) {
        qCInfo(lcConfigDialog).noquote() << "Settings tab not available, placeholder shown: " + title;
        tab = new PlaceholderTab(title, this);
    }
    _tabs->addTab(tab->page(), title);
    return tab;
}

SettingsTab* ConfigDialog::tab(int index) const
{
    switch (index) {
    case TAB_GENERAL:
        return _general;
    case TAB_STORAGE:
        return _storage;
    case TAB_KSEF:
        return _ksef;
    case TAB_EMAIL:
        return _email;
    default:
        // Any index outside TabIndex gives null.
        return nullptr;
    }
}

QChar ConfigDialog::_question_pl(UserInteraction& ui, QWidget* parent, const QString& title, const QString& text,
                                 const QString& buttons, QChar default_letter)
{
    // Forwards to ui.choose, so the answer letter comes from the UserInteraction the caller
    // passes.
    return ui.choose(parent, title, text, buttons, default_letter);
}

void ConfigDialog::_save_all()
{
    // Only the e-mail tab refuses incomplete values; it shows itself and says why.
    for (SettingsTab* t : std::initializer_list<SettingsTab*>{_email, _general, _storage, _ksef})
        if (!t->validate())
            return;
    // Each save writes its keys at once; a failing one leaves what was written before and the dialog open.
    for (SettingsTab* t : std::initializer_list<SettingsTab*>{_general, _storage, _ksef, _email})
        if (!t->save())
            return;
    // Reached only when every tab validated and saved.
    accept();
}

} // namespace mirelund
