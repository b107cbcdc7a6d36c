/*
 * Turns a total, a page and a page size into the bar's texts and button states, and drives the
 * pager widget from them. PaginationBar keeps _total, _page and _page_size. Every change
 * recomputes pagination_view in _relabel: the navigation buttons, the size combo and update_state.
 * Navigation clamps the target and emits page_changed only when the page actually moves. A size
 * change returns to page 1 and emits page_size_changed. update_state takes the state from outside
 * and emits nothing.
 */
#include "gui/pagination_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace mirelund {

PaginationView pagination_view(int total, int page, int page_size)
{
    PaginationView v;
    // Ceiling division, with a page size of zero or less meaning one page holding everything. An
    // empty list still has one page. Example: total 101, size 50 gives (101+49)/50 = 3 pages.
    v.page_count = page_size <= 0 ? 1 : std::max(1, (total + page_size - 1) / page_size);
    // An out-of-range page is pulled into 1..page_count, e.g. page 7 of 3 becomes 3.
    v.page = std::clamp(page, 1, v.page_count);
    if (total <= 0)
        v.range_text = QStringLiteral("0 z 0");
    else if (page_size <= 0)
        v.range_text = QStringLiteral("1-%1 z %1").arg(total);
    else
        v.range_text = QStringLiteral("%1-%2 z %3")
                           .arg((v.page - 1) * page_size + 1)
                           .arg(std::min(v.page * page_size, total))
                           .arg(total);
    v.page_text = QStringLiteral("Strona %1 z %2").arg(v.page).arg(v.page_count);
    v.can_go_back = v.page > 1;
    v.can_go_forward = v.page < v.page_count;
    return v;
}

namespace {
QFrame* separator(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::VLine);
    f->setStyleSheet(QStringLiteral("color: #e2e8f0;"));
    return f;
}
} // namespace

PaginationBar::PaginationBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("paginationBar"));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(12, 6, 12, 6);
    row->addStretch();
    _caption_shown = new QLabel(QStringLiteral("Wyświetlane:"), this);
    _range_label = new QLabel(QStringLiteral("0"), this);
    _sep1 = separator(this);
    _caption_size = new QLabel(QStringLiteral("Na stronie:"), this);
    _size_combo = new QComboBox(this);
    _size_combo->addItem(QStringLiteral("25"), 25);
    _size_combo->addItem(QStringLiteral("50"), 50);
    _size_combo->addItem(QStringLiteral("100"), 100);
    // The data value 0 is the page size pagination_view treats as "everything on one page".
    _size_combo->addItem(QStringLiteral("Wszystkie"), 0);
    // This runs before the signal is connected, so the initial selection of 50 emits nothing.
    _size_combo->setCurrentIndex(1);
    _sep2 = separator(this);
    auto button = [this](const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QStringLiteral("btnSecondary"));
        b->setFixedSize(32, 28);
        return b;
    };
    _first = button(QStringLiteral("<<"));
    _prev = button(QStringLiteral("<"));
    _page_label = new QLabel(this);
    _page_label->setMinimumWidth(80);
    _page_label->setAlignment(Qt::AlignCenter);
    _next = button(QStringLiteral(">"));
    _last = button(QStringLiteral(">>"));
    for (QWidget* w : std::initializer_list<QWidget*>{_caption_shown, _range_label, _sep1, _caption_size, _size_combo,
                                                      _sep2, _first, _prev, _page_label, _next, _last})
        row->addWidget(w);

    connect(_first, &QPushButton::clicked, this, [this] { _go_to_page(1); });
    connect(_prev, &QPushButton::clicked, this, [this] { _go_to_page(_page - 1); });
    connect(_next, &QPushButton::clicked, this, [this] { _go_to_page(_page + 1); });
    // The last page is recomputed from the current state at click time, so it follows later total
    // or size changes.
    connect(_last, &QPushButton::clicked, this,
            [this] { _go_to_page(pagination_view(_total, _page, _page_size).page_count); });
    // Any size change starts again at page 1 before the signal goes out.
    connect(_size_combo, &QComboBox::currentIndexChanged, this, [this](int) {
        _page_size = _size_combo->currentData().toInt();
        _page = 1;
        _relabel();
        Q_EMIT page_size_changed(_page_size);
    });
    // The bar starts with the light palette until update_palette is called with another one.
    update_palette(THEME_LIGHT);
    _relabel();
}

void PaginationBar::_go_to_page(int page)
{
    // Clicks that would move past either end, or stay on the current page, change nothing and emit
    // nothing. The signal is emitted before the labels are refreshed.
    const int clamped = std::clamp(page, 1, pagination_view(_total, _page, _page_size).page_count);
    if (clamped == _page)
        return;
    _page = clamped;
    Q_EMIT page_changed(_page);
    _relabel();
}

void PaginationBar::set_page_size_from_config(int size)
{
    // A size the combo does not offer, e.g. 30, is ignored. Choosing the already selected size
    // emits no currentIndexChanged, so no page_size_changed follows.
    const int idx = _size_combo->findData(size);
    if (idx >= 0)
        _size_combo->setCurrentIndex(idx);
}

void PaginationBar::update_state(int total, int page, int page_size)
{
    _total = total;
    _page_size = page_size;
    // The stored page is the clamped one. No signal is emitted, so state pushed back from a reload
    // does not trigger another page change.
    _page = pagination_view(total, page, page_size).page;
    _relabel();
}

void PaginationBar::_relabel()
{
    // The first and previous buttons share one state, as do the next and last buttons. All four
    // are disabled when everything fits on one page.
    const PaginationView v = pagination_view(_total, _page, _page_size);
    _range_label->setText(v.range_text);
    _page_label->setText(v.page_text);
    _first->setEnabled(v.can_go_back);
    _prev->setEnabled(v.can_go_back);
    _next->setEnabled(v.can_go_forward);
    _last->setEnabled(v.can_go_forward);
}

QString PaginationBar::range_text() const
{
    return _range_label->text();
}

QString PaginationBar::page_text() const
{
    return _page_label->text();
}

void PaginationBar::update_palette(const ThemePalette& palette)
{
    const QString caption = QStringLiteral("color: %1; font-size: 12px;").arg(palette.text_secondary);
    _caption_shown->setStyleSheet(caption);
    _caption_size->setStyleSheet(caption);
    _range_label->setStyleSheet(QStringLiteral("color: %1; font-weight: 600; font-size: 12px;").arg(palette.text_primary));
    _page_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(palette.text_primary));
    _sep1->setStyleSheet(QStringLiteral("color: %1;").arg(palette.border_medium));
    _sep2->setStyleSheet(QStringLiteral("color: %1;").arg(palette.border_medium));
}

} // namespace mirelund
