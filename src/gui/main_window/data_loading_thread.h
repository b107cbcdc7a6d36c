#pragma once
#include "database/db_manager.h"
#include "invoice_list/invoice_list.h"

#include <QThread>
#include <functional>

namespace mirelund {

// How the window reads every invoice of its store (a test seam for failing and locked reads).
using InvoiceLoader = std::function<DbResult<std::vector<InvoiceRow>>(DatabaseManager&)>;

// First invoice load of the start-up, on its own thread.
class DataLoadingThread : public QThread
{
    Q_OBJECT
public:
    DataLoadingThread(DatabaseManager* db, InvoiceLoader load, QObject* parent = nullptr);

Q_SIGNALS:
    void progress(const QString& message, int current, int total);
    void finished_loading(const mirelund::InvoiceRows& rows);
    void error(const QString& message);

protected:
    void run() override;

private:
    DatabaseManager* _db;
    InvoiceLoader _load;
};

} // namespace mirelund
