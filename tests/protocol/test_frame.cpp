/*
 * Checks the framing of messages: a four-byte big-endian length followed by one CBOR map. Streams
 * built with encodeFrame, or by hand through header and frameOf where a frame must be wrong, go
 * into a FrameDecoder whole, in pieces or from a device. The tests then look at what can be taken
 * out, at the error state and at whether a frame is still open. Decoders are made afresh in each
 * test, so no state passes from one to another.
 */
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborValue>
#include <QTest>
#include <QtEndian>

using namespace cotacao::protocol;

namespace {

// The length goes out in network order, so 300 becomes 00 00 01 2c. The array may start
// uninitialized because all four bytes are written at once.
QByteArray header(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

QByteArray frameOf(const QByteArray &payload)
{
    return header(quint32(payload.size())) + payload;
}

// The number sets both the id and the blob's size, so a message can be told from its neighbours
// and made as large as a test needs. With 0 the blob is empty.
QCborMap sample(int n)
{
    QCborMap map;
    map.insert(QStringLiteral("op"), QStringLiteral("hello"));
    map.insert(QStringLiteral("id"), n);
    map.insert(QStringLiteral("blob"), QByteArray(n, 'x'));
    return map;
}

} // namespace

class FrameTest final : public QObject
{
    Q_OBJECT

private slots:
    void roundTripWholeAndByteByByte();
    void badFrames_data();
    void badFrames();
    void truncatedFrameWaitsForTheRest();
    void oversizedLengthRefusedBeforePayload();
    void errorIsFinalButEarlierMessagesStay();
    void encodeRefusesTooLargeMessage();
    void payloadsReadFromADevice_data();
    void payloadsReadFromADevice();
};

void FrameTest::roundTripWholeAndByteByByte()
{
    const QByteArray stream = encodeFrame(sample(1)) + encodeFrame(sample(300)) + encodeFrame(sample(0));
    // The length counts the payload alone, without its own four bytes.
    QCOMPARE(qFromBigEndian<quint32>(stream.constData()), quint32(QCborValue(sample(1)).toCbor().size()));

    FrameDecoder whole;
    whole.feed(stream);
    // One byte per call puts a cut at every possible place, inside the length as well as inside
    // the payload.
    FrameDecoder bytewise;
    for (char c : stream)
        bytewise.feed(&c, 1);
    for (FrameDecoder *decoder : {&whole, &bytewise}) {
        QVERIFY(!decoder->hasError());
        QVERIFY(!decoder->isMidFrame());
        for (int n : {1, 300, 0}) {
            const std::optional<QCborMap> message = decoder->takeMessage();
            QVERIFY(message.has_value());
            QCOMPARE(*message, sample(n));
        }
        QVERIFY(!decoder->takeMessage().has_value());
    }
}

void FrameTest::badFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("code");
    const QString bad = QString::fromLatin1(ErrorCode::BadFrame);
    QTest::newRow("zero length") << header(0) << bad;
    QTest::newRow("oversized") << header(17) + QByteArray(17, '\xA0') << QString::fromLatin1(ErrorCode::FrameTooLarge);
    QTest::newRow("not cbor") << frameOf(QByteArray("\xFF", 1)) << bad;
    QTest::newRow("cbor cut inside frame") << frameOf(QByteArray("\xA1\x61\x61", 3)) << bad;
    QTest::newRow("integer, not a map") << frameOf(QByteArray("\x01", 1)) << bad;
    QTest::newRow("array, not a map") << frameOf(QByteArray("\x80", 1)) << bad;
    QTest::newRow("integer key") << frameOf(QByteArray("\xA1\x01\x02", 3)) << bad;
    QTest::newRow("byte string key") << frameOf(QByteArray("\xA1\x41\x61\x02", 4)) << bad;
    QTest::newRow("duplicate key") << frameOf(QByteArray("\xA2\x61\x61\x01\x61\x61\x02", 7)) << bad;
    QTest::newRow("invalid utf-8 key") << frameOf(QByteArray("\xA1\x62\xC3\x28\x01", 5)) << bad;
    // Sizes are passed explicitly because a QByteArray made from a bare literal stops at the first
    // zero byte, which would drop the very byte under test.
    QTest::newRow("trailing bytes") << frameOf(QByteArray("\xA0\x00", 2)) << bad;
    QTest::newRow("two maps in one frame") << frameOf(QByteArray("\xA0\xA0", 2)) << bad;
    // Twelve bytes that announce an array of 0x1000000000 elements, some 68 thousand million. The
    // decoder has to report the missing data rather than reserve room for the announced count.
    QTest::newRow("huge declared array") << frameOf(QByteArray("\xA1\x61\x61\x9B\x00\x00\x00\x10\x00\x00\x00\x00", 12))
                                         << bad;
}

void FrameTest::badFrames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, code);
    // A maximum of 16 lets the hand-made payloads through, the longest being 12 bytes, while the
    // oversized case with 17 is just one above it.
    FrameDecoder decoder(16);
    decoder.feed(bytes);
    QVERIFY(decoder.hasError());
    QCOMPARE(decoder.errorCode(), code);
    QVERIFY(!decoder.errorMessage().isEmpty());
    QVERIFY(!decoder.hasMessage());
    QVERIFY(!decoder.isMidFrame());
}

void FrameTest::truncatedFrameWaitsForTheRest()
{
    const QByteArray frame = encodeFrame(sample(5));
    FrameDecoder decoder;
    decoder.feed(frame.left(2));
    QVERIFY(decoder.isMidFrame());
    // Two bytes went in before, half of the length. This adds all but the last: 2 + (size - 3) =
    // size - 1.
    decoder.feed(frame.mid(2, frame.size() - 3));
    QVERIFY(decoder.isMidFrame());
    QVERIFY(!decoder.hasMessage());
    QVERIFY(!decoder.hasError());
    decoder.feed(frame.right(1));
    QVERIFY(!decoder.isMidFrame());
    QCOMPARE(decoder.takeMessage().value(), sample(5));
}

void FrameTest::oversizedLengthRefusedBeforePayload()
{
    FrameDecoder decoder; // default maximum, 64 MiB
    // No payload follows, so the refusal must come from the length alone, before room is made for
    // it. The second decoder shows that the maximum itself is still allowed.
    decoder.feed(header(quint32(kDefaultMaxFrameSize + 1)));
    QVERIFY(decoder.hasError());
    QCOMPARE(decoder.errorCode(), QString::fromLatin1(ErrorCode::FrameTooLarge));

    FrameDecoder atLimit;
    atLimit.feed(header(quint32(kDefaultMaxFrameSize)));
    QVERIFY(!atLimit.hasError());
    QVERIFY(atLimit.isMidFrame());
}

void FrameTest::errorIsFinalButEarlierMessagesStay()
{
    FrameDecoder decoder;
    // A zero length between two good frames in a single feed: the message before it can still be
    // taken, the one after it is lost, and later feeds give nothing until reset.
    decoder.feed(encodeFrame(sample(1)) + header(0) + encodeFrame(sample(2)));
    QVERIFY(decoder.hasError());
    QCOMPARE(decoder.takeMessage().value(), sample(1));
    QVERIFY(!decoder.takeMessage().has_value());
    decoder.feed(encodeFrame(sample(3)));
    QVERIFY(!decoder.hasMessage());

    decoder.reset();
    QVERIFY(!decoder.hasError());
    decoder.feed(encodeFrame(sample(3)));
    QCOMPARE(decoder.takeMessage().value(), sample(3));
}

void FrameTest::encodeRefusesTooLargeMessage()
{
    const QCborMap big = sample(100);
    const qint64 size = QCborValue(big).toCbor().size();
    // The limit applies to the CBOR bytes only: a payload of exactly that size passes, and the
    // frame is four bytes longer.
    QCOMPARE(encodeFrame(big, size).size(), size + 4);
    try {
        encodeFrame(big, size - 1);
        QFAIL("an oversized message was framed");
    } catch (const RemoteError &error) {
        QCOMPARE(error.code(), QString::fromLatin1(ErrorCode::FrameTooLarge));
    }
}

void FrameTest::payloadsReadFromADevice_data()
{
    // 0 stands for the whole stream in one read.
    QTest::addColumn<int>("piece"); // bytes the device hands over per read
    QTest::newRow("all at once") << 0;
    QTest::newRow("one byte at a time") << 1;
    QTest::newRow("pieces across frames") << 7;
    QTest::newRow("large pieces") << 70000;
}

// feedFrom reads into the decoder's own buffer, and hands a frame that fills it over whole:
// the payloads must be those feed() gives, whatever the pieces.
void FrameTest::payloadsReadFromADevice()
{
    QFETCH(int, piece);
    // The second payload is over 200000 bytes, so even pieces of 70000 need at least three reads
    // to bring it in, while pieces of 7 also cut through lengths.
    const QList<QByteArray> payloads = {QCborValue(sample(1)).toCbor(), QCborValue(sample(200000)).toCbor(),
                                        QCborValue(sample(0)).toCbor(), QCborValue(sample(3)).toCbor()};
    QByteArray stream;
    for (const QByteArray &payload : payloads)
        stream += frameOf(payload);
    stream += header(100).left(2); // a frame begun, not finished

    // In this mode the decoder hands out the payload bytes through takePayload instead of decoded
    // maps.
    FrameDecoder decoder(kDefaultMaxFrameSize, FrameDecoder::Content::Payloads);
    QList<QByteArray> taken;
    const int step = piece > 0 ? piece : int(stream.size());
    for (qsizetype at = 0; at < stream.size(); at += step) {
        QBuffer device;
        device.setData(stream.mid(at, step));
        device.open(QIODevice::ReadOnly);
        decoder.feedFrom(device);
        // The decoder must drain the device on each call: the next piece comes in a new one, and
        // bytes left behind would be lost.
        QCOMPARE(device.bytesAvailable(), 0);
        while (std::optional<QByteArray> payload = decoder.takePayload())
            taken.append(*payload);
    }
    QCOMPARE(taken, payloads);
    QVERIFY(!decoder.hasError());
    // The two bytes of the unfinished length stay pending, and are no error.
    QCOMPARE(decoder.pendingBytes(), 2);
}

QTEST_GUILESS_MAIN(FrameTest)
#include "test_frame.moc"
