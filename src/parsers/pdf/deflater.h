#pragma once
// Flate-packing of PDF streams (zlib format) and ZIP entries (bare DEFLATE), through libdeflate: whole buffers in one call, several times
// faster than zlib for the same size.

#include <QByteArray>

#include <libdeflate.h>

namespace mirelund {

// One compressor reused for every stream of a document: setting one up costs more than packing a small stream.
class Deflater
{
public:
    // level: 1 (fastest) to 12 (smallest); 6 packs about as tightly as zlib's default.
    explicit Deflater(int level = 6) : _c(libdeflate_alloc_compressor(level)) {}
    ~Deflater() { libdeflate_free_compressor(_c); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The zlib stream of data; empty when compression fails.
    QByteArray pack(const QByteArray& data) { return run(data, libdeflate_zlib_compress_bound, libdeflate_zlib_compress); }
    // The bare DEFLATE stream of data (as ZIP entries hold it); empty when compression fails.
    QByteArray pack_raw(const QByteArray& data)
    {
        return run(data, libdeflate_deflate_compress_bound, libdeflate_deflate_compress);
    }

private:
    template <typename Bound, typename Compress> QByteArray run(const QByteArray& data, Bound bound, Compress compress)
    {
        if (!_c)
            return {};
        const size_t size = static_cast<size_t>(data.size());
        QByteArray out(static_cast<qsizetype>(bound(_c, size)), Qt::Uninitialized);
        const size_t packed = compress(_c, data.constData(), size, out.data(), size_t(out.size()));
        if (packed == 0)
            return {};
        out.truncate(static_cast<qsizetype>(packed));
        return out;
    }

    libdeflate_compressor* _c;
};

} // namespace mirelund
