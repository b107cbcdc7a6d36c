#pragma once
// Drawing invoice PDFs again from their stored XML: one at a time on the GUI thread, or a batch on
// PdfRegenerationThread. Both write the new path into the store.
#include "database/invoice_row.h"
#include "invoice_list/invoice_list.h"

#include <QRandomGenerator>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <vector>

namespace mirelund {

class ConfigManager;
class DatabaseManager;

// What regenerating one invoice needs, copied from its row on the GUI thread.
struct PdfRegenItem
{
    QString ksef_number;
    QString xml_path;   // as stored (absolute or relative to the XML root)
    QString owner_nip;  // owner_nip, else buyer_nip
    QString issue_date; // DD.MM.YYYY
};
PdfRegenItem pdf_regen_item(const InvoiceRow& row);

// Renders the invoice's PDF from its stored XML into its tax-ID and month folder (QR page on, an
// existing file replaced, the active template) and stores the new path. Returns that path, or an
// empty text with error set. Runs on any thread; the store uses that thread's connection.
QString regenerate_invoice_pdf(const PdfRegenItem& item, const ConfigManager& config, DatabaseManager& db,
                               QString* error = nullptr);

// The sampling rule: up to 10 distinct rows drawn at random, true when at least half of them have no
// PDF (one row: its PDF missing). An empty list gives false.
bool pdfs_missing_on_large_scale(const InvoiceRows& rows, const std::function<bool(const InvoiceRow&)>& has_pdf,
                                 QRandomGenerator& random);

// Regenerates a list of invoices one after another; a cancel takes effect before the next invoice.
class PdfRegenerationThread : public QThread
{
    Q_OBJECT
public:
    PdfRegenerationThread(std::vector<PdfRegenItem> items, const ConfigManager* config, DatabaseManager* db,
                          QObject* parent = nullptr);
    ~PdfRegenerationThread() override;

    void cancel() { _cancel = true; }
    bool is_cancelled() const { return _cancel; }

Q_SIGNALS:
    void progress(int current, int total, const QString& ksef_number);
    void finished(int success, int errors);

protected:
    void run() override;

private:
    std::vector<PdfRegenItem> _items;
    const ConfigManager* _config;
    DatabaseManager* _db;
    std::atomic<bool> _cancel{false};
};

} // namespace mirelund
