/*
 * Builds the KSeF settings tab: checkboxes for the invoice subject types to download, plus the
 * auto-connect option and the polling interval, all read from the ConfigManager in the shared
 * context. A read-only status group describes the session record passed to the constructor; it is
 * drawn once in _build and never refreshed. status_value finds the status labels again by the
 * object names they were given when made. save() writes the subject types, the auto-connect option
 * and the interval back to config.
 */
#include "gui/settings/ksef_tab.h"

#include "gui/themes.h"
#include "ksef/ksef_environments.h"
#include "ksef/ksef_time.h"
#include "utils/config_manager.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace mirelund {

namespace {

// Shown for a missing NIP or for a connection time that cannot be read.
const QString NONE = QStringLiteral("—");
// Object name of the headline label, which status_value looks up when given an empty row label.
const QString HEADLINE = QStringLiteral("status_headline");

// Names each value label after its row label, so "Środowisko:" becomes "value Środowisko:" and
// status_value can find it.
QString value_name(const QString& row_label)
{
    return QStringLiteral("value ") + row_label;
}

// The stored subject types; the built-in pair when the key is absent or holds no list.
QStringList stored_subject_types(const ConfigManager& config)
{
    // Non-string entries are dropped; the strings that remain are matched by exact text against
    // SUBJECT_TYPES.
    const Json stored = config.get(setting_key::ksef_subject_types, Json::array({"Subject2", "Subject3"}));
    QStringList types;
    if (stored.is_array())
        for (const Json& t : stored)
            if (t.is_string())
                types << json_text(t);
    return types;
}

} // namespace

const QStringList KsefTab::SUBJECT_TYPES{QStringLiteral("Subject1"), QStringLiteral("Subject2"),
                                         QStringLiteral("Subject3")};

KsefTab::KsefTab(SettingsTabContext& context, const std::optional<KSeFConnectionInfo>& info, QObject* parent)
    : SettingsTab(parent), _ctx(context)
{
    _build(info);
    _install_wheel_forwarder(_page);
}

QWidget* KsefTab::page()
{
    return _page;
}

void KsefTab::_build(const std::optional<KSeFConnectionInfo>& info)
{
    QVBoxLayout* column = nullptr;
    _page = make_settings_page(&column);
    const ConfigManager& config = _ctx.config;

    auto* subjects = new QGroupBox(QStringLiteral("Rodzaj faktur do pobierania"));
    auto* subjects_layout = new QVBoxLayout(subjects);
    const QStringList stored = stored_subject_types(config);
    const QString texts[] = {QStringLiteral("Wystawione przeze mnie (sprzedaż)"),
                             QStringLiteral("Wystawione na mój NIP (zakup)"),
                             QStringLiteral("Odbieraj jako Podmiot3 (odbiorca)")};
    // The box at index i stands for SUBJECT_TYPES[i] and texts[i], and save relies on
    // _subject_boxes keeping that order.
    for (int i = 0; i < SUBJECT_TYPES.size(); ++i) {
        auto* box = new QCheckBox(texts[i]);
        box->setChecked(stored.contains(SUBJECT_TYPES[i]));
        subjects_layout->addWidget(box);
        _subject_boxes << box;
    }
    column->addWidget(subjects);

    auto* automatic = new QGroupBox(QStringLiteral("Automatyczne pobieranie"));
    auto* form = new QFormLayout(automatic);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setSpacing(8);
    _auto_connect = new QCheckBox(QStringLiteral("Automatycznie łącz z KSeF przy starcie"));
    _auto_connect->setChecked(config.get_bool(setting_key::ksef_auto_connect, true));
    form->addRow(_auto_connect);
    _polling = new QSpinBox;
    // QSpinBox clamps setValue into this range, so a stored 2 shows as 5 and a stored 3000 as
    // 1440, and save then writes the clamped value.
    _polling->setRange(5, 1440);
    _polling->setSuffix(QStringLiteral(" min"));
    _polling->setToolTip(QStringLiteral("Interwał automatycznego pobierania nowych faktur (5–1440 min)"));
    _polling->setValue(config.get_int(setting_key::ksef_polling_minutes, 15)); // the spin box holds it in range
    form->addRow(QStringLiteral("Pobieraj co:"), _polling);
    column->addWidget(automatic);

    auto* status = new QGroupBox(QStringLiteral("Status połączenia"));
    // Kept so that status_value can later search the group's child labels.
    _status_group = status;
    auto* status_layout = new QVBoxLayout(status);
    _build_status(status_layout, info);
    column->addWidget(status);
    column->addStretch();
}

void KsefTab::_build_status(QBoxLayout* layout, const std::optional<KSeFConnectionInfo>& info)
{
    const ThemePalette& palette = _ctx.palette;
    // A record without is_authenticated is shown the same way as having no session at all.
    const bool online = info && info->is_authenticated;
    auto* headline = new QHBoxLayout;
    auto* dot = new QLabel(QStringLiteral("●"));
    auto* text = new QLabel;
    text->setObjectName(HEADLINE);
    headline->addWidget(dot);
    headline->addWidget(text, 1);
    layout->addLayout(headline);
    // Offline, only the headline is shown and no info rows exist, so status_value returns nullptr
    // for any row label.
    if (!online) {
        dot->setStyleSheet(QStringLiteral("color: %1;").arg(palette.text_tertiary));
        text->setText(QStringLiteral("Brak aktywnej sesji KSeF"));
        text->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(palette.text_tertiary));
        return;
    }
    dot->setFixedWidth(24);
    // An empty color or empty text in the record falls back to a fixed color and to "KSeF Online".
    dot->setStyleSheet(QStringLiteral("font-size: 18px; color: %1;")
                           .arg(info->color.isEmpty() ? QStringLiteral("#10b981") : info->color));
    text->setText(info->text.isEmpty() ? QStringLiteral("KSeF Online") : info->text);
    text->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold; color: %1;").arg(palette.text_primary));

    // The time as the session recorded it (UTC), not turned into local time.
    const std::optional<QDateTime> since = info->since ? read_ksef_time(*info->since) : std::nullopt;
    // These row labels are also the keys that status_value takes.
    _add_info_row(layout, QStringLiteral("Środowisko:"), env_label(info->environment), palette);
    _add_info_row(layout, QStringLiteral("Aktywny NIP:"), info->nip.isEmpty() ? NONE : info->nip, palette);
    _add_info_row(layout, QStringLiteral("Połączono od:"),
                  since ? since->toString(QStringLiteral("dd.MM.yyyy HH:mm")) : NONE, palette);
}

void KsefTab::_add_info_row(QBoxLayout* layout, const QString& label, const QString& value, const ThemePalette& palette)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* name = new QLabel(label);
    // A fixed name width keeps the values of all rows lined up in one column.
    name->setFixedWidth(120);
    name->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(palette.text_secondary));
    auto* shown = new QLabel(value);
    shown->setObjectName(value_name(label));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: bold; color: %1;").arg(palette.text_primary));
    row->addWidget(name);
    row->addWidget(shown, 1);
    layout->addLayout(row);
}

QLabel* KsefTab::status_value(const QString& row_label) const
{
    // findChild searches all descendants, and the labels in the nested row layouts are children of
    // the group widget, so each one is found by its object name.
    return _status_group->findChild<QLabel*>(row_label.isEmpty() ? HEADLINE : value_name(row_label));
}

bool KsefTab::save()
{
    Json types = Json::array();
    for (int i = 0; i < SUBJECT_TYPES.size(); ++i)
        if (_subject_boxes[i]->isChecked())
            types.push_back(ustr(SUBJECT_TYPES[i]));
    // An empty list is never stored: with no box checked, "Subject2" alone is saved; otherwise the
    // types follow the order of SUBJECT_TYPES.
    if (types.empty())
        types.push_back("Subject2");
    _ctx.config.set(setting_key::ksef_subject_types, types);
    _ctx.config.set(setting_key::ksef_auto_connect, _auto_connect->isChecked());
    _ctx.config.set(setting_key::ksef_polling_minutes, _polling->value());
    return true;
}

} // namespace mirelund
