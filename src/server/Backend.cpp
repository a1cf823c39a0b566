/*
 * Chooses the database engine from the form of the configured name, and checks that a database
 * holds the tables the server works with.
 */
#include "Backend.h"

#include "Packets.h"
#include "PgBackend.h"
#include "Schema.h"
#include "SqliteBackend.h"

namespace cotacao::server {

bool isPostgresUrl(const QString &database)
{
    // The match is case-sensitive, and whatever fails it, an empty name included, goes to the
    // SQLite backend.
    return database.startsWith(QLatin1String("postgresql://")) || database.startsWith(QLatin1String("postgres://"));
}

void requireServedTables(SqlConnection &db)
{
    static const char *const served[] = {"Config",        "Fornecedores", "CotacaoFornecedor", "CotacaoFornecedorProd",
                                         "CotacaoOferta", "Produtos",     "DescProd",          "Fabricantes"};
    QStringList missing;
    // Goes through the whole list before throwing, so that one error names all the missing tables
    // at once.
    for (const char *name : served)
        if (!tableExists(db, QLatin1String(name)))
            missing.append(QLatin1String(name));
    if (!missing.isEmpty())
        throw Error(QStringLiteral("O banco de dados não tem as tabelas %1. Para criar um banco de "
                                   "demonstração, use --init-demo num banco vazio.")
                        .arg(missing.join(QStringLiteral(", "))));
}

std::unique_ptr<Backend> openBackend(const BackendOptions &options)
{
    if (isPostgresUrl(options.database))
        return std::make_unique<PgBackend>(options);
    return std::make_unique<SqliteBackend>(options);
}

} // namespace cotacao::server
