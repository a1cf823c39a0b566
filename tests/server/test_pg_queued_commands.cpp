#include "ServerFixture.h"
#include "server/PgConnection.h"

#include <QTest>

using cotacao::server::PgConnection;
using cotacao::server::SqlError;
using cotacao::testsupport::ServerFixture;

namespace {

// How the statement after the queued commands is sent: each way must carry them.
enum class Path { Prepared, Script, Once };

void runInsert(PgConnection &db, Path path, int n)
{
    switch (path) {
    case Path::Prepared:
        db.execute(QStringLiteral("INSERT INTO probe (n) VALUES ($1)"), {n});
        break;
    case Path::Script:
        db.executeScript(QStringLiteral("INSERT INTO probe (n) VALUES (%1)").arg(n));
        break;
    case Path::Once:
        db.queryOnce(QStringLiteral("INSERT INTO probe (n) VALUES (%1) RETURNING n").arg(n));
        break;
    }
}

qint64 probeRows(PgConnection &db)
{
    return db.query(QStringLiteral("SELECT count(*) FROM probe")).rows.first().first().toLongLong();
}

} // namespace

class PgQueuedCommandsTest final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void queuedCommandsRunBeforeTheNextStatement_data();
    void queuedCommandsRunBeforeTheNextStatement();
    void aQueuedFailureStopsTheNextStatement_data();
    void aQueuedFailureStopsTheNextStatement();

private:
    void addPathRows();
};

void PgQueuedCommandsTest::init()
{
    if (!ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
}

void PgQueuedCommandsTest::addPathRows()
{
    QTest::addColumn<Path>("path");
    QTest::newRow("prepared statement") << Path::Prepared;
    QTest::newRow("script") << Path::Script;
    QTest::newRow("statement sent once") << Path::Once;
}

void PgQueuedCommandsTest::queuedCommandsRunBeforeTheNextStatement_data()
{
    addPathRows();
}

// The transaction begun and the row written by queued commands are there, in order, when the
// statement they went with has run: a rollback takes them all back, a commit keeps them.
void PgQueuedCommandsTest::queuedCommandsRunBeforeTheNextStatement()
{
    QFETCH(Path, path);
    PgConnection db(qEnvironmentVariable("COTACAO_TEST_PG_URL"));
    db.executeScript(QStringLiteral("CREATE TEMP TABLE probe (n integer)"));
    for (const bool keep : {false, true}) {
        db.queueCommand(QStringLiteral("BEGIN"));
        db.queueCommand(QStringLiteral("INSERT INTO probe (n) VALUES (1)"));
        runInsert(db, path, 2);
        db.command(keep ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
        QCOMPARE(probeRows(db), keep ? 2 : 0);
    }
    QCOMPARE(db.query(QStringLiteral("SELECT min(n), max(n) FROM probe")).rows.first(),
             QVariantList({qint64(1), qint64(2)}));
}

void PgQueuedCommandsTest::aQueuedFailureStopsTheNextStatement_data()
{
    addPathRows();
}

// A queued command that fails is reported by the statement it went with, which then does not
// run; the connection serves on once the transaction is rolled back.
void PgQueuedCommandsTest::aQueuedFailureStopsTheNextStatement()
{
    QFETCH(Path, path);
    PgConnection db(qEnvironmentVariable("COTACAO_TEST_PG_URL"));
    db.executeScript(QStringLiteral("CREATE TEMP TABLE probe (n integer)"));
    db.queueCommand(QStringLiteral("BEGIN"));
    db.queueCommand(QStringLiteral("SELECT 1 / 0"));
    try {
        runInsert(db, path, 2);
        QFAIL("the queued command's failure was not reported");
    } catch (const SqlError &error) {
        QVERIFY2(error.message().contains(QLatin1String("division by zero")), qPrintable(error.message()));
    }
    db.command(QStringLiteral("ROLLBACK"));
    QCOMPARE(probeRows(db), 0);
    runInsert(db, path, 3);
    QCOMPARE(probeRows(db), 1);
}

QTEST_GUILESS_MAIN(PgQueuedCommandsTest)
#include "test_pg_queued_commands.moc"
