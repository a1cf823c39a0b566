#include "SocketIo.h"

#include <QDeadlineTimer>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace cotacao::remote {

namespace {

SocketIoResult transferred(ssize_t n)
{
    return {SocketIoResult::Status::Transferred, qint64(n), {}};
}

SocketIoResult failure(int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK)
        return {SocketIoResult::Status::WouldBlock, 0, {}};
    if (error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ECONNABORTED)
        return {SocketIoResult::Status::ConnectionLost, 0, {}};
    return {SocketIoResult::Status::Failed, 0, QString::fromLocal8Bit(std::strerror(error))};
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

} // namespace

SocketIoResult sendSome(qintptr socket, const char *data, qint64 size)
{
    for (;;) {
        const ssize_t n = ::send(int(socket), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            return transferred(n);
        if (n == 0)
            return {SocketIoResult::Status::WouldBlock, 0, {}};
        if (errno != EINTR)
            return failure(errno);
    }
}

SocketIoResult receiveSome(qintptr socket, char *buffer, qint64 size)
{
    for (;;) {
        const ssize_t n = ::recv(int(socket), buffer, size_t(size), MSG_DONTWAIT);
        if (n > 0)
            return transferred(n);
        if (n == 0)
            return {SocketIoResult::Status::PeerClosed, 0, {}};
        if (errno != EINTR)
            return failure(errno);
    }
}

bool waitForSocket(qintptr socket, SocketWait wait, const QDeadlineTimer &deadline)
{
    pollfd pending{int(socket), short(wait == SocketWait::Readable ? POLLIN : POLLOUT), 0};
    for (;;) {
        const int n = ::poll(&pending, 1, remainingMs(deadline));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

bool hasInputOrHangup(qintptr socket)
{
#ifdef POLLRDHUP
    const short hangup = POLLRDHUP;
#else
    const short hangup = 0; // a hang-up then shows as readable
#endif
    pollfd pending{int(socket), short(POLLIN | hangup), 0};
    for (;;) {
        const int n = ::poll(&pending, 1, 0);
        if (n >= 0)
            return n > 0;
        if (errno != EINTR)
            return true;
    }
}

} // namespace cotacao::remote
