#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace cotacao::server {

// What decoding a frame's payload into Qt's CBOR tree would take in memory, read from the CBOR
// heads alone, without building anything. An upper bound for a well-formed payload: every item
// costs its element in its parent's list, a container or tag a block of its own, a string its
// bytes held twice over. Stops counting once past stopAbove.
qint64 treeCostOf(const QByteArray &payload, qint64 stopAbove);

// The most a payload of that size may take as a tree: a few times its size, and never less than
// what any frame before the login may take, so small frames always decode.
qint64 treeBudgetFor(qint64 payloadSize);

// The Portuguese refusal for a payload whose tree would pass its budget; nullopt when it fits.
std::optional<QString> treeCostRefusal(const QByteArray &payload);

} // namespace cotacao::server
