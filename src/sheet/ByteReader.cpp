/*
 * Reads little-endian values from a byte range at a moving position. Bounds are checked before the
 * position changes, so a failed read leaves it where it was; the free load functions check nothing
 * and rely on their caller.
 */
#include "ByteReader.h"

#include "SheetError.h"

#include <cstring>

namespace cotacao::sheet {

ByteReader::ByteReader(QByteArrayView data, const char *context)
    : m_data(data)
    , m_context(context)
{
}

void ByteReader::require(qsizetype count) const
{
    // Compared with what remains, since adding the count to the position could overflow.
    if (count < 0 || count > remaining())
        failTruncated();
}

void ByteReader::failTruncated() const
{
    throwCorrupt(QStringLiteral("dados truncados em %1").arg(QString::fromUtf8(m_context)));
}

quint8 ByteReader::u8()
{
    require(1);
    return quint8(m_data[m_pos++]);
}

quint16 ByteReader::u16()
{
    require(2);
    const quint16 v = loadU16(m_data.data() + m_pos);
    m_pos += 2;
    return v;
}

quint32 ByteReader::u32()
{
    require(4);
    const quint32 v = loadU32(m_data.data() + m_pos);
    m_pos += 4;
    return v;
}

double ByteReader::f64()
{
    require(8);
    const double v = loadF64(m_data.data() + m_pos);
    m_pos += 8;
    return v;
}

QByteArrayView ByteReader::bytes(qsizetype count)
{
    require(count);
    // A view into the caller's buffer, valid only as long as that buffer.
    const QByteArrayView v = m_data.sliced(m_pos, count);
    m_pos += count;
    return v;
}

void ByteReader::skip(qsizetype count)
{
    require(count);
    m_pos += count;
}

void ByteReader::seek(qsizetype position)
{
    // The end itself is a valid position: atEnd() is then true and the next read fails.
    if (position < 0 || position > m_data.size())
        failTruncated();
    m_pos = position;
}

quint16 loadU16(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return quint16(b[0] | (b[1] << 8));
}

quint32 loadU32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    // Widened before shifting, as a byte of 0x80 or more shifted by 24 does not fit a signed int.
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

double loadF64(const char *p)
{
    const quint64 bits = quint64(loadU32(p)) | (quint64(loadU32(p + 4)) << 32);
    double v;
    // Copies the bit pattern; reading it through a cast pointer would break the aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace cotacao::sheet
