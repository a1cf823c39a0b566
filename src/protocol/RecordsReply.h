#pragma once

#include "CborWriter.h"
#include "Messages.h"
#include "data/Field.h"

#include <QByteArray>
#include <QList>
#include <QStringView>
#include <QVariant>

#include <optional>

namespace cotacao::protocol {

// The getRecords reply's one fast path: the server writes it and the program reads it straight
// as bytes, in the plain form (id, ok true, fields, rows, in that order; definite lengths). The
// general codec (Messages.h) is the reference both are held to.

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
    void appendInteger(int column, qint64 value);      // an integer column: 32 bits
    void appendDouble(int column, double value);       // a float column: finite
    void appendText(const char *utf8, qsizetype size); // a text column: well-formed UTF-8
    void appendText(QStringView text);
    // Any value by the rules of its column's type.
    void appendValue(int column, const QVariant &value);

    // The reply's bytes; throws when fewer rows or values were written than announced.
    QByteArray take();

private:
    void countValue();
    void checkedInteger(int column, qint64 value);

    const QList<data::FieldDef> &m_fields;
    qsizetype m_rowCount;
    qsizetype m_rowsStarted = 0;
    qsizetype m_valuesInRow = 0;
    qsizetype m_columnCount = 0;
    CborWriter m_out;
};

// The CBOR bytes of encode(reply), written straight from the packet: a large reply never exists
// twice, as a map and as bytes.
QByteArray encodeCbor(const GetRecordsReply &reply);

// The same reply read straight from a frame's bytes with the rows column by column in
// packet.columns (ColumnReader.h), for a dataset to load. nullopt for anything else, valid or
// not (texts that are not plain UTF-8 too): the caller then decodes the map, which gives the
// exact error.
std::optional<GetRecordsReply> decodeGetRecordsByColumn(const QByteArray &payload);

} // namespace cotacao::protocol
