/*
 * Carries bytes over TLS on a non-blocking descriptor. The stream is tried first, and only when it
 * asks to wait does the code poll, for whichever direction TLS needs. Reads take as much as
 * arrives into m_buffer and hand out exactly what was asked; the rest waits there for the next
 * read. Handshake and reads also watch stopFd, writes do not.
 */
#include "Socket.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <poll.h>

namespace cotacao::server {

namespace {

using tls::IoResult;

int millisecondsUntil(Clock::time_point deadline)
{
    // A deadline already passed gives 0, so poll only looks and returns; one far away is capped at
    // the largest int poll can take.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max()));
}

// The direction follows the TLS state and not the call: a read may have to wait for POLLOUT, and a
// write for POLLIN.
short eventsFor(const IoResult &result)
{
    return result.status == IoResult::Status::WantWrite ? POLLOUT : POLLIN;
}

bool waiting(const IoResult &result)
{
    return result.status == IoResult::Status::WantRead || result.status == IoResult::Status::WantWrite;
}

// Small frames go out in one record: a reply is most often a header and a short body.
constexpr qsizetype kJoinedWrite = 16 * 1024;

} // namespace

Socket::Socket(int fd, int stopFd, const tls::Context &tls)
    : m_fd(fd)
    , m_stopFd(stopFd)
{
    // Every read and write waits in poll, with its bounds; OpenSSL must never block.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Built after the descriptor is made non-blocking, since the stream works on that same
    // descriptor.
    m_stream = std::make_unique<tls::Stream>(tls, fd, tls::Stream::Role::Server);
}

Socket::~Socket()
{
    m_stream->shutdown();
}

ReadOutcome Socket::wait(short events, int timeoutMs)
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
        // A stop wins over data that is ready at the same moment.
        if (fds[1].revents)
            return ReadOutcome::Stopped;
        // An error or hang-up on the socket also lands here; the caller's next stream call finds
        // out which.
        return ReadOutcome::Done;
    }
}

ReadOutcome Socket::handshake(Clock::time_point deadline)
{
    for (;;) {
        const IoResult result = m_stream->handshake();
        if (result.status == IoResult::Status::Done)
            return ReadOutcome::Done;
        if (!waiting(result))
            return result.status == IoResult::Status::Closed ? ReadOutcome::Closed : ReadOutcome::Failed;
        // The time left is worked out anew each round, so a peer sending in small pieces gains
        // nothing.
        const ReadOutcome waited = wait(eventsFor(result), millisecondsUntil(deadline));
        if (waited == ReadOutcome::TimedOut)
            return ReadOutcome::DeadlinePassed;
        if (waited != ReadOutcome::Done)
            return waited;
    }
}

ReadOutcome Socket::read(QByteArray &out, qint64 size, ReadBounds bounds)
{
    out.clear();
    // Bytes left by the previous read come first. If 104 bytes arrived for a read of 4, the next
    // read of 100 is served here without touching the stream.
    takeBuffered(out, size);
    if (!out.isEmpty())
        startWhole(bounds);
    while (out.size() < size) {
        const IoResult result = m_stream->read(m_buffer, sizeof m_buffer);
        if (result.status == IoResult::Status::Done) {
            // Overwriting the buffer loses nothing: the loop runs only while out is short, which
            // means takeBuffered has emptied it.
            m_bufferStart = 0;
            m_bufferEnd = size_t(result.bytes);
            // Must be noted before takeBuffered fills out, or the clock for the whole read would
            // not start.
            const bool first = out.isEmpty();
            takeBuffered(out, size);
            if (first)
                startWhole(bounds);
            continue;
        }
        if (result.status == IoResult::Status::Closed)
            return ReadOutcome::Closed;
        if (result.status == IoResult::Status::Failed)
            return ReadOutcome::Failed;
        int timeout = out.isEmpty() ? bounds.firstByteMs : bounds.gapMs;
        bool deadlineFirst = false;
        if (bounds.deadline != kNoDeadline) {
            const int left = millisecondsUntil(bounds.deadline);
            // The nearer limit wins and names the outcome: with a gap of 30000 ms and 12000 ms
            // left, the wait is 12000 and its end is DeadlinePassed, not TimedOut. A negative
            // timeout means no limit, so the deadline then applies.
            if (timeout < 0 || left <= timeout) {
                timeout = left;
                deadlineFirst = true;
            }
        }
        const ReadOutcome waited = wait(eventsFor(result), timeout);
        if (waited == ReadOutcome::TimedOut && deadlineFirst)
            return ReadOutcome::DeadlinePassed;
        if (waited != ReadOutcome::Done)
            return waited;
    }
    return ReadOutcome::Done;
}

// timeoutMs bounds each wait, not the whole write. After a wait the same pointer and size are
// offered again, as OpenSSL expects of a repeated write.
bool Socket::writeAll(const char *data, qint64 size, int timeoutMs)
{
    qint64 sent = 0;
    while (sent < size) {
        const IoResult result = m_stream->write(data + sent, size - sent);
        if (result.status == IoResult::Status::Done) {
            sent += result.bytes;
            continue;
        }
        if (!waiting(result))
            return false;
        pollfd fd{m_fd, eventsFor(result), 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return false;
    }
    return true;
}

bool Socket::write(const QByteArray &head, const QByteArray &body, int timeoutMs)
{
    if (body.isEmpty())
        return writeAll(head.constData(), head.size(), timeoutMs);
    // A 20-byte head and a 1000-byte body are copied together and written once; past 16 KiB the
    // copy is spared and the two go out in turn.
    if (head.size() + body.size() <= kJoinedWrite) {
        const QByteArray joined = head + body;
        return writeAll(joined.constData(), joined.size(), timeoutMs);
    }
    return writeAll(head.constData(), head.size(), timeoutMs) && writeAll(body.constData(), body.size(), timeoutMs);
}

bool Socket::hasBufferedInput() const
{
    return m_bufferStart < m_bufferEnd || m_stream->hasBufferedInput();
}

void Socket::startWhole(ReadBounds &bounds)
{
    m_firstByteAt = Clock::now();
    // Can only bring the deadline nearer: one 10 s away stays when wholeMs is 30000.
    if (bounds.wholeMs >= 0)
        bounds.deadline = std::min(bounds.deadline, m_firstByteAt + std::chrono::milliseconds(bounds.wholeMs));
}

void Socket::takeBuffered(QByteArray &out, qint64 size)
{
    // Never takes more than out still lacks, so the start of the next frame stays in the buffer.
    const size_t count = size_t(qMin<qint64>(qint64(m_bufferEnd - m_bufferStart), size - out.size()));
    out.append(m_buffer + m_bufferStart, qsizetype(count));
    m_bufferStart += count;
}

} // namespace cotacao::server
