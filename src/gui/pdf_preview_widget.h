#pragma once
#include "gui/user_interaction.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;
class QPdfDocument;
class QPushButton;
class QScrollArea;
class QTimer;

namespace mirelund {

class PdfPageCanvas;

// Shows a PDF file inside the application: every page rasterised with Qt's PDF module, stacked in a
// scrollable view with zoom. Pages are rendered one by one as they come into view and dropped when
// they leave it, so a long document at high zoom never becomes one huge picture.
class PdfPreviewWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr double _ZOOM_MIN = 0.25;
    static constexpr double _ZOOM_MAX = 3.0;
    static constexpr double _ZOOM_STEP = 1.15;
    static constexpr int _FALLBACK_VIEWPORT_WIDTH = 600;
    static constexpr double DEFAULT_FIT_DPI = 150.0;
    static constexpr int RENDER_DELAY_MS = 150;
    static constexpr int PAGE_GAP = 8;
    static constexpr const char* SURROUND_COLOR = "#e8e8e8";

    // Without the PDF module (pdf_module false) the widget only names the file and offers to open it
    // in the system's default application.
    explicit PdfPreviewWidget(QWidget* parent = nullptr, bool pdf_module = true,
                              UserInteraction& ui = desktop_user_interaction());
    ~PdfPreviewWidget() override;

    // True when the document was opened and has pages (also when none of them could be rendered).
    bool load(const QString& pdf_path);
    void unload();

    void zoom_in();
    void zoom_out();
    void fit_width();

    QString current_path() const { return _current_path; }
    double zoom_factor() const { return _zoom_factor; }
    double fit_dpi() const { return _fit_dpi; }
    QString zoom_text() const;
    // The message shown in place of the pages; empty while pages are shown.
    QString message() const;
    // Where each page lies on the page canvas at the current zoom.
    QList<QRect> page_rects() const;
    // Page pictures held right now (only pages in or near the view).
    int cached_page_count() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _build_render_view();
    void _build_fallback_view();
    void _show_message(const QString& text);
    double _compute_fit_dpi() const;
    void _update_zoom_label();
    void _schedule_render();
    void _do_render();
    void _open_externally();

    UserInteraction& _ui;
    bool _pdf_module;
    QString _current_path;
    QPdfDocument* _doc = nullptr;
    double _zoom_factor = 1.0;
    double _fit_dpi = DEFAULT_FIT_DPI;
    QList<QSizeF> _page_sizes; // points
    QTimer* _render_timer = nullptr;

    QScrollArea* _scroll = nullptr;
    PdfPageCanvas* _canvas = nullptr;
    QLabel* _message_label = nullptr;
    QLabel* _zoom_label = nullptr;
    QPushButton* _open_button = nullptr;
};

} // namespace mirelund
