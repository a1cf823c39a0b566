#pragma once

#include <QByteArray>
#include <QString>

namespace cotacao::sheet {

// Builds a BIFF8 record stream: each record is a 16-bit number, a 16-bit length and its data.
class RecordBuffer final
{
public:
    void begin(quint16 id);
    void end();
    qsizetype recordStart() const { return m_recordStart; }
    qsizetype recordDataSize() const { return m_size - m_recordStart - 4; }

    void u8(quint8 v);
    void u16(quint16 v);
    void u32(quint32 v);
    void f64(double v);
    // Characters only, as one byte each (Latin-1) or two (UTF-16 little-endian).
    void characters(QStringView text, bool wide);
    void patchU32(qsizetype at, quint32 v);

    qsizetype size() const { return m_size; }
    void reserve(qsizetype n);
    void padTo(qsizetype n);
    // The records written so far (the buffer is trimmed to them).
    QByteArray data();

private:
    char *grow(qsizetype n);

    QByteArray m_data; // capacity; only the first m_size bytes are written
    qsizetype m_size = 0;
    qsizetype m_recordStart = -1;
};

// BIFF8 keeps a string as 8-bit only when every character fits in Latin-1.
bool fitsLatin1(QStringView text);

} // namespace cotacao::sheet
