#include "Connection.h"

#include "ApplyPayload.h"
#include "Log.h"
#include "RequestLog.h"
#include "TreeCost.h"

#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace cotacao::server {

namespace {

namespace EC = protocol::ErrorCode;

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

enum class ReadOutcome { Done, Closed, TimedOut, DeadlinePassed, Stopped, Failed };

// How long one read may take. A deadline bounds the read as a whole, so a peer that sends a
// byte now and then cannot stretch it.
struct ReadBounds
{
    int firstByteMs; // the wait for the first byte; < 0 without limit
    int gapMs;       // silence allowed between two pieces
    Clock::time_point deadline = kNoDeadline;
    int wholeMs = -1; // >= 0: the read is over that long after its first byte
};

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max()));
}

class Socket
{
public:
    Socket(int fd, int stopFd)
        : m_fd(fd)
        , m_stopFd(stopFd)
    {
    }

    // Waits until the socket is readable (or writable); timeoutMs < 0 waits without limit.
    ReadOutcome wait(short events, int timeoutMs)
    {
        pollfd fds[2] = {{m_fd, events, 0}, {m_stopFd, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return ReadOutcome::Failed;
            if (n == 0)
                return ReadOutcome::TimedOut;
            if (fds[1].revents)
                return ReadOutcome::Stopped;
            return ReadOutcome::Done;
        }
    }

    // Reads exactly size bytes into out, within the bounds. Each recv takes whatever has
    // arrived, so a frame's header and payload usually come in one.
    ReadOutcome read(QByteArray &out, qint64 size, ReadBounds bounds)
    {
        out.clear();
        out.reserve(size); // pages are only taken as the bytes arrive
        takeBuffered(out, size);
        if (!out.isEmpty())
            startWhole(bounds);
        while (out.size() < size) {
            int timeout = out.isEmpty() ? bounds.firstByteMs : bounds.gapMs;
            bool deadlineFirst = false;
            if (bounds.deadline != kNoDeadline) {
                const int left = millisecondsUntil(bounds.deadline);
                if (timeout < 0 || left <= timeout) {
                    timeout = left;
                    deadlineFirst = true;
                }
            }
            const ReadOutcome waited = wait(POLLIN, timeout);
            if (waited == ReadOutcome::TimedOut && deadlineFirst)
                return ReadOutcome::DeadlinePassed;
            if (waited != ReadOutcome::Done)
                return waited;
            const ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
            if (n == 0)
                return ReadOutcome::Closed;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return ReadOutcome::Failed;
            }
            m_bufferStart = 0;
            m_bufferEnd = size_t(n);
            const bool first = out.isEmpty();
            takeBuffered(out, size);
            if (first)
                startWhole(bounds);
        }
        return ReadOutcome::Done;
    }

    // When the last read got its first byte.
    Clock::time_point firstByteAt() const { return m_firstByteAt; }

    // The two pieces back to back, as one stream of bytes, in as few calls as the socket takes.
    bool write(const QByteArray &head, const QByteArray &body, int timeoutMs)
    {
        const qint64 total = head.size() + body.size();
        qint64 sent = 0;
        while (sent < total) {
            iovec pieces[2];
            int count = 0;
            if (sent < head.size())
                pieces[count++] = {const_cast<char *>(head.constData()) + sent, size_t(head.size() - sent)};
            const qint64 intoBody = qMax<qint64>(0, sent - head.size());
            if (intoBody < body.size())
                pieces[count++] = {const_cast<char *>(body.constData()) + intoBody, size_t(body.size() - intoBody)};
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = size_t(count);
            const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            pollfd fd{m_fd, POLLOUT, 0};
            if (::poll(&fd, 1, timeoutMs) <= 0)
                return false;
        }
        return true;
    }

private:
    void startWhole(ReadBounds &bounds)
    {
        m_firstByteAt = Clock::now();
        if (bounds.wholeMs >= 0)
            bounds.deadline = std::min(bounds.deadline, m_firstByteAt + std::chrono::milliseconds(bounds.wholeMs));
    }

    void takeBuffered(QByteArray &out, qint64 size)
    {
        const size_t count = size_t(qMin<qint64>(qint64(m_bufferEnd - m_bufferStart), size - out.size()));
        out.append(m_buffer + m_bufferStart, qsizetype(count));
        m_bufferStart += count;
    }

    int m_fd;
    int m_stopFd;
    // Bytes received past the frame being read: the start of the next one.
    char m_buffer[64 * 1024];
    size_t m_bufferStart = 0;
    size_t m_bufferEnd = 0;
    Clock::time_point m_firstByteAt;
};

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

void serveConnection(int socketFd, Session &session, const ConnectionLimits &limits, int stopFd,
                     const std::function<void()> &onLogin)
{
    Socket socket(socketFd, stopFd);
    const auto send = [&](const SessionReply &reply) {
        const OutgoingFrame frame = frameOf(reply, limits.maxFrameBytes);
        return socket.write(frame.head, frame.body, limits.readTimeoutMs) && !reply.close;
    };
    const auto timedOut = [&](bool waitingForLogin) {
        send(session.transportError(QLatin1String(EC::Timeout),
                                    waitingForLogin ? QStringLiteral("Tempo esgotado esperando o login.")
                                                    : QStringLiteral("Tempo esgotado no meio de uma mensagem.")));
    };
    bool promoted = false;
    // Runs before the reply goes out: a logged-in connection is no longer one to make room from.
    const auto handled = [&](SessionReply reply) {
        if (!promoted && session.codFor()) {
            promoted = true;
            if (onLogin)
                onLogin();
        }
        return send(reply);
    };
    const Clock::time_point loginBy = Clock::now() + std::chrono::milliseconds(limits.loginDeadlineMs);
    QByteArray header;
    QByteArray payload;
    for (;;) {
        const bool loggedIn = session.codFor().has_value();
        const Clock::time_point sessionBy = loggedIn ? kNoDeadline : loginBy;
        // Between requests a logged-in program may think up to the idle limit.
        ReadOutcome outcome = socket.read(header, protocol::kFrameHeaderSize,
                                          {loggedIn ? limits.idleTimeoutMs : limits.readTimeoutMs, limits.readTimeoutMs,
                                           sessionBy, limits.frameDeadlineMs});
        if (outcome == ReadOutcome::TimedOut && header.isEmpty() && loggedIn) {
            logLine(QStringLiteral("session %1: closed after %2 s without a request")
                        .arg(session.number())
                        .arg(limits.idleTimeoutMs / 1000.0));
            return;
        }
        if (outcome == ReadOutcome::TimedOut || outcome == ReadOutcome::DeadlinePassed) {
            timedOut(!loggedIn && (header.isEmpty() || Clock::now() >= loginBy));
            return;
        }
        if (outcome != ReadOutcome::Done)
            return;
        const qint64 size = qFromBigEndian<quint32>(header.constData());
        if (size == 0) {
            send(session.transportError(QLatin1String(EC::BadFrame), QStringLiteral("Quadro inválido: tamanho zero.")));
            return;
        }
        const qint64 maxFrame = loggedIn ? limits.maxFrameBytes : qMin(kMaxFrameBeforeLogin, limits.maxFrameBytes);
        if (size > maxFrame) {
            send(session.transportError(
                QLatin1String(EC::FrameTooLarge),
                QStringLiteral("Mensagem grande demais (%1 bytes; o limite é %2 bytes).").arg(size).arg(maxFrame)));
            return;
        }
        const Clock::time_point frameBy = std::min(sessionBy, socket.firstByteAt()
                                                                  + std::chrono::milliseconds(limits.frameDeadlineMs));
        outcome = socket.read(payload, size, {limits.readTimeoutMs, limits.readTimeoutMs, frameBy, -1});
        if (outcome == ReadOutcome::TimedOut || outcome == ReadOutcome::DeadlinePassed) {
            timedOut(!loggedIn && Clock::now() >= loginBy);
            return;
        }
        if (outcome != ReadOutcome::Done)
            return;
        // An apply is read straight from its bytes, into the server's own form, when it is in
        // the program's plain form; everything else, and anything unusual, through the map and
        // its checks. Either way the request is logged as it was read.
        std::optional<ApplyPayload> apply;
        if (session.codFor()) // before the login an apply is only refused: no reason to hurry
            apply = readApplyPayload(payload);
        if (apply) {
            if (limits.logRequests)
                logApplyRequest(session.number(), *apply);
            if (!handled(session.handle(std::move(*apply))))
                return;
            continue;
        }
        // A tree many times the frame's size (empty maps, tiny arrays) is refused before it is built.
        if (const std::optional<QString> refusal = treeCostRefusal(payload)) {
            send(session.transportError(QLatin1String(EC::FrameTooLarge), *refusal));
            return;
        }
        QString code;
        QString message;
        const std::optional<QCborMap> request = protocol::decodeFramePayload(payload, &code, &message);
        if (!request) {
            send(session.transportError(code, message));
            return;
        }
        payload = QByteArray(); // the map holds copies of what it needs: no reason to keep both
        if (limits.logRequests)
            logProviderRequest(session.number(), *request);
        if (!handled(session.handle(*request)))
            return;
    }
}

} // namespace cotacao::server
