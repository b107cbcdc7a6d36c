#pragma once
#include "gui/themes.h"
#include "utils/json.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QTimer>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;

namespace mirelund {

// What the filter bar hands to the list pipeline; keys as the saved setting keeps them.
struct FilterState
{
    QString date_from;
    QString date_to;
    QString number;
    QString kontrahent;
    QString nip;
    QString recipient_mode = QStringLiteral("normal");
    QString status = QStringLiteral("all");

    Json to_json() const;
    static FilterState from_json(const Json& map);
};

// A combo and a date field that paint their own chevron (the stylesheet hides the native arrow).
class ComboBoxWithChevron : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class DateEditWithChevron : public QDateEdit
{
    Q_OBJECT
public:
    using QDateEdit::QDateEdit;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The date fields' calendar, with buttons below the grid that pick a day or a whole month at once.
// Role "from" offers the previous month, role "to" the current one, any other role neither.
class CalendarWithShortcuts : public QCalendarWidget
{
    Q_OBJECT
public:
    CalendarWithShortcuts(QDateEdit* date_edit, const QString& role, QWidget* parent = nullptr);

    // The day the shortcuts count from (a test seam).
    std::function<QDate()> today = [] { return QDate::currentDate(); };

    QPushButton* first_day_button = nullptr;
    QPushButton* month_button = nullptr; // null without a role
    QPushButton* today_button = nullptr;

    void _select_first_day();
    void _select_today();
    void _select_previous_month();
    void _select_current_month();

Q_SIGNALS:
    void month_range_requested(const QDate& first, const QDate& last);

private:
    void _pick(const QDate& day);

    QDateEdit* _date_edit;
    QString _role;
};

// The strip above the invoice table: date range, three search fields and the status choice.
class FilterBar : public QFrame
{
    Q_OBJECT
public:
    explicit FilterBar(QWidget* parent = nullptr);

    FilterState get_filters() const;
    void set_filters(const FilterState& state);
    void clear_filters();
    void refresh_custom_statuses(const Json& custom_statuses, const Json& nowa_status);
    void reset_for_card_click(const QString& filter_type);
    void set_status(const QString& value);
    void enable_jst_mode(const QStringList& recipient_names = {});
    void refresh_recipients(const QStringList& recipient_names);
    void update_palette(const ThemePalette& palette);
    bool jst_mode() const { return _jst_mode; }

    DateEditWithChevron* date_from;
    DateEditWithChevron* date_to;
    QLineEdit* filter_number;
    QLineEdit* filter_kontrahent = nullptr;
    ComboBoxWithChevron* recipient_combo = nullptr;
    QLineEdit* filter_nip;
    ComboBoxWithChevron* filter_status;

Q_SIGNALS:
    void filters_changed();

private:
    QLineEdit* _search_field(const QString& placeholder, int min_width);
    void _set_date_range(const QDate& first, const QDate& last);
    QString _kontrahent_text() const;
    void _clear_search_fields();

    bool _jst_mode = false;
    QTimer _debounce;
    QHBoxLayout* _layout;
    QLabel* _from_label;
    QLabel* _to_label;
    QFrame* _sep1;
    QFrame* _sep2;
    QPushButton* _clear_btn;
};

} // namespace mirelund
