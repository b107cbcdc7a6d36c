#pragma once
#include <QThread>

namespace mirelund {

class DatabaseManager;

// Fills recipient data of stored rows from their XML files, after the table is shown.
class BackfillThread : public QThread
{
    Q_OBJECT
public:
    BackfillThread(DatabaseManager* db, QObject* parent = nullptr);

Q_SIGNALS:
    void done(int updated);

protected:
    void run() override;

private:
    DatabaseManager* _db;
};

} // namespace mirelund
