#pragma once

#include <QString>

namespace cotacao::server {

// --backup-to: a consistent copy of a SQLite database that a server may be writing to, made in
// one read (VACUUM INTO) and then checked with PRAGMA integrity_check. The copy must not exist.
// Throws Error when the copy could not be made or is not whole; for a PostgreSQL database it
// points to pg_dump.
void backupSqlite(const QString &database, const QString &copy);

} // namespace cotacao::server
