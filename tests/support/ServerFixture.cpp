/*
 * Runs the server program as a child process on a prepared database, and keeps a direct connection
 * to that database for exec, query and scalar. start creates the database, seeds it through this
 * connection, and then launch starts the process and polls its log for the port and the
 * certificate fingerprint. When start fails, m_error holds the reason, followed by the server log
 * if there is one. restart goes through launch again without creating or seeding anything.
 */
#include "ServerFixture.h"

#include "TemporaryKnownServers.h"
#include "remote/KnownServers.h"

#include "server/DemoData.h"
#include "server/PgConnection.h"
#include "server/Schema.h"
#include "server/SqliteConnection.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <csignal>

namespace cotacao::testsupport {

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;

QString adminUrl()
{
    return qEnvironmentVariable("COTACAO_TEST_PG_URL");
}

QString withDatabase(const QString &url, const QString &name)
{
    // Only the path is replaced, so user, host, port and options of the admin URL carry over: path
    // /postgres with name t_1 becomes /t_1.
    QUrl parsed(url);
    parsed.setPath(QLatin1Char('/') + name);
    return parsed.toString();
}

} // namespace

ServerFixture::ServerFixture() = default;

ServerFixture::~ServerFixture()
{
    stop();
    // The server ends first, then the fixture's own session closes, and only then does a separate
    // admin session drop the database, because PostgreSQL refuses to drop the one a session is
    // connected to.
    m_connection.reset();
    if (!m_pgName.isEmpty()) {
        // An exception must not leave a destructor, so a failed drop is swallowed and the database
        // stays behind.
        try {
            server::PgConnection admin(adminUrl());
            admin.executeScript(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgName));
        } catch (...) {
        }
    }
}

bool ServerFixture::postgresAvailable()
{
    return !adminUrl().isEmpty();
}

QString ServerFixture::postgresSkipReason()
{
    return QStringLiteral("COTACAO_TEST_PG_URL is not set: PostgreSQL case skipped (./test starts a server and sets it)");
}

QString ServerFixture::serverProgram()
{
    return qEnvironmentVariable("COTACAO_BIN_DIR") + QStringLiteral("/cotacao-server");
}

QString ServerFixture::demoCnpj()
{
    return QString::fromLatin1(server::kDemoCnpj);
}

QString ServerFixture::demoPassword()
{
    return QString::fromLatin1(server::kDemoPassword);
}

int ServerFixture::demoCodFor()
{
    return server::kDemoCodFor;
}

QString ServerFixture::endereco() const
{
    return QStringLiteral("%1:%2").arg(host()).arg(m_port);
}

bool ServerFixture::fail(const QString &message)
{
    m_error = message;
    const QString text = log();
    if (!text.isEmpty())
        m_error += QStringLiteral("\nserver log:\n") + text;
    return false;
}

server::SqlConnection &ServerFixture::connection()
{
    // Opened on first use and then kept, so seeding and later queries share one session.
    // createDatabase must have set m_database before.
    if (!m_connection) {
        if (m_options.engine == Engine::Postgres)
            m_connection = std::make_unique<server::PgConnection>(m_database);
        else
            m_connection = std::make_unique<server::SqliteConnection>(m_database,
                                                                      server::SqliteConnection::Mode::ReadWriteCreate);
    }
    return *m_connection;
}

bool ServerFixture::start(Engine engine)
{
    Options options;
    options.engine = engine;
    return start(options);
}

bool ServerFixture::start(const Options &options)
{
    m_options = options;
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    m_logPath = m_dir.filePath(QStringLiteral("server.log"));
    // The two steps fail either through fail() or by throwing cotacao::Error; both ways end as
    // false with a message.
    try {
        if (!createDatabase() || !seedDatabase())
            return false;
    } catch (const Error &error) {
        return fail(QStringLiteral("preparing the database: ") + error.message());
    }
    return launch();
}

bool ServerFixture::createDatabase()
{
    if (m_options.engine == Engine::Sqlite) {
        const QDir folder(m_options.directory.isEmpty() ? m_dir.path() : m_options.directory);
        m_database = folder.filePath(QStringLiteral("cotacao.db"));
        return true;
    }
    if (!postgresAvailable())
        return fail(postgresSkipReason());
    // The random name lets several fixtures share one PostgreSQL server. It is padded to 16 hex
    // digits, so 255 gives t_00000000000000ff, and needs no quoting in SQL. Being set before
    // CREATE, it makes the destructor try the drop even if creation fails.
    m_pgName = QStringLiteral("t_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    server::PgConnection admin(adminUrl());
    admin.executeScript(QStringLiteral("CREATE DATABASE %1").arg(m_pgName));
    m_database = withDatabase(adminUrl(), m_pgName);
    return true;
}

bool ServerFixture::seedDatabase()
{
    server::SqlConnection &db = connection();
    if (m_options.seed == Seed::Demo)
        server::initDemoDatabase(db);
    else if (m_options.seed == Seed::Schema)
        server::createReferenceSchema(db);
    // Run after the seed and in list order, so these scripts can use its tables and rows.
    for (const QString &sql : std::as_const(m_options.sql))
        db.executeScript(sql);
    // The server opens the file itself; this connection stays for exec() and query().
    return true;
}

bool ServerFixture::launch()
{
    m_process = std::make_unique<QProcess>();
    m_process->setStandardErrorFile(m_logPath, QIODevice::Append);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // Port 0 lets the system pick a free port, which is why the real one has to be read from the
    // log.
    QStringList arguments{QStringLiteral("--database"), m_database, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:0")};
    if (m_options.seed == Seed::Demo)
        arguments << QStringLiteral("--init-demo");
    if (m_options.readTimeoutSeconds > 0)
        arguments << QStringLiteral("--read-timeout") << QString::number(m_options.readTimeoutSeconds);
    // The same database URL with just the user name exchanged.
    if (!m_options.queryRole.isEmpty()) {
        QUrl url(m_database);
        url.setUserName(m_options.queryRole);
        arguments << QStringLiteral("--query-database") << url.toString();
    }
    // A test that passes any --tls- option settles the server's identity itself, so the default
    // folder is not added.
    const bool ownIdentity = std::any_of(m_options.arguments.cbegin(), m_options.arguments.cend(),
                                         [](const QString &a) { return a.startsWith(QLatin1String("--tls-")); });
    if (!ownIdentity && !m_options.tlsBesideDatabase)
        arguments << QStringLiteral("--tls-dir") << tlsDirectory();
    arguments << m_options.arguments;
    // The log is appended to across launches. Reading from this offset keeps a restart from
    // matching the port line of the earlier run.
    const qint64 logStart = QFile(m_logPath).size();
    m_process->start(serverProgram(), arguments);
    if (!m_process->waitForStarted(kStartTimeoutMs))
        return fail(QStringLiteral("cannot start %1: %2").arg(serverProgram(), m_process->errorString()));

    static const QRegularExpression listening(QStringLiteral("listening on [^\\s]*:(\\d+)"));
    static const QRegularExpression identity(QStringLiteral("identity SHA-256 ([0-9A-F:]+)"));
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        QFile file(m_logPath);
        if (file.open(QIODevice::ReadOnly)) {
            file.seek(logStart);
            const QString text = QString::fromUtf8(file.readAll());
            const QRegularExpressionMatch match = listening.match(text);
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                // Relies on the identity line being in the log by the time the listening line is;
                // without a match the fingerprint is empty.
                m_fingerprint = identity.match(text).captured(1);
                if (m_options.pinned) {
                    // The pin is stored under endereco(), so m_port must be set by now, and each
                    // launch pins again because its port may differ.
                    useTemporaryKnownServers();
                    remote::KnownServers().pin(endereco(), m_fingerprint);
                }
                return true;
            }
        }
        // The 20 ms wait is also the pause between two looks at the log, and it notices an early
        // exit without using up the 30 s.
        if (m_process->state() == QProcess::NotRunning || m_process->waitForFinished(20))
            return fail(QStringLiteral("the server ended at its start (exit code %1)").arg(m_process->exitCode()));
    }
    return fail(QStringLiteral("the server did not report its port in time"));
}

QString ServerFixture::tlsDirectory() const
{
    return m_dir.filePath(QStringLiteral("tls"));
}

bool ServerFixture::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 ServerFixture::processId() const
{
    return isRunning() ? m_process->processId() : 0;
}

bool ServerFixture::stop()
{
    // A server that is not running counts as stopped, whatever its exit code was, so a second
    // stop() does no harm.
    if (!isRunning())
        return true;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    // After SIGTERM only a normal exit with code 0 gives true; a server still running after 30 s
    // is killed and gives false.
    if (!m_process->waitForFinished(kStopTimeoutMs)) {
        kill();
        return false;
    }
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

void ServerFixture::kill()
{
    if (!isRunning())
        return;
    m_process->kill(); // SIGKILL
    m_process->waitForFinished(kStopTimeoutMs);
}

bool ServerFixture::restart()
{
    // The result of stop() is ignored, so this also works after kill(). Callers must read
    // endereco() again, as the port may have changed.
    stop();
    m_options.sql.clear();
    return launch();
}

QString ServerFixture::log() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void ServerFixture::exec(const QString &sql, const QVariantList &params)
{
    // Without parameters the text runs as a script, the same way as the seed scripts.
    if (params.isEmpty())
        connection().executeScript(sql);
    else
        connection().execute(sql, params);
}

QList<QVariantList> ServerFixture::query(const QString &sql, const QVariantList &params)
{
    return connection().query(sql, params).rows;
}

QVariant ServerFixture::scalar(const QString &sql, const QVariantList &params)
{
    const QList<QVariantList> rows = query(sql, params);
    // No row gives an invalid QVariant, so a test need not check the row count first.
    return rows.isEmpty() || rows.first().isEmpty() ? QVariant() : rows.first().first();
}

} // namespace cotacao::testsupport
