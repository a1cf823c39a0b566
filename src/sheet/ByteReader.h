#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace cotacao::sheet {

// Little-endian reads over a byte range; every read past the end raises a corrupt-file error
// naming `context`, so callers never index raw memory themselves.
class ByteReader final
{
public:
    ByteReader(QByteArrayView data, const char *context);

    quint8 u8();
    quint16 u16();
    quint32 u32();
    double f64();
    QByteArrayView bytes(qsizetype count);
    void skip(qsizetype count);
    void seek(qsizetype position);

    qsizetype position() const { return m_pos; }
    qsizetype remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return m_pos >= m_data.size(); }

    [[noreturn]] void failTruncated() const;

private:
    void require(qsizetype count) const;

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    const char *m_context;
};

// Plain little-endian loads from a buffer the caller has already bounds-checked.
quint16 loadU16(const char *p);
quint32 loadU32(const char *p);
double loadF64(const char *p);

} // namespace cotacao::sheet
