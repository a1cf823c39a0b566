/*
 * Gathers result cells into one flat list, with the bytes of the texts in a shared buffer that the
 * cells refer to by offset and size. The append methods don't count rows: whoever fills a RawRows
 * must append each row's columns in order, nulls included, and set rowCount, as rawFromRows does,
 * or at() lands on the wrong cell.
 */
#include "RawRows.h"

#include "protocol/PlainUtf8.h"

#include <limits>

namespace cotacao::server {

void RawRows::appendNull()
{
    cells.emplace_back();
}

void RawRows::appendInteger(qint64 value)
{
    Cell &cell = cells.emplace_back();
    cell.kind = Kind::Integer;
    cell.integer = value;
}

void RawRows::appendFloat(double value)
{
    Cell &cell = cells.emplace_back();
    cell.kind = Kind::Float;
    cell.real = value;
}

void RawRows::appendText(const char *data, qsizetype size)
{
    // Decoding replaces invalid sequences, so the stored size can differ from the size passed in.
    if (!protocol::isPlainUtf8(data, size)) {
        appendText(QString::fromUtf8(data, size));
        return;
    }
    // Offsets and sizes have 32 bits. Checking before the cell is added leaves cells and text
    // unchanged when this throws.
    if (text.size() + std::size_t(size) > std::numeric_limits<std::uint32_t>::max())
        throw SqlError(SqlError::Kind::TooLarge, QStringLiteral("O resultado passa de 4 GiB de texto."));
    Cell &cell = cells.emplace_back();
    cell.kind = Kind::Text;
    cell.text.offset = std::uint32_t(text.size());
    cell.text.size = std::uint32_t(size);
    text.append(data, std::size_t(size));
}

void RawRows::appendText(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    if (text.size() + std::size_t(utf8.size()) > std::numeric_limits<std::uint32_t>::max())
        throw SqlError(SqlError::Kind::TooLarge, QStringLiteral("O resultado passa de 4 GiB de texto."));
    Cell &cell = cells.emplace_back();
    cell.kind = Kind::Text;
    cell.text.offset = std::uint32_t(text.size());
    cell.text.size = std::uint32_t(utf8.size());
    text.append(utf8.constData(), std::size_t(utf8.size()));
}

RawRows rawFromRows(const SqlRows &rows)
{
    RawRows raw;
    raw.columns = rows.columns;
    raw.types = rows.types;
    raw.rowCount = rows.rows.size();
    raw.cells.reserve(std::size_t(rows.rows.size() * rows.columns.size()));
    for (const QVariantList &row : rows.rows) {
        for (qsizetype c = 0; c < rows.columns.size(); ++c) {
            // A row shorter than the column list is filled up with nulls to keep the later rows in
            // place.
            const QVariant value = c < row.size() ? row.at(c) : QVariant();
            // Integers are recognised as LongLong only; a QVariant holding a plain int 5 becomes
            // the text "5".
            if (value.isNull())
                raw.appendNull();
            else if (value.typeId() == QMetaType::LongLong)
                raw.appendInteger(value.toLongLong());
            else if (value.typeId() == QMetaType::Double)
                raw.appendFloat(value.toDouble());
            else
                raw.appendText(value.toString());
        }
    }
    return raw;
}

} // namespace cotacao::server
