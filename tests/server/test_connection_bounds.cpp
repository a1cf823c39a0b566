/*
 * Checks how the server limits what a client can hold open: connections waiting to log in, slow or
 * oversized frames, sessions per supplier and idle sessions. Each test starts a server of its own
 * through ServerFixture, so counts, log lines and memory figures start afresh. Raw clients from
 * several loopback addresses press against a bound, while ordinary sessions through connectTo show
 * that suppliers are still served. The flood runs on a thread of its own, and the test reads its
 * progress through an atomic counter before it measures anything. Outcomes are read from replies,
 * closed sockets, the server's log, its peak memory and its database.
 */
#include "ServerTestSupport.h"
#include "TlsTestPeer.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace servertest;

namespace {

using Clock = std::chrono::steady_clock;

const QString kOtherCnpj = QStringLiteral("45789123000191");
const QString kOtherPassword = QStringLiteral("PAUL24");

QString attackerAddress(int index)
{
    return QStringLiteral("127.0.0.%1").arg(2 + index);
}

// Connections of an attacker that never logs in, from loopback addresses of its own, each opened
// again as soon as the server closes it. Slow ones send the start of a TLS handshake, a byte a
// second.
class PreLoginAttack final
{
public:
    enum class Kind { Silent, OneBytePerSecond };

    // Only fills the list and starts the thread; the connections themselves are opened by the
    // first pass of run(), which finds every descriptor at -1.
    PreLoginAttack(quint16 port, int addresses, int perAddress, Kind kind)
        : m_port(port)
        , m_kind(kind)
    {
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < perAddress; ++i)
                m_peers.push_back({-1, a, 0, Clock::now()});
        // Started last, once the list is complete: from here until the join only the thread
        // touches m_peers, which is why it needs no lock.
        m_thread = std::thread([this] { run(); });
    }

    // The join must come before the closing loop, since run() could otherwise open or use a
    // descriptor while it is being closed here. It waits for the current pass and its 50 ms pause
    // at most.
    ~PreLoginAttack()
    {
        m_stop = true;
        m_thread.join();
        for (const Peer &peer : m_peers)
            if (peer.fd >= 0)
                ::close(peer.fd);
    }

    // Counts closes that were noticed, before the new connection is tried. The initial opening of
    // each peer is not included.
    int reopened() const { return m_reopened; }

private:
    struct Peer
    {
        // -1 while there is no socket, which makes the next pass open one.
        int fd;
        // An index for attackerAddress(), kept so that a peer comes back from the same address.
        int address;
        // Bytes tried since the last opening; it selects the next byte of the handshake start.
        int sent;
        // Set at opening too, so the first byte goes out a second after connecting, not at once.
        Clock::time_point lastByte;
    };

    // Goes over all peers about every 50 ms. No call in a pass waits for the network, so one
    // stalled connection cannot hold up the others.
    void run()
    {
        while (!m_stop) {
            for (Peer &peer : m_peers) {
                if (peer.fd >= 0 && closedByServer(peer.fd)) {
                    ::close(peer.fd);
                    peer.fd = -1;
                    ++m_reopened;
                }
                // Reached right after a close in the same pass, and also for peers whose earlier
                // attempt failed. The byte count starts again at 0 because a new connection needs
                // the handshake from its first byte.
                if (peer.fd < 0) {
                    peer.fd = open(peer.address);
                    peer.sent = 0;
                    peer.lastByte = Clock::now();
                }
                if (m_kind == Kind::OneBytePerSecond && peer.fd >= 0
                    && Clock::now() - peer.lastByte >= std::chrono::seconds(1)) {
                    // A handshake record of 100 bytes, never finished within any deadline.
                    static const char frameStart[] = "\x16\x03\x01\x00\x64xxxxxxxxxxxxxxx";
                    // The remainder keeps the index within 0 to 19 however long the connection
                    // lasts. MSG_NOSIGNAL matters because the server may already have closed, and
                    // a SIGPIPE would end the test program. The result is not needed: a dead
                    // socket is found by closedByServer() in the next pass.
                    [[maybe_unused]] const ssize_t n = ::send(peer.fd, frameStart + (peer.sent % 20), 1,
                                                              MSG_NOSIGNAL | MSG_DONTWAIT);
                    ++peer.sent;
                    peer.lastByte = Clock::now();
                }
            }
            QThread::msleep(50);
        }
    }

    // Binds to the peer's own address before connecting, so the server sees that address as the
    // source; the port stays 0 and the system picks one. Returns -1 on failure, and the caller
    // tries again in its next pass.
    int open(int address) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, attackerAddress(address).toLatin1().constData(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // EINPROGRESS is the usual answer of a non-blocking connect, not a failure; the connection
        // completes in the background.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
            || (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Looks without waiting. Bytes the server sent are read and dropped, so that the end of the
    // stream behind them can be reached.
    static bool closedByServer(int fd)
    {
        pollfd state{fd, short(POLLIN | POLLRDHUP), 0};
        if (::poll(&state, 1, 0) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero bytes means an orderly end, and an error other than EAGAIN a broken connection. The
        // poll flags are consulted as well because a hangup can be reported while there is still
        // data to read.
        return n == 0 || (n < 0 && errno != EAGAIN) || (state.revents & (POLLHUP | POLLERR | POLLRDHUP));
    }

    quint16 m_port;
    Kind m_kind;
    std::vector<Peer> m_peers;
    // Written by the test's thread and read by run(); m_reopened goes the other way. Both are
    // atomic for that reason.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

// Legitimate sessions one after the other, each a login and a read; how many completed within
// 2 s, and the first failure.
int sessionsCompleted(const ServerFixture &server, int count, QString *firstFailure)
{
    int completed = 0;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        try {
            // Inside the try, so a refused or failed login counts as a failed session instead of
            // ending the test. The connection is destroyed at the end of the block, so these
            // sessions never overlap.
            const auto connection = connectTo(server);
            // The time covers connecting, login and query together. A reply without exactly one
            // row fails as well and is reported with its time.
            if (consulta(*connection, QStringLiteral("Select Empresa From Config")).rows.size() == 1
                && clock.elapsed() <= 2000)
                ++completed;
            else if (firstFailure->isEmpty())
                *firstFailure = QStringLiteral("session %1 took %2 ms").arg(i).arg(clock.elapsed());
        } catch (const cotacao::Error &error) {
            if (firstFailure->isEmpty())
                *firstFailure = error.message();
        }
        // Spreads the sessions out: 25 of them take at least a second, during which a flood makes
        // many passes.
        QThread::msleep(40);
    }
    return completed;
}

// The server writes its log on its own schedule, so a line may appear after the client has seen
// the effect. Polls for up to 10 s and counts once more at the end, so a line that arrives with
// the deadline still passes.
bool waitForLog(const ServerFixture &server, const QString &text, int count = 1)
{
    QDeadlineTimer deadline(10000);
    while (server.log().count(text) < count && !deadline.hasExpired())
        QThread::msleep(20);
    return server.log().count(text) >= count;
}

// Builds just the four-byte big-endian length, so a test can announce a size without sending that
// much: 16385 becomes 00 00 40 01.
QByteArray frameHeader(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes;
}

} // namespace

class ConnectionBoundsTest final : public QObject
{
    Q_OBJECT

private slots:
    void pendingBoundsCloseTheOldest();
    void attackBeforeLoginLeavesSuppliersIn_data();
    void attackBeforeLoginLeavesSuppliersIn();
    void slowFramesEndAtTheirDeadline_data();
    void slowFramesEndAtTheirDeadline();
    void framesBeforeLoginAreSmall_data();
    void framesBeforeLoginAreSmall();
    void hugeFrameBeforeLoginIsNotRead();
    void sessionsOfOneSupplierAreBounded();
    void idleSessionIsClosed();
    void programLogsInAgainAfterIdleClose();
};

void ConnectionBoundsTest::pendingBoundsCloseTheOldest()
{
    ServerFixture server;
    ServerFixture::Options options;
    options.arguments = {QStringLiteral("--max-pending"), QStringLiteral("3"), QStringLiteral("--max-pending-per-address"),
                         QStringLiteral("2")};
    SERVERTEST_START(server, options);
    RawClient first(server.port(), attackerAddress(0));
    RawClient second(server.port(), attackerAddress(0));
    QCOMPARE(second.hello().size(), cotacao::protocol::kNonceSize); // both counted by now
    // A third from the same address: its oldest makes room.
    RawClient third(server.port(), attackerAddress(0));
    // Kept because the login further down must answer the nonce of this very connection.
    const QByteArray thirdNonce = third.hello();
    QVERIFY(first.closedByPeer());
    // Second, third and this one now make three waiting, which is exactly the total allowed, with
    // no address above its two.
    RawClient fromElsewhere(server.port(), attackerAddress(1));
    const QByteArray elsewhereNonce = fromElsewhere.hello();
    QCOMPARE(elsewhereNonce.size(), cotacao::protocol::kNonceSize);

    // Three waiting in all: a supplier's connection makes room from the oldest of any address.
    const auto supplier = connectTo(server);
    // The supplier was a fourth beside second, third and fromElsewhere, so second, the oldest, has
    // to go.
    QCOMPARE(supplier->codFor(), ServerFixture::demoCodFor());
    QVERIFY(second.closedByPeer());
    QVERIFY(replyOk(third.login(thirdNonce))); // still there
    QVERIFY(server.log().contains(QLatin1String("closed to make room")));

    // Logged-in sessions are not counted: two more wait beside the one left, which goes on.
    RawClient a(server.port(), attackerAddress(2));
    RawClient b(server.port(), attackerAddress(3));
    QCOMPARE(a.hello().size(), cotacao::protocol::kNonceSize);
    QCOMPARE(b.hello().size(), cotacao::protocol::kNonceSize);
    // With third logged in, only fromElsewhere, a and b are waiting: three again. If logged-in
    // sessions counted, this connection would have been closed as the oldest and its login would
    // fail.
    QVERIFY(replyOk(fromElsewhere.login(elsewhereNonce)));
    QCOMPARE(consulta(*supplier, QStringLiteral("Select Empresa From Config")).rows.size(), 1);
}

void ConnectionBoundsTest::attackBeforeLoginLeavesSuppliersIn_data()
{
    QTest::addColumn<bool>("slow");
    QTest::newRow("silent") << false;
    QTest::newRow("one byte a second") << true;
}

// 208 connections from 13 addresses, opened again whenever closed, with the bounds as shipped.
void ConnectionBoundsTest::attackBeforeLoginLeavesSuppliersIn()
{
    QFETCH(bool, slow);
    const auto kind = slow ? PreLoginAttack::Kind::OneBytePerSecond : PreLoginAttack::Kind::Silent;
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{});
    QString firstFailure;
    int completed = 0;
    {
        PreLoginAttack attack(server.port(), 13, 16, kind);
        QDeadlineTimer settled(10000);
        // A hundred reopenings prove that the server is already closing connections to make room.
        // Measuring sooner could test a server that is not yet full.
        while (attack.reopened() < 100 && !settled.hasExpired())
            QThread::msleep(20);
        QVERIFY2(attack.reopened() >= 100, "the attack never filled the bounds");
        // Runs inside the block, because leaving it destroys the attack and ends the pressure.
        completed = sessionsCompleted(server, 25, &firstFailure);
    }
    // One session in 25 may fail or be slow, as the test competes with the flood for the same
    // machine.
    QVERIFY2(completed >= 24, qPrintable(QStringLiteral("%1 of 25 completed; %2").arg(completed).arg(firstFailure)));
    QVERIFY(server.isRunning());
}

void ConnectionBoundsTest::slowFramesEndAtTheirDeadline_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("before login") << false;
    QTest::newRow("after login") << true;
}

// A byte now and then, well within the silence allowed between pieces: the deadline counts the
// whole, so the connection ends long before the frame could be complete.
void ConnectionBoundsTest::slowFramesEndAtTheirDeadline()
{
    QFETCH(bool, loggedIn);
    ServerFixture server;
    ServerFixture::Options options;
    options.arguments = {QStringLiteral("--login-deadline"), QStringLiteral("2"), QStringLiteral("--frame-deadline"),
                         QStringLiteral("2")};
    SERVERTEST_START(server, options);
    RawClient client(server.port(), attackerAddress(0));
    if (loggedIn)
        QVERIFY(replyOk(client.login(client.hello())));
    cotacao::protocol::GetRecordsRequest get;
    get.id = 9;
    get.provider = QStringLiteral("dspConsultas");
    get.commandText = QStringLiteral("Select Empresa From Config");
    const QByteArray frame = cotacao::protocol::encodeFrame(cotacao::protocol::encode(get));
    // Guards the test itself: at up to 250 ms a byte, 40 bytes take about 10 s, so a shorter frame
    // could be complete before the deadline is clearly proven.
    QVERIFY(frame.size() > 40);
    qsizetype sent = 0;
    std::optional<QCborMap> reply;
    // Stops one byte short of the whole, so a reply can only come from the deadline and never from
    // a completed request. The 250 ms wait for a reply also sets the pace, which makes about 8
    // bytes in the 2 s allowed.
    while (sent < frame.size() - 1 && !reply) {
        client.sendBytes(frame.mid(sent++, 1));
        reply = client.receive(250);
    }
    QVERIFY2(reply.has_value(), "the slow frame was never cut off");
    QVERIFY(sent < 40); // 10 s of bytes would have been needed, and 2 s are allowed
    QCOMPARE(replyErrorCode(*reply), QStringLiteral("timeout"));
    QVERIFY(client.closedByPeer());
}

void ConnectionBoundsTest::framesBeforeLoginAreSmall_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("code");
    // 16384 and 16385 bytes lie on either side of the bound. The error codes tell the cases apart:
    // the first frame gets as far as decoding, the second does not.
    QTest::newRow("16 KiB is read") << 16 * 1024 << QStringLiteral("bad-frame"); // read, and not CBOR
    QTest::newRow("one byte more is refused") << 16 * 1024 + 1 << QStringLiteral("frame-too-large");
}

void ConnectionBoundsTest::framesBeforeLoginAreSmall()
{
    QFETCH(int, size);
    QFETCH(QString, code);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{});
    RawClient client(server.port());
    // Past the bound only the header and a little more: none of it is read anyway.
    client.sendBytes(frameHeader(quint32(size)) + QByteArray(size <= 16 * 1024 ? size : 100, '\xff'));
    const std::optional<QCborMap> reply = client.receive();
    QVERIFY(reply.has_value());
    QCOMPARE(replyErrorCode(*reply), code);
    QVERIFY(client.closedByPeer());
    // The same size after the login is an ordinary frame.
    const auto connection = connectTo(server);
    // The text alone has as many letters as the refused frame had bytes, so the request exceeds
    // the earlier bound in both rows. The condition is always true, so the one row still comes
    // back.
    const QString longQuery =
        QStringLiteral("Select Empresa From Config Where '%1' <> ''").arg(QString(size, QLatin1Char('z')));
    QCOMPARE(consulta(*connection, longQuery).rows.size(), 1);
}

// 64 MiB of empty CBOR maps before the login: refused from its header, never decoded or held.
void ConnectionBoundsTest::hugeFrameBeforeLoginIsNotRead()
{
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{});
    // One full session before the baseline, so that the memory an ordinary login needs is already
    // part of the peak.
    QCOMPARE(connectTo(server)->codFor(), ServerFixture::demoCodFor());
    // VmHWM is the peak resident size and does not fall when memory is freed, so even a buffer
    // held for a moment would show in the difference.
    const qint64 before = memoryKb(server.processId(), "VmHWM");
    QVERIFY(before > 0);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    qint64 sent = 0;
    constexpr qint64 kFrame = 64 * 1024 * 1024;
    {
        cotacao::testsupport::TlsTestPeer client(fd); // closes fd
        QVERIFY(client.handshake(5000));
        QVERIFY(client.writeAll(frameHeader(quint32(kFrame)), 5000));
        const QByteArray chunk(1024 * 1024, '\xa0');
        // Ends when a write fails, which happens once the server has closed its side. Some chunks
        // may still count as sent because the socket buffers took them, so the check below asks
        // only for less than the whole frame.
        while (sent < kFrame && client.writeAll(chunk, 5000))
            sent += chunk.size();
    }
    QVERIFY2(sent < kFrame, "the server read the whole frame");

    QCOMPARE(consulta(*connectTo(server), QStringLiteral("Select Empresa From Config")).rows.size(), 1);
    const qint64 grown = memoryKb(server.processId(), "VmHWM") - before;
    // 8 MiB leaves room for ordinary variation, yet is far below the 64 MiB that holding the frame
    // would add.
    QVERIFY2(grown < 8 * 1024, qPrintable(QStringLiteral("the peak grew by %1 kB").arg(grown)));
}

// One supplier's password lets in at most its bound of sessions; the others go on logging in.
void ConnectionBoundsTest::sessionsOfOneSupplierAreBounded()
{
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{});
    // Owns the clients for the whole test: a session must stay open to keep its place, and
    // destroying a client frees it.
    std::vector<std::unique_ptr<RawClient>> attackers;
    int loggedIn = 0;
    QStringList refusals;
    for (int i = 0; i < 20; ++i) {
        // Five attempts from each of four addresses, so the bound reached is the supplier's and
        // not that of one address.
        attackers.push_back(std::make_unique<RawClient>(server.port(), attackerAddress(i % 4)));
        const QCborMap reply = attackers.back()->login(attackers.back()->hello(), kOtherCnpj, kOtherPassword);
        if (replyOk(reply))
            ++loggedIn;
        else
            refusals.append(replyErrorCode(reply));
    }
    // 20 attempts against a bound of 8 leave 12 refusals, all with the same code.
    QCOMPARE(loggedIn, 8);
    QCOMPARE(refusals, QStringList(12, QStringLiteral("refused")));
    QVERIFY(server.log().contains(QLatin1String("login refused for supplier 2: 8 sessions open")));

    QString firstFailure;
    // Runs while the eight sessions are still open, so it shows that they take nothing from the
    // other suppliers.
    const int completed = sessionsCompleted(server, 25, &firstFailure);
    QVERIFY2(completed >= 24, qPrintable(QStringLiteral("%1 of 25 completed; %2").arg(completed).arg(firstFailure)));

    // A session that ends gives its place back.
    attackers.front().reset();
    // The server notices the closed connection a little later, so the first logins may still be
    // refused. Each client is dropped at the end of its turn, before the next try.
    QDeadlineTimer deadline(10000);
    bool again = false;
    while (!again && !deadline.hasExpired()) {
        RawClient client(server.port(), attackerAddress(5));
        again = replyOk(client.login(client.hello(), kOtherCnpj, kOtherPassword));
    }
    QVERIFY(again);
}

void ConnectionBoundsTest::idleSessionIsClosed()
{
    ServerFixture server;
    ServerFixture::Options options;
    options.arguments = {QStringLiteral("--idle-timeout"), QStringLiteral("1")};
    SERVERTEST_START(server, options);
    RawClient client(server.port(), attackerAddress(0));
    QVERIFY(replyOk(client.login(client.hello())));
    QVERIFY(client.closedByPeer());
    QVERIFY(waitForLog(server, QStringLiteral("closed after 1 s without a request")));
}

// The next price after the server closed the idle session is stored, once, and the supplier
// sees nothing of it.
void ConnectionBoundsTest::programLogsInAgainAfterIdleClose()
{
    ServerFixture server;
    ServerFixture::Options options;
    options.arguments = {QStringLiteral("--idle-timeout"), QStringLiteral("1")};
    SERVERTEST_START(server, options);
    // Picks an item of a quotation with status 0 belonging to the supplier who logs in below; the
    // fixed order gives the same item on each run.
    const QList<QVariantList> items = server.query(
        QStringLiteral("Select P.CodCotacao, P.CodPro From CotacaoFornecedorProd P Inner Join CotacaoFornecedor C "
                       "On C.CodCotacao = P.CodCotacao Where C.CodFor = $1 And C.Status = 0 Order By 1, 2"),
        {ServerFixture::demoCodFor()});
    QVERIFY(!items.isEmpty());
    const int codCotacao = items.first().at(0).toInt();
    const int codPro = items.first().at(1).toInt();
    // Rows recorded for this supplier's applied updates. Comparing counts reveals an update that
    // was applied twice, which the stored price alone would not show.
    const auto tags = [&] {
        return server
            .scalar(QStringLiteral("Select Count(*) From RemotoAplicacoes Where CodFor = $1"),
                    {ServerFixture::demoCodFor()})
            .toInt();
    };
    const int tagsBefore = tags();

    const auto connection = connectTo(server);
    cotacao::remote::RemoteProvider provider(connection.get());
    const QString itemsProvider = QStringLiteral("dspCotacaoFornecedorProd");
    QCOMPARE(provider.applyUpdates(itemsProvider, {}, {modifyPrice(codCotacao, codPro, 12.5)}, 0).errorCount, 0);
    // The second update must not start before the server has closed the session, or it would
    // simply use the old one and prove nothing.
    QVERIFY(waitForLog(server, QStringLiteral("without a request")));

    // Uses the same provider and connection object as before, so the new login has to happen
    // inside this call. The price differs from the first, 12.5, so the stored value shows which
    // update arrived.
    const cotacao::data::ApplyResult next = provider.applyUpdates(itemsProvider, {},
                                                                  {modifyPrice(codCotacao, codPro, 13.75)}, 0);
    QCOMPARE(next.errorCount, 0);
    QCOMPARE(server
                 .scalar(QStringLiteral("Select Preco From CotacaoFornecedorProd Where CodCotacao = $1 And CodPro = $2"),
                         {codCotacao, codPro})
                 .toDouble(),
             13.75);
    // A repeated send that was applied again would make this 3.
    QCOMPARE(tags(), tagsBefore + 2); // each apply once
    // One login from connectTo and one after the idle close; more would mean needless
    // reconnecting.
    QCOMPARE(server.log().count(QStringLiteral("logged in as supplier")), 2);
    QVERIFY(connection->isConnected());
}

// Needs no display. The generated moc file is included below because the Q_OBJECT class is defined
// in this source and not in a header.
QTEST_GUILESS_MAIN(ConnectionBoundsTest)
#include "test_connection_bounds.moc"
