// The blocks an invoice shows only when it carries their data: third parties, annotations and the optional
// sections after the payment block (additional information, settlement, transaction terms, warehouse documents,
// correction, advance invoices, footer registers, attachment).
#include "parsers/pdf/pdf_generator.h"

namespace mirelund {

using pdf::FlowablePtr;
using pdf::HAlign;
using pdf::Paragraph;
using Column = InvoicePageContext::Column;

namespace {

// True only for a present optional whose text is non-empty. An absent value and an empty string
// both count as not given, so callers may dereference the value after this check passes.
bool given(const OptText& v)
{
    return v && !v->isEmpty();
}

// Puts the running number in front as the first cell. For example, numbered(3, {"a", "b"}) gives
// {"3", "a", "b"}, which fills the Lp. column of the grids below.
QStringList numbered(int n, const QStringList& rest)
{
    return QStringList{QString::number(n)} + rest;
}

// A section shows only when it has something to show: heading, body, closing rule.
void section(std::vector<FlowablePtr>& out, const QString& heading, std::vector<FlowablePtr> body,
             const InvoicePageContext& ctx)
{
    // An empty body adds nothing at all, so no heading or rule is left without content between
    // them. This happens, for example, when every optional field is blank.
    if (body.empty())
        return;
    out.push_back(ctx.heading(heading));
    // The body is taken by value and its pointers are moved into out. The caller's vector is
    // consumed, and the heading stays first while the rule stays last.
    out.insert(out.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
    out.push_back(ctx.rule());
}

} // namespace

// ---------------------------------------------------------------- third parties

QString _format_party_id(const PartyId& p)
{
    // Picks the first identifier form present, in a fixed priority: NIP, then the EU code and
    // number pair, then the country code and number pair, then the no-identifier marker. A pair
    // counts only when both halves are non-empty; with nothing present the result is empty, and
    // callers then print no id line.
    if (!p.nip.isEmpty())
        return QStringLiteral("NIP: ") + p.nip;
    if (!p.kod_ue.isEmpty() && !p.nr_vat_ue.isEmpty())
        return QStringLiteral("NIP UE: ") + p.kod_ue + p.nr_vat_ue;
    // Unlike the EU form, the country code and number are joined with a space. For example, "DE"
    // and "123" give "Nr ID: DE 123", while the EU pair would give "NIP UE: DE123".
    if (!p.kod_kraju_id.isEmpty() && !p.nr_id.isEmpty())
        return QStringLiteral("Nr ID: ") + p.kod_kraju_id + ' ' + p.nr_id;
    if (!p.brak_id.isEmpty())
        return QStringLiteral("Brak identyfikatora podatkowego");
    return QString();
}

QString _format_podmiot3_id(const ThirdParty& p)
{
    // Third parties use the same identifier priority and fallbacks as _format_party_id.
    return _format_party_id(p);
}

QString _format_podmiot3_role(const ThirdParty& p)
{
    // The free-text description wins only when rola_inna is exactly "1" and the description is
    // non-empty. Otherwise the coded rola is looked up in ROLE_LABELS, and the raw code itself is
    // shown when the map has no entry for it.
    if (p.rola_inna == QLatin1String("1") && !p.opis_roli.isEmpty())
        return p.opis_roli;
    if (p.rola.isEmpty())
        return QString();
    return ROLE_LABELS().value(p.rola, p.rola);
}

void _append_third_parties_flowables(std::vector<FlowablePtr>& out, const InvoiceDetails& d,
                                     const InvoicePageContext& ctx)
{
    // The left column width comes from the template's party_col_ratio, which defaults to 0.5. With
    // a width of 500 and a ratio of 0.4, the left cell is 200 and the right cell takes the
    // remaining 300.
    const double left_w = ctx.tpl->layout().value("party_col_ratio", 0.5) * ctx.width;
    const pdf::ParagraphStyle& text = ctx.styles["party_text"];
    // Numbers the third parties from 1 in list order, for each one's heading.
    int idx = 0;
    for (const ThirdParty& p : d.podmiot3_list) {
        pdf::CellContent left, right;
        left.push_back(ctx.heading(QStringLiteral("Podmiot inny %1").arg(++idx)));
        // The id line appears only when _format_podmiot3_id found some identifier form.
        if (const QString id = _format_podmiot3_id(p); !id.isEmpty())
            left.push_back(Paragraph::literal(id, text));
        const QString role = _format_podmiot3_role(p);
        // Holds label and value pointers so every optional line comes out in this fixed order and
        // is skipped when empty. The role entry points at the local computed above, which stays
        // alive for the whole loop iteration.
        const std::pair<const char*, const QString*> lines[] = {
            {"Nazwa: ", &p.nazwa},           {"Rola: ", &role},
            {"ID nabywcy: ", &p.id_nabywcy}, {"Nr EORI: ", &p.nr_eori},
            {"Nr klienta: ", &p.nr_klienta}, {"Udział: ", &p.udzial}};
        for (const auto& [label, value] : lines)
            if (!value->isEmpty())
                left.push_back(ctx.line(QString::fromUtf8(label), *value, "party_text"));

        const QString country = _format_country(p.country);
        // The address block opens when there are address lines or a country code. The formatted
        // country line itself is added only if _format_country returned text.
        if (!p.address_lines.isEmpty() || !p.country.isEmpty()) {
            right.push_back(std::make_shared<pdf::Spacer>(1, 4));
            right.push_back(ctx.subheading(QStringLiteral("Adres")));
            for (const QString& l : p.address_lines)
                right.push_back(Paragraph::literal(_bounded_value(l), text));
            if (!country.isEmpty())
                right.push_back(Paragraph::literal(country, text));
        }
        // Contact data gets its own subheading, and it appears only when an e-mail or a phone
        // number is present.
        if (!p.email.isEmpty() || !p.phone.isEmpty()) {
            right.push_back(std::make_shared<pdf::Spacer>(1, 3));
            right.push_back(ctx.subheading(QStringLiteral("Dane kontaktowe")));
            if (!p.email.isEmpty())
                right.push_back(ctx.line(QStringLiteral("E-mail: "), p.email, "party_text"));
            if (!p.phone.isEmpty())
                right.push_back(ctx.line(QStringLiteral("Tel.: "), p.phone, "party_text"));
        }
        // Each third party gets its own rule above it and a one-row, two-cell table, so an empty
        // list adds nothing to out.
        out.push_back(ctx.rule());
        out.push_back(std::make_shared<pdf::Table>(
            std::vector<std::vector<pdf::CellContent>>{{std::move(left), std::move(right)}},
            std::vector<double>{left_w, ctx.width - left_w}, party_table_style(*ctx.tpl)));
    }
}

// ---------------------------------------------------------------- annotations

void _append_annotations_flowables(std::vector<FlowablePtr>& out, const InvoiceDetails& d,
                                   const InvoicePageContext& ctx)
{
    // Skipped when there is no annotation data or when the template's show_annotations switch is
    // off. The switch defaults to on when the template does not set it.
    if (!d.adnotacje || !ctx.tpl->sections().value("show_annotations", true))
        return;
    const Adnotacje& a = *d.adnotacje;
    const std::pair<const QString*, const char*> flags[] = {{&a.p_16, "Metoda kasowa"},
                                                            {&a.p_17, "Samofakturowanie"},
                                                            {&a.p_18, "Odwrotne obciążenie"},
                                                            {&a.p_18a, "Mechanizm podzielonej płatności"},
                                                            {&a.p_23, "Faktura WE uproszczona (art. 135-138)"}};
    QStringList active;
    // A flag is active only when its text is exactly "1". Any other value, empty included, leaves
    // its label out.
    for (const auto& [value, label] : flags)
        if (*value == QLatin1String("1"))
            active << QString::fromUtf8(label);
    // p_marzy is tested only for being non-empty, not for "1", so any value it holds adds the
    // margin-procedure label.
    if (!a.p_marzy.isEmpty())
        active << QStringLiteral("Procedury marży");
    // The heading appears only when at least one label is active. No closing rule follows here,
    // unlike in the optional sections below.
    if (active.isEmpty())
        return;
    out.push_back(ctx.heading(QStringLiteral("Adnotacje")));
    for (const QString& l : active)
        out.push_back(ctx.label(l, "payment_text"));
}

// ---------------------------------------------------------------- optional sections

namespace {

void additional_information(std::vector<FlowablePtr>& out, const InvoiceDetails& d, const InvoicePageContext& ctx)
{
    // The section appears when either flag is set or at least one description row exists. The
    // flags print before the grid.
    if (!d.fp && !d.tp && d.dodatkowy_opis.empty())
        return;
    out.push_back(ctx.heading(QStringLiteral("Dodatkowe informacje")));
    if (d.fp)
        out.push_back(
            ctx.label(QStringLiteral("Faktura, o której mowa w art. 109 ust. 3d ustawy (FP)"), "payment_text"));
    if (d.tp)
        out.push_back(
            ctx.label(QStringLiteral("Istniejące powiązania, o których mowa w art. 32 ust. 2 pkt 1 ustawy (TP)"),
                      "payment_text"));
    if (!d.dodatkowy_opis.empty()) {
        std::vector<QStringList> rows;
        int n = 0;
        // Rows are numbered from 1 in input order, ahead of the row number, key and value taken
        // from each entry.
        for (const DodatkowyOpis& o : d.dodatkowy_opis)
            rows.push_back(numbered(++n, {o.nr_wiersza, o.klucz, o.wartosc}));
        // The first three columns are fixed at 8 + 18 + 54 = 80 mm, and the value column takes
        // whatever width is left after them.
        out.push_back(ctx.grid({{QStringLiteral("Lp."), HAlign::Center, 8 * MM, true},
                                {QStringLiteral("Nr wiersza"), HAlign::Center, 18 * MM},
                                {QStringLiteral("Klucz"), HAlign::Left, 54 * MM},
                                {QStringLiteral("Wartość"), HAlign::Left, ctx.width - 80 * MM}},
                               rows, true));
    }
    out.push_back(ctx.rule());
}

void settlement(std::vector<FlowablePtr>& out, const InvoiceDetails& d, const InvoicePageContext& ctx)
{
    if (!d.rozliczenie)
        return;
    const Rozliczenie& r = *d.rozliczenie;
    std::vector<FlowablePtr> body;
    const std::pair<const char*, const std::vector<SettlementEntry>*> lists[] = {{"Obciążenia", &r.obciazenia},
                                                                                 {"Odliczenia", &r.odliczenia}};
    // Charges and deductions are each shown only when their list has entries. Each one gets a
    // subheading and a two-column grid, with the amount at 30% and the reason at 70% of the width.
    for (const auto& [name, entries] : lists) {
        if (entries->empty())
            continue;
        body.push_back(ctx.subheading(QString::fromUtf8(name)));
        std::vector<QStringList> rows;
        for (const SettlementEntry& e : *entries)
            rows.push_back({_fmt_pl(e.kwota), e.powod});
        body.push_back(ctx.grid({{QStringLiteral("Kwota"), HAlign::Right, 0.3 * ctx.width, true},
                                 {QStringLiteral("Powód"), HAlign::Left, 0.7 * ctx.width}},
                                rows, false));
    }
    const std::pair<const char*, const OptText*> totals[] = {{"Suma obciążeń: ", &r.suma_obciazen},
                                                             {"Suma odliczeń: ", &r.suma_odliczen},
                                                             {"Do zapłaty: ", &r.do_zaplaty},
                                                             {"Do rozliczenia: ", &r.do_rozliczenia}};
    // Each total is added only when it is present and non-empty, formatted with _fmt_pl. With no
    // entries and no totals the body stays empty, and section then emits nothing.
    for (const auto& [label, value] : totals)
        if (given(*value))
            body.push_back(ctx.line(QString::fromUtf8(label), _fmt_pl(**value), "total"));
    section(out, QStringLiteral("Rozliczenie"), std::move(body), ctx);
}

void transaction_terms(std::vector<FlowablePtr>& out, const InvoiceDetails& d, const InvoicePageContext& ctx)
{
    if (!d.warunki_transakcji)
        return;
    const WarunkiTransakcji& w = *d.warunki_transakcji;
    // Both the contract grid and the order grid split the width into two equal columns.
    const double half = 0.5 * ctx.width;
    std::vector<FlowablePtr> body;
    if (!w.umowy.empty()) {
        body.push_back(ctx.subheading(QStringLiteral("Umowy")));
        std::vector<QStringList> rows;
        for (const Umowa& u : w.umowy)
            rows.push_back({u.nr_umowy, u.data_umowy});
        body.push_back(
            ctx.grid({{QStringLiteral("Nr umowy"), HAlign::Left, half}, {QStringLiteral("Data"), HAlign::Left, half}},
                     rows, false));
    }
    if (!w.zamowienia.empty()) {
        body.push_back(ctx.subheading(QStringLiteral("Zamówienia")));
        std::vector<QStringList> rows;
        for (const Zamowienie& z : w.zamowienia)
            rows.push_back({z.nr_zamowienia, z.data_zamowienia});
        body.push_back(ctx.grid(
            {{QStringLiteral("Nr zamówienia"), HAlign::Left, half}, {QStringLiteral("Data"), HAlign::Left, half}}, rows,
            false));
    }
    // All batch numbers collapse into one line; for example {"A1", "B2"} gives "A1, B2".
    if (!w.nr_partii_towaru.isEmpty())
        body.push_back(ctx.line(QStringLiteral("Nr partii towaru: "), w.nr_partii_towaru.join(QStringLiteral(", "))));
    if (given(w.warunki_dostawy))
        body.push_back(ctx.line(QStringLiteral("Warunki dostawy: "), *w.warunki_dostawy));
    // Each transport entry gives one line. The description suffix is appended only when non-empty,
    // so type "X" with description "Y" reads "X, Opis: Y", and "X" alone stays "X".
    for (const TransportEntry& t : w.transport)
        body.push_back(
            ctx.line(QStringLiteral("Rodzaj transportu: "),
                     t.rodzaj_transportu +
                         (t.opis_transportu.isEmpty() ? QString() : QStringLiteral(", Opis: ") + t.opis_transportu)));
    if (given(w.kurs_umowny))
        body.push_back(ctx.line(QStringLiteral("Kurs umowny: "), *w.kurs_umowny));
    if (given(w.waluta_umowna))
        body.push_back(ctx.line(QStringLiteral("Waluta umowna: "), *w.waluta_umowna));
    // If the terms object exists but every part is empty, section drops the heading and the rule.
    section(out, QStringLiteral("Warunki transakcji"), std::move(body), ctx);
}

void warehouse_documents(std::vector<FlowablePtr>& out, const InvoiceDetails& d, const InvoicePageContext& ctx)
{
    if (d.wz_list.isEmpty())
        return;
    out.push_back(ctx.heading(QStringLiteral("Dokumenty magazynowe WZ")));
    std::vector<QStringList> rows;
    int n = 0;
    for (const QString& wz : d.wz_list)
        rows.push_back(numbered(++n, {wz}));
    // The Lp. column is fixed at 15 mm, and the WZ number column takes the rest of the width.
    out.push_back(ctx.grid({{QStringLiteral("Lp."), HAlign::Center, 15 * MM, true},
                            {QStringLiteral("Numer WZ"), HAlign::Left, ctx.width - 15 * MM}},
                           rows, false));
    out.push_back(ctx.rule());
}

void correction(std::vector<FlowablePtr>& out, const InvoiceDetails& d, const InvoicePageContext& ctx)
{
    // The section is considered only when a reason, corrected-invoice data or a corrected number
    // is given. typ_korekty alone does not open it.
    if (!given(d.przyczyna_korekty) && !d.dane_fa_korygowanej && !given(d.nr_fa_korygowany))
        return;
    std::vector<FlowablePtr> body;
    // The lambda skips empty values. Absent optionals map to empty strings through value_or, so
    // they add no line.
    auto add = [&](const char* label, const QString& value) {
        if (!value.isEmpty())
            body.push_back(ctx.line(QString::fromUtf8(label), value));
    };
    add("Przyczyna korekty: ", d.przyczyna_korekty.value_or(QString()));
    add("Typ korekty: ", d.typ_korekty.value_or(QString()));
    add("Nr faktury korygowanej: ", d.nr_fa_korygowany.value_or(QString()));
    // Each nested field is added on its own. If all of them and the fields above are empty,
    // section drops the whole block.
    if (d.dane_fa_korygowanej) {
        add("Nr faktury korygowanej: ", d.dane_fa_korygowanej->numer);
        add("Data wystawienia korygowanej: ", d.dane_fa_korygowanej->data_wystawienia);
        add("Nr KSeF korygowanej: ", d.dane_fa_korygowanej->numer_ksef);
    }
    section(out, QStringLiteral("Korekta"), std::move(body), ctx);
}

void advance_invoices(std::vector<FlowablePtr>& out, const InvoiceDetails& d, const InvoicePageContext& ctx)
{
    // There is no early return. Entries with none of the three fields contribute nothing, and an
    // empty list or an all-empty list leaves the body empty, which section suppresses.
    std::vector<FlowablePtr> body;
    for (const FakturaZaliczkowa& f : d.faktura_zaliczkowa) {
        QStringList parts;
        if (given(f.numer))
            parts << QStringLiteral("Nr: ") + *f.numer;
        if (given(f.nr_ksef))
            parts << QStringLiteral("KSeF: ") + *f.nr_ksef;
        if (given(f.numer_zam))
            parts << QStringLiteral("Nr wiersza zamówienia: ") + *f.numer_zam;
        if (!parts.isEmpty())
            body.push_back(
                Paragraph::literal(_bounded_value(parts.join(QStringLiteral(", "))), ctx.styles["payment_text"]));
    }
    section(out, QStringLiteral("Faktury zaliczkowe"), std::move(body), ctx);
}

void footer_information(std::vector<FlowablePtr>& out, const InvoiceDetails& d, const InvoicePageContext& ctx)
{
    // The heading and rule appear when there is at least one info text or at least one register
    // row. Info paragraphs come before the register grid.
    if (d.stopka_informacje.isEmpty() && d.stopka_rejestry.empty())
        return;
    out.push_back(ctx.heading(QStringLiteral("Pozostałe informacje")));
    for (const QString& info : d.stopka_informacje)
        out.push_back(Paragraph::literal(_bounded_value(info), ctx.styles["payment_text"]));
    if (!d.stopka_rejestry.empty()) {
        std::vector<QStringList> rows;
        for (const Rejestr& r : d.stopka_rejestry)
            rows.push_back({r.pelna_nazwa, r.krs, r.regon, r.bdo});
        // Register columns are 40% for the name and 20% for each of the three numbers, which sums
        // to the full width.
        const double W = ctx.width;
        out.push_back(ctx.grid({{QStringLiteral("Pełna nazwa"), HAlign::Left, 0.4 * W},
                                {QStringLiteral("KRS"), HAlign::Left, 0.2 * W},
                                {QStringLiteral("REGON"), HAlign::Left, 0.2 * W},
                                {QStringLiteral("BDO"), HAlign::Left, 0.2 * W}},
                               rows, false));
    }
    out.push_back(ctx.rule());
}

void key_value_lines(std::vector<FlowablePtr>& out, const std::vector<KeyValue>& pairs, const InvoicePageContext& ctx)
{
    // Only the key passes through pdf::escape_markup before the ": " suffix is appended.
    for (const KeyValue& kv : pairs)
        out.push_back(ctx.line(pdf::escape_markup(kv.klucz) + QStringLiteral(": "), kv.wartosc));
}

// The FA (3) attachment: per data block its heading, key-value data, paragraphs and tables.
void attachment(std::vector<FlowablePtr>& out, const InvoiceDetails& d, const InvoicePageContext& ctx)
{
    if (d.zalacznik.empty())
        return;
    out.push_back(ctx.heading(QStringLiteral("Załącznik")));
    // Each block is laid out in order: optional bold heading, metadata lines, text paragraphs,
    // then each of its tables.
    for (const ZalacznikBlok& b : d.zalacznik) {
        if (!b.naglowek.isEmpty())
            out.push_back(Paragraph::literal(_bounded_value(b.naglowek), ctx.styles["party_bold"]));
        key_value_lines(out, b.meta_dane, ctx);
        for (const QString& t : b.tekst)
            out.push_back(Paragraph::literal(_bounded_value(t), ctx.styles["payment_text"]));
        for (const ZalacznikTabela& t : b.tabele) {
            // Every table starts with a spacer and its metadata, even one later skipped for having
            // no columns.
            out.push_back(std::make_shared<pdf::Spacer>(1, 4));
            key_value_lines(out, t.meta_dane, ctx);
            if (!t.opis.isEmpty())
                out.push_back(Paragraph::literal(_bounded_value(t.opis), ctx.styles["party_bold"]));
            // The column count is the widest of the header and all rows, so a row longer than the
            // header still gets cells. Header names past the end come from QStringList::value as
            // empty strings.
            qsizetype ncols = t.naglowek.size();
            for (const QStringList& row : t.wiersze)
                ncols = std::max(ncols, row.size());
            if (ncols == 0)
                continue;
            // The first column names the row and takes two shares, so that its words are not broken.
            const double share = ctx.width / double(ncols + 1);
            std::vector<Column> cols;
            // The first column is left-aligned at two shares and the rest are right-aligned at one
            // share each. With a width of 500 and 4 columns, share is 100, giving 200 + 100 + 100
            // + 100 = 500.
            for (qsizetype c = 0; c < ncols; ++c)
                cols.push_back({pdf::escape_markup(t.naglowek.value(c)), c == 0 ? HAlign::Left : HAlign::Right,
                                c == 0 ? 2 * share : share});
            std::vector<QStringList> rows(t.wiersze.begin(), t.wiersze.end());
            // A non-empty sum row is appended after all data rows, so it always comes last in the
            // grid.
            if (!t.suma.isEmpty())
                rows.push_back(t.suma);
            out.push_back(ctx.grid(cols, rows, true));
        }
    }
    out.push_back(ctx.rule());
}

} // namespace

// Runs the optional sections in a fixed order. Each one decides for itself whether to emit
// anything, so an invoice carrying none of this data leaves out unchanged.
void _append_extra_sections_flowables(std::vector<FlowablePtr>& out, const InvoiceDetails& d,
                                      const InvoicePageContext& ctx)
{
    additional_information(out, d, ctx);
    settlement(out, d, ctx);
    transaction_terms(out, d, ctx);
    warehouse_documents(out, d, ctx);
    correction(out, d, ctx);
    advance_invoices(out, d, ctx);
    footer_information(out, d, ctx);
    attachment(out, d, ctx);
}

} // namespace mirelund
