/*
 * Builds the parts of an invoice e-mail from a list of invoice rows. It makes a subject naming the
 * buyer and the span of issue dates, an HTML body listing each invoice, a semicolon-separated CSV
 * summary in Polish date and amount formats with a totals line, and a ZIP of the attachment files.
 * The anonymous helpers read row fields as text and reformat them, and the public functions
 * combine them. Files go into a folder the caller gives, under names stamped with the local time
 * to the second. Each writer returns the new path, or an empty text with the reason in *error.
 */
#include "gui/mail/compose_content.h"

#include "parsers/zip_handler.h"
#include "utils/config_manager.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace mirelund {

namespace {

QString text_of(const InvoiceRow& row, const char* key)
{
    return row.value(QString::fromLatin1(key)).toString();
}

// Takes the first ten characters and, when they have the yyyy-MM-dd shape, reorders them to
// dd.MM.yyyy, so any time part is dropped. Any other text, such as an already dotted date, comes
// back cut to ten characters.
QString date_pl(const QString& value)
{
    const QString d = value.left(10);
    if (d.size() == 10 && d[4] == QLatin1Char('-'))
        return d.mid(8, 2) + QLatin1Char('.') + d.mid(5, 2) + QLatin1Char('.') + d.left(4);
    return d;
}

// Empty or unparseable text counts as zero, so a bad amount adds nothing to the totals instead of
// stopping the summary.
double number_of(const QString& value)
{
    bool ok = false;
    const double v = value.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

// Two decimals, a comma as the decimal mark and a space every three digits of the whole part, with
// the sign put back in front: -1234567.5 gives "-1 234 567,50". The spaces are inserted from the
// right, so each insertion leaves the positions still to come unchanged.
QString amount_pl(double value)
{
    QString digits = QString::number(std::abs(value), 'f', 2);
    const qsizetype dot = digits.indexOf(QLatin1Char('.'));
    QString whole = digits.left(dot);
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
        whole.insert(i, QLatin1Char(' '));
    return (value < 0 ? QStringLiteral("-") : QString()) + whole + QLatin1Char(',') + digits.mid(dot + 1);
}

// The amount key is used only when amount_gross is absent. A present but empty amount_gross is
// kept and later parses to zero.
QString gross_of(const InvoiceRow& row)
{
    return row.contains(QStringLiteral("amount_gross")) ? text_of(row, "amount_gross") : text_of(row, "amount");
}

QString stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// Finds the earliest and latest issue dates that parse and skips the rest. With none valid it
// falls back to the current month as yyyy-MM. When the earliest and latest dates are the same,
// that date is shown alone instead of as a range.
QString date_range(const InvoiceRows& rows)
{
    QDate first, last;
    for (const InvoiceRowPtr& r : rows) {
        const QString d = date_pl(text_of(*r, "issue_date"));
        const QDate date = QDate::fromString(d, QStringLiteral("dd.MM.yyyy"));
        if (!date.isValid())
            continue;
        if (!first.isValid() || date < first)
            first = date;
        if (!last.isValid() || date > last)
            last = date;
    }
    if (!first.isValid())
        return QDate::currentDate().toString(QStringLiteral("yyyy-MM"));
    const QString a = first.toString(QStringLiteral("dd.MM.yyyy"));
    const QString b = last.toString(QStringLiteral("dd.MM.yyyy"));
    return a == b ? a : a + QStringLiteral(" - ") + b;
}

// Quotes only fields that hold the separator, a quote or a line break, and doubles inner quotes.
// a;b becomes "a;b" and a"b becomes "a""b", each with the outer quotes added.
QString csv_field(const QString& value)
{
    if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\r')) &&
        !value.contains(QLatin1Char('\n')))
        return value;
    QString quoted = value;
    return QLatin1Char('"') + quoted.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// An error timestamp wins over everything else. Otherwise the printed and e-mailed markers are
// joined with a comma, and a row with neither reports the new status.
QString status_text(const InvoiceRow& row)
{
    if (!text_of(row, "error_at").isEmpty())
        return QStringLiteral("Błąd");
    QStringList parts;
    if (!text_of(row, "printed_at").isEmpty())
        parts << QStringLiteral("Wydrukowano");
    if (!text_of(row, "emailed_at").isEmpty())
        parts << QStringLiteral("Wysłano");
    return parts.isEmpty() ? QStringLiteral("NOWA") : parts.join(QStringLiteral(", "));
}

} // namespace

// Uses the first row's buyer name and NIP together, or whichever one is present. The given
// recipient name is used only when there are no rows or the first row has neither.
QString compose_subject(const ComposeInputs& in, const QString& recipient_name)
{
    QString who;
    if (!in.rows.empty()) {
        const QString name = text_of(*in.rows.front(), "buyer_name");
        const QString nip = text_of(*in.rows.front(), "buyer_nip");
        who = !name.isEmpty() && !nip.isEmpty() ? QStringLiteral("%1 (NIP: %2)").arg(name, nip)
                                                : (!name.isEmpty() ? name : nip);
    }
    if (who.isEmpty())
        who = recipient_name;
    return QStringLiteral("Faktury KSeF - %1 - %2").arg(who, date_range(in.rows));
}

QString compose_default_body(const ComposeInputs& in, const QString& recipient_name)
{
    // The recipient name and every invoice value are HTML-escaped before they go into the markup.
    QString html = QStringLiteral("<p>Szanowni Państwo,</p>\n<p>w załączeniu przesyłamy faktury z Krajowego Systemu "
                                  "e-Faktur (KSeF) wystawione na: <b>%1</b>.</p>\n<p>Lista faktur:</p>\n<ul>")
                       .arg(recipient_name.toHtmlEscaped());
    for (const InvoiceRowPtr& r : in.rows)
        html += QStringLiteral("<li>%1 (%2)</li>")
                    .arg(text_of(*r, "invoice_number").toHtmlEscaped(), text_of(*r, "ksef_number").toHtmlEscaped());
    return html + QStringLiteral("</ul>\n<p>Z poważaniem,<br/>Mirelund</p>");
}

QString compose_csv_summary(const ComposeInputs& in, const QString& folder, QString* error)
{
    const QString path = QDir(folder).filePath(QStringLiteral("FV-KSeF-%1.csv").arg(stamp()));
    // The text starts with a UTF-8 byte order mark so spreadsheet software detects the encoding,
    // and every line ends in CRLF.
    QString out =
        QStringLiteral("\uFEFFNr KSeF;Nr Faktury;Data wystawienia;Kwota netto;Kwota brutto;Waluta;Status\r\n");
    double net_sum = 0, gross_sum = 0;
    for (const InvoiceRowPtr& r : in.rows) {
        const double net = number_of(text_of(*r, "amount_net"));
        const double gross = number_of(gross_of(*r));
        net_sum += net;
        gross_sum += gross;
        // PLN is the default only when the currency key is missing; an empty currency stays empty.
        const QString currency = r->contains(QStringLiteral("currency")) ? text_of(*r, "currency") : "PLN";
        out += QStringList{csv_field(text_of(*r, "ksef_number")),
                           csv_field(text_of(*r, "invoice_number")),
                           date_pl(text_of(*r, "issue_date")),
                           amount_pl(net),
                           amount_pl(gross),
                           csv_field(currency),
                           csv_field(status_text(*r))}
                   .join(QLatin1Char(';')) +
               QStringLiteral("\r\n");
    }
    // The totals line puts the document count in the first cell and the sums under the net and
    // gross columns, leaving the other cells empty.
    out += QStringLiteral("Razem (%1 dok.);;;%2;%3;;\r\n")
               .arg(in.rows.size())
               .arg(amount_pl(net_sum), amount_pl(gross_sum));
    QFile file(path);
    // Either a failed open or a failed write puts the file's error text into *error and returns an
    // empty path.
    if (!file.open(QIODevice::WriteOnly) || file.write(out.toUtf8()) < 0) {
        if (error)
            *error = file.errorString();
        return QString();
    }
    return path;
}

QString compose_xlsx_summary(const ComposeInputs&, const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("no XLSX writer in this build");
    return QString();
}

QString compose_attachments_zip(const QStringList& files, const QString& folder, QString* error)
{
    QStringList present;
    // Names that are not existing regular files are dropped before packing, so the archive can
    // hold fewer files than were passed in.
    for (const QString& f : files)
        if (QFileInfo(f).isFile())
            present << f;
    const QString path = QDir(folder).filePath(QStringLiteral("FV-KSeF-%1.zip").arg(stamp()));
    const QString failure = write_flat_zip(path, present);
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return QString();
    }
    return path;
}

} // namespace mirelund
