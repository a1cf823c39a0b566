/*
 * Reduces decoded changes to a flat table of typed cells for a fixed set of columns. ChangeColumns
 * gives the numbering, keys first; each change then takes one stride of cells, first the key map's
 * values for the key columns, then the values map's for every column. Texts are not held in the
 * cells but appended as UTF-8 to one shared buffer, to which the cells keep offset and size. The
 * reading methods find a cell by arithmetic alone, so the stride must not change once changes are
 * in.
 */
#include "ChangeList.h"

namespace cotacao::protocol {

namespace {

using data::Change;

// The entry of a map read for a column: the first whose name matches.
const QVariant *lookup(const QVariantMap &map, const QByteArray &column)
{
    const QLatin1StringView name(column);
    // The map is in the order of its keys, upper case before lower: if it holds both "CODPRO" and
    // "CodPro", the first of them is the one read. The pointer returned lives only as long as the
    // map.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return &it.value();
    return nullptr;
}

// A column missing from the map stays Absent, which keeps it apart from one that came as Null.
ChangeValue valueOf(const QVariant *variant, QByteArray &texts)
{
    ChangeValue value;
    if (!variant)
        return value;
    if (variant->isNull()) {
        value.type = ChangeValue::Type::Null;
    } else if (variant->typeId() == QMetaType::Int) {
        value.type = ChangeValue::Type::Integer;
        value.integer = variant->toInt();
    } else if (variant->typeId() == QMetaType::Double) {
        value.type = ChangeValue::Type::Double;
        value.number = variant->toDouble();
    } else if (variant->typeId() == QMetaType::QString) {
        const QByteArray utf8 = variant->toString().toUtf8();
        value.type = ChangeValue::Type::Text;
        // The offset is the buffer's size before the append, so the text begins right there. It
        // remains good when the buffer moves, as a pointer would not.
        value.textOffset = texts.size();
        value.textSize = qint32(utf8.size());
        texts.append(utf8);
    } else {
        // The type alone is kept here; the value itself is not stored.
        value.type = ChangeValue::Type::Other;
    }
    return value;
}

} // namespace

ChangeColumns::ChangeColumns(QList<QByteArray> keys, const QList<QByteArray> &others)
    : m_names(std::move(keys))
    , m_keyCount(m_names.size())
{
    m_names.append(others);
    // Both lists have the same order, so an index found among the lower-case names is the column's
    // number.
    for (const QByteArray &name : std::as_const(m_names))
        m_lowerNames.append(name.toLower());
}

qsizetype ChangeColumns::indexOfAscii(const char *name, qsizetype size) const
{
    for (qsizetype i = 0; i < m_lowerNames.size(); ++i) {
        const QByteArray &candidate = m_lowerNames.at(i);
        if (candidate.size() != size)
            continue;
        // Column names are letters only: a byte matches a letter exactly when it is that
        // letter in either case, which setting the case bit tells.
        qsizetype c = 0;
        // For example, 'P' is 0x50 and becomes 0x70, which is 'p'.
        while (c < size && (name[c] | 0x20) == candidate.at(c))
            ++c;
        if (c == size)
            return i;
    }
    return -1;
}

ChangeList::ChangeList(const ChangeColumns &columns)
    : m_keyCount(columns.keyCount())
    , m_columnCount(columns.columnCount())
{
}

ChangeList ChangeList::fromChanges(const ChangeColumns &columns, const QList<Change> &changes)
{
    ChangeList list(columns);
    list.reserve(changes.size());
    for (const Change &change : changes) {
        // The pointer holds only until the next append, which may move the cells.
        ChangeValue *cells = list.append(change.kind);
        for (qsizetype k = 0; k < list.m_keyCount; ++k)
            cells[k] = valueOf(lookup(change.key, columns.name(k)), list.m_texts);
        for (qsizetype c = 0; c < list.m_columnCount; ++c)
            cells[list.m_keyCount + c] = valueOf(lookup(change.values, columns.name(c)), list.m_texts);
    }
    return list;
}

const ChangeValue &ChangeList::keyValue(qsizetype change, qsizetype keyColumn) const
{
    return m_values.at(change * stride() + keyColumn);
}

const ChangeValue &ChangeList::value(qsizetype change, qsizetype column) const
{
    // With 2 key columns and 5 columns in all the stride is 7, so column 1 of change 3 is cell 3 *
    // 7 + 2 + 1 = 24.
    return m_values.at(change * stride() + m_keyCount + column);
}

ChangeValue *ChangeList::append(Change::Kind kind)
{
    m_kinds.append(kind);
    const qsizetype first = m_values.size();
    // The new cells are default-constructed and therefore Absent.
    m_values.resize(first + stride());
    return m_values.data() + first;
}

void ChangeList::reserve(qsizetype changes)
{
    m_kinds.reserve(changes);
    m_values.reserve(changes * stride());
}

} // namespace cotacao::protocol
