#pragma once
#include "invoice_list/invoice_list.h"

#include <QString>
#include <QVariantMap>

namespace mirelund::test {

// A row from "key=value;key=value" (a missing key stays null).
inline InvoiceRowPtr row(const QString& fields)
{
    QVariantMap m;
    for (const QString& part : fields.split(';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf('=');
        m.insert(part.left(eq), part.mid(eq + 1));
    }
    return std::make_shared<InvoiceRow>(InvoiceRow::from_map(m));
}

} // namespace mirelund::test
