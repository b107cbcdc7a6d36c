#pragma once
// The summaries that go with an invoice e-mail (a CSV and an XLSX of the mailed invoices with their
// statuses and totals) and the ZIP that packs all attachments into one. Each file is written into the
// folder the caller names and stays there: the caller decides when it goes, so a send that failed can
// be retried with the same files.
#include "mail/email_body.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace mirelund {

struct SummaryFile
{
    bool success = false;
    QString path; // the file written; empty when there was nothing to write
    QString error;
};

struct ZipPackResult
{
    bool success = false;
    QStringList paths; // the one archive
    QString error;
};

// "FV-KSeF-{YYYYmmdd-HHMMSS}{extension}" for that local time.
QString summary_file_name(const QDateTime& local_time, const QString& extension);

// The CSV summary: UTF-8 with a byte order mark, ";" separators, CR LF, a header, one record per
// invoice and a totals record. Texts from the invoices that a spreadsheet would run as a formula are
// guarded with a leading quote.
SummaryFile _build_csv_attachment(const EmailContent& content, const QString& folder);

// The XLSX summary: one sheet "Faktury KSeF" with amounts as numbers, issue dates as dates, status
// words and glyphs, and formula totals. No invoices: success without a file.
SummaryFile _build_xlsx_attachment(const EmailContent& content, const QString& folder);

// One deflated archive "FV-KSeF-{time}.zip" in the folder holding every given path that names a file,
// under its bare file name; two files of the same name never overwrite each other ("_2", "_3"...).
// Fails when none of the paths names a file.
ZipPackResult _pack_attachments_zip(const QStringList& paths, const QString& folder, const QDateTime& local_time);

} // namespace mirelund
