/*
 * Decodes an array of rows into one set of vectors per column, in a single pass over the bytes.
 * readRowColumns checks the row count, prepares the columns in the order of the fields, then has
 * readValue take one value per column and row; that one deals with nulls and passes the rest to
 * readText or readNumber. Every value taken adds one entry to its column, so an index is the same
 * row in all of them. The first value that does not fit ends the reading with false.
 */
#include "ColumnReader.h"

#include "CborCursor.h"
#include "PlainUtf8.h"

#include <cmath>
#include <limits>

namespace cotacao::protocol {

namespace {

using data::FieldType;
using data::PacketColumn;

constexpr unsigned char kNull = 0xF6;

using Cursor = CborCursor;

// An integer within 64 bits, as QCborValue holds it.
bool integer(quint8 major, quint64 argument, qint64 *out)
{
    // Beyond this the conversion to a signed value would not hold. A negative argument n stands
    // for -1 - n, so 9 gives -10.
    if (argument > quint64(std::numeric_limits<qint64>::max()))
        return false;
    if (major == CborCursor::Unsigned) {
        *out = qint64(argument);
        return true;
    }
    if (major == CborCursor::Negative && argument < quint64(std::numeric_limits<qint64>::max())) {
        *out = -1 - qint64(argument);
        return true;
    }
    return false;
}

bool readNumber(Cursor &cursor, PacketColumn &column)
{
    const bool isFloat = column.type == FieldType::Float;
    // The top three bits all set are major type 7, floats and simple values. Other bytes go on to
    // the integer reading, which is how a whole number gets into a float column; a float in an
    // integer column is refused there.
    if (isFloat && (cursor.peek() & 0xE0) == 0xE0) {
        double d = 0;
        if (!cursor.floating(&d) || !std::isfinite(d))
            return false;
        column.floats.push_back(d);
        column.nulls.push_back(false);
        return true;
    }
    quint8 major = 0;
    quint64 argument = 0;
    qint64 n = 0;
    if (!cursor.head(&major, &argument) || !integer(major, argument, &n))
        return false;
    if (isFloat) {
        column.floats.push_back(double(n));
    } else {
        // The column holds 32 bits, and a wider number must not be cut down silently.
        if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            return false;
        column.ints.push_back(qint32(n));
    }
    column.nulls.push_back(false);
    return true;
}

bool readText(Cursor &cursor, PacketColumn &column)
{
    quint64 length = 0;
    // The length comes from the payload and may be anything up to 64 bits. Capped at 2^62 it stays
    // positive as a qsizetype, so has() fails for it instead of seeing a negative number.
    if (!cursor.expect(CborCursor::Text, &length) || !cursor.has(qsizetype(qMin<quint64>(length, 1ULL << 62))))
        return false;
    const char *bytes = reinterpret_cast<const char *>(cursor.at());
    // Spans keep 32-bit offsets into the column's joined text, so the total has to fit as well as
    // the single value.
    if (column.text.size() + length > std::numeric_limits<std::uint32_t>::max() - 1
        || !isPlainUtf8(bytes, qsizetype(length)))
        return false;
    // The span is taken before the append, while the text's size is still where this value will
    // start.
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
        switch (column.type) {
        case FieldType::Integer:
            // The zero only fills the row's place, so that later values keep their index; the
            // nulls entry tells it from a real 0.
            column.ints.push_back(0);
            column.nulls.push_back(true);
            break;
        case FieldType::Float:
            column.floats.push_back(0);
            column.nulls.push_back(true);
            break;
        case FieldType::Text:
            // A text column gets no nulls entry here: a default span stands in the row's place.
            column.spans.push_back({});
            break;
        }
        return true;
    }
    return column.type == FieldType::Text ? readText(cursor, column) : readNumber(cursor, column);
}

} // namespace

// On false, *out may hold a part of the rows and must not be used, and *end is left as it was.
bool readRowColumns(const QByteArray &payload, qsizetype offset, const QList<data::FieldDef> &fields,
                    data::PacketColumns *out, qsizetype *end)
{
    if (offset < 0 || offset > payload.size())
        return false;
    const auto *begin = reinterpret_cast<const unsigned char *>(payload.constData());
    Cursor cursor(begin + offset, begin + payload.size());
    quint8 major = 0;
    quint64 rowCount = 0;
    if (!cursor.head(&major, &rowCount) || major != CborCursor::Array)
        return false;
    // A row takes a byte for its head and one per value at least: a count beyond the bytes
    // left is a lie, and the arrays reserved below stay within a few times the payload.
    const quint64 columnCount = quint64(fields.size());
    // With 3 columns a row takes at least 4 bytes, so 100 bytes left allow at most 25 rows.
    // Dividing, rather than multiplying the count, cannot overflow.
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
        // A row with too few or too many values would shift every value after it into the wrong
        // column.
        if (!cursor.head(&major, &length) || major != CborCursor::Array || length != columnCount)
            return false;
        for (PacketColumn &column : out->columns)
            if (!readValue(cursor, column))
                return false;
    }
    *end = qsizetype(cursor.at() - begin);
    return true;
}

} // namespace cotacao::protocol
