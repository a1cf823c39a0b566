#pragma once

#include <QString>
#include <QtGlobal>

class QDeadlineTimer;

namespace cotacao::remote {

// Waits on a connected socket's descriptor (QTcpSocket::socketDescriptor()), past Qt's
// notifiers, which cost more than a request itself; the TLS stream over it does the I/O. The
// one part of the connection that is written per platform: SocketIoPosix.cpp (Linux, macOS).
enum class SocketWait { Readable, Writable };
// Waits until the socket is ready, or has an error (which the next send or receive reports);
// false when the deadline passes first.
bool waitForSocket(qintptr socket, SocketWait wait, const QDeadlineTimer &deadline);

// True, without waiting, when something can be read or the peer has hung up. Between requests
// the server says nothing unasked: either means it has ended the session.
bool hasInputOrHangup(qintptr socket);

} // namespace cotacao::remote
