#pragma once
// A small flow-layout engine: flowables are poured top to bottom into one column per page and drawn onto a
// Canvas (one unit = one point): our own PDF writer, or a QPainter for pictures. Serves the invoice PDF and the
// JST report.

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <QTextLayout>
#include <QTransform>

#include <memory>
#include <optional>
#include <vector>

namespace mirelund::pdf {

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Middle, Bottom };

// ---------------------------------------------------------------- faces

// Registers a face name ("Roboto-Bold") as a Qt family with weight and slant. Thread-safe.
void register_face(const QString& face_name, const QString& qt_family, bool bold, bool italic);
// Maps a family's four faces so that inline bold/italic markup can find them.
void register_family(const QString& family, const QString& normal, const QString& bold, const QString& italic,
                     const QString& bold_italic);
void unregister_family(const QString& family);
bool is_face_registered(const QString& face_name);
// The face that bold/italic markup turns face_name into; unknown or unregistered faces fall back to Helvetica's.
QString resolve_face(const QString& face_name, bool bold, bool italic);
// A font for a registered face (or the Helvetica family) at size points, measured at 72 dpi.
QFont font_for_face(const QString& face_name, double size);

// ---------------------------------------------------------------- laid-out text

// A laid-out text as the canvases draw it. Its glyph runs are taken from the layout once, when first asked for: a
// text shared by many cells (units, rates) is drawn many times. Like the layout, used by one thread at a time.
class LaidOutText : public QTextLayout
{
public:
    using QTextLayout::QTextLayout;

    struct Run
    {
        QGlyphRun glyphs;
        int from = 0, length = 0; // the characters it stands for
        QColor color;
    };
    // Line by line, each line's format ranges in order; a text without formats is black.
    const std::vector<Run>& glyph_runs() const;

private:
    mutable std::optional<std::vector<Run>> _runs;
};

// ---------------------------------------------------------------- canvas

// What flowables draw with, in points from the page's top-left corner.
class Canvas
{
public:
    virtual ~Canvas() = default;
    virtual void fill_rect(const QRectF& rect, const QColor& color) = 0;
    // Fills a shape (its fill rule applies) in one operation, so no seam shows inside it; the transform maps the
    // path's units to points.
    virtual void fill_path(const QPainterPath& path, const QColor& color, const QTransform& transform = {}) = 0;
    virtual void stroke_line(QPointF from, QPointF to, double width, const QColor& color, Qt::PenCapStyle cap) = 0;
    virtual void draw_image(const QRectF& target, const QImage& image) = 0;
    // The laid-out text with its top-left corner at origin, each format range in its own colour.
    virtual void draw_text(const LaidOutText& layout, QPointF origin) = 0;
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void clip_to(const QRectF& rect) = 0;
};

class PainterCanvas : public Canvas
{
public:
    explicit PainterCanvas(QPainter& painter) : _p(painter) {}
    void fill_rect(const QRectF& rect, const QColor& color) override;
    void fill_path(const QPainterPath& path, const QColor& color, const QTransform& transform = {}) override
    {
        _p.fillPath(transform.map(path), color);
    }
    void stroke_line(QPointF from, QPointF to, double width, const QColor& color, Qt::PenCapStyle cap) override;
    void draw_image(const QRectF& target, const QImage& image) override;
    void draw_text(const LaidOutText& layout, QPointF origin) override;
    void save() override { _p.save(); }
    void restore() override { _p.restore(); }
    void clip_to(const QRectF& rect) override { _p.setClipRect(rect); }

private:
    QPainter& _p;
};

// ---------------------------------------------------------------- flowables

struct ParagraphStyle
{
    QString name;
    QString font_name = QStringLiteral("Helvetica"); // face name
    double font_size = 10;
    double leading = 12; // line pitch
    HAlign alignment = HAlign::Left;
    QColor text_color = Qt::black;
    double space_before = 0;
    double space_after = 0;
};

class Flowable;
using FlowablePtr = std::shared_ptr<Flowable>;

class Flowable
{
public:
    virtual ~Flowable() = default;
    // Lays the flowable out for the given space; returns its size. Fixed-size flowables may be wider than offered.
    virtual QSizeF wrap(double avail_width, double avail_height) = 0;
    // After wrap: the pieces of which the first fits avail_height, or nothing when it cannot break there.
    virtual std::vector<FlowablePtr> split(double avail_width, double avail_height) { return {}; }
    // Like split, for a flowable that is taller than a whole empty page: may break where split would not.
    virtual std::vector<FlowablePtr> split_oversized(double avail_width, double avail_height)
    {
        return split(avail_width, avail_height);
    }
    // Paints with the top-left corner at (x, y), after wrap.
    virtual void draw(Canvas& canvas, double x, double y) const = 0;
    virtual double space_before() const { return 0; }
    virtual double space_after() const { return 0; }
    virtual HAlign h_align() const { return HAlign::Left; }
    virtual bool is_page_break() const { return false; }
    // A rule or a spacer: it never counts as the content that a kept-together flowable is kept with.
    virtual bool is_separator() const { return false; }

    // A heading is never left at the bottom of a page without the start of what follows it.
    void set_keep_with_next(bool keep) { _keep_with_next = keep; }
    bool keeps_with_next() const { return _keep_with_next; }
    // A closing line (the footer) never stands alone on a page: the last content before it comes along.
    void set_keep_with_previous(bool keep) { _keep_with_previous = keep; }
    bool keeps_with_previous() const { return _keep_with_previous; }

private:
    bool _keep_with_next = false;
    bool _keep_with_previous = false;
};

// Escapes "<", ">" and "&" so that a value is set as literal text inside paragraph markup.
QString escape_markup(const QString& text);

// A paragraph of inline markup: <b>, <i>, <font color="...">, <br/> and the entities &lt; &gt; &amp; &quot; &#N;.
// Anything else that looks like a tag is shown as it stands. Runs of white space collapse to one space.
class Paragraph : public Flowable
{
public:
    Paragraph(const QString& markup, ParagraphStyle style);
    // A paragraph whose whole text is literal (invoice values).
    static FlowablePtr literal(const QString& text, const ParagraphStyle& style);

    QSizeF wrap(double avail_width, double avail_height) override;
    // The pieces share the lines laid out for the whole paragraph: splitting lays nothing out again.
    std::vector<FlowablePtr> split(double avail_width, double avail_height) override;
    void draw(Canvas& canvas, double x, double y) const override;
    double space_before() const override { return _style.space_before; }
    double space_after() const override { return _style.space_after; }

    // The text of this paragraph or piece.
    QString plain_text() const;
    const ParagraphStyle& style() const { return _style; }
    int line_count() const;
    // Width of the widest line when nothing wraps.
    double natural_width() const;
    // Sets the text smaller (never below min_factor of its size) so that it fits width on one line.
    void shrink_to_fit(double width, double min_factor);

private:
    struct Run
    {
        int start = 0;
        int length = 0;
        bool bold = false;
        bool italic = false;
        QColor color;
    };
    Paragraph() = default;
    void _parse(const QString& markup);
    void _append(QChar c, bool bold, bool italic, const QColor& color);
    void _trim_end();
    void _relayout(double width);
    std::unique_ptr<LaidOutText> _new_layout(const QString& text, int offset) const;
    std::shared_ptr<Paragraph> _piece(int first_line, int lines) const;
    bool _is_view() const;
    const LaidOutText& _drawn_layout() const;

    QString _text; // with U+2028 for forced line breaks; a piece shares its paragraph's text
    std::vector<Run> _runs;
    ParagraphStyle _style;
    std::shared_ptr<LaidOutText> _layout; // all lines of _text at _width
    double _width = -1;
    int _first_line = 0; // this piece: lines [_first_line, _first_line + _lines) of _layout
    int _lines = -1;     // -1: all
    mutable std::unique_ptr<LaidOutText> _piece_layout; // a piece's own lines, made when it is drawn
};

class Spacer : public Flowable
{
public:
    Spacer(double width, double height) : _w(width), _h(height) {}
    QSizeF wrap(double, double) override { return {_w, _h}; }
    void draw(Canvas&, double, double) const override {}
    bool is_separator() const override { return true; }

private:
    double _w, _h;
};

// A horizontal line over width_fraction of the column (or an absolute width in points when absolute is set).
class HorizontalRule : public Flowable
{
public:
    HorizontalRule(double thickness, QColor color, double space_before, double space_after, double width_fraction = 1.0,
                   HAlign align = HAlign::Center, std::optional<double> absolute = {});
    QSizeF wrap(double avail_width, double avail_height) override;
    void draw(Canvas& canvas, double x, double y) const override;
    double space_before() const override { return _space_before; }
    double space_after() const override { return _space_after; }
    HAlign h_align() const override { return _align; }
    bool is_separator() const override { return true; }

private:
    double _thickness;
    QColor _color;
    double _space_before, _space_after, _fraction;
    HAlign _align;
    std::optional<double> _absolute;
    double _width = 0;
};

class ImageFlowable : public Flowable
{
public:
    ImageFlowable(QImage image, double width, double height, HAlign align = HAlign::Left);
    // From encoded bytes (PNG, JPEG...); a null image when they do not decode.
    static std::shared_ptr<ImageFlowable> from_data(const QByteArray& data, double width, double height,
                                                    HAlign align = HAlign::Left);
    QSizeF wrap(double, double) override { return {_w, _h}; }
    void draw(Canvas& canvas, double x, double y) const override;
    HAlign h_align() const override { return _align; }
    bool is_null() const { return _image.isNull(); }

private:
    QImage _image;
    double _w, _h;
    HAlign _align;
};

class PageBreak : public Flowable
{
public:
    QSizeF wrap(double, double) override { return {0, 0}; }
    void draw(Canvas&, double, double) const override {}
    bool is_page_break() const override { return true; }
};

// ---------------------------------------------------------------- tables

// Style commands over a cell range; from/to are (column, row), negative indexes count from the end.
struct TableCommand
{
    enum class Kind {
        Grid,       // every edge of every cell
        Box,        // the outline of the range
        InnerGrid,  // the edges between cells of the range
        LineAbove,  // top edge of each cell
        LineBelow,  // bottom edge of each cell
        LineBefore, // left edge of each cell
        LineAfter,  // right edge of each cell
        Background,
        LeftPadding,
        RightPadding,
        TopPadding,
        BottomPadding,
        VerticalAlign,
        HorizontalAlign, // placement of fixed-width content (images, nested tables) in the cell
    };
    Kind kind = Kind::Grid;
    int from_col = 0, from_row = 0, to_col = -1, to_row = -1;
    double value = 0; // line width or padding
    QColor color;
    VAlign valign = VAlign::Top;
    HAlign halign = HAlign::Left;
};

struct TableStyle
{
    std::vector<TableCommand> commands;
    HAlign h_align = HAlign::Center; // placement of the table in the column

    TableStyle& add(TableCommand c)
    {
        commands.push_back(std::move(c));
        return *this;
    }
    TableStyle& line(TableCommand::Kind kind, double width, const QColor& color, int fc = 0, int fr = 0, int tc = -1,
                     int tr = -1);
    TableStyle& background(const QColor& color, int fc = 0, int fr = 0, int tc = -1, int tr = -1);
    TableStyle& padding(double left, double right, double top, double bottom);
    TableStyle& valign(VAlign v);
};

using CellContent = std::vector<FlowablePtr>;

class Table : public Flowable
{
public:
    // rows[r][c] is the content of a cell; column widths in points (empty: equal shares of the column).
    // The first heading_rows rows are never left at the bottom of a page without a row below them; with
    // repeat_heading they are drawn again at the top of every following piece.
    Table(std::vector<std::vector<CellContent>> rows, std::vector<double> col_widths, const TableStyle& style,
          int heading_rows = 0, bool repeat_heading = true);

    // Cells of these columns stay on one line: the column widens at the expense of the widest other column, and
    // text that still does not fit is set smaller.
    void set_one_line_columns(std::vector<int> columns);

    QSizeF wrap(double avail_width, double avail_height) override;
    std::vector<FlowablePtr> split(double avail_width, double avail_height) override;
    std::vector<FlowablePtr> split_oversized(double avail_width, double avail_height) override;
    void draw(Canvas& canvas, double x, double y) const override;
    HAlign h_align() const override;

    // Rows this piece draws, heading rows included.
    int row_count() const;
    // Column widths in use after wrap.
    const std::vector<double>& column_widths() const;

private:
    struct Line
    {
        double width = 0;
        QColor color;
    };
    struct Cell
    {
        CellContent content;
        double pad[4] = {6, 6, 3, 3}; // left, right, top, bottom
        VAlign valign = VAlign::Top;
        HAlign halign = HAlign::Left;
        QColor background;
        Line top, bottom, left, right;
    };
    using Row = std::vector<Cell>;
    // The rows, measured once per width, shared by every piece of a split table.
    struct Data
    {
        std::vector<Row> rows;
        std::vector<double> col_widths;
        std::vector<int> one_line;
        int heading_rows = 0;
        bool repeat = true;
        HAlign align = HAlign::Center;
        double measured_width = -1;
        std::vector<double> used_widths;
        std::vector<double> heights;
        std::vector<double> offsets; // offsets[r]: height of the rows above r
    };

    Table(std::shared_ptr<Data> data, int first, int last, bool with_heading);
    void _measure(double avail_width);
    void _fit_one_line_columns();
    double _row_height(const Row& row) const;
    double _heading_height() const;
    std::shared_ptr<Table> _view(int first, int last, bool with_heading) const;
    template <typename F> void _for_each_row(F&& f) const;

    std::shared_ptr<Data> _d;
    int _first = 0, _last = 0; // body rows [_first, _last) of the data
    bool _with_heading = true;
};

// ---------------------------------------------------------------- document

struct PageSetup
{
    QPageSize page_size = QPageSize(QPageSize::A4);
    QMarginsF margins{42.52, 42.52, 42.52, 42.52}; // points
    double frame_padding = 6;                      // inside the margins on every side

    QSizeF page_size_pt() const; // exact, from the paper's millimetres
    QRectF frame_rect() const;   // the column, in points from the page's top-left corner
};

// Lays a story out into pages once; the pages can then be painted into a PDF or pictures.
class FlowDocument
{
public:
    explicit FlowDocument(PageSetup setup = {});
    // Pours the story into pages. False only when layout cannot progress (reported in error()).
    bool build(std::vector<FlowablePtr> story);

    int page_count() const { return static_cast<int>(_pages.size()); }
    const PageSetup& setup() const { return _setup; }
    const QString& error() const { return _error; }

    // The whole document as PDF bytes (fonts embedded as subsets); empty on failure.
    QByteArray to_pdf() const;
    // One page as a white picture at dpi.
    QImage render_page(int index, double dpi = 72) const;
    // Paints one page in points onto a painter whose origin is the page's top-left corner.
    void paint_page(QPainter& painter, int index) const;
    void paint_page(Canvas& canvas, int index) const;

private:
    struct Placed
    {
        FlowablePtr flowable;
        double x, y;
        bool clip = false;
    };
    // Takes off the current page the flowables that must move on to the next page with the one that does not fit
    // there: the headings before it and, with_previous, the content before a closing line (see set_keep_with_next).
    std::vector<FlowablePtr> _take_kept_tail(bool with_previous);
    PageSetup _setup;
    std::vector<std::vector<Placed>> _pages;
    QString _error;
};

} // namespace mirelund::pdf
