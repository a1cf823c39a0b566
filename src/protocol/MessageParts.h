#pragma once

#include "data/Field.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborValue>
#include <QList>
#include <QString>
#include <QVariant>

namespace cotacao::protocol::detail {

// Rules of the general codec (Messages.cpp) that the fast paths follow as well, so that the two
// never differ on what a value or a field list is.
QCborValue columnValueCbor(const QVariant &value, data::FieldType type, const QString &column);
QCborArray fieldsCbor(const QList<data::FieldDef> &fields);
[[noreturn]] void failEncoding(const QString &what);
// A text string at the reader, all its chunks; false when there is none or it is cut short.
bool readWholeText(QCborStreamReader &reader, QString *out);
// A reply's field list; throws RemoteError (bad-reply) as decodeGetRecordsReply does.
QList<data::FieldDef> decodeReplyFields(const QCborArray &fields);

} // namespace cotacao::protocol::detail
