/*
 * Opens the database named by a URL or a file path and creates the reference schema in it, unless
 * one of its tables is there already.
 */
#include "SchemaInit.h"

#include "Backend.h"
#include "PgConnection.h"
#include "Schema.h"
#include "SqliteConnection.h"

#include <memory>

namespace cotacao::server {

namespace {

std::unique_ptr<SqlConnection> openForSchema(const QString &database)
{
    // Only the SQLite branch can bring a database into being: its mode creates a missing file.
    if (isPostgresUrl(database))
        return std::make_unique<PgConnection>(database);
    return std::make_unique<SqliteConnection>(database, SqliteConnection::Mode::ReadWriteCreate);
}

} // namespace

void initEmptySchema(const QString &database)
{
    const std::unique_ptr<SqlConnection> connection = openForSchema(database);
    // One transaction: the check and the tables, so a second administrator cannot slip between.
    inTransaction(*connection, QStringLiteral("BEGIN"), [&] {
        // Only the reference names are looked for, so other tables do not stop the creation. The
        // throw comes before the first CREATE.
        const QStringList present = existingReferenceTables(*connection);
        if (!present.isEmpty())
            throw Error(QStringLiteral("O banco de dados já tem as tabelas %1; o esquema só é criado num "
                                       "banco vazio. Nada foi alterado.")
                            .arg(present.join(QStringLiteral(", "))));
        createReferenceSchema(*connection);
    });
}

} // namespace cotacao::server
