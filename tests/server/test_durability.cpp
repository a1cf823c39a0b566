#include "ServerTestSupport.h"

#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <atomic>

using namespace servertest;
using cotacao::data::Change;
using cotacao::data::ChangeResult;

namespace {

constexpr int kWriters = 12;

// Every writer logs in as the one demo supplier: more sessions than a supplier normally may, with
// room for those of the checks while the writers' own are still closing.
const QStringList kWritersOfOneSupplier{QStringLiteral("--max-sessions-per-supplier"), QString::number(2 * kWriters)};

// Each writer's request also changes one row that every writer changes, so that their applies
// contend for the same row.
QList<cotacao::data::Change> alsoModify(int n)
{
    return {modifyPrice(9002, 103, n)};
}

// kWriters sessions inserting at once, each on a thread of its own, until `stop` or their count.
struct WritersInFlow
{
    WritersInFlow(const ServerFixture &server, int perWriter, const std::atomic<bool> &stop,
                  InsertingSession::MoreChanges alsoSend = {})
    {
        for (int i = 1; i <= kWriters; ++i) {
            sessions.push_back(std::make_unique<InsertingSession>(server, i, perWriter, alsoSend));
            threads.emplace_back(QThread::create([w = sessions.back().get(), &stop] { w->run(stop); }));
            threads.back()->start();
        }
    }

    int acknowledged() const
    {
        int total = 0;
        for (const auto &session : sessions)
            total += int(session->acknowledged().size());
        return total;
    }

    std::vector<std::unique_ptr<InsertingSession>> sessions;
    std::vector<std::unique_ptr<QThread>> threads;
};

QSet<int> storedProducts(ServerFixture &server)
{
    QSet<int> out;
    for (const QVariantList &row :
         server.query(QStringLiteral("SELECT CodPro FROM CotacaoFornecedorProd WHERE CodCotacao = 9001")))
        out.insert(row.first().toInt());
    return out;
}

} // namespace

class DurabilityTest final : public QObject
{
    Q_OBJECT

private slots:
    void manySessionsWriteAtOnce_data();
    void manySessionsWriteAtOnce();
    void acknowledgedChangesSurviveAKill_data();
    void acknowledgedChangesSurviveAKill();
    void aServerStoppedInFullFlowStopsAndKeepsWhatItAcknowledged_data();
    void aServerStoppedInFullFlowStopsAndKeepsWhatItAcknowledged();
    void aFailedRequestFailsAlone();
    void quotationChecksHoldUnderLoad_data();
    void quotationChecksHoldUnderLoad();
    void aChangeByAnotherConnectionIsSeenByTheNextBatch_data();
    void aChangeByAnotherConnectionIsSeenByTheNextBatch();
    void theWalStartsOverUnderSteadyLoad();
};

void DurabilityTest::manySessionsWriteAtOnce_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

void DurabilityTest::manySessionsWriteAtOnce()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, (ServerFixture::Options{.engine = engine, .arguments = kWritersOfOneSupplier}));
    constexpr int perWriter = 40;
    std::atomic<bool> stop{false};
    WritersInFlow writers(server, perWriter, stop, alsoModify);
    for (auto &thread : writers.threads)
        QVERIFY(thread->wait(240000));

    const QSet<int> stored = storedProducts(server);
    for (const auto &writer : writers.sessions) {
        QVERIFY2(writer->error().isEmpty(), qPrintable(writer->error()));
        QCOMPARE(writer->acknowledged().size(), perWriter);
        for (int codPro : writer->acknowledged())
            QVERIFY(stored.contains(codPro));
    }
    QCOMPARE(stored.size(), kWriters * perWriter);
}

// A request that fails as a whole (a trigger's error, not a refusal) among many others sharing
// the writer's transactions: it alone fails, nothing of it stays, the others are committed.
void DurabilityTest::aFailedRequestFailsAlone()
{
    ServerFixture server;
    ServerFixture::Options options;
    options.engine = Engine::Sqlite;
    options.sql = {QStringLiteral("CREATE TRIGGER Falha BEFORE UPDATE ON CotacaoFornecedorProd WHEN NEW.Preco = 666 "
                                  "BEGIN SELECT abs(-9223372036854775807 - 1); END")};
    options.arguments = kWritersOfOneSupplier;
    SERVERTEST_START(server, options);
    constexpr int kRounds = 40;
    QMutex mutex;
    QSet<int> acknowledged;
    QSet<int> failed;
    QStringList problems;
    const auto run = [&](int index) {
        try {
            const auto connection = connectTo(server);
            for (int n = 1; n <= kRounds; ++n) {
                const int codPro = index * 1000 + n;
                const QVariantMap values{{QStringLiteral("CODCOTACAO"), 9001},
                                         {QStringLiteral("CODPRO"), codPro},
                                         {QStringLiteral("QTD"), n},
                                         {QStringLiteral("PRECO"), 1.5}};
                const bool poisoned = (n + index) % 5 == 0;
                QList<Change> changes{change(Change::Kind::Insert, values, values)};
                if (poisoned)
                    changes.append(modifyPrice(9002, 103, 666));
                try {
                    const cotacao::data::ApplyResult result = apply(*connection, QStringLiteral("dspCotacaoFornecedorProd"),
                                                                    changes);
                    QMutexLocker lock(&mutex);
                    if (poisoned || result.errorCount != 0)
                        problems.append(QStringLiteral("%1 answered, %2 refused").arg(codPro).arg(result.errorCount));
                    acknowledged.insert(codPro);
                } catch (const cotacao::Error &) {
                    QMutexLocker lock(&mutex);
                    if (!poisoned)
                        problems.append(QStringLiteral("%1 failed").arg(codPro));
                    failed.insert(codPro);
                }
            }
        } catch (const cotacao::Error &error) {
            QMutexLocker lock(&mutex);
            problems.append(error.message());
        }
    };
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 1; i <= kWriters; ++i) {
        threads.emplace_back(QThread::create(run, i));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(240000));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    QCOMPARE(failed.size(), kWriters * kRounds / 5);
    QCOMPARE(storedProducts(server), acknowledged);
}

void DurabilityTest::quotationChecksHoldUnderLoad_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

// Requests of two suppliers, to their own open, own closed and each other's quotations, share
// the writer's transactions: each gets its own quotation's answer, and a quotation closed by
// someone else refuses every request sent after the close.
void DurabilityTest::quotationChecksHoldUnderLoad()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    struct Target
    {
        int codCotacao;
        int codPro;
        const char *refusal; // null: applied while the quotation is open
    };
    const QString notOurs = QStringLiteral("A cotação %1 não pertence a este fornecedor.");
    const QString closed = QStringLiteral("A cotação %1 está encerrada e não aceita mais alterações.");
    const std::vector<Target> demoTargets{{9002, 103, nullptr}, {9004, 103, "closed"}, {9101, 101, "notOurs"}};
    const std::vector<Target> otherTargets{{9101, 101, nullptr}, {9002, 103, "notOurs"}};
    constexpr int kRounds = 60;
    std::atomic<bool> closing{false};   // set before the close is sent
    std::atomic<bool> closedNow{false}; // set once it is committed
    std::atomic<int> answered{0};
    QMutex mutex;
    QStringList failures;
    const auto run = [&](bool demo, int index) {
        try {
            const auto connection = demo ? connectTo(server)
                                         : connectTo(server, QStringLiteral("45789123000191"), QStringLiteral("PAUL24"));
            const std::vector<Target> &targets = demo ? demoTargets : otherTargets;
            for (int n = 0; n < kRounds; ++n) {
                const Target &target = targets[size_t(n + index) % targets.size()];
                const bool afterClose = closedNow;
                const cotacao::data::ApplyResult result = apply(*connection, QStringLiteral("dspCotacaoFornecedorProd"),
                                                                {modifyPrice(target.codCotacao, target.codPro, 1.0 + n)});
                QString expected;
                if (target.refusal)
                    expected = (QByteArray(target.refusal) == "closed" ? closed : notOurs).arg(target.codCotacao);
                else if (target.codCotacao == 9101 && afterClose)
                    expected = closed.arg(9101);
                const QString got = result.results.first().status == ChangeResult::Status::Applied
                                      ? QString()
                                      : result.results.first().message;
                ++answered;
                // Sent before the close was known committed, answered after it was sent: either answer.
                const bool racing = !target.refusal && target.codCotacao == 9101 && !afterClose && closing;
                if (got != expected && !(racing && got == closed.arg(9101))) {
                    QMutexLocker lock(&mutex);
                    failures.append(QStringLiteral("%1 -> %2: %3").arg(target.codCotacao).arg(expected, got));
                }
            }
        } catch (const cotacao::Error &error) {
            QMutexLocker lock(&mutex);
            failures.append(error.message());
        }
    };
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back(QThread::create(run, i % 2 == 0, i));
        threads.back()->start();
    }
    // Closed in full flow, once a third of the requests are answered.
    QTRY_VERIFY_WITH_TIMEOUT(answered >= kWriters * kRounds / 3, 120000);
    closing = true;
    server.exec(QStringLiteral("UPDATE CotacaoFornecedor SET Status = 1 WHERE CodCotacao = 9101"));
    closedNow = true;
    for (auto &thread : threads)
        QVERIFY(thread->wait(240000));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
}

void DurabilityTest::acknowledgedChangesSurviveAKill_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

void DurabilityTest::acknowledgedChangesSurviveAKill()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, (ServerFixture::Options{.engine = engine, .arguments = kWritersOfOneSupplier}));
    std::atomic<bool> stop{false};
    WritersInFlow writers(server, 1000000, stop, alsoModify);
    // Kill while the writers are in full flow, once enough has been acknowledged.
    QTRY_VERIFY_WITH_TIMEOUT(writers.acknowledged() >= 300, 120000);
    server.kill();
    for (auto &thread : writers.threads)
        QVERIFY(thread->wait(60000)); // each ends on its lost connection
    stop = true;

    QVERIFY2(server.restart(), qPrintable(server.error()));
    const QSet<int> stored = storedProducts(server);
    int checked = 0;
    for (const auto &writer : writers.sessions) {
        QVERIFY(!writer->error().isEmpty()); // it saw the connection go
        for (int codPro : writer->acknowledged()) {
            QVERIFY2(stored.contains(codPro), qPrintable(QStringLiteral("acknowledged product %1 lost").arg(codPro)));
            ++checked;
        }
    }
    QVERIFY(checked >= 300);
    // And the restarted server serves again.
    QCOMPARE(records(*connectTo(server), QStringLiteral("dspCotacaoFornecedorProd"), 9001).rows.size(), stored.size());
}

void DurabilityTest::aServerStoppedInFullFlowStopsAndKeepsWhatItAcknowledged_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

// Stopped while every writer has a request on its way (queued for the SQLite writer, in its
// transaction or waiting for its sync): the server ends cleanly and in time, and what it
// acknowledged is stored.
void DurabilityTest::aServerStoppedInFullFlowStopsAndKeepsWhatItAcknowledged()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, (ServerFixture::Options{.engine = engine, .arguments = kWritersOfOneSupplier}));
    std::atomic<bool> stop{false};
    WritersInFlow writers(server, 1000000, stop);
    QTRY_VERIFY_WITH_TIMEOUT(writers.acknowledged() >= 300, 120000);
    const bool stopped = server.stop();
    stop = true;
    for (auto &thread : writers.threads)
        QVERIFY(thread->wait(60000));
    QVERIFY2(stopped, qPrintable(server.log().right(2000)));
    if (engine == Engine::Sqlite)
        QVERIFY2(server.log().contains(QStringLiteral("SQLite writer:")), qPrintable(server.log().right(2000)));

    QVERIFY2(server.restart(), qPrintable(server.error()));
    const QSet<int> stored = storedProducts(server);
    for (const auto &writer : writers.sessions)
        for (int codPro : writer->acknowledged())
            QVERIFY2(stored.contains(codPro), qPrintable(QStringLiteral("acknowledged product %1 lost").arg(codPro)));
}

void DurabilityTest::aChangeByAnotherConnectionIsSeenByTheNextBatch_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("otherWrite");
    QTest::addColumn<QString>("refusal");
    const struct
    {
        const char *name;
        const char *otherWrite;
        const char *refusal;
    } cases[] = {
        {"closed", "UPDATE CotacaoFornecedor SET Status = 1 WHERE CodCotacao = 9002",
         "A cotação 9002 está encerrada e não aceita mais alterações."},
        {"given to another supplier", "UPDATE CotacaoFornecedor SET CodFor = 2 WHERE CodCotacao = 9002",
         "A cotação 9002 não pertence a este fornecedor."},
    };
    for (Engine engine : {Engine::Sqlite, Engine::Postgres})
        for (const auto &c : cases)
            QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(engineName(engine)), QLatin1String(c.name))))
                << engine << QString::fromUtf8(c.otherWrite) << QString::fromUtf8(c.refusal);
}

// The company's own system changes a quotation between two of the server's transactions, while
// sessions keep posting to it: every apply sent after that change gets the change's answer,
// whatever the writer remembered from the applies before.
void DurabilityTest::aChangeByAnotherConnectionIsSeenByTheNextBatch()
{
    QFETCH(Engine, engine);
    QFETCH(QString, otherWrite);
    QFETCH(QString, refusal);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    constexpr int kSessions = 6;
    constexpr int kAppliesBefore = 20;
    constexpr int kAppliesAfter = 5;
    std::vector<std::unique_ptr<cotacao::remote::SocketConnection>> connections;
    for (int i = 0; i < kSessions; ++i)
        connections.push_back(connectTo(server));
    // Each session posts `count` prices at once with the others; the answers that differ from
    // `expected` (empty: applied) are returned.
    const auto postTogether = [&](int count, const QString &expected) {
        QMutex mutex;
        QStringList unexpected;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < kSessions; ++i) {
            threads.emplace_back(QThread::create([&, i] {
                for (int n = 0; n < count; ++n) {
                    const ChangeResult result = apply(*connections[size_t(i)], QStringLiteral("dspCotacaoFornecedorProd"),
                                                      {modifyPrice(9002, 103, 1.0 + n)},
                                                      cotacao::protocol::secureRandomBytes(cotacao::protocol::kTagSize))
                                                    .results.first();
                    const QString got = result.status == ChangeResult::Status::Applied ? QString() : result.message;
                    if (got != expected) {
                        QMutexLocker lock(&mutex);
                        unexpected.append(got.isEmpty() ? QStringLiteral("applied") : got);
                    }
                }
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            thread->wait();
        return unexpected;
    };
    const QStringList before = postTogether(kAppliesBefore, QString());
    QVERIFY2(before.isEmpty(), qPrintable(before.join(u'\n')));
    server.exec(otherWrite);
    const QStringList after = postTogether(kAppliesAfter, refusal);
    QVERIFY2(after.isEmpty(), qPrintable(after.join(u'\n')));
}

// The writer never pauses under steady load, so the WAL would only grow (and each sync of a
// growing file costs more) unless it is made to start over after its checkpoints.
void DurabilityTest::theWalStartsOverUnderSteadyLoad()
{
    constexpr int kApplies = 8000;      // tens of megabytes of WAL if it never started over
    constexpr qint64 kBound = 16 << 20; // a checkpoint's worth of frames is about 4 MB
    ServerFixture server;
    SERVERTEST_START(server, (ServerFixture::Options{.arguments = kWritersOfOneSupplier}));
    std::atomic<bool> stop{false};
    WritersInFlow writers(server, kApplies, stop);
    QTRY_VERIFY_WITH_TIMEOUT(writers.acknowledged() >= kApplies, 180000);
    // Read while the writers still write: the server empties the WAL when it stops.
    const qint64 walBytes = QFileInfo(server.database() + QStringLiteral("-wal")).size();
    stop = true;
    for (auto &thread : writers.threads)
        QVERIFY(thread->wait(60000));
    for (const auto &writer : writers.sessions)
        QVERIFY2(writer->error().isEmpty(), qPrintable(writer->error()));
    QVERIFY2(walBytes < kBound, qPrintable(QStringLiteral("WAL of %1 bytes").arg(walBytes)));
}

QTEST_GUILESS_MAIN(DurabilityTest)
#include "test_durability.moc"
