/*
 * Asks poll() about one descriptor, either up to a deadline or without waiting. Both functions
 * retry after a signal and answer true on any other poll error.
 */
#include "SocketIo.h"

#include <QDeadlineTimer>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace cotacao::remote {

namespace {

int remainingMs(const QDeadlineTimer &deadline)
{
    // A deadline already past gives 0, so poll still looks once; longer waits are capped at what
    // poll's int can hold.
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

} // namespace

bool waitForSocket(qintptr socket, SocketWait wait, const QDeadlineTimer &deadline)
{
    pollfd pending{int(socket), short(wait == SocketWait::Readable ? POLLIN : POLLOUT), 0};
    for (;;) {
        // Worked out again each round, so repeated signals cannot stretch the wait beyond the
        // deadline.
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
