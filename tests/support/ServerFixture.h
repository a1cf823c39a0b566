#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace cotacao::server {
class SqlConnection;
}

namespace cotacao::testsupport {

// A real cotacao-server for one test, on a free loopback port over a database of its own.
//
//   ServerFixture server;
//   QVERIFY2(server.start(), qPrintable(server.error()));           // SQLite, demo company
//   connection.setEndereco(server.endereco());                       // "127.0.0.1:PORT"
//   connection.setCredentials(ServerFixture::demoCnpj(), ServerFixture::demoPassword());
//
// For PostgreSQL: options.engine = Engine::Postgres; start() then creates a fresh database in
// the server named by COTACAO_TEST_PG_URL (which ./test exports) and drops it in the destructor.
// Without the variable start() fails: call QSKIP first when postgresAvailable() is false.
// The server keeps its TLS key in the fixture's folder (tlsDirectory()), unless the arguments
// name other files; fingerprint() is the one it printed at its start. Unless told otherwise,
// start() pins it at endereco() in the program's known servers, kept in a temporary
// folder of the test process (useTemporaryKnownServers()).
// The server runs as a separate process (COTACAO_BIN_DIR/cotacao-server); its log goes to a
// file, read with log(). The destructor stops it (SIGTERM) and removes the database.
class ServerFixture final
{
public:
    enum class Engine { Sqlite, Postgres };
    enum class Seed {
        Demo,   // the demo company (the server's --init-demo)
        Schema, // the empty reference tables
        None,   // nothing: the test's SQL makes what it needs
    };
    // Every member has its initializer, so Options{.engine = e} sets the others to their
    // defaults without a warning.
    struct Options
    {
        Engine engine = Engine::Sqlite;
        Seed seed = Seed::Demo;
        QStringList sql{};              // run on the database, in order, after the seed and before the start
        QStringList arguments{};        // more command-line arguments for the server
        double readTimeoutSeconds = 0;  // > 0: the server's --read-timeout
        QString directory{};            // SQLite: the folder of the database file; empty: a temporary one
        QString queryRole{};            // PostgreSQL: --query-database names this login role; empty: the default
        bool tlsBesideDatabase = false; // SQLite: the server's own default place for its key, not the fixture's
        bool pinned = true;             // its key pinned at endereco() for the program (in a temporary config folder)
    };

    ServerFixture();
    ~ServerFixture();
    ServerFixture(const ServerFixture &) = delete;
    ServerFixture &operator=(const ServerFixture &) = delete;

    // Prepares the database and starts the server; false (with error()) on any failure.
    bool start(const Options &options);
    bool start(Engine engine = Engine::Sqlite);
    // Stops with SIGTERM and waits; false when it did not end cleanly in time.
    bool stop();
    // Ends the process at once with SIGKILL (a crash, a power cut as far as the process knows).
    void kill();
    // Starts the server again over the same database (after stop() or kill()).
    bool restart();

    bool isRunning() const;
    qint64 processId() const; // the server process, for its memory figures; 0 when not running
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString endereco() const;                             // host:port, as a client directory entry holds it
    QString database() const { return m_database; }       // the file name or the postgresql:// URL
    QString fingerprint() const { return m_fingerprint; } // of the server's key, as it printed it
    QString tlsDirectory() const;                         // where it keeps its key, unless given others
    Engine engine() const { return m_options.engine; }
    QString error() const { return m_error; }
    QString log() const; // the server's stderr so far

    // SQL run on the database directly, beside the server ($1, $2, ... bound from params).
    void exec(const QString &sql, const QVariantList &params = {});
    QList<QVariantList> query(const QString &sql, const QVariantList &params = {});
    QVariant scalar(const QString &sql, const QVariantList &params = {});

    static bool postgresAvailable();
    static QString postgresSkipReason();
    static QString serverProgram();
    static QString demoCnpj();     // 14 digits
    static QString demoPassword(); // in clear
    static int demoCodFor();

private:
    bool createDatabase();
    bool seedDatabase();
    bool launch();
    bool fail(const QString &message);
    server::SqlConnection &connection();

    Options m_options;
    QTemporaryDir m_dir;
    QString m_database;
    QString m_pgName; // the PostgreSQL database created for this fixture
    QString m_logPath;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<server::SqlConnection> m_connection;
    quint16 m_port = 0;
    QString m_fingerprint;
    QString m_error;
};

} // namespace cotacao::testsupport
