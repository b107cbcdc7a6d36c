/*
 * Displays a PDF inside the application in one of two modes fixed at construction: a render view
 * built on QPdfDocument, or a fallback view that only names the file and opens it externally. In
 * the render view, load reads each page's size in points, and a fit-width dpi times a zoom factor
 * turns these into pixel sizes. PdfPageCanvas lays the pages out and rasterises them lazily while
 * painting. Zoom buttons, Ctrl+wheel and resizes restart a single-shot timer, so a burst causes a
 * single layout, while load and the delayed refit after showing render at once.
 */
#include "gui/pdf_preview_widget.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLoggingCategory>
#include <QMap>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

Q_LOGGING_CATEGORY(lcPdfPreview, "Mirelund.gui.pdf_preview")

namespace mirelund {

// The stacked pages. Only the pages that meet the visible area are rendered, each into a picture of
// its own; pictures of pages far from the view are dropped again.
class PdfPageCanvas : public QWidget
{
public:
    // The paint event fills its whole rectangle itself, so Qt need not clear the background first.
    explicit PdfPageCanvas(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

    void set_layout(QPdfDocument* doc, const QList<QSize>& image_sizes)
    {
        // Cached pictures are dropped because they were drawn at the previous sizes.
        _doc = doc;
        _rects.clear();
        _images.clear();
        int width = 0;
        for (const QSize& s : image_sizes)
            width = std::max(width, s.width());
        int y = 0;
        for (int i = 0; i < image_sizes.size(); ++i) {
            if (i > 0)
                y += PdfPreviewWidget::PAGE_GAP;
            const QSize s = image_sizes[i];
            // Pages are centred on the widest one with PAGE_GAP between them. Sizes 600x800 and
            // 400x500 give rects (0,0,600,800) and (100,808,400,500) and a 600x1308 canvas.
            _rects << QRect((width - s.width()) / 2, y, s.width(), s.height());
            y += s.height();
        }
        // At least 1x1, so an empty size list still leaves a valid fixed size.
        setFixedSize(std::max(width, 1), std::max(y, 1));
        update();
    }

    void clear()
    {
        _doc = nullptr;
        _rects.clear();
        _images.clear();
        setFixedSize(1, 1);
    }

    // Renders pages in order until one gives a picture; false when none does.
    bool render_first_usable()
    {
        // Each page that renders is cached, so this also pre-renders the first usable page. If
        // every page fails, all of them were tried and nothing is cached.
        for (int i = 0; i < _rects.size(); ++i)
            if (!_image(i).isNull())
                return true;
        return false;
    }

    const QList<QRect>& rects() const { return _rects; }
    int cached() const { return static_cast<int>(_images.size()); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter p(this);
        p.fillRect(event->rect(), QColor(QString::fromLatin1(PdfPreviewWidget::SURROUND_COLOR)));
        // Eviction comes before drawing. For example, a visible area at y 1000..1699 keeps the
        // pages meeting y 300..2399 and erases the pictures of the rest.
        const QRect visible = visibleRegion().boundingRect();
        // Keep the pictures of one screen above and below the view for smooth scrolling.
        const QRect keep = visible.adjusted(0, -visible.height(), 0, visible.height());
        for (auto it = _images.begin(); it != _images.end();) {
            if (!_rects.value(it.key()).intersects(keep))
                it = _images.erase(it);
            else
                ++it;
        }
        for (int i = 0; i < _rects.size(); ++i) {
            const QRect& r = _rects[i];
            // Only pages touching the repaint area are rendered, which keeps rendering limited to
            // what is on screen.
            if (!r.intersects(event->rect()))
                continue;
            // White is painted first, so a page that fails to render still appears as a blank
            // sheet.
            p.fillRect(r, Qt::white);
            const QImage image = _image(i);
            if (!image.isNull())
                p.drawImage(r.topLeft(), image);
        }
    }

private:
    QImage _image(int page)
    {
        const auto it = _images.constFind(page);
        if (it != _images.constEnd())
            return it.value();
        if (!_doc)
            return QImage();
        // Renders directly at the page's pixel size from set_layout. A failure is not cached, so
        // that page is tried again on the next paint.
        const QImage image = _doc->render(page, _rects[page].size());
        if (!image.isNull())
            _images.insert(page, image);
        return image;
    }

    QPdfDocument* _doc = nullptr;
    QList<QRect> _rects;
    QMap<int, QImage> _images;
};

namespace {

// %1 is the font size in pixels and %2 the font weight, both filled in by zoom_button_style.
const char* ZOOM_BUTTON_STYLE =
    "QPushButton { background-color: #f1f5f9; color: #1e293b; border: 1px solid #cbd5e1; border-radius: 6px; "
    "font-size: %1px; font-weight: %2; padding: 0 8px; }"
    "QPushButton:hover { background-color: #e2e8f0; border-color: #94a3b8; }"
    "QPushButton:pressed { background-color: #cbd5e1; }";

QString zoom_button_style(int size, int weight)
{
    return QString::fromLatin1(ZOOM_BUTTON_STYLE).arg(size).arg(weight);
}

} // namespace

PdfPreviewWidget::PdfPreviewWidget(QWidget* parent, bool pdf_module, UserInteraction& ui)
    : QWidget(parent), _ui(ui), _pdf_module(pdf_module)
{
    setMinimumSize(300, 200);
    // Only one of the two views is built. In the fallback view, _doc, _scroll, _canvas,
    // _zoom_label and _render_timer stay null, and the null checks elsewhere rely on this.
    if (_pdf_module)
        _build_render_view();
    else
        _build_fallback_view();
}

PdfPreviewWidget::~PdfPreviewWidget() = default;

void PdfPreviewWidget::_build_render_view()
{
    _doc = new QPdfDocument(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 0);
    bar->setSpacing(6);
    auto* minus = new QPushButton(QStringLiteral("−"), this);
    minus->setFixedSize(34, 30);
    minus->setToolTip(QStringLiteral("Pomniejsz (Ctrl+Scroll w dół)"));
    minus->setStyleSheet(zoom_button_style(16, 700));
    _zoom_label = new QLabel(QStringLiteral("100%"), this);
    _zoom_label->setFixedWidth(50);
    _zoom_label->setAlignment(Qt::AlignCenter);
    auto* plus = new QPushButton(QStringLiteral("+"), this);
    plus->setFixedSize(34, 30);
    plus->setToolTip(QStringLiteral("Powiększ (Ctrl+Scroll w górę)"));
    plus->setStyleSheet(zoom_button_style(16, 700));
    auto* fit = new QPushButton(QStringLiteral("Dopasuj szerokość"), this);
    fit->setToolTip(QStringLiteral("Dopasuj do szerokości okna"));
    fit->setStyleSheet(zoom_button_style(12, 600));
    fit->setMinimumHeight(30);
    bar->addWidget(minus);
    bar->addWidget(_zoom_label);
    bar->addWidget(plus);
    bar->addWidget(fit);
    bar->addStretch();
    layout->addLayout(bar);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    _scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background-color: %1; border: none; }").arg(QString::fromLatin1(SURROUND_COLOR)));
    auto* content = new QWidget(_scroll);
    content->setObjectName(QStringLiteral("pdfPreviewContent"));
    content->setStyleSheet(
        QStringLiteral("#pdfPreviewContent { background-color: %1; }").arg(QString::fromLatin1(SURROUND_COLOR)));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    _message_label = new QLabel(content);
    _message_label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    _message_label->setWordWrap(true);
    _message_label->setTextFormat(Qt::PlainText);
    _message_label->setContentsMargins(12, 24, 12, 12);
    _message_label->hide();
    _canvas = new PdfPageCanvas(content);
    // The canvas starts at 1x1 with no document, so nothing is drawn before the first load.
    _canvas->clear();
    content_layout->addWidget(_message_label, 0, Qt::AlignTop | Qt::AlignHCenter);
    content_layout->addWidget(_canvas, 0, Qt::AlignTop | Qt::AlignHCenter);
    content_layout->addStretch();
    _scroll->setWidget(content);
    layout->addWidget(_scroll, 1);
    // The filter watches the viewport because that widget receives the wheel events the scroll
    // area would otherwise use for scrolling.
    _scroll->viewport()->installEventFilter(this);

    _render_timer = new QTimer(this);
    // Single-shot and restarted by every request, so a burst of zoom clicks or resizes renders
    // once, RENDER_DELAY_MS after the last request.
    _render_timer->setSingleShot(true);
    _render_timer->setInterval(RENDER_DELAY_MS);
    connect(_render_timer, &QTimer::timeout, this, &PdfPreviewWidget::_do_render);
    connect(minus, &QPushButton::clicked, this, &PdfPreviewWidget::zoom_out);
    connect(plus, &QPushButton::clicked, this, &PdfPreviewWidget::zoom_in);
    connect(fit, &QPushButton::clicked, this, &PdfPreviewWidget::fit_width);
}

void PdfPreviewWidget::_build_fallback_view()
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    _message_label = new QLabel(QStringLiteral("Wybierz plik PDF z listy po lewej stronie"), this);
    _message_label->setAlignment(Qt::AlignCenter);
    _message_label->setWordWrap(true);
    _message_label->setTextFormat(Qt::PlainText);
    _message_label->setStyleSheet(QStringLiteral("color: #64748b;"));
    _open_button = new QPushButton(QStringLiteral("Otwórz w domyślnej aplikacji"), this);
    _open_button->hide();
    layout->addWidget(_message_label, 0, Qt::AlignCenter);
    layout->addWidget(_open_button, 0, Qt::AlignCenter);
    layout->addStretch();
    connect(_open_button, &QPushButton::clicked, this, &PdfPreviewWidget::_open_externally);
}

void PdfPreviewWidget::_show_message(const QString& text)
{
    _message_label->setText(text);
    _message_label->show();
    // _canvas is null in the fallback view. Clearing it also drops its document pointer and page
    // pictures, so nothing stale is painted while the message shows.
    if (_canvas) {
        _canvas->hide();
        _canvas->clear();
    }
}

QString PdfPreviewWidget::message() const
{
    // Reads the label's own hidden flag rather than its text, so an old text behind a hidden label
    // counts as no message.
    return _message_label->isHidden() ? QString() : _message_label->text();
}

QList<QRect> PdfPreviewWidget::page_rects() const
{
    return _canvas ? _canvas->rects() : QList<QRect>();
}

int PdfPreviewWidget::cached_page_count() const
{
    return _canvas ? _canvas->cached() : 0;
}

bool PdfPreviewWidget::load(const QString& pdf_path)
{
    // A missing file stops any pending render and forgets the old page sizes, so resize and show
    // events cannot redraw the previous document. _current_path keeps its old value.
    if (!QFileInfo(pdf_path).isFile()) {
        if (_doc) {
            _render_timer->stop();
            _doc->close();
            _page_sizes.clear();
        }
        _show_message(QStringLiteral("Plik nie istnieje:\n%1").arg(pdf_path));
        return false;
    }
    _current_path = pdf_path;
    const QString name = QFileInfo(pdf_path).fileName();
    // The fallback view returns false even for an existing file, since it cannot show pages; its
    // button then opens _current_path.
    if (!_pdf_module) {
        _message_label->setText(QStringLiteral("Podgląd PDF:\n%1").arg(name));
        _open_button->show();
        return false;
    }

    // The timer is stopped and the sizes cleared before the document closes, so no render can run
    // against a closed document.
    _render_timer->stop();
    _page_sizes.clear();
    _doc->close();
    const QPdfDocument::Error err = _doc->load(pdf_path);
    if (err != QPdfDocument::Error::None) {
        // The numeric QPdfDocument error code goes only to the log; the user sees just the file
        // name.
        qCWarning(lcPdfPreview).noquote()
            << QStringLiteral("Cannot load PDF %1: error %2").arg(pdf_path).arg(static_cast<int>(err));
        _show_message(QStringLiteral("Nie można otworzyć PDF:\n%1").arg(name));
        return false;
    }
    if (_doc->pageCount() <= 0) {
        _show_message(QStringLiteral("Pusty dokument PDF"));
        return false;
    }
    // Sizes are kept in points, so later zoom or refit steps only need this list, not the page
    // queries.
    for (int i = 0; i < _doc->pageCount(); ++i)
        _page_sizes << _doc->pagePointSize(i);
    // Each new file starts in fit mode at zoom 1.0 and is rendered at once rather than through the
    // timer.
    _fit_dpi = _compute_fit_dpi();
    _zoom_factor = 1.0;
    _update_zoom_label();
    _do_render();
    return true;
}

void PdfPreviewWidget::unload()
{
    // The null checks let unload run on the fallback view and on a widget that never loaded a
    // file.
    if (_render_timer)
        _render_timer->stop();
    if (_doc)
        _doc->close();
    if (_canvas)
        _canvas->clear();
    _current_path.clear();
    _page_sizes.clear();
}

double PdfPreviewWidget::_compute_fit_dpi() const
{
    double widest = 0;
    for (const QSizeF& s : _page_sizes)
        widest = std::max(widest, s.width());
    // With no pages, or with only zero widths, the default of 150 dpi is used.
    if (_page_sizes.isEmpty() || widest <= 0)
        return DEFAULT_FIT_DPI;
    const int viewport = _scroll ? _scroll->viewport()->width() : 0;
    // A viewport of 50 pixels or less counts as not yet laid out, and 600 is used instead;
    // otherwise 24 pixels are left as margin. For example, a 595.3-point-wide page in an 800-pixel
    // viewport gives 776 / 595.3 * 72 ≈ 93.9 dpi, so the page renders 776 pixels wide.
    const int usable = viewport > 50 ? viewport - 24 : _FALLBACK_VIEWPORT_WIDTH;
    return usable / widest * 72.0;
}

QString PdfPreviewWidget::zoom_text() const
{
    // The value is truncated: one zoom-out step from 1.0 gives 0.8696, which shows as 86%.
    return QString::number(static_cast<int>(_zoom_factor * 100)) + QLatin1Char('%');
}

void PdfPreviewWidget::_update_zoom_label()
{
    if (_zoom_label)
        _zoom_label->setText(zoom_text());
}

void PdfPreviewWidget::_schedule_render()
{
    if (_render_timer)
        _render_timer->start();
}

void PdfPreviewWidget::zoom_in()
{
    // Steps are multiplicative and clamped at 3.0: starting from 1.0, the eighth press would reach
    // 3.06 and stops at 3.0.
    _zoom_factor = std::min(_zoom_factor * _ZOOM_STEP, _ZOOM_MAX);
    _update_zoom_label();
    _schedule_render();
}

void PdfPreviewWidget::zoom_out()
{
    // Clamped at 0.25: starting from 1.0, the tenth press would give 0.247 and stops at 0.25.
    _zoom_factor = std::max(_zoom_factor / _ZOOM_STEP, _ZOOM_MIN);
    _update_zoom_label();
    _schedule_render();
}

void PdfPreviewWidget::fit_width()
{
    // A zoom of exactly 1.0 is what resizeEvent and showEvent check before refitting, so this
    // returns the view to fit mode.
    _fit_dpi = _compute_fit_dpi();
    _zoom_factor = 1.0;
    _update_zoom_label();
    _schedule_render();
}

void PdfPreviewWidget::_do_render()
{
    // Does nothing in the fallback view, after unload, or after a failed load, so a timer that
    // fires late has no effect.
    if (!_doc || _page_sizes.isEmpty())
        return;
    // Converts to pixels per point. For example, 96 dpi at zoom 1.5 gives 2.0, so a 595x842 page
    // becomes 1190x1684; the products are truncated to whole pixels.
    const double scale = _fit_dpi * _zoom_factor / 72.0;
    QList<QSize> sizes;
    for (const QSizeF& s : _page_sizes)
        sizes << QSize(static_cast<int>(s.width() * scale), static_cast<int>(s.height() * scale));
    // set_layout drops every page picture, so each zoom change re-renders the pages at the new
    // size.
    _canvas->set_layout(_doc, sizes);
    if (!_canvas->render_first_usable()) {
        _show_message(QStringLiteral("Nie udało się wyrenderować stron PDF"));
        return;
    }
    // On success, any earlier message is hidden and the canvas that _show_message hid is shown
    // again.
    _message_label->hide();
    _canvas->show();
}

bool PdfPreviewWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (_scroll && watched == _scroll->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Without Ctrl, the event passes on and the view scrolls normally.
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int dy = wheel->angleDelta().y();
            if (dy > 0)
                zoom_in();
            else if (dy < 0)
                zoom_out();
            // The event is consumed even when the vertical delta is zero, so Ctrl+wheel never
            // scrolls the view.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PdfPreviewWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Refits only in fit mode; a zoom the user chose keeps its dpi and factor across resizes. The
    // render goes through the timer, so dragging a window edge renders once after the dragging
    // stops.
    if (_zoom_factor == 1.0 && !_page_sizes.isEmpty()) {
        _fit_dpi = _compute_fit_dpi();
        _schedule_render();
    }
}

void PdfPreviewWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The viewport has no width before the widget is first shown.
    QTimer::singleShot(50, this, [this] {
        if (_zoom_factor == 1.0 && !_page_sizes.isEmpty()) {
            _fit_dpi = _compute_fit_dpi();
            _do_render();
        }
    });
}

void PdfPreviewWidget::_open_externally()
{
    // load sets _current_path only for an existing file; the check is repeated here in case the
    // file was removed since.
    if (!QFileInfo(_current_path).isFile())
        return;
    QString error;
    // A failure is only logged; the user sees no message.
    if (!_ui.open_external(_current_path, &error))
        qCWarning(lcPdfPreview).noquote() << QStringLiteral("Failed to open PDF externally: %1").arg(error);
}

} // namespace mirelund
