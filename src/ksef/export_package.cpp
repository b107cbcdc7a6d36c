/*
 * Turns the "package" of a finished export's status answer into invoice files. read_export_package
 * collects each part's address, digest, size and ordinal and sorts the parts by ordinal.
 * fetch_export_package runs each part through the caller's download and decrypt_checked_part,
 * which append the plain bytes to one buffer, and then hands that buffer to unpack_export_package.
 * The package's dates and truncation flag are copied onto the result only after a successful
 * unpack, or at once when there are no parts.
 */
#include "ksef/export_package.h"

#include "parsers/zip_handler.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

namespace mirelund {

Q_LOGGING_CATEGORY(lcExportProcessor, "Mirelund.ksef.export_processor")

namespace {

constexpr auto METADATA_NAME = "_metadata.json";

// Yields nothing when the key is absent or holds a non-string, so a number or null is never turned
// into text.
std::optional<QString> text_of(const Json& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    return json_text(*it);
}

// Tries the keys in order and takes the first that holds an integer: with {"encryptedPartSize":
// "12", "size": 12} the string is skipped and 12 comes from "size".
std::optional<qint64> number_of(const Json& map, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const auto it = map.find(key);
        if (it != map.end() && it->is_number_integer())
            return it->get<qint64>();
    }
    return std::nullopt;
}

bool is_xml_entry(const QString& relative)
{
    // Case-insensitive, so "FA_1.XML" is kept too; every other entry, _metadata.json included,
    // stays out of the extraction.
    return relative.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
}

// KSeF number -> permanentStorageDate of the package's metadata file, read without touching the disk.
QHash<QString, QString> storage_dates_of(const QByteArray& package)
{
    QHash<QString, QString> dates;
    // Read from the joined archive bytes, capped like an invoice file; when nothing comes back,
    // the result simply carries no storage dates.
    const auto text = read_zip_entry(package, QString::fromLatin1(METADATA_NAME), MAX_INVOICE_XML_SIZE);
    if (!text)
        return dates;
    try {
        const Json metadata = parse_json_limited(text->constBegin(), text->constEnd());
        const Json invoices = metadata.is_object() ? metadata.value("invoices", Json()) : Json();
        if (!invoices.is_array())
            return dates;
        for (const Json& invoice : invoices) {
            const auto number = invoice.is_object() ? text_of(invoice, "ksefNumber") : std::nullopt;
            const auto date = invoice.is_object() ? text_of(invoice, "permanentStorageDate") : std::nullopt;
            // An entry needs both texts to count; a repeated KSeF number keeps the later entry's
            // date, since insert replaces.
            if (number && date)
                dates.insert(*number, *date);
        }
    } catch (const std::exception& e) {
        qCWarning(lcExportProcessor).noquote() << "Unreadable _metadata.json in export package:" << e.what();
    }
    return dates;
}

} // namespace

QString ExportPartInfo::label() const
{
    return ordinal ? QString::number(*ordinal) : QStringLiteral("?");
}

ExportPackageInfo read_export_package(const Json& status_answer)
{
    ExportPackageInfo info;
    const Json package = status_answer.is_object() ? status_answer.value("package", Json()) : Json();
    if (!package.is_object())
        return info;
    info.is_truncated = package.value("isTruncated", Json()) == true;
    info.last_permanent_storage_date = text_of(package, "lastPermanentStorageDate");
    info.hwm_date = text_of(package, "permanentStorageHwmDate");
    const Json parts = package.value("parts", Json());
    if (!parts.is_array())
        return info;
    for (const Json& part : parts) {
        if (!part.is_object())
            continue;
        ExportPartInfo p;
        p.url = text_of(part, "url").value_or(QString());
        // "partHash" wins over "hash"; with neither, the hash stays empty and decrypt_checked_part
        // skips the digest check.
        p.part_hash = text_of(part, "partHash").value_or(text_of(part, "hash").value_or(QString()));
        p.encrypted_size = number_of(part, {"encryptedPartSize", "size"});
        p.ordinal = number_of(part, {"ordinalNumber", "partNumber"});
        info.parts.push_back(std::move(p));
    }
    // The parts are slices of one archive: they join in their ordinal order.
    const bool numbered = std::all_of(info.parts.begin(), info.parts.end(), [](const auto& p) { return p.ordinal; });
    if (numbered)
        std::stable_sort(info.parts.begin(), info.parts.end(),
                         [](const ExportPartInfo& a, const ExportPartInfo& b) { return *a.ordinal < *b.ordinal; });
    return info;
}

QString decrypt_checked_part(const QByteArray& encrypted, const ExportPartInfo& part, const ExportKeyMaterial& keys,
                             QByteArray& joined)
{
    // The size is compared before any decryption, so a short download is refused with its own
    // message instead of a padding failure.
    if (part.encrypted_size && encrypted.size() != *part.encrypted_size)
        return QStringLiteral("Export part size mismatch: got %1, expected %2")
            .arg(encrypted.size())
            .arg(*part.encrypted_size);
    const auto plain = ExportCryptoManager::decrypt_export_part(encrypted, keys.aes_key, keys.iv);
    if (!plain)
        return QStringLiteral("Decryption failed (AES-256-CBC): bad key, IV or padding in part %1").arg(part.label());
    if (!part.part_hash.isEmpty() && !ExportCryptoManager::verify_hash(*plain, part.part_hash))
        return QStringLiteral("Hash verification failed for part %1").arg(part.label());
    // Appended only after every check passed, so a failing part leaves joined as it was.
    joined += *plain;
    return QString();
}

ExportResult unpack_export_package(const QByteArray& package, const QString& folder)
{
    ExportResult result;
    const ZipExtractResult unpacked = extract_zip_data(package, folder, is_xml_entry);
    for (const QString& name : unpacked.refused)
        qCWarning(lcExportProcessor).noquote() << "Skipped export entry outside the folder:" << name;
    // Refused entries were logged above even on failure; the result then carries only the error,
    // with no paths or dates.
    if (!unpacked.success) {
        result.error = QStringLiteral("Invalid ZIP in export package: %1").arg(unpacked.error);
        return result;
    }
    result.xml_paths = unpacked.xml_paths;
    result.invoice_count = int(result.xml_paths.size());
    result.storage_dates = storage_dates_of(package);
    return result;
}

ExportResult fetch_export_package(const Json& status_answer, const ExportKeyMaterial& keys,
                                  const ExportPartDownload& download, const QString& folder,
                                  const PacingContext& context)
{
    const ExportPackageInfo info = read_export_package(status_answer);
    ExportResult result;
    // An answer without parts skips download and unpack; the result then holds only the dates and
    // flag set below.
    if (!info.parts.empty()) {
        QByteArray joined;
        const int n = int(info.parts.size());
        for (int i = 0; i < n; ++i) {
            // Checked before each part only: a download under way runs to its end, and nothing
            // checks again between the last part and the unpack.
            if (context.is_cancelled()) {
                result.error = QString::fromUtf8(PARTS_CANCELLED);
                return result;
            }
            // The first number is the count of parts done (0 to n-1), while the text counts from
            // 1: the third of five parts reports current 2 and reads 3/5.
            context.report(i, n, QStringLiteral("Pobieranie i deszyfrowanie części %1/%2...").arg(i + 1).arg(n));
            const QString error =
                decrypt_checked_part(download(info.parts[size_t(i)]), info.parts[size_t(i)], keys, joined);
            if (!error.isEmpty()) {
                qCWarning(lcExportProcessor).noquote() << error;
                result.error = error;
                return result;
            }
        }
        // The unpack result replaces the empty one; on its error it is returned without the
        // package's dates.
        result = unpack_export_package(joined, folder);
        if (!result.error.isEmpty())
            return result;
    }
    result.is_truncated = info.is_truncated;
    result.last_permanent_storage_date = info.last_permanent_storage_date;
    result.hwm_date = info.hwm_date;
    return result;
}

} // namespace mirelund
