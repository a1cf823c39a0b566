// PostgreSQL restarted under a running cotacao-server (a PostgreSQL server of the test's own):
// a query and an apply in flight fail with a clear message, the apply is not half done and waits
// in the program's change log, the server stays up, and the next connection works (and saves
// what waited).

#include "FaultSupport.h"
#include "PgCluster.h"
#include "server/PgConnection.h"

#include <QDeadlineTimer>
#include <QThread>

#include <future>
#include <thread>

using namespace cotacao;
using namespace cotacao::faults;

namespace {

constexpr int kLockedItem = 116;

// Waits until the database shows a backend of the given kind (by pg_stat_activity).
bool waitForBackend(server::PgConnection &db, const QString &condition)
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const QVariant count = db.query(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE %1").arg(condition))
                                   .rows.value(0)
                                   .value(0);
        if (count.toInt() > 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

class TestPostgresRestart final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void callsInFlightFailAndTheServerGoesOn();

private:
    PgCluster m_cluster;
    QByteArray m_previousUrl;
};

void TestPostgresRestart::initTestCase()
{
    if (!m_cluster.start())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server of our own: ") + m_cluster.error()));
    // The fixture creates its database in the server this variable names.
    m_previousUrl = qgetenv("COTACAO_TEST_PG_URL");
    qputenv("COTACAO_TEST_PG_URL", m_cluster.url().toUtf8());
}

void TestPostgresRestart::cleanupTestCase()
{
    qputenv("COTACAO_TEST_PG_URL", m_previousUrl);
    m_cluster.stop();
}

void TestPostgresRestart::callsInFlightFailAndTheServerGoesOn()
{
    ServerFixture server;
    QVERIFY2(server.start(ServerFixture::Engine::Postgres), qPrintable(server.error()));
    const QString endereco = server.endereco();
    // A program connected all along, with nothing in flight.
    Program idle(endereco);
    idle.openQuotation();

    // A query in flight, on a program connection of its own.
    std::future<QString> query = std::async(std::launch::async, [endereco] {
        Program program(endereco);
        program.sckCompras.open();
        return errorOf([&] {
            program.provider.getRecords(QStringLiteral("dspConsultas"), QStringLiteral("Select pg_sleep(60) As Espera"),
                                        {});
        });
    });
    // An apply in flight: it waits for a row the test holds locked.
    server::PgConnection locker(server.database());
    locker.executeScript(
        QStringLiteral("BEGIN; SELECT * FROM CotacaoFornecedorProd WHERE CodCotacao = %1 AND CodPro = %2 FOR UPDATE")
            .arg(kCotacao)
            .arg(kLockedItem));
    // Sockets belong to the thread that opens them: this program connects on the worker thread
    // and leaves its socket closed there; the test thread connects it again afterwards.
    Program saver(endereco);
    std::future<QString> apply = std::async(std::launch::async, [&saver] {
        const QString opening = errorOf([&] {
            saver.openQuotation();
            saver.postPrice(kLockedItem, 44.4);
        });
        const QString message = opening.isEmpty() ? errorOf([&] { saver.cdsCotacao.applyUpdates(0); })
                                                  : QStringLiteral("opening failed: ") + opening;
        saver.sckCompras.close();
        return message;
    });
    {
        server::PgConnection watcher(server.database());
        QVERIFY(waitForBackend(watcher, QStringLiteral("state = 'active' AND query LIKE '%pg_sleep(60)%'")));
        QVERIFY(waitForBackend(watcher, QStringLiteral("wait_event_type = 'Lock'")));
    }

    QVERIFY2(m_cluster.restart(), qPrintable(m_cluster.error()));

    QCOMPARE(query.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const QString queryMessage = query.get();
    const QString lost = QStringLiteral("perdeu a conexão com o banco de dados");
    QVERIFY2(queryMessage.contains(lost), qPrintable(QStringLiteral("query: ") + queryMessage));
    QCOMPARE(apply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const QString applyMessage = apply.get();
    QVERIFY2(applyMessage.contains(lost), qPrintable(QStringLiteral("apply: ") + applyMessage));
    QCOMPARE(saver.cdsCotacao.changeCount(), 1);
    QVERIFY(server.isRunning());

    server::PgConnection check(server.database());
    const auto price = [&] {
        return check
            .query(QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = $1 AND CodPro = $2"),
                   {kCotacao, kLockedItem})
            .rows.value(0)
            .value(0)
            .toDouble();
    };
    QVERIFY(price() != 44.4);

    // The next connection works, and saves what waited in the change log.
    saver.sckCompras.open();
    QCOMPARE(saver.cdsCotacao.applyUpdates(0), 0);
    QCOMPARE(saver.cdsCotacao.changeCount(), 0);
    QCOMPARE(price(), 44.4);
    Program next(endereco);
    next.openQuotation();
    QVERIFY(next.cdsCotacao.locate(QStringLiteral("CODPRO"), kLockedItem));
    QCOMPARE(next.cdsCotacao.value(QStringLiteral("PRECO")).toDouble(), 44.4);

    // The connection that stayed open goes on as well: its session takes a new database connection.
    idle.postPrice(kItemCodes[0], 9.99);
    const QString idleSave = errorOf([&] { QCOMPARE(idle.cdsCotacao.applyUpdates(0), 0); });
    QVERIFY2(idleSave.isEmpty(), qPrintable(idleSave));
    QCOMPARE(check
                 .query(QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = $1 AND CodPro = $2"),
                        {kCotacao, kItemCodes[0]})
                 .rows.value(0)
                 .value(0)
                 .toDouble(),
             9.99);
    const QString idleRead = errorOf([&] {
        idle.provider.getRecords(QStringLiteral("dspConsultas"), QStringLiteral("Select Empresa From Config"), {});
    });
    QVERIFY2(idleRead.isEmpty(), qPrintable(idleRead));
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(TestPostgresRestart)
#include "test_postgres_restart.moc"
