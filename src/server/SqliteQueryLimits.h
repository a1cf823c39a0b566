#pragma once

#include <QString>

#include <optional>

struct sqlite3;

namespace cotacao::server {

// SQLite checks the query timeout between steps only (the progress handler), and one step (a
// printf, a randomblob, an instr) works in proportion to the values it makes. These limits on
// the read-only connection keep every step short and small, so the timeout holds for every
// query and no step holds SQLite's process-wide locks (its random-number generator's) for long.
void applyQueryLimits(sqlite3 *db);

// The Portuguese refusal for an engine message that reports one of these limits.
std::optional<QString> queryLimitRefusal(const QString &engineMessage);

// The largest text or blob a query may make, in bytes.
inline constexpr int kQueryValueLimit = 100000;

} // namespace cotacao::server
