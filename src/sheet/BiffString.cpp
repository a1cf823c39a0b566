/*
 * Reads integers and strings across a list of byte segments as if they were joined. The position
 * is a segment index and an offset in it, and both only go onward through the data; when a segment
 * is used up the reader steps to the next, and running out of segments raises a corrupt-file error
 * naming the context. A string is read strictly in byte order: header, characters, then the
 * trailing blocks.
 */
#include "BiffString.h"

#include "ByteReader.h"
#include "SheetError.h"

#include <utility>

namespace cotacao::sheet {

ContinuedReader::ContinuedReader(std::vector<QByteArrayView> segments, const char *context)
    : m_segments(std::move(segments))
    , m_context(context)
{
    // One empty segment keeps m_segments[m_segment] valid when there is no input: atEnd() is then
    // true and a read fails as truncated.
    if (m_segments.empty())
        m_segments.emplace_back();
}

void ContinuedReader::failTruncated() const
{
    throwCorrupt(QStringLiteral("dados truncados em %1").arg(QString::fromUtf8(m_context)));
}

bool ContinuedReader::advanceSegment()
{
    if (m_segment + 1 >= m_segments.size())
        return false;
    ++m_segment;
    m_pos = 0;
    return true;
}

bool ContinuedReader::atEnd() const
{
    // Later segments may be empty, so having a next one does not prove that bytes are left.
    for (size_t s = m_segment; s < m_segments.size(); ++s) {
        if ((s == m_segment ? m_segments[s].size() - m_pos : m_segments[s].size()) > 0)
            return false;
    }
    return true;
}

quint8 ContinuedReader::u8()
{
    // A loop rather than an if, because the next segment may be empty too.
    while (m_pos >= m_segments[m_segment].size()) {
        if (!advanceSegment())
            failTruncated();
    }
    return quint8(m_segments[m_segment][m_pos++]);
}

quint16 ContinuedReader::u16()
{
    // Built from single bytes, so the value may be split between two segments.
    const quint16 lo = u8();
    return quint16(lo | (u8() << 8));
}

quint32 ContinuedReader::u32()
{
    const quint32 lo = u16();
    return lo | (quint32(u16()) << 16);
}

void ContinuedReader::skip(quint64 count)
{
    while (count > 0) {
        const qsizetype available = m_segments[m_segment].size() - m_pos;
        if (available <= 0) {
            if (!advanceSegment())
                failTruncated();
            continue;
        }
        const qsizetype step = qsizetype(qMin<quint64>(count, quint64(available)));
        m_pos += step;
        count -= quint64(step);
    }
}

QString ContinuedReader::characters(quint32 count, bool highByte)
{
    QString out;
    out.reserve(qsizetype(qMin<quint32>(count, 65535)));
    while (count > 0) {
        QByteArrayView seg = m_segments[m_segment];
        if (m_pos >= seg.size()) {
            if (!advanceSegment())
                failTruncated();
            // The option byte is not one of the counted characters. With count 10 and 6 bytes left
            // in an 8-bit segment, 6 characters are taken, and this byte gives the width of the
            // other 4.
            highByte = (u8() & 0x01) != 0;
            continue;
        }
        const int charSize = highByte ? 2 : 1;
        const qsizetype fit = (seg.size() - m_pos) / charSize;
        // A UTF-16 character may not straddle a border: with 5 bytes left and more than 2
        // characters due, two are read and the odd byte fails here.
        if (fit == 0)
            throwCorrupt(QStringLiteral("texto dividido no meio de um caractere em %1").arg(QString::fromUtf8(m_context)));
        const quint32 n = quint32(qMin<qsizetype>(fit, qsizetype(count)));
        const char *p = seg.data() + m_pos;
        if (highByte) {
            for (quint32 i = 0; i < n; ++i)
                out.append(QChar(loadU16(p + 2 * i)));
        } else {
            out.append(QLatin1StringView(p, qsizetype(n)));
        }
        m_pos += qsizetype(n) * charSize;
        count -= n;
    }
    return out;
}

QString ContinuedReader::unicodeString(bool wideLength)
{
    const quint32 count = wideLength ? u16() : u8();
    const quint8 flags = u8();
    const bool highByte = flags & 0x01;
    const bool hasPhonetic = flags & 0x04;
    const bool hasRuns = flags & 0x08;
    // Both sizes stand before the text, though their data follows it. A run takes 4 bytes, so 3
    // runs skip 12.
    const quint32 runs = hasRuns ? u16() : 0;
    const quint32 phoneticBytes = hasPhonetic ? u32() : 0;
    QString text = characters(count, highByte);
    skip(quint64(runs) * 4);
    skip(phoneticBytes);
    return text;
}

} // namespace cotacao::sheet
