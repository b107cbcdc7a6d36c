/*
 * Helpers for database tests: an invoice record with every field filled, numbered KSeF keys padded
 * with zeros, bulk insertion through the manager's write transaction, and one integer read over a
 * separate connection, so a test sees what another connection would see.
 */
#pragma once
#include "database/db_manager.h"

#include <QString>
#include <QStringList>

namespace mirelund::test {

inline InvoiceRecord make_invoice(const QString& ksef, const QString& issue_date = QStringLiteral("05.03.2026"))
{
    InvoiceRecord inv;
    inv.ksef_number = ksef;
    inv.invoice_number = "FV/" + ksef;
    inv.issue_date = issue_date;
    inv.payment_date = "2026-03-19";
    inv.amount_gross = "123.00";
    inv.seller_name = "Sprzedawca Sp. z o.o.";
    inv.seller_nip = "5261040828";
    inv.buyer_name = "Gmina Przykładowa";
    inv.buyer_nip = "7740001454";
    inv.amount_net = "100.00";
    inv.amount_vat = "23.00";
    inv.currency = "PLN";
    inv.invoice_type = "VAT";
    inv.schema_version = "FA (3)";
    inv.owner_nip = "7740001454";
    return inv;
}

inline QStringList numbered(const QString& prefix, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("%1-%2").arg(prefix).arg(i, 5, 10, QChar('0'));
    return list;
}

// Fills the store with one invoice per number in one transaction.
inline void fill(DatabaseManager& db, const QStringList& numbers)
{
    db._write_transaction([&](SqliteDb& conn) {
        // Only the key and the issue date are set. The statement is prepared once and reset after
        // each row so that it can be bound again.
        Statement st = conn.prepare("INSERT INTO invoices (ksef_number, issue_date) VALUES (?1, '05.03.2026')");
        for (const QString& n : numbers) {
            st.bind(1, n).exec();
            st.reset();
        }
    });
}

// One integer answer from a fresh connection of the test's own.
inline qint64 count_of(const QString& path, const char* sql)
{
    auto conn = SqliteDb::open(path, 5000, SqliteDb::OpenMode::read_write);
    return conn->query_int(sql, -1);
}

} // namespace mirelund::test
