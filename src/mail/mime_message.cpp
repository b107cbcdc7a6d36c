/*
 * Writes outgoing mail as MIME text with CRLF line ends. Header helpers first flatten text to one
 * line, then pick plain ASCII, a quoted phrase or UTF-8 Base64 encoded words for names and
 * subjects, and RFC 2231 parameters for non-ASCII file names. message_segments lays a message out
 * as text segments with attachment paths between them. MessageStream hands these out through
 * read(), and _fill opens each file in turn and encodes it a block at a time. write_message drains
 * such a stream into one byte array.
 */
#include "mail/mime_message.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace mirelund::mime {

namespace {

constexpr int MAX_ENCODED_WORD = 75;
constexpr int ENCODED_WORD_OVERHEAD = 12; // "=?utf-8?B?" and "?="
// The limit of a whole header line; together with the header name's length it sizes the first
// encoded word.
constexpr int MAX_LINE = 78;
constexpr int MAX_SECTION = 60; // of one RFC 2231 section's value

// True only when every character is in 0x20–0x7E; an empty string counts as printable.
bool is_printable_ascii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// Unlike is_printable_ascii, this lets non-ASCII through and flags only C0 controls and DEL.
bool has_control(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// Raw bytes that fit one encoded word of `chars` Base64 characters, not cutting a UTF-8 sequence.
qsizetype utf8_cut(const QByteArray& utf8, qsizetype from, int max_bytes)
{
    // Moves end back while it points at a continuation byte (10xxxxxx), so the cut falls before a
    // lead byte. It never goes below from + 1, so each call moves forward even when one sequence
    // is longer than max_bytes.
    qsizetype end = std::min<qsizetype>(utf8.size(), from + max_bytes);
    if (end < utf8.size())
        while (end > from + 1 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
    return end;
}

QByteArray encoded_words(const QString& text, int first_line_used)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    qsizetype pos = 0;
    // The first word shares its line with the header name: for "Subject: " (9) the budget is
    // min(75, 69) = 69.
    int budget = std::min(MAX_ENCODED_WORD, MAX_LINE - first_line_used);
    while (pos < utf8.size()) {
        // Bytes per word are whole Base64 groups that fit after the 12-character wrapper. Budget
        // 69 gives (57 / 4) * 3 = 42 bytes, which is 56 Base64 characters and 68 in all. Later
        // words, with budget 75, take 45 bytes, which is 72 characters.
        const int bytes = std::max(3, (budget - ENCODED_WORD_OVERHEAD) / 4 * 3);
        const qsizetype end = utf8_cut(utf8, pos, bytes);
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?utf-8?B?" + utf8.mid(pos, end - pos).toBase64() + "?=";
        pos = end;
        budget = MAX_ENCODED_WORD;
    }
    return out;
}

// A display name as a phrase: as it stands when it is one plain word run, quoted when it holds
// specials, encoded words when it is not ASCII.
QByteArray phrase(const QString& name)
{
    // Text containing "=?" is encoded too, so a reader cannot mistake the plain text for an
    // encoded word.
    if (!is_printable_ascii(name) || name.contains(QLatin1String("=?")))
        return encoded_words(name, 0);
    static const QRegularExpression specials(QStringLiteral("[()<>\\[\\]:;@\\\\,.\"]"));
    if (!name.contains(specials))
        return name.toLatin1();
    QString quoted = name;
    // Backslashes are doubled before quotes are escaped, so the backslash added in front of a
    // quote is not doubled again.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return '"' + quoted.toLatin1() + '"';
}

// Keeps letters, digits and the listed attribute characters; every other UTF-8 byte becomes %XX in
// upper case. For example "é" (C3 A9) becomes "%C3%A9", and byte 0x0A becomes "%0A".
QByteArray percent_encode_2231(const QString& text)
{
    static const QByteArray attr_chars = "!#$&+-.^_`|~";
    QByteArray out;
    for (const char ch : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || attr_chars.contains(ch))
            out += ch;
        else
            out += '%' + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

// A complete text part: its headers, a blank line, then the whole UTF-8 body in Base64 lines.
QByteArray text_part(const char* subtype, const QString& text)
{
    return QByteArray("Content-Type: text/") + subtype +
           "; charset=\"utf-8\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64_lines(text.toUtf8());
}

// The text/plain and text/html pair, with its own Content-Type header.
QByteArray alternative_entity(const Message& m)
{
    // Each entity draws its own boundary, so the nested alternative part never shares the outer
    // mixed boundary.
    const QByteArray boundary = make_boundary();
    QByteArray out = "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n" + text_part("plain", m.body_text);
    out += "--" + boundary + "\r\n" + text_part("html", m.body_html);
    // Both parts are always written, even when a body is empty, and the closing delimiter ends in
    // "--".
    out += "--" + boundary + "--\r\n";
    return out;
}

} // namespace

// A run of control characters becomes one blank, so "a\r\n\tb" gives "a b". Leading and trailing
// runs also become blanks; callers trim where they need to.
QString single_line(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool in_break = false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            if (!in_break)
                out += QLatin1Char(' ');
            in_break = true;
            continue;
        }
        in_break = false;
        out += c;
    }
    return out;
}

QByteArray encode_text(const QString& text, int name_length)
{
    // The subject is flattened first, so a CR or LF in it can never start a new header line.
    const QString line = single_line(text);
    if (is_printable_ascii(line) && !line.contains(QLatin1String("=?")))
        return line.toLatin1();
    return encoded_words(line, name_length);
}

QByteArray format_address(const QString& name, const QString& address)
{
    // An empty or blank-only name yields the bare address, without angle brackets.
    const QString display = single_line(name).trimmed();
    if (display.isEmpty())
        return address.toUtf8();
    return phrase(display) + " <" + address.toUtf8() + ">";
}

std::optional<std::vector<Mailbox>> split_addresses(const QString& text, QString* bad)
{
    QStringList pieces;
    QString current;
    bool quoted = false;
    bool angle = false;
    // Quote and angle-bracket state is tracked so that a comma inside "Doe, Jane" or inside <...>
    // does not split the text. A quote inside angle brackets does not toggle quoting.
    for (const QChar c : text) {
        if (c == QLatin1Char('"') && !angle)
            quoted = !quoted;
        else if (c == QLatin1Char('<') && !quoted)
            angle = true;
        else if (c == QLatin1Char('>') && !quoted)
            angle = false;
        if (c == QLatin1Char(',') && !quoted && !angle) {
            pieces << current;
            current.clear();
        } else {
            current += c;
        }
    }
    pieces << current;

    // The greedy (.*) makes the last '<' start the address; everything before it is the name.
    static const QRegularExpression named(QStringLiteral("^(.*)<([^<>]*)>$"));
    // The address is a non-empty part without blanks, angle brackets, quotes or commas, then one
    // "@", then a domain without these or another "@".
    static const QRegularExpression address_form(QStringLiteral("^[^\\s<>\",]+@[^\\s<>\",@]+$"));
    std::vector<Mailbox> boxes;
    for (const QString& raw : pieces) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        Mailbox box;
        if (const auto m = named.match(piece); m.hasMatch()) {
            box.name = m.captured(1).trimmed();
            // Surrounding quotes are removed and \" is turned back into "; any other escape stays
            // as written.
            if (box.name.size() >= 2 && box.name.startsWith(QLatin1Char('"')) && box.name.endsWith(QLatin1Char('"')))
                box.name = box.name.mid(1, box.name.size() - 2).replace(QLatin1String("\\\""), QLatin1String("\""));
            box.address = m.captured(2).trimmed();
        } else {
            box.address = piece;
        }
        // The control check runs on the whole piece, name included. The first bad piece stops the
        // split, and nothing is returned for the whole text.
        if (has_control(piece) || !address_form.match(box.address).hasMatch()) {
            if (bad)
                *bad = single_line(piece);
            return std::nullopt;
        }
        boxes.push_back(box);
    }
    return boxes;
}

QByteArray format_address_list(const std::vector<Mailbox>& boxes)
{
    QByteArray out;
    for (const Mailbox& box : boxes) {
        // Addresses are joined by a comma and a folded line, one address per line.
        if (!out.isEmpty())
            out += ",\r\n ";
        out += format_address(box.name, box.address);
    }
    return out;
}

QByteArray attachment_disposition(const QString& file_name)
{
    const QString name = single_line(file_name);
    if (is_printable_ascii(name)) {
        QString quoted = name;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        return "attachment; filename=\"" + quoted.toLatin1() + '"';
    }
    const QByteArray encoded = percent_encode_2231(name);
    // An encoded value of up to 60 characters fits in one filename*= parameter.
    if (encoded.size() <= MAX_SECTION)
        return "attachment; filename*=utf-8''" + encoded;
    // Numbered sections; a %XX triple is never cut.
    QByteArray out = "attachment";
    qsizetype pos = 0;
    for (int section = 0; pos < encoded.size(); ++section) {
        qsizetype end = std::min<qsizetype>(encoded.size(), pos + MAX_SECTION);
        // When the 60-character cut would land inside a %XX triple, it is moved back to the '%'. A
        // '%' at end-1 or end-2 means the cut would fall after "%" or after "%X".
        if (end < encoded.size()) {
            if (encoded[end - 1] == '%')
                end -= 1;
            else if (end >= 2 && encoded[end - 2] == '%')
                end -= 2;
        }
        // Only section 0 carries the utf-8'' prefix. Sections are numbered 0, 1, 2 and so on, each
        // on its own folded line; for example, 130 characters without triples give sections of 60,
        // 60 and 10.
        out += ";\r\n filename*" + QByteArray::number(section) + "*=" + (section == 0 ? "utf-8''" : "") +
               encoded.mid(pos, end - pos);
        pos = end;
    }
    return out;
}

QByteArray base64_lines(const QByteArray& data)
{
    // Empty data gives an empty result, with no CRLF.
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    // Every line ends with CRLF, including a short last one; 100 input bytes give 136 characters,
    // written as a line of 76 and a line of 60.
    for (qsizetype pos = 0; pos < encoded.size(); pos += 76)
        out += encoded.mid(pos, 76) + "\r\n";
    return out;
}

QByteArray make_boundary()
{
    // "=_" cannot appear inside Base64 text, and only once at its very end.
    return "=_mirelund_" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
           QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

namespace {

// The head and the separators of a message; each attachment's body is left to the file it names.
std::vector<std::pair<QByteArray, QString>> message_segments(const Message& m)
{
    // The result mixes text and paths. A non-mixed message is one text segment. A mixed one has
    // text, then a path entry after each attachment's part headers, then the closing delimiter.
    std::vector<std::pair<QByteArray, QString>> out;
    QByteArray text = "From: " + m.from + "\r\n";
    text += "To: " + m.to + "\r\n";
    // 9 is the length of "Subject: ".
    text += "Subject: " + encode_text(m.subject, 9) + "\r\n";
    // cc and reply_to, like from and to, are written as given, so they must already be formatted.
    if (!m.cc.isEmpty())
        text += "Cc: " + m.cc + "\r\n";
    if (!m.reply_to.isEmpty())
        text += "Reply-To: " + m.reply_to + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    // Without mixed, the attachments are not written at all.
    if (!m.mixed) {
        out.emplace_back(text + alternative_entity(m), QString());
        return out;
    }
    const QByteArray boundary = make_boundary();
    text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    text += "--" + boundary + "\r\n" + alternative_entity(m);
    for (const Attachment& a : m.attachments) {
        text += "--" + boundary + "\r\n";
        text += "Content-Type: application/octet-stream\r\n";
        text += "Content-Transfer-Encoding: base64\r\n";
        text += "Content-Disposition: " + attachment_disposition(a.file_name) + "\r\n\r\n";
        // The text so far becomes its own segment, so the file's Base64 follows its part headers
        // directly. The text after the file starts with the next delimiter, which follows the last
        // CRLF from base64_lines.
        out.emplace_back(std::move(text), QString());
        text.clear();
        out.emplace_back(QByteArray(), a.path);
    }
    text += "--" + boundary + "--\r\n";
    out.emplace_back(std::move(text), QString());
    return out;
}

// Whole Base64 lines per block: 57 bytes make one line of 76 characters.
constexpr qint64 ENCODE_BLOCK = 57 * 1024;

} // namespace

// Holds the QFile, so the header can name File without including QFile.
struct MessageStream::File
{
    QFile file;
};

MessageStream::MessageStream(const Message& message)
{
    for (auto& [text, path] : message_segments(message))
        _segments.push_back({std::move(text), std::move(path)});
}

MessageStream::~MessageStream() = default;

// Makes the next bytes ready: the next block of the file being encoded, else the next segment.
bool MessageStream::_fill()
{
    // Each pass of the loop does one of four things: loads the open file's next Base64 block,
    // drops a file at its end, takes a text segment, or opens the next file. An empty text segment
    // or an empty file simply leads to another pass.
    _ready.clear();
    _ready_pos = 0;
    while (_ready.isEmpty()) {
        if (_file) {
            const QByteArray block = _file->file.read(ENCODE_BLOCK);
            if (block.isEmpty()) {
                // An empty read means the end of the file only when no error is set; otherwise the
                // stream stops with _error.
                if (_file->file.error() != QFileDevice::NoError) {
                    _error =
                        QStringLiteral("cannot read %1: %2").arg(_file->file.fileName(), _file->file.errorString());
                    return false;
                }
                _file.reset();
                continue;
            }
            // ENCODE_BLOCK is a multiple of 57, so a full block ends on a line boundary and its
            // lines join the next block's without a short line in between.
            _ready = base64_lines(block);
            continue;
        }
        // At the end, true is returned with _ready empty, and read takes this as the end of the
        // message.
        if (_next >= _segments.size())
            return true; // the end
        Segment& segment = _segments[_next++];
        if (segment.path.isEmpty()) {
            _ready = std::move(segment.text);
            continue;
        }
        // A file is opened only when its segment is reached, so an unreadable file is reported
        // only after the earlier bytes were handed out.
        _file = std::make_unique<File>();
        _file->file.setFileName(segment.path);
        if (!_file->file.open(QIODevice::ReadOnly)) {
            _error = QStringLiteral("cannot read %1: %2").arg(segment.path, _file->file.errorString());
            return false;
        }
    }
    return true;
}

qint64 MessageStream::read(char* buffer, qint64 max)
{
    // Once an error is set, every later read returns -1.
    if (!_error.isEmpty())
        return -1;
    qint64 written = 0;
    while (written < max) {
        if (_ready_pos >= _ready.size()) {
            if (!_fill())
                return -1;
            // An empty _ready after a successful fill means no data is left, so the bytes gathered
            // so far are returned (0 at the end).
            if (_ready.isEmpty())
                break;
        }
        // Copies as much as both the buffer room and the ready bytes allow; one read can span
        // several segments.
        const qint64 n = std::min<qint64>(max - written, _ready.size() - _ready_pos);
        memcpy(buffer + written, _ready.constData() + _ready_pos, static_cast<size_t>(n));
        _ready_pos += n;
        written += n;
    }
    return written;
}

// Holds the whole message in memory, unlike a caller that feeds read() straight to the transport.
std::optional<QByteArray> write_message(const Message& m, QString* error)
{
    MessageStream stream(m);
    QByteArray out;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = stream.read(buffer, sizeof buffer);
        if (n < 0) {
            if (error)
                *error = stream.error();
            return std::nullopt;
        }
        if (n == 0)
            return out;
        out.append(buffer, n);
    }
}

} // namespace mirelund::mime
