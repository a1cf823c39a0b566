#pragma once

#include "ChangeList.h"
#include "Messages.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace cotacao::protocol {

// The applyUpdates request's one fast path: the program writes it and the server reads it
// straight as bytes, in the plain form (op, id, provider, params, maxErrors, changes of kind,
// key and values, tag, in that order; definite lengths). The general codec (Messages.h) is the
// reference both are held to.

// The CBOR bytes of encode(request).
QByteArray encodeCbor(const ApplyUpdatesRequest &request);
// The same with the changes taken from a table (request.changes is not read): the bytes of
// encodeCbor(request) for the request holding changes.toChanges(). The table's names must be
// distinct, as the dataset's are.
QByteArray encodeCbor(const ApplyUpdatesRequest &request, const data::ChangeTable &changes);

// An applyUpdates request as read straight from its bytes, its changes reduced to the columns
// asked for.
struct PlainApplyRequest
{
    quint64 id = 0;
    QString provider;
    QVariantMap params;
    int maxErrors = 0;
    ChangeList changes; // its texts point into the payload
    QByteArray tag;
};

// The columns a provider's changes are read for; nullptr for a provider whose requests the
// general way should judge.
using ChangeColumnsOf = std::function<const ChangeColumns *(const QString &provider)>;

// Reads a payload of the plain form: column names of the changes in ASCII, each column once per
// map, at most 32 entries a map. nullopt for anything else, valid or not: the caller then goes
// the general way, which gives the exact answer. What it reads, decodeApplyUpdatesRequest
// reads the same (ChangeList::fromChanges of its changes).
std::optional<PlainApplyRequest> readApplyRequest(const QByteArray &payload, const ChangeColumnsOf &columnsOf);

} // namespace cotacao::protocol
