#include "CborShapes.h"
#include "Sanitizers.h"
#include "ServerTestSupport.h"

using namespace servertest;
using cotacao::testsupport::payloadOfShape;

namespace {

constexpr qint64 kLargestFrame = 64 * 1024 * 1024; // the server's default bound
constexpr qint64 kMiB = 1024 * 1024;

} // namespace

class FrameMemoryTest final : public QObject
{
    Q_OBJECT

private slots:
    void largestFramesDecodeWithinTheirSize_data();
    void largestFramesDecodeWithinTheirSize();
};

void FrameMemoryTest::largestFramesDecodeWithinTheirSize_data()
{
    cotacao::testsupport::addCborShapeRows();
}

// Logged in, the largest frame allowed: a tree-heavy one is refused before its tree is built and
// costs the server little more than its bytes; any other is decoded (its op is then unknown) in
// a few times its size.
void FrameMemoryTest::largestFramesDecodeWithinTheirSize()
{
    QFETCH(QByteArray, item);
    QFETCH(bool, treeHeavy);
    const QByteArray frame = cotacao::protocol::encodeFrameFromCbor(payloadOfShape(item, kLargestFrame));
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{});
    RawClient client(server.port());
    QVERIFY(replyOk(client.login(client.hello())));
    const qint64 before = memoryKb(server.processId(), "VmHWM");
    QVERIFY(before > 0);

    client.sendBytes(frame);
    const std::optional<QCborMap> reply = client.receive(60000);
    QVERIFY(reply.has_value());
    QCOMPARE(replyErrorCode(*reply), treeHeavy ? QStringLiteral("frame-too-large") : QStringLiteral("unknown-op"));
    QVERIFY(client.closedByPeer());

    QCOMPARE(consulta(*connectTo(server), QStringLiteral("Select Empresa From Config")).rows.size(), 1);
    if (cotacao::testsupport::kUnderAddressSanitizer)
        QSKIP("the refusal holds; the peak under AddressSanitizer's allocator says nothing of the server's own");
    const qint64 grownKb = memoryKb(server.processId(), "VmHWM") - before;
    const qint64 boundKb = ((treeHeavy ? 1 : 5) * kLargestFrame + 16 * kMiB) / 1024;
    QVERIFY2(grownKb < boundKb,
             qPrintable(QStringLiteral("the peak grew by %1 kB (bound %2 kB)").arg(grownKb).arg(boundKb)));
}

QTEST_GUILESS_MAIN(FrameMemoryTest)
#include "test_frame_memory.moc"
