#pragma once

#include <QByteArray>
#include <QList>

namespace cotacao::testsupport {

// CBOR payloads of one shape repeated, for what decoding a frame costs in memory.
struct CborShape
{
    const char *name;
    QByteArray item; // the CBOR of one item, repeated
    bool treeHeavy;  // its tree takes many times its bytes: the server refuses it unbuilt
};

// Empty maps, tiny arrays and tags (tree-heavy); doubles and long texts (not).
QList<CborShape> cborShapes();

// A payload of exactly `size` bytes (size >= 16): the map {"id": 1, "op": op, "x": [items...]},
// the array indefinite and filled up with zeros after the last whole item.
QByteArray payloadOfShape(const QByteArray &item, qint64 size, const QByteArray &op = "nada");

// The columns "item" (QByteArray) and "treeHeavy" (bool), a row per shape.
void addCborShapeRows();

} // namespace cotacao::testsupport
