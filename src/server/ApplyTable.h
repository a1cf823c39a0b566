#pragma once

#include "Providers.h"
#include "data/Field.h"
#include "protocol/ChangeList.h"

#include <QList>

namespace cotacao::server {

using protocol::ChangeList;
using protocol::ChangeValue;

// A column an apply may touch, as the server defines it (never as the program says).
struct ApplyColumn
{
    const char *name;
    data::FieldType type;
    int size; // text: most characters, 0 without limit
    bool required;
};

// The table behind a writable provider: the key columns (the first is always CODCOTACAO), then
// the only columns a change may write.
struct ApplyTable
{
    const char *table;
    QList<ApplyColumn> keys;
    QList<ApplyColumn> written;
    bool modifiable;
    protocol::ChangeColumns columns = {}; // the same names, for the readers of changes

    qsizetype columnCount() const { return keys.size() + written.size(); }
    const ApplyColumn &column(qsizetype index) const; // keys first, then the written ones
};

// Itens or Ofertas.
const ApplyTable &applyTableOf(ProviderId provider);

} // namespace cotacao::server
