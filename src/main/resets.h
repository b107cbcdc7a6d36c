#pragma once
#include <QString>

namespace mirelund {

// --reset: empties the KSeF certificate settings, the tax-ID list and the bookmarks, deletes
// .cert_password and the files directly inside the certificate folder. Throws std::runtime_error
// when a file cannot be deleted.
void _reset_ksef_certificates(const QString& config_dir = QString());

// --reset-all: the certificate reset, the tax-ID labels and the company-data cache.
void _reset_all(const QString& config_dir = QString());

} // namespace mirelund
