#pragma once

#include "Context.h"

#include <QString>
#include <QtGlobal>

namespace cotacao::tls {

// What one non-blocking step of a stream came to.
struct IoResult
{
    enum class Status {
        Done,      // the handshake is over, or `bytes` moved
        WantRead,  // nothing more now: call again once the descriptor is readable
        WantWrite, // the same once it is writable
        Closed,    // the peer ended the stream
        Failed,    // a broken stream or handshake, described by `errorText`
    };
    Status status = Status::Done;
    qint64 bytes = 0;
    QString errorText;
};

// TLS over a connected, non-blocking socket descriptor that the caller owns and waits on. The
// one place where the bytes of a connection are read and written, on both sides: built with
// COTACAO_PLAIN_TRANSPORT_FOR_BENCH (the TLS overhead benchmark only) it passes them in clear.
class Stream final
{
public:
    enum class Role { Client, Server };

    // serverName: the client's SNI and the name its verification checks ("" on the server).
    Stream(const Context &context, int fd, Role role, const QString &serverName = {});
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    IoResult handshake();
    IoResult read(char *buffer, qint64 size);
    IoResult write(const char *data, qint64 size);
    // Decrypted bytes already held: a wait on the descriptor would not see them.
    bool hasBufferedInput() const;
    // Sends the close alert, without waiting for the peer's.
    void shutdown();

    // After the client's handshake: the server's key fingerprint, and whether its chain is
    // valid for the server name under the trusted authorities.
    QString peerFingerprint() const;
    bool peerChainTrusted() const;

private:
    IoResult resultOf(int returned);

    Context m_context;
    SslPtr m_ssl;
    int m_fd;
};

} // namespace cotacao::tls
