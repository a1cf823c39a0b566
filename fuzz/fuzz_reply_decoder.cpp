// The program's side of the protocol: whatever a server (or something posing as one) sends back.
// Frames are decoded, each message is read as every kind of reply, and a packet that decodes is
// opened in a client dataset the way the program opens a provider's answer: declared fields
// first (the quotation items), then with fields taken from the packet.

#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "protocol/ApplyReply.h"
#include "protocol/ApplyRequest.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "protocol/RecordsReply.h"
#include "server/ApplyTable.h"

#include <bit>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace cotacao;

class PacketProvider final : public data::DataProvider
{
public:
    explicit PacketProvider(data::DataPacket packet)
        : m_packet(std::move(packet))
    {
    }
    data::DataPacket getRecords(const QString &, const QString &, const QVariantMap &) override { return m_packet; }
    data::ApplyResult applyUpdates(const QString &, const QVariantMap &, const QList<data::Change> &, int) override
    {
        return {};
    }

private:
    data::DataPacket m_packet;
};

data::FieldDef field(const char *name, data::FieldType type, int size = 0)
{
    data::FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.size = size;
    return def;
}

void browse(data::ClientDataSet &dataSet)
{
    for (dataSet.first(); !dataSet.eof(); dataSet.next())
        for (const data::FieldDef &def : dataSet.fields()) {
            dataSet.value(def.name);
            dataSet.displayText(def.name);
        }
}

void openPacket(const data::DataPacket &packet, bool declared)
{
    PacketProvider provider(packet);
    data::ClientDataSet dataSet(QStringLiteral("cdsFuzz"));
    if (declared) {
        dataSet.addField(field("CODCOTACAO", data::FieldType::Integer));
        dataSet.addField(field("CODPRO", data::FieldType::Integer));
        dataSet.addField(field("PRECO", data::FieldType::Float));
        dataSet.addField(field("OBSERVACAO", data::FieldType::Text, 200));
    }
    dataSet.setProvider(&provider, QStringLiteral("dspFuzz"));
    try {
        dataSet.open();
    } catch (const Error &) {
        return;
    }
    browse(dataSet);
    const qsizetype rows = packet.columns ? qsizetype(packet.columns->rowCount) : packet.rows.size();
    if (dataSet.recordCount() > rows)
        std::abort();
}

template<typename Decode>
void attempt(Decode &&decode)
{
    try {
        decode();
    } catch (const protocol::RemoteError &) {
    }
}

void readReply(const QCborMap &message)
{
    attempt([&] { protocol::decodeReplyHeader(message); });
    attempt([&] { protocol::decodeHelloReply(message); });
    attempt([&] { protocol::decodeLoginReply(message); });
    attempt([&] { protocol::decodeApplyUpdatesReply(message); });
    attempt([&] {
        const protocol::GetRecordsReply reply = protocol::decodeGetRecordsReply(message);
        openPacket(reply.packet, true);
        openPacket(reply.packet, false);
    });
}

// The general way's reading of a payload: its map, which must be there.
QCborMap generalMap(const QByteArray &payload)
{
    QString code;
    QString message;
    const std::optional<QCborMap> map = protocol::decodeFramePayload(payload, &code, &message);
    if (!map)
        std::abort();
    return *map;
}

bool sameResults(const data::ApplyResult &a, const data::ApplyResult &b)
{
    if (a.errorCount != b.errorCount || a.results.size() != b.results.size())
        return false;
    for (qsizetype i = 0; i < a.results.size(); ++i) {
        const data::ChangeResult &x = a.results.at(i);
        const data::ChangeResult &y = b.results.at(i);
        if (x.status != y.status || x.message != y.message)
            return false;
    }
    return true;
}

// An apply reply the program reads straight must be one the general way takes, an ok reply of
// the same id, with the same results.
void sameAsGeneralReply(const QByteArray &payload, const protocol::ApplyUpdatesReply &fast)
{
    const QCborMap map = generalMap(payload);
    try {
        const protocol::ReplyHeader header = protocol::decodeReplyHeader(map);
        if (!header.ok || header.id != fast.id)
            std::abort();
        const protocol::ApplyUpdatesReply general = protocol::decodeApplyUpdatesReply(map);
        if (general.id != fast.id || !sameResults(general.result, fast.result))
            std::abort();
    } catch (...) {
        std::abort();
    }
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId() || a.isNull() != b.isNull())
        return false;
    if (a.typeId() == QMetaType::Double)
        return std::bit_cast<quint64>(a.toDouble()) == std::bit_cast<quint64>(b.toDouble());
    return a == b;
}

bool sameFields(const QList<data::FieldDef> &a, const QList<data::FieldDef> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].size != b[i].size || a[i].required != b[i].required)
            return false;
    return true;
}

// Rows the program reads straight, column by column, must be the general way's, value for value.
void sameAsGeneralRows(const QByteArray &payload, const protocol::GetRecordsReply &fast)
{
    const QCborMap map = generalMap(payload);
    try {
        const protocol::GetRecordsReply general = protocol::decodeGetRecordsReply(map);
        const data::PacketColumns &columns = *fast.packet.columns;
        if (general.id != fast.id || !sameFields(general.packet.fields, fast.packet.fields)
            || qsizetype(columns.rowCount) != general.packet.rows.size()
            || qsizetype(columns.columns.size()) != general.packet.fields.size())
            std::abort();
        for (qsizetype r = 0; r < general.packet.rows.size(); ++r)
            for (qsizetype c = 0; c < general.packet.fields.size(); ++c)
                if (!sameValue(columns.columns[c].value(std::size_t(r)), general.packet.rows[r][c]))
                    std::abort();
    } catch (...) {
        std::abort();
    }
}

bool sameCell(const protocol::ChangeList &fastList, const protocol::ChangeValue &a, const protocol::ChangeList &generalList,
              const protocol::ChangeValue &b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case protocol::ChangeValue::Type::Integer:
        return a.integer == b.integer;
    case protocol::ChangeValue::Type::Double:
        return std::bit_cast<quint64>(a.number) == std::bit_cast<quint64>(b.number);
    case protocol::ChangeValue::Type::Text:
        return QByteArrayView(fastList.text(a), a.textSize) == QByteArrayView(generalList.text(b), b.textSize);
    default:
        return true;
    }
}

bool sameChanges(const protocol::ChangeList &fast, const protocol::ChangeList &general)
{
    if (fast.size() != general.size() || fast.stride() != general.stride())
        return false;
    for (qsizetype i = 0; i < general.size(); ++i) {
        if (fast.kind(i) != general.kind(i))
            return false;
        for (qsizetype k = 0; k < general.keyCount(); ++k)
            if (!sameCell(fast, fast.keyValue(i, k), general, general.keyValue(i, k)))
                return false;
        for (qsizetype c = 0; c < general.stride() - general.keyCount(); ++c)
            if (!sameCell(fast, fast.value(i, c), general, general.value(i, c)))
                return false;
    }
    return true;
}

bool sameParams(const QVariantMap &a, const QVariantMap &b)
{
    if (a.keys() != b.keys())
        return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it)
        if (!sameValue(it.value(), b.value(it.key())))
            return false;
    return true;
}

// An apply request the server reads straight must be one the general way takes, with the same
// values in the columns read. Any provider gets the items' columns, so the fuzzer need not find
// a provider's name first.
void sameAsGeneralRequest(const QByteArray &payload)
{
    const protocol::ChangeColumns &columns = server::applyTableOf(server::ProviderId::Itens).columns;
    const std::optional<protocol::PlainApplyRequest> fast = protocol::readApplyRequest(
        payload, [&columns](const QString &) { return &columns; });
    if (!fast)
        return;
    const QCborMap map = generalMap(payload);
    try {
        const protocol::ApplyUpdatesRequest general = protocol::decodeApplyUpdatesRequest(map);
        if (general.id != fast->id || general.provider != fast->provider || general.maxErrors != fast->maxErrors
            || general.tag != fast->tag || !sameParams(general.params, fast->params)
            || !sameChanges(fast->changes, protocol::ChangeList::fromChanges(columns, general.changes)))
            std::abort();
    } catch (...) {
        std::abort();
    }
}

} // namespace

// The fast readers take a frame's bytes as they came: the program's reading of rows and of an
// apply reply, and the server's reading of an apply request from any client. Each is held to
// the general decoder.
void readPayloads(const uint8_t *data, size_t size)
{
    protocol::FrameDecoder decoder(1024 * 1024, protocol::FrameDecoder::Content::Payloads);
    decoder.feed(reinterpret_cast<const char *>(data), qsizetype(size));
    for (int i = 0; i < 16; ++i) {
        std::optional<QByteArray> payload = decoder.takePayload();
        if (!payload)
            break;
        attempt([&] {
            if (const std::optional<protocol::GetRecordsReply> reply = protocol::decodeGetRecordsByColumn(*payload)) {
                sameAsGeneralRows(*payload, *reply);
                openPacket(reply->packet, true);
                openPacket(reply->packet, false);
            }
        });
        if (const std::optional<protocol::ApplyUpdatesReply> fast = protocol::decodeApplyUpdatesReplyPayload(*payload))
            sameAsGeneralReply(*payload, *fast);
        sameAsGeneralRequest(*payload);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    protocol::FrameDecoder decoder(1024 * 1024);
    decoder.feed(reinterpret_cast<const char *>(data), qsizetype(size));
    for (int i = 0; i < 16; ++i) {
        std::optional<QCborMap> message = decoder.takeMessage();
        if (!message)
            break;
        readReply(*message);
    }
    readPayloads(data, size);
    return 0;
}
