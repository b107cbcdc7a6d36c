#pragma once
// Flate-packing of PDF streams (zlib format).

#include <QByteArray>

#include <zlib.h>

namespace mirelund {

// One zlib stream reused for every stream of a document: setting one up costs more than packing a small stream.
class Deflater
{
public:
    explicit Deflater(int level = Z_DEFAULT_COMPRESSION) { _ready = deflateInit(&_z, level) == Z_OK; }
    ~Deflater()
    {
        if (_ready)
            deflateEnd(&_z);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The zlib stream of data; empty when compression fails.
    QByteArray pack(const QByteArray& data)
    {
        if (!_ready || deflateReset(&_z) != Z_OK)
            return {};
        QByteArray out(static_cast<qsizetype>(deflateBound(&_z, static_cast<uLong>(data.size()))), Qt::Uninitialized);
        _z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        _z.avail_in = static_cast<uInt>(data.size());
        _z.next_out = reinterpret_cast<Bytef*>(out.data());
        _z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&_z, Z_FINISH) != Z_STREAM_END)
            return {};
        out.resize(static_cast<qsizetype>(_z.total_out));
        return out;
    }

private:
    z_stream _z{};
    bool _ready = false;
};

} // namespace mirelund
