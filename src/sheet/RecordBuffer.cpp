#include "RecordBuffer.h"

#include "Biff.h"

#include <cstring>

namespace cotacao::sheet {

void RecordBuffer::begin(quint16 id)
{
    Q_ASSERT(m_recordStart < 0);
    m_recordStart = m_data.size();
    u16(id);
    u16(0);
}

void RecordBuffer::end()
{
    const qsizetype length = recordDataSize();
    Q_ASSERT(length >= 0 && length <= biff::MaxRecordData);
    m_data[m_recordStart + 2] = char(length & 0xFF);
    m_data[m_recordStart + 3] = char(length >> 8);
    m_recordStart = -1;
}

void RecordBuffer::u8(quint8 v)
{
    m_data.append(char(v));
}

void RecordBuffer::u16(quint16 v)
{
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    m_data.append(b, 2);
}

void RecordBuffer::u32(quint32 v)
{
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    m_data.append(b, 4);
}

void RecordBuffer::f64(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    u32(quint32(bits));
    u32(quint32(bits >> 32));
}

void RecordBuffer::characters(QStringView text, bool wide)
{
    const qsizetype at = m_data.size();
    m_data.resize(at + text.size() * (wide ? 2 : 1));
    char *p = m_data.data() + at;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        *p++ = char(u & 0xFF);
        if (wide)
            *p++ = char(u >> 8);
    }
}

void RecordBuffer::patchU32(qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        m_data[at + i] = char((v >> (8 * i)) & 0xFF);
}

void RecordBuffer::padTo(qsizetype n)
{
    if (m_data.size() < n)
        m_data.append(n - m_data.size(), '\0');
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
