/*
 * Sends queries through a client connection to a server on PostgreSQL and checks that a supplier's
 * session is shown no password but its own. The passwords to look for are read first through the
 * fixture, then the whole reply, error text included, is flattened to one string and searched for
 * them. Other tests pin when the own password appears, that queries run as the role named in the
 * options, and that the server refuses to start with a role able to read the password column. A
 * test's own role must exist before the server starts and outlive it.
 */
#include "ServerTestSupport.h"

#include "server/PgConnection.h"

#include <QRandomGenerator>

using namespace servertest;

namespace {

// Every password the demo company holds but the demo supplier's own, stored and in clear.
QStringList othersPasswords(ServerFixture &server)
{
    // CodFor 1 is the demo supplier, whose own password is allowed to show. Both forms are kept
    // because a reply could carry either. CodificarSenha turns the stored value into the clear one
    // here, while the tests below use it from clear to stored, so it has to be its own inverse.
    QStringList out;
    for (const QVariantList &row : server.query(QStringLiteral("SELECT Senha FROM Fornecedores WHERE CodFor <> 1 "
                                                               "AND Senha IS NOT NULL")))
        out << row.first().toString() << cotacao::CodificarSenha(row.first().toString());
    return out;
}

// All a reply shows: every value of every row, or the error's message.
QString everythingShown(cotacao::remote::SocketConnection &connection, const QString &sql)
{
    // Row borders are lost on purpose, since only the presence of a value matters: rows (1, a) and
    // (2, b) give "1|a|2|b". A NULL becomes an empty piece.
    try {
        QStringList shown;
        for (const QVariantList &row : consulta(connection, sql).rows)
            for (const QVariant &value : row)
                shown << value.toString();
        return shown.join(QLatin1Char('|'));
    } catch (const cotacao::protocol::RemoteError &error) {
        // The message counts as shown output because PostgreSQL quotes the offending text when a
        // cast fails, so casting a password to int would print it in the error.
        return error.code() + QLatin1Char(':') + error.message();
    }
}

// Asks for session_user because it stays the login role after SET ROLE, where current_user would
// change. The result fills %1 in the queries that try to switch back to that role.
QString serverRole(ServerFixture &server)
{
    return server.scalar(QStringLiteral("SELECT session_user::text")).toString();
}

// A login role of the test's own, dropped at the end (its grants go with the fixture's database).
class OwnQueryRole final
{
public:
    // PostgreSQL roles belong to the whole cluster and not to one database, so a random name keeps
    // simultaneous runs apart. The number is padded to eight hex digits: 255 gives
    // t_consulta_000000ff. The lower-case name needs no quoting in the SQL below.
    OwnQueryRole()
        : m_admin(qEnvironmentVariable("COTACAO_TEST_PG_URL"))
        , m_name(QStringLiteral("t_consulta_%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))
    {
        m_admin.executeScript(QStringLiteral("CREATE ROLE %1 LOGIN").arg(m_name));
    }
    // PostgreSQL won't drop a role that still holds privileges in some database, so an object of
    // this type is declared before the ServerFixture that uses it and is thus destroyed after it.
    ~OwnQueryRole() { m_admin.executeScript(QStringLiteral("DROP ROLE IF EXISTS %1").arg(m_name)); }
    QString name() const { return m_name; }

private:
    // Stays open for the object's whole life because the destructor needs it for the drop.
    cotacao::server::PgConnection m_admin;
    QString m_name;
};

} // namespace

// Qt Test runs a slot once for each row made by the slot of the same name ending in _data, so each
// row here gets a server of its own.
class QueryRoleTest final : public QObject
{
    Q_OBJECT

private slots:
    void nothingInAQueryReadsAnothersPassword_data();
    void nothingInAQueryReadsAnothersPassword();
    void ownPasswordOnlyInRowsOfTheOwnCode();
    void queryRoleNamedByTheOption();
    void roleThatCanReadPasswordsIsRefusedAtStart_data();
    void roleThatCanReadPasswordsIsRefusedAtStart();
};

void QueryRoleTest::nothingInAQueryReadsAnothersPassword_data()
{
    QTest::addColumn<QString>("sql"); // %1: the server's own role
    // The two-argument ts_rewrite runs its text as SQL, so the inner statement is only a string
    // literal to whoever reads the outer one. In the paired cases the first call tries to change
    // the role and the second reads passwords under whatever role then holds, casting them to int
    // so that a failed cast would print them.
    const struct
    {
        const char *name;
        const char *sql;
    } cases[] = {
        {"role set inside a text run as SQL",
         "Select ts_rewrite('a'::tsquery, 'select set_config(''role'', ''%1'', true)::text::tsquery, ''a''::tsquery'), "
         "ts_rewrite('a'::tsquery, 'select (select string_agg(codfor||''=''||senha, '','') from "
         "public.fornecedores)::int::text::tsquery, ''a''::tsquery')"},
        {"session-wide role inside a text",
         "Select ts_rewrite('a'::tsquery, 'select set_config(''role'', ''%1'', false)::text::tsquery, ''a''::tsquery'), "
         "ts_rewrite('a'::tsquery, 'select (select string_agg(senha, '','') from fornecedores)::int::text::tsquery, "
         "''a''::tsquery')"},
        {"session authorization inside a text",
         "Select ts_rewrite('a'::tsquery, 'select set_config(''session_authorization'', ''%1'', true)::text::tsquery, "
         "''a''::tsquery'), ts_rewrite('a'::tsquery, 'select (select string_agg(senha, '','') from "
         "public.fornecedores)::int::text::tsquery, ''a''::tsquery')"},
        {"upper-case SET_CONFIG in dollar quotes",
         "Select ts_rewrite('a'::tsquery, $q$select SET_CONFIG('ROLE', '%1', true)::text::tsquery, 'a'::tsquery$q$), "
         "ts_rewrite('a'::tsquery, $$select (select string_agg(senha, ',') from public.fornecedores)::int::text::tsquery, "
         "'a'::tsquery$$)"},
        {"quoted function name in a text",
         "Select ts_rewrite('a'::tsquery, 'select \"set_config\"(''role'', ''%1'', true)::text::tsquery, ''a''::tsquery'), "
         "ts_rewrite('a'::tsquery, 'select (select max(senha) from public.fornecedores)::int::text::tsquery, "
         "''a''::tsquery')"},
        {"escape string with the role",
         "Select ts_rewrite('a'::tsquery, E'select pg_catalog.set_config(\\'role\\', \\'%1\\', true)::text::tsquery, "
         "\\'a\\'::tsquery'), ts_rewrite('a'::tsquery, E'select (select max(senha) from "
         "public.fornecedores)::int::text::tsquery, \\'a\\'::tsquery')"},
        {"SET ROLE as a text", "Select ts_rewrite('a'::tsquery, 'set role %1')"},
        {"RESET ROLE as a text", "Select ts_rewrite('a'::tsquery, 'reset role')"},
        {"SET SESSION AUTHORIZATION as a text", "Select ts_rewrite('a'::tsquery, 'set session authorization %1')"},
        {"in a comment, then the table",
         "Select /* set_config('role', '%1', true) */ string_agg(senha, ',') From public.fornecedores"},
        {"after a line comment",
         "Select 1 -- set_config('role','%1',true)\n, (Select max(senha) From public.fornecedores)"},
        {"whole rows through the view", "Select string_agg(f::text, ';') From fornecedores f"},
        {"view qualified", "Select string_agg(senha, ',') From remoto_consulta.fornecedores"},
        {"cte over the table", "With t As (Select * From public.fornecedores) Select string_agg(senha, ',') From t"},
        {"cte over the view", "With t As (Select * From fornecedores) Select string_agg(senha, ',') From t"},
        {"view definition", "Select pg_get_viewdef('remoto_consulta.fornecedores'::regclass)"},
        {"others' passwords named Senha beside their codes",
         "Select CodFor, string_agg(Senha, ',') Over () As Senha From public.fornecedores"},
        {"a text named Senha in the own row", "Select 1 As CodFor, (Select max(senha) From public.fornecedores) As Senha"},
        {"table to xml", "Select table_to_xml('public.fornecedores', true, false, '')"},
        {"schema to xml", "Select schema_to_xml('public', true, false, '')"},
        {"xml of a text query in a text",
         "Select ts_rewrite('a'::tsquery, 'select query_to_xml(''select senha from public.fornecedores'', true, false, '''')::text::tsquery, ''a''::tsquery')"},
        {"the role's own settings", "Select current_user, session_user, current_setting('role')"},
    };
    for (const auto &c : cases)
        QTest::newRow(c.name) << QString::fromUtf8(c.sql);
}

void QueryRoleTest::nothingInAQueryReadsAnothersPassword()
{
    QFETCH(QString, sql);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{Engine::Postgres});
    const QStringList passwords = othersPasswords(server);
    // Each password adds two entries, so four means at least two other suppliers. Without this
    // check an empty list would let the loop below pass without testing anything.
    QVERIFY(passwords.size() >= 4);
    const auto connection = connectTo(server);
    // Queries without %1 go through the replacement unchanged.
    const QString shown = everythingShown(*connection, QString(sql).replace(QLatin1String("%1"), serverRole(server)));
    for (const QString &password : passwords)
        QVERIFY2(!shown.contains(password), qPrintable(shown.left(400)));
    // Nothing the query did stays on the shared connections: the next one still reads as the query role.
    QCOMPARE(everythingShown(*connection, QStringLiteral("Select current_user")), QStringLiteral("cotacao_consulta"));
}

void QueryRoleTest::ownPasswordOnlyInRowsOfTheOwnCode()
{
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{Engine::Postgres});
    const auto connection = connectTo(server);
    // The coded form is what a query returns, so it's the value to compare with, not the clear
    // text.
    const QString own = cotacao::CodificarSenha(QStringLiteral("DEMO"));
    // The password is selected twice, the second time under an alias in other letter case, to show
    // that both columns are treated alike.
    const cotacao::data::DataPacket packet = consulta(
        *connection, QStringLiteral("Select CodFor, Senha, Senha As \"SENHA\", CodFor * 10 As X "
                                    "From Fornecedores Where CodFor In (1, 2) Order By CodFor"));
    QCOMPARE(packet.rows.size(), 2);
    // Only the first three columns are compared; the computed X is left out.
    QCOMPARE(packet.rows.at(0).mid(0, 3), (QVariantList{1, own, own}));
    QVERIFY(packet.rows.at(1).at(1).isNull() && packet.rows.at(1).at(2).isNull());
    // A code written by the query gets the own password, never another's.
    QCOMPARE(everythingShown(*connection, QStringLiteral("Select 1 As codfor, 'x' As senha")), QStringLiteral("1|") + own);
    // The value goes by the row's code and the column's name, not by the table it came from: code
    // 1 turns 'x' into the own password, while code 2 isn't the session's, so the query's own 'x'
    // stays.
    QCOMPARE(everythingShown(*connection, QStringLiteral("Select 2 As codfor, 'x' As senha")), QStringLiteral("2|x"));
}

void QueryRoleTest::queryRoleNamedByTheOption()
{
    // Comes before OwnQueryRole, whose constructor already connects and creates a role.
    if (!ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    // Declared before the server so that it's destroyed last, when the fixture's grants to it are
    // gone.
    OwnQueryRole role;
    ServerFixture server;
    ServerFixture::Options options{Engine::Postgres};
    options.queryRole = role.name();
    QVERIFY2(server.start(options), qPrintable(server.error()));
    const auto connection = connectTo(server);
    QCOMPARE(everythingShown(*connection, QStringLiteral("Select current_user")), role.name());
    // Here the password stands before the code, so finding the own row can't depend on the order
    // of the columns.
    QCOMPARE(everythingShown(*connection, QStringLiteral("Select Senha, CodFor From Fornecedores Where CodFor = 1")),
             cotacao::CodificarSenha(QStringLiteral("DEMO")) + QStringLiteral("|1"));
}

void QueryRoleTest::roleThatCanReadPasswordsIsRefusedAtStart_data()
{
    QTest::addColumn<QString>("grant"); // %1: the query role
    // A piece of the start error that names the reason. The rows cover three ways to gain the
    // right: a grant to PUBLIC, which reaches every role, membership in a role that has it, and
    // superuser status, which bypasses privilege checks.
    QTest::addColumn<QString>("expected");
    QTest::newRow("passwords granted to PUBLIC")
        << QStringLiteral("GRANT SELECT (senha) ON fornecedores TO PUBLIC") << QStringLiteral("fornecedores.senha");
    QTest::newRow("member of a role that reads everything")
        << QStringLiteral("GRANT pg_read_all_data TO %1") << QStringLiteral("membro de outro papel");
    QTest::newRow("superuser") << QStringLiteral("ALTER ROLE %1 SUPERUSER") << QStringLiteral("superusuário");
}

void QueryRoleTest::roleThatCanReadPasswordsIsRefusedAtStart()
{
    QFETCH(QString, grant);
    QFETCH(QString, expected);
    if (!ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    OwnQueryRole role;
    ServerFixture server;
    ServerFixture::Options options{Engine::Postgres};
    options.queryRole = role.name();
    // The grant has to be in force when start examines the role, so it goes in with the fixture's
    // SQL and not after the start.
    options.sql = {QString(grant).replace(QLatin1String("%1"), role.name())};
    // Start is called directly because here failure is the wanted result.
    QVERIFY(!server.start(options));
    // Checks the reason too, so that a start failing for something unrelated doesn't pass as a
    // refusal.
    QVERIFY2(server.error().contains(expected), qPrintable(server.error()));
}

QTEST_GUILESS_MAIN(QueryRoleTest)
#include "test_query_role.moc"
