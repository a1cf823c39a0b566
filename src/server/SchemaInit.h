#pragma once

#include <QString>

namespace cotacao::server {

// --init-schema: the reference tables and indexes, without a row, on an empty SQLite file (made
// when missing) or PostgreSQL database. A database holding any of the tables is refused and left
// as it is. Throws Error.
void initEmptySchema(const QString &database);

} // namespace cotacao::server
