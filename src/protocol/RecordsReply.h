#pragma once

#include "data/Field.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborValue>
#include <QList>
#include <QStringView>
#include <QVariant>

namespace cotacao::protocol {

// A getRecords reply written value by value straight into its CBOR bytes, for rows that are
// never held as a packet: the same bytes encodeCbor(GetRecordsReply) gives for the same values.
// The caller writes exactly rowCount rows of one value per field; a value that its column
// cannot carry throws RemoteError (internal), as encodeCbor does.
class RecordsWriter final
{
public:
    RecordsWriter(quint64 id, const QList<data::FieldDef> &fields, qsizetype rowCount, qsizetype sizeHint = 0);

    void startRow();
    void appendNull();
    void appendInteger(int column, qint64 value); // an integer column: 32 bits
    void appendDouble(int column, double value);  // a float column: finite
    void appendText(const char *utf8, qsizetype size); // a text column: well-formed UTF-8
    void appendText(QStringView text);
    // Any value by the rules of its column's type.
    void appendValue(int column, const QVariant &value);

    // The reply's bytes; throws when fewer rows or values were written than announced.
    QByteArray take();

private:
    void grow(qsizetype size);
    char *room(qsizetype size);
    void put(const char *bytes, qsizetype size);
    void appendHead(unsigned major, quint64 value);
    void appendKey(const char *key);
    void appendDoubleBits(double value);
    void countValue();

    const QList<data::FieldDef> &m_fields;
    qsizetype m_rowCount;
    qsizetype m_rowsStarted = 0;
    qsizetype m_valuesInRow = 0;
    qsizetype m_columnCount = 0;
    QByteArray m_out; // m_size bytes written, the rest room to grow
    char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

namespace detail {
// The rules of Messages.cpp, shared with the writer.
QCborValue columnValueCbor(const QVariant &value, data::FieldType type, const QString &column);
QCborArray fieldsCbor(const QList<data::FieldDef> &fields);
[[noreturn]] void failEncoding(const QString &what);
} // namespace detail

} // namespace cotacao::protocol
