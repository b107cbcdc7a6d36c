#pragma once
// Invoice rows and settings for the tests of the e-mail body and summaries.
#include "common/test_env.h"
#include "mail/email_body.h"
#include "utils/config_manager.h"

#include <QDateTime>
#include <memory>

namespace mirelund::test {

inline InvoiceRowPtr row_of(const QVariantMap& map)
{
    return std::make_shared<InvoiceRow>(InvoiceRow::from_map(map));
}

// The local time every file name and "current month" of these tests is made of.
inline const QDateTime FIXED_NOW(QDate(2026, 3, 15), QTime(10, 20, 30));

// A settings folder of its own and a content over rows with the fixed clock.
struct MailFixture
{
    TempAppEnv env;
    ConfigManager config{env.app_folder()};

    EmailContent content(InvoiceRows rows, const QString& db_path = QString()) const
    {
        return EmailContent(config, db_path, std::move(rows), [] { return FIXED_NOW; });
    }
};

} // namespace mirelund::test
