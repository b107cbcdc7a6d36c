#pragma once
// The MIME writer of outgoing mail: header values as RFC 2047 encoded words (UTF-8, Base64), address
// lists, attachment file names per RFC 2231, bodies and files in Base64 lines of 76 characters, CRLF
// line ends throughout. No header value ever carries a line break of its own: display names, subjects
// and file names are folded onto one line before they are written; addresses with one are refused
// by the caller (split_addresses).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace mirelund::mime {

// Line breaks (CR, LF, and the other control characters) replaced by one blank each run; the result
// is one line.
QString single_line(const QString& text);

// An unstructured header value (Subject): plain when it is printable ASCII, else encoded words of at
// most 75 characters joined by CRLF + blank. `name_length` is the header name's length with ": ", so
// the first line stays within 78 characters.
QByteArray encode_text(const QString& text, int name_length);

// "name <address>", the name quoted or encoded as needed; the bare address when the name is empty.
QByteArray format_address(const QString& name, const QString& address);

// The pieces of a comma-separated address text, trimmed, empty ones dropped. Each piece is either a
// bare address or "Name <address>".
struct Mailbox
{
    QString name;
    QString address;
};
// Nothing when a piece holds a line break or another control character, or an address is not one
// word holding "@" (the piece is named in *bad).
std::optional<std::vector<Mailbox>> split_addresses(const QString& text, QString* bad = nullptr);
QByteArray format_address_list(const std::vector<Mailbox>& boxes);

// Content-Disposition value for an attachment: filename="..." for a printable ASCII name, else the
// RFC 2231 form (filename*=utf-8''..., split into numbered sections when long).
QByteArray attachment_disposition(const QString& file_name);

// Base64 in lines of 76 characters, each ended by CRLF.
QByteArray base64_lines(const QByteArray& data);

// A boundary that cannot occur in Base64 content.
QByteArray make_boundary();

struct Attachment
{
    QString file_name; // without its folder
    QString path;      // the file, read while the message is written
};

struct Message
{
    QByteArray from;     // formatted (format_address)
    QByteArray to;       // formatted address list
    QByteArray cc;       // empty: no Cc header
    QByteArray reply_to; // empty: no Reply-To header
    QString subject;
    QString body_html;
    QString body_text;
    // Empty: the alternative entity is the message itself. Else an outer multipart/mixed entity.
    bool mixed = false;
    std::vector<Attachment> attachments;
};

// The message as a byte stream for the transport: headers, bodies and part separators are held as
// text, while each attachment is read and Base64-encoded a block at a time as the transport takes it.
// A send therefore holds a few blocks of the files, not the files and their encodings whole.
class MessageStream
{
public:
    explicit MessageStream(const Message& message);
    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    // Up to max bytes into buffer; 0 at the end; -1 when a file cannot be read (error() says why).
    qint64 read(char* buffer, qint64 max);
    QString error() const { return _error; }

private:
    struct Segment
    {
        QByteArray text;
        QString path; // a file to encode in place of text
    };
    bool _fill();

    std::vector<Segment> _segments;
    size_t _next = 0;  // the segment _fill takes next
    QByteArray _ready; // bytes of the current segment not yet handed out
    qsizetype _ready_pos = 0;
    struct File;
    std::unique_ptr<File> _file; // the attachment being encoded
    QString _error;
};

// The whole message, headers and body, with CRLF line ends; nothing when a file cannot be read.
std::optional<QByteArray> write_message(const Message& message, QString* error = nullptr);

} // namespace mirelund::mime
