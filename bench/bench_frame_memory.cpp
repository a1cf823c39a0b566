// What decoding the largest frame allowed after the login costs the server: its peak memory
// (VmHWM) grown by one such frame, of each shape, against the frame's own size. Tree-heavy shapes
// (empty maps, tiny arrays) are refused before their tree is built; the others are decoded.

#include "BenchSupport.h"
#include "CborShapes.h"
#include "ProcessStatus.h"
#include "RawClient.h"
#include "ServerFixture.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"

#include <QCborMap>
#include <QCoreApplication>

#include <cstdio>

using namespace cotacao;
using testsupport::RawClient;
using testsupport::ServerFixture;

namespace {

constexpr qint64 kLargestFrame = 64 * 1024 * 1024; // the server's default bound
constexpr double kMiB = 1024.0 * 1024.0;

// A consulta whose text fills the frame: decoded, then refused for its length.
QByteArray consultaPayload(qint64 size)
{
    protocol::GetRecordsRequest request;
    request.id = 1;
    request.provider = QStringLiteral("dspConsultas");
    request.commandText = QStringLiteral("Select 1");
    const qint64 overhead = protocol::encode(request).toCborValue().toCbor().size() + 8;
    request.commandText = QStringLiteral("Select 1 Where '' <> '%1'").arg(QString(size - overhead - 24, u'z'));
    return protocol::encode(request).toCborValue().toCbor();
}

// The server's peak growth, in MiB, for one frame sent by a logged-in session.
std::optional<double> peakGrowthFor(const QByteArray &payload, QString *replyCode)
{
    ServerFixture server;
    if (!server.start()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.error()));
        return std::nullopt;
    }
    RawClient client(server.port());
    client.login(client.hello());
    const qint64 before = testsupport::memoryKb(server.processId(), "VmHWM");
    client.sendBytes(protocol::encodeFrameFromCbor(payload));
    const QCborMap reply = client.receive(120000).value_or(QCborMap());
    *replyCode = reply.value(QStringLiteral("error")).toMap().value(QStringLiteral("code")).toString();
    return (testsupport::memoryKb(server.processId(), "VmHWM") - before) / 1024.0;
}

void report(const QString &shape, const QByteArray &payload)
{
    QString code;
    const std::optional<double> grown = peakGrowthFor(payload, &code);
    if (!grown)
        return;
    std::printf("%s: %.1f MiB for a frame of %.1f MiB (reply: %s)\n", qPrintable(shape), *grown, payload.size() / kMiB,
                qPrintable(code));
    bench::printFigure(QStringLiteral("largest frame after login (64 MiB) of %1: server peak growth").arg(shape), *grown,
                       "MiB", "the frame's size", payload.size() / kMiB, 5.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::useBuildBinDir(app);
    for (const testsupport::CborShape &shape : testsupport::cborShapes())
        report(QString::fromLatin1(shape.name), testsupport::payloadOfShape(shape.item, kLargestFrame));
    report(QStringLiteral("one consulta text"), consultaPayload(kLargestFrame));
    return 0;
}
