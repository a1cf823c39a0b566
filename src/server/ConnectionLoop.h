#pragma once

#include "Connection.h"
#include "WorkerPool.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace cotacao::server {

// The one thread that watches every connection waiting between requests (epoll): it steps their
// TLS handshakes and reads their bytes as they arrive, never blocking, and keeps their time; a connection with a whole frame, or one whose time
// ran out, goes to a worker of the pool, which serves it and parks it here again. A connection
// that waits costs no thread.
class ConnectionLoop final
{
public:
    // serve: on a worker, true when the connection goes on. end: on a worker (or the loop as it
    // stops), the connection is over.
    using Serve = std::function<bool(Connection &)>;
    using End = std::function<void(std::unique_ptr<Connection>)>;

    ConnectionLoop(int maxWorkers, Serve serve, End end);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop &) = delete;
    ConnectionLoop &operator=(const ConnectionLoop &) = delete;

    // Hands a connection to the loop, from any thread.
    void park(std::unique_ptr<Connection> connection);
    // Watches until stopFd becomes readable; onAcceptable runs here when listenFd is readable.
    // Then ends every connection, once its worker is done with it.
    void run(int listenFd, int stopFd, const std::function<void()> &onAcceptable);

    // Threads the pool has started so far.
    int workerThreads() const { return m_pool.threads(); }

private:
    using Clock = Connection::Clock;
    using Deadlines = std::multimap<Clock::time_point, Connection *>;
    struct Parked
    {
        std::unique_ptr<Connection> connection;
        Deadlines::iterator deadline;
        bool watched = false;    // in the epoll set
        bool wantsWrite = false; // watched for writing too (a TLS step)
    };

    void adoptReturned();
    void handle(Connection *connection, Connection::Next next);
    void unpark(Connection *connection, bool toServe);
    bool serveWhileBusy(Connection &connection);
    bool stopped();
    void expireDue();
    int waitMs() const;
    void watch(int fd, const void *tag, bool writable = false);
    void endAll();

    Serve m_serve;
    End m_end;
    WorkerPool m_pool;
    int m_epoll = -1;
    int m_wakeFd = -1;
    std::vector<char> m_scratch;
    std::unordered_map<Connection *, Parked> m_parked;
    Deadlines m_deadlines;
    Clock::time_point m_lastTrim;
    bool m_trimDue = false; // sessions let go of memory since the last trim
    std::mutex m_mutex;     // guards what follows
    std::vector<std::unique_ptr<Connection>> m_returned;
    bool m_stopped = false;
};

} // namespace cotacao::server
