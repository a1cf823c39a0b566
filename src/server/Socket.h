#pragma once

#include "tls/Stream.h"

#include <QByteArray>

#include <chrono>
#include <memory>

namespace cotacao::server {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

enum class ReadOutcome { Done, Closed, TimedOut, DeadlinePassed, Stopped, Failed };

// How long one read may take. A deadline bounds the read as a whole, so a peer that sends a
// byte now and then cannot stretch it.
struct ReadBounds
{
    int firstByteMs; // the wait for the first byte; < 0 without limit
    int gapMs;       // silence allowed between two pieces
    Clock::time_point deadline = kNoDeadline;
    int wholeMs = -1; // >= 0: the read is over that long after its first byte
};

// The byte stream of one accepted connection: TLS over the socket, with waits that end when
// stopFd becomes readable.
class Socket final
{
public:
    Socket(int fd, int stopFd, const tls::Context &tls);
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // The TLS handshake, over by the deadline.
    ReadOutcome handshake(Clock::time_point deadline);
    // Reads exactly size bytes into out, within the bounds. Each read takes whatever has
    // arrived, so a frame's header and payload usually come in one.
    ReadOutcome read(QByteArray &out, qint64 size, ReadBounds bounds);
    // When the last read got its first byte.
    Clock::time_point firstByteAt() const { return m_firstByteAt; }
    // The two pieces back to back, as one stream of bytes.
    bool write(const QByteArray &head, const QByteArray &body, int timeoutMs);
    // Bytes already received and decrypted past the last read: a wait on the descriptor
    // would not see them.
    bool hasBufferedInput() const;

private:
    // Waits until the socket is readable (or writable); timeoutMs < 0 waits without limit.
    ReadOutcome wait(short events, int timeoutMs);
    bool writeAll(const char *data, qint64 size, int timeoutMs);
    void startWhole(ReadBounds &bounds);
    void takeBuffered(QByteArray &out, qint64 size);

    int m_fd;
    int m_stopFd;
    std::unique_ptr<tls::Stream> m_stream;
    // Bytes received past the frame being read: the start of the next one.
    char m_buffer[64 * 1024];
    size_t m_bufferStart = 0;
    size_t m_bufferEnd = 0;
    Clock::time_point m_firstByteAt;
};

} // namespace cotacao::server
