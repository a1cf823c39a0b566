#pragma once

#include <QByteArrayView>
#include <QString>

#include <vector>

namespace cotacao::sheet {

// Reads the data of one record and of the CONTINUE records that follow it as one sequence.
// Raw reads cross record borders freely; the characters of a string that cross a border
// restart with a fresh option byte saying whether they are 8-bit (Latin-1) or UTF-16.
class ContinuedReader final
{
public:
    ContinuedReader(std::vector<QByteArrayView> segments, const char *context);

    quint8 u8();
    quint16 u16();
    quint32 u32();
    void skip(quint64 count);
    bool atEnd() const;

    // An XLUnicodeRichExtendedString with a 16-bit (`wideLength`) or 8-bit character count;
    // rich-text runs and phonetic data are skipped.
    QString unicodeString(bool wideLength);

private:
    bool advanceSegment();
    [[noreturn]] void failTruncated() const;
    QString characters(quint32 count, bool highByte);

    std::vector<QByteArrayView> m_segments;
    size_t m_segment = 0;
    qsizetype m_pos = 0;
    const char *m_context;
};

} // namespace cotacao::sheet
