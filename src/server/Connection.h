#pragma once

#include "FrameReader.h"
#include "Session.h"
#include "SocketStream.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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

// One accepted connection over TLS and its session. While it waits for a request it is parked in the
// event loop, which reads its bytes as they come and watches its time; once a whole frame is in
// (or something went wrong) a worker serves it and parks it again. One thread at a time.
//
// A frame too large, one not made of a CBOR map, or a frame or login past its time gets an error
// reply and the connection ends; an idle session ends without one, and so does a TLS handshake
// not over by the login deadline (no frame could be read by its peer).
class Connection final
{
public:
    using Clock = std::chrono::steady_clock;

    Connection(int fd, const tls::Context &tls, std::unique_ptr<Session> session, const ConnectionLimits &limits);

    Session &session() { return *m_session; }
    int number() const { return m_session->number(); }
    int fd() const { return m_stream.fd(); }
    void closeSocket() { m_stream.close(); }
    // Runs on the loop's thread once the TLS handshake is over.
    void setHandshaken(std::function<void()> handshaken) { m_handshaken = std::move(handshaken); }

    // What the connection needs after the loop's turn.
    enum class Next { Wait, Serve, End };

    // The loop's side. scratch: the loop's buffer to receive into.
    Next readAvailable(char *scratch, qsizetype size);
    Next expire(Clock::time_point now);
    // Back from a worker: the bytes already read may hold the next frame.
    Next parked(char *scratch, qsizetype size);
    // Waiting for the socket to take bytes (a TLS step), not to bring them.
    bool wantsWrite() const { return m_stream.wantsWrite(); }
    // When expire() is next due.
    Clock::time_point deadline() const;
    // Parked long enough to have let go of what the session can open again.
    bool settled() const { return m_settled; }

    // A worker's side: serves the frame read, or sends the failure found. False when the
    // connection ends. loggedIn runs once, right after the login, before the reply goes out.
    bool serve(const std::function<void()> &loggedIn);
    // A worker's side, after serve(): waits up to `linger` on the socket itself for the next
    // frame. Serve when one is in, End when the peer left, Wait to be parked.
    Next awaitNext(std::chrono::milliseconds linger, char *scratch, qsizetype size);

private:
    Next take(const char *data, qsizetype size);
    bool sendReply(const SessionReply &reply);
    // The session's reply; nullopt when the frame was refused (the refusal is sent).
    std::optional<SessionReply> replyTo(QByteArray payload);
    qint64 maxFrame() const;
    bool loggedIn() const { return m_session->codFor().has_value(); }

    SocketStream m_stream;
    std::unique_ptr<Session> m_session;
    ConnectionLimits m_limits;
    FrameReader m_reader;
    QByteArray m_nextBytes; // read past the frame: the start of the next one
    std::optional<FrameRefusal> m_failure;
    std::function<void()> m_handshaken;
    bool m_handshakeDone = false;
    bool m_promoted = false;
    bool m_settled = false; // parked long enough to have let go of what it can open again
    Clock::time_point m_loginBy;
    Clock::time_point m_parkedAt;
    Clock::time_point m_frameStartedAt;
    Clock::time_point m_lastByteAt;
};

// Serves one connection on the calling thread, without the loop, until it ends or stopFd becomes
// readable: for benchmarks and fuzzing of the transport. Closes the socket.
void serveConnection(int socketFd, const tls::Context &tls, std::unique_ptr<Session> session,
                     const ConnectionLimits &limits, int stopFd);

} // namespace cotacao::server
