/*
 * Builds the summaries that go with an invoice e-mail: a CSV and an XLSX of the invoices, and a
 * ZIP that packs the attachments into one. Both summary builders read the invoices, custom
 * statuses, the NOWA status and the fresh status fields from EmailContent, create the folder, and
 * name the file from content.now() through summary_file_name. Files built at the same second
 * therefore share a name stem and differ only in extension. Amounts are summed in grosze as int64
 * through add_grosze; when it returns no value, that invoice's amount is left out of the total.
 * The CSV is written through QSaveFile. The XLSX goes through libxlsxwriter, with SheetWriter
 * collecting the first error.
 */
#include "mail/email_summaries.h"

#include "parsers/zip_handler.h"
#include "utils/csv_text.h"
#include "utils/decimal.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <xlsxwriter.h>

namespace mirelund {

namespace {

// Label of the totals row; for example, 3 invoices give "Razem (3 dok.)".
QString total_label(size_t count)
{
    return QStringLiteral("Razem (%1 dok.)").arg(count);
}

// mkpath also succeeds when the folder already exists; error must point to a QString, since the
// failure text is written there.
bool make_folder(const QString& folder, QString* error)
{
    if (QDir().mkpath(folder))
        return true;
    *error = QStringLiteral("Cannot create folder %1").arg(folder);
    return false;
}

} // namespace

QString summary_file_name(const QDateTime& local_time, const QString& extension)
{
    return QStringLiteral("FV-KSeF-") + local_time.toString(QStringLiteral("yyyyMMdd-HHmmss")) + extension;
}

// ----- CSV -----------------------------------------------------------------------------------------

namespace {

// Joins the fields with ';', passing each through csv_field for that separator, and ends the
// record with CR LF.
QString csv_record(const QStringList& fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += u';';
        line += csv_field(fields[i], u';');
    }
    return line + QStringLiteral("\r\n");
}

} // namespace

SummaryFile _build_csv_attachment(const EmailContent& content, const QString& folder)
{
    SummaryFile result;
    const Json statuses = content.custom_statuses();
    const Json nowa = content.nowa_status();
    const FreshStatusMap fresh = content._fetch_fresh_status_fields();
    if (!make_folder(folder, &result.error))
        return result;

    // The byte order mark lets spreadsheet programs read the file as UTF-8 rather than a local
    // code page.
    QString text = QStringLiteral("\uFEFF");
    text += csv_record({QStringLiteral("Nr KSeF"), QStringLiteral("Nr Faktury"), QStringLiteral("Data wystawienia"),
                        QStringLiteral("Kwota netto"), QStringLiteral("Kwota brutto"), QStringLiteral("Waluta"),
                        QStringLiteral("Status")});
    std::int64_t net_total = 0;
    std::int64_t gross_total = 0;
    for (const InvoiceRowPtr& row : content.invoices()) {
        const std::int64_t net = EmailContent::_safe_amount(row->value(QStringLiteral("amount_net")));
        const std::int64_t gross = EmailContent::_safe_amount(EmailContent::gross_amount(*row));
        // Each invoice's amounts are taken as grosze through _safe_amount, and the same values
        // feed both the row and the running totals, so the totals row matches the records.
        net_total = add_grosze(net_total, net).value_or(net_total);
        gross_total = add_grosze(gross_total, gross).value_or(gross_total);
        // Texts from the invoice are guarded; the amounts are our own number texts and stay numbers.
        text += csv_record({
            guard_formula_cell(row->text(InvoiceColumn::ksef_number)),
            guard_formula_cell(row->text(InvoiceColumn::invoice_number)),
            guard_formula_cell(EmailContent::_format_date_pl(row->text(InvoiceColumn::issue_date))),
            format_grosze_pl(net),
            format_grosze_pl(gross),
            guard_formula_cell(EmailContent::currency_of(*row)),
            EmailContent::_resolve_status_text(EmailContent::status_of(*row, fresh), statuses, nowa),
        });
    }
    // The totals record keeps all seven fields: the label under the first header, the sums under
    // net and gross, and the rest empty.
    text += csv_record({total_label(content.invoices().size()), QString(), QString(), format_grosze_pl(net_total),
                        format_grosze_pl(gross_total), QString(), QString()});

    const QString path = QDir(folder).filePath(summary_file_name(content.now(), QStringLiteral(".csv")));
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed open, write or commit leaves no
    // half-written file at path; the error text names the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    result.success = true;
    result.path = path;
    return result;
}

// ----- XLSX ----------------------------------------------------------------------------------------

namespace {

constexpr lxw_color_t RED = 0xEF4444;
constexpr lxw_color_t GREEN = 0x22C55E;
constexpr lxw_color_t BLUE = 0x3B82F6;
constexpr lxw_color_t CUSTOM_FALLBACK = 0x64748B;
const char* const AMOUNT_FORMAT = "#,##0.00";

// Accepts "RRGGBB" with or without a leading '#'; "#64748B" gives 0x64748B, while "F00" (three
// digits) or any text that is not hex gives fallback.
lxw_color_t color_of(const QString& text, lxw_color_t fallback)
{
    QString hex = text.trimmed();
    if (hex.startsWith(u'#'))
        hex.remove(0, 1);
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    return ok && hex.size() == 6 ? value : fallback;
}

// The formats of one workbook; the workbook owns them.
class XlsxFormats
{
public:
    // Every fixed format is created at once on the workbook, and all are made before any cell is
    // written; status-word formats are added later on demand.
    explicit XlsxFormats(lxw_workbook* wb) : _wb(wb)
    {
        header = make();
        format_set_bold(header);
        format_set_pattern(header, LXW_PATTERN_SOLID);
        format_set_bg_color(header, 0xF0F0F0);
        format_set_align(header, LXW_ALIGN_CENTER);
        format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
        text = make();
        centred = make();
        format_set_align(centred, LXW_ALIGN_CENTER);
        date = make();
        format_set_align(date, LXW_ALIGN_CENTER);
        format_set_num_format(date, "dd.mm.yyyy");
        amount = make();
        format_set_num_format(amount, AMOUNT_FORMAT);
        format_set_align(amount, LXW_ALIGN_RIGHT);
        total_label = make();
        format_set_bold(total_label);
        total_amount = make();
        format_set_bold(total_amount);
        format_set_num_format(total_amount, AMOUNT_FORMAT);
        format_set_align(total_amount, LXW_ALIGN_RIGHT);
        printed = glyph(GREEN);
        emailed = glyph(BLUE);
        error = glyph(RED);
    }

    // A bold, centred status word in that colour; one format per colour.
    lxw_format* status_word(lxw_color_t color)
    {
        // The reference points into the hash, so a colour seen for the first time gets a null
        // entry, which is filled here; later calls with that colour reuse the same format.
        lxw_format*& f = _status_words[color];
        if (!f) {
            f = make();
            format_set_bold(f);
            format_set_font_color(f, color);
            format_set_align(f, LXW_ALIGN_CENTER);
        }
        return f;
    }

    lxw_format* header;
    lxw_format* text;
    lxw_format* centred;
    lxw_format* date;
    lxw_format* amount;
    lxw_format* total_label;
    lxw_format* total_amount;
    lxw_format* printed;
    lxw_format* emailed;
    lxw_format* error;

private:
    lxw_format* make()
    {
        lxw_format* f = workbook_add_format(_wb);
        format_set_font_name(f, "Arial");
        format_set_font_size(f, 10);
        return f;
    }

    // Glyph formats use an icon font at 12 pt in the given colour, for the single-character marks
    // in columns H to J.
    lxw_format* glyph(lxw_color_t color)
    {
        lxw_format* f = workbook_add_format(_wb);
        format_set_font_name(f, "Segoe MDL2 Assets");
        format_set_font_size(f, 12);
        format_set_font_color(f, color);
        format_set_align(f, LXW_ALIGN_CENTER);
        return f;
    }

    lxw_workbook* _wb;
    QHash<lxw_color_t, lxw_format*> _status_words;
};

// Writes cells and keeps the first failure, so one check after the sheet is built suffices.
class SheetWriter
{
public:
    explicit SheetWriter(lxw_worksheet* ws) : _ws(ws) {}

    void text(lxw_row_t row, lxw_col_t col, const QString& value, lxw_format* f)
    {
        // The UTF-8 temporary lives until the end of the full expression, so the pointer stays
        // valid for the duration of the write call.
        keep(worksheet_write_string(_ws, row, col, value.toUtf8().constData(), f));
    }
    void number(lxw_row_t row, lxw_col_t col, double value, lxw_format* f)
    {
        keep(worksheet_write_number(_ws, row, col, value, f));
    }
    void date(lxw_row_t row, lxw_col_t col, const QDate& value, lxw_format* f)
    {
        // Only the calendar date is written, at midnight, and the date format hides the time part.
        lxw_datetime dt{value.year(), value.month(), value.day(), 0, 0, 0.0};
        keep(worksheet_write_datetime(_ws, row, col, &dt, f));
    }
    void formula(lxw_row_t row, lxw_col_t col, const QString& formula, lxw_format* f, double cached)
    {
        keep(worksheet_write_formula_num(_ws, row, col, formula.toUtf8().constData(), f, cached));
    }
    void keep(lxw_error e)
    {
        // Only the first failure is kept, so the reported error is the earliest one even when
        // later writes fail too.
        if (e != LXW_NO_ERROR && _error == LXW_NO_ERROR)
            _error = e;
    }
    lxw_error error() const { return _error; }

private:
    lxw_worksheet* _ws;
    lxw_error _error = LXW_NO_ERROR;
};

double as_number(std::int64_t grosze)
{
    // Grosze to currency units for number cells; for example, 12345 gives 123.45.
    return static_cast<double>(grosze) / 100.0;
}

} // namespace

SummaryFile _build_xlsx_attachment(const EmailContent& content, const QString& folder)
{
    SummaryFile result;
    const InvoiceRows& invoices = content.invoices();
    // No invoices: success with an empty path, and no folder or file is created.
    if (invoices.empty()) {
        result.success = true;
        return result;
    }
    const Json statuses = content.custom_statuses();
    const bool has_custom_statuses = statuses.is_array() && !statuses.empty();
    const Json nowa = content.nowa_status();
    const FreshStatusMap fresh = content._fetch_fresh_status_fields();
    if (!make_folder(folder, &result.error))
        return result;

    const QString path = QDir(folder).filePath(summary_file_name(content.now(), QStringLiteral(".xlsx")));
    // encodeName converts the path to the local file-system encoding that the C library expects.
    lxw_workbook* wb = workbook_new(QFile::encodeName(path).constData());
    if (!wb) {
        result.error = QStringLiteral("%1: cannot start the workbook").arg(path);
        return result;
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Faktury KSeF");
    XlsxFormats fmt(wb);
    SheetWriter out(ws);

    struct Column
    {
        const char* header;
        double width;
    };
    static constexpr Column COLUMNS[] = {
        {"Nr KSeF", 35}, {"Nr Faktury", 22}, {"Data wystawienia", 15}, {"Kwota netto", 16}, {"Kwota brutto", 16},
        {"Waluta", 8},   {"Status", 14},     {"Wydrukowano", 14},      {"Wysłano", 14},     {"Błąd", 14}};
    // Ten columns, one per COLUMNS entry; the same count bounds the autofilter.
    for (lxw_col_t c = 0; c < 10; ++c) {
        out.keep(worksheet_set_column(ws, c, c, COLUMNS[c].width, nullptr));
        out.text(0, c, QString::fromUtf8(COLUMNS[c].header), fmt.header);
    }

    std::int64_t net_total = 0;
    std::int64_t gross_total = 0;
    lxw_row_t r = 1;
    for (const InvoiceRowPtr& row : invoices) {
        const StatusFields status = EmailContent::status_of(*row, fresh);
        out.text(r, 0, guard_formula_cell(row->text(InvoiceColumn::ksef_number)), fmt.text);
        out.text(r, 1, guard_formula_cell(row->text(InvoiceColumn::invoice_number)), fmt.text);
        const QString issue = row->text(InvoiceColumn::issue_date);
        // Only the first ten characters, the date part, are parsed; a parsed date becomes a real
        // date cell, otherwise the Polish-formatted text is written instead.
        if (const auto date = EmailContent::read_issue_date(issue.left(10)))
            out.date(r, 2, *date, fmt.date);
        else
            out.text(r, 2, guard_formula_cell(EmailContent::_format_date_pl(issue)), fmt.centred);

        const std::int64_t net = EmailContent::_safe_amount(row->value(QStringLiteral("amount_net")));
        const std::int64_t gross = EmailContent::_safe_amount(EmailContent::gross_amount(*row));
        net_total = add_grosze(net_total, net).value_or(net_total);
        gross_total = add_grosze(gross_total, gross).value_or(gross_total);
        // A zero amount leaves the cell blank; SUM skips blanks, so the totals are unaffected.
        if (net != 0)
            out.number(r, 3, as_number(net), fmt.amount);
        if (gross != 0)
            out.number(r, 4, as_number(gross), fmt.amount);
        out.text(r, 5, guard_formula_cell(EmailContent::currency_of(*row)), fmt.centred);

        // Column G: error, else the custom status, else NOWA for an untouched invoice; printed and
        // e-mailed show only in their own columns.
        if (status.error) {
            out.text(r, 6, QStringLiteral("Błąd"), fmt.status_word(RED));
        } else if (status.custom_status_id && has_custom_statuses) {
            // A custom status id that is missing from the list gives an empty centred cell rather
            // than a name.
            if (const auto custom = EmailContent::find_custom_status(statuses, *status.custom_status_id))
                out.text(r, 6, custom->name, fmt.status_word(color_of(custom->color, CUSTOM_FALLBACK)));
            else
                out.text(r, 6, QString(), fmt.centred);
        } else if (!status.printed && !status.emailed) {
            // NOWA takes its colour from the settings, falling back to red when the colour text is
            // unusable.
            out.text(r, 6, EmailContent::nowa_name(nowa),
                     fmt.status_word(color_of(EmailContent::nowa_color(nowa), RED)));
        } else {
            out.text(r, 6, QString(), fmt.centred);
        }
        if (status.printed && !status.error)
            out.text(r, 7, QStringLiteral("\uE749"), fmt.printed);
        if (status.emailed && !status.error)
            out.text(r, 8, QStringLiteral("\uE715"), fmt.emailed);
        if (status.error)
            out.text(r, 9, QStringLiteral("\uE711"), fmt.error);
        ++r;
    }

    // After the loop, r is the 0-based index of the totals row, which equals the 1-based row
    // number of the last invoice. For example, 3 invoices fill sheet rows 2 to 4, r is 4, and the
    // formula is SUM(D2:D4).
    const lxw_row_t last_data_row = r; // 1-based number of the last invoice row
    // The totals label spans columns A to C of the totals row.
    out.keep(worksheet_merge_range(ws, r, 0, r, 2, total_label(invoices.size()).toUtf8().constData(), fmt.total_label));
    // The cached results let viewers that do not recalculate show the totals too.
    out.formula(r, 3, QStringLiteral("=SUM(D2:D%1)").arg(last_data_row), fmt.total_amount, as_number(net_total));
    out.formula(r, 4, QStringLiteral("=SUM(E2:E%1)").arg(last_data_row), fmt.total_amount, as_number(gross_total));
    // Freezing one row keeps the header visible while scrolling.
    worksheet_freeze_panes(ws, 1, 0);
    // The filter covers the header and every invoice row (0-based rows 0 to r-1) across columns A
    // to J, leaving the totals row outside it.
    out.keep(worksheet_autofilter(ws, 0, 0, last_data_row - 1, 9));

    // workbook_close runs even after a cell failed, because it writes the file and releases the
    // workbook. A failure recorded by the sheet is reported in preference to the close result.
    const lxw_error closed = workbook_close(wb);
    const lxw_error error = out.error() != LXW_NO_ERROR ? out.error() : closed;
    if (error != LXW_NO_ERROR) {
        // On any failure the possibly incomplete file is removed, so only a complete workbook
        // stays in the folder.
        QFile::remove(path);
        result.error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(lxw_strerror(error)));
        return result;
    }
    result.success = true;
    result.path = path;
    return result;
}

// ----- ZIP -----------------------------------------------------------------------------------------

ZipPackResult _pack_attachments_zip(const QStringList& paths, const QString& folder, const QDateTime& local_time)
{
    ZipPackResult result;
    // The archive path is computed before filtering, so that the archive itself (for example, one
    // left by an earlier attempt in the same second) is never packed into itself.
    const QString zip_path = QDir(folder).filePath(summary_file_name(local_time, QStringLiteral(".zip")));
    QStringList files;
    for (const QString& p : paths) {
        const QFileInfo info(p);
        if (info.isFile() && info.absoluteFilePath() != QFileInfo(zip_path).absoluteFilePath())
            files << p;
    }
    // Nothing is created when no path names a file, not even the folder.
    if (files.isEmpty()) {
        result.error = QStringLiteral("Żaden z załączników nie istnieje.");
        return result;
    }
    if (!make_folder(folder, &result.error))
        return result;
    // write_flat_zip returns an empty text on success; any other text is the failure, passed on as
    // it stands.
    result.error = write_flat_zip(zip_path, files);
    if (!result.error.isEmpty())
        return result;
    result.success = true;
    result.paths << zip_path;
    return result;
}

} // namespace mirelund
