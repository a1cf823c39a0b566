#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace cotacao::server {

// The byte stream of one accepted connection, non-blocking: the one place a connection touches
// its socket, so that an encrypted stream can take its place.
class SocketStream final
{
public:
    explicit SocketStream(int fd);
    ~SocketStream();
    SocketStream(const SocketStream &) = delete;
    SocketStream &operator=(const SocketStream &) = delete;

    enum class Read { Bytes, WouldBlock, Closed, Failed };
    // Whatever has arrived, up to size bytes, without waiting; *got holds the count.
    Read readSome(char *into, qsizetype size, qsizetype *got);
    // The two pieces back to back, waiting at most timeoutMs each time the socket is full.
    bool write(const QByteArray &head, const QByteArray &body, int timeoutMs);

    // The socket, for the event loop to watch; still open until close().
    int fd() const { return m_fd; }
    void close();

private:
    int m_fd;
};

} // namespace cotacao::server
