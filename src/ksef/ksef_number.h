#pragma once
// KSeF numbers come from KSeF answers and from files; before one goes into an address, a file name
// or a query it must be a KSeF number and nothing else.
#include <QString>

namespace mirelund {

// The KSeF-number form: seller tax ID, issue date YYYYMMDD, six and six upper-case hex digits (the
// 36-character form has a hyphen between them) and two check characters.
bool is_valid_ksef_number(const QString& ksef_number);

// Percent-encodes everything outside the unreserved characters, so a value stays one path segment.
QString encode_path_segment(const QString& value);

// The KSeF number as a path segment; throws std::invalid_argument "Invalid KSeF number: ..." for
// anything that is not one, so a malformed number never becomes a request or a file.
QString ksef_number_path_segment(const QString& ksef_number);

} // namespace mirelund
