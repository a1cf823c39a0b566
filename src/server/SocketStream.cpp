#include "SocketStream.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace cotacao::server {

SocketStream::SocketStream(int fd)
    : m_fd(fd)
{
}

SocketStream::~SocketStream()
{
    close();
}

void SocketStream::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

SocketStream::Read SocketStream::readSome(char *into, qsizetype size, qsizetype *got)
{
    *got = 0;
    for (;;) {
        const ssize_t n = ::recv(m_fd, into, size_t(size), MSG_DONTWAIT);
        if (n > 0) {
            *got = qsizetype(n);
            return Read::Bytes;
        }
        if (n == 0)
            return Read::Closed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Read::WouldBlock : Read::Failed;
    }
}

bool SocketStream::write(const QByteArray &head, const QByteArray &body, int timeoutMs)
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

} // namespace cotacao::server
