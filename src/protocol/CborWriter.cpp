/*
 * Appends CBOR items to one growing buffer through a raw pointer. Every write first makes sure of
 * room, by reserve() or the inline capacity test, then stores at m_size and advances it. Maps and
 * arrays are only heads with a count: the caller must follow them with that many items, as the
 * writer keeps no nesting. Variants and QCborValues come down to the same few primitives, with a
 * general encoding for the less usual types. take() ends the run and hands the buffer over.
 */
#include "CborWriter.h"

#include "Messages.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace cotacao::protocol {

// The buffer is not initialized: bytes from m_size on mean nothing until written, and take() cuts
// them off.
CborWriter::CborWriter(qsizetype expectedSize)
    : m_out(std::max<qsizetype>(expectedSize, 16), Qt::Uninitialized)
    , m_data(m_out.data())
    , m_capacity(m_out.size())
{
}

void CborWriter::grow(qsizetype more)
{
    // Doubling keeps repeated small writes cheap, and the second term covers one large write: with
    // capacity 16, 10 bytes used and 40 more wanted, the new size is 50, not 32. The 16 gives a
    // start after take(), which leaves a capacity of 0.
    m_out.resize(std::max({m_capacity * 2, m_size + more, qsizetype(16)}));
    // The resize may move the buffer, so the pointer kept apart must be fetched again.
    m_data = m_out.data();
    m_capacity = m_out.size();
}

QByteArray CborWriter::take()
{
    m_out.truncate(m_size);
    // With the capacity at 0 the next write has to grow first, so the null pointer is not written
    // through.
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    return std::exchange(m_out, QByteArray());
}

// The width follows the value: 300 as a text's length is 79 01 2C, the type byte with 25 and then
// two bytes. Values below 24 also come here, when the inline head() found the buffer full.
void CborWriter::longHead(unsigned major, quint64 value)
{
    reserve(9);
    char *out = m_data + m_size;
    const char type = char(major << 5);
    if (value < 24) {
        out[0] = char(type | char(value));
        m_size += 1;
    } else if (value <= 0xFF) {
        out[0] = char(type | 24);
        out[1] = char(value);
        m_size += 2;
    } else if (value <= 0xFFFF) {
        out[0] = char(type | 25);
        qToBigEndian<quint16>(quint16(value), out + 1);
        m_size += 3;
    } else if (value <= 0xFFFFFFFFu) {
        out[0] = char(type | 26);
        qToBigEndian<quint32>(quint32(value), out + 1);
        m_size += 5;
    } else {
        out[0] = char(type | 27);
        qToBigEndian<quint64>(value, out + 1);
        m_size += 9;
    }
}

// For example, -500 has the argument 499 and is written 39 01 F3.
void CborWriter::integer(qint64 value)
{
    // A negative n is written as -1 - n under the negative major type.
    if (value >= 0)
        head(0, quint64(value));
    else
        head(1, ~quint64(value));
}

void CborWriter::real(double value)
{
    reserve(9);
    char *out = m_data + m_size;
    out[0] = char(0xFB);
    qToBigEndian<quint64>(std::bit_cast<quint64>(value), out + 1);
    m_size += 9;
}

void CborWriter::text(QStringView text)
{
    // The head needs the length in bytes. For ASCII that is the number of characters, so they are
    // narrowed straight into the buffer; "é" is one character but two bytes, so such a text is
    // converted before its head is written.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QByteArray utf8 = text.toUtf8();
        head(3, quint64(utf8.size()));
        raw(utf8);
        return;
    }
    head(3, quint64(text.size()));
    reserve(text.size());
    char *out = m_data + m_size;
    for (const QChar c : text)
        *out++ = char(c.unicode());
    m_size += text.size();
}

void CborWriter::text(QLatin1StringView text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        this->text(QStringView(QString(text)));
        return;
    }
    head(3, quint64(text.size()));
    raw(QByteArrayView(text.data(), text.size()));
}

void CborWriter::bytes(QByteArrayView bytes)
{
    head(2, quint64(bytes.size()));
    raw(bytes);
}

void CborWriter::raw(QByteArrayView encoded)
{
    reserve(encoded.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!encoded.isEmpty())
        std::memcpy(m_data + m_size, encoded.data(), size_t(encoded.size()));
    m_size += encoded.size();
}

// As encodeValue, the usual values written without a QCborValue of their own.
void CborWriter::variant(const QVariant &value)
{
    if (!value.isValid()) {
        null();
        return;
    }
    if (!value.isNull()) {
        switch (value.typeId()) {
        case QMetaType::Int:
            integer(*static_cast<const int *>(value.constData()));
            return;
        case QMetaType::Double:
            // Infinities and NaN do not take the short way: they leave the switch and go to
            // encodeValue.
            if (const double d = *static_cast<const double *>(value.constData()); std::isfinite(d)) {
                real(d);
                return;
            }
            break;
        case QMetaType::QString:
            text(QStringView(*static_cast<const QString *>(value.constData())));
            return;
        default:
            break;
        }
    }
    this->value(encodeValue(value)); // the general rules, and their errors
}

void CborWriter::variantMap(const QVariantMap &values)
{
    startMap(quint64(values.size()));
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        text(QStringView(it.key()));
        variant(it.value());
    }
}

void CborWriter::value(const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::Null:
        null();
        return;
    case QCborValue::Integer:
        integer(value.toInteger());
        return;
    case QCborValue::Double:
        real(value.toDouble());
        return;
    case QCborValue::String:
        text(QStringView(value.toString()));
        return;
    // Booleans, arrays, maps and the other types are encoded by Qt and copied in as finished
    // bytes.
    default:
        raw(value.toCbor());
        return;
    }
}

} // namespace cotacao::protocol
