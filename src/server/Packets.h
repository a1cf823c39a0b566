#pragma once

#include "RawRows.h"
#include "Sql.h"
#include "data/Provider.h"

namespace cotacao::server {

// Rows of a free query as a data packet: each column's type is the one the engine declares or,
// for expressions, the one its values show; names repeated in the result get a suffix (_1, _2),
// since the program reads columns by name.
data::DataPacket packetFromRows(SqlRows rows);

// Rows of a fixed query in the given fields, in the same order.
data::DataPacket packetWithFields(SqlRows rows, const QList<data::FieldDef> &fields);

// The getRecords reply (its CBOR bytes) of the same packets, written straight from raw rows:
// the same fields, values and bytes as encodeCbor of packetFromRows / packetWithFields.
QByteArray replyFromRows(quint64 id, const RawRows &rows);
QByteArray replyWithFields(quint64 id, const RawRows &rows, const QList<data::FieldDef> &fields);

// A rough size of the rows once encoded, to refuse answers that could not be sent.
qint64 estimatedSize(const SqlRows &rows);

} // namespace cotacao::server
