#pragma once

#include "Session.h"

#include <QByteArray>

namespace cotacao::server {

// Limits the transport applies to every connection.
struct ConnectionLimits
{
    qint64 maxFrameBytes = 64 * 1024 * 1024;
    int readTimeoutMs = 30000;
    bool logRequests = false; // a log line per provider request (--log-requests)
};

// Serves one accepted socket on the calling thread until the peer leaves, the session ends it or
// stopFd becomes readable (the server stops). Frames are read with the limits above; a frame
// too large, one not made of a CBOR map, or a peer silent in the middle of a frame gets an error
// reply and the connection is closed. The socket is closed on return.
void serveConnection(int socketFd, Session &session, const ConnectionLimits &limits, int stopFd);

} // namespace cotacao::server
