#pragma once
// The package of a finished KSeF export: what the status answer says about it, and the parts turned
// into invoice files. KSeF slices one ZIP into parts and encrypts each part on its own, so each is
// size-checked, decrypted and digest-checked, the parts are joined in order, and the joined bytes are
// unpacked as one archive, in memory, into the caller's folder. Only invoice XML files reach the disk,
// each below the folder: entries that climb out ("../x.xml"), absolute or drive-letter paths, links and
// every other entry are skipped. "_metadata.json" is read in memory for the invoices' storage dates.
#include "ksef/download_pacing.h"
#include "ksef/export_crypto.h"
#include "utils/json.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace mirelund {

// "Mirelund.ksef.export_processor": the package and the processor around it log as one.
Q_DECLARE_LOGGING_CATEGORY(lcExportProcessor)

inline constexpr int POLL_MAX_SECONDS = 600;
inline constexpr int EXPORT_MAX_RETRIES = 3;
// Seconds before the 1st, 2nd, 3rd and every further status poll.
inline constexpr int POLL_INTERVALS[] = {5, 10, 20, 30};

// What an export yields; error is empty on success and when there was nothing to export.
struct ExportResult
{
    QStringList xml_paths; // in part order and, within the package, in ZIP order
    int invoice_count = 0;
    bool is_truncated = false;
    std::optional<QString> last_permanent_storage_date; // as KSeF sent it
    std::optional<QString> hwm_date;                    // "permanentStorageHwmDate", as sent
    // KSeF number -> "permanentStorageDate" from the package's _metadata.json (where it names one).
    QHash<QString, QString> storage_dates;
    QString error;
};

// One part as the status answer describes it.
struct ExportPartInfo
{
    QString url;
    QString part_hash;                    // Base64 SHA-256 of the decrypted part; empty: not compared
    std::optional<qint64> encrypted_size; // "encryptedPartSize", else "size"
    std::optional<qint64> ordinal;        // "ordinalNumber", else "partNumber"
    QString label() const;                // the ordinal, "?" without one
};

struct ExportPackageInfo
{
    std::vector<ExportPartInfo> parts; // in ordinal order (answer order when any lacks one)
    bool is_truncated = false;
    std::optional<QString> last_permanent_storage_date;
    std::optional<QString> hwm_date;
};

// The "package" of a status answer (absent or not a map: an empty package).
ExportPackageInfo read_export_package(const Json& status_answer);

// Checks the size of an encrypted part, decrypts it, checks its digest and appends the plain bytes to
// `joined`. Returns the failure text ("Export part size mismatch: ...", "Decryption failed
// (AES-256-CBC): ...", "Hash verification failed for part n"), empty on success.
QString decrypt_checked_part(const QByteArray& encrypted, const ExportPartInfo& part, const ExportKeyMaterial& keys,
                             QByteArray& joined);

// Unpacks the joined package into `folder` (which exists): the XML files, and the storage dates of
// _metadata.json. On failure error is "Invalid ZIP in export package: ..." or the write failure.
ExportResult unpack_export_package(const QByteArray& package, const QString& folder);

// The error of an export cancelled between its parts (no further attempt follows it).
inline constexpr const char* PARTS_CANCELLED = "Anulowano podczas pobierania części";

// Fetches one part's encrypted bytes from its pre-signed address (no token). Its failures (the client's
// errors) pass on to the caller.
using ExportPartDownload = std::function<QByteArray(const ExportPartInfo& part)>;

// The package of a ready export (status 200) into `folder`: every part downloaded, checked and
// decrypted in order, then unpacked. Progress "Pobieranie i deszyfrowanie części i/n..." before each
// part; a cancel request before a part ends it with PARTS_CANCELLED. An export
// without parts yields an empty result that carries the package's dates. The start, the status polls and
// the attempts around this are the export processor's, on the KSeF client.
ExportResult fetch_export_package(const Json& status_answer, const ExportKeyMaterial& keys,
                                  const ExportPartDownload& download, const QString& folder,
                                  const PacingContext& context);

} // namespace mirelund
