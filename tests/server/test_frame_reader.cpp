/*
 * Checks how FrameReader cuts a byte stream into payloads, with no server or socket involved. A
 * frame is a 4-byte big-endian length followed by that many payload bytes. The helper feeds
 * pieces, takes a payload as soon as one is complete and stops at the first refusal. One test
 * varies the pieces, the other the length and the bound.
 */
#include "protocol/Frame.h"
#include "server/FrameReader.h"

#include <QTest>
#include <QtEndian>

using cotacao::server::FrameReader;

namespace {

// Feeds bytes in pieces of `piece`, as a socket would deliver them; collects the payloads.
QList<QByteArray> readAll(const QByteArray &bytes, qsizetype piece, qint64 maxFrame, FrameReader &reader)
{
    QList<QByteArray> payloads;
    for (qsizetype at = 0; at < bytes.size() && !reader.refusal();) {
        const QByteArray chunk = bytes.mid(at, piece);
        qsizetype used = 0;
        while (used < chunk.size() && !reader.refusal()) {
            // One piece can end a frame and begin the next, so feed may take less than it is
            // offered; the rest goes in again once the payload has been taken.
            used += reader.feed(chunk.constData() + used, chunk.size() - used, maxFrame);
            if (reader.complete())
                payloads.append(reader.takePayload());
        }
        at += chunk.size();
    }
    return payloads;
}

} // namespace

class FrameReaderTest final : public QObject
{
    Q_OBJECT

private slots:
    void framesComeWholeFromAnyPieces_data();
    void framesComeWholeFromAnyPieces();
    void headersPastTheBoundAreRefused_data();
    void headersPastTheBoundAreRefused();
};

void FrameReaderTest::framesComeWholeFromAnyPieces_data()
{
    QTest::addColumn<qsizetype>("piece");
    // A piece of 4 matches the header, 1 and 3 split it, and 100000 brings all three frames (70313
    // bytes) in one chunk.
    for (qsizetype piece : {1, 3, 4, 5, 7, 1000, 100000})
        QTest::newRow(qPrintable(QString::number(piece))) << piece;
}

// Three frames back to back, the middle one a single byte: each payload whole, in order, with
// nothing of one in another, whatever the pieces the bytes come in.
void FrameReaderTest::framesComeWholeFromAnyPieces()
{
    QFETCH(qsizetype, piece);
    const QList<QByteArray> sent = {QByteArray(300, 'a'), QByteArray("b"), QByteArray(70000, 'c')};
    QByteArray bytes;
    for (const QByteArray &payload : sent)
        bytes += cotacao::protocol::encodeFrameFromCbor(payload);
    FrameReader reader;
    QCOMPARE(readAll(bytes, piece, 1 << 20, reader), sent);
    // After the last payload is taken the reader must be back between frames, with no byte left
    // over.
    QVERIFY(!reader.started());
    QVERIFY(!reader.refusal());
}

void FrameReaderTest::headersPastTheBoundAreRefused_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<qint64>("maxFrame");
    QTest::addColumn<QString>("code");
    QTest::newRow("zero length") << 0u << qint64(100) << QStringLiteral("bad-frame");
    QTest::newRow("one past the bound") << 101u << qint64(100) << QStringLiteral("frame-too-large");
    // Taken as a signed 32-bit number this length would be -1 and pass under the bound.
    QTest::newRow("the largest length") << 0xffffffffu << qint64(64 * 1024 * 1024) << QStringLiteral("frame-too-large");
    // An empty code marks a frame that must be accepted: the bound is inclusive.
    QTest::newRow("at the bound") << 100u << qint64(100) << QString();
}

// The length alone decides: a refused frame takes none of its payload.
void FrameReaderTest::headersPastTheBoundAreRefused()
{
    QFETCH(quint32, length);
    QFETCH(qint64, maxFrame);
    QFETCH(QString, code);
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    bytes += QByteArray(100, 'x');
    FrameReader reader;
    // 104 bytes are offered: the accepted length of 100 takes them all, a refused one only the 4
    // of the header.
    const qsizetype taken = reader.feed(bytes.constData(), bytes.size(), maxFrame);
    if (code.isEmpty()) {
        QVERIFY(!reader.refusal());
        QVERIFY(reader.complete());
        QCOMPARE(taken, bytes.size());
        return;
    }
    QVERIFY(reader.refusal());
    QCOMPARE(reader.refusal()->code, code);
    QCOMPARE(taken, qsizetype(4));
    QVERIFY(!reader.complete());
}

QTEST_GUILESS_MAIN(FrameReaderTest)
#include "test_frame_reader.moc"
