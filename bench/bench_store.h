// A store filled with many invoices through the program's own schema, shared by the benchmarks.
#pragma once
#include "database/db_manager.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace mirelund::bench {

// Only the KSeF number, invoice number, dates and paths depend on i. For i = 30 the day is 30 % 28
// + 1 = 3 and the suffix is 30 % 100 = 30, giving "5261040828-20260303-0A1B2C3D4E5F-30" followed
// by "30".
inline InvoiceRecord sample_invoice(int i)
{
    InvoiceRecord inv;
    inv.ksef_number = QStringLiteral("5261040828-202603%1-0A1B2C3D4E5F-%2")
                          .arg(i % 28 + 1, 2, 10, QChar('0'))
                          .arg(i % 100, 2, 10, QChar('0')) +
                      QString::number(i);
    inv.invoice_number = QStringLiteral("FV/%1/03/2026").arg(i);
    // Day.month.year text, for i = 30 "03.07.2025" (30 % 12 + 1 = 7), unlike the ISO form of
    // payment_date.
    inv.issue_date = QStringLiteral("%1.%2.2025").arg(i % 28 + 1, 2, 10, QChar('0')).arg(i % 12 + 1, 2, 10, QChar('0'));
    inv.payment_date = "2026-04-15";
    inv.amount_gross = "1230.00";
    inv.seller_name = "Przedsiębiorstwo Handlowo-Usługowe Sp. z o.o.";
    inv.seller_nip = "5261040828";
    inv.buyer_name = "Gmina Przykładowa";
    inv.buyer_nip = "7740001454";
    // Both paths end in the KSeF number, so they differ per invoice as well.
    inv.pdf_path = "/home/user/Dokumenty/Mirelund/PDF/7740001454/202603/" + inv.ksef_number + ".pdf";
    inv.xml_path = "/home/user/.local/share/Mirelund/XMLs/7740001454/202603/" + inv.ksef_number + ".xml";
    inv.amount_net = "1000.00";
    inv.amount_vat = "230.00";
    inv.currency = "PLN";
    inv.invoice_type = "VAT";
    inv.schema_version = "FA (3)";
    inv.delivery_date = inv.issue_date;
    inv.seller_address = "ul. Długa 12, 00-001 Warszawa";
    inv.owner_nip = "7740001454";
    return inv;
}

// Puts `count` invoices into the store (its schema and indexes made by DatabaseManager itself) in one
// write transaction: one insert_invoice per invoice would spend the set-up on as many commits.
// Returns their KSeF numbers in insertion order.
inline QStringList fill_store(DatabaseManager& db, int count)
{
    QStringList numbers;
    numbers.reserve(count);
    const DbStatus st = db._write_transaction([&](SqliteDb& conn) {
        // The list is emptied each time the body runs, so it holds only the rows of the run that
        // returns.
        numbers.clear();
        // recipient_name, recipient_nip and ksef_source are fixed in the SQL, so ?18 and ?19 stand
        // for seller_address and owner_nip.
        Statement insert = conn.prepare(
            "INSERT INTO invoices (ksef_number, invoice_number, issue_date, payment_date, amount, seller_name, "
            "seller_nip, buyer_name, buyer_nip, pdf_path, xml_path, amount_net, amount_vat, currency, "
            "invoice_type, schema_version, delivery_date, recipient_name, recipient_nip, ksef_source, "
            "seller_address, owner_nip) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
            "?15, ?16, ?17, '', '', 'import', ?18, ?19)");
        for (int i = 0; i < count; ++i) {
            const InvoiceRecord inv = sample_invoice(i);
            int at = 1;
            // The order of these 19 fields must match placeholders ?1 to ?19; at counts 1 to 19 as
            // they are bound.
            for (const QString* v :
                 {&inv.ksef_number, &inv.invoice_number, &inv.issue_date, &inv.payment_date, &inv.amount_gross,
                  &inv.seller_name, &inv.seller_nip, &inv.buyer_name, &inv.buyer_nip, &inv.pdf_path, &inv.xml_path,
                  &inv.amount_net, &inv.amount_vat, &inv.currency, &inv.invoice_type, &inv.schema_version,
                  &inv.delivery_date, &inv.seller_address, &inv.owner_nip})
                insert.bind(at++, *v);
            insert.exec();
            // Reset lets the one prepared statement take the next invoice.
            insert.reset();
            numbers << inv.ksef_number;
        }
    });
    // qFatal aborts, so no benchmark ever runs on a store that failed to fill.
    if (!st.success)
        qFatal("benchmark store: %s", qPrintable(st.error));
    return numbers;
}

} // namespace mirelund::bench
