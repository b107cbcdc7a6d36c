#pragma once
#include "database/record_manager.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace mirelund {

// One email_log row, its KSeF numbers decoded (empty when the column holds no valid JSON array).
struct EmailLogEntry
{
    qint64 id = 0;
    QString recipient_email;
    QString recipient_name;
    QString subject;
    QString body_preview;
    int attachment_count = 0;
    QStringList invoice_ksef_numbers;
    QString status; // "sent" or "failed"
    QString error_message;
    QString sent_at; // UTC "YYYY-MM-DD HH:MM:SS", set by the engine
};

// An address that mail was sent to, with the name and time of its latest successful send.
struct RecentRecipient
{
    QString recipient_email;
    QString recipient_name;
    QString last_sent;
};

// History of e-mail sends, one row per attempt. Used from the GUI thread; notifies nobody.
class EmailLogManager : public RecordManager
{
public:
    explicit EmailLogManager(DatabaseManager& db) : RecordManager(db) {}
    explicit EmailLogManager(const QString& db_path) : RecordManager(db_path) {}

    DbStatus create_tables();

    // The id of the new row.
    DbResult<qint64> log_email(const QString& recipient_email, const QString& recipient_name, const QString& subject,
                               const QString& body_preview, int attachment_count,
                               const QStringList& invoice_ksef_numbers, const QString& status = QStringLiteral("sent"),
                               const QString& error_message = QString());
    // Newest first.
    DbResult<std::vector<EmailLogEntry>> get_log(int limit = 50, int offset = 0);
    // One entry per distinct address (exact text) of the successful sends, newest first.
    DbResult<std::vector<RecentRecipient>> get_unique_recipient_emails(int limit = 50);

    // The column form of a list of KSeF numbers: ["A", "B"], non-ASCII unescaped, "[]" when empty.
    static QString encode_ksef_numbers(const QStringList& ksef_numbers);
    static QStringList decode_ksef_numbers(const QString& column);
};

} // namespace mirelund
