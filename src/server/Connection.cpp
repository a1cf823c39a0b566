#include "Connection.h"

#include "ApplyPayload.h"
#include "RequestLog.h"

#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"

#include <QtEndian>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace cotacao::server {

namespace {

namespace EC = protocol::ErrorCode;

enum class ReadOutcome { Done, Closed, TimedOut, Stopped, Failed };

class Socket
{
public:
    Socket(int fd, int stopFd)
        : m_fd(fd)
        , m_stopFd(stopFd)
    {
    }
    ~Socket() { ::close(m_fd); }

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

    // Reads exactly size bytes into out. Silence longer than timeoutMs between two pieces ends it.
    // Each recv takes whatever has arrived, so a frame's header and payload usually come in one.
    ReadOutcome read(QByteArray &out, qint64 size, int firstTimeoutMs, int timeoutMs)
    {
        out.clear();
        takeBuffered(out, size);
        int timeout = out.isEmpty() ? firstTimeoutMs : timeoutMs;
        while (out.size() < size) {
            const ReadOutcome waited = wait(POLLIN, timeout);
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
            takeBuffered(out, size);
            timeout = timeoutMs;
        }
        return ReadOutcome::Done;
    }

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

void serveConnection(int socketFd, Session &session, const ConnectionLimits &limits, int stopFd)
{
    Socket socket(socketFd, stopFd);
    const auto send = [&](const SessionReply &reply) {
        const OutgoingFrame frame = frameOf(reply, limits.maxFrameBytes);
        return socket.write(frame.head, frame.body, limits.readTimeoutMs) && !reply.close;
    };
    QByteArray header;
    QByteArray payload;
    for (;;) {
        // Between requests a logged-in program may stay silent as long as it likes.
        const int idleTimeout = session.codFor() ? -1 : limits.readTimeoutMs;
        ReadOutcome outcome = socket.read(header, protocol::kFrameHeaderSize, idleTimeout, limits.readTimeoutMs);
        if (outcome == ReadOutcome::TimedOut && header.isEmpty() && !session.codFor()) {
            send(session.transportError(QLatin1String(EC::Timeout), QStringLiteral("Tempo esgotado esperando o login.")));
            return;
        }
        if (outcome == ReadOutcome::TimedOut) {
            send(session.transportError(QLatin1String(EC::Timeout),
                                        QStringLiteral("Tempo esgotado no meio de uma mensagem.")));
            return;
        }
        if (outcome != ReadOutcome::Done)
            return;
        const qint64 size = qFromBigEndian<quint32>(header.constData());
        if (size == 0) {
            send(session.transportError(QLatin1String(EC::BadFrame), QStringLiteral("Quadro inválido: tamanho zero.")));
            return;
        }
        if (size > limits.maxFrameBytes) {
            send(session.transportError(QLatin1String(EC::FrameTooLarge),
                                        QStringLiteral("Mensagem grande demais (%1 bytes; o limite é %2 bytes).")
                                            .arg(size)
                                            .arg(limits.maxFrameBytes)));
            return;
        }
        outcome = socket.read(payload, size, limits.readTimeoutMs, limits.readTimeoutMs);
        if (outcome == ReadOutcome::TimedOut) {
            send(session.transportError(QLatin1String(EC::Timeout),
                                        QStringLiteral("Tempo esgotado no meio de uma mensagem.")));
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
            if (!send(session.handle(std::move(*apply))))
                return;
            continue;
        }
        QString code;
        QString message;
        const std::optional<QCborMap> request = protocol::decodeFramePayload(payload, &code, &message);
        if (!request) {
            send(session.transportError(code, message));
            return;
        }
        if (limits.logRequests)
            logProviderRequest(session.number(), *request);
        if (!send(session.handle(*request)))
            return;
    }
}

} // namespace cotacao::server
