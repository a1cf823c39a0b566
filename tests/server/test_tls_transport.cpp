// The server speaks TLS 1.3 and nothing else: a client in clear, one that offers TLS 1.2 at
// most, and a handshake that stops half-way are all turned away, and the server goes on.

#include "ServerTestSupport.h"
#include "TlsTestPeer.h"

#include <QSslSocket>

#include <sys/socket.h>
#include <unistd.h>

using namespace servertest;

namespace {

// The first bytes a TLS 1.3 client sends: its whole ClientHello.
QByteArray clientHello()
{
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    QByteArray hello;
    {
        cotacao::testsupport::TlsTestPeer client(pair[0]); // closes pair[0]
        client.handshake(0);
        char buffer[4096];
        const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            hello = QByteArray(buffer, qsizetype(n));
    }
    ::close(pair[1]);
    return hello;
}

// What comes back on a plain socket, until the server closes it or the time runs out.
struct PlainAnswer
{
    QByteArray bytes;
    bool closed = false;
};

PlainAnswer sendInClear(quint16 port, const QByteArray &bytes, int timeoutMs)
{
    QTcpSocket socket;
    socket.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    PlainAnswer answer;
    if (!socket.waitForConnected(5000))
        return answer;
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        answer.bytes += socket.readAll();
    }
    answer.bytes += socket.readAll();
    answer.closed = socket.state() != QAbstractSocket::ConnectedState;
    return answer;
}

} // namespace

class TlsTransportTest final : public QObject
{
    Q_OBJECT

private slots:
    void refusedClientsLeaveTheServerServing_data();
    void refusedClientsLeaveTheServerServing();
    void tls12ClientIsRefused();
};

void TlsTransportTest::refusedClientsLeaveTheServerServing_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("logged");
    const cotacao::protocol::HelloRequest hello;
    QTest::newRow("a hello in clear") << cotacao::protocol::encodeFrame(cotacao::protocol::encode(hello))
                                      << QStringLiteral("TLS handshake failed");
    const QByteArray fullHello = clientHello();
    QTest::newRow("a handshake cut half-way")
        << fullHello.left(fullHello.size() / 2) << QStringLiteral("TLS handshake not over within the login deadline");
    QTest::newRow("nothing at all") << QByteArray() << QStringLiteral("TLS handshake not over within the login deadline");
}

// Each gets no frame back (nothing the server says in clear), is dropped within the login
// deadline, and a supplier logs in right after.
void TlsTransportTest::refusedClientsLeaveTheServerServing()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, logged);
    QVERIFY(sent.isEmpty() || sent.size() > 20);
    ServerFixture server;
    ServerFixture::Options options;
    options.arguments = {QStringLiteral("--login-deadline"), QStringLiteral("2")};
    SERVERTEST_START(server, options);
    const PlainAnswer answer = sendInClear(server.port(), sent, 8000);
    QVERIFY2(answer.closed, "the server kept the connection past its login deadline");
    // A TLS alert at most: a record of type 21, never a frame.
    QVERIFY2(answer.bytes.isEmpty() || answer.bytes.at(0) == '\x15', answer.bytes.toHex().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(server.log().contains(logged), qPrintable(server.log()), 5000);
    QCOMPARE(connectTo(server)->codFor(), ServerFixture::demoCodFor());
    QVERIFY(server.isRunning());
}

void TlsTransportTest::tls12ClientIsRefused()
{
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{});
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setProtocol(QSsl::TlsV1_2);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(!socket.waitForEncrypted(10000));
    QVERIFY(!socket.isEncrypted());
    QCOMPARE(socket.error(), QAbstractSocket::SslHandshakeFailedError);
    QTRY_VERIFY2_WITH_TIMEOUT(server.log().contains(QStringLiteral("TLS handshake failed")), qPrintable(server.log()),
                              5000);
    // The same socket settings with TLS 1.3 get in.
    RawClient client(server.port());
    QVERIFY(client.isConnected());
    QVERIFY(replyOk(client.login(client.hello())));
}

QTEST_GUILESS_MAIN(TlsTransportTest)
#include "test_tls_transport.moc"
