#pragma once
#include "utils/json.h"

#include <QList>
#include <QMap>
#include <QSet>

namespace mirelund {

// Width sharing of the invoice table: the visible data columns fill the viewport in proportion to
// weights the user sets by dragging; the tick and status columns keep fixed widths.
class ColumnLayout
{
public:
    static constexpr int CHECKBOX_WIDTH = 48;
    static constexpr int _MIN_STATUS_WIDTH = 100;
    static constexpr int MIN_WEIGHT = 30;
    static constexpr int FIRST_DATA_COLUMN = 1;
    static constexpr int LAST_FITTED_COLUMN = 12; // the status column (13) is fixed
    static constexpr int LAST_COLUMN = 13;

    // Default weight of a column (1..13); 100 for any other.
    static int default_weight(int column);

    ColumnLayout();

    // Loads `table_column_widths` (column number as text -> weight) and `table_hidden_columns`;
    // malformed values fall back to defaults, out-of-range hidden columns are ignored.
    void load(const Json& widths, const Json& hidden);
    Json widths_json() const;
    Json hidden_json() const;

    int weight(int column) const;
    void set_weight(int column, int weight); // raised to MIN_WEIGHT
    void reset_weights();

    bool is_hidden(int column) const { return _hidden.contains(column); }
    void set_hidden(int column, bool hidden);
    void show_all() { _hidden.clear(); }
    QList<int> hidden_columns() const; // ascending

    // Widths for the visible data columns 1..12 given the viewport width and the status column's
    // width. A visible skip column keeps skip_width and is left out of the result. Empty when
    // nothing can be fitted.
    QMap<int, int> fit(int viewport_width, int status_width, int skip_column = -1, int skip_width = 0) const;

private:
    QMap<int, int> _weights;
    QSet<int> _hidden;
};

} // namespace mirelund
