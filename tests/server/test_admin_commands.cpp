// The administrator's commands of the server: --version, --init-schema on both engines, and
// --config with its faults and the command line winning over it.

#include "ServerTestSupport.h"

#include "data/Version.h"
#include "server/ConfigFile.h"
#include "server/PgConnection.h"
#include "server/Schema.h"
#include "server/ServerOptions.h"
#include "server/SqliteConnection.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

using namespace servertest;
using cotacao::server::PgConnection;
using cotacao::server::SqlConnection;
using cotacao::server::SqliteConnection;

namespace {

// An empty database of the engine for one test: a file name in a temporary folder, or a fresh
// PostgreSQL database dropped at the end.
class EmptyDatabase final
{
public:
    // For SQLite only a path is chosen here; the file appears when the server or connection()
    // first opens it. The early return leaves m_pgName empty, and the other members test that to
    // tell the two engines apart.
    explicit EmptyDatabase(Engine engine)
    {
        if (engine == Engine::Sqlite) {
            m_name = m_dir.filePath(QStringLiteral("vazio.db"));
            return;
        }
        // The random number is padded to 16 hexadecimal digits (255 gives t_00000000000000ff), so
        // runs sharing one PostgreSQL server do not collide. Lower case and a leading letter let
        // the name stand unquoted in the SQL.
        m_pgName = QStringLiteral("t_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        PgConnection(adminUrl()).executeScript(QStringLiteral("CREATE DATABASE %1").arg(m_pgName));
        QUrl url(adminUrl());
        // Only the path of the administrator's address is replaced, since in a PostgreSQL URL it
        // names the database; host, user and options stay as they are.
        url.setPath(QLatin1Char('/') + m_pgName);
        m_name = url.toString();
    }
    ~EmptyDatabase()
    {
        // The test's own connection must go before the DROP, as members are otherwise destroyed
        // only after this body. FORCE ends sessions that others still hold, which would make
        // PostgreSQL refuse the drop.
        m_connection.reset();
        if (!m_pgName.isEmpty())
            PgConnection(adminUrl()).executeScript(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgName));
    }
    QString name() const { return m_name; }
    SqlConnection &connection()
    {
        // Opened at the first call and then kept, so a test can let the server reach the database
        // before this process does. Opening an SQLite name earlier would already create the file.
        if (!m_connection) {
            if (m_pgName.isEmpty())
                m_connection = std::make_unique<SqliteConnection>(m_name, SqliteConnection::Mode::ReadWriteCreate);
            else
                m_connection = std::make_unique<PgConnection>(m_name);
        }
        return *m_connection;
    }
    // A result without rows reads as 0 instead of failing, so an expected 0 means something only
    // for queries that always give a row, such as count(*).
    int scalar(const QString &sql) { return connection().query(sql).rows.value(0).value(0).toInt(); }

private:
    static QString adminUrl() { return qEnvironmentVariable("COTACAO_TEST_PG_URL"); }
    QTemporaryDir m_dir;
    QString m_name;
    QString m_pgName;
    std::unique_ptr<SqlConnection> m_connection;
};

// Truncate makes a second call in the same folder replace the earlier text, because the file name
// is fixed.
QString writeFile(const QTemporaryDir &dir, const QString &text)
{
    const QString path = dir.filePath(QStringLiteral("cotacao-server.conf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    return path;
}

// Takes the arguments through both steps, merging the file and then parsing, so a fault of either
// comes back as its message. An empty string means that nothing was thrown; exceptions that are
// not a cotacao::Error pass through.
QString errorOf(const QStringList &arguments)
{
    try {
        cotacao::server::parseServerOptions(cotacao::server::argumentsWithConfigFile(arguments));
    } catch (const cotacao::Error &error) {
        return error.message();
    }
    return QString();
}

} // namespace

class AdminCommandsTest final : public QObject
{
    Q_OBJECT

private slots:
    void versionComesFirst();
    void initSchemaMakesTheEmptySchema_data();
    void initSchemaMakesTheEmptySchema();
    void initSchemaLeavesADatabaseWithTablesAlone_data();
    void initSchemaLeavesADatabaseWithTablesAlone();
    void configFileFaultsNameTheirLine_data();
    void configFileFaultsNameTheirLine();
    void commandLineWinsOverTheConfigFile();
    void serverReadsItsDatabaseFromTheConfigFile();
};

void AdminCommandsTest::versionComesFirst()
{
    // Even with nothing else usable on the line.
    const ServerRun run = runServer({QStringLiteral("--porta"), QStringLiteral("--version")});
    // --porta is not an option the parser knows (configFileFaultsNameTheirLine expects it
    // refused), so exit code 0 shows that --version is answered before the rest of the line is
    // judged.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("cotacao-server %1\n").arg(QLatin1String(cotacao::kVersion)));
}

void AdminCommandsTest::initSchemaMakesTheEmptySchema_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

void AdminCommandsTest::initSchemaMakesTheEmptySchema()
{
    QFETCH(Engine, engine);
    // The check must come before EmptyDatabase is built, because its constructor already connects
    // to PostgreSQL to create the database.
    if (engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    EmptyDatabase database(engine);
    const ServerRun run = runServer({QStringLiteral("--database"), database.name(), QStringLiteral("--init-schema")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(cotacao::server::existingReferenceTables(database.connection()), cotacao::server::referenceTables());
    for (const QString &table : cotacao::server::referenceTables())
        QCOMPARE(database.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)), 0);
    // An underscore in LIKE matches any character, so it is escaped. SQLite has no default escape
    // character and needs the ESCAPE clause; PostgreSQL takes the backslash by default and folds
    // unquoted names to lower case, hence ix.
    const QString indexes =
        engine == Engine::Sqlite
            ? QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'IX\\_%' ESCAPE '\\'")
            : QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname LIKE 'ix\\_%'");
    QCOMPARE(database.scalar(indexes), 5);

    // A second time, the tables are there: refused.
    const ServerRun again = runServer({QStringLiteral("--database"), database.name(), QStringLiteral("--init-schema")});
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains(QStringLiteral("já tem as tabelas")), qPrintable(again.err));
}

void AdminCommandsTest::initSchemaLeavesADatabaseWithTablesAlone_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

void AdminCommandsTest::initSchemaLeavesADatabaseWithTablesAlone()
{
    QFETCH(Engine, engine);
    if (engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    EmptyDatabase database(engine);
    // One table of the set is enough for a refusal. Its single row lets the checks below notice if
    // the table were emptied or made again.
    database.connection().executeScript(QStringLiteral("CREATE TABLE Fabricantes (CodFabr INTEGER, DesFabr VARCHAR(40));"
                                                       "INSERT INTO Fabricantes VALUES (7, 'Própria')"));
    const ServerRun run = runServer({QStringLiteral("--database"), database.name(), QStringLiteral("--init-schema")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Fabricantes")), qPrintable(run.err));
    // The list must hold this one table and no other, so a refused run may not leave part of the
    // schema behind.
    QCOMPARE(cotacao::server::existingReferenceTables(database.connection()), QStringList{QStringLiteral("Fabricantes")});
    QCOMPARE(database.scalar(QStringLiteral("SELECT count(*) FROM Fabricantes WHERE CodFabr = 7")), 1);
}

void AdminCommandsTest::configFileFaultsNameTheirLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString head = QStringLiteral("# servidor da empresa\n\ndatabase = /var/lib/x.db\n");
    QTest::newRow("no equals sign") << head + QStringLiteral("listen 127.0.0.1:211\n")
                                    << QStringLiteral("linha 4: esperado nome = valor");
    QTest::newRow("written as an option") << head + QStringLiteral("--listen = :211\n")
                                          << QStringLiteral("linha 4: esperado");
    QTest::newRow("unknown option") << head + QStringLiteral("porta = 211\n")
                                    << QStringLiteral("linha 4: Opção desconhecida: --porta");
    QTest::newRow("bad value") << head + QStringLiteral("max-sessions = muitas # comentário\n")
                               << QStringLiteral("linha 4: Valor inválido para --max-sessions: muitas");
    QTest::newRow("switch with a value") << QStringLiteral("log-requests = sempre\n")
                                         << QStringLiteral("linha 1: log-requests leva true ou false");
    QTest::newRow("nested config") << QStringLiteral("config = outro.conf\n") << QStringLiteral("linha 1: config");
}

void AdminCommandsTest::configFileFaultsNameTheirLine()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = writeFile(dir, text);
    const QString error = errorOf({QStringLiteral("--config"), path});
    // Only the start is compared, so a row may give just the first words of its message, after the
    // file's path.
    QVERIFY2(error.startsWith(path + QStringLiteral(", ") + message), qPrintable(error));
}

void AdminCommandsTest::commandLineWinsOverTheConfigFile()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("database = arquivo.db\n"
                                                       "  max-sessions = 5   # poucas\n"
                                                       "read-timeout = 2\n"
                                                       "log-requests = true\n"
                                                       "init-demo = false\n"
                                                       "tls-dir = /srv/cotacao/tls\n"));
    // --max-sessions stands before --config here, so its 7 must win over the file's 5 by its
    // source and not by coming later.
    const cotacao::server::ServerOptions options = cotacao::server::parseServerOptions(
        cotacao::server::argumentsWithConfigFile(
            {QStringLiteral("--max-sessions"), QStringLiteral("7"), QStringLiteral("--config"), path}));
    QCOMPARE(options.maxSessions, 7);
    QCOMPARE(options.backend.database, QStringLiteral("arquivo.db"));
    // The file gives seconds and the option holds milliseconds: 2 becomes 2000.
    QCOMPARE(options.readTimeoutMs, 2000);
    QVERIFY(options.logRequests);
    QVERIFY(!options.backend.initDemo);
    QCOMPARE(options.tls.directory, QStringLiteral("/srv/cotacao/tls"));
}

void AdminCommandsTest::serverReadsItsDatabaseFromTheConfigFile()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("novo.db"));
    // The command line names neither a database nor --init-schema, so novo.db can exist afterwards
    // only if both were taken from the file.
    const QString path = writeFile(dir, QStringLiteral("database = %1\ninit-schema = true\n").arg(database));
    const ServerRun run = runServer({QStringLiteral("--config"), path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(QFile::exists(database));
    const ServerRun bad = runServer({QStringLiteral("--config"), writeFile(dir, QStringLiteral("\n\nmax-frame = 0\n"))});
    QCOMPARE(bad.exitCode, 1);
    QVERIFY2(bad.err.contains(QStringLiteral("linha 3")), qPrintable(bad.err));
}

// The guiless main needs no display. The moc output is included after it because the class with
// Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(AdminCommandsTest)
#include "test_admin_commands.moc"
