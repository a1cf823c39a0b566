#pragma once

#include "Messages.h"

#include <QByteArray>

#include <optional>

namespace cotacao::protocol {

// The applyUpdates reply's one fast path: the server writes it and the program reads it
// straight as bytes, in the plain form (id, ok true, errorCount, results of status and an
// optional message, in that order, definite lengths). The general codec (Messages.h) is the
// reference both are held to.

// The CBOR bytes of encode(reply).
QByteArray encodeCbor(const ApplyUpdatesReply &reply);
// nullopt for anything but the plain form, valid or not: the caller then decodes the map,
// which gives the exact error.
std::optional<ApplyUpdatesReply> decodeApplyUpdatesReplyPayload(const QByteArray &payload);

} // namespace cotacao::protocol
