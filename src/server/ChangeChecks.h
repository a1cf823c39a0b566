#pragma once

#include "ApplyTable.h"
#include "Sql.h"

namespace cotacao::server {

// The checks of a change's values against the server's own definition of its columns; each
// throws Refusal with the message the program shows.

inline bool isNull(const ChangeValue &value)
{
    return value.type == ChangeValue::Type::Absent || value.type == ChangeValue::Type::Null;
}

// An integer, or a number without a fraction that fits in 32 bits.
int asInteger(const ChangeValue &value, const char *column);

SqlValue integerValue(int value);

// A written column's value, ready to bind; a text points into the changes' buffer.
SqlValue checkedValue(const ChangeValue &value, const ApplyColumn &column, const ChangeList &changes);

} // namespace cotacao::server
