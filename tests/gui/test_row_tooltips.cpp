/*
 * Checks that the tooltips for a row, its KSeF number and its status HTML-escape every invoice
 * field and every custom status name, while keeping their own <br> markup and formatting the
 * amount.
 */
#include "common/invoice_row_text.h"
#include "gui/row_tooltips.h"

#include <QtTest>

using namespace mirelund;
using mirelund::test::row;

class TestRowTooltips : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tooltips_escape_invoice_text()
    {
        // Every field carries markup, so a missing escape would show in each tooltip.
        const InvoiceRowPtr r = row("invoice_number=<b>FV</b>;seller_name=A & B <img src=x>;amount=12769.57;"
                                    "error_at=<i>now</i>;ksef_number=<script>");
        ThemePalette palette;
        const QString summary = row_summary_tooltip(*r, palette);
        QVERIFY(summary.contains("&lt;b&gt;FV&lt;/b&gt;"));
        QVERIFY(summary.contains("A &amp; B &lt;img src=x&gt;"));
        QVERIFY(!summary.contains("<img"));
        // The amount is grouped by a space and uses a decimal comma.
        QVERIFY(summary.contains("12 769,57 PLN"));
        QVERIFY(summary.contains("—")); // empty buyer and payment date
        QVERIFY(ksef_number_tooltip(r->ksef_number()).contains("&lt;script&gt;"));
        // With error_at set, the tooltip shows only the escaped error time, and the lookup's text
        // does not appear.
        const QString status = status_tooltip(*r, [](int) { return QString("<u>x</u>"); });
        QCOMPARE(status, QString("Oznaczono jako błędną: &lt;i&gt;now&lt;/i&gt;"));
        const InvoiceRowPtr custom = row("custom_status_id=3");
        // The custom status name from the lookup is escaped as well.
        QCOMPARE(status_tooltip(*custom, [](int id) { return id == 3 ? QString("<u>Pilne</u>") : QString(); }),
                 QString("Status: NOWA<br>Status: &lt;u&gt;Pilne&lt;/u&gt;"));
        const InvoiceRowPtr done = row("printed_at=P;emailed_at=E;custom_status_id=1");
        // On a printed row the NOWA line is gone; the printed and e-mailed values follow the
        // custom status.
        QCOMPARE(status_tooltip(*done, [](int) { return QString("Zrobione"); }),
                 QString("Status: Zrobione<br>Wydrukowano: P<br>Wysłano: E"));
    }
};

QTEST_MAIN(TestRowTooltips)
#include "test_row_tooltips.moc"
