#pragma once
#include <QString>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace mirelund {

// One invoice row in memory: column name -> value (text or null; custom_status_id an integer or null),
// plus the in-memory keys the list adds. Shared between the list, its index and the filtered list.
using InvoiceRowPtr = std::shared_ptr<QVariantMap>;
using InvoiceRows = std::vector<InvoiceRowPtr>;

struct InvoiceLoadResult
{
    bool success = true;
    QString error;
    InvoiceRows rows;
};

// What the main window's start-up needs of the invoice store. Called from worker threads: an
// implementation opens its own connection per call.
class InvoiceStore
{
public:
    virtual ~InvoiceStore() = default;
    virtual QString db_path() const = 0;
    virtual void set_samba_db_path(const QString& path) = 0;
    virtual InvoiceLoadResult get_all_invoices() = 0;
    // Number of rows given recipient data from their stored XML, or -1 with error set.
    virtual int backfill_recipient_data(QString* error) = 0;
    virtual void log_event(const QString& event_type, const QString& ksef_number = QString(),
                           const QString& details = QString()) = 0;
};

// Reads table invoices of an SQLite file directly (read-only, one connection per call). Stands in
// for the full database layer: writes, back-fill and the event log are left to it.
class SqliteInvoiceReader : public InvoiceStore
{
public:
    explicit SqliteInvoiceReader(QString path) : _path(std::move(path)) {}
    QString db_path() const override { return _path; }
    void set_samba_db_path(const QString& path) override { _samba = path; }
    InvoiceLoadResult get_all_invoices() override;
    int backfill_recipient_data(QString*) override { return 0; }
    void log_event(const QString&, const QString&, const QString&) override {}

private:
    QString _path;
    QString _samba;
};

} // namespace mirelund
