#pragma once

#include "PgBackend.h"
#include "PgConnection.h"

#include <QString>

namespace cotacao::server {

// The role dspConsultas texts log in as, unless --query-database names another.
inline constexpr char kQueryRole[] = "cotacao_consulta";
// The schema of the views the query role reads instead of the tables it may not read whole.
inline constexpr char kQueryViewSchema[] = "remoto_consulta";

// The server's URL with the query role as its user and no password (libpq then takes the
// password from ~/.pgpass or PGPASSWORD).
QString defaultQueryUrl(const QString &databaseUrl);

// The search path of the query connections: the views first, then the purchasing tables.
QString querySearchPath(const PgSchemaInfo &info);

// Creates the login role named in the URL when it is missing and the server's role may create
// roles; otherwise leaves it to the administrator.
void createQueryRoleIfMissing(PgConnection &admin, const QString &queryUrl);

// Grants the query role SELECT on the purchasing tables but Fornecedores and the tag table, and
// Fornecedores through a view whose Senha is always null. Then refuses (Error) a role that can
// still read fornecedores.senha or the tags, is a superuser, or is a member of any role.
void limitQueryRole(PgConnection &admin, const PgSchemaInfo &info, const QString &role);

} // namespace cotacao::server
