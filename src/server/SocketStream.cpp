/*
 * Carries one connection's bytes through a TLS stream laid over a non-blocking socket. Handshakes
 * and reads take a single step each: stepOf() turns the TLS result into a Step and records which
 * way the socket must become ready, so the caller can wait and call again. Writes differ, as
 * writeAll() polls the socket itself until all is sent or a wait fails. close() ends both layers
 * and may run more than once.
 */
#include "SocketStream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace cotacao::server {

namespace {

using tls::IoResult;

// Small frames go out in one record: a reply is most often a header and a short body.
constexpr qsizetype kJoinedWrite = 16 * 1024;

} // namespace

SocketStream::SocketStream(int fd, const tls::Context &tls)
    : m_fd(fd)
{
    // OpenSSL must never block: the loop and the workers wait on the socket themselves.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_tls = std::make_unique<tls::Stream>(tls, fd, tls::Stream::Role::Server);
}

SocketStream::~SocketStream()
{
    close();
}

void SocketStream::close()
{
    // The TLS shutdown comes first, while its descriptor is still open. Clearing m_tls and m_fd
    // makes the destructor's call harmless after an explicit close().
    if (m_tls) {
        m_tls->shutdown();
        m_tls.reset();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

SocketStream::Step SocketStream::stepOf(const IoResult &result)
{
    // Set anew by each handshake or read; writeAll() leaves it alone.
    m_wantsWrite = result.status == IoResult::Status::WantWrite;
    switch (result.status) {
    case IoResult::Status::Done:
        return Step::Done;
    case IoResult::Status::WantRead:
    case IoResult::Status::WantWrite:
        return Step::WouldBlock;
    case IoResult::Status::Closed:
        return Step::Closed;
    case IoResult::Status::Failed:
        break;
    }
    return Step::Failed;
}

SocketStream::Step SocketStream::handshake()
{
    return stepOf(m_tls->handshake());
}

SocketStream::Step SocketStream::readSome(char *into, qsizetype size, qsizetype *got)
{
    const IoResult result = m_tls->read(into, size);
    *got = result.status == IoResult::Status::Done ? qsizetype(result.bytes) : 0;
    return stepOf(result);
}

bool SocketStream::hasBufferedInput() const
{
    return m_tls && m_tls->hasBufferedInput();
}

bool SocketStream::writeAll(const char *data, qint64 size, int timeoutMs)
{
    qint64 sent = 0;
    while (sent < size) {
        const IoResult result = m_tls->write(data + sent, size - sent);
        if (result.status == IoResult::Status::Done) {
            sent += result.bytes;
            continue;
        }
        if (result.status != IoResult::Status::WantRead && result.status != IoResult::Status::WantWrite)
            return false;
        // A TLS write may have to read first, so the wait follows the direction asked for. Each
        // wait gets the full timeoutMs again.
        pollfd fd{m_fd, short(result.status == IoResult::Status::WantWrite ? POLLOUT : POLLIN), 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return false;
    }
    return true;
}

bool SocketStream::write(const QByteArray &head, const QByteArray &body, int timeoutMs)
{
    if (body.isEmpty())
        return writeAll(head.constData(), head.size(), timeoutMs);
    // A head of 384 bytes and a body of 16000 make exactly 16384 and go joined; one byte more
    // makes two writes.
    if (head.size() + body.size() <= kJoinedWrite) {
        const QByteArray joined = head + body;
        return writeAll(joined.constData(), joined.size(), timeoutMs);
    }
    return writeAll(head.constData(), head.size(), timeoutMs) && writeAll(body.constData(), body.size(), timeoutMs);
}

} // namespace cotacao::server
