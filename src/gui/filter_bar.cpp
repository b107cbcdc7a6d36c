/*
 * Builds the invoice list's filter bar: a date range with shortcut calendars, three search fields,
 * a status combo and a clear button. It turns their state into a FilterState that can be saved as
 * JSON and later restored. Text edits restart a 300 ms single-shot timer, so filters_changed fires
 * once after typing stops; date and status changes emit it at once. Programmatic updates block
 * signals so they don't trigger a refilter. enable_jst_mode replaces the counterparty line edit
 * with an editable recipient combo and sets filter_kontrahent to null, so from then on every
 * method that reads or clears that field branches on _jst_mode.
 */
#include "gui/filter_bar.h"

#include "gui/glyph_icon.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextCharFormat>

namespace mirelund {

namespace {

// Zero-padded day, month and four-digit year separated by dots. The date edits display dates in
// this format and FilterState stores them in it, so saved date strings parse back in set_filters.
const char* const DATE_FORMAT = "dd.MM.yyyy";

// Draws an open V, 8 px wide and 5 px tall, centred 16 px from the right edge. On a 150x30 widget,
// cx is 134 and cy is 15, so the points are (130,12.5), (134,17.5) and (138,12.5). It runs after
// the base paint, so the V sits on top of the widget.
void paint_chevron(QWidget* w)
{
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(QStringLiteral("#64748b")), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double cx = w->width() - 16;
    const double cy = w->height() / 2.0;
    QPainterPath v;
    v.moveTo(cx - 4, cy - 2.5);
    v.lineTo(cx, cy + 2.5);
    v.lineTo(cx + 4, cy - 2.5);
    p.drawPath(v);
}

// The grey colour set here only lasts until update_palette restyles the separator with the theme
// border colour.
QFrame* vertical_separator(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::VLine);
    f->setStyleSheet(QStringLiteral("color: #e2e8f0;"));
    return f;
}

// Returns an empty string when the JSON is not an object, lacks the key or holds a non-string
// there. Callers can therefore treat "absent" and "empty" alike.
QString j_text(const Json& map, const char* key)
{
    return map.is_object() && map.contains(key) && map[key].is_string() ? qstr(map[key].get<std::string>()) : QString();
}

// text is the label shown in the combo and value is the item data that FilterState.status carries.
// glyph is a character code passed to _create_segoe_icon together with color.
struct StatusItem
{
    const char* text;
    const char* value;
    char16_t glyph;
    const char* color;
};

// The order here is the combo order. Index 0, "all", is what clear_filters, set_status and
// refresh_custom_statuses fall back to.
const StatusItem FIXED_STATUS_ITEMS[] = {
    {"Wszystkie", "all", 0xE71D, "#64748b"},
    {"Nowe", "new", 0xE00A, "#ef4444"},
    {"Wydrukowane", "printed", 0xE749, "#22c55e"},
    {"Wysłane", "emailed", 0xE715, "#3b82f6"},
    {"Niewydrukowane", "not_printed", 0xE749, "#94a3b8"},
    {"Niewysłane", "not_emailed", 0xE715, "#94a3b8"},
    {"Brak odbiorcy", "no_recipient_status", 0xE748, "#ef4444"},
    {"Odbiorca wirtualny", "virtual_recipient_status", 0xE716, "#f59e0b"},
};

} // namespace

// Every field is written as a string, including the dates in DATE_FORMAT.
Json FilterState::to_json() const
{
    return Json{{"date_from", ustr(date_from)},   {"date_to", ustr(date_to)}, {"number", ustr(number)},
                {"kontrahent", ustr(kontrahent)}, {"nip", ustr(nip)},         {"recipient_mode", ustr(recipient_mode)},
                {"status", ustr(status)}};
}

// recipient_mode and status keep the values of a default FilterState when the JSON lacks them or
// holds empty strings. The text fields instead become empty.
FilterState FilterState::from_json(const Json& map)
{
    FilterState s;
    s.date_from = j_text(map, "date_from");
    s.date_to = j_text(map, "date_to");
    s.number = j_text(map, "number");
    s.kontrahent = j_text(map, "kontrahent");
    s.nip = j_text(map, "nip");
    if (const QString m = j_text(map, "recipient_mode"); !m.isEmpty())
        s.recipient_mode = m;
    if (const QString st = j_text(map, "status"); !st.isEmpty())
        s.status = st;
    return s;
}

// Both chevron subclasses paint the base widget first and then draw the V over it.
void ComboBoxWithChevron::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    paint_chevron(this);
}

void DateEditWithChevron::paintEvent(QPaintEvent* event)
{
    QDateEdit::paintEvent(event);
    paint_chevron(this);
}

// The role picks the extra shortcut: "from" gets a previous-month button and "to" gets a
// current-month button. Any other role gets only the first-day and today buttons. The stretch
// pushes the today button to the right edge.
CalendarWithShortcuts::CalendarWithShortcuts(QDateEdit* date_edit, const QString& role, QWidget* parent)
    : QCalendarWidget(parent), _date_edit(date_edit), _role(role)
{
    setGridVisible(false);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    setFirstDayOfWeek(Qt::Monday);
    setMinimumWidth(320);
    QTextCharFormat weekend;
    weekend.setForeground(QColor(QStringLiteral("#94a3b8")));
    QTextCharFormat workday;
    workday.setForeground(QColor(QStringLiteral("#64748b")));
    workday.setFontWeight(QFont::DemiBold);
    for (Qt::DayOfWeek d : {Qt::Monday, Qt::Tuesday, Qt::Wednesday, Qt::Thursday, Qt::Friday})
        setWeekdayTextFormat(d, workday);
    setWeekdayTextFormat(Qt::Saturday, weekend);
    setWeekdayTextFormat(Qt::Sunday, weekend);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(8, 2, 8, 8);
    row->setSpacing(6);
    auto button = [this, row](const QString& text, void (CalendarWithShortcuts::*action)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QStringLiteral("calShortcutBtn"));
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, action);
        row->addWidget(b);
        return b;
    };
    first_day_button = button(QStringLiteral("1. dzień"), &CalendarWithShortcuts::_select_first_day);
    if (role == QLatin1String("from"))
        month_button = button(QStringLiteral("<< Poprzedni m-c"), &CalendarWithShortcuts::_select_previous_month);
    else if (role == QLatin1String("to"))
        month_button = button(QStringLiteral("Bieżący m-c"), &CalendarWithShortcuts::_select_current_month);
    row->addStretch();
    today_button = button(QStringLiteral("Dzisiaj"), &CalendarWithShortcuts::_select_today);
    // The shortcut row is appended to the calendar's own layout only when that layout is a box
    // layout. Otherwise the buttons are created but never laid out.
    if (auto* box = qobject_cast<QBoxLayout*>(layout()))
        box->addLayout(row);
}

void CalendarWithShortcuts::_pick(const QDate& day)
{
    setSelectedDate(day);
    // The date edit's popup takes an activated day and closes.
    Q_EMIT activated(day);
}

void CalendarWithShortcuts::_select_first_day()
{
    const QDate t = today();
    _pick(QDate(t.year(), t.month(), 1));
}

void CalendarWithShortcuts::_select_today()
{
    _pick(today());
}

// For a day in March, first is 1 February and last is the day before 1 March, so leap years come
// out right. The range signal goes out before activated, so FilterBar sets both edits before the
// popup closes on the from date.
void CalendarWithShortcuts::_select_previous_month()
{
    const QDate t = today();
    const QDate this_month(t.year(), t.month(), 1);
    const QDate first = this_month.addMonths(-1);
    const QDate last = this_month.addDays(-1);
    setSelectedDate(first);
    Q_EMIT month_range_requested(first, last);
    Q_EMIT activated(first);
}

// For a day in April, first is 1 April and last is 1 May minus one day, 30 April. The to-calendar
// selects and activates the last day, because that is the edit it belongs to.
void CalendarWithShortcuts::_select_current_month()
{
    const QDate t = today();
    const QDate first(t.year(), t.month(), 1);
    const QDate last = first.addMonths(1).addDays(-1);
    setSelectedDate(last);
    Q_EMIT month_range_requested(first, last);
    Q_EMIT activated(last);
}

// The status combo is filled before its signal is connected, and update_palette runs last because
// it styles labels, separators and the clear button created above.
FilterBar::FilterBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("filterBar"));
    _debounce.setSingleShot(true);
    _debounce.setInterval(300);
    connect(&_debounce, &QTimer::timeout, this, &FilterBar::filters_changed);

    _layout = new QHBoxLayout(this);
    _layout->setSpacing(12);
    _layout->setContentsMargins(16, 12, 16, 12);

    const QDate today = QDate::currentDate();
    const QDate first(today.year(), today.month(), 1);
    // Each date edit gets its own shortcut calendar; setCalendarWidget makes the edit own it. A
    // month shortcut in either calendar sets both edits through _set_date_range.
    auto make_date = [this](const QDate& d, const QString& role) {
        auto* e = new DateEditWithChevron(d, this);
        e->setCalendarPopup(true);
        e->setMinimumWidth(150);
        e->setDisplayFormat(QString::fromLatin1(DATE_FORMAT));
        auto* calendar = new CalendarWithShortcuts(e, role);
        e->setCalendarWidget(calendar);
        connect(calendar, &CalendarWithShortcuts::month_range_requested, this, &FilterBar::_set_date_range);
        connect(e, &QDateEdit::dateChanged, this, &FilterBar::filters_changed);
        return e;
    };
    _from_label = new QLabel(QStringLiteral("Od:"), this);
    _to_label = new QLabel(QStringLiteral("Do:"), this);
    date_from = make_date(first, QStringLiteral("from"));
    date_to = make_date(first.addMonths(1).addDays(-1), QStringLiteral("to"));
    _layout->addWidget(_from_label);
    _layout->addWidget(date_from);
    _layout->addWidget(_to_label);
    _layout->addWidget(date_to);
    _sep1 = vertical_separator(this);
    _layout->addWidget(_sep1);

    filter_number = _search_field(QStringLiteral("Nr KSeF / Nr faktury..."), 160);
    filter_kontrahent = _search_field(QStringLiteral("Kontrahent/Odbiorca..."), 140);
    filter_nip = _search_field(QStringLiteral("NIP..."), 120);
    _layout->addWidget(filter_number);
    _layout->addWidget(filter_kontrahent);
    _layout->addWidget(filter_nip);
    _sep2 = vertical_separator(this);
    _layout->addWidget(_sep2);

    filter_status = new ComboBoxWithChevron(this);
    filter_status->setMinimumWidth(160);
    filter_status->setMaxVisibleItems(20);
    refresh_custom_statuses(Json::array(), Json::object());
    connect(filter_status, &QComboBox::currentIndexChanged, this, &FilterBar::filters_changed);
    _layout->addWidget(filter_status);

    _clear_btn = new QPushButton(this);
    _clear_btn->setObjectName(QStringLiteral("btnFilterClear"));
    _clear_btn->setToolTip(QStringLiteral("Wyczyść filtry"));
    _clear_btn->setCursor(Qt::PointingHandCursor);
    connect(_clear_btn, &QPushButton::clicked, this, &FilterBar::clear_filters);
    _layout->addWidget(_clear_btn);
    update_palette(THEME_LIGHT);
}

// Each setDate that changes a date emits dateChanged, which is wired to filters_changed. A month
// shortcut can therefore emit filters_changed twice.
void FilterBar::_set_date_range(const QDate& first, const QDate& last)
{
    date_from->setDate(first);
    date_to->setDate(last);
}

QLineEdit* FilterBar::_search_field(const QString& placeholder, int min_width)
{
    auto* e = new QLineEdit(this);
    e->setPlaceholderText(placeholder);
    e->setMinimumWidth(min_width);
    e->addAction(_create_segoe_icon(QString(QChar(0xE721)), QStringLiteral("#94a3b8"), 14), QLineEdit::LeadingPosition);
    // textChanged also fires on programmatic changes such as clear(), so clearing a field also
    // schedules a refilter through the timer.
    connect(e, &QLineEdit::textChanged, this, [this] { _debounce.start(); });
    return e;
}

// In JST mode, index 0 is the blank entry with null data. Clearing the edit text afterwards also
// drops any typed text that matched no item.
void FilterBar::_clear_search_fields()
{
    filter_number->clear();
    if (_jst_mode) {
        recipient_combo->setCurrentIndex(0);
        recipient_combo->clearEditText();
    } else {
        filter_kontrahent->clear();
    }
    filter_nip->clear();
}

QString FilterBar::_kontrahent_text() const
{
    return _jst_mode ? recipient_combo->currentText().trimmed() : filter_kontrahent->text();
}

// An empty status, as with no current item, is reported as "all". In JST mode, the
// "__NO_RECIPIENT__" entry yields no_recipient with an empty kontrahent. An index of 2 or more
// with real data is one of the named recipients, so it yields exact_recipient. Anything else,
// including free text, leaves the default mode and passes the text as kontrahent.
FilterState FilterBar::get_filters() const
{
    FilterState s;
    s.date_from = date_from->date().toString(QString::fromLatin1(DATE_FORMAT));
    s.date_to = date_to->date().toString(QString::fromLatin1(DATE_FORMAT));
    s.number = filter_number->text();
    s.nip = filter_nip->text();
    const QString status = filter_status->currentData().toString();
    s.status = status.isEmpty() ? QStringLiteral("all") : status;
    if (!_jst_mode) {
        s.kontrahent = filter_kontrahent->text();
        return s;
    }
    const QVariant data = recipient_combo->currentData();
    if (data.toString() == QLatin1String("__NO_RECIPIENT__")) {
        s.recipient_mode = QStringLiteral("no_recipient");
    } else if (recipient_combo->currentIndex() >= 2 && data.isValid() && !data.isNull()) {
        s.recipient_mode = QStringLiteral("exact_recipient");
        s.kontrahent = recipient_combo->currentText().trimmed();
    } else {
        s.kontrahent = recipient_combo->currentText().trimmed();
    }
    return s;
}

// Blocks the input widgets for the whole call; the blockers release when the vector is destroyed.
// Empty strings, unparsable dates and unknown statuses leave the current widget value in place
// rather than clearing it.
void FilterBar::set_filters(const FilterState& state)
{
    const QList<QObject*> silenced = {
        date_from,  date_to,       filter_number,
        filter_nip, filter_status, _jst_mode ? static_cast<QObject*>(recipient_combo) : filter_kontrahent};
    std::vector<QSignalBlocker> blockers;
    for (QObject* o : silenced)
        blockers.emplace_back(o);
    const QDate from = QDate::fromString(state.date_from, QString::fromLatin1(DATE_FORMAT));
    const QDate to = QDate::fromString(state.date_to, QString::fromLatin1(DATE_FORMAT));
    if (from.isValid())
        date_from->setDate(from);
    if (to.isValid())
        date_to->setDate(to);
    if (!state.number.isEmpty())
        filter_number->setText(state.number);
    if (!state.kontrahent.isEmpty()) {
        if (_jst_mode)
            recipient_combo->setEditText(state.kontrahent);
        else
            filter_kontrahent->setText(state.kontrahent);
    }
    if (!state.nip.isEmpty())
        filter_nip->setText(state.nip);
    const int idx = filter_status->findData(state.status);
    if (idx >= 0)
        filter_status->setCurrentIndex(idx);
}

// The explicit emit guarantees one filters_changed even when every widget already held its default
// value. Changed dates and status emit their own as well.
void FilterBar::clear_filters()
{
    const QDate today = QDate::currentDate();
    const QDate first(today.year(), today.month(), 1);
    date_from->setDate(first);
    date_to->setDate(first.addMonths(1).addDays(-1));
    _clear_search_fields();
    filter_status->setCurrentIndex(0);
    Q_EMIT filters_changed();
}

// Keeps the current selection across the rebuild by its data value and falls back to index 0 when
// that value is gone. The blocker keeps the rebuild from emitting currentIndexChanged.
void FilterBar::refresh_custom_statuses(const Json& custom_statuses, const Json& nowa_status)
{
    QSignalBlocker block(filter_status);
    QString current = filter_status->currentData().toString();
    if (current.isEmpty())
        current = QStringLiteral("all");
    filter_status->clear();
    for (const StatusItem& item : FIXED_STATUS_ITEMS) {
        QString glyph = QString(QChar(item.glyph));
        QString color = QString::fromLatin1(item.color);
        // Only the "new" item takes its glyph and colour from nowa_status, and each one is used
        // only when present and non-empty.
        if (QLatin1String(item.value) == QLatin1String("new")) {
            if (const QString g = j_text(nowa_status, "glyph"); !g.isEmpty())
                glyph = g;
            if (const QString c = j_text(nowa_status, "color"); !c.isEmpty())
                color = c;
        }
        filter_status->addItem(_create_segoe_icon(glyph, color, 18),
                               QStringLiteral("  ") + QString::fromUtf8(item.text), QString::fromLatin1(item.value));
    }
    // The separator is added whenever the array is non-empty, even if every entry is later
    // skipped.
    if (custom_statuses.is_array() && !custom_statuses.empty()) {
        filter_status->insertSeparator(filter_status->count());
        // Entries that are not objects or lack an integer id are skipped. For the rest, the item
        // data is "custom_" plus the id, so id 7 gives "custom_7". A missing glyph or colour falls
        // back to a fixed default.
        for (const Json& s : custom_statuses) {
            if (!s.is_object() || !s.contains("id") || !s["id"].is_number_integer())
                continue;
            const QString glyph = j_text(s, "glyph");
            const QString color = j_text(s, "color");
            filter_status->addItem(_create_segoe_icon(glyph.isEmpty() ? QString(QChar(0xE73E)) : glyph,
                                                      color.isEmpty() ? QStringLiteral("#64748b") : color, 18),
                                   QStringLiteral("  ") + j_text(s, "name"),
                                   QStringLiteral("custom_%1").arg(s["id"].get<int>()));
        }
    }
    const int idx = filter_status->findData(current);
    filter_status->setCurrentIndex(idx >= 0 ? idx : 0);
}

// An unknown value selects index 0. The blocker means no filters_changed is emitted.
void FilterBar::set_status(const QString& value)
{
    QSignalBlocker block(filter_status);
    const int idx = filter_status->findData(value);
    filter_status->setCurrentIndex(idx >= 0 ? idx : 0);
}

// Blocks the bar's own signals, so child changes relayed to filters_changed are not emitted while
// it resets. The dates are set to a fixed start day and today, and the status is set to the
// clicked card's type.
void FilterBar::reset_for_card_click(const QString& filter_type)
{
    QSignalBlocker block(this);
    date_from->setDate(QDate(2026, 2, 1));
    date_to->setDate(QDate::currentDate());
    _clear_search_fields();
    set_status(filter_type);
}

// A second call only refreshes the recipient list. The first call removes the line edit and puts
// the combo at the same layout position, carrying its text over.
void FilterBar::enable_jst_mode(const QStringList& recipient_names)
{
    if (_jst_mode) {
        refresh_recipients(recipient_names);
        return;
    }
    _jst_mode = true;
    const QString carried = filter_kontrahent->text();
    const int pos = _layout->indexOf(filter_kontrahent);
    _layout->removeWidget(filter_kontrahent);
    filter_kontrahent->deleteLater();
    filter_kontrahent = nullptr;

    // NoInsert keeps typed text from being added as items. textEdited fires only on user typing,
    // so the refresh below and setEditText don't start the timer. Picking an item emits
    // filters_changed at once.
    recipient_combo = new ComboBoxWithChevron(this);
    recipient_combo->setEditable(true);
    recipient_combo->setInsertPolicy(QComboBox::NoInsert);
    recipient_combo->setMinimumWidth(200);
    recipient_combo->setMaxVisibleItems(12);
    recipient_combo->setPlaceholderText(QStringLiteral("Kontrahent/Odbiorca..."));
    recipient_combo->lineEdit()->setPlaceholderText(QStringLiteral("Kontrahent/Odbiorca..."));
    recipient_combo->lineEdit()->addAction(_create_segoe_icon(QString(QChar(0xE721)), QStringLiteral("#94a3b8"), 14),
                                           QLineEdit::LeadingPosition);
    _layout->insertWidget(pos, recipient_combo);
    // The refresh must come before setEditText, because it clears the combo and would wipe the
    // carried text.
    refresh_recipients(recipient_names);
    recipient_combo->setEditText(carried);
    connect(recipient_combo->lineEdit(), &QLineEdit::textEdited, this, [this] { _debounce.start(); });
    connect(recipient_combo, &QComboBox::activated, this, &FilterBar::filters_changed);
}

// The layout this builds is what get_filters relies on: index 0 is blank with null data, index 1
// is the no-recipient entry, and from index 2 come at most the first 10 names. For example, 15
// names give 12 items.
void FilterBar::refresh_recipients(const QStringList& recipient_names)
{
    if (!_jst_mode)
        return;
    QSignalBlocker block(recipient_combo);
    const QString remembered = recipient_combo->currentText();
    recipient_combo->clear();
    recipient_combo->addItem(QString(), QVariant());
    recipient_combo->addItem(QStringLiteral("BRAK"), QStringLiteral("__NO_RECIPIENT__"));
    for (const QString& name : recipient_names.mid(0, 10))
        recipient_combo->addItem(name, name);
    // The completer covers every name, sorted, after a blank entry and the BRAK entry. It matches
    // case-insensitively anywhere in the text. With 15 names it offers 17 entries.
    QStringList all = recipient_names;
    all.sort();
    all.prepend(QStringLiteral("BRAK"));
    all.prepend(QString());
    auto* completer = new QCompleter(all, recipient_combo);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setMaxVisibleItems(10);
    recipient_combo->setCompleter(completer);
    // A remembered text that exactly matches an item reselects that item. Otherwise the blank item
    // is selected and the text is put back as free text.
    const int idx = recipient_combo->findText(remembered, Qt::MatchExactly);
    if (idx >= 0 && !remembered.isEmpty()) {
        recipient_combo->setCurrentIndex(idx);
    } else {
        recipient_combo->setCurrentIndex(0);
        recipient_combo->setEditText(remembered);
    }
}

// The label captions use palette.secondary_text and the clear icon uses palette.text_secondary.
// The clear button's style sheet does not depend on the palette.
void FilterBar::update_palette(const ThemePalette& palette)
{
    const QString caption = QStringLiteral("color: %1; font-weight: 600; font-size: 12px;").arg(palette.secondary_text);
    _from_label->setStyleSheet(caption);
    _to_label->setStyleSheet(caption);
    _sep1->setStyleSheet(QStringLiteral("color: %1;").arg(palette.border_medium));
    _sep2->setStyleSheet(QStringLiteral("color: %1;").arg(palette.border_medium));
    _clear_btn->setIcon(_create_segoe_icon(QString(QChar(0xE750)), palette.text_secondary, 18));
    _clear_btn->setStyleSheet(QStringLiteral(
        "QPushButton#btnFilterClear { background: transparent; border: none; padding: 4px 6px; min-height: 28px; }"
        "QPushButton#btnFilterClear:hover { background-color: rgba(0, 0, 0, 15); border-radius: 4px; }"));
}

} // namespace mirelund
