#pragma once

#include "PgConnection.h"
#include "RawRows.h"

namespace cotacao::server {

struct QueryBounds
{
    int timeoutMs = 30000;
    qint64 maxBytes = 48 * 1024 * 1024;    // the rows' texts plus 9 bytes a value, as on SQLite
    qint64 maxRowBytes = 12 * 1024 * 1024; // one row as the database stores it
    int workMemKb = 16 * 1024;
};

// Runs one dspConsultas text alone in a READ ONLY transaction, rolled back afterwards, and the
// connection's session state discarded. The rows come one at a time (single-row mode): the
// server's own timer cancels the query at the timeout, whatever the query set for itself, and
// the reading stops as soon as the rows pass maxBytes. libpq holds a whole row before it hands it
// over, so the text runs as a subquery whose rows the database itself refuses past maxRowBytes
// (checkConsultaText has made sure it cannot close that subquery). Throws Refusal (timeout, too large,
// a write, a forbidden read) or SqlError.
RawRows runBoundedQuery(PgConnection &db, const QString &sql, const QueryBounds &bounds);

} // namespace cotacao::server
