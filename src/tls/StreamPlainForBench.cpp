// Plain TCP in place of TLS, for the benchmark that measures what TLS costs. No test and no
// release build has it (CMake refuses it beside the tests).
#ifdef COTACAO_PLAIN_TRANSPORT_FOR_BENCH

#include "Stream.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace cotacao::tls {

namespace {

IoResult resultOf(ssize_t n, IoResult::Status wouldBlock)
{
    if (n > 0)
        return {IoResult::Status::Done, qint64(n), {}};
    if (n == 0)
        return {IoResult::Status::Closed, 0, {}};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return {wouldBlock, 0, {}};
    if (errno == ECONNRESET || errno == EPIPE)
        return {IoResult::Status::Closed, 0, {}};
    return {IoResult::Status::Failed, 0, QString::fromLocal8Bit(std::strerror(errno))};
}

} // namespace

Stream::Stream(const Context &context, int fd, Role, const QString &)
    : m_context(context)
    , m_fd(fd)
{
}

Stream::~Stream() = default;

IoResult Stream::handshake()
{
    return {IoResult::Status::Done, 0, {}};
}

IoResult Stream::read(char *buffer, qint64 size)
{
    return resultOf(::recv(m_fd, buffer, size_t(size), MSG_DONTWAIT), IoResult::Status::WantRead);
}

IoResult Stream::write(const char *data, qint64 size)
{
    return resultOf(::send(m_fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL), IoResult::Status::WantWrite);
}

bool Stream::hasBufferedInput() const
{
    return false;
}

void Stream::shutdown() {}

QString Stream::peerFingerprint() const
{
    return {};
}

bool Stream::peerChainTrusted() const
{
    return false;
}

IoResult Stream::resultOf(int)
{
    return {};
}

} // namespace cotacao::tls

#endif
