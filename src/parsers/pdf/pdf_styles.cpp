/*
 * Builds the invoice PDF's look from a template. It registers the bundled Roboto faces with Qt
 * once per process, chooses Roboto or Helvetica face names, and turns the table of named styles
 * into paragraph styles using the template's colours and font sizes. _get_styles calls
 * _register_fonts first, so the face checks that follow see whatever was registered, and
 * _register_fonts finds its folder through _find_fonts_dir. Shared state lives in one
 * function-local FontRegistration guarded by its mutex, which reset_font_registration_for_tests
 * clears. Page geometry, the separator rule and the four table styles read the same template, with
 * a null template meaning the defaults.
 */
#include "parsers/pdf/pdf_styles.h"

#include "main/resources.h"
#include "platform/platform_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMutex>

namespace mirelund {

namespace {

// Process-wide record of font registration. The mutex guards both the flag and font_ids, and
// font_ids holds the Qt ids so a reset removes exactly the application fonts this code added.
struct FontRegistration
{
    QMutex mutex;
    // Set as soon as a registration starts, before the folder search. A search that finds nothing
    // is therefore not repeated until the test reset clears it.
    bool _FONTS_REGISTERED = false;
    QList<int> font_ids;
};

// A function-local static is constructed on first call, so the mutex exists before any caller
// locks it.
FontRegistration& font_state()
{
    static FontRegistration s;
    return s;
}

struct Face
{
    const char* name;
    const char* file;
    bool bold, italic;
};
// Each entry holds the name the face is registered under with the layout engine, the file looked
// up in the fonts folder, and its bold and italic flags. The first entry's name "Roboto" is the
// one _get_font_name checks.
constexpr Face ROBOTO_FACES[] = {{"Roboto", "Roboto-Regular.ttf", false, false},
                                 {"Roboto-Bold", "Roboto-Bold.ttf", true, false},
                                 {"Roboto-Italic", "Roboto-Italic.ttf", false, true},
                                 {"Roboto-BoldItalic", "Roboto-BoldItalic.ttf", true, true}};

enum FaceKind { Regular, Bold };

// One row per paragraph style. size_key names an entry of the template's "fonts" section,
// color_key names one of the palette keys built in _get_styles, and extra_leading is added to the
// font size to give the leading.
struct StyleRow
{
    const char* name;
    FaceKind face;
    const char* size_key;
    double extra_leading;
    pdf::HAlign align;
    const char* color_key;
    double before, after;
};

using pdf::HAlign;
// Row order is the order PDF_STYLE_NAMES reports. For example, "title" with the default title_size
// 18 gets leading 18 + 4 = 22.
constexpr StyleRow STYLE_TABLE[] = {
    {"title", Bold, "title_size", 4, HAlign::Left, "text_primary", 0, 0},
    {"invoice_number", Bold, "invoice_number_size", 4, HAlign::Right, "text_primary", 0, 0},
    {"header_label", Regular, "header_label_size", 2, HAlign::Right, "text_tertiary", 0, 0},
    {"type_label", Regular, "type_label_size", 2, HAlign::Right, "text_secondary", 0, 0},
    {"ksef_label", Regular, "header_label_size", 2, HAlign::Right, "text_tertiary", 0, 0},
    {"section_header", Bold, "section_header_size", 3, HAlign::Left, "text_primary", 6, 3},
    {"party_text", Regular, "body_size", 2, HAlign::Left, "text_primary", 0, 0},
    {"party_bold", Bold, "body_size", 2, HAlign::Left, "text_primary", 0, 0},
    {"detail_text", Regular, "body_size", 2, HAlign::Left, "text_primary", 0, 0},
    {"table_header", Bold, "table_header_size", 2, HAlign::Left, "text_primary", 0, 0},
    {"table_header_right", Bold, "table_header_size", 2, HAlign::Right, "text_primary", 0, 0},
    {"table_header_center", Bold, "table_header_size", 2, HAlign::Center, "text_primary", 0, 0},
    {"table_cell", Regular, "table_cell_size", 2, HAlign::Left, "text_items", 0, 0},
    {"table_cell_right", Regular, "table_cell_size", 2, HAlign::Right, "text_items", 0, 0},
    {"table_cell_center", Regular, "table_cell_size", 2, HAlign::Center, "text_items", 0, 0},
    {"total", Bold, "total_size", 3, HAlign::Right, "text_primary", 4, 0},
    {"currency_note", Regular, "body_size", 2, HAlign::Left, "text_primary", 0, 4},
    {"payment_text", Regular, "body_size", 2, HAlign::Left, "text_primary", 0, 0},
    {"footer", Regular, "footer_size", 2, HAlign::Left, "text_footer", 4, 0},
    {"qr_title", Bold, "qr_title_size", 3, HAlign::Left, "text_primary", 6, 6},
    {"qr_text_blue", Regular, "qr_text_size", 3, HAlign::Left, "link", 0, 0},
    {"qr_url", Regular, "qr_url_size", 2, HAlign::Left, "link", 0, 0},
    {"system_info", Bold, "system_info_size", 2, HAlign::Left, "text_primary", 4, 0},
};

// Returns true only for an existing directory; a plain file with that path does not count. Every
// candidate is logged, found or not.
bool probe(const QString& dir)
{
    const bool exists = QFileInfo(dir).isDir();
    qCInfo(lcPdf).noquote() << QStringLiteral("_find_fonts_dir: %1 exists=%2").arg(dir, exists ? "True" : "False");
    return exists;
}

// On false, *out is left untouched, and callers treat false as an unusable value. JSON integers
// count as numbers, so margin_mm 15 reads as 15.0.
bool number_of(const Json& section, const char* key, double* out)
{
    auto it = section.find(key);
    if (it == section.end() || !it->is_number())
        return false;
    *out = it->get<double>();
    return true;
}

// A static default config is built once, so the returned reference stays valid after the call when
// tpl is null.
const PdfTemplateConfig& or_defaults(const PdfTemplateConfig* tpl)
{
    static const PdfTemplateConfig defaults;
    return tpl ? *tpl : defaults;
}

} // namespace

const QStringList& PDF_STYLE_NAMES()
{
    // Built once, on first call, from STYLE_TABLE.
    static const QStringList names = [] {
        QStringList n;
        for (const StyleRow& row : STYLE_TABLE)
            n << QString::fromLatin1(row.name);
        return n;
    }();
    return names;
}

const pdf::ParagraphStyle& PdfStyles::operator[](const QString& name) const
{
    // An unknown name yields a reference to this static, default-constructed style, so the
    // reference outlives the call.
    static const pdf::ParagraphStyle fallback;
    auto it = paragraphs.constFind(name);
    return it == paragraphs.cend() ? fallback : *it;
}

QString _find_fonts_dir()
{
    const QString resources = platform::resource_folder();
    // The first candidate that exists wins, so the resource folder is preferred over the build
    // tree.
    QStringList candidates = {QDir(resources).filePath("fonts"), QDir(resources).filePath("assets/fonts")};
    // From the build tree: the shipped assets beside a parent of the program folder.
    QDir up(platform::program_folder());
    // cdUp fails at the filesystem root, which ends the loop early. For example, a program folder
    // /opt/a/b/c gives /opt/a/b/assets/fonts, then /opt/a/assets/fonts, then /opt/assets/fonts.
    for (int level = 0; level < 3 && up.cdUp(); ++level)
        candidates << up.filePath("assets/fonts");
    for (const QString& dir : candidates)
        if (probe(dir))
            return dir;
    qCWarning(lcPdf) << "_find_fonts_dir: fonts not found in any location — will use Helvetica fallback";
    return QString();
}

void _register_fonts()
{
    FontRegistration& s = font_state();
    // The lock is held for the whole registration. A concurrent caller blocks until the first one
    // finishes, then returns on the flag.
    QMutexLocker lock(&s.mutex);
    if (s._FONTS_REGISTERED)
        return;
    s._FONTS_REGISTERED = true;

    const QString dir = _find_fonts_dir();
    if (dir.isEmpty()) {
        qCWarning(lcPdf) << "Roboto fonts not found — using Helvetica fallback";
        return;
    }
    for (const Face& face : ROBOTO_FACES) {
        const QString path = QDir(dir).filePath(QString::fromLatin1(face.file));
        if (!QFileInfo::exists(path)) {
            qCWarning(lcPdf).noquote() << QStringLiteral("Font file not found: %1").arg(path);
            continue;
        }
        // addApplicationFont returns -1 on failure. The family name is taken from what Qt reports
        // for the loaded file rather than assumed.
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qCWarning(lcPdf).noquote()
                << QStringLiteral("Failed to register Roboto fonts: cannot load %1 — using Helvetica fallback")
                       .arg(path);
            // The first face Qt cannot load stops the loop and later faces are not tried. A file
            // that is merely missing only skips that one face.
            break;
        }
        // Ids are recorded only for faces that loaded, so the reset removes nothing that was never
        // added.
        s.font_ids << id;
        pdf::register_face(QString::fromLatin1(face.name), families.first(), face.bold, face.italic);
    }
    // Groups the four face names under the family "Roboto". It runs whenever a folder was found,
    // whatever the outcome of the loop.
    pdf::register_family("Roboto", "Roboto", "Roboto-Bold", "Roboto-Italic", "Roboto-BoldItalic");
    qCInfo(lcPdf).noquote() << QStringLiteral("Roboto fonts registered from %1").arg(dir);
}

void reset_font_registration_for_tests()
{
    FontRegistration& s = font_state();
    QMutexLocker lock(&s.mutex);
    // Unregisters the family, then removes the fonts, then clears the flag, so the next
    // _register_fonts searches the folders again.
    pdf::unregister_family("Roboto");
    for (int id : s.font_ids)
        QFontDatabase::removeApplicationFont(id);
    s.font_ids.clear();
    s._FONTS_REGISTERED = false;
}

QString _get_font_name()
{
    // Only the regular face decides the base font. A missing bold or italic face is handled face
    // by face in _get_styles.
    return pdf::is_face_registered("Roboto") ? QStringLiteral("Roboto") : QStringLiteral("Helvetica");
}

QColor template_color(const Json& colors, const char* key)
{
    auto it = colors.find(key);
    // A missing key or a non-string value gives an invalid QColor, which callers test with
    // isValid. Text that QColor cannot parse is invalid too.
    if (it == colors.end() || !it->is_string())
        return QColor();
    return QColor::fromString(qstr(it->get<std::string>()));
}

std::optional<PdfStyles> _get_styles(const PdfTemplateConfig* tpl, QString* error)
{
    // This must run before _get_font_name, which only reads registrations and never makes them.
    _register_fonts();
    const PdfTemplateConfig& t = or_defaults(tpl);
    PdfStyles styles;
    styles._font = _get_font_name();
    const bool roboto = styles._font == "Roboto";
    // A Roboto face that did not register takes the matching standard face instead.
    auto face = [&](const char* roboto_name, const char* helvetica_name) {
        return roboto && pdf::is_face_registered(roboto_name) ? QString::fromLatin1(roboto_name)
                                                              : QString::fromLatin1(helvetica_name);
    };
    styles._font_bold = face("Roboto-Bold", "Helvetica-Bold");
    styles._font_italic = face("Roboto-Italic", "Helvetica-Oblique");
    styles._font_bi = face("Roboto-BoldItalic", "Helvetica-BoldOblique");

    const Json colors = t.colors();
    const Json fonts = t.fonts();
    QHash<QString, QColor> palette;
    // text_primary comes before text_items in this list, so the copy made for a missing text_items
    // already finds it.
    for (const char* key : {"text_primary", "text_secondary", "text_tertiary", "text_footer", "link", "text_items"}) {
        // Only text_items may be absent. Any other key that is missing or unparsable aborts the
        // whole build.
        if (std::string_view(key) == "text_items" && !colors.contains(key)) {
            palette.insert(key, palette.value("text_primary"));
            continue;
        }
        const QColor c = template_color(colors, key);
        if (!c.isValid()) {
            if (error)
                *error = QStringLiteral("invalid colour for '%1'").arg(key);
            return std::nullopt;
        }
        palette.insert(key, c);
    }

    // Every row's size key must be present and above zero. The first failure returns nullopt and
    // no partial styles.
    for (const StyleRow& row : STYLE_TABLE) {
        double size = 0;
        if (!number_of(fonts, row.size_key, &size) || size <= 0) {
            if (error)
                *error = QStringLiteral("invalid font size for '%1'").arg(row.size_key);
            return std::nullopt;
        }
        pdf::ParagraphStyle s;
        s.name = QString::fromLatin1(row.name);
        // Rows use only the regular and bold names; no row uses _font_italic or _font_bi.
        s.font_name = row.face == Bold ? styles._font_bold : styles._font;
        s.font_size = size;
        // For example, body_size 9 with extra_leading 2 gives leading 11.
        s.leading = size + row.extra_leading;
        s.alignment = row.align;
        s.text_color = palette.value(row.color_key);
        s.space_before = row.before;
        s.space_after = row.after;
        styles.paragraphs.insert(s.name, s);
    }
    return styles;
}

pdf::FlowablePtr _hr(const PdfTemplateConfig* tpl, QString* error)
{
    const PdfTemplateConfig& t = or_defaults(tpl);
    const Json sep = t.separator();
    double thickness = 0, before = 0, after = 0;
    const QColor color = template_color(t.colors(), "separator");
    // Any of the three numbers missing, or an unusable separator colour, gives null.
    if (!number_of(sep, "thickness", &thickness) || !number_of(sep, "space_before", &before) ||
        !number_of(sep, "space_after", &after) || !color.isValid()) {
        if (error)
            *error = QStringLiteral("separator values cannot be used");
        return nullptr;
    }
    return std::make_shared<pdf::HorizontalRule>(thickness, color, before, after);
}

std::optional<pdf::PageSetup> invoice_page_setup(const PdfTemplateConfig& tpl, QString* error)
{
    double margin_mm = 0;
    // The margin is accepted from 0 to 90 mm, both ends included.
    if (!number_of(tpl.page(), "margin_mm", &margin_mm) || margin_mm < 0 || margin_mm > 90) {
        if (error)
            *error = QStringLiteral("margin_mm cannot be used");
        return std::nullopt;
    }
    pdf::PageSetup setup;
    setup.page_size = QPageSize(QPageSize::A4);
    // For example, the default 15 mm becomes 15 × 72 / 25.4 ≈ 42.52 pt on each side.
    const double m = margin_mm * MM;
    setup.margins = QMarginsF(m, m, m, m);
    setup.frame_padding = 6;
    return setup;
}

double content_width_pt(const pdf::PageSetup& setup)
{
    // For A4, about 595.28 pt wide, with 15 mm margins this gives 595.28 − 2 × 42.52 ≈ 510.24 pt.
    return setup.page_size_pt().width() - setup.margins.left() - setup.margins.right();
}

namespace {

// Heading row on the heading background, 0.5 pt lines around and between every cell.
pdf::TableStyle heading_grid(const PdfTemplateConfig& tpl, double pad_x, double pad_y, pdf::VAlign valign)
{
    const Json colors = tpl.colors();
    pdf::TableStyle s;
    // The heading background covers coordinates 0,0 to -1,0. The grid is drawn in the table_grid
    // colour. The first two padding values get pad_x and the last two get pad_y.
    s.background(template_color(colors, "table_header_bg"), 0, 0, -1, 0)
        .line(pdf::TableCommand::Kind::Grid, 0.5, template_color(colors, "table_grid"))
        .valign(valign)
        .padding(pad_x, pad_x, pad_y, pad_y);
    return s;
}

} // namespace

pdf::TableStyle grid_table_style(const PdfTemplateConfig& tpl)
{
    // Uses 3 pt horizontal and 2 pt vertical padding, with cells centred vertically.
    return heading_grid(tpl, 3, 2, pdf::VAlign::Middle);
}

pdf::TableStyle frame_table_style()
{
    pdf::TableStyle s;
    // No padding and top alignment, with no lines or background.
    s.valign(pdf::VAlign::Top).padding(0, 0, 0, 0);
    return s;
}

pdf::TableStyle party_table_style(const PdfTemplateConfig& tpl)
{
    using K = pdf::TableCommand::Kind;
    pdf::TableStyle s;
    // Top alignment, a single non-zero padding of 6 pt, and one LineAfter line of 0.5 in the
    // separator colour over coordinates 0,0 to 0,-1.
    s.valign(pdf::VAlign::Top)
        .padding(0, 6, 0, 0)
        .line(K::LineAfter, 0.5, template_color(tpl.colors(), "separator"), 0, 0, 0, -1);
    return s;
}

pdf::TableStyle payment_term_table_style(const PdfTemplateConfig& tpl)
{
    // The same heading grid as grid_table_style, but with 4 pt horizontal padding, bottom
    // alignment, then right horizontal alignment for the table.
    pdf::TableStyle s = heading_grid(tpl, 4, 2, pdf::VAlign::Bottom);
    s.h_align = pdf::HAlign::Right;
    return s;
}

} // namespace mirelund
