#pragma once

#include "tls/Context.h"
#include "tls/Stream.h"

#include <QByteArray>

#include <memory>

namespace cotacao::server {

// The byte stream of one accepted connection: TLS over the socket, non-blocking. The one place
// a connection touches its socket.
class SocketStream final
{
public:
    SocketStream(int fd, const tls::Context &tls);
    ~SocketStream();
    SocketStream(const SocketStream &) = delete;
    SocketStream &operator=(const SocketStream &) = delete;

    enum class Step { Done, WouldBlock, Closed, Failed };
    // One step of the TLS handshake, without waiting.
    Step handshake();
    // Whatever has arrived, up to size bytes, without waiting; *got holds the count.
    Step readSome(char *into, qsizetype size, qsizetype *got);
    // After WouldBlock: the stream waits for the socket to take bytes, not to bring them.
    bool wantsWrite() const { return m_wantsWrite; }
    // Decrypted bytes already held: a wait on the socket would not see them.
    bool hasBufferedInput() const;
    // The two pieces back to back, waiting at most timeoutMs each time the socket is full.
    bool write(const QByteArray &head, const QByteArray &body, int timeoutMs);

    // The socket, for the event loop to watch; still open until close().
    int fd() const { return m_fd; }
    void close();

private:
    Step stepOf(const tls::IoResult &result);
    bool writeAll(const char *data, qint64 size, int timeoutMs);

    int m_fd;
    std::unique_ptr<tls::Stream> m_tls;
    bool m_wantsWrite = false;
};

} // namespace cotacao::server
