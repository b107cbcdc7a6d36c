#pragma once
#include "gui/themes.h"

#include <QFrame>

class QComboBox;
class QLabel;
class QPushButton;

namespace mirelund {

// Paging arithmetic of the bar: page count, clamped page and the two label texts.
struct PaginationView
{
    int page = 1;
    int page_count = 1;
    QString range_text;
    QString page_text;
    bool can_go_back = false;
    bool can_go_forward = false;
};
PaginationView pagination_view(int total, int page, int page_size);

// The strip below the invoice table: row range, page size and page buttons.
class PaginationBar : public QFrame
{
    Q_OBJECT
public:
    explicit PaginationBar(QWidget* parent = nullptr);

    void set_page_size_from_config(int size);
    void update_state(int total, int page, int page_size);
    void update_palette(const ThemePalette& palette);
    int current_page() const { return _page; }
    int page_size() const { return _page_size; }
    QString range_text() const;
    QString page_text() const;

Q_SIGNALS:
    void page_changed(int page);
    void page_size_changed(int size);

private:
    void _go_to_page(int page);
    void _relabel();

    int _page = 1;
    int _total = 0;
    int _page_size = 50;
    QLabel* _caption_shown;
    QLabel* _range_label;
    QLabel* _caption_size;
    QComboBox* _size_combo;
    QLabel* _page_label;
    QFrame* _sep1;
    QFrame* _sep2;
    QPushButton* _first;
    QPushButton* _prev;
    QPushButton* _next;
    QPushButton* _last;
};

} // namespace mirelund
