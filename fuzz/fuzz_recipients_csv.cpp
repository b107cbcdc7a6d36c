// A JST recipients CSV file: the text reader and the import into a store kept for the whole run.
#include "database/jst_recipients_manager.h"
#include "database/sqlite_db.h"
#include "fuzz_support.h"

namespace {

struct Store
{
    QString path = mirelund::fuzz::scratch() + "/recipients.db";
    mirelund::JSTRecipientsManager manager{path};
    std::unique_ptr<mirelund::SqliteDb> cleaner;
};

Store& store()
{
    static Store s;
    if (!s.cleaner)
        s.cleaner = mirelund::SqliteDb::open(s.path, 5000, mirelund::SqliteDb::OpenMode::read_write);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    mirelund::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString csv = mirelund::fuzz::write_input(QStringLiteral("recipients.csv"), data, size);
    for (const QStringList& record :
         mirelund::parse_csv(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size))))
        for (const QString& cell : record)
            (void)mirelund::csv_unguard_cell(cell);
    Store& s = store();
    (void)s.manager.import_from_csv(csv);
    // Each input starts from an empty table, so the store does not grow over a long run.
    try {
        if (s.cleaner)
            s.cleaner->exec("DELETE FROM jst_recipients");
    } catch (const std::exception&) {
        // A busy store only lets the table grow a little; it is not what this target looks for.
    }
    return 0;
}
