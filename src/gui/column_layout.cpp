/*
 * Keeps a weight for each data column from 1 to 13 and a set of hidden columns, reads and writes
 * both as JSON, and turns the weights into pixel widths. fit takes the tick column, the status
 * column and an optional skip column off the viewport width. It then shares the rest among the
 * visible columns 1..12 in proportion to their weights.
 */
#include "gui/column_layout.h"

#include <algorithm>

namespace mirelund {

int ColumnLayout::default_weight(int column)
{
    // Indexed by column number; entry 0 belongs to the tick column and is never read.
    static const int defaults[] = {0, 160, 140, 100, 100, 100, 100, 65, 180, 160, 110, 140, 100, 100};
    if (column < FIRST_DATA_COLUMN || column > LAST_COLUMN)
        return 100;
    return defaults[column];
}

ColumnLayout::ColumnLayout()
{
    reset_weights();
}

void ColumnLayout::reset_weights()
{
    for (int c = FIRST_DATA_COLUMN; c <= LAST_COLUMN; ++c)
        _weights[c] = default_weight(c);
}

void ColumnLayout::load(const Json& widths, const Json& hidden)
{
    // Defaults are restored first, so keys that are missing or not numbers keep their default
    // weight.
    reset_weights();
    _hidden.clear();
    if (widths.is_object()) {
        for (int c = FIRST_DATA_COLUMN; c <= LAST_COLUMN; ++c) {
            const std::string key = std::to_string(c);
            if (widths.contains(key) && widths[key].is_number())
                set_weight(c, static_cast<int>(widths[key].get<double>()));
        }
    }
    if (hidden.is_array()) {
        for (const Json& v : hidden)
            if (v.is_number_integer()) {
                const int c = v.get<int>();
                if (c >= FIRST_DATA_COLUMN && c <= LAST_COLUMN)
                    _hidden.insert(c);
            }
    }
}

Json ColumnLayout::widths_json() const
{
    Json out = Json::object();
    for (int c = FIRST_DATA_COLUMN; c <= LAST_COLUMN; ++c)
        out[std::to_string(c)] = weight(c);
    return out;
}

Json ColumnLayout::hidden_json() const
{
    Json out = Json::array();
    for (int c : hidden_columns())
        out.push_back(c);
    return out;
}

int ColumnLayout::weight(int column) const
{
    // A column with no stored weight reads as 100.
    return _weights.value(column, 100);
}

void ColumnLayout::set_weight(int column, int w)
{
    _weights[column] = std::max(MIN_WEIGHT, w);
}

void ColumnLayout::set_hidden(int column, bool hidden)
{
    if (column < FIRST_DATA_COLUMN || column > LAST_COLUMN)
        return;
    if (hidden)
        _hidden.insert(column);
    else
        _hidden.remove(column);
}

QList<int> ColumnLayout::hidden_columns() const
{
    QList<int> out(_hidden.begin(), _hidden.end());
    std::sort(out.begin(), out.end());
    return out;
}

QMap<int, int> ColumnLayout::fit(int viewport_width, int status_width, int skip_column, int skip_width) const
{
    QMap<int, int> widths;
    if (viewport_width <= 0)
        return widths;
    int budget = viewport_width - CHECKBOX_WIDTH - status_width;
    QList<int> visible;
    for (int c = FIRST_DATA_COLUMN; c <= LAST_FITTED_COLUMN; ++c)
        if (!is_hidden(c))
            visible << c;
    // Returns an empty map when every data column is hidden or the fixed columns use up the whole
    // viewport.
    if (visible.isEmpty() || budget <= 0)
        return widths;
    if (skip_column >= 0 && visible.contains(skip_column)) {
        budget -= skip_width;
        visible.removeAll(skip_column);
        if (visible.isEmpty() || budget <= 0)
            return widths;
    }
    qint64 total = 0;
    for (int c : visible)
        total += weight(c);
    if (total <= 0)
        return widths;
    int remaining = budget;
    // Each column except the last gets its rounded-down share, at least 30. The last column takes
    // what is left, so the widths add up to the budget unless a minimum raised one. Example:
    // viewport 1000 and status 100 give a budget of 852; with only columns 1 and 2 visible
    // (weights 160 and 140, total 300), column 1 gets 852*160/300 = 454 and column 2 gets 398.
    for (int i = 0; i < visible.size() - 1; ++i) {
        const int w = std::max<int>(MIN_WEIGHT, static_cast<int>(qint64(budget) * weight(visible[i]) / total));
        widths[visible[i]] = w;
        remaining -= w;
    }
    widths[visible.last()] = std::max(MIN_WEIGHT, remaining);
    return widths;
}

} // namespace mirelund
