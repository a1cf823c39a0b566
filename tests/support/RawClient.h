#pragma once

#include "ServerFixture.h"
#include "protocol/Frame.h"
#include "protocol/LoginProof.h"
#include "protocol/Messages.h"

#include <QCborMap>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslSocket>

#include <optional>

namespace cotacao::testsupport {

// A bare TLS connection for what the program would never send: requests out of order, broken
// frames. It takes any certificate: what it tests is behind the handshake.
class RawClient final
{
public:
    // from: a loopback address of its own (127.0.0.2 and up) for a client playing an attacker.
    explicit RawClient(quint16 port, const QString &from = {})
    {
        if (!from.isEmpty())
            m_socket.bind(QHostAddress(from), 0);
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket.setProtocol(QSsl::TlsV1_3);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForEncrypted(10000);
    }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState && m_socket.isEncrypted(); }

    void sendBytes(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(5000)) {
        }
    }

    void send(const QCborMap &message) { sendBytes(protocol::encodeFrame(message)); }

    // The next message, or nullopt when none comes within the time or the peer closes.
    std::optional<QCborMap> receive(int timeoutMs = 15000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (std::optional<QCborMap> message = m_decoder.takeMessage())
                return message;
            if (m_socket.bytesAvailable() > 0) {
                m_decoder.feed(m_socket.readAll());
                continue;
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return m_decoder.takeMessage();
            m_socket.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
        }
        return std::nullopt;
    }

    // True when the server closes the connection within the time.
    bool closedByPeer(int timeoutMs = 15000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
            m_socket.waitForReadyRead(50);
            m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

    QCborMap call(QCborMap request)
    {
        request.insert(QStringLiteral("id"), qint64(++m_nextId));
        send(request);
        return receive().value_or(QCborMap());
    }

    QByteArray hello()
    {
        protocol::HelloRequest request;
        const QCborMap reply = call(protocol::encode(request));
        return reply.value(QStringLiteral("nonce")).toByteArray();
    }

    QCborMap login(const QByteArray &nonce, const QString &cnpj = ServerFixture::demoCnpj(),
                   const QString &password = ServerFixture::demoPassword())
    {
        protocol::LoginRequest request;
        request.cnpj = cnpj;
        request.proof = protocol::loginProof(password, nonce, cnpj);
        return call(protocol::encode(request));
    }

private:
    QSslSocket m_socket;
    protocol::FrameDecoder m_decoder;
    qint64 m_nextId = 0;
};

} // namespace cotacao::testsupport
