#pragma once

#include <QString>
#include <QtGlobal>

class QDeadlineTimer;

namespace cotacao::remote {

// Raw non-blocking I/O on a connected socket's descriptor (QTcpSocket::socketDescriptor()),
// past Qt's buffers and notifiers, which cost more than a request itself. The one part of the
// connection that is written per platform: SocketIoPosix.cpp (Linux, macOS).
struct SocketIoResult
{
    enum class Status {
        Transferred,    // `bytes` moved
        WouldBlock,     // nothing moved now; wait for the socket
        PeerClosed,     // the peer ended the stream
        ConnectionLost, // reset, broken or no longer connected
        Failed,         // any other error, described by `errorText`
    };
    Status status = Status::WouldBlock;
    qint64 bytes = 0;
    QString errorText;
};

// Sends what the socket takes now of size bytes, without waiting and without a signal for a
// closed peer.
SocketIoResult sendSome(qintptr socket, const char *data, qint64 size);
// Reads what has arrived, at most size bytes, without waiting.
SocketIoResult receiveSome(qintptr socket, char *buffer, qint64 size);

enum class SocketWait { Readable, Writable };
// Waits until the socket is ready, or has an error (which the next send or receive reports);
// false when the deadline passes first.
bool waitForSocket(qintptr socket, SocketWait wait, const QDeadlineTimer &deadline);

// True, without waiting, when something can be read or the peer has hung up. Between requests
// the server says nothing unasked: either means it has ended the session.
bool hasInputOrHangup(qintptr socket);

} // namespace cotacao::remote
