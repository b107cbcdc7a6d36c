/*
 * Turns one invoice record and its parsed details into PDF bytes, and optionally into a named
 * file. make_invoice_page_context checks the template once and packs styles, page setup, content
 * width, accent colour and a rule prototype into a context. Every block builder takes that
 * context. _build_page1_flowables checks the layout values, then appends the blocks in a fixed
 * order: header, parties, third parties, details, items, VAT summary, annotations, payment, extra
 * sections and footer. render adds the QR verification page when XML bytes are given, lays out the
 * story, writes the PDF and repairs its font maps. generate resolves the file name, skips an
 * existing file unless forced, reads the XML only when needed and writes the result atomically.
 */
#include "parsers/pdf/pdf_generator.h"

#include "parsers/pdf/font_repair.h"
#include "utils/atomic_file.h"
#include "utils/config_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mirelund {

using pdf::FlowablePtr;
using pdf::HAlign;
using pdf::Paragraph;

namespace {

// The separator placed between the parts of the footer line.
const QString kBullet = QStringLiteral(" \u2022 ");

// Returns the value only when the key exists and holds a JSON number, so a missing key and a
// string both give nullopt. Each caller then decides whether to fail or fall back.
std::optional<double> number_in(const Json& section, const char* key)
{
    auto it = section.find(key);
    if (it == section.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

// A list of exactly count millimetre widths, in points.
std::optional<std::vector<double>> widths_in(const Json& section, const char* key, size_t count)
{
    // Every element is multiplied by MM, so the list [10, 60, ...] becomes 10·MM, 60·MM, ... A
    // single non-numeric element, or a list of the wrong length, rejects the whole list.
    auto it = section.find(key);
    if (it == section.end() || !it->is_array() || it->size() != count)
        return std::nullopt;
    std::vector<double> out;
    for (const Json& v : *it) {
        if (!v.is_number())
            return std::nullopt;
        out.push_back(v.get<double>() * MM);
    }
    return out;
}

// Only a real JSON boolean counts; a string "true" or the number 1 falls back to def.
bool flag_in(const Json& section, const char* key, bool def)
{
    auto it = section.find(key);
    return it != section.end() && it->is_boolean() ? it->get<bool>() : def;
}

// A missing key or a non-string value gives an empty text.
QString text_in(const Json& section, const char* key)
{
    auto it = section.find(key);
    return it != section.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
}

// An absent value and an empty value are treated alike.
bool given(const OptText& v)
{
    return v && !v->isEmpty();
}

// An absent value prints as empty text.
QString val(const OptText& v)
{
    return v ? *v : QString();
}

// Wraps one row of cells in a table, which lets blocks sit side by side in fixed-width columns.
std::shared_ptr<pdf::Table> one_row_table(std::vector<pdf::CellContent> cells, std::vector<double> widths,
                                          const pdf::TableStyle& style)
{
    return std::make_shared<pdf::Table>(std::vector<std::vector<pdf::CellContent>>{std::move(cells)}, std::move(widths),
                                        style);
}

} // namespace

// ---------------------------------------------------------------- context

pdf::FlowablePtr InvoicePageContext::rule() const
{
    // Copies the prototype, so each separator is its own flowable. make_invoice_page_context has
    // already rejected a null prototype.
    return std::make_shared<pdf::HorizontalRule>(*rule_prototype);
}

// A value of exactly max_chars passes unchanged. With max 3500, a 3600-character value becomes its
// first 3500 characters followed by "… (skrócono z 3600 znaków)", and each cut also logs a
// warning.
QString _bounded_value(const QString& value, qsizetype max_chars)
{
    if (value.size() <= max_chars)
        return value;
    qCWarning(lcPdf).noquote()
        << QStringLiteral("A value of %1 characters is cut to %2 on the PDF").arg(value.size()).arg(max_chars);
    return value.left(max_chars) + QStringLiteral("… (skrócono z %1 znaków)").arg(value.size());
}

pdf::FlowablePtr InvoicePageContext::line(const QString& label_markup, const QString& value, const char* style) const
{
    // Only the value is escaped and bounded; the label is inserted as markup, so callers must pass
    // well-formed markup there.
    return std::make_shared<Paragraph>(label_markup + pdf::escape_markup(_bounded_value(value)),
                                       styles[QLatin1String(style)]);
}

pdf::FlowablePtr InvoicePageContext::heading(const QString& markup) const
{
    // Keeping the heading with the next block stops it from ending a page alone.
    FlowablePtr p = label(markup, "section_header");
    p->set_keep_with_next(true);
    return p;
}

pdf::FlowablePtr InvoicePageContext::subheading(const QString& markup) const
{
    FlowablePtr p = label(markup, "party_bold");
    p->set_keep_with_next(true);
    return p;
}

pdf::FlowablePtr InvoicePageContext::label(const QString& markup, const char* style) const
{
    return std::make_shared<Paragraph>(markup, styles[QLatin1String(style)]);
}

// Builds a heading row from the column headings, then one row per entry in rows, with a style and
// width chosen per column.
pdf::FlowablePtr InvoicePageContext::grid(const std::vector<Column>& columns, const std::vector<QStringList>& rows,
                                          bool repeat_heading, const std::vector<QString>& notes) const
{
    // Picks the style variant from the alignment: Right gives "table_cell_right" or
    // "table_header_right", Left gives the base name.
    auto suffix = [](HAlign a) {
        return a == HAlign::Right    ? QStringLiteral("_right")
               : a == HAlign::Center ? QStringLiteral("_center")
                                     : QString();
    };
    std::vector<std::vector<pdf::CellContent>> table;
    table.reserve(rows.size() + 1);
    std::vector<double> widths;
    std::vector<pdf::CellContent> head;
    std::vector<const pdf::ParagraphStyle*> cell_styles;
    std::vector<int> one_line;
    // columns.size() means no note column. The first column that is left-aligned and not one_line
    // takes the notes; for the item table that is the name column.
    size_t note_column = columns.size();
    for (size_t c = 0; c < columns.size(); ++c) {
        const Column& col = columns[c];
        widths.push_back(col.width);
        head.push_back(
            {std::make_shared<Paragraph>(col.heading, styles[QStringLiteral("table_header") + suffix(col.align)])});
        // These pointers point into styles and are used only within this call.
        cell_styles.push_back(&styles[QStringLiteral("table_cell") + suffix(col.align)]);
        if (col.one_line)
            one_line.push_back(static_cast<int>(c));
        if (note_column == columns.size() && col.align == HAlign::Left && !col.one_line)
            note_column = c;
    }
    table.push_back(std::move(head));
    for (size_t r = 0; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        std::vector<pdf::CellContent> cells;
        cells.reserve(columns.size());
        for (size_t c = 0; c < columns.size(); ++c) {
            // Short rows are padded with empty cells; values beyond the number of columns are
            // ignored.
            const QString value = c < size_t(row.size()) ? row[qsizetype(c)] : QString();
            pdf::CellContent cell;
            // The note goes in the same cell, above the value. A notes list shorter than rows
            // simply gives the later rows no note.
            if (c == note_column && r < notes.size() && !notes[r].isEmpty())
                cell.push_back(std::make_shared<Paragraph>(notes[r], *cell_styles[c]));
            // The value is set literally, so markup characters in invoice data print as text, and
            // it is cut at the column's own limit.
            cell.push_back(Paragraph::literal(_bounded_value(value, columns[c].max_chars), *cell_styles[c]));
            cells.push_back(std::move(cell));
        }
        table.push_back(std::move(cells));
    }
    auto t =
        std::make_shared<pdf::Table>(std::move(table), std::move(widths), grid_table_style(*tpl), 1, repeat_heading);
    // One-line columns are set only when there are any.
    if (!one_line.empty())
        t->set_one_line_columns(std::move(one_line));
    return t;
}

// The context keeps a pointer to tpl, so tpl must outlive it. The function stops at the first
// unusable part and leaves its reason in error.
std::optional<InvoicePageContext> make_invoice_page_context(const PdfTemplateConfig& tpl, QString* error)
{
    InvoicePageContext ctx;
    ctx.tpl = &tpl;
    auto styles = _get_styles(&tpl, error);
    if (!styles)
        return std::nullopt;
    ctx.styles = std::move(*styles);
    auto setup = invoice_page_setup(tpl, error);
    if (!setup)
        return std::nullopt;
    ctx.setup = *setup;
    // The width comes from the page setup, so this must follow the setup.
    ctx.width = content_width_pt(ctx.setup);
    // A null result or a flowable that is not a horizontal rule both give nullopt here.
    ctx.rule_prototype = std::dynamic_pointer_cast<pdf::HorizontalRule>(_hr(&tpl, error));
    if (!ctx.rule_prototype)
        return std::nullopt;
    // The accent colour is used in the title markup on page 1.
    ctx.accent = template_color(tpl.colors(), "accent_red");
    if (!ctx.accent.isValid()) {
        if (error)
            *error = QStringLiteral("invalid colour for 'accent_red'");
        return std::nullopt;
    }
    // Every grid table takes its heading background and lines from the template.
    for (const char* key : {"table_header_bg", "table_grid", "separator"}) {
        if (!template_color(tpl.colors(), key).isValid()) {
            if (error)
                *error = QStringLiteral("invalid colour for '%1'").arg(QLatin1String(key));
            return std::nullopt;
        }
    }
    return ctx;
}

// ---------------------------------------------------------------- small rules

QString kod_i_base_url(const ConfigManager& config)
{
    // A setting that is not a string, or an empty string, falls back to the built-in address.
    const Json v = config.get(setting_key::ksef_qr_base_url, KSEF_QR_BASE_URL);
    return v.is_string() && !v.get<std::string>().empty() ? qstr(v.get<std::string>())
                                                          : QString::fromLatin1(KSEF_QR_BASE_URL);
}

// A non-empty xml_path argument takes precedence over the record's own path. completeBaseName
// strips only the last suffix, so "a.b.xml" gives "a.b".
QString pdf_ksef_number(const Invoice& invoice, const QString& xml_path)
{
    if (!invoice.ksef_number.isEmpty())
        return invoice.ksef_number;
    return QFileInfo(xml_path.isEmpty() ? invoice.xml_path : xml_path).completeBaseName();
}

// The number is cut into groups of four from the left. A 26-character number gives six groups of
// four and a last group of two. Spaces already in the input are not removed, so they shift the
// grouping.
QString _format_account_number(const QString& number)
{
    if (number.size() < 26)
        return number;
    QStringList groups;
    for (qsizetype i = 0; i < number.size(); i += 4)
        groups << number.mid(i, 4);
    return groups.join(' ');
}

// ---------------------------------------------------------------- page 1

pdf::CellContent _build_party_cell(const QString& heading, const Invoice& invoice, const InvoiceDetails& d, bool buyer,
                                   const InvoicePageContext& ctx)
{
    // The buyer flag selects the buyer's or the seller's fields; the layout of the cell is
    // otherwise the same for both.
    const QString nip = buyer ? invoice.buyer_nip : invoice.seller_nip;
    const QString name = buyer ? invoice.buyer_name : invoice.seller_name;
    const QStringList& address = buyer ? d.buyer_address_lines : d.seller_address_lines;
    const QString country = _format_country(val(buyer ? d.buyer_country : d.seller_country));
    const OptText& email = buyer ? d.buyer_contact_email : d.seller_contact_email;
    const OptText& phone = buyer ? d.buyer_contact_phone : d.seller_contact_phone;

    pdf::CellContent cell;
    cell.push_back(ctx.label(heading, "section_header"));
    // The seller always gets a NIP line, even an empty one. A buyer gets one only when its NIP is
    // set, otherwise its formatted identifier if there is one, otherwise no identification line.
    if (!buyer || !nip.isEmpty()) {
        cell.push_back(ctx.line(QStringLiteral("NIP: "), nip, "party_text"));
    } else if (const QString id = _format_party_id(d.buyer_id); !id.isEmpty()) {
        // A buyer from abroad or without a tax number: its identifier as the third parties show theirs.
        cell.push_back(Paragraph::literal(id, ctx.styles["party_text"]));
    }
    cell.push_back(ctx.line(QStringLiteral("Nazwa: "), name, "party_text"));
    if (buyer && given(d.buyer_nr_klienta))
        cell.push_back(ctx.line(QStringLiteral("Nr klienta: "), *d.buyer_nr_klienta, "party_text"));
    cell.push_back(std::make_shared<pdf::Spacer>(1, 4));
    cell.push_back(ctx.subheading(QStringLiteral("Adres")));
    // Address lines are bounded to the longest field length.
    for (const QString& l : address)
        cell.push_back(Paragraph::literal(_bounded_value(l), ctx.styles["party_text"]));
    if (!country.isEmpty())
        cell.push_back(Paragraph::literal(country, ctx.styles["party_text"]));
    // The contact block and its subheading appear only when an e-mail or a phone number is
    // present.
    if (given(email) || given(phone)) {
        cell.push_back(std::make_shared<pdf::Spacer>(1, 3));
        cell.push_back(ctx.subheading(QStringLiteral("Dane kontaktowe")));
        if (given(email))
            cell.push_back(ctx.line(QStringLiteral("E-mail: "), *email, "party_text"));
        if (given(phone))
            cell.push_back(ctx.line(QStringLiteral("Tel.: "), *phone, "party_text"));
    }
    if (buyer) {
        // Matching is case-insensitive, so "nie" or "Nie" hides the line, while any other
        // non-empty value is printed.
        auto marked = [](const OptText& v) { return given(v) && v->toUpper() != QLatin1String("NIE"); };
        if (marked(d.buyer_jst))
            cell.push_back(
                ctx.line(QStringLiteral("Faktura dotyczy jednostki podrzędnej JST: "), *d.buyer_jst, "party_text"));
        if (marked(d.buyer_gv))
            cell.push_back(ctx.line(QStringLiteral("Faktura dotyczy członka grupy GV: "), *d.buyer_gv, "party_text"));
    }
    return cell;
}

namespace {

// A numeric rate takes "%"; a code such as "zw", "np I" or "0 EX" is printed as it stands ("zw%" would be wrong).
QString rate_text(const QString& rate)
{
    // "23" gives "23%". "zw" and "0 EX" do not parse as numbers and print unchanged.
    bool numeric = false;
    rate.toDouble(&numeric);
    return numeric ? rate + '%' : rate;
}

void append_items(std::vector<FlowablePtr>& out, const Invoice& inv, const InvoiceDetails& d,
                  const InvoicePageContext& ctx, const std::vector<double>& widths)
{
    // The mode chooses both the price and value columns and the wording of their headings.
    const QString mode = d.is_brutto ? QStringLiteral("brutto") : QStringLiteral("netto");
    out.push_back(ctx.heading(QStringLiteral("Pozycje")));
    FlowablePtr note =
        ctx.line(QStringLiteral("Faktura wystawiona w cenach %1 w walucie ").arg(mode), inv.currency, "currency_note");
    note->set_keep_with_next(true);
    out.push_back(note);
    using C = InvoicePageContext::Column;
    // The code indexes widths 0 to 6, so it needs all seven; the caller passes a list checked for
    // that length. The fields are heading, alignment, width, one_line and max_chars, and only the
    // name column is cut at kItemNameChars.
    const std::vector<C> cols = {
        {QStringLiteral("Lp."), HAlign::Center, widths[0], true},
        {QStringLiteral("Nazwa towaru lub usługi"), HAlign::Left, widths[1], false, kItemNameChars},
        {QStringLiteral("Cena jedn. ") + mode, HAlign::Right, widths[2], true},
        {QStringLiteral("Ilość"), HAlign::Right, widths[3], true},
        {QStringLiteral("Miara"), HAlign::Center, widths[4]},
        {QStringLiteral("Stawka podatku"), HAlign::Center, widths[5]},
        {QStringLiteral("Wartość sprzedaży ") + mode, HAlign::Right, widths[6], true}};
    std::vector<QStringList> rows;
    std::vector<QString> notes;
    rows.reserve(d.line_items.size());
    for (const LineItem& it : d.line_items) {
        // The price for the chosen mode is used, or the plain unit price when that is empty.
        const QString& unit_mode = d.is_brutto ? it.unit_price_gross : it.unit_price_net;
        const QString price = unit_mode.isEmpty() ? it.unit_price : unit_mode;
        // The gross value is used only in brutto mode and only when it is present; otherwise the
        // net value is used.
        const QString value = d.is_brutto && !it.gross_value.isEmpty() ? it.gross_value : it.net_value;
        rows.push_back({it.nr, it.name, _fmt_price(price), _fmt_qty(it.quantity), it.unit, rate_text(it.vat_rate),
                        _fmt_pl(value)});
        // A correction lists a row twice, before and after; the row before says so.
        notes.push_back(it.stan_przed == QLatin1String("1") ? QStringLiteral("<i>Stan przed korektą:</i>") : QString());
    }
    // The heading repeats on every page the item list spans, and notes line up with rows by index.
    out.push_back(ctx.grid(cols, rows, true, notes));
    // The total always shows the gross amount, whatever the price mode.
    out.push_back(
        ctx.line(QStringLiteral("Kwota należności ogółem: "), _fmt_pl(inv.amount_gross) + ' ' + inv.currency, "total"));
}

void append_vat_summary(std::vector<FlowablePtr>& out, const InvoiceDetails& d, const InvoicePageContext& ctx,
                        const std::vector<double>& widths)
{
    out.push_back(ctx.heading(QStringLiteral("Podsumowanie stawek podatku")));
    using C = InvoicePageContext::Column;
    const std::vector<C> cols = {{QStringLiteral("Lp."), HAlign::Center, widths[0], true},
                                 {QStringLiteral("Stawka podatku"), HAlign::Left, widths[1]},
                                 {QStringLiteral("Kwota netto"), HAlign::Right, widths[2], true},
                                 {QStringLiteral("Kwota podatku"), HAlign::Right, widths[3], true},
                                 {QStringLiteral("Kwota brutto"), HAlign::Right, widths[4], true}};
    std::vector<QStringList> rows;
    int n = 0;
    for (const VatSummaryRow& r : d.vat_summary)
        rows.push_back({QString::number(++n), r.rate_label, _fmt_pl(r.net), _fmt_pl(r.vat), _fmt_pl(r.gross)});
    out.push_back(ctx.grid(cols, rows, true));
}

void append_payment(std::vector<FlowablePtr>& out, const Invoice& inv, const InvoiceDetails& d,
                    const InvoicePageContext& ctx)
{
    out.push_back(ctx.heading(QStringLiteral("Płatność")));
    // Each added line uses the default "payment_text" style.
    auto add = [&](const QString& label, const QString& value) { out.push_back(ctx.line(label, value)); };

    // A paid flag takes precedence over the partial-payment marker "1". With neither, the block
    // says no payment was made.
    if (given(d.zaplacono)) {
        add(QStringLiteral("Informacja o płatności: Zapłacono"),
            given(d.data_zaplaty) ? QStringLiteral(" (data: %1)").arg(*d.data_zaplaty) : QString());
    } else if (val(d.znacznik_zaplaty_czesciowej) == QLatin1String("1")) {
        add(QStringLiteral("Informacja o płatności: Zapłata częściowa"), QString());
        // A partial payment with neither an amount nor a date adds no line.
        for (const PartialPayment& p : d.zaplata_czesciowa) {
            QStringList parts;
            if (!p.kwota.isEmpty())
                parts << QStringLiteral("Kwota: ") + _fmt_pl(p.kwota);
            if (!p.data.isEmpty())
                parts << QStringLiteral("Data: ") + p.data;
            if (!parts.isEmpty())
                add(QString(), parts.join(QStringLiteral(", ")));
        }
    } else {
        add(QStringLiteral("Informacja o płatności: Brak zapłaty"), QString());
    }

    // The "other" marker "1" takes precedence over a payment form, and its description line is
    // labelled differently.
    if (val(d.payment_other) == QLatin1String("1")) {
        add(QStringLiteral("Forma płatności: Płatność inna"), QString());
        if (given(d.payment_description))
            add(QStringLiteral("Opis płatności innej: "), *d.payment_description);
    } else if (given(d.payment_form)) {
        add(QStringLiteral("Forma płatności: "), _format_payment_form(*d.payment_form));
        if (given(d.payment_description))
            add(QStringLiteral("Opis: "), *d.payment_description);
    }

    for (const BankAccount& a : d.payment_accounts) {
        add(QStringLiteral("Nr rachunku: "), _format_account_number(a.nr_rb));
        if (!a.nazwa_banku.isEmpty())
            add(QStringLiteral("Nazwa banku: "), a.nazwa_banku);
        if (!a.swift.isEmpty())
            add(QStringLiteral("SWIFT: "), a.swift);
        if (!a.opis_rachunku.isEmpty())
            add(QStringLiteral("Opis: "), a.opis_rachunku);
    }
    for (const BankAccount& a : d.payment_accounts_faktor) {
        add(QStringLiteral("Rachunek faktora: "), _format_account_number(a.nr_rb));
        if (!a.nazwa_banku.isEmpty())
            add(QStringLiteral("Nazwa banku: "), a.nazwa_banku);
    }
    // A discount prints its terms even when they are empty, and its amount only when the amount is
    // given.
    if (d.skonto) {
        add(QStringLiteral("Skonto: "), d.skonto->warunki_skonta);
        if (!d.skonto->wysokosc_skonta.isEmpty())
            add(QStringLiteral("Wysokość skonta: "), d.skonto->wysokosc_skonta);
    }
    if (given(d.link_do_platnosci))
        add(QStringLiteral("Link do płatności: "), *d.link_do_platnosci);

    // Payment terms, at the right edge of the column.
    std::vector<std::vector<pdf::CellContent>> rows;
    std::vector<double> widths;
    const pdf::ParagraphStyle& head = ctx.styles["table_header"];
    const pdf::ParagraphStyle& cell = ctx.styles["table_cell"];
    const bool any_description = std::any_of(d.termin_platnosci_list.begin(), d.termin_platnosci_list.end(),
                                             [](const PaymentTerm& t) { return !t.termin_opis.isEmpty(); });
    // _build_page1_flowables has already required this ratio. With a ratio of 0.25 and W = 500 pt,
    // the column is 125 pt wide.
    const double one_col = number_in(ctx.tpl->layout(), "payment_term_width_ratio").value_or(0) * ctx.width;
    // A single term with a description switches to two columns, 0.2·W and 0.3·W (100 and 150 pt
    // when W is 500); terms without a description get an empty cell.
    if (!d.termin_platnosci_list.empty() && any_description) {
        widths = {0.2 * ctx.width, 0.3 * ctx.width};
        rows.push_back({{std::make_shared<Paragraph>(QStringLiteral("Termin płatności"), head)},
                        {std::make_shared<Paragraph>(QStringLiteral("Opis"), head)}});
        for (const PaymentTerm& t : d.termin_platnosci_list)
            rows.push_back({{Paragraph::literal(_bounded_value(t.termin), cell)},
                            {Paragraph::literal(_bounded_value(t.termin_opis), cell)}});
    } else if (!d.termin_platnosci_list.empty() || !inv.payment_date.isEmpty()) {
        widths = {one_col};
        rows.push_back({{std::make_shared<Paragraph>(QStringLiteral("Termin płatności"), head)}});
        if (d.termin_platnosci_list.empty())
            rows.push_back({{Paragraph::literal(inv.payment_date, cell)}});
        for (const PaymentTerm& t : d.termin_platnosci_list)
            rows.push_back({{Paragraph::literal(_bounded_value(t.termin), cell)}});
    }
    // With no terms and no payment date, neither the spacer nor the table is added.
    if (!rows.empty()) {
        out.push_back(std::make_shared<pdf::Spacer>(1, 4));
        // This table does not repeat its heading on later pages.
        out.push_back(std::make_shared<pdf::Table>(std::move(rows), std::move(widths),
                                                   payment_term_table_style(*ctx.tpl), 1, false));
    }
}

} // namespace

// Every layout value is checked before any block is built. fail returns an empty story, and render
// treats an empty story as an error.
std::vector<FlowablePtr> _build_page1_flowables(const Invoice& inv, const InvoiceDetails& d,
                                                const InvoicePageContext& ctx, const QDateTime& now, QString* error)
{
    const Json layout = ctx.tpl->layout();
    const Json sections = ctx.tpl->sections();
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::vector<FlowablePtr>{};
    };
    const auto left_ratio = number_in(layout, "header_left_ratio");
    const auto right_ratio = number_in(layout, "header_right_ratio");
    const auto party_ratio = number_in(layout, "party_col_ratio");
    // The payment term ratio is read later by append_payment; it is checked here only so that a
    // bad template fails early.
    if (!left_ratio || !right_ratio || !party_ratio || !number_in(layout, "payment_term_width_ratio"))
        return fail(QStringLiteral("layout ratios of the template cannot be used"));
    // A list of seven widths that add up passes validation; any other shape takes the built-in widths.
    auto item_widths = widths_in(layout, "items_col_widths_mm", 7);
    if (!item_widths)
        item_widths = widths_in(DEFAULT_TEMPLATE().at("layout"), "items_col_widths_mm", 7);
    const auto vat_widths = widths_in(layout, "vat_col_widths_mm", 5);
    // The VAT widths have no fallback; a bad list stops the page.
    if (!vat_widths)
        return fail(QStringLiteral("vat_col_widths_mm of the template cannot be used"));

    const double W = ctx.width;
    std::vector<FlowablePtr> out;
    // The reserve only saves reallocations and does not limit the number of blocks.
    out.reserve(64);

    // 1. Header.
    const QString ksef_number = pdf_ksef_number(inv, QString());
    const QString type_label = _format_type_label(inv.invoice_type);
    // The right header cell holds the invoice number, the type label and the KSeF number; the
    // number is bounded, and the type label is set literally.
    pdf::CellContent right = {
        ctx.label(QStringLiteral("Numer Faktury:"), "header_label"),
        Paragraph::literal(_bounded_value(inv.invoice_number), ctx.styles["invoice_number"]),
        Paragraph::literal(type_label, ctx.styles["type_label"]),
        ctx.line(QStringLiteral("Numer KSEF:"), ksef_number, "ksef_label"),
    };
    // QColor::name gives the "#rrggbb" form for the font tag.
    pdf::CellContent left = {ctx.label(
        QStringLiteral("Krajowy System <i><font color=\"%1\">e-Faktur</font></i>").arg(ctx.accent.name()), "title")};
    out.push_back(
        one_row_table({std::move(left), std::move(right)}, {*left_ratio * W, *right_ratio * W}, frame_table_style()));
    out.push_back(ctx.rule());

    // 3. Parties.
    const double party_left = *party_ratio * W;
    out.push_back(one_row_table({_build_party_cell(QStringLiteral("Sprzedawca"), inv, d, false, ctx),
                                 _build_party_cell(QStringLiteral("Nabywca"), inv, d, true, ctx)},
                                {party_left, W - party_left}, party_table_style(*ctx.tpl)));
    // 4. Third parties.
    _append_third_parties_flowables(out, d, ctx);

    // 5. Details.
    out.push_back(ctx.rule());
    out.push_back(ctx.heading(QStringLiteral("Szczegóły")));
    const pdf::ParagraphStyle& detail = ctx.styles["detail_text"];
    // Both dates are escaped before being joined into one markup paragraph with a line break.
    pdf::CellContent dates = {std::make_shared<Paragraph>(
        QStringLiteral("Data wystawienia, z zastrzeżeniem art. 106na ust. 1 ustawy: ") +
            pdf::escape_markup(inv.issue_date) +
            QStringLiteral("<br/>Data dokonania lub zakończenia dostawy towarów lub wykonania usługi: ") +
            pdf::escape_markup(inv.delivery_date),
        detail)};
    pdf::CellContent place;
    if (given(d.issue_place))
        place.push_back(ctx.line(QStringLiteral("Miejsce wystawienia: "), *d.issue_place, "detail_text"));
    // The dates take 60% of the width and the place 40%; the place cell stays empty when no place
    // is given.
    out.push_back(one_row_table({std::move(dates), std::move(place)}, {0.6 * W, 0.4 * W}, frame_table_style()));

    // 6. Line items and the total.
    out.push_back(ctx.rule());
    append_items(out, inv, d, ctx, *item_widths);
    // 7. VAT summary; 8. annotations.
    append_vat_summary(out, d, ctx, *vat_widths);
    _append_annotations_flowables(out, d, ctx);
    // 9. Payment; 10. a rule; 11. optional sections.
    out.push_back(ctx.rule());
    append_payment(out, inv, d, ctx);
    out.push_back(ctx.rule());
    _append_extra_sections_flowables(out, d, ctx);

    // 12. Footer.
    if (flag_in(sections, "show_footer", true)) {
        // footer_text is inserted as markup without escaping, while the time (day.month.year
        // hour:minute), the schema and the system info are escaped.
        QString footer = text_in(sections, "footer_text") + kBullet +
                         pdf::escape_markup(now.toString(QStringLiteral("dd.MM.yyyy HH:mm"))) + kBullet +
                         QStringLiteral("Schemat: ") + pdf::escape_markup(inv.schema_version);
        if (given(d.system_info))
            footer += kBullet + QStringLiteral("Wytworzona w: ") + pdf::escape_markup(*d.system_info);
        FlowablePtr line = ctx.label(footer, "footer");
        // Keeping the footer with the previous block stops it from opening a page by itself.
        line->set_keep_with_previous(true);
        out.push_back(line);
    }
    return out;
}

// ---------------------------------------------------------------- generation

namespace {

InvoicePdfResult render(const Invoice& invoice, const InvoiceDetails& details, const PdfTemplateConfig& tpl,
                        const QByteArray* xml_bytes, const InvoicePdfOptions& options)
{
    InvoicePdfResult result;
    QString error;
    const auto ctx = make_invoice_page_context(tpl, &error);
    if (!ctx) {
        result.error = error;
        return result;
    }
    // An injected clock lets the footer time be fixed; without one the local time is used.
    const QDateTime now = options.now ? options.now() : QDateTime::currentDateTime();
    std::vector<FlowablePtr> story = _build_page1_flowables(invoice, details, *ctx, now, &error);
    if (story.empty()) {
        result.error = error;
        return result;
    }

    const QString ksef_number = pdf_ksef_number(invoice, QString());
    // The verification page is attempted only when it is requested and XML bytes are given.
    if (options.include_qr && xml_bytes) {
        QString qr_error;
        const QString url = build_kod_i_link(*xml_bytes, invoice.seller_nip, invoice.issue_date, options.qr_base_url);
        const QrMatrix qr = encode_qr(url);
        std::vector<FlowablePtr> page2;
        // A null matrix skips the page builder and leaves page2 empty.
        if (qr.isNull())
            qr_error = QStringLiteral("QR encoding failed");
        else
            page2 =
                _build_page2_flowables(qr, url, ksef_number, val(details.system_info), ctx->styles, &tpl, &qr_error);
        // A failed page 2 is only logged; inserting an empty page2 leaves the story unchanged.
        if (page2.empty())
            qCWarning(lcPdf).noquote()
                << QStringLiteral("QR generation failed for %1, continuing without QR: %2").arg(ksef_number, qr_error);
        story.insert(story.end(), page2.begin(), page2.end());
    }

    // The document uses the page setup that was checked in the context.
    pdf::FlowDocument doc(ctx->setup);
    if (!doc.build(std::move(story))) {
        result.error = doc.error();
        return result;
    }
    const QByteArray bytes = doc.to_pdf();
    if (bytes.isEmpty()) {
        result.error = QStringLiteral("the PDF writer produced nothing");
        return result;
    }
    // The font map repair runs on the finished bytes before success is set.
    result.pdf = _fix_pdf_font_cmaps(bytes);
    result.success = true;
    return result;
}

} // namespace

InvoicePdfResult render_invoice_pdf(const Invoice& invoice, const InvoiceDetails& details, const PdfTemplateConfig& tpl,
                                    const QByteArray* xml_bytes, const InvoicePdfOptions& options)
{
    try {
        return render(invoice, details, tpl, xml_bytes, options);
    } catch (const std::exception& e) {
        // A template value of the wrong JSON type.
        InvoicePdfResult result;
        result.error = QString::fromUtf8(e.what());
        return result;
    }
}

namespace {

// read: the file at xml_path already read (bytes and details); null: read here, once the PDF is known to be
// needed.
QString generate(const Invoice& invoice, const InvoiceReading* read, const QString& xml_path, const QString& output_dir,
                 bool include_qr, bool force, const QString& template_path, const QString& qr_base_url)
{
    // The name comes from the xml_path argument when the record has no KSeF number; it labels the
    // log messages and the file.
    const QString ksef_number = pdf_ksef_number(invoice, xml_path);
    auto fail = [&](const QString& why) {
        qCCritical(lcPdf).noquote() << QStringLiteral("PDF generation error for %1: %2").arg(ksef_number, why);
        return QString();
    };
    try {
        // An empty path uses the default template. Loading errors throw and are caught below, and
        // the template is loaded before the name and folder checks.
        const PdfTemplateConfig tpl =
            template_path.isEmpty() ? PdfTemplateConfig() : PdfTemplateConfig::load_from_file(template_path);
        if (ksef_number.isEmpty())
            return fail(QStringLiteral("neither a KSeF number nor an XML file name to name the PDF"));
        // mkpath creates the missing parents and also succeeds when the folder already exists.
        if (!QDir().mkpath(output_dir))
            return fail(QStringLiteral("cannot create folder %1").arg(output_dir));
        const QString target = QDir(output_dir).filePath(ksef_number + QStringLiteral(".pdf"));
        // An existing file is returned without reading the XML or rendering.
        if (!force && QFileInfo::exists(target))
            return target;

        // own holds the bytes and details read here; read may point to it, so it must live until
        // rendering ends.
        InvoiceReading own;
        // A supplied reading counts as having XML, even if its bytes are empty.
        bool have_xml = read != nullptr;
        if (!read) {
            // An empty path or a file that cannot be opened leaves own.xml empty and have_xml
            // false.
            if (QFile f(xml_path); !xml_path.isEmpty() && f.open(QIODevice::ReadOnly)) {
                own.xml = f.readAll();
                have_xml = true;
            }
            // An unreadable file gives the details' defaults: the page is then built from the record alone.
            own.details = parse_invoice_detailed_data(own.xml, xml_path);
            read = &own;
        }

        InvoicePdfOptions options;
        // QR also requires a file at xml_path, even when the reading was supplied.
        options.include_qr = include_qr && QFileInfo::exists(xml_path);
        options.qr_base_url = qr_base_url;
        // A file that exists but could not be read loses its QR page here; rendering still
        // receives no bytes, so no page 2 is attempted.
        if (options.include_qr && !have_xml)
            qCWarning(lcPdf).noquote() << QStringLiteral("QR generation failed for %1, continuing without QR: %2")
                                              .arg(ksef_number, QStringLiteral("cannot read %1").arg(xml_path));
        // The copy carries the resolved number, so the PDF prints the same number that names its
        // file.
        Invoice record = invoice;
        record.ksef_number = ksef_number;
        const InvoicePdfResult r =
            render_invoice_pdf(record, read->details, tpl, have_xml ? &read->xml : nullptr, options);
        if (!r.success)
            return fail(r.error);
        // An empty error text means the write succeeded.
        if (const QString werr = write_file_atomically(target, r.pdf); !werr.isEmpty())
            return fail(werr);
        qCInfo(lcPdf).noquote() << QStringLiteral("PDF generated: %1").arg(target);
        return target;
    } catch (const std::exception& e) {
        // Anything thrown, including template loading errors, is logged and gives an empty path.
        return fail(QString::fromUtf8(e.what()));
    }
}

} // namespace

QString generate_invoice_pdf(const Invoice& invoice, const QString& xml_path, const QString& output_dir,
                             bool include_qr, bool force, const QString& template_path, const QString& qr_base_url)
{
    // A null reading makes generate read and parse xml_path itself.
    return generate(invoice, nullptr, xml_path, output_dir, include_qr, force, template_path, qr_base_url);
}

QString generate_invoice_pdf(const InvoiceReading& read, const QString& xml_path, const QString& output_dir,
                             bool include_qr, bool force, const QString& template_path, const QString& qr_base_url)
{
    // Without a record, the log names the invoice from xml_path alone.
    if (!read.invoice) {
        qCCritical(lcPdf).noquote() << QStringLiteral("PDF generation error for %1: %2")
                                           .arg(pdf_ksef_number(Invoice(), xml_path),
                                                QStringLiteral("no invoice read"));
        return QString();
    }
    return generate(*read.invoice, &read, xml_path, output_dir, include_qr, force, template_path, qr_base_url);
}

} // namespace mirelund
