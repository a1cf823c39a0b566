/*
 * Accepts TCP connections and serves each on its own thread, within limits on the total and on
 * those not logged in. listen() must come before run(), which polls the listening socket together
 * with the read end of a pipe. stop() writes to that pipe and nothing here reads it, so it stays
 * readable and reaches both the accept loop and every connection given the same descriptor.
 * Threads are kept in a list of workers; each marks itself done at its end, and the accept loop
 * then joins it.
 */
#include "Server.h"

#include "Connection.h"
#include "Log.h"
#include "Session.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cotacao::server {

namespace {

// The host part alone: what the bounds per source address count by.
QString hostText(const sockaddr_storage &address)
{
    // INET6_ADDRSTRLEN has room for both families, and the zeroed buffer gives an empty text if
    // the conversion fails.
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_addr, host, sizeof host);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&address)->sin_addr, host, sizeof host);
    return QString::fromLatin1(host);
}

QString addressText(const sockaddr_storage &address)
{
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    if (address.ss_family == AF_INET6) {
        const quint16 port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
        return QStringLiteral("[%1]:%2").arg(hostText(address)).arg(port);
    }
    const quint16 port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    return QStringLiteral("%1:%2").arg(hostText(address)).arg(port);
}

// TCP_NODELAY sends small replies at once instead of holding them back to fill a packet;
// SO_KEEPALIVE lets the kernel notice a peer that vanished without closing.
void setSocketOptions(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

} // namespace

// The backend is held by reference and must outlive the server; the options and the TLS context
// are members of their own.
Server::Server(Backend &backend, const ServerOptions &options, const tls::Context &tls)
    : m_backend(backend)
    , m_options(options)
    , m_tls(tls)
    , m_pending(options.maxPending, options.maxPendingPerAddress)
    , m_supplierSessions(options.maxSessionsPerSupplier)
    , m_loginThrottle(options.loginThrottle)
{
    // Non-blocking, so that stop() cannot hang on a full pipe: the write then fails, but the pipe
    // is readable already, which is all the pollers need.
    if (::pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(
            QStringLiteral("Não foi possível criar o canal de parada: %1").arg(QString::fromLocal8Bit(strerror(errno))));
}

Server::~Server()
{
    // The threads watch the stop pipe and use the members, so they are joined before its
    // descriptors are closed.
    stop();
    reapFinished(true);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

QString Server::listen()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const QByteArray host = m_options.listen.host.toUtf8();
    const QByteArray port = QByteArray::number(m_options.listen.port);
    // A null host with AI_PASSIVE stands for the wildcard address, which is how "*" listens on all
    // interfaces.
    const int rc = getaddrinfo(host == "*" ? nullptr : host.constData(), port.constData(), &hints, &found);
    if (rc != 0)
        throw Error(QStringLiteral("Endereço de escuta inválido %1: %2")
                        .arg(m_options.listen.host, QString::fromLocal8Bit(gai_strerror(rc))));
    QString failure;
    // The first address that both binds and listens is kept and the rest are not tried, so a name
    // with several addresses is served on one of them.
    for (addrinfo *candidate = found; candidate; candidate = candidate->ai_next) {
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        // Lets a restarted server bind while connections of the previous run are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
            m_listenFd = fd;
            break;
        }
        // errno is read before close(), which may change it.
        failure = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
    }
    freeaddrinfo(found);
    if (m_listenFd < 0)
        throw Error(QStringLiteral("Não foi possível escutar em %1:%2: %3")
                        .arg(m_options.listen.host)
                        .arg(m_options.listen.port)
                        .arg(failure));
    // Asks the socket itself, since with port 0 the kernel has just picked the number.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&bound), &length);
    return addressText(bound);
}

// Limited to one write() on an open descriptor, because a signal handler may only call functions
// of that kind: no lock, no allocation, no logging.
void Server::stop()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stopPipe[1], &byte, 1);
}

void Server::run()
{
    for (;;) {
        // The one second timeout makes finished threads get joined even when nobody connects. The
        // stop pipe is looked at before the listening socket, so a connection arriving together
        // with the stop is not accepted.
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, 1000);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (n > 0 && fds[0].revents)
            accept();
        reapFinished(false);
    }
    // Waits for the sessions still running, so no worker thread is left when run() returns.
    reapFinished(true);
}

void Server::accept()
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    setSocketOptions(fd);
    const QString peer = addressText(address);
    // Only this thread raises m_active, so the test and the increment below cannot be overtaken by
    // another accept: with a maximum of 200, the connection that finds 200 open is turned away.
    if (m_active.load() >= m_options.maxSessions) {
        logLine(QStringLiteral("connection from %1 refused: %2 sessions open").arg(peer).arg(m_active.load()));
        const QByteArray busy = protocol::encodeFrame(protocol::encode(protocol::ErrorReply{
            0, QLatin1String(protocol::ErrorCode::Refused),
            QStringLiteral("O servidor está com o número máximo de conexões; tente de novo em instantes.")}));
        // The accept loop must not wait for one peer: MSG_DONTWAIT gives up instead of blocking,
        // and MSG_NOSIGNAL avoids a SIGPIPE if the peer is gone.
        [[maybe_unused]] const ssize_t n = ::send(fd, busy.constData(), size_t(busy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    ++m_active;
    const int number = m_nextSession++;
    // Counted before its thread runs, so that the oldest is always the first accepted.
    for (const QString &evicted : m_pending.admit(number, fd, hostText(address), peer))
        logLine(QStringLiteral("connection from %1 closed to make room for %2: too many connections not logged in")
                    .arg(evicted, peer));
    // The thread keeps a pointer to its Worker. That holds because a std::list never moves its
    // elements, not even when reapFinished splices them into another list.
    std::lock_guard lock(m_mutex);
    Worker &worker = m_workers.emplace_back();
    worker.thread = std::thread(
        [this, fd, number, peer, host = hostText(address), w = &worker] { serve(fd, number, peer, host, w); });
}

void Server::serve(int fd, int number, QString peer, QString host, Worker *worker)
{
    logLine(QStringLiteral("session %1 started from %2").arg(number).arg(peer));
    {
        // The inner block destroys the Session before m_active drops, so a place is given back
        // only when the session is really over.
        Session session(m_backend, number, peer);
        session.setMaxReplyBytes(m_options.maxFrameBytes);
        session.setSupplierSessions(&m_supplierSessions);
        session.setLoginThrottle(&m_loginThrottle, host);
        // An exception leaving a thread function would end the whole process; here it is logged
        // and costs only this connection.
        try {
            serveConnection(fd, m_tls, session, connectionLimits(), m_stopPipe[0],
                            [this, number] { m_pending.release(number); });
        } catch (const std::exception &error) {
            logLine(QStringLiteral("session %1: %2").arg(number).arg(QString::fromUtf8(error.what())));
        }
        // Covers a connection that ended before the callback ran; after a login this is the second
        // release of the same number. It comes before close(), after which the kernel may give the
        // descriptor to another connection.
        m_pending.release(number);
        ::close(fd);
        const QString who = session.codFor() ? QStringLiteral("supplier %1").arg(*session.codFor())
                                             : QStringLiteral("not logged in");
        logLine(QStringLiteral("session %1 ended (%2, %3 requests)").arg(number).arg(who).arg(session.requests()));
    }
    --m_active;
    // The last step: the accept loop joins a worker marked done, so any work placed after this
    // would hold that loop up.
    worker->done = true;
}

ConnectionLimits Server::connectionLimits() const
{
    ConnectionLimits limits;
    limits.maxFrameBytes = m_options.maxFrameBytes;
    limits.readTimeoutMs = m_options.readTimeoutMs;
    limits.loginDeadlineMs = m_options.loginDeadlineMs;
    limits.frameDeadlineMs = m_options.frameDeadlineMs;
    limits.idleTimeoutMs = m_options.idleTimeoutMs;
    limits.logRequests = m_options.logRequests;
    return limits;
}

// With all set, running workers are taken too and the call blocks until they end; otherwise only
// those marked done, whose join returns almost at once.
void Server::reapFinished(bool all)
{
    std::list<Worker> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            // Taken before the splice, after which the iterator belongs to the other list and
            // could no longer lead through m_workers.
            auto next = std::next(it);
            if (all || it->done)
                finished.splice(finished.end(), m_workers, it);
            it = next;
        }
    }
    // Joined outside the lock, so a slow thread does not keep m_mutex held.
    for (Worker &worker : finished)
        if (worker.thread.joinable())
            worker.thread.join();
}

} // namespace cotacao::server
