#pragma once
// What the compose dialog puts into a message besides the user's choices: the proposed subject and
// body, the CSV and XLSX summaries of the invoices and the ZIP of the attachments. One place, so the
// dialog does not care who builds them.
#include "invoice_list/invoice_list.h"

#include <QString>
#include <QStringList>

namespace mirelund {

class ConfigManager;

struct ComposeInputs
{
    const ConfigManager* config = nullptr;
    QString db_path;  // the invoice database, for the invoices' current statuses
    InvoiceRows rows; // in the order the message lists them
};

// "Faktury KSeF - {buyer or recipient name} - {date range}".
QString compose_subject(const ComposeInputs& in, const QString& recipient_name);
// The proposed HTML body.
QString compose_default_body(const ComposeInputs& in, const QString& recipient_name);
// The summary files, written into folder; an empty text (with *error) when one was not made.
QString compose_csv_summary(const ComposeInputs& in, const QString& folder, QString* error);
QString compose_xlsx_summary(const ComposeInputs& in, const QString& folder, QString* error);
// One ZIP "FV-KSeF-{stamp}.zip" in folder holding the files that exist; its path, or empty with *error.
QString compose_attachments_zip(const QStringList& files, const QString& folder, QString* error);

} // namespace mirelund
