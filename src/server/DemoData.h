#pragma once

#include "Sql.h"

#include <QString>

namespace cotacao::server {

// The demo supplier that ./run's directory entry uses.
inline constexpr int kDemoCodFor = 1;
inline constexpr char kDemoCnpj[] = "11222333000181";
inline constexpr char kDemoPassword[] = "DEMO";

enum class DemoOutcome { Created, AlreadyThere };

// Fills an empty database with the reference schema and the demo company, in one transaction.
// A database that holds the whole schema already is left as it is; one that holds only part of
// it is refused, since seeding it would mix demo rows into real data.
DemoOutcome initDemoDatabase(SqlConnection &connection);

} // namespace cotacao::server
