#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCborValue>
#include <QLatin1StringView>
#include <QStringView>
#include <QVariantMap>

namespace cotacao::protocol {

// Writes CBOR items straight into bytes, in the form QCborStreamWriter gives them (the shortest
// heads, doubles in 64 bits, texts in UTF-8), without a device in between: a request of
// thousands of changes is written item by item.
class CborWriter final
{
public:
    explicit CborWriter(qsizetype expectedSize = 256);
    CborWriter(const CborWriter &) = delete;
    CborWriter &operator=(const CborWriter &) = delete;

    void startMap(quint64 size) { head(5, size); }
    void startArray(quint64 size) { head(4, size); }
    void integer(qint64 value);
    void real(double value);
    void text(QStringView text);
    void text(QLatin1StringView text);
    void utf8Text(QByteArrayView utf8) // a text already in well-formed UTF-8
    {
        head(3, quint64(utf8.size()));
        raw(utf8);
    }
    void bytes(QByteArrayView bytes);
    void boolean(bool value) { byte(value ? 0xF5 : 0xF4); }
    void null() { byte(0xF6); }
    // Any value; null, integers, doubles and texts without a detour through QCborValue's own writer.
    void value(const QCborValue &value);
    // A value of a change or a parameter by encodeValue's rules, the usual ones (null, int,
    // double, text) without a QCborValue of their own; a map of them with its names.
    void variant(const QVariant &value);
    void variantMap(const QVariantMap &values);
    // Bytes already encoded, such as a name written once for thousands of uses.
    void raw(QByteArrayView encoded);

    QByteArray take(); // the bytes written; the writer is empty again

private:
    // A small argument, the usual one for lengths and counts, in its one byte right here.
    void head(unsigned major, quint64 value)
    {
        if (value < 24 && m_size < m_capacity)
            m_data[m_size++] = char((major << 5) | unsigned(value));
        else
            longHead(major, value);
    }
    void longHead(unsigned major, quint64 value);
    void byte(unsigned value)
    {
        reserve(1);
        m_data[m_size++] = char(value);
    }
    void reserve(qsizetype more)
    {
        if (m_capacity - m_size < more)
            grow(more);
    }
    void grow(qsizetype more);

    // Written up to m_size, the rest room to write in. m_data is m_out's own buffer, kept apart:
    // QByteArray::data() checks for sharing on every call, a cost on every value.
    QByteArray m_out;
    char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

} // namespace cotacao::protocol
