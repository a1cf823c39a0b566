/*
 * Builds byte payloads by hand: a list of single items, a function that repeats one item up to a
 * chosen size, and test rows made from that list.
 */
#include "CborShapes.h"

#include <QTest>

namespace cotacao::testsupport {

QList<CborShape> cborShapes()
{
    const QByteArray text100 = QByteArray("\x78\x64", 2) + QByteArray(100, 'p');
    // The explicit lengths keep items such as 81 00 whole, since a plain C string would end at the
    // zero byte.
    return {
        {"empty maps", QByteArray(1, '\xa0'), true},
        {"empty arrays", QByteArray(1, '\x80'), true},
        {"one-integer arrays", QByteArray("\x81\x00", 2), true},
        {"tagged integers", QByteArray("\xc1\x00", 2), true},
        {"small integers", QByteArray(1, '\x07'), true},
        {"doubles", QByteArray("\xfb\x40\x09\x21\xfb\x54\x44\x2d\x18", 9), false},
        {"texts of 100 bytes", text100, false},
    };
}

QByteArray payloadOfShape(const QByteArray &item, qint64 size, const QByteArray &op)
{
    QByteArray payload;
    payload.reserve(size);
    payload.append("\xa3\x62id\x01\x62op", 8);
    payload.append(char(0x60 + op.size())); // ops are shorter than 24 bytes
    payload.append(op);
    payload.append("\x61x\x9f", 3);
    // The strict comparison leaves a byte for the closing 0xff. With size 20, the default op and a
    // 2-byte item, the head takes 16 bytes, one item makes 18, one zero follows and 0xff ends it
    // at 20.
    while (payload.size() + item.size() < size)
        payload.append(item);
    payload.append(QByteArray(size - 1 - payload.size(), '\0'));
    payload.append('\xff');
    return payload;
}

void addCborShapeRows()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<bool>("treeHeavy");
    for (const CborShape &shape : cborShapes())
        QTest::newRow(shape.name) << shape.item << shape.treeHeavy;
}

} // namespace cotacao::testsupport
