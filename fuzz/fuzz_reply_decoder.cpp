// The program's side of the protocol: whatever a server (or something posing as one) sends back.
// Frames are decoded, each message is read as every kind of reply, and a packet that decodes is
// opened in a client dataset the way the program opens a provider's answer: declared fields
// first (the quotation items), then with fields taken from the packet.

#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "server/ApplyPayload.h"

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
    QString code;
    QString message;
    const std::optional<QCborMap> map = protocol::decodeFramePayload(payload, &code, &message);
    if (!map)
        std::abort();
    try {
        const protocol::ReplyHeader header = protocol::decodeReplyHeader(*map);
        if (!header.ok || header.id != fast.id)
            std::abort();
        const protocol::ApplyUpdatesReply general = protocol::decodeApplyUpdatesReply(*map);
        if (general.id != fast.id || !sameResults(general.result, fast.result))
            std::abort();
    } catch (...) {
        std::abort();
    }
}

} // namespace

// The fast readers take a frame's bytes as they came: the program's reading of rows, and the
// server's reading of an apply request from any client.
void readPayloads(const uint8_t *data, size_t size)
{
    protocol::FrameDecoder decoder(1024 * 1024, protocol::FrameDecoder::Content::Payloads);
    decoder.feed(reinterpret_cast<const char *>(data), qsizetype(size));
    for (int i = 0; i < 16; ++i) {
        std::optional<QByteArray> payload = decoder.takePayload();
        if (!payload)
            break;
        attempt([&] {
            if (const std::optional<protocol::GetRecordsReply> reply = protocol::decodeGetRecordsPayload(*payload))
                openPacket(reply->packet, true);
        });
        attempt([&] {
            if (const std::optional<protocol::GetRecordsReply> reply = protocol::decodeGetRecordsByColumn(*payload)) {
                openPacket(reply->packet, true);
                openPacket(reply->packet, false);
            }
        });
        attempt([&] { protocol::decodeApplyUpdatesPayload(*payload); });
        if (const std::optional<protocol::ApplyUpdatesReply> fast = protocol::decodeApplyUpdatesReplyPayload(*payload))
            sameAsGeneralReply(*payload, *fast);
        if (server::readApplyPayload(*payload)) {
            // What the server reads straight, the general way must take as well.
            QString code;
            QString message;
            const std::optional<QCborMap> map = protocol::decodeFramePayload(*payload, &code, &message);
            if (!map)
                std::abort();
            try {
                protocol::decodeApplyUpdatesRequest(*map);
            } catch (...) {
                std::abort();
            }
        }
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
