#pragma once

#include "Sql.h"

#include <QStringList>

namespace cotacao::server {

// The reference tables of the purchasing database, in creation order.
QStringList referenceTables();

// Which reference tables the database holds already.
QStringList existingReferenceTables(SqlConnection &connection);

// Creates every reference table and index. Identifiers stay unquoted, so PostgreSQL folds them
// to lower case and the program's command texts find them.
void createReferenceSchema(SqlConnection &connection);

// The server's own table of apply tags (retry safety). Created when missing.
inline constexpr char kApplyTagTable[] = "RemotoAplicacoes";
void ensureApplyTagTable(SqlConnection &connection);

bool tableExists(SqlConnection &connection, const QString &name);

} // namespace cotacao::server
