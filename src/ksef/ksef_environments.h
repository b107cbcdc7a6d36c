#pragma once
#include <QMap>
#include <QString>

namespace mirelund {

// Default API addresses of the KSeF environments; the client reads them from the settings.
inline constexpr const char* KSEF_PROD_API = "https://api.ksef.mf.gov.pl/v2";
inline constexpr const char* KSEF_DEMO_API = "https://api-demo.ksef.mf.gov.pl/v2";
inline constexpr const char* KSEF_TEST_API = "https://api-test.ksef.mf.gov.pl/v2";

// Display names of the environments, shown in the connection information and the settings.
inline const QMap<QString, QString>& ENV_LABELS()
{
    static const QMap<QString, QString> labels{{QStringLiteral("prod"), QStringLiteral("PRODUKCJA")},
                                               {QStringLiteral("demo"), QStringLiteral("DEMO")},
                                               {QStringLiteral("test"), QStringLiteral("TEST")}};
    return labels;
}

// The display name of an environment: its ENV_LABELS entry, an unknown name in upper case, "—" for none.
inline QString env_label(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("—");
    return ENV_LABELS().value(name, name.toUpper());
}

} // namespace mirelund
