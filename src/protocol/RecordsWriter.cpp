/*
 * Writes a getRecords reply as CBOR in one forward pass, with no map built for the rows. The
 * constructor puts out everything up to the head of the rows array; then the caller alternates
 * startRow() with one append per column and ends with take(). Array lengths are written before
 * their contents, so two counters, rows started and values in the current row, hold the caller to
 * what was announced. encodeCbor drives the same writer from a packet.
 */
#include "RecordsReply.h"

#include "MessageParts.h"

#include <cmath>
#include <limits>

namespace cotacao::protocol {

// The field list is kept by reference and must outlive the writer. sizeHint can only raise the
// initial capacity: 100 rows of 3 columns get at least 64 + 100 * 7 = 764.
RecordsWriter::RecordsWriter(quint64 id, const QList<data::FieldDef> &fields, qsizetype rowCount, qsizetype sizeHint)
    : m_fields(fields)
    , m_rowCount(rowCount)
    , m_out(qMax<qsizetype>(sizeHint, 64 + rowCount * (1 + fields.size() * 2)))
{
    m_out.startMap(4);
    m_out.text(QLatin1StringView("id"));
    m_out.integer(qint64(id));
    m_out.text(QLatin1StringView("ok"));
    m_out.boolean(true);
    m_out.text(QLatin1StringView("fields"));
    m_out.value(QCborValue(detail::fieldsCbor(fields)));
    m_out.text(QLatin1StringView("rows"));
    m_out.startArray(quint64(rowCount));
    m_columnCount = m_fields.size();
    // Starts as if a full row had just ended, so the first startRow() passes its check and a value
    // appended before it is refused.
    m_valuesInRow = m_columnCount;
}

inline void RecordsWriter::countValue()
{
    if (m_valuesInRow >= m_columnCount)
        detail::failEncoding(QStringLiteral("a linha %1 tem valores demais.").arg(m_rowsStarted - 1));
    ++m_valuesInRow;
}

void RecordsWriter::startRow()
{
    // The previous row must be full before another begins, since its array head has already
    // promised m_columnCount values.
    if (m_valuesInRow != m_columnCount || m_rowsStarted >= m_rowCount)
        detail::failEncoding(QStringLiteral("as linhas não correspondem às colunas."));
    ++m_rowsStarted;
    m_valuesInRow = 0;
    m_out.startArray(quint64(m_columnCount));
}

void RecordsWriter::appendNull()
{
    countValue();
    m_out.null();
}

inline void RecordsWriter::checkedInteger(int column, qint64 value)
{
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        detail::failEncoding(QStringLiteral("o valor de \"%1\" não cabe em 32 bits.").arg(m_fields.at(column).name));
    m_out.integer(value);
}

void RecordsWriter::appendInteger(int column, qint64 value)
{
    countValue();
    checkedInteger(column, value);
}

void RecordsWriter::appendDouble(int column, double value)
{
    countValue();
    if (!std::isfinite(value))
        detail::failEncoding(
            QStringLiteral("o valor de \"%1\" não combina com o tipo da coluna.").arg(m_fields.at(column).name));
    m_out.real(value);
}

void RecordsWriter::appendText(const char *utf8, qsizetype size)
{
    countValue();
    m_out.utf8Text(QByteArrayView(utf8, size));
}

void RecordsWriter::appendText(QStringView text)
{
    countValue();
    m_out.text(text);
}

void RecordsWriter::appendValue(int column, const QVariant &value)
{
    const data::FieldDef &def = m_fields.at(column);
    // A QString in a text column goes out as a view of the variant's own string, without the
    // detour through a QCborValue.
    if (def.type == data::FieldType::Text && value.typeId() == QMetaType::QString) {
        appendText(QStringView(*static_cast<const QString *>(value.constData())));
        return;
    }
    const QCborValue cbor = detail::columnValueCbor(value, def.type, def.name);
    if (cbor.isInteger())
        appendInteger(column, cbor.toInteger());
    else if (cbor.isDouble())
        appendDouble(column, cbor.toDouble());
    else if (cbor.isString())
        appendText(cbor.toString());
    else
        appendNull();
}

QByteArray RecordsWriter::take()
{
    // startRow() checks a row only when the next one begins, so the last row is checked here.
    if (m_rowsStarted != m_rowCount || m_valuesInRow != m_columnCount)
        detail::failEncoding(QStringLiteral("as linhas não correspondem às colunas."));
    return m_out.take();
}

QByteArray encodeCbor(const GetRecordsReply &reply)
{
    const QList<data::FieldDef> &fields = reply.packet.fields;
    const QList<QVariantList> &rows = reply.packet.rows;
    const qsizetype columnCount = fields.size();
    RecordsWriter writer(reply.id, fields, rows.size(), 64 + rows.size() * (2 + columnCount * 9));
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QVariantList &values = rows.at(r);
        // Checked before the row starts, so that the error can give the row and both counts.
        if (values.size() != columnCount)
            detail::failEncoding(
                QStringLiteral("a linha %1 tem %2 valores para %3 colunas.").arg(r).arg(values.size()).arg(columnCount));
        writer.startRow();
        for (qsizetype c = 0; c < columnCount; ++c)
            writer.appendValue(int(c), values.at(c));
    }
    return writer.take();
}

} // namespace cotacao::protocol
