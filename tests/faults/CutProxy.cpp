/*
 * Stands between a client and a server on the loopback interface, passes their frames on, and
 * breaks the connection at a chosen request or at its reply. TLS ends on both sides of the proxy,
 * so it can read the op inside a frame. One thread accepts connections and starts a relay thread
 * for each; they share the armed cut under m_mutex and are stopped through the m_wake pipe. A test
 * calls arm, sends the request, then calls waitForCut.
 */
#include "CutProxy.h"

#include "TemporaryKnownServers.h"
#include "TlsTestPeer.h"
#include "protocol/Frame.h"
#include "remote/KnownServers.h"
#include "tls/Fingerprint.h"

#include <QCborMap>
#include <QDir>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace cotacao::faults {

namespace {

// Returns a connected descriptor that the caller takes over, or -1 with nothing left open.
int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const int on = 1;
        // Sends small frames at once instead of letting the kernel hold them back to fill a
        // packet.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Takes one whole frame off the front of buffer, or returns an empty array when it is not all in.
QByteArray takeFrame(QByteArray &buffer)
{
    if (buffer.size() < protocol::kFrameHeaderSize)
        return {};
    // The length counts the payload without the header. It is widened to 64 bits, so adding the
    // header size cannot wrap around.
    const qint64 length = qFromBigEndian<quint32>(buffer.constData());
    if (buffer.size() < protocol::kFrameHeaderSize + length)
        return {};
    QByteArray frame = buffer.left(protocol::kFrameHeaderSize + length);
    buffer.remove(0, frame.size());
    return frame;
}

// A payload that does not decode, or one without op, gives an empty string, which matches no op
// armed under a real name.
QString opOf(const QByteArray &frame)
{
    QString code;
    QString message;
    const std::optional<QCborMap> map = protocol::decodeFramePayload(frame.mid(protocol::kFrameHeaderSize), &code,
                                                                     &message);
    return map ? map->value(QStringLiteral("op")).toString() : QString();
}

} // namespace

CutProxy::CutProxy(quint16 targetPort, const QString &serverTlsDirectory)
    : m_targetPort(targetPort)
    , m_tls(tls::Context::forServer(QDir(serverTlsDirectory).filePath(QStringLiteral("certificado.pem")),
                                    QDir(serverTlsDirectory).filePath(QStringLiteral("chave.pem"))))
{
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2");
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0, so the kernel picks a free one; getsockname then overwrites address with
    // the port actually given.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("proxy listen");
    m_port = ntohs(address.sin_port);
    // Order matters: the temporary store must be in place before pin writes to it, and m_port must
    // be set because endereco builds the pinned name from it. The fingerprint is that of the
    // certificate the proxy itself presents.
    testsupport::useTemporaryKnownServers();
    remote::KnownServers().pin(endereco(), tls::fingerprintOfCertificateFile(
                                               QDir(serverTlsDirectory).filePath(QStringLiteral("certificado.pem"))));
    // Started last, since the loop uses the listening socket and the pipe, and no earlier throw
    // may leave a running thread behind.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

CutProxy::~CutProxy()
{
    const char byte = 1;
    // Nobody reads this byte, so the pipe stays readable and wakes the acceptor and all relays,
    // not just the first to look.
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
    // The acceptor goes first: once it has ended, m_relays cannot grow while its threads are
    // joined. The descriptors are closed after that because the threads poll them.
    m_acceptor.join();
    for (Relay &relay : m_relays)
        relay.thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QString CutProxy::endereco() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

// Holds one cut at a time; a second call replaces one still pending.
void CutProxy::arm(const QString &op, Cut cut)
{
    std::lock_guard lock(m_mutex);
    m_armedOp = op;
    m_armedCut = cut;
    m_armed = true;
}

// Returns false on timeout. With nothing armed it returns true at once, so arm has to come first.
bool CutProxy::waitForCut(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_cutDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_armed; });
}

void CutProxy::noteCut()
{
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }
    ++m_cuts;
    m_cutDone.notify_all();
}

void CutProxy::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Checked before the listening socket, so shutting down wins over a waiting connection.
        // After an interrupted poll both revents are still 0, and the loop simply starts again.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = connectLoopback(m_targetPort);
        // With the target down, the client just sees its connection close, and the proxy goes on
        // accepting.
        if (server < 0) {
            ::close(client);
            continue;
        }
        std::lock_guard lock(m_mutex);
        Relay &relay = m_relays.emplace_back();
        relay.client = client;
        relay.server = server;
        // The thread keeps the address of its element, so m_relays must be a container that does
        // not move elements when it grows. Here relay names the local variable, hence this-> for
        // the method.
        relay.thread = std::thread([this, r = &relay] { this->relay(r); });
    }
}

// Returns false when the request itself is to be lost. For the other cut it lets the request
// through and marks the connection, so the server does the work and the client misses the answer.
// m_armed stays set until noteCut, which makes waitForCut last until that reply has come in.
bool CutProxy::passRequest(const QByteArray &frame, bool *dropNextReply)
{
    std::lock_guard lock(m_mutex);
    if (!m_armed || opOf(frame) != m_armedOp)
        return true;
    if (m_armedCut == Cut::DropRequest)
        return false;
    *dropNextReply = true;
    return true;
}

void CutProxy::relay(Relay *relay)
{
    using testsupport::TlsTestPeer;
    TlsTestPeer client(relay->client, m_tls);
    TlsTestPeer server(relay->server);
    QByteArray toServer;
    QByteArray toClient;
    bool dropNextReply = false;
    // The client's handshake comes first; if it fails, the server's is not attempted.
    bool open = client.handshake(5000) && server.handshake(5000);
    while (open) {
        pollfd fds[3] = {{relay->client, POLLIN, 0}, {relay->server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents)
            break;
        // Side 0 is the client and side 1 the server, matching their places in fds. Testing open
        // here keeps a cut on side 0 from being followed by a reply already waiting on side 1.
        for (int side = 0; side < 2 && open; ++side) {
            if (!fds[side].revents)
                continue;
            TlsTestPeer &from = side == 0 ? client : server;
            QByteArray &buffer = side == 0 ? toServer : toClient;
            bool closed = false;
            // Everything decrypted now: a record may hold more than one frame.
            for (QByteArray bytes = from.readSome(0, &closed); !bytes.isEmpty(); bytes = from.readSome(0, &closed))
                buffer.append(bytes);
            if (closed) {
                open = false;
                break;
            }
            // Forwards whole frames; with one and a half in the buffer, the half waits for the
            // next round. A cut or a failed write clears open, so later frames in the buffer are
            // not sent.
            for (QByteArray frame = takeFrame(buffer); open && !frame.isEmpty(); frame = takeFrame(buffer)) {
                if (side == 0) {
                    if (!passRequest(frame, &dropNextReply)) {
                        noteCut();
                        open = false;
                    } else {
                        open = server.writeAll(frame, 10000);
                    }
                } else if (dropNextReply) {
                    // The reply has arrived complete by now, which shows that the server has
                    // answered before the client loses the connection.
                    noteCut();
                    open = false;
                } else {
                    open = client.writeAll(frame, 10000);
                }
            }
        }
    }
    ::shutdown(relay->client, SHUT_RDWR);
    ::shutdown(relay->server, SHUT_RDWR);
}

} // namespace cotacao::faults
