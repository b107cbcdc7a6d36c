/*
 * Start-up rules with no widgets. A two-job barrier grants completion once. A counter retries
 * loads that failed on a locked database. Pure helpers give the initial sort, the default window
 * rectangle and the auto-load file kind.
 */
#include "gui/main_window/startup_logic.h"

#include "gui/table_columns.h"

namespace mirelund {

bool StartupBarrier::release(Job job)
{
    if (_released[job])
        return false;
    _released[job] = true;
    if (_pending > 0)
        --_pending;
    return true;
}

bool StartupBarrier::take_completion()
{
    // After force(), completion is granted even with shares pending, but still only once.
    if (_complete || (_pending > 0 && !_forced))
        return false;
    _complete = true;
    return true;
}

bool LoadRetryPolicy::should_retry(const QString& error)
{
    // Only errors mentioning "locked", in any case, qualify. Retries 0, 1 and 2 return true; the
    // fourth locked failure returns false.
    if (!error.contains(QLatin1String("locked"), Qt::CaseInsensitive) || retries >= MAX_RETRIES)
        return false;
    ++retries;
    return true;
}

InitialSort initial_sort_from_setting(const Json& value)
{
    // The setting value is the index into this table. Its nine entries match the 0..8 check below.
    static const int columns[] = {COL_KSEF_NUMBER,  COL_INVOICE_NUMBER, COL_ISSUE_DATE,
                                  COL_PAYMENT_DATE, COL_AMOUNT_NET,     COL_AMOUNT_GROSS,
                                  COL_SELLER,       COL_BUYER,          COL_STATUS};
    InitialSort s;
    std::optional<long long> n;
    if (value.is_number_integer())
        n = value.get<long long>();
    else if (value.is_number_float() && value.get<double>() == static_cast<long long>(value.get<double>()))
        n = static_cast<long long>(value.get<double>());
    else if (value.is_string()) {
        bool ok = false;
        const long long v = qstr(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            n = v;
    }
    if (!n || *n < 0 || *n > 8)
        return s;
    s.column = columns[*n];
    // Date columns start descending, newest first; every other column starts ascending.
    s.ascending = !(s.column == COL_ISSUE_DATE || s.column == COL_PAYMENT_DATE);
    return s;
}

QRect default_window_geometry(const std::optional<QRect>& available)
{
    if (!available)
        return QRect(100, 100, 1400, 800);
    // For a 1280 x 720 available area this gives 1180 x 620 at (50, 50).
    return QRect(50, 50, std::min(1400, available->width() - 100), std::min(800, available->height() - 100));
}

QString auto_load_kind(const QString& path)
{
    if (path.endsWith(QLatin1String(".zip")))
        return QStringLiteral("zip");
    if (path.endsWith(QLatin1String(".xml")))
        return QStringLiteral("xml");
    return QString();
}

} // namespace mirelund
