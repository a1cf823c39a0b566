#pragma once

#include "Sql.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace cotacao::server {

// Rows as the engine delivers them, without a QVariant per value: each cell's kind and number,
// and the texts as UTF-8 bytes back to back. A text holds what QString::fromUtf8 makes of the
// engine's bytes, as SqlRows would, so both forms carry the same values.
struct RawRows
{
    enum class Kind : std::uint8_t { Null, Integer, Float, Text };
    struct Cell
    {
        Kind kind = Kind::Null;
        union {
            qint64 integer;
            double real;
            struct
            {
                std::uint32_t offset;
                std::uint32_t size;
            } text;
        };
        Cell()
            : integer(0)
        {
        }
    };

    QStringList columns;
    QList<ColumnType> types;
    qsizetype rowCount = 0;
    std::vector<Cell> cells; // row after row, columns.size() each
    std::string text;

    int columnCount() const { return int(columns.size()); }
    const Cell &at(qsizetype row, int column) const { return cells[std::size_t(row * columns.size() + column)]; }
    const char *textOf(const Cell &cell) const { return text.data() + cell.text.offset; }

    void appendNull();
    void appendInteger(qint64 value);
    void appendFloat(double value);
    // Engine bytes that may not be well-formed UTF-8: those go through QString as SqlRows does.
    void appendText(const char *data, qsizetype size);
    void appendText(const QString &value);
};

// The same rows as raw cells: null, 64-bit integers, doubles and texts (any other value as its
// text, which is what the packet's rules make of it).
RawRows rawFromRows(const SqlRows &rows);

} // namespace cotacao::server
