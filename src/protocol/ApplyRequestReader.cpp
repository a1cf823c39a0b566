// The server's reading of an apply request straight from its bytes, the program's writing
// being in ApplyRequestWriter.cpp.
#include "ApplyRequest.h"

#include "CborCursor.h"
#include "Identity.h"
#include "PlainUtf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace cotacao::protocol {

namespace {

using data::Change;

// A value map of more entries than this goes the general way (the program sends about ten).
constexpr qsizetype kMaxMapEntries = 32;

using enum CborCursor::Major;
constexpr unsigned char kNull = 0xF6;

bool isAscii(const unsigned char *text, qsizetype size)
{
    return std::all_of(text, text + size, [](unsigned char c) { return c < 0x80; });
}

// Reads the items of an apply request from the front of the bytes; every read is false for
// anything this reader does not take (which is not to say it is wrong).
class Cursor
{
public:
    explicit Cursor(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    bool atEnd() const { return m_bytes.atEnd(); }
    qsizetype left() const { return m_bytes.left(); }

    bool container(quint8 expected, quint64 *count) { return m_bytes.expect(expected, count); }

    // A text or byte string; *data points into the bytes.
    bool string(quint8 expected, const unsigned char **data, qsizetype *size)
    {
        quint64 length;
        if (!m_bytes.expect(expected, &length) || length > quint64(m_bytes.left()))
            return false;
        *data = m_bytes.at();
        *size = qsizetype(length);
        m_bytes.skip(qsizetype(length));
        return true;
    }

    bool text(const unsigned char **data, qsizetype *size)
    {
        return string(Text, data, size) && isPlainUtf8(reinterpret_cast<const char *>(*data), *size);
    }

    // A text equal to an ASCII one (so valid without a look at its bytes).
    bool key(const char *expected)
    {
        const unsigned char *data;
        qsizetype size;
        return string(Text, &data, &size) && qsizetype(std::strlen(expected)) == size
            && std::memcmp(data, expected, size_t(size)) == 0;
    }

    bool integer(qint64 *out)
    {
        quint8 major;
        quint64 argument;
        if (!m_bytes.head(&major, &argument) || argument > quint64(std::numeric_limits<qint64>::max()))
            return false;
        if (major == Unsigned)
            *out = qint64(argument);
        else if (major == Negative)
            *out = -1 - qint64(argument);
        else
            return false;
        return true;
    }

    // A value of a parameter or a change: null, a 32-bit integer, a finite number or text.
    bool value(ChangeValue *out)
    {
        if (m_bytes.atEnd())
            return false;
        const quint8 next = m_bytes.peek() >> 5;
        if (next == Text) {
            const unsigned char *data;
            qsizetype size;
            if (!text(&data, &size) || size > std::numeric_limits<qint32>::max())
                return false;
            out->type = ChangeValue::Type::Text;
            out->textOffset = data - m_bytes.begin();
            out->textSize = qint32(size);
            return true;
        }
        if (next == Simple)
            return simple(out);
        quint8 major;
        quint64 argument;
        if (!m_bytes.head(&major, &argument) || (major != Unsigned && major != Negative)
            || argument > quint64(std::numeric_limits<qint32>::max()))
            return false;
        out->type = ChangeValue::Type::Integer;
        out->integer = major == Unsigned ? qint32(argument) : qint32(-1 - qint64(argument));
        return true;
    }

private:
    // Null or a finite number of any width.
    bool simple(ChangeValue *out)
    {
        if (m_bytes.peek() == kNull) {
            m_bytes.skip(1);
            out->type = ChangeValue::Type::Null;
            return true;
        }
        double number = 0;
        if (!m_bytes.floating(&number) || !std::isfinite(number))
            return false;
        out->type = ChangeValue::Type::Double;
        out->number = number;
        return true;
    }

    CborCursor m_bytes;
};

struct Name
{
    const unsigned char *data;
    qsizetype size;

    bool operator==(const Name &other) const
    {
        return size == other.size && std::memcmp(data, other.data, size_t(size)) == 0;
    }
};

// The names of the map last read at the same place of a change, and the columns they stand for
// (-1: none). The program writes the same names in the same order in every change: a name equal
// to the one at its place before, after equal ones only, is known sound, unique and matched.
struct MapNames
{
    qsizetype count = 0;
    std::array<Name, kMaxMapEntries> names;
    std::array<qsizetype, kMaxMapEntries> columns;
};

// The column a name of this map stands for; false for a name the general way must judge.
bool columnOf(const Name &name, const MapNames &map, qsizetype index, const ChangeColumns *columns, qsizetype *column)
{
    if (name.size == 0 || !isPlainUtf8(reinterpret_cast<const char *>(name.data), name.size))
        return false;
    for (qsizetype i = 0; i < index; ++i)
        if (map.names[i] == name)
            return false;
    *column = -1;
    if (!columns)
        return true;
    // Another spelling of a column is left to the general way, which knows which one wins.
    if (!isAscii(name.data, name.size))
        return false;
    *column = columns->indexOfAscii(reinterpret_cast<const char *>(name.data), name.size);
    return true;
}

// A map of values. With columns, the values of its first cellCount columns go to their cells
// (names in ASCII, matched without regard to case, each column once); the rest are only checked.
bool readValueMap(Cursor &cursor, MapNames &names, const ChangeColumns *columns, qsizetype cellCount, ChangeValue *cells)
{
    quint64 count;
    if (!cursor.container(Map, &count) || count > quint64(kMaxMapEntries))
        return false;
    bool asBefore = true;
    for (qsizetype e = 0; e < qsizetype(count); ++e) {
        Name name;
        if (!cursor.string(Text, &name.data, &name.size))
            return false;
        asBefore = asBefore && e < names.count && names.names[e] == name;
        qsizetype column = asBefore ? names.columns[e] : -1;
        if (!asBefore && !columnOf(name, names, e, columns, &column))
            return false;
        names.names[e] = name;
        names.columns[e] = column;
        ChangeValue value;
        if (!cursor.value(&value))
            return false;
        if (column < 0 || column >= cellCount)
            continue;
        if (cells[column].type != ChangeValue::Type::Absent)
            return false;
        cells[column] = value;
    }
    names.count = qsizetype(count);
    return true;
}

QVariant variantOf(const ChangeValue &value, const QByteArray &payload)
{
    switch (value.type) {
    case ChangeValue::Type::Integer:
        return QVariant(int(value.integer));
    case ChangeValue::Type::Double:
        return QVariant(value.number);
    case ChangeValue::Type::Text:
        return QVariant(QString::fromUtf8(payload.constData() + value.textOffset, value.textSize));
    default:
        return QVariant();
    }
}

// The request's parameters, a map of values of any names.
bool readParams(Cursor &cursor, const QByteArray &payload, QVariantMap *params)
{
    quint64 count;
    if (!cursor.container(Map, &count) || count > quint64(kMaxMapEntries))
        return false;
    MapNames names;
    for (qsizetype e = 0; e < qsizetype(count); ++e) {
        Name &name = names.names[e];
        qsizetype column;
        ChangeValue value;
        if (!cursor.string(Text, &name.data, &name.size) || !columnOf(name, names, e, nullptr, &column)
            || !cursor.value(&value))
            return false;
        params->insert(QString::fromUtf8(reinterpret_cast<const char *>(name.data), name.size), variantOf(value, payload));
    }
    return true;
}

struct ChangeNames
{
    MapNames key;
    MapNames values;
};

bool readChange(Cursor &cursor, const ChangeColumns &columns, ChangeList &changes, ChangeNames &names)
{
    quint64 entries;
    if (!cursor.container(Map, &entries) || (entries != 2 && entries != 3) || !cursor.key("kind"))
        return false;
    const unsigned char *kind;
    qsizetype size;
    if (!cursor.string(Text, &kind, &size))
        return false;
    const auto is = [&](const char *name) {
        return qsizetype(std::strlen(name)) == size && std::memcmp(kind, name, size_t(size)) == 0;
    };
    Change::Kind parsed;
    if (is("insert"))
        parsed = Change::Kind::Insert;
    else if (is("modify"))
        parsed = Change::Kind::Modify;
    else if (is("delete"))
        parsed = Change::Kind::Delete;
    else
        return false;
    ChangeValue *cells = changes.append(parsed);
    if (!cursor.key("key") || !readValueMap(cursor, names.key, &columns, changes.keyCount(), cells))
        return false;
    return entries == 2
        || (cursor.key("values")
            && readValueMap(cursor, names.values, &columns, columns.columnCount(), cells + changes.keyCount()));
}

bool readChanges(Cursor &cursor, const ChangeColumns &columns, ChangeList &changes)
{
    quint64 count;
    // A change takes 18 bytes at least: a count beyond that is not believed, and room is made
    // ahead for a part of it only, since the bytes may end sooner.
    if (!cursor.container(Array, &count) || count > quint64(cursor.left() / 18))
        return false;
    changes.reserve(qsizetype(qMin<quint64>(count, 1 << 16)));
    ChangeNames names;
    for (quint64 i = 0; i < count; ++i)
        if (!readChange(cursor, columns, changes, names))
            return false;
    return true;
}

} // namespace

std::optional<PlainApplyRequest> readApplyRequest(const QByteArray &payload, const ChangeColumnsOf &columnsOf)
{
    Cursor cursor(payload);
    quint64 entries;
    if (!cursor.container(Map, &entries) || entries < 5 || entries > 7 || !cursor.key("op")
        || !cursor.key(Op::ApplyUpdates))
        return std::nullopt;
    PlainApplyRequest apply;
    qint64 number;
    if (!cursor.key("id") || !cursor.integer(&number) || number < 0)
        return std::nullopt;
    apply.id = quint64(number);
    const unsigned char *name;
    qsizetype size;
    if (!cursor.key("provider") || !cursor.text(&name, &size) || size == 0)
        return std::nullopt;
    apply.provider = QString::fromUtf8(reinterpret_cast<const char *>(name), size);
    const ChangeColumns *columns = columnsOf(apply.provider);
    if (!columns)
        return std::nullopt;
    // Beside op, id, provider, maxErrors and changes: params (before maxErrors), tag (last).
    quint64 optional = entries - 5;
    Cursor probe = cursor;
    if (optional > 0 && probe.key("params")) {
        cursor = probe;
        if (!readParams(cursor, payload, &apply.params))
            return std::nullopt;
        --optional;
    }
    if (!cursor.key("maxErrors") || !cursor.integer(&number) || number < -1 || number > std::numeric_limits<qint32>::max())
        return std::nullopt;
    apply.maxErrors = int(number);
    apply.changes = ChangeList(*columns);
    if (!cursor.key("changes") || !readChanges(cursor, *columns, apply.changes))
        return std::nullopt;
    if (optional == 1) {
        const unsigned char *tag;
        if (!cursor.key("tag") || !cursor.string(Bytes, &tag, &size) || size != kTagSize)
            return std::nullopt;
        apply.tag = QByteArray(reinterpret_cast<const char *>(tag), size);
    } else if (optional != 0) {
        return std::nullopt;
    }
    if (!cursor.atEnd())
        return std::nullopt;
    apply.changes.setTexts(payload);
    return apply;
}

} // namespace cotacao::protocol
