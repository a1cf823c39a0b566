#pragma once

#include "RecordBuffer.h"

#include <QStringList>

namespace cotacao::sheet {

// Writes the shared string table (SST, split into CONTINUE records where it outgrows one
// record) and its index (EXTSST). `references` is the number of cells pointing into it.
void writeSharedStrings(RecordBuffer &out, const QStringList &strings, quint32 references);

} // namespace cotacao::sheet
