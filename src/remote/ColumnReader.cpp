/*
 * Reads the rows array of a getRecords reply from its CBOR bytes directly into one typed array per
 * column. readRowColumns takes the array's head, prepares the columns from the field list, then
 * goes row by row, handing each value to readValue, which chooses by column type and moves the
 * shared Cursor past it. Every column gets one entry per row, null or not, so that index r means
 * the same row in all of them. Any surprise ends the reading with false, with no attempt to
 * resume.
 */
#include "ColumnReader.h"

#include "PlainUtf8.h"

#include <QFloat16>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace cotacao::remote {

namespace {

using data::FieldType;
using data::PacketColumn;

enum Major : unsigned { Unsigned = 0, Negative = 1, TextString = 3, Array = 4, Simple = 7 };
constexpr unsigned char kNull = 0xF6;

// A position in bytes owned by the caller. peek() and skip() check nothing: call atEnd() or has()
// first. head() may have moved the position when it fails, while floating() leaves it in place.
class Cursor
{
public:
    Cursor(const unsigned char *at, const unsigned char *end)
        : m_at(at)
        , m_end(end)
    {
    }

    const unsigned char *at() const { return m_at; }
    bool atEnd() const { return m_at >= m_end; }
    unsigned char peek() const { return *m_at; }
    void skip(qsizetype n) { m_at += n; }
    bool has(qsizetype n) const { return m_end - m_at >= n; }
    qsizetype left() const { return m_end - m_at; }

    // The head of a data item with a definite argument (no indefinite length, no float).
    bool head(unsigned *major, quint64 *argument)
    {
        if (atEnd())
            return false;
        const unsigned char first = *m_at++;
        *major = first >> 5;
        const unsigned info = first & 0x1F;
        if (info < 24) {
            *argument = info;
            return true;
        }
        // The low five bits hold the argument itself up to 23, or say how many big-endian bytes
        // follow. The bytes 19 01 00 give info 25, so two bytes, and the argument 256. Values 28
        // to 31 have no size here and are refused, indefinite lengths among them.
        const int size = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
        if (size == 0 || !has(size))
            return false;
        switch (size) {
        case 1:
            *argument = *m_at;
            break;
        case 2:
            *argument = qFromBigEndian<quint16>(m_at);
            break;
        case 4:
            *argument = qFromBigEndian<quint32>(m_at);
            break;
        default:
            *argument = qFromBigEndian<quint64>(m_at);
            break;
        }
        m_at += size;
        return true;
    }

    // A float of any width; false when the next item is not one.
    bool floating(double *out)
    {
        if (atEnd())
            return false;
        const unsigned char first = *m_at;
        // Nine bytes are the head and the eight of the double; has() must cover both before the
        // bits are read.
        if (first == 0xFB && has(9)) {
            const quint64 bits = qFromBigEndian<quint64>(m_at + 1);
            std::memcpy(out, &bits, sizeof bits);
            m_at += 9;
            return true;
        }
        if (first == 0xFA && has(5)) {
            const quint32 bits = qFromBigEndian<quint32>(m_at + 1);
            float value;
            std::memcpy(&value, &bits, sizeof bits);
            *out = value;
            m_at += 5;
            return true;
        }
        if (first == 0xF9 && has(3)) {
            const quint16 bits = qFromBigEndian<quint16>(m_at + 1);
            qfloat16 value;
            static_assert(sizeof value == sizeof bits);
            std::memcpy(&value, &bits, sizeof bits);
            *out = float(value);
            m_at += 3;
            return true;
        }
        return false;
    }

private:
    const unsigned char *m_at;
    const unsigned char *m_end;
};

// An integer within 64 bits, as QCborValue holds it.
bool integer(unsigned major, quint64 argument, qint64 *out)
{
    if (argument > quint64(std::numeric_limits<qint64>::max()))
        return false;
    if (major == Unsigned) {
        *out = qint64(argument);
        return true;
    }
    // CBOR stores a negative n as -1 - n, so argument 99 means -100. The strict comparison makes
    // -(2^63 - 1) the lowest value accepted, the same limit as readInteger has in the map's head.
    if (major == Negative && argument < quint64(std::numeric_limits<qint64>::max())) {
        *out = -1 - qint64(argument);
        return true;
    }
    return false;
}

bool readNumber(Cursor &cursor, PacketColumn &column)
{
    const bool isFloat = column.type == FieldType::Float;
    // Major type 7 holds the floats but also true, false and other simple values; floating()
    // refuses those. Any other item in a float column goes on to be read as an integer and is
    // stored as a double, so 5 and 5.0 give the same entry.
    if (isFloat && (cursor.peek() & 0xE0) == 0xE0) {
        double d = 0;
        if (!cursor.floating(&d) || !std::isfinite(d))
            return false;
        column.floats.push_back(d);
        column.nulls.push_back(false);
        return true;
    }
    unsigned major = 0;
    quint64 argument = 0;
    qint64 n = 0;
    if (!cursor.head(&major, &argument) || !integer(major, argument, &n))
        return false;
    if (isFloat) {
        column.floats.push_back(double(n));
    } else {
        // An integer column stores 32 bits, so a larger number is refused here rather than cut.
        if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            return false;
        column.ints.push_back(qint32(n));
    }
    column.nulls.push_back(false);
    return true;
}

bool readText(Cursor &cursor, PacketColumn &column)
{
    unsigned major = 0;
    quint64 length = 0;
    // The length comes from the payload and can be any 64-bit number. Capping it at 2^62 keeps the
    // conversion to qsizetype from turning negative, which has() would accept.
    if (!cursor.head(&major, &length) || major != TextString || !cursor.has(qsizetype(qMin<quint64>(length, 1ULL << 62))))
        return false;
    const char *bytes = reinterpret_cast<const char *>(cursor.at());
    // Spans hold 32-bit offsets into the column's joined text, so the total must stay within that
    // range. After "ab" and "cde" the spans are {0, 2} and {2, 3}.
    if (column.text.size() + length > std::numeric_limits<std::uint32_t>::max() - 1 || !isPlainUtf8(bytes, qsizetype(length)))
        return false;
    column.spans.push_back({std::uint32_t(column.text.size()), std::uint32_t(length)});
    column.text.append(bytes, std::size_t(length));
    cursor.skip(qsizetype(length));
    return true;
}

bool readValue(Cursor &cursor, PacketColumn &column)
{
    if (cursor.atEnd())
        return false;
    if (cursor.peek() == kNull) {
        cursor.skip(1);
        // A null still takes its place in the column: numbers get a 0 with the null flag set,
        // texts a default span and no bytes in the joined text.
        switch (column.type) {
        case FieldType::Integer:
            column.ints.push_back(0);
            column.nulls.push_back(true);
            break;
        case FieldType::Float:
            column.floats.push_back(0);
            column.nulls.push_back(true);
            break;
        case FieldType::Text:
            column.spans.push_back({});
            break;
        }
        return true;
    }
    return column.type == FieldType::Text ? readText(cursor, column) : readNumber(cursor, column);
}

} // namespace

// offset must point at the head of the rows array. On success *end is the offset just after the
// last row, and bytes beyond it are left for the caller to judge. On false *end is untouched and
// *out may be partly filled, so it must be discarded.
bool readRowColumns(const QByteArray &payload, qsizetype offset, const QList<data::FieldDef> &fields,
                    data::PacketColumns *out, qsizetype *end)
{
    if (offset < 0 || offset > payload.size())
        return false;
    const auto *begin = reinterpret_cast<const unsigned char *>(payload.constData());
    Cursor cursor(begin + offset, begin + payload.size());
    unsigned major = 0;
    quint64 rowCount = 0;
    if (!cursor.head(&major, &rowCount) || major != Array)
        return false;
    // A row takes a byte for its head and one per value at least: a count beyond the bytes
    // left is a lie, and the arrays reserved below stay within a few times the payload.
    const quint64 columnCount = quint64(fields.size());
    // Dividing rather than multiplying avoids overflow with a huge count. With 100 bytes left and
    // 3 columns, at most 25 rows are believed.
    if (rowCount > quint64(cursor.left()) / (1 + columnCount))
        return false;
    const std::size_t rows = std::size_t(rowCount);
    out->rowCount = rows;
    out->columns.assign(fields.size(), {});
    for (qsizetype c = 0; c < fields.size(); ++c) {
        PacketColumn &column = out->columns[std::size_t(c)];
        column.type = fields.at(c).type;
        switch (column.type) {
        case FieldType::Integer:
            column.ints.reserve(rows);
            column.nulls.reserve(rows);
            break;
        case FieldType::Float:
            column.floats.reserve(rows);
            column.nulls.reserve(rows);
            break;
        case FieldType::Text:
            column.spans.reserve(rows);
            break;
        }
    }
    for (std::size_t r = 0; r < rows; ++r) {
        quint64 length = 0;
        // A row must have exactly one value per field; a shorter or longer one would shift the
        // columns against each other.
        if (!cursor.head(&major, &length) || major != Array || length != columnCount)
            return false;
        for (PacketColumn &column : out->columns)
            if (!readValue(cursor, column))
                return false;
    }
    *end = qsizetype(cursor.at() - begin);
    return true;
}

} // namespace cotacao::remote
