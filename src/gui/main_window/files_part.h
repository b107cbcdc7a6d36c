#pragma once
// Invoice files from the table: PDF regeneration (single and batch), opening PDF and XML files, the
// XML ZIP export, the PDF folder and the in-app PDF browser, and the invoice information sheet.
#include "gui/main_window/invoice_list_view.h"
#include "gui/main_window/shutdown_steps.h"
#include "gui/main_window/window_context.h"
#include "gui/pdf_regeneration.h"
#include "gui/themes.h"
#include "utils/open_guard.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace mirelund {

class MetricsWindow;
class PdfBrowserDialog;

class FilesPart : public QObject
{
    Q_OBJECT
public:
    // palette: the window's current theme colours, read when a dialog is built.
    FilesPart(WindowContext context, InvoiceListView& list, const ThemePalette& palette, QObject* parent = nullptr);
    ~FilesPart() override;

    // Runners of the modal windows (test seams); unset = exec().
    void set_pdf_browser_runner(std::function<void(PdfBrowserDialog&)> run) { _run_pdf_browser = std::move(run); }
    void set_metrics_runner(std::function<void(MetricsWindow&)> run) { _run_metrics_window = std::move(run); }

    // The PDF of a table row (-1: the first selected row), drawn again when it is missing.
    void _preview_pdf(int row);
    void _preview_pdf_for(const QString& ksef_number);
    void _preview_xml();
    void _preview_xml_for(const QString& ksef_number);
    void _download_xmls_as_zip(const QList<int>& rows);
    void _download_xmls_as_zip_for(const QStringList& ksef_numbers);
    void _browse_pdfs();
    void _open_pdf_browser();
    void _show_metrics_window();
    void _show_metrics_window_for(const QString& ksef_number);
    // The missing PDFs of the filtered rows behind the modal progress dialog, then follow_up.
    void _batch_regenerate_pdfs(std::function<void()> follow_up = {});
    // Runs the worker on the items behind the modal progress dialog; done comes on the GUI thread.
    void _start_pdf_regeneration(std::vector<PdfRegenItem> items,
                                 std::function<void(int success, int errors, const QString& took)> done);
    // Draws one invoice's PDF at once; its path, or empty when it could not be made.
    QString _regenerate_pdf(const InvoiceRow& row);
    QString _get_active_nip_for_browse() const;

    bool regeneration_running() const { return _pdf_regen_running; }
    // The progress dialog of the running batch; null otherwise.
    QDialog* regeneration_dialog() const { return _pdf_regen_dialog; }
    // The batch worker, for the quit and a storage change (null before the first batch).
    NamedThread worker() const;

private:
    bool _check_pdfs_missing();
    bool _ask_regenerate_all_pdfs();
    // When PDFs are missing on a large scale and the user agrees: the batch, then follow_up; true then.
    bool _offer_batch_regeneration(std::function<void()> follow_up);
    void _open_regenerated_pdf(const QString& pdf);
    // PDF root / active NIP, only for a ten-digit NIP; empty otherwise.
    QString _browse_nip_folder(const QString& pdf_root) const;
    bool _open_explorer_foreground(const QString& path, bool select_file = false, QString* error = nullptr);
    void _ensure_preview_pane_registry();
    // Hands a stored invoice file to the desktop only when it is a regular .pdf/.xml inside its root.
    bool _open_invoice_file(const QString& path, bool is_pdf, const QString& failure_text);
    // The refusal message for a stored path that the resolver turned down; false when the file is
    // simply missing.
    bool _refuse_stored_path(const QString& stored, bool is_pdf);
    // Whether a file may be handed out: a regular .pdf (is_pdf) or .xml inside its storage roots.
    OpenCheck _check_invoice_file(const QString& path, bool is_pdf) const;

    WindowContext _ctx;
    InvoiceListView& _list;
    const ThemePalette& _palette;
    bool _pdf_regen_running = false;
    std::unique_ptr<PdfRegenerationThread> _pdf_regen_thread;
    QPointer<QDialog> _pdf_regen_dialog;
    std::function<void(PdfBrowserDialog& dialog)> _run_pdf_browser;
    std::function<void(MetricsWindow& window)> _run_metrics_window;
};

} // namespace mirelund
