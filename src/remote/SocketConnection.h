#pragma once

#include "protocol/Frame.h"
#include "protocol/Identity.h"
#include "protocol/Messages.h"

#include <QCborMap>
#include <QString>

#include <memory>

class QTcpSocket;
class QThread;
class QDeadlineTimer;

namespace cotacao::tls {
class Stream;
struct IoResult;
} // namespace cotacao::tls

namespace cotacao::remote {

// The program's connection to a client company's purchasing server (sckCompras). open()
// connects over TLS 1.3, checks the server's key (checkServerIdentity: the address's pin in
// KnownServers, else a chain the system trusts; UnknownServerIdentity otherwise, before
// anything is sent) and the server's name and GUID, and logs the supplier in; every call then blocks until
// the reply arrives or the timeout runs out. Each failure throws RemoteError (LoginRefused for a
// refused login) with a Portuguese message; a failure of the connection itself (timeout, lost,
// unreadable reply) also closes it, and the program calls open() again to reconnect. A session
// that the server ended between two calls (it closes idle ones) is opened again by the next
// call, which then goes out as usual.
// The socket is driven with waitFor*: no event is processed during a call.
class SocketConnection final
{
public:
    SocketConnection();
    ~SocketConnection();
    SocketConnection(const SocketConnection &) = delete;
    SocketConnection &operator=(const SocketConnection &) = delete;

    // Settings; they take effect at the next open().
    void setHost(const QString &host); // "localhost" until set
    const QString &host() const { return m_host; }
    void setPort(quint16 port); // 211 until set
    quint16 port() const { return m_port; }
    // Host and port from a client entry's Endereco ("host", "host:port", "[v6]:port"); the
    // port is 211 when the text has none. Throws cotacao::Error for an invalid text.
    void setEndereco(const QString &endereco);
    void setServerName(const QString &name);
    const QString &serverName() const { return m_serverName; }
    // The client company as the supplier names it, for the texts about the server's identity;
    // the address until set.
    void setClientName(const QString &name);
    const QString &clientName() const { return m_clientName; }
    void setServerGuid(const QString &guid);
    const QString &serverGuid() const { return m_serverGuid; }
    // The supplier as the server knows it: the 14 CNPJ digits and the clear password.
    void setCredentials(const QString &cnpjDigits, const QString &password);
    const QString &cnpj() const { return m_cnpj; }

    void setConnectTimeout(int milliseconds); // connect, hello and login; default 15 s
    int connectTimeout() const { return m_connectTimeout; }
    void setCallTimeout(int milliseconds); // one request until its reply; default 120 s
    int callTimeout() const { return m_callTimeout; }
    void setMaxFrameSize(qint64 bytes); // largest reply accepted; default 64 MiB
    qint64 maxFrameSize() const { return m_maxFrameSize; }

    void open();  // closes first when open
    void close(); // never throws
    // Trades everything, settings and the live session alike, with the other connection: a
    // connection made elsewhere is taken over in place, by whoever points at this one.
    void swap(SocketConnection &other) noexcept;
    bool isConnected() const;
    // Gives the live socket to `thread`; called on the thread that opened it, so that a
    // connection opened on a worker thread goes on in another.
    void moveToThread(QThread *thread);
    int codFor() const { return m_codFor; } // from the login; 0 while closed

    // Sends one request (its id is set here) and returns the successful reply. A server's error
    // reply throws RemoteError with the server's code and message.
    QCborMap call(QCborMap request);
    // The same for a getRecords request.
    protocol::GetRecordsReply callGetRecords(QCborMap request);
    // The same with the usual reply's rows read straight from its bytes, column by column
    // (decodeGetRecordsByColumn).
    protocol::GetRecordsReply callGetRecordsByColumn(QCborMap request);
    // The same for an applyUpdates request, written straight to bytes.
    QCborMap callApplyUpdates(protocol::ApplyUpdatesRequest request);

    // The same with the changes written straight from a table; the usual reply is read straight
    // from its bytes.
    protocol::ApplyUpdatesReply callApplyChanges(protocol::ApplyUpdatesRequest request, const data::ChangeTable &changes);

private:
    void connectSocket(const QDeadlineTimer &deadline);
    void startTls(const QDeadlineTimer &deadline);
    void checkIdentity();
    void waitForTls(const tls::IoResult &result, const QDeadlineTimer &deadline);
    void sayHello(const QDeadlineTimer &deadline, QByteArray *nonce);
    void logIn(const QDeadlineTimer &deadline, const QByteArray &nonce);
    bool requireConnected();
    bool endedByServer() const;
    QCborMap exchange(QCborMap request, const QDeadlineTimer &deadline);
    quint64 sendRequest(QCborMap &request, const QDeadlineTimer &deadline);
    QCborMap checkedReply(const QCborMap &reply, quint64 id);
    void send(const QCborMap &request, const QDeadlineTimer &deadline);
    void sendCbor(const QByteArray &payload, const QDeadlineTimer &deadline);
    QCborMap receive(const QDeadlineTimer &deadline);
    QByteArray receivePayload(const QDeadlineTimer &deadline);
    QCborMap parsePayload(const QByteArray &payload);
    [[noreturn]] void failTimedOut();
    [[noreturn]] void failSocket();
    [[noreturn]] void failTls(const tls::IoResult &result);
    [[noreturn]] void failAndClose(const QString &code, const QString &message);
    QString where() const;

    QString m_host;
    quint16 m_port;
    QString m_serverName;
    QString m_serverGuid;
    QString m_clientName;
    QString m_cnpj;
    QString m_password;
    int m_connectTimeout;
    int m_callTimeout;
    qint64 m_maxFrameSize;

    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<tls::Stream> m_tls; // over m_socket's descriptor, past Qt's buffers
    protocol::FrameDecoder m_decoder{protocol::kDefaultMaxFrameSize, protocol::FrameDecoder::Content::Payloads};
    quint64 m_nextId = 1;
    int m_codFor = 0;
    bool m_loggedIn = false;
    int m_waitLimit = 0; // the timeout that the running wait stands for, for its message
};

} // namespace cotacao::remote
