/*
 * Sends malformed, oversized and unfinished input to a live server and checks that the sender gets
 * an error reply and is cut off while others are still served. One server, with a short read
 * timeout and a small maximum frame, is shared by all the tests, as is a logged-in bystander
 * session that is queried after each bad input. Two more tests cover what a logged-in session may
 * do: stay silent between requests, and survive a reply too large to send.
 */
#include "ServerTestSupport.h"

#include <QCborArray>
#include <QThread>
#include <QtEndian>

using namespace servertest;

namespace {

QByteArray header(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes;
}

// The length here matches the payload, so a row built with it fails for its content; rows about
// framing call header themselves.
QByteArray frame(const QByteArray &payload)
{
    return header(quint32(payload.size())) + payload;
}

QByteArray cbor(const QCborValue &value)
{
    return value.toCbor();
}

} // namespace

class HostileInputTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void badInputGetsAnErrorAndTheConnectionCloses_data();
    void badInputGetsAnErrorAndTheConnectionCloses();
    void loggedInSessionMayStaySilent();
    void replyAboveTheMaximumFrameIsRefusedInOne();

private:
    std::unique_ptr<ServerFixture> m_server;
    // Declared after the server, so it is destroyed before it even if cleanup does not run.
    std::unique_ptr<cotacao::remote::SocketConnection> m_bystander;
};

void HostileInputTest::initTestCase()
{
    m_server = std::make_unique<ServerFixture>();
    ServerFixture::Options options;
    // One second keeps the timeout rows short, and the 4096-byte maximum can be passed with little
    // data.
    options.readTimeoutSeconds = 1;
    options.arguments = {QStringLiteral("--max-frame"), QStringLiteral("4096")};
    QVERIFY2(m_server->start(options), qPrintable(m_server->error()));
    // A session that lives through every case.
    m_bystander = connectTo(*m_server);
}

void HostileInputTest::cleanupTestCase()
{
    // The session goes first, while the server it talks to is still running.
    m_bystander.reset();
    QVERIFY(m_server->stop());
}

void HostileInputTest::badInputGetsAnErrorAndTheConnectionCloses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("code"); // the error reply's code

    // Only the id is wrong here: it is text where a number is expected.
    QCborMap wrongId{{QStringLiteral("op"), QStringLiteral("hello")}, {QStringLiteral("id"), QStringLiteral("um")}};
    QCborMap wrongOpType{{QStringLiteral("op"), 5}, {QStringLiteral("id"), 1}};
    QCborMap unknownOp{{QStringLiteral("op"), QStringLiteral("dropTable")}, {QStringLiteral("id"), 3}};
    QCborMap intKeys{{1, QStringLiteral("hello")}};
    cotacao::protocol::HelloRequest hello;
    QCborMap helloWithoutGuid = cotacao::protocol::encode(hello);
    // Taking one key out of a complete hello leaves the missing guid as the only reason to refuse
    // it.
    helloWithoutGuid.remove(QStringLiteral("guid"));
    QCborMap getRecordsNoProvider{
        {QStringLiteral("op"), QStringLiteral("getRecords")}, {QStringLiteral("id"), 4}, {QStringLiteral("provider"), 42}};

    // 5000 is past the 4096 allowed, and just 100 bytes follow: the refusal must come from the
    // length, without waiting for the rest.
    QTest::newRow("length above the maximum") << header(5000) + QByteArray(100, 'x') << QStringLiteral("frame-too-large");
    QTest::newRow("huge length") << header(0xFFFFFFFFu) << QStringLiteral("frame-too-large");
    QTest::newRow("zero length") << header(0) << QStringLiteral("bad-frame");
    QTest::newRow("not CBOR") << frame(QByteArray("\xff\xfe\xfd\xfc", 4)) << QStringLiteral("bad-frame");
    QTest::newRow("text, not a map") << frame(QByteArray("hello")) << QStringLiteral("bad-frame");
    QTest::newRow("array, not a map") << frame(cbor(QCborArray{1, 2, 3})) << QStringLiteral("bad-frame");
    QTest::newRow("integer keys") << frame(cbor(intKeys)) << QStringLiteral("bad-frame");
    // The map inside would earn bad-request for its id, but the extra byte spoils the frame first,
    // so the id is not what gets reported.
    QTest::newRow("trailing bytes") << frame(cbor(wrongId) + "x") << QStringLiteral("bad-frame");
    QTest::newRow("id of the wrong type") << frame(cbor(wrongId)) << QStringLiteral("bad-request");
    QTest::newRow("op of the wrong type") << frame(cbor(wrongOpType)) << QStringLiteral("bad-request");
    QTest::newRow("hello without guid") << frame(cbor(helloWithoutGuid)) << QStringLiteral("bad-request");
    // Nobody has logged in on this connection, yet the answer is not about login: a request's
    // shape is checked first. The same holds for the unknown op below.
    QTest::newRow("provider of the wrong type") << frame(cbor(getRecordsNoProvider)) << QStringLiteral("bad-request");
    QTest::newRow("unknown op") << frame(cbor(unknownOp)) << QStringLiteral("unknown-op");
    // The connection stays open with 10 of the 100 promised bytes sent, so only the read timeout
    // can end the wait.
    QTest::newRow("stops inside the payload") << header(100) + QByteArray(10, 'x') << QStringLiteral("timeout");
    QTest::newRow("stops inside the header") << QByteArray(2, '\0') << QStringLiteral("timeout");
    QTest::newRow("never logs in") << QByteArray() << QStringLiteral("timeout");
}

void HostileInputTest::badInputGetsAnErrorAndTheConnectionCloses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, code);
    RawClient client(m_server->port());
    QVERIFY(client.isConnected());
    // The row that never logs in has no bytes: it just connects and waits for the timeout.
    if (!bytes.isEmpty())
        client.sendBytes(bytes);
    const std::optional<QCborMap> reply = client.receive();
    QVERIFY(reply.has_value());
    QCOMPARE(replyOk(*reply), false);
    QCOMPARE(replyErrorCode(*reply), code);
    QVERIFY(!reply->value(QStringLiteral("error")).toMap().value(QStringLiteral("message")).toString().isEmpty());
    QVERIFY(client.closedByPeer());

    // The server and the other session go on.
    QCOMPARE(consulta(*m_bystander, QStringLiteral("Select Empresa From Config")).rows.size(), 1);
    // A fresh login shows that new connections are still accepted, which the bystander's query
    // alone would not.
    QCOMPARE(connectTo(*m_server)->codFor(), ServerFixture::demoCodFor());
    QVERIFY(m_server->isRunning());
}

void HostileInputTest::loggedInSessionMayStaySilent()
{
    // Past the read timeout, but between two requests: the program thinking, not a stuck frame.
    const auto connection = connectTo(*m_server);
    // 1.6 s of silence against a timeout of 1 s.
    QThread::msleep(1600);
    QCOMPARE(consulta(*connection, QStringLiteral("Select Empresa From Config")).rows.size(), 1);
}

// A reply the server cannot send within its maximum frame becomes an error reply that fits, and
// the session goes on.
void HostileInputTest::replyAboveTheMaximumFrameIsRefusedInOne()
{
    // The item provider's reply has no result limit: enough items outgrow the frame.
    const int codCotacao = m_server
                               ->scalar(QStringLiteral("Select Min(CodCotacao) From CotacaoFornecedor Where CodFor = $1"),
                                        {ServerFixture::demoCodFor()})
                               .toInt();
    // Adds 300 items with CodPro from 900001 to 900300, a range the clean-up below can pick out.
    // Their remarks alone hold over 6000 bytes of text, well past the 4096 of a frame.
    m_server->exec(QStringLiteral("Insert Into CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) "
                                  "With Recursive n(i) As (Select 1 Union All Select i + 1 From n Where i < 300) "
                                  "Select $1, 900000 + i, i, 1.5, 'Observação do item ' || i From n"),
                   {codCotacao});
    QString message;
    const QString code = errorCodeOf([&] { records(*m_bystander, QStringLiteral("dspCotacaoFornecedorProd"), codCotacao); },
                                     &message);
    // The items go before anything is compared, since a failed QCOMPARE leaves the function at
    // once and would keep them in the shared database.
    m_server->exec(QStringLiteral("Delete From CotacaoFornecedorProd Where CodPro > 900000"));
    QCOMPARE(code, QStringLiteral("frame-too-large"));
    QCOMPARE(message, QStringLiteral("A resposta passa do tamanho máximo de uma mensagem; restrinja a consulta."));
    if (!m_bystander->isConnected())
        m_bystander = connectTo(*m_server);
    // 1500 zero bytes give 3000 hex digits, all turned into y: a large reply that still fits in
    // 4096 bytes, so the limit refuses only what exceeds it.
    const cotacao::data::DataPacket small = consulta(
        *m_bystander, QStringLiteral("Select replace(hex(zeroblob(1500)), '0', 'y') As Cabe"));
    QCOMPARE(small.rows.size(), 1);
    QCOMPARE(small.rows.first().first().toString(), QString(3000, QLatin1Char('y')));
}

QTEST_GUILESS_MAIN(HostileInputTest)
#include "test_hostile.moc"
