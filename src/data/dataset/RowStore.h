#pragma once

#include "data/Field.h"
#include "data/PacketColumns.h"

#include <QByteArrayView>
#include <QList>
#include <QStringView>
#include <QVariant>

#include <cstdint>
#include <string>
#include <vector>

namespace cotacao::data::detail {

using RowId = std::uint32_t;

// Rows stored column by column: 4 bytes per integer, 8 per float, 8 plus the Windows-1252 bytes
// per text (each text column has its own buffer), one bit per nullable number. Row ids are handed out in arrival order and never reused
// until the store is cleared, so a smaller id always means an earlier row.
class RowStore final
{
public:
    void reset(const QList<FieldDef> &fields);
    void clearRows();
    void reserve(std::size_t rows);
    void reserveText(int field, std::size_t bytes);
    RowId addRow(); // every value null
    std::size_t rowSlots() const { return m_rowSlots; }
    int fieldCount() const { return int(m_columns.size()); }

    bool isNull(RowId row, int field) const
    {
        const Column &column = m_columns[field];
        return column.type == FieldType::Text ? column.texts[row].length == TextRef::kNull : bool(column.nulls[row]);
    }
    QVariant value(RowId row, int field) const; // null, int, double or QString
    void setValue(RowId row, int field, const QVariant &normalized);
    // Stores text cut to maxBytes after the conversion (0: no limit); empty text is null.
    void setText(RowId row, int field, QStringView text, int maxBytes);
    void setInteger(RowId row, int field, qint32 value)
    {
        m_columns[field].ints[row] = value;
        m_columns[field].nulls[row] = false;
    }
    void setFloat(RowId row, int field, double value)
    {
        m_columns[field].floats[row] = value;
        m_columns[field].nulls[row] = false;
    }
    // Stores a text column's Windows-1252 bytes as they are; no bytes is null.
    void setBytes(RowId row, int field, QByteArrayView bytes);
    // A text's stored bytes; empty when null.
    QByteArrayView bytesAt(RowId row, int field) const { return textAt(row, field); }
    void releaseRow(RowId row); // drops the row's text bytes

    qint32 intAt(RowId row, int field) const { return m_columns[field].ints[row]; }
    double floatAt(RowId row, int field) const { return m_columns[field].floats[row]; }
    FieldType type(int field) const { return m_columns[field].type; }

    // Nulls first, then numbers by value and texts by character code.
    int compare(RowId a, RowId b, int field) const;

    std::size_t bytesReserved() const;

    // Bulk loading on open. addRows appends count rows, every value null. adoptColumn takes
    // over the values of every row of a store that holds exactly the column's rows, from a
    // packet column of the field's type: its arrays as they are, its texts converted to
    // Windows-1252 in place, cut to maxBytes (0: no limit) and empty ones null, as setText does.
    void addRows(std::size_t count);
    void adoptColumn(int field, PacketColumn &&column, int maxBytes);

private:
    struct TextRef
    {
        static constexpr std::uint32_t kNull = 0xFFFFFFFFu;
        std::uint32_t offset = 0;
        std::uint32_t length = kNull;
    };
    struct Column
    {
        FieldType type = FieldType::Text;
        std::vector<qint32> ints;
        std::vector<double> floats;
        std::vector<TextRef> texts;
        std::vector<bool> nulls;
        std::string text; // the column's texts, back to back
        std::size_t garbage = 0;
    };

    QByteArrayView textAt(RowId row, int field) const;
    static void storeText(Column &column, TextRef &ref, QByteArrayView bytes);
    static bool storePlainText(Column &column, TextRef &ref, const QString &text);
    static void compactText(Column &column);

    std::vector<Column> m_columns;
    std::size_t m_rowSlots = 0;
};

} // namespace cotacao::data::detail
