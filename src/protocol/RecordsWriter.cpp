#include "RecordsWriter.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace cotacao::protocol {

namespace {

enum Major : unsigned { Unsigned = 0, Negative = 1, TextString = 3, Array = 4, Map = 5 };
constexpr char kNull = char(0xF6);
constexpr char kTrue = char(0xF5);
constexpr char kDouble = char(0xFB);

} // namespace

RecordsWriter::RecordsWriter(quint64 id, const QList<data::FieldDef> &fields, qsizetype rowCount, qsizetype sizeHint)
    : m_fields(fields)
    , m_rowCount(rowCount)
{
    m_out.resize(qMax<qsizetype>(sizeHint, 64 + rowCount * (1 + fields.size() * 2)));
    m_data = m_out.data();
    m_capacity = m_out.size();
    appendHead(Map, 4);
    appendKey("id");
    appendHead(Unsigned, id);
    appendKey("ok");
    *room(1) = kTrue;
    appendKey("fields");
    const QByteArray fieldBytes = QCborValue(detail::fieldsCbor(fields)).toCbor();
    put(fieldBytes.constData(), fieldBytes.size());
    appendKey("rows");
    appendHead(Array, quint64(rowCount));
    m_columnCount = m_fields.size();
    m_valuesInRow = m_columnCount;
}

void RecordsWriter::grow(qsizetype size)
{
    m_out.resize(qMax(m_out.size() * 2, m_size + size));
    m_data = m_out.data();
    m_capacity = m_out.size();
}

// Room for size more bytes in a buffer of its own, grown by doubling: QByteArray::append costs
// more than the few bytes of most values.
inline char *RecordsWriter::room(qsizetype size)
{
    if (m_size + size > m_capacity)
        grow(size);
    char *at = m_data + m_size;
    m_size += size;
    return at;
}

void RecordsWriter::put(const char *bytes, qsizetype size)
{
    std::memcpy(room(size), bytes, std::size_t(size));
}

inline void RecordsWriter::appendHead(unsigned major, quint64 value)
{
    const char m = char(major << 5);
    if (value < 24) {
        *room(1) = char(m | char(value));
    } else if (value <= 0xFF) {
        char *at = room(2);
        at[0] = char(m | 24);
        at[1] = char(value);
    } else if (value <= 0xFFFF) {
        char *at = room(3);
        at[0] = char(m | 25);
        qToBigEndian<quint16>(quint16(value), at + 1);
    } else if (value <= 0xFFFFFFFFULL) {
        char *at = room(5);
        at[0] = char(m | 26);
        qToBigEndian<quint32>(quint32(value), at + 1);
    } else {
        char *at = room(9);
        at[0] = char(m | 27);
        qToBigEndian<quint64>(value, at + 1);
    }
}

void RecordsWriter::appendKey(const char *key)
{
    const qsizetype size = qsizetype(std::strlen(key));
    appendHead(TextString, quint64(size));
    put(key, size);
}

void RecordsWriter::appendDoubleBits(double value)
{
    char *at = room(9);
    at[0] = kDouble;
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToBigEndian<quint64>(bits, at + 1);
}

inline void RecordsWriter::countValue()
{
    if (m_valuesInRow >= m_columnCount)
        detail::failEncoding(QStringLiteral("a linha %1 tem valores demais.").arg(m_rowsStarted - 1));
    ++m_valuesInRow;
}

void RecordsWriter::startRow()
{
    if (m_valuesInRow != m_columnCount || m_rowsStarted >= m_rowCount)
        detail::failEncoding(QStringLiteral("as linhas não correspondem às colunas."));
    ++m_rowsStarted;
    m_valuesInRow = 0;
    appendHead(Array, quint64(m_columnCount));
}

void RecordsWriter::appendNull()
{
    countValue();
    *room(1) = kNull;
}

void RecordsWriter::appendInteger(int column, qint64 value)
{
    countValue();
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        detail::failEncoding(QStringLiteral("o valor de \"%1\" não cabe em 32 bits.").arg(m_fields.at(column).name));
    if (value >= 0)
        appendHead(Unsigned, quint64(value));
    else
        appendHead(Negative, quint64(-1 - value));
}

void RecordsWriter::appendDouble(int column, double value)
{
    countValue();
    if (!std::isfinite(value))
        detail::failEncoding(QStringLiteral("o valor de \"%1\" não combina com o tipo da coluna.")
                                 .arg(m_fields.at(column).name));
    appendDoubleBits(value);
}

void RecordsWriter::appendText(const char *utf8, qsizetype size)
{
    countValue();
    appendHead(TextString, quint64(size));
    put(utf8, size);
}

void RecordsWriter::appendText(QStringView text)
{
    countValue();
    const QByteArray utf8 = text.toUtf8();
    appendHead(TextString, quint64(utf8.size()));
    put(utf8.constData(), utf8.size());
}

void RecordsWriter::appendValue(int column, const QVariant &value)
{
    const data::FieldDef &def = m_fields.at(column);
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
    if (m_rowsStarted != m_rowCount || m_valuesInRow != m_columnCount)
        detail::failEncoding(QStringLiteral("as linhas não correspondem às colunas."));
    m_out.truncate(m_size);
    m_data = nullptr;
    m_capacity = 0;
    return std::move(m_out);
}

} // namespace cotacao::protocol
