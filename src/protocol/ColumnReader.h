#pragma once

#include "data/Field.h"
#include "data/PacketColumns.h"

#include <QList>

namespace cotacao::protocol {

// The `rows` array of a getRecords reply read straight from its bytes into columns, starting at
// offset. Takes the plain form only: definite lengths, one value per field in each row, values
// of their column's type (an integer in a float column too), finite numbers, integers of 32 bits
// and texts in plain UTF-8 (PlainUtf8.h). Anything else returns false, valid or not, for the
// general reader to decide; on success *end is the offset just past the array.
bool readRowColumns(const QByteArray &payload, qsizetype offset, const QList<data::FieldDef> &fields,
                    data::PacketColumns *out, qsizetype *end);

} // namespace cotacao::protocol
