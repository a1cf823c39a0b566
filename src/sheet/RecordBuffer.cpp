/*
 * Collects little-endian record bytes in one growing buffer. A record is opened with begin, filled
 * by the typed writers and closed with end, which puts in the length; records do not nest. All
 * writers get their space from grow.
 */
#include "RecordBuffer.h"

#include "Biff.h"

#include <cstring>

namespace cotacao::sheet {

// Bytes go through a raw pointer into a buffer grown by doubling: appending byte by byte
// to a QByteArray costs several times more on a 10,000-row sheet.
char *RecordBuffer::grow(qsizetype n)
{
    // The first two bytes written give max(2, 0 * 2 + 4096), so 4096. The pointer is taken after
    // the resize, which may move the data, and holds only until the next grow.
    if (m_size + n > m_data.size())
        m_data.resize(qMax(m_size + n, m_data.size() * 2 + 4096));
    char *p = m_data.data() + m_size;
    m_size += n;
    return p;
}

void RecordBuffer::reserve(qsizetype n)
{
    // The array's size serves as capacity here, hence resize; m_size stays unchanged.
    if (n > m_data.size())
        m_data.resize(n);
}

void RecordBuffer::begin(quint16 id)
{
    Q_ASSERT(m_recordStart < 0);
    m_recordStart = m_size;
    u16(id);
    // Holds the length's place until end knows it.
    u16(0);
}

void RecordBuffer::end()
{
    // The four header bytes are not counted: after begin and one u16, the length is 2.
    const qsizetype length = recordDataSize();
    Q_ASSERT(length >= 0 && length <= biff::MaxRecordData);
    char *p = m_data.data() + m_recordStart;
    p[2] = char(length & 0xFF);
    p[3] = char(length >> 8);
    m_recordStart = -1;
}

void RecordBuffer::u8(quint8 v)
{
    *grow(1) = char(v);
}

void RecordBuffer::u16(quint16 v)
{
    char *p = grow(2);
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}

void RecordBuffer::u32(quint32 v)
{
    char *p = grow(4);
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

void RecordBuffer::f64(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Low half first: 1.0 gives six zero bytes, then F0 3F.
    u32(quint32(bits));
    u32(quint32(bits >> 32));
}

// Without `wide` the high byte is dropped, so the text must pass fitsLatin1 first.
void RecordBuffer::characters(QStringView text, bool wide)
{
    char *p = grow(text.size() * (wide ? 2 : 1));
    for (QChar c : text) {
        const char16_t u = c.unicode();
        *p++ = char(u & 0xFF);
        if (wide)
            *p++ = char(u >> 8);
    }
}

// Overwrites four bytes already written; `at` + 4 must not exceed size().
void RecordBuffer::patchU32(qsizetype at, quint32 v)
{
    char *p = m_data.data() + at;
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

void RecordBuffer::padTo(qsizetype n)
{
    // New space from grow has no defined content, so the zeros are written explicitly.
    if (m_size < n)
        std::memset(grow(n - m_size), 0, size_t(n - m_size));
}

QByteArray RecordBuffer::data()
{
    m_data.resize(m_size);
    return m_data;
}

bool fitsLatin1(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace cotacao::sheet
