/*
 * Turns query results into typed fields and rows along two routes: SqlRows become a DataPacket,
 * while RawRows are written directly as reply bytes. On both, a free query first has its fields
 * worked out by fieldsOf() from all the rows, and only then are values converted, because one late
 * value can change a column's type; a fixed query brings its fields along. The routes share
 * widened(), uniqueName() and fieldsOf(), but typeFromCells() and writeCell() repeat the rules of
 * typeFromValues() and converted(), so a change to one must be made in the other too.
 */
#include "Packets.h"

#include "protocol/RecordsReply.h"

#include <QSet>

#include <limits>

namespace cotacao::server {

namespace {

using data::FieldType;

// An Integer field carries a 32-bit int, so a column with a larger value becomes Float instead of
// losing its high bits.
bool fitsInt32(qint64 value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

// SQLite keeps any value in any column: a column's type widens as far as its values need.
FieldType widened(std::optional<FieldType> type, FieldType seen)
{
    // Without a declared type the first value decides. After that Integer and Float together give
    // Float, and Text with anything gives Text.
    if (!type || *type == seen)
        return seen;
    return *type == FieldType::Text || seen == FieldType::Text ? FieldType::Text : FieldType::Float;
}

FieldType typeFromValues(const SqlRows &rows, int column, std::optional<FieldType> declared)
{
    std::optional<FieldType> type = declared;
    for (const QVariantList &row : rows.rows) {
        const QVariant &value = row.at(column);
        // Nulls say nothing about the type. An undeclared column with 5, null and 3000000000 goes
        // from Integer to Float; one with nothing but nulls ends as Text.
        if (value.isNull())
            continue;
        FieldType seen = FieldType::Text;
        if (value.typeId() == QMetaType::LongLong)
            seen = fitsInt32(value.toLongLong()) ? FieldType::Integer : FieldType::Float;
        else if (value.typeId() == QMetaType::Double)
            seen = FieldType::Float;
        type = widened(type, seen);
    }
    return type.value_or(FieldType::Text);
}

FieldType seenType(const RawRows::Cell &cell)
{
    switch (cell.kind) {
    case RawRows::Kind::Integer:
        return fitsInt32(cell.integer) ? FieldType::Integer : FieldType::Float;
    case RawRows::Kind::Float:
        return FieldType::Float;
    // Null cells don't get here, since typeFromCells() skips them.
    default:
        return FieldType::Text;
    }
}

// typeFromValues over raw cells.
FieldType typeFromCells(const RawRows &rows, int column, std::optional<FieldType> declared)
{
    std::optional<FieldType> type = declared;
    for (qsizetype r = 0; r < rows.rowCount; ++r) {
        const RawRows::Cell &cell = rows.at(r, column);
        if (cell.kind == RawRows::Kind::Null)
            continue;
        type = widened(type, seenType(cell));
        if (type == FieldType::Text)
            break; // nothing widens further
    }
    return type.value_or(FieldType::Text);
}

QVariant converted(const QVariant &value, FieldType type)
{
    if (value.isNull())
        return QVariant();
    switch (type) {
    case FieldType::Integer:
        // Arises with given fields only, as a free query's column would have widened to Float. The
        // cast cuts off the fraction, 2.9 giving 2, as writeCell() does.
        if (value.typeId() == QMetaType::Double)
            return QVariant(int(value.toDouble()));
        return QVariant(int(value.toLongLong()));
    case FieldType::Float:
        return QVariant(value.toDouble());
    case FieldType::Text:
        // Fifteen significant digits, so 0.1 reads "0.1"; writeCell() must use the same format for
        // both routes to give the same text.
        if (value.typeId() == QMetaType::Double)
            return QVariant(QString::number(value.toDouble(), 'g', 15));
        return QVariant(value.toString());
    }
    return value;
}

// Converts every value to its field's type where it is not in it already; rows get exactly
// one value per field. In place: a large result is not copied.
void convertRows(QList<QVariantList> &rows, const QList<data::FieldDef> &fields)
{
    for (QVariantList &row : rows) {
        // Short rows are filled with nulls and long ones cut, so the index below is in range for
        // each field.
        row.resize(fields.size());
        for (qsizetype c = 0; c < fields.size(); ++c) {
            QVariant &value = row[c];
            const FieldType type = fields.at(c).type;
            // Integer is left out on purpose: the engine's integers are 64-bit and still have to
            // be narrowed to int.
            const bool already = (type == FieldType::Text && value.typeId() == QMetaType::QString)
                              || (type == FieldType::Float && value.typeId() == QMetaType::Double);
            if (value.isNull())
                value = QVariant();
            else if (!already)
                value = converted(value, type);
        }
    }
}

QString uniqueName(const QString &name, int column, QSet<QString> &taken)
{
    // A nameless third column becomes COLUNA3.
    QString base = name.isEmpty() ? QStringLiteral("COLUNA%1").arg(column + 1) : name;
    QString candidate = base;
    // Compared in upper case, against suffixed names as well: id, ID, id come out as id, ID_1,
    // id_2.
    for (int n = 1; taken.contains(candidate.toUpper()); ++n)
        candidate = QStringLiteral("%1_%2").arg(base).arg(n);
    taken.insert(candidate.toUpper());
    return candidate;
}

// The fields of a free query: unique names, each column's type from its declaration and values.
template<typename Rows, typename TypeOf>
QList<data::FieldDef> fieldsOf(const Rows &rows, TypeOf typeOf)
{
    QList<data::FieldDef> fields;
    QSet<QString> taken;
    for (int c = 0; c < rows.columns.size(); ++c) {
        data::FieldDef def;
        def.name = uniqueName(rows.columns.at(c), c, taken);
        // The list of types may be shorter than that of columns; a column beyond it counts as
        // undeclared.
        const ColumnType declared = c < rows.types.size() ? rows.types.at(c) : ColumnType{};
        def.type = typeOf(rows, c, declared.type);
        // A declared size is kept for Text only, including a column that its values widened to
        // Text.
        def.size = def.type == FieldType::Text ? declared.size : 0;
        fields.append(def);
    }
    return fields;
}

// One raw value in its field's type, by the rules of converted().
void writeCell(protocol::RecordsWriter &writer, const RawRows &rows, const RawRows::Cell &cell, int column, FieldType type)
{
    switch (cell.kind) {
    case RawRows::Kind::Null:
        writer.appendNull();
        return;
    case RawRows::Kind::Integer:
        // In a free query the narrowing loses nothing, since typeFromCells() makes the column
        // Float as soon as one value exceeds 32 bits.
        if (type == FieldType::Integer)
            writer.appendInteger(column, int(cell.integer));
        else if (type == FieldType::Float)
            writer.appendDouble(column, double(cell.integer));
        else
            writer.appendText(QString::number(cell.integer));
        return;
    case RawRows::Kind::Float:
        if (type == FieldType::Integer)
            writer.appendInteger(column, int(cell.real));
        else if (type == FieldType::Float)
            writer.appendDouble(column, cell.real);
        else
            writer.appendText(QString::number(cell.real, 'g', 15));
        return;
    case RawRows::Kind::Text:
        // The size is in UTF-8 bytes, and the text goes from the shared buffer to the writer
        // without a QString in between.
        if (type == FieldType::Text) {
            writer.appendText(rows.textOf(cell), cell.text.size);
            return;
        }
        // A text in a numeric field: the general conversion, rare enough.
        writer.appendValue(column, converted(QVariant(QString::fromUtf8(rows.textOf(cell), cell.text.size)), type));
        return;
    }
}

QByteArray replyOf(quint64 id, const RawRows &rows, const QList<data::FieldDef> &fields)
{
    protocol::RecordsWriter writer(id, fields, rows.rowCount, qsizetype(rows.text.size() + rows.cells.size() * 3) + 256);
    const int columns = rows.columnCount();
    for (qsizetype r = 0; r < rows.rowCount; ++r) {
        writer.startRow();
        // Goes by the fields, not the columns: missing columns are written as null and extra ones
        // ignored, which matches the resize in convertRows().
        for (int c = 0; c < int(fields.size()); ++c) {
            if (c < columns)
                writeCell(writer, rows, rows.at(r, c), c, fields.at(c).type);
            else
                writer.appendNull();
        }
    }
    return writer.take();
}

} // namespace

QByteArray replyFromRows(quint64 id, const RawRows &rows)
{
    return replyOf(id, rows, fieldsOf(rows, typeFromCells));
}

QByteArray replyWithFields(quint64 id, const RawRows &rows, const QList<data::FieldDef> &fields)
{
    return replyOf(id, rows, fields);
}

data::DataPacket packetFromRows(SqlRows rows)
{
    data::DataPacket packet;
    // Must come before convertRows(), which needs these types and overwrites the values they are
    // read from.
    packet.fields = fieldsOf(rows, typeFromValues);
    convertRows(rows.rows, packet.fields);
    packet.rows = std::move(rows.rows);
    return packet;
}

data::DataPacket packetWithFields(SqlRows rows, const QList<data::FieldDef> &fields)
{
    data::DataPacket packet;
    packet.fields = fields;
    // The rows were taken by value, so they can be converted in place and then moved into the
    // packet.
    convertRows(rows.rows, fields);
    packet.rows = std::move(rows.rows);
    return packet;
}

qint64 estimatedSize(const SqlRows &rows)
{
    qint64 total = 0;
    for (const QVariantList &row : rows.rows)
        for (const QVariant &value : row)
            total += value.typeId() == QMetaType::QString ? value.toString().size() * 3 + 5 : 9;
    return total;
}

} // namespace cotacao::server
