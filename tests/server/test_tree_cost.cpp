#include "CborShapes.h"
#include "Sanitizers.h"
#include "server/Connection.h"
#include "server/TreeCost.h"

#include <QCborStreamReader>
#include <QCborValue>
#include <QTest>

#include <malloc.h>

using cotacao::server::treeBudgetFor;
using cotacao::server::treeCostOf;
using cotacao::server::treeCostRefusal;
using cotacao::testsupport::payloadOfShape;

namespace {

constexpr qint64 kNoStop = std::numeric_limits<qint64>::max();

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// What Qt's tree of the payload takes on the heap.
qint64 treeBytesOf(const QByteArray &payload)
{
    const qint64 before = heapInUse();
    QCborStreamReader reader(payload);
    const QCborValue tree = QCborValue::fromCbor(reader);
    const qint64 taken = heapInUse() - before;
    return tree.isMap() ? taken : -1;
}

} // namespace

class TreeCostTest final : public QObject
{
    Q_OBJECT

private slots:
    void estimateBoundsTheTree_data() { cotacao::testsupport::addCborShapeRows(); }
    void estimateBoundsTheTree();
    void onlyTreeHeavyLargeFramesAreRefused_data() { cotacao::testsupport::addCborShapeRows(); }
    void onlyTreeHeavyLargeFramesAreRefused();
    void truncatedPayloadsCostNoMoreThanWhole();
};

// Holds the estimate to Qt's real tree: should Qt's layout grow, the bound must follow.
void TreeCostTest::estimateBoundsTheTree()
{
    if (cotacao::testsupport::kUnderAddressSanitizer)
        QSKIP("the heap in use is not readable under AddressSanitizer");
    QFETCH(QByteArray, item);
    const QByteArray payload = payloadOfShape(item, 1024 * 1024);
    const qint64 real = treeBytesOf(payload);
    QVERIFY(real > 0);
    const qint64 estimate = treeCostOf(payload, kNoStop);
    QVERIFY2(real <= estimate, qPrintable(QStringLiteral("tree %1 bytes, estimate %2").arg(real).arg(estimate)));
    QVERIFY2(estimate <= 2 * real + 64 * 1024,
             qPrintable(QStringLiteral("tree %1 bytes, estimate %2: too far above").arg(real).arg(estimate)));
}

// Large frames of the heavy shapes are refused; the others, and every frame the login allows,
// are decoded.
void TreeCostTest::onlyTreeHeavyLargeFramesAreRefused()
{
    QFETCH(QByteArray, item);
    QFETCH(bool, treeHeavy);
    const QByteArray large = payloadOfShape(item, 16 * 1024 * 1024);
    QCOMPARE(treeCostRefusal(large).has_value(), treeHeavy);
    if (!treeHeavy)
        QVERIFY(treeCostOf(large, kNoStop) <= treeBudgetFor(large.size()));
    const QByteArray beforeLogin = payloadOfShape(item, cotacao::server::kMaxFrameBeforeLogin);
    QVERIFY(!treeCostRefusal(beforeLogin).has_value());
}

// A payload cut anywhere (a head, a length past the end) is counted up to the cut, never beyond.
void TreeCostTest::truncatedPayloadsCostNoMoreThanWhole()
{
    QByteArray whole = payloadOfShape(QByteArray("\x82\x19\x01\x00\x64text", 9), 4096);
    whole.insert(whole.size() - 1, QByteArray("\x5a\x00\x00\x00\x08", 5) + QByteArray(8, 'b'));
    const qint64 wholeCost = treeCostOf(whole, kNoStop);
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        const qint64 cost = treeCostOf(whole.left(cut), kNoStop);
        QVERIFY2(cost <= wholeCost, qPrintable(QStringLiteral("cut at %1: %2 > %3").arg(cut).arg(cost).arg(wholeCost)));
    }
    const QByteArray lengthPastEnd("\xa1\x61x\x7a\x7f\xff\xff\xff", 8);
    QVERIFY(treeCostOf(lengthPastEnd, kNoStop) < 1024);
}

QTEST_GUILESS_MAIN(TreeCostTest)
#include "test_tree_cost.moc"
