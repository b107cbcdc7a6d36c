/*
 * Builds a modal, read-only dialog that reports the KSeF connection state: a coloured status
 * block, then a "Połączenie" section and a "Synchronizacja" section of label/value rows. Values
 * come from the optional session info when it is present, otherwise from settings, plus the last
 * sync result kept in config and the database's count of online invoices. Every row goes through
 * _add_row, which records its label widget, value widget and colour in _rows. _align_row_labels
 * runs last, once all rows exist. row_value, row_color and status_text read the built widgets back
 * by label text.
 */
#include "gui/ksef/connection_info_dialog.h"

#include "database/db_manager.h"
#include "ksef/ksef_environments.h"
#include "ksef/ksef_time.h"
#include "ksef/sync_bookmarks.h"
#include "utils/config_manager.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcConnInfo, "Mirelund.gui.ksef_connection_info")

namespace mirelund {

namespace {

const QString NONE = QStringLiteral("—");
// Used for the status border and dot whenever the session info gives no colour, including when
// there is no session info at all.
const QString OFFLINE_COLOR = QStringLiteral("#ef4444");
// The narrowest the label column gets; _add_row fixes each label at this width and
// _align_row_labels may widen all of them together.
constexpr int ROW_LABEL_WIDTH = 180;

// A setting that holds a non-empty text; anything else counts as unset.
QString text_setting(const ConfigManager& config, const char* key)
{
    const Json value = config.get(key);
    return value.is_string() ? json_text(value) : QString();
}

// One count of the last run's result; missing or not a whole number reads 0.
qint64 result_count(const Json& result, const char* key)
{
    const auto it = result.find(key);
    if (it == result.end() || !it->is_number())
        return 0;
    // Only whole, finite doubles below 1e15 in magnitude are converted, which keeps the cast
    // inside qint64's range: 12.0 reads 12, while 12.5, NaN or 1e16 read 0.
    if (it->is_number_float()) {
        const double value = it->get<double>();
        return std::isfinite(value) && std::trunc(value) == value && std::abs(value) < 1e15 ? static_cast<qint64>(value)
                                                                                            : 0;
    }
    // Unsigned values above LLONG_MAX are clamped rather than wrapped to a negative number, so
    // 2^64-1 reads 9223372036854775807.
    return it->is_number_unsigned() ? static_cast<qint64>(std::min<quint64>(it->get<quint64>(), LLONG_MAX))
                                    : it->get<qint64>();
}

// Tries the long attribute name, then the short one; QMap::value gives an empty string for a
// missing key, so missing and empty are treated alike. No subject, or both empty, gives NONE.
QString first_present(const std::optional<QMap<QString, QString>>& subject, const char* key, const char* fallback)
{
    if (!subject)
        return NONE;
    for (const char* k : {key, fallback}) {
        const QString value = subject->value(QString::fromLatin1(k));
        if (!value.isEmpty())
            return value;
    }
    return NONE;
}

} // namespace

KSeFConnectionInfoDialog::KSeFConnectionInfoDialog(std::optional<KSeFConnectionInfo> session_info,
                                                   ConfigManager& config, DatabaseManager* db_manager,
                                                   const ThemePalette& palette, QWidget* parent)
    : QDialog(parent), _info(std::move(session_info)), _config(config), _db(db_manager), _palette(palette)
{
    setWindowTitle(QStringLiteral("Informacje o połączeniu KSeF"));
    setMinimumWidth(500);
    setModal(true);
    _setup_ui();
    adjustSize();
}

void KSeFConnectionInfoDialog::_setup_ui()
{
    // Qt style sheets write the namespace separator of a class name as "--". Labels are made
    // transparent so the frame backgrounds show through them.
    setStyleSheet(QStringLiteral("mirelund--KSeFConnectionInfoDialog { background-color: %1; }"
                                 "QLabel { background: transparent; border: none; }")
                      .arg(_palette.bg_main));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->setContentsMargins(24, 20, 24, 20);

    auto* heading = new QLabel(QStringLiteral("Informacje o połączeniu KSeF"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: %1;").arg(_palette.text_primary));
    layout->addWidget(heading);

    _add_status_block(layout);

    auto [conn_frame, conn_layout] = _make_section(QStringLiteral("connFrame"), QStringLiteral("Połączenie"));
    _add_connection_rows(conn_layout);
    layout->addWidget(conn_frame);

    auto [sync_frame, sync_layout] = _make_section(QStringLiteral("syncFrame"), QStringLiteral("Synchronizacja"));
    _add_sync_rows(sync_layout);
    layout->addWidget(sync_frame);

    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    close->setFixedWidth(100);
    close->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; "
                                        "border-radius: 6px; padding: 8px 16px; font-weight: bold; }"
                                        "QPushButton:hover { background-color: %3; }")
                             .arg(_palette.primary, _palette.text_inverse, _palette.primary_hover));
    // Closing is the only way this dialog finishes, and it always accepts.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Must come after every row in both sections has been added, since it only sees what is
    // already in _rows.
    _align_row_labels();
}

void KSeFConnectionInfoDialog::_align_row_labels()
{
    // 180 px holds every label in the usual UI font; a wider font gets the room it needs, the same in every
    // row so that the values stay in one column.
    int width = ROW_LABEL_WIDTH;
    for (const Row& row : std::as_const(_rows)) {
        // Polishing first applies the 13px style-sheet font, so the measurement uses the font
        // actually drawn. For example, a label that measures 200 px makes every label 204 px wide.
        row.label->ensurePolished();
        width = std::max(width, row.label->fontMetrics().horizontalAdvance(row.label->text()) + 4);
    }
    for (const Row& row : std::as_const(_rows))
        row.label->setFixedWidth(width);
}

void KSeFConnectionInfoDialog::_add_status_block(QVBoxLayout* layout)
{
    // Counts as online only when session info exists and reports authentication.
    const bool online = _info && _info->is_authenticated;
    _status_color = _info && !_info->color.isEmpty() ? _info->color : OFFLINE_COLOR;
    const QString name = _info && !_info->text.isEmpty() ? _info->text : QStringLiteral("KSeF Offline");
    QString detail = _info ? _info->detail : QStringLiteral("Brak połączenia");
    // Without session info the detail always reads "Brak połączenia". With session info but an
    // empty detail, an offline state gets that text, while an online one stays empty and gets no
    // detail label.
    if (detail.isEmpty() && !online)
        detail = QStringLiteral("Brak połączenia");

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("statusFrame"));
    frame->setStyleSheet(QStringLiteral("QFrame#statusFrame { background-color: %1; border: 2px solid %2; "
                                        "border-radius: 8px; }")
                             .arg(_palette.bg_card, _status_color));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(16, 12, 16, 12);
    auto* dot = new QLabel(QStringLiteral("●"), frame);
    dot->setFixedWidth(28);
    dot->setStyleSheet(QStringLiteral("font-size: 22px; color: %1;").arg(_status_color));
    row->addWidget(dot);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    _status_name = new QLabel(name, frame);
    _status_name->setStyleSheet(
        QStringLiteral("font-size: 15px; font-weight: bold; color: %1;").arg(_palette.text_primary));
    column->addWidget(_status_name);
    // _status_detail stays null when there is no detail, and status_detail() then returns an empty
    // string.
    if (!detail.isEmpty()) {
        _status_detail = new QLabel(detail, frame);
        _status_detail->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(_palette.text_secondary));
        column->addWidget(_status_detail);
    }
    row->addLayout(column);
    row->addStretch();
    layout->addWidget(frame);
}

std::pair<QFrame*, QVBoxLayout*> KSeFConnectionInfoDialog::_make_section(const QString& object_name,
                                                                         const QString& title)
{
    auto* frame = new QFrame(this);
    frame->setObjectName(object_name);
    // The #name selector keeps this border and radius off child QFrames, such as the separator
    // line in the sync section.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3; "
                                        "border-radius: 8px; }")
                             .arg(object_name, _palette.bg_card, _palette.border_medium));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    auto* heading = new QLabel(title, frame);
    heading->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold; color: %1; margin-bottom: 4px;")
                               .arg(_palette.text_secondary));
    layout->addWidget(heading);
    return {frame, layout};
}

void KSeFConnectionInfoDialog::_add_row(QVBoxLayout* layout, const QString& label, const QString& value,
                                        const QString& color)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* label_widget = new QLabel(label);
    label_widget->setFixedWidth(ROW_LABEL_WIDTH);
    label_widget->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(_palette.text_secondary));
    const QString value_color = color.isEmpty() ? _palette.text_primary : color;
    auto* value_widget = new QLabel(value);
    // Plain text makes values from the session or settings show literally instead of being read as
    // rich text. Being selectable lets them be copied.
    value_widget->setTextFormat(Qt::PlainText);
    value_widget->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value_widget->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold; color: %1;").arg(value_color));
    row->addWidget(label_widget);
    row->addWidget(value_widget, 1);
    layout->addLayout(row);
    // Stores the colour actually used, so row_color gives the primary text colour rather than an
    // empty string for rows given no colour.
    _rows.append({label_widget, value_widget, value_color});
}

void KSeFConnectionInfoDialog::_add_connection_rows(QVBoxLayout* layout)
{
    const bool online = _info && _info->is_authenticated;

    // The session's environment wins over the setting; env_label turns the raw value into the
    // shown text.
    const QString environment = _info ? _info->environment : text_setting(_config, setting_key::ksef_environment);
    _add_row(layout, QStringLiteral("Środowisko:"), env_label(environment));

    // NIP priority: the session's NIP, then the one from get_run_nip, then the ksef_nip setting. "
    // (aktywny)" is appended only when online.
    QString nip;
    if (_info)
        nip = _info->nip;
    else if (const auto active = get_run_nip(_config))
        nip = *active;
    else
        nip = text_setting(_config, setting_key::ksef_nip);
    _add_row(layout, QStringLiteral("NIP:"), nip.isEmpty() ? NONE : online ? nip + QStringLiteral(" (aktywny)") : nip);

    // The certificate subject comes only from the session, so without one both "Firma" and
    // "Użytkownik" show NONE.
    const auto& subject = _info ? _info->cert_subject : std::nullopt;
    _add_row(layout, QStringLiteral("Firma:"), first_present(subject, "organizationName", "O"));
    _add_row(layout, QStringLiteral("Użytkownik:"), first_present(subject, "commonName", "CN"));

    // A "since" value that read_ksef_time cannot parse shows NONE rather than raw text.
    const auto since = _info && _info->since ? read_ksef_time(*_info->since) : std::nullopt;
    _add_row(layout, QStringLiteral("Połączono:"), since ? sync_time_display(*since) : NONE);

    // The NIP count row appears only when more than one NIP is configured.
    const qsizetype nip_count = _config.get_nip_list().size();
    if (nip_count > 1)
        _add_row(layout, QStringLiteral("Skonfigurowane NIPy:"), QString::number(nip_count));
}

void KSeFConnectionInfoDialog::_add_sync_rows(QVBoxLayout* layout)
{
    _add_row(layout, QStringLiteral("Ostatnia sync:"), _get_last_sync_display());

    const Json result = _config.get(setting_key::ksef_last_sync_result);
    // Count rows appear only for a non-empty JSON object. The errors row turns the danger colour
    // as soon as there is one error.
    if (result.is_object() && !result.empty()) {
        const auto count = [&result](const char* key) { return QString::number(result_count(result, key)); };
        _add_row(layout, QStringLiteral("Znalezione:"), count("total_found"));
        _add_row(layout, QStringLiteral("Pobrane (nowe):"), count("downloaded"));
        _add_row(layout, QStringLiteral("Pominięte:"), count("skipped"));
        const qint64 errors = result_count(result, "errors");
        _add_row(layout, QStringLiteral("Błędy:"), QString::number(errors), errors > 0 ? _palette.danger : QString());
    }

    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(_palette.border_medium));
    layout->addWidget(line);

    // Always shown; reads 0 when there is no database or the query fails.
    _add_row(layout, QStringLiteral("Dokumentów z KSeF (ogółem):"), QString::number(_online_invoice_count()));
}

QString KSeFConnectionInfoDialog::_get_last_sync_display() const
{
    const auto newest = newest_sync_time(_config);
    return newest ? sync_time_display(*newest) : QStringLiteral("Nigdy");
}

qint64 KSeFConnectionInfoDialog::_online_invoice_count() const
{
    if (!_db)
        return 0;
    // A failed count is only logged and shown as 0, so the dialog still opens.
    const auto count = _db->get_online_invoice_count();
    if (!count) {
        qCWarning(lcConnInfo).noquote() << "Online invoice count failed:" << count.error;
        return 0;
    }
    return count.value;
}

// Matches the exact label text, colon included, and returns the first match; nullptr makes
// row_value and row_color return empty strings.
const KSeFConnectionInfoDialog::Row* KSeFConnectionInfoDialog::_row(const QString& label) const
{
    for (const Row& row : _rows)
        if (row.label->text() == label)
            return &row;
    return nullptr;
}

QString KSeFConnectionInfoDialog::row_value(const QString& label) const
{
    const Row* row = _row(label);
    return row ? row->value->text() : QString();
}

QString KSeFConnectionInfoDialog::row_color(const QString& label) const
{
    const Row* row = _row(label);
    return row ? row->color : QString();
}

QString KSeFConnectionInfoDialog::status_text() const
{
    // _status_name is always created by _add_status_block during construction, so it is never null
    // here.
    return _status_name->text();
}

QString KSeFConnectionInfoDialog::status_detail() const
{
    return _status_detail ? _status_detail->text() : QString();
}

} // namespace mirelund
