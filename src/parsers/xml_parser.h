#pragma once
#include "utils/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>
#include <vector>

namespace mirelund {

// The two published invoice schemas, by target namespace. A file in another namespace is read the
// same way; the table only supplies the schema label.
struct KnownNamespace
{
    const char* uri;
    const char* label;
};
inline constexpr KnownNamespace KNOWN_NAMESPACES[] = {
    {"http://crd.gov.pl/wzor/2025/06/25/13775/", "FA (3)"},
    {"http://crd.gov.pl/wzor/2023/06/29/12648/", "FA (2)"},
};

// Local element names the readers look up or knowingly pass over; anything else is logged as
// "[XML_UNKNOWN]" after a detailed reading.
bool is_known_element(std::string_view local_name);

// The short summary of one invoice XML that the invoice store keeps. Every text field is non-null;
// amounts are decimal text as read or summed exactly.
struct Invoice
{
    QString ksef_number;
    QString invoice_number;
    QString issue_date;    // DD.MM.YYYY
    QString delivery_date; // DD.MM.YYYY or empty
    QString payment_date;  // as in the file (YYYY-MM-DD) or empty
    QString amount_net;
    QString amount_vat;
    QString amount_gross;
    QString currency;
    QString seller_name;
    QString seller_nip;
    QString buyer_name;
    QString buyer_nip;
    QString invoice_type;
    QString schema_version;
    QString seller_address;
    QString recipient_name;
    QString recipient_nip;
    QString xml_path;
    QString pdf_path;
    // The tax ID the invoice is filed under; the reader leaves it unset, importers set it.
    std::optional<QString> owner_nip;

    const QString& amount() const { return amount_gross; }
};

// Largest invoice XML the readers accept (16 MiB), checked before a file or an archive entry is read.
// The largest published example is under 10 KB; a real invoice with tens of thousands of rows or a
// large attachment still fits many times over, and reading one file stays a matter of megabytes.
inline constexpr qint64 MAX_INVOICE_XML_SIZE = qint64(16) * 1024 * 1024;

// Reads one FA (2)/FA (3) invoice. nullopt when the file cannot be read, its root element has no
// namespace or is no `Faktura`; the reason goes to standard output.
std::optional<Invoice> parse_invoice(const QString& xml_path);
// The same from bytes already in memory; `xml_path` names the source for the record and messages.
std::optional<Invoice> parse_invoice_data(const QByteArray& xml, const QString& xml_path);

// ---- the detailed reading ----

using OptText = std::optional<QString>;

struct LineItem
{
    QString nr, name, unit, quantity, unit_price_net, unit_price_gross, unit_price, discount, net_value, gross_value,
        vat_amount, vat_rate, indeks, gtin, pkwiu, cn, pkob, kwota_akcyzy, gtu, procedura, kurs_waluty, uu_id;
    QString stan_przed; // "1" on a correction's row that shows the state before the correction
};

struct BankAccount
{
    QString nr_rb, swift, rachunek_wlasny_banku, nazwa_banku, opis_rachunku;
};

struct PartialPayment
{
    QString kwota, data;
};

struct PaymentTerm
{
    QString termin, termin_opis;
};

struct Skonto
{
    QString warunki_skonta, wysokosc_skonta;
};

struct VatSummaryRow
{
    QString rate_label, net, vat, gross; // amounts with two decimals
};

// How a party is identified for tax: a Polish NIP, an EU VAT number, another country's number or none.
struct PartyId
{
    QString nip, kod_ue, nr_vat_ue, kod_kraju_id, nr_id, brak_id;
};

struct ThirdParty : PartyId
{
    QString nazwa;
    QStringList address_lines;
    QString country, email, phone, rola, rola_inna, opis_roli, id_nabywcy, nr_eori, nr_klienta, udzial;
};

struct Adnotacje
{
    QString p_16, p_17, p_18, p_18a, p_23, p_marzy;
};

struct SettlementEntry
{
    QString kwota, powod;
};

struct Rozliczenie
{
    std::vector<SettlementEntry> obciazenia, odliczenia;
    OptText suma_obciazen, suma_odliczen, do_zaplaty, do_rozliczenia;
};

struct Umowa
{
    QString nr_umowy, data_umowy;
};

struct Zamowienie
{
    QString nr_zamowienia, data_zamowienia;
};

struct TransportEntry
{
    QString rodzaj_transportu, opis_transportu;
};

struct WarunkiTransakcji
{
    std::vector<Umowa> umowy;
    std::vector<Zamowienie> zamowienia;
    QStringList nr_partii_towaru;
    OptText warunki_dostawy;
    std::vector<TransportEntry> transport;
    OptText kurs_umowny, waluta_umowna;
};

struct DodatkowyOpis
{
    QString nr_wiersza, klucz, wartosc;
};

struct Rejestr
{
    QString pelna_nazwa, krs, regon, bdo;
};

struct DaneFaKorygowanej
{
    QString data_wystawienia, numer, numer_ksef;
};

// One entry of the advance-invoice list: either an order line (`numer_zam`) or an advance invoice
// (`nr_ksef`, `numer`).
struct FakturaZaliczkowa
{
    OptText numer_zam;
    OptText nr_ksef;
    OptText numer;
};

struct KeyValue
{
    QString klucz, wartosc;
};

struct ZalacznikTabela
{
    std::vector<KeyValue> meta_dane;
    QString opis;
    QStringList naglowek;             // column headings
    std::vector<QStringList> wiersze; // cells per row
    QStringList suma;                 // the summary row, empty when none
};

// One data block of the attachment that an FA (3) invoice may carry.
struct ZalacznikBlok
{
    QString naglowek;
    std::vector<KeyValue> meta_dane;
    QStringList tekst; // paragraphs
    std::vector<ZalacznikTabela> tabele;
};

// Everything about an invoice beyond the summary, for the PDF and the information sheet. Every key
// starts at its default; the reading only replaces values. `to_json` gives the map with its key names.
struct InvoiceDetails
{
    std::optional<int> line_items_count;
    std::vector<LineItem> line_items;
    bool is_brutto = false;
    OptText payment_account;
    OptText payment_form;
    OptText payment_description;
    OptText payment_other;
    std::vector<BankAccount> payment_accounts;
    std::vector<BankAccount> payment_accounts_faktor;
    OptText zaplacono;
    OptText data_zaplaty;
    OptText znacznik_zaplaty_czesciowej;
    std::vector<PartialPayment> zaplata_czesciowa;
    std::vector<PaymentTerm> termin_platnosci_list;
    std::optional<Skonto> skonto;
    OptText link_do_platnosci;
    QStringList seller_address_lines;
    QStringList buyer_address_lines;
    OptText seller_country;
    OptText buyer_country;
    OptText seller_contact_email;
    OptText seller_contact_phone;
    OptText buyer_contact_email;
    OptText buyer_contact_phone;
    OptText buyer_nr_klienta;
    PartyId buyer_id; // the buyer's identification (Podmiot2/DaneIdentyfikacyjne)
    OptText buyer_jst;
    OptText buyer_gv;
    std::vector<VatSummaryRow> vat_summary;
    OptText issue_place;
    OptText system_info;
    std::vector<ThirdParty> podmiot3_list;
    std::optional<Adnotacje> adnotacje; // nullopt: the empty map
    bool fp = false;
    bool tp = false;
    std::optional<Rozliczenie> rozliczenie;
    std::optional<WarunkiTransakcji> warunki_transakcji;
    QStringList wz_list;
    std::vector<DodatkowyOpis> dodatkowy_opis;
    QStringList stopka_informacje;
    std::vector<Rejestr> stopka_rejestry;
    OptText przyczyna_korekty;
    OptText typ_korekty;
    std::optional<DaneFaKorygowanej> dane_fa_korygowanej;
    OptText nr_fa_korygowany;
    std::vector<FakturaZaliczkowa> faktura_zaliczkowa;
    std::vector<ZalacznikBlok> zalacznik;

    Json to_json() const;
};

// Never fails: a file that cannot be read gives the defaults (and a warning when it was not merely
// namespace-less), anything readable fills what it holds.
InvoiceDetails parse_invoice_detailed(const QString& xml_path);
InvoiceDetails parse_invoice_detailed_data(const QByteArray& xml, const QString& xml_path);

// Both readings of the same bytes from one parse, where one caller needs both (the PDF of a stored file):
// each result and each message exactly as its own reader gives them.
struct InvoiceReading
{
    std::optional<Invoice> invoice;
    InvoiceDetails details;
    QByteArray xml; // the bytes read; empty when the file could not be read
};
InvoiceReading parse_invoice_and_details_data(const QByteArray& xml, const QString& xml_path);
// The same from the file, read once.
InvoiceReading parse_invoice_and_details(const QString& xml_path);

// ---- rules shared by the readers ----

// Namespace URI of the root element, read only up to that element; a null text when it has none or
// the file is not well-formed up to there or cannot be opened.
QString _detect_namespace(const QString& xml_path);
QString _detect_namespace_data(const QByteArray& xml);

// "2025-06-30" and "2025-06-30T10:15:00" give "30.06.2025"; anything not of three dash-separated
// parts comes back unchanged.
QString _format_date_pl(const QString& date);

// The KSeF number a file name carries: the stem when it has the KSeF-number form, or the number in
// front of a "_YYYYMMDD_HHMMSS[_n]" suffix that filing added on a name clash; else empty.
QString _extract_ksef_number(const QString& path);

} // namespace mirelund
