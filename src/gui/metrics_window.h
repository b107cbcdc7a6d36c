#pragma once
#include "database/invoice_row.h"
#include "gui/user_interaction.h"
#include "parsers/xml_parser.h"

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>

class QFormLayout;
class QLabel;
class QPrinter;

namespace mirelund {

// created_at as "DD.MM.YYYY HH:MM" (with ":SS" when seconds), the stored wall time without any zone
// conversion; a text that is no ISO 8601 date (and time) comes back as it is.
QString format_import_time(const QString& created_at, bool seconds);

// The printed sheet: every value taken from the invoice or its XML is HTML-escaped.
QString metrics_print_html(const InvoiceRow& invoice, const InvoiceDetails& details, const QDateTime& now);

// "Metryka faktury": what the system knows about one invoice, shown and printable. The row carries
// resolved file paths (empty when a file could not be found).
class MetricsWindow : public QDialog
{
    Q_OBJECT
public:
    explicit MetricsWindow(const InvoiceRow& invoice, QWidget* parent = nullptr,
                           UserInteraction& ui = desktop_user_interaction());

    // The value label of a form row, e.g. ("Sprzedawca", "NIP:"); null for an unknown row.
    QLabel* value_label(const QString& group, const QString& label) const;
    const InvoiceDetails& details() const { return _details; }

    // Prints the sheet; false with error set when the printer or its painter failed.
    bool print_to(QPrinter& printer, QString* error = nullptr) const;
    void print();

    // The printer (a test seam; default: the system's default printer).
    std::function<std::unique_ptr<QPrinter>(QString* error)> make_printer;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* _add_row(QFormLayout* form, const QString& group, const QString& label, const QString& value,
                     bool bold = false);
    void _fill_details();

    UserInteraction& _ui;
    InvoiceRow _invoice;
    InvoiceDetails _details;
    QHash<QString, QLabel*> _values;
};

} // namespace mirelund
