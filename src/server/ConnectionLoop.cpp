#include "ConnectionLoop.h"

#include "data/Error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cotacao::server {

namespace {

// What an epoll event stands for, besides a connection.
const char kListenTag = 0;
const char kStopTag = 0;
const char kWakeTag = 0;

constexpr qsizetype kScratchBytes = 64 * 1024;
// A worker's, for the requests it reads itself: a TLS record at a time is all a read brings.
constexpr qsizetype kWorkerScratchBytes = 16 * 1024;
constexpr int kEventsPerWait = 128;
constexpr std::chrono::seconds kTrimEvery{1};
// How long a worker waits on its connection for the next request before parking it: a program
// posting rows one after the other is answered without the two hand-offs through the loop.
constexpr std::chrono::milliseconds kLinger{2};

Error systemError(const char *what)
{
    return Error(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno))));
}

} // namespace

ConnectionLoop::ConnectionLoop(int maxWorkers, Serve serve, End end)
    : m_serve(std::move(serve))
    , m_end(std::move(end))
    , m_pool(maxWorkers)
    , m_scratch(size_t(kScratchBytes))
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        throw systemError("epoll_create1");
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        ::close(m_epoll);
        throw systemError("eventfd");
    }
    watch(m_wakeFd, &kWakeTag);
}

ConnectionLoop::~ConnectionLoop()
{
    endAll();
    ::close(m_wakeFd);
    ::close(m_epoll);
}

void ConnectionLoop::watch(int fd, const void *tag, bool writable)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (writable ? EPOLLOUT : 0u);
    event.data.ptr = const_cast<void *>(tag);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        throw systemError("epoll_ctl");
}

void ConnectionLoop::park(std::unique_ptr<Connection> connection)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopped) {
            // Only the first one back since the loop last took them wakes it: it takes them all.
            wake = m_returned.empty();
            m_returned.push_back(std::move(connection));
        }
    }
    if (connection) {
        m_end(std::move(connection)); // the loop is gone: nothing waits any more
        return;
    }
    // Written once the lock is let go (the loop wakes to take it), while the loop still stands:
    // parks come from the loop's own thread or from its pool's workers, which it waits for.
    if (wake) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void ConnectionLoop::run(int listenFd, int stopFd, const std::function<void()> &onAcceptable)
{
    watch(listenFd, &kListenTag);
    watch(stopFd, &kStopTag);
    epoll_event events[kEventsPerWait];
    bool stopping = false;
    while (!stopping) {
        const int n = ::epoll_wait(m_epoll, events, kEventsPerWait, waitMs());
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            const void *tag = events[i].data.ptr;
            if (tag == &kStopTag) {
                stopping = true;
            } else if (tag == &kListenTag) {
                onAcceptable();
            } else if (tag == &kWakeTag) {
                quint64 count = 0;
                [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
                adoptReturned();
            } else {
                // An event of one served earlier in this batch is stale: it is no longer here.
                auto *connection = static_cast<Connection *>(events[i].data.ptr);
                if (m_parked.count(connection))
                    handle(connection, connection->readAvailable(m_scratch.data(), qsizetype(m_scratch.size())));
            }
        }
        expireDue();
    }
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, listenFd, nullptr);
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, stopFd, nullptr);
    endAll();
}

bool ConnectionLoop::stopped()
{
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

void ConnectionLoop::adoptReturned()
{
    std::vector<std::unique_ptr<Connection>> returned;
    {
        std::lock_guard lock(m_mutex);
        returned.swap(m_returned);
    }
    for (std::unique_ptr<Connection> &connection : returned) {
        Connection *raw = connection.get();
        m_parked.emplace(raw, Parked{std::move(connection), m_deadlines.end(), false});
        handle(raw, raw->parked(m_scratch.data(), qsizetype(m_scratch.size())));
    }
}

void ConnectionLoop::handle(Connection *connection, Connection::Next next)
{
    if (next != Connection::Next::Wait) {
        unpark(connection, next == Connection::Next::Serve);
        return;
    }
    Parked &parked = m_parked.at(connection);
    if (parked.deadline != m_deadlines.end())
        m_deadlines.erase(parked.deadline);
    parked.deadline = m_deadlines.emplace(connection->deadline(), connection);
    const bool wantsWrite = connection->wantsWrite();
    if (!parked.watched) {
        watch(connection->fd(), connection, wantsWrite);
        parked.watched = true;
        parked.wantsWrite = wantsWrite;
    } else if (parked.wantsWrite != wantsWrite) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | (wantsWrite ? EPOLLOUT : 0u);
        event.data.ptr = connection;
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection->fd(), &event);
        parked.wantsWrite = wantsWrite;
    }
}

void ConnectionLoop::unpark(Connection *connection, bool toServe)
{
    const auto found = m_parked.find(connection);
    Parked &parked = found->second;
    if (parked.deadline != m_deadlines.end())
        m_deadlines.erase(parked.deadline);
    if (parked.watched)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection->fd(), nullptr);
    Connection *raw = parked.connection.release();
    m_parked.erase(found);
    if (!toServe) {
        m_pool.post([this, raw] { m_end(std::unique_ptr<Connection>(raw)); });
        return;
    }
    m_pool.post([this, raw] {
        std::unique_ptr<Connection> taken(raw);
        if (serveWhileBusy(*taken))
            park(std::move(taken));
        else
            m_end(std::move(taken));
    });
}

// On a worker: true when the connection goes back to the loop (which ends it once stopped).
bool ConnectionLoop::serveWhileBusy(Connection &connection)
{
    thread_local std::vector<char> scratch = std::vector<char>(size_t(kWorkerScratchBytes));
    for (;;) {
        if (!m_serve(connection))
            return false;
        if (stopped())
            return true;
        const Connection::Next next = connection.awaitNext(kLinger, scratch.data(), qsizetype(scratch.size()));
        if (next != Connection::Next::Serve)
            return next == Connection::Next::Wait;
    }
}

void ConnectionLoop::expireDue()
{
    const Clock::time_point now = Clock::now();
    bool released = false;
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        Connection *connection = m_deadlines.begin()->second;
        const bool settled = connection->settled();
        const Connection::Next next = connection->expire(now);
        released = released || (!settled && connection->settled());
        handle(connection, next);
    }
    // What the settled sessions let go of lies in the middle of the heap: given back to the
    // system, at most once a second (and once more after the last of them).
    m_trimDue = m_trimDue || released;
    if (m_trimDue && now >= m_lastTrim + kTrimEvery) {
        ::malloc_trim(0);
        m_lastTrim = now;
        m_trimDue = false;
    }
}

int ConnectionLoop::waitMs() const
{
    if (m_deadlines.empty() && !m_trimDue)
        return -1;
    Clock::time_point until = m_trimDue ? m_lastTrim + kTrimEvery : Clock::time_point::max();
    if (!m_deadlines.empty())
        until = std::min(until, m_deadlines.begin()->first);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return int(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max()));
}

// Every connection ends: those waiting here now, those the workers hand back afterwards.
void ConnectionLoop::endAll()
{
    std::vector<std::unique_ptr<Connection>> returned;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        returned.swap(m_returned);
    }
    m_deadlines.clear();
    for (auto &[raw, parked] : m_parked) {
        if (parked.watched)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, raw->fd(), nullptr);
        m_end(std::move(parked.connection));
    }
    m_parked.clear();
    for (std::unique_ptr<Connection> &connection : returned)
        m_end(std::move(connection));
    m_pool.finish();
}

} // namespace cotacao::server
