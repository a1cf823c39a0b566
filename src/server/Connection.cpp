#include "Connection.h"

#include "ApplyPayload.h"
#include "Log.h"
#include "RequestLog.h"
#include "TreeCost.h"

#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <poll.h>
#include <vector>

namespace cotacao::server {

namespace {

namespace EC = protocol::ErrorCode;

// A session parked this long lets go of what it can open again at its next request (its SQLite
// connection): idle sessions are many, and most of them stay idle.
constexpr std::chrono::milliseconds kSettleAfter{5000};

// A loop's turn reads at most this much of one connection, so that one fast sender cannot hold
// the others back; the rest comes on the next turn.
constexpr qsizetype kReadPerTurn = 4 * 1024 * 1024;

// The frame of a reply as its header and its payload: a reply already in bytes goes out as it is.
struct OutgoingFrame
{
    QByteArray head;
    QByteArray body;
};

OutgoingFrame frameOf(const SessionReply &reply, qint64 maxFrameBytes)
{
    try {
        if (!reply.cbor.isEmpty())
            return {protocol::frameHeaderFor(reply.cbor, maxFrameBytes), reply.cbor};
        return {protocol::encodeFrame(reply.message, maxFrameBytes), {}};
    } catch (const protocol::RemoteError &error) {
        // The answer outgrew the frame: tell the program so, in a frame that fits.
        QCborMap tooLarge = protocol::encode(protocol::ErrorReply{
            protocol::peekRequestId(reply.message).value_or(0), error.code(),
            QStringLiteral("A resposta passa do tamanho máximo de uma mensagem; restrinja a consulta.")});
        return {protocol::encodeFrame(tooLarge, qMax<qint64>(maxFrameBytes, 4096)), {}};
    }
}

} // namespace

Connection::Connection(int fd, const tls::Context &tls, std::unique_ptr<Session> session, const ConnectionLimits &limits)
    : m_stream(fd, tls)
    , m_session(std::move(session))
    , m_limits(limits)
    , m_loginBy(Clock::now() + std::chrono::milliseconds(limits.loginDeadlineMs))
    , m_parkedAt(Clock::now())
{
}

qint64 Connection::maxFrame() const
{
    return loggedIn() ? m_limits.maxFrameBytes : qMin(kMaxFrameBeforeLogin, m_limits.maxFrameBytes);
}

Connection::Next Connection::readAvailable(char *scratch, qsizetype size)
{
    if (!m_handshakeDone) {
        const SocketStream::Step step = m_stream.handshake();
        if (step == SocketStream::Step::WouldBlock)
            return Next::Wait;
        // A peer that just went away (or was closed to make room) is not worth a line.
        if (step == SocketStream::Step::Failed)
            logLine(QStringLiteral("session %1: TLS handshake failed").arg(number()));
        if (step != SocketStream::Step::Done)
            return Next::End;
        m_handshakeDone = true;
        if (m_handshaken)
            m_handshaken();
    }
    // Bytes TLS already decrypted are read past the turn's share: no wait on the socket would
    // bring them.
    qsizetype readThisTurn = 0;
    while (readThisTurn < kReadPerTurn || m_stream.hasBufferedInput()) {
        qsizetype got = 0;
        const SocketStream::Step step = m_stream.readSome(scratch, size, &got);
        if (step == SocketStream::Step::WouldBlock)
            return Next::Wait;
        if (step != SocketStream::Step::Done)
            return Next::End; // the peer left, or the socket failed: nothing to answer
        readThisTurn += got;
        if (const Next next = take(scratch, got); next != Next::Wait)
            return next;
    }
    return Next::Wait;
}

Connection::Next Connection::take(const char *data, qsizetype size)
{
    const Clock::time_point now = Clock::now();
    if (!m_reader.started())
        m_frameStartedAt = now;
    m_lastByteAt = now;
    const qsizetype taken = m_reader.feed(data, size, maxFrame());
    if (m_reader.refusal()) {
        m_failure = m_reader.refusal();
        return Next::Serve;
    }
    if (!m_reader.complete())
        return Next::Wait;
    m_nextBytes.append(data + taken, size - taken);
    return Next::Serve;
}

Connection::Next Connection::parked(char *scratch, qsizetype size)
{
    m_parkedAt = Clock::now();
    m_settled = false;
    if (!m_nextBytes.isEmpty()) {
        const QByteArray bytes = std::exchange(m_nextBytes, QByteArray());
        if (const Next next = take(bytes.constData(), bytes.size()); next != Next::Wait)
            return next;
    }
    return m_handshakeDone && m_stream.hasBufferedInput() ? readAvailable(scratch, size) : Next::Wait;
}

Connection::Next Connection::awaitNext(std::chrono::milliseconds linger, char *scratch, qsizetype size)
{
    if (const Next next = parked(scratch, size); next != Next::Wait || m_stream.wantsWrite())
        return next;
    pollfd fd{m_stream.fd(), POLLIN, 0};
    if (::poll(&fd, 1, int(linger.count())) <= 0)
        return Next::Wait;
    return readAvailable(scratch, size);
}

Connection::Clock::time_point Connection::deadline() const
{
    using std::chrono::milliseconds;
    if (!m_handshakeDone)
        return m_loginBy; // the handshake counts in the login's time
    if (m_reader.started()) {
        const Clock::time_point frameBy = std::min(m_lastByteAt + milliseconds(m_limits.readTimeoutMs),
                                                   m_frameStartedAt + milliseconds(m_limits.frameDeadlineMs));
        return loggedIn() ? frameBy : std::min(frameBy, m_loginBy);
    }
    // Between requests a logged-in program may think up to the idle limit.
    if (loggedIn()) {
        const Clock::time_point idleBy = m_parkedAt + milliseconds(m_limits.idleTimeoutMs);
        return m_settled ? idleBy : std::min(idleBy, m_parkedAt + kSettleAfter);
    }
    return std::min(m_loginBy, m_parkedAt + milliseconds(m_limits.readTimeoutMs));
}

Connection::Next Connection::expire(Clock::time_point now)
{
    if (!m_settled && !m_reader.started() && loggedIn() && now >= m_parkedAt + kSettleAfter) {
        m_session->releaseWhileIdle();
        m_settled = true;
    }
    if (now < deadline())
        return Next::Wait;
    if (!m_handshakeDone) {
        logLine(QStringLiteral("session %1: TLS handshake not over within the login deadline").arg(number()));
        return Next::End;
    }
    if (!m_reader.started() && loggedIn()) {
        logLine(QStringLiteral("session %1: closed after %2 s without a request")
                    .arg(number())
                    .arg(m_limits.idleTimeoutMs / 1000.0));
        return Next::End;
    }
    const bool waitingForLogin = !loggedIn() && (!m_reader.started() || now >= m_loginBy);
    m_failure = FrameRefusal{QLatin1String(EC::Timeout), waitingForLogin
                                                             ? QStringLiteral("Tempo esgotado esperando o login.")
                                                             : QStringLiteral("Tempo esgotado no meio de uma mensagem.")};
    return Next::Serve;
}

bool Connection::sendReply(const SessionReply &reply)
{
    const OutgoingFrame frame = frameOf(reply, m_limits.maxFrameBytes);
    return m_stream.write(frame.head, frame.body, m_limits.readTimeoutMs) && !reply.close;
}

bool Connection::serve(const std::function<void()> &loggedInNow)
{
    if (m_failure) {
        sendReply(m_session->transportError(m_failure->code, m_failure->message));
        return false;
    }
    std::optional<SessionReply> reply = replyTo(m_reader.takePayload());
    if (!reply)
        return false;
    // A logged-in connection is no longer one to make room from: told before the reply goes out.
    if (!m_promoted && loggedIn()) {
        m_promoted = true;
        if (loggedInNow)
            loggedInNow();
    }
    return sendReply(*reply);
}

std::optional<SessionReply> Connection::replyTo(QByteArray payload)
{
    // An apply is read straight from its bytes, into the server's own form, when it is in the
    // program's plain form; everything else, and anything unusual, through the map and its
    // checks. Either way the request is logged as it was read.
    std::optional<ApplyPayload> apply;
    if (loggedIn()) // before the login an apply is only refused: no reason to hurry
        apply = readApplyPayload(payload);
    if (apply) {
        if (m_limits.logRequests)
            logApplyRequest(number(), *apply);
        return m_session->handle(std::move(*apply));
    }
    // A tree many times the frame's size (empty maps, tiny arrays) is refused before it is built.
    if (const std::optional<QString> refusal = treeCostRefusal(payload)) {
        sendReply(m_session->transportError(QLatin1String(EC::FrameTooLarge), *refusal));
        return std::nullopt;
    }
    QString code;
    QString message;
    const std::optional<QCborMap> request = protocol::decodeFramePayload(payload, &code, &message);
    if (!request) {
        sendReply(m_session->transportError(code, message));
        return std::nullopt;
    }
    payload = QByteArray(); // the map holds copies of what it needs: no reason to keep both
    if (m_limits.logRequests)
        logProviderRequest(number(), *request);
    return m_session->handle(*request);
}

void serveConnection(int socketFd, const tls::Context &tls, std::unique_ptr<Session> session,
                     const ConnectionLimits &limits, int stopFd)
{
    Connection connection(socketFd, tls, std::move(session), limits);
    std::vector<char> scratch(64 * 1024);
    Connection::Next next = connection.parked(scratch.data(), qsizetype(scratch.size()));
    for (;;) {
        while (next == Connection::Next::Wait) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline()
                                                                           - Connection::Clock::now());
            pollfd fds[2] = {{socketFd, short(connection.wantsWrite() ? POLLOUT : POLLIN), 0}, {stopFd, POLLIN, 0}};
            const int n = ::poll(fds, 2, int(std::clamp<qint64>(left.count(), 0, std::numeric_limits<int>::max())));
            if ((n < 0 && errno != EINTR) || (n > 0 && fds[1].revents))
                return;
            next = n > 0 ? connection.readAvailable(scratch.data(), qsizetype(scratch.size()))
                         : connection.expire(Connection::Clock::now());
        }
        if (next == Connection::Next::End || !connection.serve({}))
            return;
        next = connection.parked(scratch.data(), qsizetype(scratch.size()));
    }
}

} // namespace cotacao::server
