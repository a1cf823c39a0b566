#pragma once

#include "Backend.h"
#include "Connection.h"
#include "ConnectionLoop.h"
#include "LoginThrottle.h"
#include "PendingConnections.h"
#include "ServerOptions.h"
#include "SupplierSessions.h"
#include "tls/Context.h"

#include <QString>

#include <atomic>
#include <memory>

namespace cotacao::server {

// Listens, and serves every accepted connection until stop(): the connections waiting between
// requests, over TLS, are watched by one event loop, and a worker thread is taken only while a request is
// served (ConnectionLoop). Connections not logged in yet and the sessions of each supplier are
// bounded (PendingConnections, SupplierSessions).
class Server final
{
public:
    Server(Backend &backend, const ServerOptions &options, const tls::Context &tls);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and listens; returns the address actually bound (port 0 becomes a free port).
    QString listen();
    // Accepts and serves until stop() is called (from a signal handler too); then ends every
    // connection, each once its request is served.
    void run();
    // Async-signal-safe.
    void stop();

private:
    void accept();
    bool serve(Connection &connection);
    void end(std::unique_ptr<Connection> connection);
    ConnectionLimits connectionLimits() const;

    Backend &m_backend;
    ServerOptions m_options;
    tls::Context m_tls;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::atomic<int> m_active{0};
    int m_nextSession = 1;
    PendingConnections m_pending;
    SupplierSessions m_supplierSessions;
    LoginThrottle m_loginThrottle;
    ConnectionLoop m_loop; // last: it ends the connections before the bounds above go
};

} // namespace cotacao::server
