#pragma once

#include "Session.h"
#include "tls/Context.h"

#include <QByteArray>

#include <functional>

namespace cotacao::server {

// Frames before the login are small (hello, login): a larger one is refused unread.
inline constexpr qint64 kMaxFrameBeforeLogin = 16 * 1024;

// Limits the transport applies to every connection.
struct ConnectionLimits
{
    qint64 maxFrameBytes = 64 * 1024 * 1024;
    int readTimeoutMs = 30000;   // silence inside a frame, or before the login
    int loginDeadlineMs = 10000; // from the accept to the login, however the bytes trickle
    int frameDeadlineMs = 30000; // for a whole frame, from its first byte
    int idleTimeoutMs = 600000;  // between two requests of a logged-in session
    bool logRequests = false;    // a log line per provider request (--log-requests)
};

// Serves one accepted socket over TLS (the handshake first, within the login deadline) on the
// calling thread until the peer leaves, the session ends it,
// a limit above runs out or stopFd becomes readable (the server stops). A frame too large, one
// not made of a CBOR map, or a frame or login past its time gets an error reply and the
// connection ends; an idle session ends without one. loggedIn runs once, right after the
// session's login. The caller closes the socket.
void serveConnection(int socketFd, const tls::Context &tls, Session &session, const ConnectionLimits &limits, int stopFd,
                     const std::function<void()> &loggedIn = {});

} // namespace cotacao::server
