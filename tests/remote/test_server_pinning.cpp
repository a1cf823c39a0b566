// The program's side of the server's identity: the known servers' file, a pinned key, a changed
// key, a man in the middle with a key of its own, and a server never seen before.

#include "ServerFixture.h"
#include "TemporaryKnownServers.h"
#include "TlsTestPeer.h"

#include "protocol/ErrorCodes.h"
#include "remote/KnownServers.h"
#include "remote/ServerIdentityCheck.h"
#include "remote/SocketConnection.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace cotacao;
using cotacao::testsupport::ServerFixture;
using cotacao::testsupport::TestIdentity;

namespace {

// changedText() and the expected question spell this name out, so a change here must be made there
// too.
const QString kClient = QStringLiteral("AUTO PEÇAS");

// A TLS listener on loopback with a key of its own that answers nothing: it counts the bytes
// that reach it after the handshake.
class ManInTheMiddle final
{
public:
    ManInTheMiddle()
        : m_tls(tls::Context::forServer(m_identity.certificate, m_identity.key))
    {
        // The socket is already listening when the constructor returns, so a client may connect at
        // once and wait in the backlog until serve() accepts it.
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system choose a free one; getsockname() then reads
        // back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listen, 4);
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop in serve(), the join waits for it, and only then
    // is the socket closed. Closed earlier, poll() could be left with a descriptor that is invalid
    // or already reused.
    ~ManInTheMiddle()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    QString endereco() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    const QString &fingerprint() const { return m_identity.fingerprint; }
    int handshakes() const { return m_handshakes; }
    qint64 bytesReceived() const { return m_bytes; }

private:
    void serve()
    {
        // Clients are served one after the other. The poll gives up after 50 ms so that m_stop is
        // noticed even when nobody connects.
        while (!m_stop) {
            pollfd pending{m_listen, POLLIN, 0};
            if (::poll(&pending, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            testsupport::TlsTestPeer peer(fd, m_tls);
            // A client that breaks off during the handshake is not counted, so handshakes() tells
            // how many went through to the end.
            if (!peer.handshake(3000))
                continue;
            ++m_handshakes;
            bool closed = false;
            // At most 40 reads for a client, fewer when it closes or the destructor asks for the
            // end. Whatever arrives is added up and never answered.
            for (int i = 0; i < 40 && !closed && !m_stop; ++i)
                m_bytes += peer.readSome(50, &closed).size();
        }
    }

    // Must stay declared before m_tls: members are built in the order of their declaration, and
    // the context is made from this certificate and key.
    const TestIdentity m_identity;
    tls::Context m_tls;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    // The flag and the counters are shared by the test's thread and serve(). They stand after
    // m_thread, but the thread is started only in the constructor's body, when all of them are
    // initialized.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_handshakes{0};
    std::atomic<qint64> m_bytes{0};
};

// Runs the call and returns a copy of the RemoteError it threw, or nullopt when it threw nothing.
// An exception of a derived type keeps only its RemoteError part, and one of another type passes
// through to the caller.
template<typename F>
std::optional<protocol::RemoteError> failureOf(F &&call)
{
    try {
        call();
    } catch (const protocol::RemoteError &error) {
        return error;
    }
    return std::nullopt;
}

// Sets everything open() needs but does not open: a test that expects a refusal does that itself,
// inside failureOf() or a try block.
void configure(remote::SocketConnection &connection, const QString &endereco)
{
    connection.setEndereco(endereco);
    connection.setCredentials(ServerFixture::demoCnpj(), ServerFixture::demoPassword());
    connection.setClientName(kClient);
    connection.setConnectTimeout(10000);
}

// The tests compare the whole message, so the order of the arguments counts: the pinned
// fingerprint first, the one the server showed second.
QString changedText(const QString &expected, const QString &received)
{
    return QStringLiteral("A identidade do servidor de compras de AUTO PEÇAS mudou.\n\nEsperada: SHA-256 %1\nRecebida: "
                          "SHA-256 %2\n\nConfirme com o cliente a nova impressão digital e, se ela conferir, altere o "
                          "cadastro do cliente para aceitá-la.")
        .arg(expected, received);
}

} // namespace

class ServerPinningTest final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so a pin made by one of them
    // does not reach the next.
    void init() { QFile::remove(testsupport::useTemporaryKnownServers()); }

    void pinAddressMakesThePortExplicit_data()
    {
        QTest::addColumn<QString>("endereco");
        QTest::addColumn<QString>("address");
        QTest::newRow("name") << QStringLiteral("compras.example.com.br") << QStringLiteral("compras.example.com.br:211");
        QTest::newRow("name and port") << QStringLiteral("compras:2110") << QStringLiteral("compras:2110");
        QTest::newRow("IPv4") << QStringLiteral("192.0.2.7") << QStringLiteral("192.0.2.7:211");
        QTest::newRow("IPv6 with port") << QStringLiteral("[2001:db8::1]:99") << QStringLiteral("[2001:db8::1]:99");
        // Without the brackets the added port would read as one more group of the address.
        QTest::newRow("bare IPv6") << QStringLiteral("2001:db8::1") << QStringLiteral("[2001:db8::1]:211");
    }

    void pinAddressMakesThePortExplicit()
    {
        QFETCH(QString, endereco);
        QFETCH(QString, address);
        QCOMPARE(remote::pinAddress(endereco), address);
    }

    void knownServersFileKeepsOneLineAnAddress()
    {
        const QString path = testsupport::useTemporaryKnownServers();
        remote::KnownServers known;
        QCOMPARE(known.path(), path);
        known.pin(QStringLiteral("a:211"), QStringLiteral("AA:01"), QDate(2026, 3, 4));
        known.pin(QStringLiteral("b:2110"), QStringLiteral("BB:02"), QDate(2026, 5, 6));
        known.pin(QStringLiteral("a:211"), QStringLiteral("AA:03"), QDate(2026, 7, 8)); // replaces a's
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Pinning "a" again drops its old line and appends the new one, so "b" now stands first
        // although it was pinned second.
        QCOMPARE(file.readAll(), QByteArray("b:2110\tBB:02\t2026-05-06\na:211\tAA:03\t2026-07-08\n"));
        struct stat status
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // The mask leaves the permission bits alone: the owner may read and write, nobody else may
        // do either.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        QCOMPARE(known.fingerprintFor(QStringLiteral("a:211")), std::optional<QString>(QStringLiteral("AA:03")));
        known.forget(QStringLiteral("b:2110"));
        QCOMPARE(known.fingerprintFor(QStringLiteral("b:2110")), std::nullopt);
        // Forgetting one address must leave the other's line as it was.
        QCOMPARE(known.fingerprintFor(QStringLiteral("a:211")), std::optional<QString>(QStringLiteral("AA:03")));
    }

    void pinnedKeyIsServed()
    {
        ServerFixture server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        remote::SocketConnection connection;
        configure(connection, server.endereco());
        connection.open();
        QCOMPARE(connection.codFor(), ServerFixture::demoCodFor());
    }

    // A pinned address now answered by another key, and an address never seen: either way the
    // connection ends after the handshake, before a byte of the protocol.
    void manInTheMiddleHearsNothing_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QString>("code");
        QTest::newRow("at a pinned address") << true << QStringLiteral("identity-changed");
        QTest::newRow("at a new address") << false << QStringLiteral("unknown-identity");
    }

    void manInTheMiddleHearsNothing()
    {
        QFETCH(bool, pinned);
        QFETCH(QString, code);
        // The real server only lends its fingerprint for the pin; the connection goes to the
        // proxy's address.
        ServerFixture server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        ManInTheMiddle proxy;
        if (pinned)
            remote::KnownServers().pin(proxy.endereco(), server.fingerprint()); // the real server's key
        remote::SocketConnection connection;
        configure(connection, proxy.endereco());
        // The exception is kept rather than checked in a catch block, so that the state of the
        // connection and of the proxy can be checked after it.
        const std::optional<protocol::RemoteError> error = failureOf([&] { connection.open(); });
        QVERIFY(error.has_value());
        QCOMPARE(error->code(), code);
        if (pinned)
            QCOMPARE(error->message(), changedText(server.fingerprint(), proxy.fingerprint()));
        QVERIFY(!connection.isConnected());
        // The proxy counts the handshake in its own thread, perhaps after open() has already
        // failed here, so the count is awaited and not read once. Without it, zero bytes could
        // just mean that nobody had connected.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.handshakes(), 1, 5000);
        QTest::qWait(200); // what the program might still send would be read in that time
        QCOMPARE(proxy.bytesReceived(), qint64(0));
        // A refusal changes nothing in the file: the pinned address keeps its pin, and the new one
        // does not get any.
        QCOMPARE(remote::KnownServers().fingerprintFor(proxy.endereco()).has_value(), pinned);
    }

    void unknownServerTellsItsFingerprintAndQuestion()
    {
        ServerFixture server;
        ServerFixture::Options options;
        // Keeps the server's key out of the known servers' file, so that its address is a new one
        // for the program.
        options.pinned = false;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        remote::SocketConnection connection;
        configure(connection, server.endereco());
        try {
            connection.open();
            QFAIL("an unknown server was accepted");
        } catch (const remote::UnknownServerIdentity &unknown) {
            QCOMPARE(unknown.address(), server.endereco());
            QCOMPARE(unknown.fingerprint(), server.fingerprint());
            QCOMPARE(unknown.question(),
                     QStringLiteral("Confirme a identidade do servidor de compras de AUTO PEÇAS:\n\nSHA-256 %1\n\nEsta "
                                    "impressão digital confere com a informada pelo cliente?")
                         .arg(server.fingerprint()));
        }
        // This has to be checked before the second open(), which is expected to log in.
        QVERIFY(!server.log().contains(QStringLiteral("supplier")));
        // Accepting the server means pinning its key under its address. The same connection object
        // can then be opened again after its failure.
        remote::KnownServers().pin(server.endereco(), server.fingerprint());
        connection.open();
        QCOMPARE(connection.codFor(), ServerFixture::demoCodFor());
    }

    // The server made a new key (its folder lost): the pin of the old one refuses it.
    void changedKeyAtAPinnedAddress()
    {
        ServerFixture server;
        ServerFixture::Options options;
        options.pinned = false;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        const QString before = server.fingerprint();
        // The folder is removed while the server is stopped, so the restart finds no key and has
        // to make one. The comparison of fingerprints proves that it did; with an equal key the
        // rest would test nothing.
        QVERIFY(server.stop());
        QVERIFY(QDir(server.tlsDirectory()).removeRecursively());
        QVERIFY2(server.restart(), qPrintable(server.error()));
        QVERIFY(server.fingerprint() != before);
        // The supplier had pinned the old key where the server now listens (a free port each start).
        remote::KnownServers().pin(server.endereco(), before);
        remote::SocketConnection connection;
        configure(connection, server.endereco());
        const std::optional<protocol::RemoteError> error = failureOf([&] { connection.open(); });
        QVERIFY(error.has_value());
        QCOMPARE(error->code(), QStringLiteral("identity-changed"));
        QCOMPARE(error->message(), changedText(before, server.fingerprint()));
        QVERIFY(!server.log().contains(QStringLiteral("supplier")));
        // The old pin survives the refusal, so the program goes on refusing the new key until
        // someone pins it.
        QCOMPARE(remote::KnownServers().fingerprintFor(server.endereco()), std::optional<QString>(before));
    }
};

QTEST_GUILESS_MAIN(ServerPinningTest)
#include "test_server_pinning.moc"
