#pragma once

#include "Backend.h"
#include "Connection.h"
#include "LoginThrottle.h"
#include "PendingConnections.h"
#include "ServerOptions.h"
#include "SupplierSessions.h"
#include "tls/Context.h"

#include <QString>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace cotacao::server {

// Listens, and serves every accepted connection over TLS on a thread of its own until stop(). Connections
// not logged in yet and the sessions of each supplier are bounded (PendingConnections,
// SupplierSessions).
class Server final
{
public:
    Server(Backend &backend, const ServerOptions &options, const tls::Context &tls);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and listens; returns the address actually bound (port 0 becomes a free port).
    QString listen();
    // Accepts until stop() is called (from a signal handler too) or stopFd() becomes readable.
    void run();
    // Async-signal-safe.
    void stop();

private:
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept();
    void serve(int fd, int number, QString peer, QString host, Worker *worker);
    ConnectionLimits connectionLimits() const;
    void reapFinished(bool all);

    Backend &m_backend;
    ServerOptions m_options;
    tls::Context m_tls;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::atomic<int> m_active{0};
    int m_nextSession = 1;
    std::mutex m_mutex;
    std::list<Worker> m_workers;
    PendingConnections m_pending;
    SupplierSessions m_supplierSessions;
    LoginThrottle m_loginThrottle;
};

} // namespace cotacao::server
