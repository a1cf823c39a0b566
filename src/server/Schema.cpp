/*
 * Creates and inspects the database tables on either engine, SQLite or PostgreSQL. One list of
 * CREATE TABLE texts with markers serves both: the engine decides what the markers become, and the
 * table names are cut out of the same texts, so the list of names cannot drift from the tables
 * created. The apply tag table is kept apart from that list; ensureApplyTagTable makes it, or
 * rebuilds it from its older layout, in a transaction of its own. createReferenceSchema opens none
 * and leaves that to its caller.
 */
#include "Schema.h"

#include "ApplyTags.h"

namespace cotacao::server {

namespace {

// The type names put in place of %1 and %2 in kTables.
struct Types
{
    const char *integer;
    const char *real;
};

// PostgreSQL has no type called DOUBLE, while SQLite gives a column REAL affinity when its type
// contains DOUB. INTEGER suits both, and SQLite needs exactly that word to make a single-column
// primary key the rowid itself.
Types typesFor(Engine engine)
{
    if (engine == Engine::Postgres)
        return {"INTEGER", "DOUBLE PRECISION"};
    return {"INTEGER", "DOUBLE"};
}

// %1 integer type, %2 floating point type, %3 "WITHOUT ROWID" on SQLite.
const char *const kTables[] = {
    "CREATE TABLE Config (CodEmpresa %1 NOT NULL PRIMARY KEY, Empresa VARCHAR(50))",
    "CREATE TABLE Fornecedores (CodFor %1 NOT NULL PRIMARY KEY, NomeFor VARCHAR(60), "
    "CnpjFor VARCHAR(14), Senha VARCHAR(6))",
    "CREATE TABLE PedidoDeCompra (CodPedCompra %1 NOT NULL PRIMARY KEY, CodEmpresa %1, "
    "Observacao VARCHAR(200))",
    "CREATE TABLE PedidodeCompraItens (CodPedCompra %1 NOT NULL, Seq %1 NOT NULL, CodPro %1, "
    "Qtde %1, Cotar VARCHAR(1), PRIMARY KEY (CodPedCompra, Seq))",
    "CREATE TABLE ListaCompras (CodPub %1 NOT NULL, Seq %1 NOT NULL, CodPro %1, Qtd %1, "
    "PRIMARY KEY (CodPub, Seq))",
    "CREATE TABLE Produtos (CodPro %1 NOT NULL PRIMARY KEY, CodProFabr VARCHAR(20), CodFabr %1, "
    "CodDescPro %1, GrupoSim %1, CNA VARCHAR(20))",
    "CREATE TABLE Fabricantes (CodFabr %1 NOT NULL PRIMARY KEY, DesFabr VARCHAR(40))",
    "CREATE TABLE DescProd (CodDescPro %1 NOT NULL PRIMARY KEY, DescDescPro VARCHAR(40))",
    "CREATE TABLE Similares (CodPro %1, CodSim VARCHAR(20), CodFabr %1, Cotar VARCHAR(1), "
    "GrupoSim %1)",
    "CREATE TABLE CotacaoFornecedor (CodCotacao %1 NOT NULL PRIMARY KEY, CodFor %1, CodEmpresa %1, "
    "CodPedCompra %1 NULL, CodPub %1 NULL, Status %1, Observacao VARCHAR(200))",
    "CREATE TABLE CotacaoFornecedorProd (CodCotacao %1 NOT NULL, CodPro %1 NOT NULL, Qtd %1, "
    "Preco %2, Observacao VARCHAR(200), PRIMARY KEY (CodCotacao, CodPro))%3",
    "CREATE TABLE CotacaoOferta (CodCotacao %1 NOT NULL, CodPro %1 NOT NULL, CodOferta %1 NOT NULL, "
    "CodProFabr VARCHAR(20), Fabricante VARCHAR(40), Valor %2, Estoque %2 NULL, "
    "PRIMARY KEY (CodCotacao, CodPro, CodOferta))%3",
};

// These texts hold no markers and run as they stand on both engines, after the tables they name
// exist.
const char *const kIndexes[] = {
    "CREATE INDEX IX_Fornecedores_CnpjFor ON Fornecedores (CnpjFor)",
    "CREATE INDEX IX_Similares_CodPro ON Similares (CodPro)",
    "CREATE INDEX IX_CotacaoFornecedor_CodFor ON CotacaoFornecedor (CodFor)",
    "CREATE INDEX IX_CotacaoFornecedor_CodPedCompra ON CotacaoFornecedor (CodPedCompra)",
    "CREATE INDEX IX_CotacaoFornecedor_CodPub ON CotacaoFornecedor (CodPub)",
};

// Takes the third word, counted from 0 as number 2: "CREATE TABLE Config (CodEmpresa ..." gives
// "Config". Each text in kTables therefore needs single spaces up to the name and a space before
// the parenthesis.
QString tableName(const char *ddl)
{
    return QString::fromLatin1(ddl).section(QLatin1Char(' '), 2, 2);
}

} // namespace

QStringList referenceTables()
{
    QStringList names;
    for (const char *ddl : kTables)
        names.append(tableName(ddl));
    return names;
}

bool tableExists(SqlConnection &connection, const QString &name)
{
    // to_regclass gives one row whatever the name, holding null when there is no such relation, so
    // first() has a row to read and a missing table raises no error. The name is lowered because
    // unquoted identifiers are stored that way.
    if (connection.engine() == Engine::Postgres)
        return !connection.query(QStringLiteral("SELECT to_regclass($1)::text"), {name.toLower()})
                    .rows.first()
                    .first()
                    .isNull();
    // SQLite keeps the case a name was created with but compares names without it, hence lower()
    // on both sides.
    return !connection
                .query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                      "AND lower(name) = lower($1)"),
                       {name})
                .rows.isEmpty();
}

QStringList existingReferenceTables(SqlConnection &connection)
{
    QStringList found;
    for (const QString &name : referenceTables())
        if (tableExists(connection, name))
            found.append(name);
    return found;
}

// Fails on the first table that exists already, since no statement says IF NOT EXISTS. Run it
// inside a transaction, as initEmptySchema does, or a failure halfway leaves the tables made so
// far.
void createReferenceSchema(SqlConnection &connection)
{
    const Types types = typesFor(connection.engine());
    const QString withoutRowid = connection.engine() == Engine::Sqlite ? QStringLiteral(" WITHOUT ROWID") : QString();
    // replace() leaves a text without the marker as it is, which matters because Config has only
    // %1. For CotacaoOferta on PostgreSQL, "Valor %2" becomes "Valor DOUBLE PRECISION" and %3
    // disappears.
    for (const char *ddl : kTables)
        connection.executeScript(QString::fromLatin1(ddl)
                                     .replace(QLatin1String("%1"), QLatin1String(types.integer))
                                     .replace(QLatin1String("%2"), QLatin1String(types.real))
                                     .replace(QLatin1String("%3"), withoutRowid));
    for (const char *ddl : kIndexes)
        connection.executeScript(QString::fromLatin1(ddl));
}

namespace {

// The presence of this index also tells the present table layout from the older one, so a new name
// here would send existing tables through the migration.
const char kApplyTagSeqIndex[] = "IX_RemotoAplicacoes_Seq";

bool indexExists(SqlConnection &connection, const QString &name)
{
    // An index is a relation in PostgreSQL too, so to_regclass finds it just as it finds a table.
    if (connection.engine() == Engine::Postgres)
        return !connection.query(QStringLiteral("SELECT to_regclass($1)::text"), {name.toLower()})
                    .rows.first()
                    .first()
                    .isNull();
    return !connection
                .query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND lower(name) = lower($1)"),
                       {name})
                .rows.isEmpty();
}

// One row per remembered tag, found by its key; the index on Seq finds the newest and the
// oldest of the supplier's.
void createApplyTagTable(SqlConnection &connection, const QString &name)
{
    connection.command(
        QStringLiteral("CREATE TABLE %1 (CodFor INTEGER NOT NULL, Tag VARCHAR(32) NOT NULL, "
                       "Seq BIGINT NOT NULL, Resultado TEXT NOT NULL, PRIMARY KEY (CodFor, Tag))%2")
            .arg(name, connection.engine() == Engine::Sqlite ? QStringLiteral(" WITHOUT ROWID") : QString()));
    connection.command(QStringLiteral("CREATE INDEX %1 ON %2 (CodFor, Seq)").arg(QLatin1String(kApplyTagSeqIndex), name));
}

// Earlier servers keyed the table by (CodFor, Seq) alone, so a lookup read all of a supplier's
// tags; its latest tags move to the new table, and a retry sent across the upgrade still finds
// its first answer.
void migrateApplyTagTable(SqlConnection &connection)
{
    const QString table = QLatin1String(kApplyTagTable);
    const QString old = table + QStringLiteral("Anterior");
    // Renaming, copying and dropping commit together; both engines roll back table changes as
    // well, so a failure leaves the old table under its own name.
    inTransaction(connection, QStringLiteral("BEGIN"), [&] {
        connection.command(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(table, old));
        createApplyTagTable(connection, table);
        // With 100 tags kept and a newest Seq of 500, a supplier's rows 401 to 500 are copied. The
        // old key allowed one tag under two Seq values, which the new key does not, so ON CONFLICT
        // skips the repeated row instead of failing. SQLite also needs the WHERE here to tell ON
        // CONFLICT from the ON of a join.
        connection.execute(QStringLiteral("INSERT INTO %1 (CodFor, Tag, Seq, Resultado) "
                                          "SELECT a.CodFor, a.Tag, a.Seq, a.Resultado FROM %2 a "
                                          "WHERE a.Seq > (SELECT max(b.Seq) FROM %2 b WHERE b.CodFor = a.CodFor) - %3 "
                                          "ON CONFLICT DO NOTHING")
                               .arg(table, old)
                               .arg(kTagsKeptPerSupplier));
        connection.command(QStringLiteral("DROP TABLE %1").arg(old));
    });
}

} // namespace

// A missing table is created, one without the Seq index is migrated, and one with it is left
// alone, so repeated calls change nothing further.
void ensureApplyTagTable(SqlConnection &connection)
{
    const QString table = QLatin1String(kApplyTagTable);
    if (!tableExists(connection, table))
        inTransaction(connection, QStringLiteral("BEGIN"), [&] { createApplyTagTable(connection, table); });
    else if (!indexExists(connection, QLatin1String(kApplyTagSeqIndex)))
        migrateApplyTagTable(connection);
}

} // namespace cotacao::server
