// The program's reading of a getRecords reply straight from its bytes, the server's writing
// being in RecordsWriter.cpp.
#include "RecordsReply.h"

#include "ColumnReader.h"
#include "ErrorCodes.h"
#include "MessageParts.h"

#include <QCborStreamReader>

#include <limits>

namespace cotacao::protocol {

namespace {

bool readKey(QCborStreamReader &reader, QLatin1StringView expected)
{
    QString key;
    return detail::readWholeText(reader, &key) && key == expected;
}

// An integer as QCborValue would hold it: within 64 bits.
bool readInteger(QCborStreamReader &reader, qint64 *out)
{
    if (reader.isUnsignedInteger()) {
        const quint64 u = reader.toUnsignedInteger();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return false;
        *out = qint64(u);
    } else if (reader.isNegativeInteger()) {
        const quint64 magnitude = quint64(reader.toNegativeInteger());
        if (magnitude == 0 || magnitude > quint64(std::numeric_limits<qint64>::max()))
            return false;
        *out = -qint64(magnitude);
    } else {
        return false;
    }
    return reader.next();
}

// The id, ok and fields of the plain form of a reply, the reader left at the rows.
bool readPlainHead(QCborStreamReader &reader, GetRecordsReply *get)
{
    if (!reader.isMap() || !reader.isLengthKnown() || reader.length() != 4 || !reader.enterContainer())
        return false;
    qint64 id = 0;
    if (!readKey(reader, QLatin1StringView("id")) || !readInteger(reader, &id) || id < 0)
        return false;
    get->id = quint64(id);
    if (!readKey(reader, QLatin1StringView("ok")) || !reader.isTrue() || !reader.next())
        return false;
    if (!readKey(reader, QLatin1StringView("fields")))
        return false;
    const QCborValue fields = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError || !fields.isArray())
        return false;
    try {
        get->packet.fields = detail::decodeReplyFields(fields.toArray());
    } catch (const RemoteError &) {
        return false;
    }
    return readKey(reader, QLatin1StringView("rows"));
}

} // namespace

std::optional<GetRecordsReply> decodeGetRecordsByColumn(const QByteArray &payload)
{
    QCborStreamReader reader(payload);
    GetRecordsReply get;
    if (!readPlainHead(reader, &get) || reader.lastError() != QCborError::NoError)
        return std::nullopt;
    data::PacketColumns columns;
    qsizetype end = 0;
    // The rows are the map's last entry: the payload ends with them.
    if (!readRowColumns(payload, qsizetype(reader.currentOffset()), get.packet.fields, &columns, &end)
        || end != payload.size())
        return std::nullopt;
    get.packet.columns = std::move(columns);
    return get;
}

} // namespace cotacao::protocol
