/*
 * Copies a SQLite database into a new file and checks the result. The unsuitable cases are refused
 * before anything is written, then VACUUM INTO makes the copy, and a fresh read-only connection
 * checks it.
 */
#include "SqliteBackup.h"

#include "Backend.h"
#include "SqliteConnection.h"

#include <QFile>
#include <QFileInfo>

namespace cotacao::server {

namespace {

void refuseUnsuitable(const QString &database, const QString &copy)
{
    if (isPostgresUrl(database))
        throw Error(QStringLiteral("--backup-to copia bancos SQLite. Para o PostgreSQL, use o pg_dump, que lê "
                                   "um retrato consistente sem parar o servidor: pg_dump -Fc -f copia.dump URL"));
    if (!QFileInfo::exists(database))
        throw Error(QStringLiteral("O banco de dados %1 não existe.").arg(database));
    if (QFileInfo::exists(copy))
        throw Error(QStringLiteral("A cópia %1 já existe; indique um arquivo novo.").arg(copy));
}

void checkWhole(const QString &copy)
{
    SqliteConnection check(copy, SqliteConnection::Mode::ReadOnly);
    const SqlRows rows = check.query(QStringLiteral("PRAGMA integrity_check"));
    // A sound database gives the single row "ok"; otherwise the rows describe problems, and the
    // message quotes the first. Three rows are thus reported as 3 problems.
    if (rows.rows.size() != 1 || rows.rows.first().first().toString() != QLatin1String("ok"))
        throw Error(QStringLiteral("A cópia %1 não passou na verificação de integridade (%2 problema(s)): %3")
                        .arg(copy)
                        .arg(rows.rows.size())
                        .arg(rows.rows.value(0).value(0).toString()));
}

} // namespace

void backupSqlite(const QString &database, const QString &copy)
{
    // Must stay ahead of the try block: the handler there deletes the copy, which would destroy a
    // file that existed before.
    refuseUnsuitable(database, copy);
    try {
        // One read transaction: in WAL mode it sees one snapshot and never holds the writer up,
        // where a stepped backup would start over at every write.
        SqliteConnection source(database, SqliteConnection::Mode::ReadWrite);
        source.execute(QStringLiteral("VACUUM INTO $1"), {copy});
    } catch (const Error &error) {
        // Drops whatever a failed copy left, so the same path can be used again. A copy that fails
        // checkWhole() is kept.
        QFile::remove(copy);
        throw Error(QStringLiteral("Não foi possível copiar %1 para %2: %3").arg(database, copy, error.message()));
    }
    checkWhole(copy);
}

} // namespace cotacao::server
