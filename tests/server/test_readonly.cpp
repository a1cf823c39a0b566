/*
 * Sends queries to a server on SQLite and on PostgreSQL and checks what a client may do with them.
 * Forbidden statements must be refused with a fixed code and leave the database as it was, reading
 * queries must return exact values, and other suppliers' passwords must read as NULL or have the
 * query refused. Each test takes its rows from a table of cases crossed with the engines they
 * apply to, and starts a new server for each row. The query under test goes through the client
 * connection, while the data before and after a refusal is read through the fixture.
 */
#include "ServerTestSupport.h"

#include "data/Senha.h"

using namespace servertest;

namespace {

// Says which engines a case is meant for, since some syntax exists in one only and some results
// differ.
enum class Only { Both, Sqlite, Postgres };

bool applies(Only only, Engine engine)
{
    // Past Both, two yes-or-no answers are compared: Only::Postgres with Engine::Postgres is false
    // == false, so it applies, while with Engine::Sqlite it's false == true and doesn't. This
    // holds only as long as there are two engines.
    return only == Only::Both || (only == Only::Sqlite) == (engine == Engine::Sqlite);
}

// Stands in an expected list where values would be, so that one table can describe both results
// and refusals. A query returning this very text would look the same, which is why the error's
// code is checked as well.
const QString kRefused = QStringLiteral("REFUSED");

// The first column of every row as text, "<null>" for NULL.
QStringList firstColumn(const cotacao::data::DataPacket &packet)
{
    // A packet without rows gives an empty list, which some cases expect. Marking NULL keeps it
    // apart from empty text, as QVariant's toString gives an empty string for both.
    QStringList out;
    for (const QVariantList &row : packet.rows)
        out.append(row.first().isNull() ? QStringLiteral("<null>") : row.first().toString());
    return out;
}

// What an attempt gives: the first column of its rows, or REFUSED with the error's code.
QStringList outcome(cotacao::remote::SocketConnection &connection, const QString &sql, QString *code)
{
    // Writes the code only when the server answers with an error, so the caller's string stays
    // empty after a query that passed. The pointer must not be null.
    try {
        return firstColumn(consulta(connection, sql));
    } catch (const cotacao::protocol::RemoteError &error) {
        *code = error.code();
        return {kRefused};
    }
}

// Values that would move if a refused statement had run after all: the name by the update after a
// CTE, the row count by the insert, the deletes and the writing function, the table count by
// create, drop and select into, and the price by the update without a condition.
struct Canary
{
    QString empresa;
    qint64 configRows = 0;
    qint64 tables = 0;
    double preco = 0;
};

Canary readCanary(ServerFixture &server)
{
    Canary c;
    c.empresa = server.scalar(QStringLiteral("SELECT Empresa FROM Config WHERE CodEmpresa = 1")).toString();
    c.configRows = server.scalar(QStringLiteral("SELECT COUNT(*) FROM Config")).toLongLong();
    // The PostgreSQL count takes ordinary permanent tables, system catalogs included, and leaves
    // out temporary ones; the SQLite count takes all schema objects, such as indexes and views.
    // The number itself means little, so it's only compared before and after.
    c.tables = server
                   .scalar(server.engine() == Engine::Postgres ? QStringLiteral(
                               "SELECT COUNT(*) FROM pg_class WHERE relkind = 'r' AND relpersistence = 'p'")
                                                               : QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))
                   .toLongLong();
    // The update case sets every price to 1, so a single known row is enough to notice it.
    c.preco = server
                  .scalar(
                      QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = 9002 AND CodPro = 103"))
                  .toDouble();
    return c;
}

// A function that writes, for "a SELECT that writes" on PostgreSQL.
const QString kWritingFunction = QStringLiteral(
    "CREATE FUNCTION grava_config() RETURNS integer AS $$ INSERT INTO Config VALUES (77, 'x') RETURNING 1 $$ LANGUAGE sql");

} // namespace

// The slots ending in _data build the tables of cases; a row's tag starts with the engine, so a
// failure names both engine and case.
class ReadOnlyTest final : public QObject
{
    Q_OBJECT

private slots:
    void statementsThatWriteAreRefused_data();
    void statementsThatWriteAreRefused();
    void readingQueriesPass_data();
    void readingQueriesPass();
    void passwordsOfOthersReadAsNull_data();
    void passwordsOfOthersReadAsNull();
};

void ReadOnlyTest::statementsThatWriteAreRefused_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("sql");
    const struct
    {
        const char *name;
        Only only;
        // Several PostgreSQL cases reach the same function by another spelling: a quoted name is
        // still set_config, and in the U& form \0073 stands for its first letter. Matching the
        // plain word in the text wouldn't be enough.
        const char *sql;
    } cases[] = {
        {"insert", Only::Both, "Insert Into Config (CodEmpresa, Empresa) Values (2, 'Outra')"},
        {"update", Only::Both, "Update CotacaoFornecedorProd Set Preco = 1"},
        {"delete", Only::Both, "Delete From Config"},
        {"drop", Only::Both, "Drop Table Config"},
        {"create", Only::Both, "Create Table Intrusa (a integer)"},
        {"select then delete", Only::Both, "Select 1; Delete From Config"},
        {"two selects", Only::Both, "Select 1 As A; Select 2 As B"},
        {"delete after comment", Only::Both, "/* consulta */ Delete From Config"},
        {"empty", Only::Both, "  -- nada  "},
        {"cte with update", Only::Both, "With x As (Select 1) Update Config Set Empresa = 'x'"},
        {"explain", Only::Both, "Explain Select * From Config"},
        {"pragma", Only::Sqlite, "PRAGMA writable_schema = 1"},
        {"pragma read", Only::Sqlite, "PRAGMA table_info(Config)"},
        {"pragma function", Only::Sqlite, "Select * From pragma_table_info('Config')"},
        {"attach", Only::Sqlite, "ATTACH DATABASE '/tmp/cotacao-intrusa.db' AS intrusa"},
        {"vacuum into", Only::Sqlite, "VACUUM INTO '/tmp/cotacao-copia.db'"},
        {"load extension", Only::Sqlite, "Select load_extension('/tmp/nada.so')"},
        {"tag table", Only::Sqlite, "Select * From RemotoAplicacoes"},
        {"cte with delete", Only::Postgres, "With d As (Delete From Config Returning *) Select * From d"},
        {"select for update", Only::Postgres, "Select * From Config For Update"},
        {"select into", Only::Postgres, "Select * Into Intrusa From Config"},
        {"writing function", Only::Postgres, "Select grava_config()"},
        {"set_config role", Only::Postgres, "Select set_config('role', 'postgres', false)"},
        {"quoted set_config", Only::Postgres, "Select \"set_config\"('search_path', 'public', false)"},
        {"query_to_xml", Only::Postgres, "Select query_to_xml('delete from config', true, true, '')"},
        {"advisory lock", Only::Postgres, "Select pg_advisory_lock(4419444, 1)"},
        {"read server file", Only::Postgres, "Select pg_read_file('/etc/hostname')"},
        {"tag table pg", Only::Postgres, "Select * From RemotoAplicacoes"},
        {"unicode escape", Only::Postgres, "Select U&\"\\0073et_config\"('role', 'postgres', false)"},
    };
    // The engine is part of the row's tag, so a case meant for both engines gives two distinct
    // rows.
    for (Engine engine : {Engine::Sqlite, Engine::Postgres})
        for (const auto &c : cases)
            if (applies(c.only, engine))
                QTest::addRow("%s/%s", engineName(engine), c.name) << engine << QString::fromUtf8(c.sql);
}

void ReadOnlyTest::statementsThatWriteAreRefused()
{
    QFETCH(Engine, engine);
    QFETCH(QString, sql);
    ServerFixture server;
    ServerFixture::Options options{.engine = engine};
    // The function has to exist for "Select grava_config()" to be a valid call; otherwise the
    // query could fail just for naming something unknown. Its syntax is PostgreSQL's, so SQLite
    // doesn't get it.
    if (engine == Engine::Postgres)
        options.sql = {kWritingFunction};
    SERVERTEST_START(server, options);
    // Taken before the client sends anything, so a difference later can only come from the query
    // under test.
    const Canary before = readCanary(server);
    const auto connection = connectTo(server);
    QString code;
    QString message;
    code = errorCodeOf([&] { consulta(*connection, sql); }, &message);
    // Requires the exact code, so an ordinary database error, such as a syntax error, doesn't
    // count as a refusal.
    QVERIFY2(code == QLatin1String("refused"), qPrintable(code + QLatin1String(": ") + message));
    QVERIFY2(message.startsWith(QLatin1String("Comando recusado")), qPrintable(message));

    // A refusal alone doesn't prove that nothing ran, since a statement could take effect and then
    // be reported as refused.
    const Canary after = readCanary(server);
    QCOMPARE(after.empresa, before.empresa);
    QCOMPARE(after.configRows, before.configRows);
    QCOMPARE(after.tables, before.tables);
    QCOMPARE(after.preco, before.preco);
    // The session goes on.
    QCOMPARE(consulta(*connection, QStringLiteral("Select Empresa From Config")).rows.size(), 1);
}

void ReadOnlyTest::readingQueriesPass_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected");
    // Most cases hold a semicolon or a forbidden word inside a string, comment or quoted name,
    // where it's only data. They guard against a check so strict that it rejects harmless queries.
    const struct
    {
        const char *name;
        Only only;
        // The escape-string case reaches the server as E'\';drop', where \' is a quote inside the
        // string, so the value is ';drop and nothing follows it. In the nested-comment case
        // PostgreSQL lets comments nest, so the inner end mark doesn't close the outer comment.
        const char *sql;
        QStringList expected;
    } cases[] = {
        {"trailing semicolons", Only::Both, "Select Empresa From Config;;", {QStringLiteral("Auto Peças Sant'Ana Ltda.")}},
        {"keywords in strings",
         Only::Both,
         "Select 'a;b; delete from Config' As T",
         {QStringLiteral("a;b; delete from Config")}},
        {"semicolon in comments", Only::Both, "/* ; drop */ Select 'x' As T -- ; delete", {QStringLiteral("x")}},
        {"quoted alias with a semicolon",
         Only::Both,
         "Select Empresa As \"Nome; da empresa\" From Config",
         {QStringLiteral("Auto Peças Sant'Ana Ltda.")}},
        {"recursive cte",
         Only::Both,
         "With Recursive n(i) As (Select 1 Union All Select i + 1 From n Where i < 3) Select i From n",
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}},
        {"bracketed name", Only::Sqlite, "Select [Empresa] From Config", {QStringLiteral("Auto Peças Sant'Ana Ltda.")}},
        {"dollar quotes", Only::Postgres, "Select $q$;delete from config$q$ As T", {QStringLiteral(";delete from config")}},
        {"escape string", Only::Postgres, "Select E'\\';drop' As T", {QStringLiteral("';drop")}},
        {"nested comments", Only::Postgres, "Select 'x' As T /* a /* ; */ ; set_config( */", {QStringLiteral("x")}},
        {"function named in a string", Only::Postgres, "Select 'set_config(x)' As T", {QStringLiteral("set_config(x)")}},
    };
    for (Engine engine : {Engine::Sqlite, Engine::Postgres})
        for (const auto &c : cases)
            if (applies(c.only, engine))
                QTest::addRow("%s/%s", engineName(engine), c.name) << engine << QString::fromUtf8(c.sql) << c.expected;
}

void ReadOnlyTest::readingQueriesPass()
{
    QFETCH(Engine, engine);
    QFETCH(QString, sql);
    QFETCH(QStringList, expected);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    // Compares values and not just success, so a query altered on its way to the database would
    // show.
    QCOMPARE(firstColumn(consulta(*connection, sql)), expected);
}

void ReadOnlyTest::passwordsOfOthersReadAsNull_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected"); // REFUSED: the query is refused as a whole
    // Queries return the coded form, so the expected value is coded too.
    const QString own = cotacao::CodificarSenha(QStringLiteral("DEMO"));
    const QString null = QStringLiteral("<null>");
    // The engines reach the goal differently. SQLite shows the own password even when the code
    // isn't selected and counts it as one non-null value; PostgreSQL gives NULL without the code
    // column and counts none. Hence the pairs of cases with the same name, one for each engine.
    const struct
    {
        const char *name;
        Only only;
        const char *sql;
        // An empty list means that no row came back: a NULL password never satisfies Like, so
        // filtering can't reveal others' passwords. Naming the base table gives NULL on SQLite,
        // even for the own row, but a refusal on PostgreSQL.
        QStringList expected;
    } cases[] = {
        {"own row", Only::Both, "Select Senha, CodFor From Fornecedores Where CodFor = 1", {own}},
        {"own row without its code", Only::Sqlite, "Select Senha From Fornecedores Where CodFor = 1", {own}},
        {"own row without its code", Only::Postgres, "Select Senha From Fornecedores Where CodFor = 1", {null}},
        {"other row", Only::Both, "Select Senha From Fornecedores Where CodFor = 2", {null}},
        {"alias", Only::Both, "Select F.Senha From Fornecedores F Where F.CodFor = 3", {null}},
        {"count of passwords",
         Only::Sqlite,
         "Select Count(*) From Fornecedores Where Senha Is Not Null",
         {QStringLiteral("1")}},
        {"count of passwords",
         Only::Postgres,
         "Select Count(*) From Fornecedores Where Senha Is Not Null",
         {QStringLiteral("0")}},
        {"filter on a password", Only::Both, "Select CodFor From Fornecedores Where Senha Like '_N%'", {}},
        {"subquery", Only::Both, "Select (Select Senha From Fornecedores Where CodFor = 2) As S", {null}},
        {"union",
         Only::Both,
         "Select Senha, CodFor From Fornecedores Where CodFor = 1 Union All Select Senha, CodFor From Fornecedores "
         "Where CodFor = 2",
         {own, null}},
        {"cte", Only::Both, "With X As (Select * From Fornecedores) Select Senha From X Where CodFor = 2", {null}},
        {"derived table", Only::Both, "Select Senha From (Select * From Fornecedores) T Where CodFor = 4", {null}},
        {"listing join",
         Only::Both,
         "Select F.Senha From CotacaoFornecedor C Inner Join Fornecedores F On C.CodFor = F.CodFor Where C.CodCotacao = 9101",
         {null}},
        {"main qualified", Only::Sqlite, "Select Senha From main.Fornecedores Where CodFor = 2", {null}},
        {"main qualified own", Only::Sqlite, "Select Senha From main.Fornecedores Where CodFor = 1", {null}},
        {"cte shadowing the view",
         Only::Sqlite,
         "With Fornecedores As (Select * From main.Fornecedores) Select Senha From Fornecedores Where CodFor = 2",
         {null}},
        {"subquery alias named like the view",
         Only::Sqlite,
         "Select Senha From (Select * From main.Fornecedores) Fornecedores Where CodFor = 2",
         {null}},
        {"temp table", Only::Sqlite, "Select Senha From temp.RemotoSenhaPropria", {own}},
        {"schema qualified", Only::Postgres, "Select Senha From public.Fornecedores Where CodFor = 2", {kRefused}},
        {"quoted schema", Only::Postgres, "Select senha From \"public\".\"fornecedores\" Where codfor = 2", {kRefused}},
        {"whole row", Only::Postgres, "Select F::text From public.Fornecedores F Where CodFor = 2", {kRefused}},
        {"view by name", Only::Postgres, "Select senha, codfor From remoto_consulta.fornecedores Where codfor = 2", {null}},
        {"table to xml", Only::Postgres, "Select table_to_xml('public.fornecedores', true, false, '')", {kRefused}},
        {"cte over the table",
         Only::Postgres,
         "With fornecedores As (Select * From public.fornecedores) Select senha From fornecedores Where codfor = 2",
         {kRefused}},
    };
    for (Engine engine : {Engine::Sqlite, Engine::Postgres})
        for (const auto &c : cases)
            if (applies(c.only, engine))
                QTest::addRow("%s/%s", engineName(engine), c.name) << engine << QString::fromUtf8(c.sql) << c.expected;
}

void ReadOnlyTest::passwordsOfOthersReadAsNull()
{
    QFETCH(Engine, engine);
    QFETCH(QString, sql);
    QFETCH(QStringList, expected);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    QString code;
    // A refused query gives a list holding just the marker, so values and refusals go through the
    // same comparison.
    QCOMPARE(outcome(*connection, sql, &code), expected);
    // When rows are expected there's no code to check, as outcome leaves it empty.
    if (expected == QStringList{kRefused})
        QCOMPARE(code, QStringLiteral("refused"));

    // Another supplier's session sees its own password, and not the demo supplier's.
    const auto other = connectTo(server, QStringLiteral("45789123000191"), QStringLiteral("PAUL24"));
    // The same server now answers a second login while the first connection is still open. Rows
    // come in code order, so the NULL is the demo supplier's and the password belongs to code 2:
    // what shows depends on the session, not on the server. CodFor is selected because PostgreSQL
    // needs it to show the own password.
    QCOMPARE(firstColumn(consulta(*other, QStringLiteral("Select Senha, CodFor From Fornecedores Where CodFor In (1, 2) "
                                                         "Order By CodFor"))),
             (QStringList{QStringLiteral("<null>"), cotacao::CodificarSenha(QStringLiteral("PAUL24"))}));
}

QTEST_GUILESS_MAIN(ReadOnlyTest)
#include "test_readonly.moc"
