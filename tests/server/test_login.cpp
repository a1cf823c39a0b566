/*
 * Checks the login handshake against a real server: hello brings a nonce, login answers it with a
 * proof made from the password, and the session is then bound to one supplier's code. Each test
 * starts a server of its own, so changed passwords and refused attempts do not carry over.
 * Ordinary logins go through connectTo; RawClient is used where the messages must come in the
 * wrong order or with the wrong content. The tests on credentials and on calls before login run on
 * both SQLite and PostgreSQL.
 */
#include "ServerTestSupport.h"

using namespace servertest;
using cotacao::protocol::ErrorCode::Auth;

class LoginTest final : public QObject
{
    Q_OBJECT

private slots:
    void rightPasswordLogsIn_data();
    void rightPasswordLogsIn();
    void wrongCredentialsAreRefused_data();
    void wrongCredentialsAreRefused();
    void callsBeforeLoginAreRefused_data();
    void callsBeforeLoginAreRefused();
    void proofIsGoodForOneNonceOnly();
    void foreignIdentityIsRefused_data();
    void foreignIdentityIsRefused();
};

void LoginTest::rightPasswordLogsIn_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

void LoginTest::rightPasswordLogsIn()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    QCOMPARE(connection->codFor(), ServerFixture::demoCodFor());

    // Another supplier logs in with its own password and is bound to its own code.
    server.exec(
        QStringLiteral("UPDATE Fornecedores SET Senha = '%1' WHERE CodFor = 3")
            .arg(cotacao::CodificarSenha(QStringLiteral("abc'12")).replace(QLatin1Char('\''), QLatin1String("''"))));
    // The database holds the encoded password, with quotes doubled after the encoding so that any
    // quote it contains stays inside the SQL literal. The client gives the plain one, whose own
    // quote must survive the trip.
    const auto other = connectTo(server, QStringLiteral("09345678000180"), QStringLiteral("abc'12"));
    QCOMPARE(other->codFor(), 3);
    // A successful login must not leave a password in the log in plain text.
    QVERIFY(!server.log().contains(QLatin1String("DEMO")));
    QVERIFY(!server.log().contains(QLatin1String("abc'12")));
}

void LoginTest::wrongCredentialsAreRefused_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("cnpj");
    QTest::addColumn<QString>("password");
    // An extra statement for the fixture to prepare the database with; empty when the demo data
    // will do.
    QTest::addColumn<QString>("sql");
    for (Engine engine : {Engine::Sqlite, Engine::Postgres}) {
        const QByteArray e = engineName(engine);
        QTest::addRow("%s/wrong password", e.constData())
            << engine << ServerFixture::demoCnpj() << QStringLiteral("DEMX") << QString();
        // Passwords are compared with regard to case.
        QTest::addRow("%s/other case", e.constData())
            << engine << ServerFixture::demoCnpj() << QStringLiteral("demo") << QString();
        QTest::addRow("%s/empty password", e.constData()) << engine << ServerFixture::demoCnpj() << QString() << QString();
        QTest::addRow("%s/unknown CNPJ", e.constData())
            << engine << QStringLiteral("11222333000262") << QStringLiteral("DEMO") << QString();
        // This supplier's own password is PAUL24. The next row uses that right password, so there
        // only the duplicated CNPJ can cause the refusal.
        QTest::addRow("%s/another's password", e.constData())
            << engine << QStringLiteral("45789123000191") << QStringLiteral("DEMO") << QString();
        // Two suppliers with one CNPJ: the server cannot tell which one logs in.
        QTest::addRow("%s/CNPJ of two suppliers", e.constData())
            << engine << QStringLiteral("45789123000191") << QStringLiteral("PAUL24")
            << QStringLiteral("UPDATE Fornecedores SET CnpjFor = '45789123000191' WHERE CodFor = 5");
    }
}

void LoginTest::wrongCredentialsAreRefused()
{
    QFETCH(Engine, engine);
    QFETCH(QString, cnpj);
    QFETCH(QString, password);
    QFETCH(QString, sql);
    ServerFixture server;
    ServerFixture::Options options{.engine = engine};
    // The statement has to be in the options before the server starts, as the fixture takes them
    // at that point.
    if (!sql.isEmpty())
        options.sql = {sql};
    SERVERTEST_START(server, options);
    QString message;
    // An unknown CNPJ, a wrong password and an ambiguous CNPJ all give the same code, so the code
    // does not tell a caller which CNPJs exist.
    QCOMPARE(errorCodeOf([&] { connectTo(server, cnpj, password); }, &message), QStringLiteral("login"));
    QVERIFY(!message.isEmpty());
    // The refusal ends nothing else: the right password still works.
    QCOMPARE(connectTo(server)->codFor(), ServerFixture::demoCodFor());
}

void LoginTest::callsBeforeLoginAreRefused_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<bool>("withHello");
    QTest::addColumn<QString>("op");
    // Two engines, with and without hello, and two operations make 8 rows: a read and a write are
    // each tried at both stages before login.
    for (Engine engine : {Engine::Sqlite, Engine::Postgres})
        for (bool hello : {false, true})
            for (const char *op : {"getRecords", "applyUpdates"})
                QTest::addRow("%s/%s/%s", engineName(engine), hello ? "after hello" : "no hello", op)
                    << engine << hello << QString::fromLatin1(op);
}

void LoginTest::callsBeforeLoginAreRefused()
{
    QFETCH(Engine, engine);
    QFETCH(bool, withHello);
    QFETCH(QString, op);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    RawClient client(server.port());
    // With hello the server has issued a nonce but seen no proof, and that must count as not
    // logged in. Without it the request is the very first message.
    if (withHello)
        QCOMPARE(client.hello().size(), cotacao::protocol::kNonceSize);
    QCborMap request;
    if (op == QLatin1String("getRecords")) {
        cotacao::protocol::GetRecordsRequest get;
        get.provider = QStringLiteral("dspConsultas");
        // A well-formed query for the stored passwords, so that being logged out is the reason for
        // the refusal and not a fault in the request.
        get.commandText = QStringLiteral("Select Senha From Fornecedores");
        request = cotacao::protocol::encode(get);
    } else {
        cotacao::protocol::ApplyUpdatesRequest applyRequest;
        applyRequest.provider = QStringLiteral("dspCotacaoFornecedorProd");
        applyRequest.changes = {modifyPrice(9001, 101, 1.0)};
        request = cotacao::protocol::encode(applyRequest);
    }
    const QCborMap reply = client.call(request);
    QCOMPARE(replyOk(reply), false);
    QCOMPARE(replyErrorCode(reply), QLatin1String(Auth));
    // The refusal also ends the connection, so the client cannot go on to log in over it.
    QVERIFY(client.closedByPeer());
    // Nothing of the request reached the database.
    QCOMPARE(server.scalar(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd WHERE CodCotacao = 9001")).toInt(),
             0);
}

void LoginTest::proofIsGoodForOneNonceOnly()
{
    ServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    RawClient first(server.port());
    // Kept for the whole test: it is the value the proof is made from, and it is presented again
    // on another connection below.
    const QByteArray nonce = first.hello();
    QVERIFY(replyOk(first.login(nonce)));

    // A second hello or login on a session is a broken request.
    QCOMPARE(replyErrorCode(first.login(nonce)), QStringLiteral("bad-request"));
    QVERIFY(first.closedByPeer());
    RawClient again(server.port());
    // This session stops after hello, so the second hello arrives while a login is still awaited;
    // the case above repeats the login after it has succeeded.
    again.hello();
    QCOMPARE(replyErrorCode(again.call(cotacao::protocol::encode(cotacao::protocol::HelloRequest{}))),
             QStringLiteral("bad-request"));

    // The same proof on another connection (another nonce) is refused, and the refusal ends it.
    RawClient second(server.port());
    const QByteArray otherNonce = second.hello();
    // The replay below means nothing unless the nonces differ: with equal ones the old proof would
    // be a valid answer.
    QVERIFY(otherNonce != nonce);
    // The proof is built from the first connection's nonce while the server checks it against the
    // one it issued here. The password is right, yet the code is the one for wrong credentials.
    QCOMPARE(replyErrorCode(second.login(nonce)), QStringLiteral("login"));
    QVERIFY(second.closedByPeer());
}

// Each row changes one half of the identity and keeps the other, so a server that compared only
// the name or only the GUID would fail one of them.
void LoginTest::foreignIdentityIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("guid");
    QTest::newRow("other name") << QStringLiteral("OutroServidor.Remoto")
                                << QString::fromLatin1(cotacao::protocol::kServerGuid);
    QTest::newRow("other GUID") << QString::fromLatin1(cotacao::protocol::kServerName)
                                << QStringLiteral("{00000000-138B-4E37-A647-5939BE48A2C2}");
}

void LoginTest::foreignIdentityIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, guid);
    ServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    RawClient client(server.port());
    cotacao::protocol::HelloRequest hello;
    hello.server = name;
    hello.guid = guid;
    // The identity is judged at hello, before any CNPJ or password is sent.
    const QCborMap reply = client.call(cotacao::protocol::encode(hello));
    QCOMPARE(replyErrorCode(reply), QStringLiteral("identity"));
    // Without a nonce the client has nothing to build a proof from, so the handshake cannot go
    // further.
    QVERIFY(!reply.contains(QStringLiteral("nonce")));
    QVERIFY(client.closedByPeer());
}

QTEST_GUILESS_MAIN(LoginTest)
#include "test_login.moc"
