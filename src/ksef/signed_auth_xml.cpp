/*
 * Decides whether a file or a byte buffer is a signed KSeF AuthTokenRequest, and pulls its tax ID
 * out. Files are read under a size cap and parsed by libxml2 without network access and with its
 * messages silenced. The parsed element tree is then inspected for the root's name, a signature
 * element and the first Nip element. Each tree rule first tries a namespace-qualified match and
 * falls back to a looser match on names alone. validate_signed_xml reuses the same reading,
 * parsing and signature search, but returns a message for the dialogs instead.
 */
#include "ksef/signed_auth_xml.h"

#include "ksef/auth.h"

#include "parsers/xml_parser.h"

#include <QFile>
#include <QLoggingCategory>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace mirelund {

namespace {

Q_LOGGING_CATEGORY(lcSignedAuth, "Mirelund.ksef.auth_xml")

constexpr const char* NS_XMLDSIG = "http://www.w3.org/2000/09/xmldsig#";

struct DocFree
{
    // Deleter that lets std::unique_ptr free a libxml2 document with xmlFreeDoc.
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Structured error handler that drops every parser message; the context still records the last
// error, which parse_document reads afterwards.
void silent_error(void*, xmlErrorPtr) {}

// "{namespace}local" or "local": the name form the rules compare against.
QString qualified_name(const xmlNode* n)
{
    // Example: an element Nip in namespace "urn:x" gives "{urn:x}Nip"; with no namespace, or an
    // empty one, it gives "Nip".
    const QString local = QString::fromUtf8(reinterpret_cast<const char*>(n->name));
    if (n->ns && n->ns->href && n->ns->href[0])
        return QLatin1Char('{') + QString::fromUtf8(reinterpret_cast<const char*>(n->ns->href)) + QLatin1Char('}') +
               local;
    return local;
}

bool in_namespace(const xmlNode* n, const char* uri)
{
    return n->ns && n->ns->href && xmlStrEqual(n->ns->href, reinterpret_cast<const xmlChar*>(uri));
}

// The text before the element's first child element.
QString leading_text(const xmlNode* n)
{
    QByteArray text;
    // Text and CDATA children are joined up to the first child element; comments and processing
    // instructions among them are skipped.
    for (const xmlNode* c = n->children; c && c->type != XML_ELEMENT_NODE; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += reinterpret_cast<const char*>(c->content);
    return QString::fromUtf8(text);
}

template <typename Visit> void walk(xmlNode* n, Visit&& visit)
{
    // Visits elements only, depth-first in document order, each element before its children.
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        visit(n);
        walk(n->children, visit);
    }
}

bool has_signature(xmlNode* root)
{
    bool found = false;
    // Starts at the root's children, so a namespaced Signature counts only as a descendant, never
    // as the root itself.
    walk(root->children, [&](xmlNode* n) {
        if (xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>("Signature")) && in_namespace(n, NS_XMLDSIG))
            found = true;
    });
    if (found)
        return true;
    // Signatures written without the XML-DSig namespace still have their SignatureValue child.
    walk(root, [&](xmlNode* n) {
        if (found)
            return;
        const QString name = qualified_name(n);
        if (!name.contains(QLatin1String("Signature")) || name.contains(QLatin1String("SignatureValue")))
            return;
        for (xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && qualified_name(c).contains(QLatin1String("SignatureValue")))
                found = true;
    });
    return found;
}

std::optional<QString> find_nip(xmlNode* root)
{
    std::optional<QString> nip;
    // In document order, the first Nip in the authorisation namespace NS_AUTH whose leading text
    // is non-empty wins; later matches are ignored.
    walk(root->children, [&](xmlNode* n) {
        if (!nip && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>("Nip")) && in_namespace(n, NS_AUTH)) {
            if (const QString t = leading_text(n); !t.isEmpty())
                nip = t.trimmed();
        }
    });
    if (nip)
        return nip;
    // Fallback: a Nip in any namespace or none, again the first one that has leading text.
    walk(root, [&](xmlNode* n) {
        if (nip)
            return;
        const QString name = qualified_name(n);
        if (name == QLatin1String("Nip") || name.endsWith(QLatin1String("}Nip")))
            if (const QString t = leading_text(n); !t.isEmpty())
                nip = t.trimmed();
    });
    return nip;
}

} // namespace

namespace {

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// No network, no DTD loading, no entity substitution. Empty with the parser's complaint when the
// bytes are no well-formed document.
DocPtr parse_document(const QByteArray& data, QString& error)
{
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), &xmlFreeParserCtxt);
    if (!ctxt) {
        error = QStringLiteral("out of memory");
        return nullptr;
    }
    // Replacing the handler keeps libxml2 from printing its complaints itself.
    ctxt->sax->serror = &silent_error;
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(), data.constData(), static_cast<int>(data.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A parse can yield a document without a root element. Both failures report the context's last
    // error, or "no root element" when none was recorded.
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        const xmlError* err = xmlCtxtGetLastError(ctxt.get());
        error = err && err->message ? QString::fromUtf8(err->message).trimmed() : QStringLiteral("no root element");
        return nullptr;
    }
    return doc;
}

// A signed request is a few kilobytes; a file above the invoice cap is not read (which also keeps its
// size within libxml2's int).
std::optional<QByteArray> read_capped(const QString& path, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return std::nullopt;
    }
    // The size is checked before reading, and read() is capped again in case the file grew after
    // the check.
    if (f.size() > MAX_INVOICE_XML_SIZE) {
        error = QStringLiteral("file larger than %1 bytes").arg(MAX_INVOICE_XML_SIZE);
        return std::nullopt;
    }
    return f.read(MAX_INVOICE_XML_SIZE);
}

} // namespace

SignedAuthXml detect_signed_auth_xml(const QString& path)
{
    QString error;
    const std::optional<QByteArray> data = read_capped(path, error);
    if (!data) {
        qCDebug(lcSignedAuth).noquote() << "detect_signed_auth_xml:" << error;
        return {};
    }
    return detect_signed_auth_xml_data(*data);
}

SignedAuthXml detect_signed_auth_xml_data(const QByteArray& data)
{
    SignedAuthXml result;
    // The same cap as read_capped, applied here to callers that pass bytes directly.
    if (data.size() > MAX_INVOICE_XML_SIZE)
        return result;
    QString error;
    const DocPtr doc = parse_document(data, error);
    if (!doc) {
        qCDebug(lcSignedAuth).noquote() << "detect_signed_auth_xml:" << error;
        return result;
    }
    if (doc->intSubset || doc->extSubset) // a signed request never declares a document type
        return result;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The root is matched by a substring of its qualified name, so any namespace is accepted.
    if (!qualified_name(root).contains(QLatin1String("AuthTokenRequest")) || !has_signature(root))
        return result;
    result.is_signed_request = true;
    result.nip = find_nip(root);
    return result;
}

SignatureCheck validate_signed_xml(const QString& path)
{
    QString error;
    const std::optional<QByteArray> data = read_capped(path, error);
    if (!data)
        return {false, QStringLiteral("Błąd odczytu pliku: %1").arg(error)};
    const DocPtr doc = parse_document(*data, error);
    if (!doc)
        return {false, QStringLiteral("Nieprawidłowy plik XML: %1").arg(error)};
    // Unlike the detection, this check accepts any root and a document type declaration; only the
    // signature search decides the result.
    if (has_signature(xmlDocGetRootElement(doc.get())))
        return {true, QStringLiteral("Podpis cyfrowy znaleziony")};
    return {false, QStringLiteral("Brak podpisu cyfrowego (ds:Signature) w pliku XML")};
}

} // namespace mirelund
