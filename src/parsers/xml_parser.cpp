/*
 * Reads KSeF invoice XML with libxml2 into two results: a summary Invoice record and a detailed
 * InvoiceDetails map, which can also be written as JSON. Each reader first caps the file size
 * through read_file, then parses the bytes once in parse_bytes with the network, warnings and
 * errors silenced. Next, record_of and details_of each require a namespaced root named Faktura
 * with no document type. All lookups go through _find/_findall, matching local names only within
 * the root's namespace, and a missing element yields an empty default rather than an error. A
 * failed summary read is printed on standard output, while a failed detailed read goes to the log,
 * and the details reader also logs every element it does not know.
 */
#include "parsers/xml_parser.h"

#include "utils/decimal.h"
#include "utils/logger.h"
#include "utils/validators.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcXmlParser, "Mirelund.parsers.xml_parser")

// ---------------------------------------------------------------- element names

constexpr std::string_view KNOWN_ELEMENTS[] = {
    "Adnotacje", "Adres", "AdresL1", "AdresL2", "BDO", "BrakID", "CN", "DaneFaKorygowanej", "DaneIdentyfikacyjne",
    "DaneKontaktowe", "DaneZaliczek", "DataUmowy", "DataWystFaKorygowanej", "DataWytworzeniaFa", "DataZamowienia",
    "DataZaplaty", "DataZaplatyCzesciowej", "DodatkowyOpis", "DoRozliczenia", "DoZaplaty", "Email", "Fa", "Faktura",
    "FaWiersz", "FormaPlatnosci", "FP", "GTIN", "GTU", "GV", "IDNabywcy", "Indeks", "Informacje", "IPKSeF", "JST",
    "Klucz", "KodFormularza", "KodKraju", "KodUE", "KodWaluty", "KRS", "KursUmowny", "KursWaluty", "KursWalutyZ",
    "Kwota", "KwotaAkcyzy", "KwotaZaplatyCzesciowej", "LinkDoPlatnosci", "Naglowek", "Nazwa", "NazwaBanku", "NIP",
    "NoweSrodkiTransportu", "NrEORI", "NrFaKorygowanej", "NrFaKorygowany", "NrFaZal662", "NrID", "NrKlienta", "NrKSeF",
    "NrKSeFFaKorygowanej", "NrKSeFN", "NrKSeFZal662", "NrPartiiTowaru", "NrRB", "NrUmowy", "NrVatUE", "NrWiersza",
    "NrWierszaFa", "NrWierszaZam", "NrZamowienia", "Obciazenia", "Odliczenia", "OpisPlatnosci", "OpisRachunku",
    "OpisRoli", "OpisTransportu", "P_1", "P_10", "P_11", "P_11A", "P_11Vat", "P_12", "P_13_1", "P_13_10", "P_13_11",
    "P_13_2", "P_13_3", "P_13_4", "P_13_5", "P_13_6_1", "P_13_6_2", "P_13_6_3", "P_13_7", "P_13_8", "P_13_9", "P_14_1",
    "P_14_2", "P_14_3", "P_14_4", "P_14_5", "P_15", "P_16", "P_17", "P_18", "P_18A", "P_19", "P_19A", "P_19B", "P_19C",
    "P_19N", "P_1M", "P_2", "P_22", "P_22N", "P_23", "P_6", "P_7", "P_8A", "P_8B", "P_9A", "P_9B", "P_PMarzy",
    "P_PMarzyN", "PelnaNazwa", "PKOB", "PKWiU", "Platnosc", "PlatnoscInna", "PMarzy", "Podmiot1", "Podmiot2",
    "Podmiot3", "Powod", "Procedura", "PrzyczynaKorekty", "RachunekBankowy", "RachunekBankowyFaktora",
    "RachunekWlasnyBanku", "REGON", "Rejestry", "RodzajFaktury", "RodzajTransportu", "Rola", "RolaInna", "Rozliczenie",
    "Skonto", "Stopka", "StopkaFaktury", "SumaObciazen", "SumaOdliczen", "SWIFT", "SystemInfo", "Telefon", "Termin",
    "TerminOpis", "TerminPlatnosci", "TP", "Transport", "TypKorekty", "Udzial", "Umowy", "UU_ID", "WalutaUmowna",
    "WariantFormularza", "Wartosc", "WarunkiDostawy", "WarunkiSkonta", "WarunkiTransakcji", "WysokoscSkonta", "WZ",
    "Zamowienia", "Zamowienie", "ZamowienieWiersz", "Zaplacono", "ZaplataCzesciowa", "ZnacznikZaplatyCzesciowej",
    "Zwolnienie",
    // per item row of a correction
    "StanPrzed",
    // the attachment, read into `zalacznik`
    "Zalacznik", "BlokDanych", "ZNaglowek", "MetaDane", "ZKlucz", "ZWartosc", "Tekst", "Akapit", "Tabela", "TMetaDane",
    "TKlucz", "TWartosc", "Opis", "TNaglowek", "Kol", "NKom", "Wiersz", "WKom", "Suma", "SKom"};

// Built once on first use; C++ makes the static initialisation thread-safe. The views point at
// string literals, so they stay valid for the program's life.
const std::unordered_set<std::string_view>& known_element_set()
{
    static const std::unordered_set<std::string_view> set(std::begin(KNOWN_ELEMENTS), std::end(KNOWN_ELEMENTS));
    return set;
}

// ---------------------------------------------------------------- libxml2 edge

struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Deleter for strings that libxml2 allocates, such as the attribute value read in record_of.
struct XmlFree
{
    void operator()(xmlChar* p) const { xmlFree(p); }
};

// Structured error handler that drops every message, so nothing reaches standard error.
// parse_bytes still reads the last error from the context afterwards.
void silent_error(void*, xmlErrorPtr) {}

// std::call_once runs xmlInitParser exactly once, even when the first readers start on several
// threads at the same time.
void init_libxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// No network, no DTD loading, no entity substitution, default size limits.
constexpr int PARSE_OPTIONS =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_COMPACT;

QString error_text(const xmlError* err, const char* fallback)
{
    if (!err || !err->message)
        return QString::fromLatin1(fallback);
    QString msg = QString::fromUtf8(err->message).trimmed();
    if (err->line > 0)
        msg += QStringLiteral(" (line %1)").arg(err->line);
    return msg;
}

// A parser context owns whatever document it is still holding: a SAX parse that meets entity
// declarations builds one of its own (libxml2's compatibility document), which xmlFreeParserCtxt
// leaves behind.
struct CtxtFree
{
    void operator()(xmlParserCtxt* ctxt) const
    {
        if (ctxt->myDoc) {
            xmlFreeDoc(ctxt->myDoc);
            ctxt->myDoc = nullptr;
        }
        xmlFreeParserCtxt(ctxt);
    }
};
using CtxtPtr = std::unique_ptr<xmlParserCtxt, CtxtFree>;

// Hands bytes to libxml2 in the chunk sizes it asks for, so no total size is ever narrowed to int.
struct ByteSource
{
    // Position of the next unread byte; it advances by each chunk handed out.
    const char* next;
    // Bytes still to hand out; 0 makes read_source return 0, which libxml2 takes as the end of
    // input.
    qsizetype left;
};

// Called repeatedly by libxml2 with its own buffer size. For a 10,000-byte input read with len
// 4096, the calls return 4096, 4096, 1808 and then 0. The cast back to int is safe because n never
// exceeds len.
int read_source(void* context, char* buffer, int len)
{
    auto* src = static_cast<ByteSource*>(context);
    const qsizetype n = std::min<qsizetype>(len, src->left);
    std::memcpy(buffer, src->next, static_cast<size_t>(n));
    src->next += n;
    src->left -= n;
    return static_cast<int>(n); // at most len
}

// A null doc means the parse failed or was refused, and error then explains why.
struct ParsedXml
{
    DocPtr doc;
    QString error;
};

QString too_large_text(qint64 size)
{
    return QStringLiteral("file of %1 bytes is larger than the %2 bytes an invoice may have")
        .arg(size)
        .arg(MAX_INVOICE_XML_SIZE);
}

// The size cap is checked before a parser context exists, so oversized input costs no parsing. The
// close callback is null because the ByteSource lives on this stack frame and outlives the read. A
// document without a root element is dropped, so every returned doc has a root that later code can
// dereference.
ParsedXml parse_bytes(const QByteArray& data)
{
    init_libxml();
    ParsedXml out;
    if (data.size() > MAX_INVOICE_XML_SIZE) {
        out.error = too_large_text(data.size());
        return out;
    }
    CtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        out.error = QStringLiteral("out of memory");
        return out;
    }
    ctxt->sax->serror = &silent_error;
    ByteSource src{data.constData(), data.size()};
    out.doc.reset(xmlCtxtReadIO(ctxt.get(), &read_source, nullptr, &src, nullptr, nullptr, PARSE_OPTIONS));
    if (!out.doc)
        out.error = error_text(xmlCtxtGetLastError(ctxt.get()), "not well-formed XML");
    else if (!xmlDocGetRootElement(out.doc.get())) {
        out.doc.reset();
        out.error = QStringLiteral("no root element");
    }
    return out;
}

// 64 KiB per chunk fed to the namespace probe.
constexpr int PROBE_CHUNK = 64 * 1024;

// Namespace probe: a SAX parse that stops at the first element start, so whatever follows it
// (even a fatal error) does not matter.
struct NamespaceProbe
{
    // Set at the first element start, even when that element has no namespace.
    bool seen = false;
    // Stays a null QString unless the first element has a non-empty namespace URI; callers test
    // isNull to tell "no namespace" apart.
    QString uri;
};

// No user data is given when the push context is created, so libxml2 passes the parser context
// itself. The probe is reached through its _private pointer. Stopping the parser makes the rest of
// the input irrelevant.
void probe_start(void* ctx, const xmlChar*, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int, int,
                 const xmlChar**)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* probe = static_cast<NamespaceProbe*>(ctxt->_private);
    probe->seen = true;
    if (uri && uri[0])
        probe->uri = QString::fromUtf8(reinterpret_cast<const char*>(uri));
    xmlStopParser(ctxt);
}

// Feeds chunks from `next` (false after the last one) until the first element start.
template <typename Next> QString probe_namespace(Next&& next)
{
    // The handler is zeroed so that only the element-start and error callbacks exist.
    // XML_SAX2_MAGIC is what makes libxml2 call the namespace-aware startElementNs.
    init_libxml();
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &probe_start;
    sax.serror = &silent_error;
    NamespaceProbe probe;
    CtxtPtr ctxt(xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr));
    if (!ctxt)
        return QString();
    ctxt->_private = &probe;
    xmlCtxtUseOptions(ctxt.get(), PARSE_OPTIONS);
    const char* data = nullptr;
    int size = 0;
    bool more = true;
    // Each chunk is parsed with the terminate flag set when next reports it was the last one. An
    // error before any element ends the loop with a null result. Once the probe has stopped the
    // parser, the loop ends through seen.
    while (more && !probe.seen) {
        more = next(data, size);
        if (xmlParseChunk(ctxt.get(), data, size, more ? 0 : 1) != XML_ERR_OK && !probe.seen)
            break;
    }
    return probe.uri;
}

// Refuses a file above the invoice size cap before reading any of it.
bool read_file(const QString& path, QByteArray& data, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = f.errorString();
        return false;
    }
    // The size is checked before any read, so a file far above the cap is refused without loading
    // it.
    if (f.size() > MAX_INVOICE_XML_SIZE) {
        error = too_large_text(f.size());
        return false;
    }
    // Read to the cap and one byte more, in case the file grew since it was measured.
    data = f.read(MAX_INVOICE_XML_SIZE + 1);
    // A read error is reported with the device's message rather than being mistaken for a short
    // file.
    if (f.error() != QFileDevice::NoError) {
        error = f.errorString();
        return false;
    }
    // Only a file that grew past the cap after the size check can reach this. Its partial bytes
    // are cleared so no caller sees them.
    if (data.size() > MAX_INVOICE_XML_SIZE) {
        error = too_large_text(data.size());
        data.clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- lookups

using Ns = const xmlChar*;

// Compares without building a string. When the names first differ, strncmp stops there; otherwise
// the local name must also end exactly. So "P_13_1" does not match an element named "P_13_10".
bool name_is(const xmlNode* n, std::string_view local)
{
    const char* name = reinterpret_cast<const char*>(n->name);
    return std::strncmp(name, local.data(), local.size()) == 0 && name[local.size()] == '\0';
}

bool matches(const xmlNode* n, std::string_view local, Ns ns)
{
    // Only elements with a namespace can match, so unqualified elements are never found. The
    // pointer comparison is a shortcut, and xmlStrEqual decides when the pointers differ.
    return n->type == XML_ELEMENT_NODE && n->ns && n->ns->href && (n->ns->href == ns || xmlStrEqual(n->ns->href, ns)) &&
           name_is(n, local);
}

// Every step of the path descends one level of children qualified with the namespace; the first match
// in document order wins.
xmlNode* _find(xmlNode* el, std::string_view path, Ns ns)
{
    if (!el)
        return nullptr;
    // A path such as "Fa/P_2" splits into the step "Fa" and the rest "P_2"; without a slash, the
    // whole path is the last step.
    const size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    for (xmlNode* c = el->children; c; c = c->next) {
        if (!matches(c, step, ns))
            continue;
        if (slash == std::string_view::npos)
            return c;
        // The search backtracks: when the first Fa has no P_2, a later sibling Fa is searched
        // next. A null element anywhere gives null, so lookups under a missing parent fall through
        // to their defaults.
        if (xmlNode* hit = _find(c, path.substr(slash + 1), ns))
            return hit;
    }
    return nullptr;
}

// Collects every match along every branch, in document order. el must not be null, which _findall
// guarantees.
void findall_into(xmlNode* el, std::string_view path, Ns ns, std::vector<xmlNode*>& out)
{
    const size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    for (xmlNode* c = el->children; c; c = c->next) {
        if (!matches(c, step, ns))
            continue;
        if (slash == std::string_view::npos)
            out.push_back(c);
        else
            findall_into(c, path.substr(slash + 1), ns, out);
    }
}

std::vector<xmlNode*> _findall(xmlNode* el, std::string_view path, Ns ns)
{
    std::vector<xmlNode*> out;
    if (el)
        findall_into(el, path, ns, out);
    return out;
}

// The element's own character data, untrimmed; null when it has none. Only text and CDATA nodes count:
// entity references are never followed.
QString raw_text(const xmlNode* el)
{
    QString out;
    for (const xmlNode* c = el->children; c; c = c->next) {
        // Text split into several nodes, for instance by a comment inside the element, is joined
        // back together. Empty text nodes are skipped.
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content && c->content[0])
            out += QString::fromUtf8(reinterpret_cast<const char*>(c->content));
    }
    return out;
}

// The default "" is empty but not null. A missing element or one without text gives def, but
// whitespace-only text is not empty before trimming: with def "0.00", an element holding only
// spaces returns "", not "0.00".
QString _text(xmlNode* el, std::string_view path, Ns ns, const QString& def = QString(""))
{
    const xmlNode* hit = _find(el, path, ns);
    if (!hit)
        return def;
    const QString raw = raw_text(hit);
    return raw.isEmpty() ? def : raw.trimmed();
}

// Gives the same non-null "" as _text's default when the element has no text.
QString own_text(const xmlNode* el)
{
    const QString raw = raw_text(el);
    return raw.isEmpty() ? QString("") : raw.trimmed();
}

// Missing, empty and whitespace-only elements all become nullopt, so a JSON null marks "absent"
// rather than an empty string.
OptText text_or_null(xmlNode* el, std::string_view path, Ns ns)
{
    const QString t = _text(el, path, ns);
    return t.isEmpty() ? OptText() : OptText(t);
}

// ---------------------------------------------------------------- amounts

struct RateField
{
    // Local name of the net base element, one of the P_13_* fields.
    std::string_view net;
    std::string_view tax; // empty: the schemas have no tax field for this rate
    // Rate label shown in the VAT summary rows, in the order of RATE_FIELDS.
    const char* label;
};

// Every net field of both schemas, in the order the summary lists them.
constexpr RateField RATE_FIELDS[] = {
    {"P_13_1", "P_14_1", "23% lub 22%"},
    {"P_13_2", "P_14_2", "8% lub 7%"},
    {"P_13_3", "P_14_3", "5%"},
    {"P_13_4", "P_14_4", "ryczałt taxi"},
    {"P_13_5", "P_14_5", "procedura OSS"},
    {"P_13_6_1", {}, "0% (kraj)"},
    {"P_13_6_2", {}, "0% (WDT)"},
    {"P_13_6_3", {}, "0% (eksport)"},
    {"P_13_7", {}, "zw."},
    {"P_13_8", {}, "np. (poza krajem)"},
    {"P_13_9", {}, "np. (art. 100 ust. 1 pkt 4)"},
    {"P_13_10", {}, "odwrotne obciążenie"},
    {"P_13_11", {}, "marża"},
};

enum class Amounts { Net, Tax };

// Sum of the net bases (P_13_*) or tax amounts (P_14_*) directly under `Fa`, exact to the grosz;
// "0.00" when none holds a number. A text that is no number is skipped.
QString _sum_amounts(xmlNode* fa, Amounts which, Ns ns)
{
    // The total is kept as an integer passed through add_grosze and formatted once at the end, so
    // no floating-point rounding enters. Only the first occurrence of each field under Fa counts.
    std::int64_t total = 0;
    for (const RateField& f : RATE_FIELDS) {
        const std::string_view name = which == Amounts::Net ? f.net : f.tax;
        // Rates without a tax field contribute nothing to the tax sum; a null fa also leaves every
        // lookup null and the result is format_grosze(0).
        const xmlNode* el = name.empty() ? nullptr : _find(fa, name, ns);
        if (!el)
            continue;
        const auto value = parse_grosze(raw_text(el));
        if (!value)
            continue;
        // When add_grosze gives no sum, the total stays as it was and that value is left out.
        if (const auto sum = add_grosze(total, *value))
            total = *sum;
    }
    return format_grosze(total);
}

std::vector<VatSummaryRow> vat_summary(xmlNode* fa, Ns ns)
{
    std::vector<VatSummaryRow> rows;
    for (const RateField& f : RATE_FIELDS) {
        const xmlNode* net_el = _find(fa, f.net, ns);
        if (!net_el)
            continue;
        const QString net_text = raw_text(net_el);
        if (net_text.isEmpty())
            continue;
        const auto net = parse_grosze(net_text);
        std::optional<std::int64_t> vat = 0;
        if (!f.tax.empty()) {
            const xmlNode* vat_el = _find(fa, f.tax, ns);
            const QString vat_text = vat_el ? raw_text(vat_el) : QString();
            if (!vat_text.isEmpty())
                vat = parse_grosze(vat_text);
        }
        // A net or a present tax that does not parse, or a gross that add_grosze refuses, drops
        // the whole row rather than showing partial figures.
        if (!net || !vat)
            continue;
        const auto gross = add_grosze(*net, *vat);
        if (!gross)
            continue;
        rows.push_back({QString::fromUtf8(f.label), format_grosze(*net), format_grosze(*vat), format_grosze(*gross)});
    }
    return rows;
}

// ---------------------------------------------------------------- record parts

std::pair<QString, QString> _parse_recipient(xmlNode* root, Ns ns)
{
    // The first Podmiot3 with a name or a NIP wins, and later ones are ignored. With none, both
    // strings are empty.
    for (xmlNode* p3 : _findall(root, "Podmiot3", ns)) {
        const QString name = _text(p3, "DaneIdentyfikacyjne/Nazwa", ns);
        const QString nip = _text(p3, "DaneIdentyfikacyjne/NIP", ns);
        if (!name.isEmpty() || !nip.isEmpty())
            return {name, nip};
    }
    return {QString(""), QString("")};
}

QStringList address_lines(xmlNode* adres, Ns ns)
{
    QStringList lines;
    if (!adres)
        return lines;
    for (const char* key : {"AdresL1", "AdresL2"}) {
        const QString line = _text(adres, key, ns);
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

OptText tak_nie(xmlNode* el, std::string_view path, Ns ns)
{
    const QString v = _text(el, path, ns);
    if (v == QLatin1String("1"))
        return QStringLiteral("TAK");
    if (v == QLatin1String("2"))
        return QStringLiteral("NIE");
    return std::nullopt;
}

BankAccount bank_account(xmlNode* el, Ns ns)
{
    return {_text(el, "NrRB", ns), _text(el, "SWIFT", ns), _text(el, "RachunekWlasnyBanku", ns),
            _text(el, "NazwaBanku", ns), _text(el, "OpisRachunku", ns)};
}

LineItem line_item(xmlNode* w, Ns ns)
{
    LineItem li;
    li.nr = _text(w, "NrWierszaFa", ns);
    li.name = _text(w, "P_7", ns);
    li.unit = _text(w, "P_8A", ns);
    li.quantity = _text(w, "P_8B", ns);
    li.unit_price_net = _text(w, "P_9A", ns);
    li.unit_price_gross = _text(w, "P_9B", ns);
    li.unit_price = li.unit_price_net.isEmpty() ? li.unit_price_gross : li.unit_price_net;
    li.discount = _text(w, "P_10", ns);
    li.gross_value = _text(w, "P_11A", ns);
    const QString net = _text(w, "P_11", ns);
    li.net_value = net.isEmpty() ? li.gross_value : net;
    li.vat_amount = _text(w, "P_11Vat", ns);
    li.vat_rate = _text(w, "P_12", ns);
    li.indeks = _text(w, "Indeks", ns);
    li.gtin = _text(w, "GTIN", ns);
    li.pkwiu = _text(w, "PKWiU", ns);
    li.cn = _text(w, "CN", ns);
    li.pkob = _text(w, "PKOB", ns);
    li.kwota_akcyzy = _text(w, "KwotaAkcyzy", ns);
    li.gtu = _text(w, "GTU", ns);
    li.procedura = _text(w, "Procedura", ns);
    li.kurs_waluty = _text(w, "KursWaluty", ns);
    li.uu_id = _text(w, "UU_ID", ns);
    li.stan_przed = _text(w, "StanPrzed", ns);
    return li;
}

PartyId party_id(xmlNode* id, Ns ns)
{
    return PartyId{_text(id, "NIP", ns),      _text(id, "KodUE", ns), _text(id, "NrVatUE", ns),
                   _text(id, "KodKraju", ns), _text(id, "NrID", ns),  _text(id, "BrakID", ns)};
}

ThirdParty third_party(xmlNode* p, Ns ns)
{
    ThirdParty t;
    xmlNode* id = _find(p, "DaneIdentyfikacyjne", ns);
    static_cast<PartyId&>(t) = party_id(id, ns);
    t.nazwa = _text(id, "Nazwa", ns);
    xmlNode* adres = _find(p, "Adres", ns);
    t.address_lines = address_lines(adres, ns);
    t.country = _text(adres, "KodKraju", ns);
    xmlNode* contact = _find(p, "DaneKontaktowe", ns);
    t.email = _text(contact, "Email", ns);
    t.phone = _text(contact, "Telefon", ns);
    t.rola = _text(p, "Rola", ns);
    t.rola_inna = _text(p, "RolaInna", ns);
    t.opis_roli = _text(p, "OpisRoli", ns);
    t.id_nabywcy = _text(p, "IDNabywcy", ns);
    t.nr_eori = _text(p, "NrEORI", ns);
    t.nr_klienta = _text(p, "NrKlienta", ns);
    t.udzial = _text(p, "Udzial", ns);
    return t;
}

// One two-field entry (e.g. amount and reason) per match of `path`.
template <typename T>
std::vector<T> pairs_of(xmlNode* el, std::string_view path, std::string_view first, std::string_view second, Ns ns)
{
    // T is brace-initialised from the two texts in this order. A match lacking either field still
    // adds an entry with "" in its place.
    std::vector<T> out;
    for (xmlNode* n : _findall(el, path, ns))
        out.push_back(T{_text(n, first, ns), _text(n, second, ns)});
    return out;
}

void read_payment(InvoiceDetails& d, xmlNode* platnosc, Ns ns)
{
    d.payment_form = _text(platnosc, "FormaPlatnosci", ns);
    d.payment_description = _text(platnosc, "OpisPlatnosci", ns);
    d.payment_other = text_or_null(platnosc, "PlatnoscInna", ns);
    for (xmlNode* a : _findall(platnosc, "RachunekBankowy", ns))
        d.payment_accounts.push_back(bank_account(a, ns));
    for (xmlNode* a : _findall(platnosc, "RachunekBankowyFaktora", ns))
        d.payment_accounts_faktor.push_back(bank_account(a, ns));
    if (!d.payment_accounts.empty() && !d.payment_accounts.front().nr_rb.isEmpty())
        d.payment_account = d.payment_accounts.front().nr_rb;
    d.zaplacono = text_or_null(platnosc, "Zaplacono", ns);
    d.data_zaplaty = text_or_null(platnosc, "DataZaplaty", ns);
    d.znacznik_zaplaty_czesciowej = text_or_null(platnosc, "ZnacznikZaplatyCzesciowej", ns);
    d.zaplata_czesciowa =
        pairs_of<PartialPayment>(platnosc, "ZaplataCzesciowa", "KwotaZaplatyCzesciowej", "DataZaplatyCzesciowej", ns);
    d.termin_platnosci_list = pairs_of<PaymentTerm>(platnosc, "TerminPlatnosci", "Termin", "TerminOpis", ns);
    if (xmlNode* s = _find(platnosc, "Skonto", ns))
        d.skonto = Skonto{_text(s, "WarunkiSkonta", ns), _text(s, "WysokoscSkonta", ns)};
    d.link_do_platnosci = text_or_null(platnosc, "LinkDoPlatnosci", ns);
}

Rozliczenie read_settlement(xmlNode* r, Ns ns)
{
    Rozliczenie out;
    out.obciazenia = pairs_of<SettlementEntry>(r, "Obciazenia", "Kwota", "Powod", ns);
    out.odliczenia = pairs_of<SettlementEntry>(r, "Odliczenia", "Kwota", "Powod", ns);
    out.suma_obciazen = text_or_null(r, "SumaObciazen", ns);
    out.suma_odliczen = text_or_null(r, "SumaOdliczen", ns);
    out.do_zaplaty = text_or_null(r, "DoZaplaty", ns);
    out.do_rozliczenia = text_or_null(r, "DoRozliczenia", ns);
    return out;
}

// The trimmed text of every match that has any text at all.
QStringList texts_with_content(xmlNode* el, std::string_view path, Ns ns)
{
    QStringList out;
    // Whitespace-only text counts as content here, so such an element adds an empty string after
    // trimming.
    for (xmlNode* n : _findall(el, path, ns)) {
        if (!raw_text(n).isEmpty())
            out << own_text(n);
    }
    return out;
}

WarunkiTransakcji read_terms(xmlNode* w, Ns ns)
{
    WarunkiTransakcji out;
    out.umowy = pairs_of<Umowa>(w, "Umowy", "NrUmowy", "DataUmowy", ns);
    out.zamowienia = pairs_of<Zamowienie>(w, "Zamowienia", "NrZamowienia", "DataZamowienia", ns);
    out.nr_partii_towaru = texts_with_content(w, "NrPartiiTowaru", ns);
    out.warunki_dostawy = text_or_null(w, "WarunkiDostawy", ns);
    out.transport = pairs_of<TransportEntry>(w, "Transport", "RodzajTransportu", "OpisTransportu", ns);
    out.kurs_umowny = text_or_null(w, "KursUmowny", ns);
    out.waluta_umowna = text_or_null(w, "WalutaUmowna", ns);
    return out;
}

QStringList texts_of(xmlNode* el, std::string_view path, Ns ns)
{
    QStringList out;
    for (xmlNode* n : _findall(el, path, ns))
        out << own_text(n);
    return out;
}

std::vector<ZalacznikBlok> read_attachment(xmlNode* zalacznik, Ns ns)
{
    std::vector<ZalacznikBlok> blocks;
    for (xmlNode* b : _findall(zalacznik, "BlokDanych", ns)) {
        ZalacznikBlok blok;
        blok.naglowek = _text(b, "ZNaglowek", ns);
        blok.meta_dane = pairs_of<KeyValue>(b, "MetaDane", "ZKlucz", "ZWartosc", ns);
        blok.tekst = texts_of(b, "Tekst/Akapit", ns);
        for (xmlNode* t : _findall(b, "Tabela", ns)) {
            ZalacznikTabela tab;
            tab.meta_dane = pairs_of<KeyValue>(t, "TMetaDane", "TKlucz", "TWartosc", ns);
            tab.opis = _text(t, "Opis", ns);
            tab.naglowek = texts_of(t, "TNaglowek/Kol/NKom", ns);
            for (xmlNode* w : _findall(t, "Wiersz", ns))
                tab.wiersze.push_back(texts_of(w, "WKom", ns));
            tab.suma = texts_of(t, "Suma/SKom", ns);
            blok.tabele.push_back(std::move(tab));
        }
        blocks.push_back(std::move(blok));
    }
    return blocks;
}

void fill_from_fa(InvoiceDetails& d, xmlNode* fa, Ns ns)
{
    // is_brutto is switched on by any row with a gross unit price and no net one, and is never
    // switched back off within one reading.
    const std::vector<xmlNode*> rows = _findall(fa, "FaWiersz", ns);
    d.line_items.reserve(rows.size());
    for (xmlNode* w : rows) {
        d.line_items.push_back(line_item(w, ns));
        const LineItem& li = d.line_items.back();
        if (!li.unit_price_gross.isEmpty() && li.unit_price_net.isEmpty())
            d.is_brutto = true;
    }
    d.line_items_count = static_cast<int>(rows.size());
    d.issue_place = _text(fa, "P_1M", ns);
    d.fp = _text(fa, "FP", ns) == QLatin1String("1");
    d.tp = _text(fa, "TP", ns) == QLatin1String("1");

    d.przyczyna_korekty = text_or_null(fa, "PrzyczynaKorekty", ns);
    d.typ_korekty = text_or_null(fa, "TypKorekty", ns);
    d.nr_fa_korygowany = text_or_null(fa, "NrFaKorygowany", ns);
    if (xmlNode* k = _find(fa, "DaneFaKorygowanej", ns))
        d.dane_fa_korygowanej = DaneFaKorygowanej{_text(k, "DataWystFaKorygowanej", ns),
                                                  _text(k, "NrFaKorygowanej", ns), _text(k, "NrKSeFFaKorygowanej", ns)};

    // Advance-invoice entries come from two sources, order rows first and then DaneZaliczek. Each
    // kind sets only its own optional fields, and to_json writes only the set ones.
    for (xmlNode* z : _findall(fa, "Zamowienie/ZamowienieWiersz", ns))
        d.faktura_zaliczkowa.push_back({_text(z, "NrWierszaZam", ns), std::nullopt, std::nullopt});
    for (xmlNode* z : _findall(fa, "DaneZaliczek", ns))
        d.faktura_zaliczkowa.push_back({std::nullopt, _text(z, "NrKSeFZal662", ns), _text(z, "NrFaZal662", ns)});

    if (xmlNode* platnosc = _find(fa, "Platnosc", ns))
        read_payment(d, platnosc, ns);
    if (xmlNode* r = _find(fa, "Rozliczenie", ns))
        d.rozliczenie = read_settlement(r, ns);
    if (xmlNode* w = _find(fa, "WarunkiTransakcji", ns))
        d.warunki_transakcji = read_terms(w, ns);
    d.wz_list = texts_with_content(fa, "WZ", ns);
    for (xmlNode* o : _findall(fa, "DodatkowyOpis", ns))
        d.dodatkowy_opis.push_back({_text(o, "NrWiersza", ns), _text(o, "Klucz", ns), _text(o, "Wartosc", ns)});
    // The VAT summary is read from the same Fa element as the amounts, independently of the line
    // items.
    d.vat_summary = vat_summary(fa, ns);
}

void fill_parties(InvoiceDetails& d, xmlNode* root, Ns ns)
{
    xmlNode* seller = _find(root, "Podmiot1", ns);
    xmlNode* buyer = _find(root, "Podmiot2", ns);
    xmlNode* seller_adres = _find(seller, "Adres", ns);
    xmlNode* buyer_adres = _find(buyer, "Adres", ns);
    d.seller_address_lines = address_lines(seller_adres, ns);
    d.seller_country = text_or_null(seller_adres, "KodKraju", ns);
    d.buyer_address_lines = address_lines(buyer_adres, ns);
    d.buyer_country = text_or_null(buyer_adres, "KodKraju", ns);
    xmlNode* seller_contact = _find(seller, "DaneKontaktowe", ns);
    d.seller_contact_email = text_or_null(seller_contact, "Email", ns);
    d.seller_contact_phone = text_or_null(seller_contact, "Telefon", ns);
    xmlNode* buyer_contact = _find(buyer, "DaneKontaktowe", ns);
    d.buyer_contact_email = text_or_null(buyer_contact, "Email", ns);
    d.buyer_contact_phone = text_or_null(buyer_contact, "Telefon", ns);
    d.buyer_nr_klienta = text_or_null(buyer, "NrKlienta", ns);
    d.buyer_id = party_id(_find(buyer, "DaneIdentyfikacyjne", ns), ns);
    for (xmlNode* p3 : _findall(root, "Podmiot3", ns))
        d.podmiot3_list.push_back(third_party(p3, ns));
}

void log_unhandled_elements(xmlNode* root, Ns ns, const QString& xml_path)
{
    QString filename = QStringLiteral("<unknown>");
    if (!xml_path.isEmpty()) {
        // lastIndexOf gives -1 when there is no separator, so mid(0) keeps the whole path. Both
        // '/' and '\\' count as separators.
        const qsizetype cut = std::max(xml_path.lastIndexOf(QLatin1Char('/')), xml_path.lastIndexOf(QLatin1Char('\\')));
        filename = xml_path.mid(cut + 1);
    }
    // Depth first, each element before its children.
    std::vector<xmlNode*> stack{root};
    while (!stack.empty()) {
        xmlNode* n = stack.back();
        stack.pop_back();
        const std::string_view name(reinterpret_cast<const char*>(n->name));
        // Only elements in a different namespace are foreign. An element with no namespace is
        // judged by its name alone.
        const bool foreign = n->ns && n->ns->href && !xmlStrEqual(n->ns->href, ns);
        if (foreign || !is_known_element(name)) {
            QString local = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
            // Foreign elements are shown as {uri}name, so elements from another schema are not
            // mistaken for known ones.
            if (foreign)
                local =
                    QStringLiteral("{%1}%2").arg(QString::fromUtf8(reinterpret_cast<const char*>(n->ns->href)), local);
            // printf form: no QDebug stream per line, the examples alone hold hundreds of these
            qCWarning(lcXmlParser, "[XML_UNKNOWN] Unhandled element <%s> in %s", qUtf8Printable(local),
                      qUtf8Printable(filename));
        }
        const size_t mark = stack.size();
        for (xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE)
                stack.push_back(c);
        }
        // Children are pushed in document order and then reversed, so the first child is popped
        // first. Children A, B, C sit on the stack as C, B, A and are visited A, B, C.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
}

// Common checks of both readers; returns an error text, empty when the document is an invoice.
QString check_invoice_document(xmlDoc* doc)
{
    // Invoices never declare a document type; refusing one keeps entity tricks out entirely.
    if (doc->intSubset || doc->extSubset)
        return QStringLiteral("document type declarations are not accepted");
    // parse_bytes guarantees a root element. Only its local name is compared here; the namespace
    // is checked by the callers.
    if (!name_is(xmlDocGetRootElement(doc), "Faktura"))
        return QStringLiteral("the root element is not Faktura");
    return QString();
}

Ns root_namespace(xmlDoc* doc)
{
    const xmlNode* root = xmlDocGetRootElement(doc);
    // Null when the root is unqualified or its namespace URI is empty; both readers then give up.
    return (root->ns && root->ns->href && root->ns->href[0]) ? root->ns->href : nullptr;
}

QString label_of_namespace(Ns ns)
{
    for (const KnownNamespace& k : KNOWN_NAMESPACES) {
        if (xmlStrEqual(ns, reinterpret_cast<const xmlChar*>(k.uri)))
            return QString::fromLatin1(k.label);
    }
    return QString("");
}

Json opt_json(const OptText& v)
{
    return v ? Json(ustr(*v)) : Json(nullptr);
}

Json list_json(const QStringList& list)
{
    Json out = Json::array();
    for (const QString& s : list)
        out.push_back(ustr(s));
    return out;
}

template <typename T, typename F> Json map_list(const std::vector<T>& items, F&& to_map)
{
    Json out = Json::array();
    for (const T& item : items)
        out.push_back(to_map(item));
    return out;
}

Json bank_account_json(const BankAccount& a)
{
    return {{"nr_rb", ustr(a.nr_rb)},
            {"swift", ustr(a.swift)},
            {"rachunek_wlasny_banku", ustr(a.rachunek_wlasny_banku)},
            {"nazwa_banku", ustr(a.nazwa_banku)},
            {"opis_rachunku", ustr(a.opis_rachunku)}};
}

Json key_values_json(const std::vector<KeyValue>& kv)
{
    return map_list(kv, [](const KeyValue& e) { return Json{{"klucz", ustr(e.klucz)}, {"wartosc", ustr(e.wartosc)}}; });
}

} // namespace

bool is_known_element(std::string_view local_name)
{
    return known_element_set().count(local_name) != 0;
}

// ---------------------------------------------------------------- rules

QString _format_date_pl(const QString& date)
{
    // Anything from the first 'T' on is dropped, and three dash-separated parts are reversed with
    // dots, so YYYY-MM-DDThh:mm:ss becomes DD.MM.YYYY. Any other number of parts returns the input
    // unchanged. The parts themselves are not checked.
    if (date.isEmpty())
        return date;
    const QStringList parts = date.section(QLatin1Char('T'), 0, 0).split(QLatin1Char('-'));
    if (parts.size() != 3)
        return date;
    return parts[2] + QLatin1Char('.') + parts[1] + QLatin1Char('.') + parts[0];
}

QString _extract_ksef_number(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(cut + 1);
    // A dot at position 0 is not taken as an extension, so a name like ".xml" keeps its whole text
    // as the stem.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    if (is_ksef_number(stem))
        return stem;
    // A stored copy that got a time stamp on a name clash still names its invoice.
    static const QRegularExpression clash(QStringLiteral("^(.+)_\\d{8}_\\d{6}(_\\d+)?$"));
    // The pattern strips a trailing _NNNNNNNN_NNNNNN with an optional _n. A stem
    // "X_NNNNNNNN_NNNNNN_2" is tested as "X", and "" is returned when neither form is a KSeF
    // number.
    const auto m = clash.match(stem);
    if (m.hasMatch() && is_ksef_number(m.captured(1)))
        return m.captured(1);
    return QString("");
}

QString _detect_namespace_data(const QByteArray& xml)
{
    qsizetype offset = 0;
    return probe_namespace([&](const char*& data, int& size) {
        // Chunks are handed out from memory. For 150,000 bytes they are 65,536, 65,536 and 18,928,
        // the last flagged as final. Empty input sends one empty final chunk.
        const qsizetype n = std::min<qsizetype>(PROBE_CHUNK, xml.size() - offset);
        data = xml.constData() + offset;
        size = static_cast<int>(n); // at most one chunk
        offset += n;
        return offset < xml.size();
    });
}

QString _detect_namespace(const QString& xml_path)
{
    QFile f(xml_path);
    // An unopenable file gives a null string, the same result as a file with no namespaced root.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QByteArray buffer(PROBE_CHUNK, Qt::Uninitialized);
    qint64 total = 0;
    return probe_namespace([&](const char*& data, int& size) {
        // A root element further in than an invoice may be long is no invoice's.
        const qint64 n = total <= MAX_INVOICE_XML_SIZE ? f.read(buffer.data(), buffer.size()) : 0;
        total += std::max<qint64>(n, 0);
        data = buffer.constData();
        size = n > 0 ? static_cast<int>(n) : 0; // at most one chunk
        return n > 0;
    });
}

// ---------------------------------------------------------------- the summary record

namespace {

// Why a reading failed, as each reader reports it: the record's reader on standard output, the detailed
// reader in the log.
void record_failed(const QString& xml_path, const QString& why)
{
    print_stdout_line(QStringLiteral("XML parsing error for %1: %2").arg(xml_path, why));
}

void details_failed(const QString& xml_path, const QString& why)
{
    qCWarning(lcXmlParser).noquote() << QStringLiteral("Detailed XML parsing error for %1: %2").arg(xml_path, why);
}

// The record from a document parsed from xml (the bytes serve only the messages of a failed parse).
std::optional<Invoice> record_of(const ParsedXml& parsed, const QByteArray& xml, const QString& xml_path)
{
    if (!parsed.doc) {
        // The failed bytes are probed so that input with no namespace at all is reported as such.
        // Any other failure prints libxml2's reason.
        if (_detect_namespace_data(xml).isNull())
            print_stdout_line(QStringLiteral("Cannot detect namespace for %1").arg(xml_path));
        else
            record_failed(xml_path, parsed.error);
        return std::nullopt;
    }
    const Ns ns = root_namespace(parsed.doc.get());
    if (!ns) {
        print_stdout_line(QStringLiteral("Cannot detect namespace for %1").arg(xml_path));
        return std::nullopt;
    }
    if (const QString problem = check_invoice_document(parsed.doc.get()); !problem.isEmpty()) {
        record_failed(xml_path, problem);
        return std::nullopt;
    }

    xmlNode* root = xmlDocGetRootElement(parsed.doc.get());
    xmlNode* fa = _find(root, "Fa", ns);
    Invoice inv;

    QString kod;
    if (xmlNode* k = _find(root, "Naglowek/KodFormularza", ns)) {
        // The attribute is read without a namespace. XmlFree releases libxml2's copy when the
        // scope ends.
        const std::unique_ptr<xmlChar, XmlFree> attr(
            xmlGetNoNsProp(k, reinterpret_cast<const xmlChar*>("kodSystemowy")));
        if (attr)
            kod = QString::fromUtf8(reinterpret_cast<const char*>(attr.get()));
    }
    // The form code's kodSystemowy attribute wins; the namespace label is used only when that
    // attribute is absent or empty.
    inv.schema_version = kod.isEmpty() ? label_of_namespace(ns) : kod;
    // The KSeF number comes from the file name, not the document, so in-memory data without a path
    // gets "".
    inv.ksef_number = _extract_ksef_number(xml_path);
    inv.invoice_number = _text(root, "Fa/P_2", ns);
    // Issue and delivery dates are reformatted, but the payment date is kept exactly as written.
    inv.issue_date = _format_date_pl(_text(root, "Fa/P_1", ns));
    inv.delivery_date = _format_date_pl(_text(root, "Fa/P_6", ns));
    inv.payment_date = _text(root, "Fa/Platnosc/TerminPlatnosci/Termin", ns);
    // Net and tax totals are summed from the rate fields, while the gross amount is P_15 as
    // written, defaulting to "0.00"; the three are not checked against each other.
    inv.amount_net = _sum_amounts(fa, Amounts::Net, ns);
    inv.amount_vat = _sum_amounts(fa, Amounts::Tax, ns);
    inv.amount_gross = _text(root, "Fa/P_15", ns, QStringLiteral("0.00"));
    inv.currency = _text(root, "Fa/KodWaluty", ns, QStringLiteral("PLN"));
    inv.seller_name = _text(root, "Podmiot1/DaneIdentyfikacyjne/Nazwa", ns);
    inv.seller_nip = _text(root, "Podmiot1/DaneIdentyfikacyjne/NIP", ns);
    inv.buyer_name = _text(root, "Podmiot2/DaneIdentyfikacyjne/Nazwa", ns);
    inv.buyer_nip = _text(root, "Podmiot2/DaneIdentyfikacyjne/NIP", ns);
    inv.invoice_type = _text(root, "Fa/RodzajFaktury", ns, QStringLiteral("VAT"));
    inv.seller_address = address_lines(_find(root, "Podmiot1/Adres", ns), ns).join(QStringLiteral(", "));
    std::tie(inv.recipient_name, inv.recipient_nip) = _parse_recipient(root, ns);
    inv.xml_path = xml_path;
    inv.pdf_path = QString("");
    return inv;
}

} // namespace

std::optional<Invoice> parse_invoice_data(const QByteArray& xml, const QString& xml_path)
{
    // The record's failures are printed on standard output, and nullopt is returned for any
    // failure.
    return record_of(parse_bytes(xml), xml, xml_path);
}

std::optional<Invoice> parse_invoice(const QString& xml_path)
{
    QByteArray data;
    QString error;
    // An unreadable or oversized file is reported like a parse failure and parsing is never
    // attempted.
    if (!read_file(xml_path, data, error)) {
        record_failed(xml_path, error);
        return std::nullopt;
    }
    return parse_invoice_data(data, xml_path);
}

// ---------------------------------------------------------------- the detailed map

namespace {

InvoiceDetails details_of(const ParsedXml& parsed, const QByteArray& xml, const QString& xml_path)
{
    InvoiceDetails d;
    if (!parsed.doc) {
        if (!_detect_namespace_data(xml).isNull())
            details_failed(xml_path, parsed.error);
        return d;
    }
    const Ns ns = root_namespace(parsed.doc.get());
    if (!ns)
        return d;
    if (const QString problem = check_invoice_document(parsed.doc.get()); !problem.isEmpty()) {
        details_failed(xml_path, problem);
        return d;
    }

    xmlNode* root = xmlDocGetRootElement(parsed.doc.get());
    if (xmlNode* fa = _find(root, "Fa", ns)) {
        fill_from_fa(d, fa, ns);
        // Annotations are set only when Adnotacje exists under Fa; to_json then writes an empty
        // object for them rather than null.
        if (xmlNode* a = _find(fa, "Adnotacje", ns))
            d.adnotacje = Adnotacje{_text(a, "P_16", ns),  _text(a, "P_17", ns), _text(a, "P_18", ns),
                                    _text(a, "P_18A", ns), _text(a, "P_23", ns), _text(a, "PMarzy/P_PMarzy", ns)};
    }
    if (xmlNode* stopka = _find(root, "Stopka", ns)) {
        // Footer texts that are empty after trimming are dropped. Registry entries are kept even
        // with empty fields.
        for (xmlNode* s : _findall(stopka, "Informacje/StopkaFaktury", ns)) {
            const QString t = own_text(s);
            if (!t.isEmpty())
                d.stopka_informacje << t;
        }
        for (xmlNode* r : _findall(stopka, "Rejestry", ns))
            d.stopka_rejestry.push_back(
                {_text(r, "PelnaNazwa", ns), _text(r, "KRS", ns), _text(r, "REGON", ns), _text(r, "BDO", ns)});
    }
    fill_parties(d, root, ns);
    d.buyer_jst = tak_nie(root, "Podmiot2/JST", ns);
    d.buyer_gv = tak_nie(root, "Podmiot2/GV", ns);
    d.system_info = _text(root, "Naglowek/SystemInfo", ns);
    d.zalacznik = read_attachment(_find(root, "Zalacznik", ns), ns);

    // Unknown elements are logged only after a successful read, so a rejected document produces no
    // such warnings.
    log_unhandled_elements(root, ns, xml_path);
    return d;
}

} // namespace

InvoiceDetails parse_invoice_detailed_data(const QByteArray& xml, const QString& xml_path)
{
    return details_of(parse_bytes(xml), xml, xml_path);
}

InvoiceReading parse_invoice_and_details_data(const QByteArray& xml, const QString& xml_path)
{
    // Neither reader changes the document, so both read the one tree.
    const ParsedXml parsed = parse_bytes(xml);
    InvoiceReading out;
    out.invoice = record_of(parsed, xml, xml_path);
    out.details = details_of(parsed, xml, xml_path);
    out.xml = xml;
    return out;
}

InvoiceReading parse_invoice_and_details(const QString& xml_path)
{
    QByteArray data;
    QString error;
    // A read failure is reported on both channels and gives a default InvoiceReading.
    if (!read_file(xml_path, data, error)) {
        record_failed(xml_path, error);
        details_failed(xml_path, error);
        return {};
    }
    return parse_invoice_and_details_data(data, xml_path);
}

InvoiceDetails parse_invoice_detailed(const QString& xml_path)
{
    QByteArray data;
    QString error;
    if (!read_file(xml_path, data, error)) {
        details_failed(xml_path, error);
        return InvoiceDetails();
    }
    return parse_invoice_detailed_data(data, xml_path);
}

Json InvoiceDetails::to_json() const
{
    Json j;
    // A count that was never set, as after a failed reading, is written as null rather than 0.
    j["line_items_count"] = line_items_count ? Json(*line_items_count) : Json(nullptr);
    j["line_items"] = map_list(line_items, [](const LineItem& li) {
        return Json{{"nr", ustr(li.nr)},
                    {"name", ustr(li.name)},
                    {"unit", ustr(li.unit)},
                    {"quantity", ustr(li.quantity)},
                    {"unit_price_net", ustr(li.unit_price_net)},
                    {"unit_price_gross", ustr(li.unit_price_gross)},
                    {"unit_price", ustr(li.unit_price)},
                    {"discount", ustr(li.discount)},
                    {"net_value", ustr(li.net_value)},
                    {"gross_value", ustr(li.gross_value)},
                    {"vat_amount", ustr(li.vat_amount)},
                    {"vat_rate", ustr(li.vat_rate)},
                    {"indeks", ustr(li.indeks)},
                    {"gtin", ustr(li.gtin)},
                    {"pkwiu", ustr(li.pkwiu)},
                    {"cn", ustr(li.cn)},
                    {"pkob", ustr(li.pkob)},
                    {"kwota_akcyzy", ustr(li.kwota_akcyzy)},
                    {"gtu", ustr(li.gtu)},
                    {"procedura", ustr(li.procedura)},
                    {"kurs_waluty", ustr(li.kurs_waluty)},
                    {"uu_id", ustr(li.uu_id)}};
    });
    j["is_brutto"] = is_brutto;
    j["payment_account"] = opt_json(payment_account);
    j["payment_form"] = opt_json(payment_form);
    j["payment_description"] = opt_json(payment_description);
    j["payment_other"] = opt_json(payment_other);
    j["payment_accounts"] = map_list(payment_accounts, bank_account_json);
    j["payment_accounts_faktor"] = map_list(payment_accounts_faktor, bank_account_json);
    j["zaplacono"] = opt_json(zaplacono);
    j["data_zaplaty"] = opt_json(data_zaplaty);
    j["znacznik_zaplaty_czesciowej"] = opt_json(znacznik_zaplaty_czesciowej);
    j["zaplata_czesciowa"] = map_list(zaplata_czesciowa, [](const PartialPayment& p) {
        return Json{{"kwota", ustr(p.kwota)}, {"data", ustr(p.data)}};
    });
    j["termin_platnosci_list"] = map_list(termin_platnosci_list, [](const PaymentTerm& t) {
        return Json{{"termin", ustr(t.termin)}, {"termin_opis", ustr(t.termin_opis)}};
    });
    j["skonto"] = skonto ? Json{{"warunki_skonta", ustr(skonto->warunki_skonta)},
                                {"wysokosc_skonta", ustr(skonto->wysokosc_skonta)}}
                         : Json(nullptr);
    j["link_do_platnosci"] = opt_json(link_do_platnosci);
    j["seller_address_lines"] = list_json(seller_address_lines);
    j["buyer_address_lines"] = list_json(buyer_address_lines);
    j["seller_country"] = opt_json(seller_country);
    j["buyer_country"] = opt_json(buyer_country);
    j["seller_contact_email"] = opt_json(seller_contact_email);
    j["seller_contact_phone"] = opt_json(seller_contact_phone);
    j["buyer_contact_email"] = opt_json(buyer_contact_email);
    j["buyer_contact_phone"] = opt_json(buyer_contact_phone);
    j["buyer_nr_klienta"] = opt_json(buyer_nr_klienta);
    j["buyer_jst"] = opt_json(buyer_jst);
    j["buyer_gv"] = opt_json(buyer_gv);
    j["vat_summary"] = map_list(vat_summary, [](const VatSummaryRow& r) {
        return Json{
            {"rate_label", ustr(r.rate_label)}, {"net", ustr(r.net)}, {"vat", ustr(r.vat)}, {"gross", ustr(r.gross)}};
    });
    j["issue_place"] = opt_json(issue_place);
    j["system_info"] = opt_json(system_info);
    j["podmiot3_list"] = map_list(podmiot3_list, [](const ThirdParty& t) {
        return Json{{"nip", ustr(t.nip)},
                    {"kod_ue", ustr(t.kod_ue)},
                    {"nr_vat_ue", ustr(t.nr_vat_ue)},
                    {"kod_kraju_id", ustr(t.kod_kraju_id)},
                    {"nr_id", ustr(t.nr_id)},
                    {"brak_id", ustr(t.brak_id)},
                    {"nazwa", ustr(t.nazwa)},
                    {"address_lines", list_json(t.address_lines)},
                    {"country", ustr(t.country)},
                    {"email", ustr(t.email)},
                    {"phone", ustr(t.phone)},
                    {"rola", ustr(t.rola)},
                    {"rola_inna", ustr(t.rola_inna)},
                    {"opis_roli", ustr(t.opis_roli)},
                    {"id_nabywcy", ustr(t.id_nabywcy)},
                    {"nr_eori", ustr(t.nr_eori)},
                    {"nr_klienta", ustr(t.nr_klienta)},
                    {"udzial", ustr(t.udzial)}};
    });
    // Missing annotations give an empty object, while every other absent group here gives null.
    j["adnotacje"] = adnotacje ? Json{{"p_16", ustr(adnotacje->p_16)}, {"p_17", ustr(adnotacje->p_17)},
                                      {"p_18", ustr(adnotacje->p_18)}, {"p_18a", ustr(adnotacje->p_18a)},
                                      {"p_23", ustr(adnotacje->p_23)}, {"p_marzy", ustr(adnotacje->p_marzy)}}
                               : Json::object();
    j["fp"] = fp;
    j["tp"] = tp;
    if (rozliczenie) {
        const auto entries = [](const std::vector<SettlementEntry>& v) {
            return map_list(v, [](const SettlementEntry& e) {
                return Json{{"kwota", ustr(e.kwota)}, {"powod", ustr(e.powod)}};
            });
        };
        j["rozliczenie"] = Json{{"obciazenia", entries(rozliczenie->obciazenia)},
                                {"odliczenia", entries(rozliczenie->odliczenia)},
                                {"suma_obciazen", opt_json(rozliczenie->suma_obciazen)},
                                {"suma_odliczen", opt_json(rozliczenie->suma_odliczen)},
                                {"do_zaplaty", opt_json(rozliczenie->do_zaplaty)},
                                {"do_rozliczenia", opt_json(rozliczenie->do_rozliczenia)}};
    } else {
        j["rozliczenie"] = nullptr;
    }
    if (warunki_transakcji) {
        const WarunkiTransakcji& w = *warunki_transakcji;
        j["warunki_transakcji"] =
            Json{{"umowy", map_list(w.umowy,
                                    [](const Umowa& u) {
                                        return Json{{"nr_umowy", ustr(u.nr_umowy)}, {"data_umowy", ustr(u.data_umowy)}};
                                    })},
                 {"zamowienia", map_list(w.zamowienia,
                                         [](const Zamowienie& z) {
                                             return Json{{"nr_zamowienia", ustr(z.nr_zamowienia)},
                                                         {"data_zamowienia", ustr(z.data_zamowienia)}};
                                         })},
                 {"nr_partii_towaru", list_json(w.nr_partii_towaru)},
                 {"warunki_dostawy", opt_json(w.warunki_dostawy)},
                 {"transport", map_list(w.transport,
                                        [](const TransportEntry& t) {
                                            return Json{{"rodzaj_transportu", ustr(t.rodzaj_transportu)},
                                                        {"opis_transportu", ustr(t.opis_transportu)}};
                                        })},
                 {"kurs_umowny", opt_json(w.kurs_umowny)},
                 {"waluta_umowna", opt_json(w.waluta_umowna)}};
    } else {
        j["warunki_transakcji"] = nullptr;
    }
    j["wz_list"] = list_json(wz_list);
    j["dodatkowy_opis"] = map_list(dodatkowy_opis, [](const DodatkowyOpis& o) {
        return Json{{"nr_wiersza", ustr(o.nr_wiersza)}, {"klucz", ustr(o.klucz)}, {"wartosc", ustr(o.wartosc)}};
    });
    j["stopka_informacje"] = list_json(stopka_informacje);
    j["stopka_rejestry"] = map_list(stopka_rejestry, [](const Rejestr& r) {
        return Json{
            {"pelna_nazwa", ustr(r.pelna_nazwa)}, {"krs", ustr(r.krs)}, {"regon", ustr(r.regon)}, {"bdo", ustr(r.bdo)}};
    });
    j["przyczyna_korekty"] = opt_json(przyczyna_korekty);
    j["typ_korekty"] = opt_json(typ_korekty);
    j["dane_fa_korygowanej"] = dane_fa_korygowanej
                                   ? Json{{"data_wystawienia", ustr(dane_fa_korygowanej->data_wystawienia)},
                                          {"numer", ustr(dane_fa_korygowanej->numer)},
                                          {"numer_ksef", ustr(dane_fa_korygowanej->numer_ksef)}}
                                   : Json(nullptr);
    j["nr_fa_korygowany"] = opt_json(nr_fa_korygowany);
    j["faktura_zaliczkowa"] = map_list(faktura_zaliczkowa, [](const FakturaZaliczkowa& f) {
        // Only the fields an entry actually has become keys, so order-row entries and advance
        // entries produce objects of different shape.
        Json m = Json::object();
        if (f.numer_zam)
            m["numer_zam"] = ustr(*f.numer_zam);
        if (f.nr_ksef)
            m["nr_ksef"] = ustr(*f.nr_ksef);
        if (f.numer)
            m["numer"] = ustr(*f.numer);
        return m;
    });
    j["zalacznik"] = map_list(zalacznik, [](const ZalacznikBlok& b) {
        return Json{{"naglowek", ustr(b.naglowek)},
                    {"meta_dane", key_values_json(b.meta_dane)},
                    {"tekst", list_json(b.tekst)},
                    {"tabele", map_list(b.tabele, [](const ZalacznikTabela& t) {
                         return Json{{"meta_dane", key_values_json(t.meta_dane)},
                                     {"opis", ustr(t.opis)},
                                     {"naglowek", list_json(t.naglowek)},
                                     {"wiersze", map_list(t.wiersze, list_json)},
                                     {"suma", list_json(t.suma)}};
                     })}};
    });
    return j;
}

} // namespace mirelund
