#include "ServerTestSupport.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace servertest;

namespace {

constexpr int kPerSupplier = 8; // the server's default bound

const QString kOwnPassword = QStringLiteral("Select Senha From Fornecedores Where CodFor = 1");

// Requests a session without pauses keeps sent ahead of its answers.
constexpr int kInFlight = 8;

// Past the few seconds after which a waiting session lets go of its SQLite connection.
constexpr unsigned long kPastSettleMs = 6500;

QCborMap consultaRequest(const QString &sql)
{
    cotacao::protocol::GetRecordsRequest request;
    request.provider = QString::fromLatin1(cotacao::protocol::kDspConsultas);
    request.commandText = sql;
    return cotacao::protocol::encode(request);
}

} // namespace

class EventLoopTest final : public QObject
{
    Q_OBJECT

private slots:
    void idleSessionsTakeNoThread_data();
    void idleSessionsTakeNoThread();
    void settledSessionsServeAsBefore();
    void framesSentTogetherAreAnsweredInOrder_data();
    void framesSentTogetherAreAnsweredInOrder();
    void aSessionWithoutPausesLetsTheServerStop();
};

void EventLoopTest::idleSessionsTakeNoThread_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

// Logged-in sessions waiting between requests are watched by the event loop: the server's
// threads stay as they were, every session answers again, and the server stops cleanly with
// them all open.
void EventLoopTest::idleSessionsTakeNoThread()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    std::vector<std::unique_ptr<cotacao::remote::SocketConnection>> sessions;
    sessions.push_back(connectTo(server));
    consulta(*sessions.back(), QStringLiteral("Select Empresa From Config"));
    const qint64 threadsAtFirst = statusNumber(server.processId(), "Threads");
    QVERIFY(threadsAtFirst > 0);
    // The five suppliers of the demonstration, their bound of sessions each.
    const QStringList cnpjs = {QStringLiteral("11222333000181"), QStringLiteral("45789123000191"),
                               QStringLiteral("09345678000180"), QStringLiteral("21876543000147"),
                               QStringLiteral("33669912000100")};
    const QStringList passwords = {QStringLiteral("DEMO"), QStringLiteral("PAUL24"), QStringLiteral("RODO77"),
                                   QStringLiteral("MFE913"), QStringLiteral("SULD55")};
    for (int i = 1; i < 5 * kPerSupplier; ++i) {
        sessions.push_back(connectTo(server, cnpjs.at(i % 5), passwords.at(i % 5)));
        consulta(*sessions.back(), QStringLiteral("Select Empresa From Config"));
    }
    const qint64 threads = statusNumber(server.processId(), "Threads");
    // A few workers may start as requests meet, never one a session.
    QVERIFY2(threads <= threadsAtFirst + 8, qPrintable(QStringLiteral("%1 threads with one session, %2 with %3")
                                                           .arg(threadsAtFirst)
                                                           .arg(threads)
                                                           .arg(sessions.size())));
    for (const auto &session : sessions)
        QCOMPARE(consulta(*session, QStringLiteral("Select Empresa From Config")).rows.size(), 1);
    QVERIFY(server.stop());
    QCOMPARE(server.log().count(QLatin1String(" ended (supplier ")), int(sessions.size()));
}

// A SQLite session that waited a few seconds closes its database connection and opens it again
// at its next request, bound to its supplier as before: its own password reads, others' do not.
void EventLoopTest::settledSessionsServeAsBefore()
{
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{});
    std::vector<std::unique_ptr<cotacao::remote::SocketConnection>> sessions;
    for (int i = 0; i < 6; ++i) {
        sessions.push_back(connectTo(server));
        QCOMPARE(consulta(*sessions.back(), kOwnPassword).rows.size(), 1);
    }
    QThread::msleep(kPastSettleMs);
    const QString own = cotacao::CodificarSenha(QStringLiteral("DEMO"));
    int codPro = 700000;
    for (const auto &session : sessions) {
        const cotacao::data::DataPacket mine = consulta(*session, kOwnPassword);
        QCOMPARE(mine.rows.size(), 1);
        QCOMPARE(mine.rows.first().first().toString(), own);
        QVERIFY(consulta(*session, QStringLiteral("Select Senha From Fornecedores Where CodFor = 2"))
                    .rows.first()
                    .first()
                    .isNull());
        const QVariantMap item{{QStringLiteral("CODCOTACAO"), 9001},
                               {QStringLiteral("CODPRO"), ++codPro},
                               {QStringLiteral("QTD"), 1},
                               {QStringLiteral("PRECO"), 12.5}};
        const cotacao::data::ApplyResult result = apply(*session, QStringLiteral("dspCotacaoFornecedorProd"),
                                                        {change(cotacao::data::Change::Kind::Insert, item, item)});
        QCOMPARE(result.errorCount, 0);
    }
}

void EventLoopTest::framesSentTogetherAreAnsweredInOrder_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("oneByteAtATime");
    QTest::newRow("two in one write") << 2 << false;
    QTest::newRow("twenty in one write") << 20 << false;
    QTest::newRow("three, a byte at a time") << 3 << true;
}

// Requests sent back to back, without waiting for the replies, whole or a byte at a time: each
// is answered, in order, as the bytes past one frame are the start of the next.
void EventLoopTest::framesSentTogetherAreAnsweredInOrder()
{
    QFETCH(int, requests);
    QFETCH(bool, oneByteAtATime);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{});
    RawClient client(server.port());
    QVERIFY(replyOk(client.login(client.hello())));
    QByteArray bytes;
    for (int i = 0; i < requests; ++i) {
        QCborMap request = consultaRequest(QStringLiteral("Select %1 As n").arg(i));
        request.insert(QStringLiteral("id"), qint64(100 + i));
        bytes += cotacao::protocol::encodeFrame(request);
    }
    if (oneByteAtATime) {
        for (char byte : bytes)
            client.sendBytes(QByteArray(1, byte));
    } else {
        client.sendBytes(bytes);
    }
    for (int i = 0; i < requests; ++i) {
        const std::optional<QCborMap> reply = client.receive();
        QVERIFY2(reply.has_value(), qPrintable(QStringLiteral("no reply %1").arg(i)));
        QCOMPARE(reply->value(QStringLiteral("id")).toInteger(), qint64(100 + i));
        QVERIFY(replyOk(*reply));
    }
}

// A session that always has its next requests waiting when one is answered (a few in flight) is
// served by the same worker without going back to the loop: the server still stops under it,
// and cleanly.
void EventLoopTest::aSessionWithoutPausesLetsTheServerStop()
{
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{});
    std::atomic<int> answered{0};
    std::atomic<bool> loggedIn{false};
    std::thread client([&] {
        RawClient raw(server.port());
        loggedIn = replyOk(raw.login(raw.hello()));
        const QCborMap request = consultaRequest(QStringLiteral("Select 1 As n"));
        for (int i = 0; i < kInFlight; ++i)
            raw.send(request);
        while (loggedIn && raw.receive()) {
            ++answered;
            raw.send(request);
        }
    });
    const QDeadlineTimer deadline(20000);
    while (answered < 100 && !deadline.hasExpired())
        QThread::msleep(5);
    const bool stopped = server.stop();
    client.join();
    QVERIFY(loggedIn);
    QVERIFY2(answered >= 100, "the session was not served");
    QVERIFY2(stopped, qPrintable(server.log().right(2000)));
}

QTEST_GUILESS_MAIN(EventLoopTest)
#include "test_event_loop.moc"
