#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace cotacao::protocol {

// Reads CBOR heads straight from bytes, for the fast readers that stand beside the general
// decoding: only definite lengths are taken, and every read is false for anything else, which
// those readers then leave to the general way.
class CborCursor final
{
public:
    enum Major : quint8 { Unsigned = 0, Negative = 1, Bytes = 2, Text = 3, Array = 4, Map = 5, Simple = 7 };

    CborCursor(const unsigned char *begin, const unsigned char *end)
        : m_begin(begin)
        , m_at(begin)
        , m_end(end)
    {
    }
    explicit CborCursor(const QByteArray &bytes)
        : CborCursor(reinterpret_cast<const unsigned char *>(bytes.constData()),
                     reinterpret_cast<const unsigned char *>(bytes.constData()) + bytes.size())
    {
    }

    const unsigned char *begin() const { return m_begin; }
    const unsigned char *at() const { return m_at; }
    bool atEnd() const { return m_at >= m_end; }
    qsizetype left() const { return m_end - m_at; }
    bool has(qsizetype n) const { return m_end - m_at >= n; }
    unsigned char peek() const { return *m_at; } // not at the end
    void skip(qsizetype n) { m_at += n; }

    // The head of the next item: its major type and its argument. (Here, not in the .cpp: it is
    // read once or more per value of thousands of rows.)
    bool head(quint8 *major, quint64 *argument)
    {
        if (atEnd())
            return false;
        const unsigned char first = *m_at;
        const unsigned low = first & 0x1F;
        if (low > 27)
            return false; // indefinite or reserved
        const qsizetype width = low < 24 ? 0 : qsizetype(1) << (low - 24);
        if (!has(1 + width))
            return false;
        quint64 value = low < 24 ? low : 0;
        for (qsizetype i = 1; i <= width; ++i)
            value = (value << 8) | m_at[i];
        m_at += 1 + width;
        *major = quint8(first >> 5);
        *argument = value;
        return true;
    }
    // A head of the expected major type; nothing is taken otherwise.
    bool expect(quint8 major, quint64 *argument)
    {
        const unsigned char *start = m_at;
        quint8 found;
        if (head(&found, argument) && found == major)
            return true;
        m_at = start;
        return false;
    }
    // A float of any width (half, single or double); nothing is taken otherwise.
    bool floating(double *out);

private:
    const unsigned char *m_begin;
    const unsigned char *m_at;
    const unsigned char *m_end;
};

} // namespace cotacao::protocol
