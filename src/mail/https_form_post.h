#pragma once
// One HTTPS POST of an HTML form (application/x-www-form-urlencoded), as OAuth token endpoints take
// them. Certificates and host names are always verified; plain HTTP is refused.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace mirelund {

struct HttpsAnswer
{
    bool received = false; // an HTTP answer came back (of any status)
    long status = 0;
    QByteArray body;
    QString error; // why no answer came back
};

// ca_file: a PEM of CA certificates trusted besides the system's; empty for none.
HttpsAnswer https_post_form(const QString& url, const QList<QPair<QString, QString>>& fields, const QString& ca_file,
                            int timeout_s = 30);

} // namespace mirelund
