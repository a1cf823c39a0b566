/*
 * Carries framed CBOR requests and replies over TLS on a blocking socket, one request at a time.
 * open() runs connect, handshake, identity check, hello and login in that order under one
 * deadline, and the later calls pass through requireConnected(), which reopens a session that
 * ended while idle. Requests go out through sendCbor(), replies come in through receivePayload(),
 * and checkedReply() matches them by id and turns error replies into exceptions. Failures that
 * leave the stream unusable end in failAndClose(), so the caller finds the connection already
 * closed when it catches the error.
 */
#include "SocketConnection.h"

#include "Endereco.h"
#include "KnownServers.h"
#include "ServerIdentityCheck.h"
#include "SocketIo.h"
#include "protocol/ApplyReply.h"
#include "protocol/ApplyRequest.h"
#include "protocol/ErrorCodes.h"
#include "protocol/LoginProof.h"
#include "protocol/Messages.h"
#include "protocol/RecordsReply.h"
#include "tls/Context.h"
#include "tls/Stream.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QTcpSocket>

#include <algorithm>
#include <limits>
#include <utility>

namespace cotacao::remote {

using namespace protocol;

namespace {

QString latin(const char *text)
{
    return QString::fromLatin1(text);
}

// remainingTime() is 64-bit while Qt's waitFor functions take an int and read -1 as no time limit,
// so the value is held between 0 and the largest int. An expired deadline gives 0.
int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

// Four significant digits with a decimal comma: 1500 gives "1,5" and 120000 gives "120".
QString secondsText(int milliseconds)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(milliseconds / 1000.0, 'g', 4);
}

// One context for the program's life: loading the system's authorities costs more than a
// handshake.
const tls::Context &clientContext()
{
    static const tls::Context context = tls::Context::forClient();
    return context;
}

// Accepts ASCII digits only; QChar::isDigit() would also let through the digits of other scripts.
// An empty or punctuated CNPJ fails on its length.
bool isCnpjDigits(const QString &text)
{
    return text.size() == kCnpjDigits
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace

// Opens nothing. The CNPJ starts empty, so open() refuses to run until setCredentials() has been
// called.
SocketConnection::SocketConnection()
    : m_host(QStringLiteral("localhost"))
    , m_port(kDefaultPort)
    , m_serverName(latin(kServerName))
    , m_serverGuid(latin(kServerGuid))
    , m_connectTimeout(15000)
    , m_callTimeout(120000)
    , m_maxFrameSize(kDefaultMaxFrameSize)
{
}

SocketConnection::~SocketConnection()
{
    close();
}

void SocketConnection::setHost(const QString &host)
{
    m_host = host;
}

void SocketConnection::setPort(quint16 port)
{
    m_port = port;
}

void SocketConnection::setEndereco(const QString &endereco)
{
    // Parsed into a local first: an invalid text throws here and leaves the former host and port
    // both as they were.
    const Endereco parsed = parseEndereco(endereco);
    m_host = parsed.host;
    m_port = parsed.port;
}

void SocketConnection::setServerName(const QString &name)
{
    m_serverName = name;
}

void SocketConnection::setClientName(const QString &name)
{
    m_clientName = name;
}

void SocketConnection::setServerGuid(const QString &guid)
{
    m_serverGuid = guid;
}

void SocketConnection::setCredentials(const QString &cnpjDigits, const QString &password)
{
    m_cnpj = cnpjDigits;
    m_password = password;
}

void SocketConnection::setConnectTimeout(int milliseconds)
{
    // Zero and negative values become 1 ms; QDeadlineTimer would take -1 as no deadline at all,
    // and open() could then wait forever.
    m_connectTimeout = std::max(1, milliseconds);
}

void SocketConnection::setCallTimeout(int milliseconds)
{
    m_callTimeout = std::max(1, milliseconds);
}

void SocketConnection::setMaxFrameSize(qint64 bytes)
{
    m_maxFrameSize = std::max<qint64>(1, bytes);
}

bool SocketConnection::isConnected() const
{
    // state() is what Qt last noticed, and no events run between calls, so a hangup by the server
    // can still show as connected here. requireConnected() adds endedByServer() for that reason.
    return m_loggedIn && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void SocketConnection::open()
{
    // Done before the CNPJ check, so even a refused open() leaves the former session closed.
    close();
    if (!isCnpjDigits(m_cnpj))
        throw Error(QStringLiteral("O CNPJ do fornecedor deve ter 14 dígitos."));
    // One deadline covers all the steps below: with 15000 ms, a connect that takes 4000 leaves
    // 11000 for the handshake, hello and login together.
    const QDeadlineTimer deadline(m_connectTimeout);
    m_waitLimit = m_connectTimeout;
    // Made before the socket: loading the system's authorities the first time takes longer
    // than a login, and a server may close connections that are slow to log in.
    clientContext();
    // The order matters: the identity check must pass before hello sends the first request, and
    // login needs the nonce that hello brings back.
    try {
        connectSocket(deadline);
        checkIdentity();
        QByteArray nonce;
        sayHello(deadline, &nonce);
        logIn(deadline, nonce);
    } catch (...) {
        // Some failures arrive with the socket still open, such as an identity that was not
        // accepted or an error reply to the hello. For those that closed it already, a second
        // close() does nothing more.
        close();
        throw;
    }
    // Set last, so a half-opened connection never counts as connected. Hello and login therefore
    // use exchange() directly and not call(), which would find no session.
    m_loggedIn = true;
}

// Each member has to be listed here; one left out would stay behind with the wrong session. The
// socket, its TLS stream, the decoder and the id counter belong together and must change hands
// together.
void SocketConnection::swap(SocketConnection &other) noexcept
{
    std::swap(m_host, other.m_host);
    std::swap(m_port, other.m_port);
    std::swap(m_serverName, other.m_serverName);
    std::swap(m_serverGuid, other.m_serverGuid);
    std::swap(m_clientName, other.m_clientName);
    std::swap(m_cnpj, other.m_cnpj);
    std::swap(m_password, other.m_password);
    std::swap(m_connectTimeout, other.m_connectTimeout);
    std::swap(m_callTimeout, other.m_callTimeout);
    std::swap(m_maxFrameSize, other.m_maxFrameSize);
    std::swap(m_socket, other.m_socket);
    std::swap(m_tls, other.m_tls);
    std::swap(m_decoder, other.m_decoder);
    std::swap(m_nextId, other.m_nextId);
    std::swap(m_codFor, other.m_codFor);
    std::swap(m_loggedIn, other.m_loggedIn);
    std::swap(m_waitLimit, other.m_waitLimit);
}

void SocketConnection::moveToThread(QThread *thread)
{
    // A QObject can be moved only by the thread it lives in. Without a socket there is nothing to
    // move: the next open() creates one on the thread that calls it.
    if (m_socket)
        m_socket->moveToThread(thread);
}

void SocketConnection::close()
{
    // The stream works on the socket's descriptor, so it goes before the socket that owns it.
    // abort() then drops the connection at once without waiting for pending data.
    m_tls.reset();
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
    // Drops any half-received frame, which would otherwise be joined to the first bytes of the
    // next session. m_nextId is left alone, so ids go on rising across reconnections.
    m_decoder.reset();
    m_loggedIn = false;
    m_codFor = 0;
}

QCborMap SocketConnection::call(QCborMap request)
{
    requireConnected();
    // Set after requireConnected(), because reopening the session changes m_waitLimit to the
    // connect timeout. The call's deadline also starts only now, so with the defaults a call that
    // must reopen can take up to 15 s plus 120 s.
    m_waitLimit = m_callTimeout;
    return exchange(std::move(request), QDeadlineTimer(m_callTimeout));
}

// True when it had to log in again.
bool SocketConnection::requireConnected()
{
    // isConnected() must come first: endedByServer() uses m_socket and m_tls without checking them
    // for null.
    if (isConnected() && !endedByServer())
        return false;
    // m_loggedIn is still set only if the session was never closed on this side. After close(), or
    // a failure that closed the connection, it is false and the call throws NotConnected instead
    // of reconnecting by itself.
    if (m_loggedIn) {
        // The server ended the session between two calls: the supplier need not know.
        open();
        return true;
    }
    close();
    throw RemoteError(latin(ErrorCode::NotConnected), QStringLiteral("Não há conexão com o servidor de compras."));
}

bool SocketConnection::endedByServer() const
{
    // No reply is due between two calls, so anything waiting counts as the end of the session,
    // stray data included. It may sit in Qt's buffer, in the TLS stream or still on the
    // descriptor, hence the three tests.
    return m_socket->bytesAvailable() > 0 || m_tls->hasBufferedInput() || hasInputOrHangup(m_socket->socketDescriptor());
}

void SocketConnection::connectSocket(const QDeadlineTimer &deadline)
{
    m_socket = std::make_unique<QTcpSocket>();
    // A new decoder picks up the frame limit in force now, which is why setMaxFrameSize() has no
    // effect on a session already open.
    m_decoder = FrameDecoder(m_maxFrameSize, FrameDecoder::Content::Payloads);
    m_socket->connectToHost(m_host, m_port);
    if (m_socket->waitForConnected(remainingMs(deadline))) {
        // Low delay turns off Nagle's algorithm, which could hold back a small request; keep-alive
        // lets the system probe a connection that sits idle.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        startTls(deadline);
        return;
    }
    // No case needs a break, since failAndClose() does not return. Its message is built before it
    // runs, while m_socket still exists to give errorString().
    switch (m_socket->error()) {
    case QAbstractSocket::HostNotFoundError:
        failAndClose(latin(ErrorCode::HostNotFound),
                     QStringLiteral("Servidor \"%1\" não encontrado. Verifique o endereço do cliente.").arg(m_host));
    case QAbstractSocket::ConnectionRefusedError:
        failAndClose(latin(ErrorCode::ConnectionRefused),
                     QStringLiteral("O servidor %1 recusou a conexão. Verifique se o servidor de "
                                    "compras está em execução e o endereço do cliente.")
                         .arg(where()));
    case QAbstractSocket::SocketTimeoutError:
        failAndClose(
            latin(ErrorCode::Timeout),
            QStringLiteral("Tempo esgotado ao conectar ao servidor %1 (%2 s).").arg(where(), secondsText(m_waitLimit)));
    default:
        failAndClose(latin(ErrorCode::Network),
                     QStringLiteral("Não foi possível conectar ao servidor %1: %2").arg(where(), m_socket->errorString()));
    }
}

void SocketConnection::startTls(const QDeadlineTimer &deadline)
{
    // Qt has a descriptor to give only once the socket is connected, so the stream cannot be made
    // along with the socket.
    m_tls = std::make_unique<tls::Stream>(clientContext(), int(m_socket->socketDescriptor()), tls::Stream::Role::Client,
                                          m_host);
    // The handshake advances in steps: each pass goes as far as the socket allows, then waits for
    // what the stream asked for. The loop ends by success, by failure or when waitForTls() finds
    // the deadline passed.
    for (;;) {
        const tls::IoResult result = m_tls->handshake();
        if (result.status == tls::IoResult::Status::Done)
            return;
        if (result.status == tls::IoResult::Status::Failed)
            failAndClose(latin(ErrorCode::Network),
                         QStringLiteral("Não foi possível estabelecer uma conexão segura com o servidor %1: %2")
                             .arg(where(), result.errorText));
        waitForTls(result, deadline);
    }
}

// Before anything is sent: a server the supplier has not accepted learns nothing, not even the
// supplier's CNPJ.
void SocketConnection::checkIdentity()
{
#ifndef COTACAO_PLAIN_TRANSPORT_FOR_BENCH
    // The pin is looked up under host and port together, so the same host on another port needs a
    // pin of its own.
    checkServerIdentity(KnownServers(), where(), m_clientName.isEmpty() ? where() : m_clientName,
                        {m_tls->peerFingerprint(), m_tls->peerChainTrusted()});
#endif
}

// The socket is ready for what the stream wants, or the deadline has passed.
void SocketConnection::waitForTls(const tls::IoResult &result, const QDeadlineTimer &deadline)
{
    // Callers deal with Done and Failed themselves. What remains is a closed stream, which ends
    // here as a lost connection, or a wish to read or write.
    if (result.status == tls::IoResult::Status::Closed)
        failTls(result);
    // The stream's wish decides, not the caller's operation: TLS may need to write in order to
    // read, and the reverse.
    const SocketWait wait = result.status == tls::IoResult::Status::WantWrite ? SocketWait::Writable : SocketWait::Readable;
    // The deadline is tested before the wait as well, so a socket that keeps reporting ready
    // cannot carry the loop past its limit.
    if (deadline.hasExpired() || !waitForSocket(m_socket->socketDescriptor(), wait, deadline))
        failTimedOut();
}

void SocketConnection::sayHello(const QDeadlineTimer &deadline, QByteArray *nonce)
{
    HelloRequest hello;
    hello.server = m_serverName;
    hello.guid = m_serverGuid;
    const QString wrongServer = QStringLiteral("O servidor %1 não é o servidor de compras esperado (%2 %3).")
                                    .arg(where(), m_serverName, m_serverGuid);
    QCborMap reply;
    // The two refusals that a wrong address or server can cause get a text naming the address;
    // other errors pass unchanged. Closing is left to open().
    try {
        reply = exchange(encode(hello), deadline);
    } catch (const RemoteError &error) {
        if (error.code() == QLatin1String(ErrorCode::Identity))
            throw RemoteError(error.code(), wrongServer);
        if (error.code() == QLatin1String(ErrorCode::Version))
            throw RemoteError(
                error.code(),
                QStringLiteral("O servidor %1 não aceita a versão %2 do protocolo.").arg(where()).arg(kProtocolVersion));
        throw;
    }
    const HelloReply answer = decodeHelloReply(reply);
    // The client checks the answer for itself, even when the server accepted the hello. The name
    // must match exactly, the GUID in any letter case, and the nonce is handed over only after the
    // version matches too.
    if (answer.server != m_serverName || answer.guid.compare(m_serverGuid, Qt::CaseInsensitive) != 0)
        failAndClose(latin(ErrorCode::Identity), wrongServer);
    if (answer.version != kProtocolVersion)
        failAndClose(latin(ErrorCode::Version),
                     QStringLiteral("O servidor %1 fala a versão %2 do protocolo; esperada a versão %3.")
                         .arg(where())
                         .arg(answer.version)
                         .arg(kProtocolVersion));
    *nonce = answer.nonce;
}

void SocketConnection::logIn(const QDeadlineTimer &deadline, const QByteArray &nonce)
{
    LoginRequest login;
    login.cnpj = m_cnpj;
    // The clear password is not put in the request, only a proof computed from it, this
    // connection's nonce and the CNPJ.
    login.proof = loginProof(m_password, nonce, m_cnpj);
    // An error reply throws before the assignment, so m_codFor keeps the 0 that close() gave it.
    m_codFor = decodeLoginReply(exchange(encode(login), deadline)).codfor;
}

// One request and its reply; the connection is closed on any failure that leaves the stream in
// doubt, so a late reply can never be taken for the answer to a later request.
QCborMap SocketConnection::exchange(QCborMap request, const QDeadlineTimer &deadline)
{
    // The reply is awaited before anything else is sent, so at most one request is under way and
    // one id is enough to match it.
    const quint64 id = sendRequest(request, deadline);
    return checkedReply(receive(deadline), id);
}

quint64 SocketConnection::sendRequest(QCborMap &request, const QDeadlineTimer &deadline)
{
    // The id is used up even if sending fails, so a later request cannot share it. Ids start at 1,
    // which leaves 0 free for error replies that name no request.
    const quint64 id = m_nextId++;
    request.insert(QStringLiteral("id"), qint64(id));
    send(request, deadline);
    return id;
}

ApplyUpdatesReply SocketConnection::callApplyChanges(ApplyUpdatesRequest request, const data::ChangeTable &changes)
{
    // Encoded first, as for callApplyUpdates.
    request.id = m_nextId;
    QByteArray payload = encodeCbor(request, changes);
    // Reopening makes the first encoding stale: if it was made with id 7, hello takes 7 and login
    // 8, so the request is encoded again with 9.
    if (requireConnected()) {
        request.id = m_nextId; // hello and login took ids of their own
        payload = encodeCbor(request, changes);
    }
    m_waitLimit = m_callTimeout;
    const QDeadlineTimer deadline(m_callTimeout);
    // Takes the id already written into the payload, just before sending. An encoding that throws
    // above uses up no id.
    ++m_nextId;
    sendCbor(payload, deadline);
    const QByteArray reply = receivePayload(deadline);
    // The usual reply is read straight from its bytes; anything else takes the general way,
    // with its checks and messages.
    if (std::optional<ApplyUpdatesReply> fast = decodeApplyUpdatesReplyPayload(reply); fast && fast->id == request.id)
        return std::move(*fast);
    // Error replies, replies with another id and unreadable ones all come here, where
    // parsePayload() and checkedReply() turn them into the proper exception.
    return decodeApplyUpdatesReply(checkedReply(parsePayload(reply), request.id));
}

QCborMap SocketConnection::callApplyUpdates(ApplyUpdatesRequest request)
{
    // Encoded first, as call() gets its request: a value the protocol cannot carry fails
    // before anything else.
    request.id = m_nextId;
    QByteArray payload = encodeCbor(request);
    if (requireConnected()) {
        request.id = m_nextId; // hello and login took ids of their own
        payload = encodeCbor(request);
    }
    m_waitLimit = m_callTimeout;
    const QDeadlineTimer deadline(m_callTimeout);
    ++m_nextId;
    sendCbor(payload, deadline);
    // Returns the whole reply map for the caller to decode; there is no direct reading from bytes
    // here, unlike callApplyChanges().
    return checkedReply(receive(deadline), request.id);
}

GetRecordsReply SocketConnection::callGetRecords(QCborMap request)
{
    return decodeGetRecordsReply(call(std::move(request)));
}

GetRecordsReply SocketConnection::callGetRecordsByColumn(QCborMap request)
{
    // The result can be ignored: sendRequest() picks the id afterwards, so a new login cannot make
    // it stale.
    requireConnected();
    m_waitLimit = m_callTimeout;
    const QDeadlineTimer deadline(m_callTimeout);
    const quint64 id = sendRequest(request, deadline);
    const QByteArray payload = receivePayload(deadline);
    // The usual reply is read straight from its bytes; anything else takes the general way,
    // with its checks and messages.
    if (std::optional<GetRecordsReply> reply = decodeGetRecordsByColumn(payload); reply && reply->id == id)
        return std::move(*reply);
    return decodeGetRecordsReply(checkedReply(parsePayload(payload), id));
}

// The reply of request id, when it is a success; an error reply throws.
QCborMap SocketConnection::checkedReply(const QCborMap &reply, quint64 id)
{
    ReplyHeader header;
    try {
        header = decodeReplyHeader(reply);
    } catch (const RemoteError &error) {
        failAndClose(error.code(), error.message());
    }
    // Id 0 is allowed only on an error. For request 5, an error with id 5 or 0 is its answer,
    // while a success with id 0, or any reply with id 4, closes the connection.
    if (header.id != id && !(header.id == 0 && !header.ok))
        failAndClose(latin(ErrorCode::BadReply),
                     QStringLiteral("Resposta inválida do servidor: ela não corresponde ao pedido."));
    if (header.ok)
        return reply;
    // An ordinary error reply leaves the stream in step and the connection open for the next
    // request. Only the codes picked by closesConnection() end it.
    if (closesConnection(header.errorCode))
        close();
    // A refused login has a type of its own, so callers can tell it from other errors; the
    // server's message is not passed on.
    if (header.errorCode == QLatin1String(ErrorCode::Login))
        throw LoginRefused();
    if (header.errorMessage.isEmpty())
        header.errorMessage = QStringLiteral("O servidor de compras recusou o pedido (%1).").arg(header.errorCode);
    throw RemoteError(header.errorCode, header.errorMessage);
}

void SocketConnection::send(const QCborMap &request, const QDeadlineTimer &deadline)
{
    sendCbor(QCborValue(request).toCbor(), deadline);
}

// The frame goes out straight on the socket's descriptor: Qt's write buffer and notifiers cost
// more than the request itself. Nothing of Qt's is pending then (it is flushed first, in case).
void SocketConnection::sendCbor(const QByteArray &payload, const QDeadlineTimer &deadline)
{
    QByteArray frame;
    // Nothing has been sent at this point, so an oversized request fails alone and the connection
    // stays usable. The limit is the same one that applies to replies.
    try {
        frame = encodeFrameFromCbor(payload, m_maxFrameSize);
    } catch (const RemoteError &) {
        throw RemoteError(latin(ErrorCode::FrameTooLarge),
                          QStringLiteral("O pedido é grande demais para enviar ao servidor de compras."));
    }
    while (m_socket->bytesToWrite() > 0)
        if (!m_socket->waitForBytesWritten(remainingMs(deadline)))
            failSocket();
    qsizetype sent = 0;
    while (sent < frame.size()) {
        // A write may take only part of the frame: if 60 of 100 bytes go out, the next pass offers
        // the other 40. When the stream asks to wait, sent does not change and the same range is
        // offered again.
        const tls::IoResult result = m_tls->write(frame.constData() + sent, frame.size() - sent);
        if (result.status == tls::IoResult::Status::Done)
            sent += result.bytes;
        else if (result.status == tls::IoResult::Status::Failed)
            failTls(result);
        else
            waitForTls(result, deadline);
    }
}

QCborMap SocketConnection::receive(const QDeadlineTimer &deadline)
{
    return parsePayload(receivePayload(deadline));
}

QCborMap SocketConnection::parsePayload(const QByteArray &payload)
{
    QString code;
    QString message;
    std::optional<QCborMap> map = decodeFramePayload(payload, &code, &message);
    // Whatever the decoder's own code, the caller gets BadReply; only the decoder's message is
    // kept, after the prefix.
    if (!map)
        failAndClose(latin(ErrorCode::BadReply), QStringLiteral("Resposta inválida do servidor: ") + message);
    return std::move(*map);
}

// Read straight from the descriptor too, after whatever Qt had read already.
QByteArray SocketConnection::receivePayload(const QDeadlineTimer &deadline)
{
    // Holds one read, not one frame; the decoder gathers the pieces. A reply of 150 KiB needs at
    // least three passes.
    char buffer[64 * 1024];
    for (;;) {
        // Asked first on each pass, so the loop stops as soon as a frame is complete and does not
        // wait for bytes that will not come.
        if (std::optional<QByteArray> payload = m_decoder.takePayload())
            return std::move(*payload);
        if (m_decoder.hasError()) {
            // Only an oversized frame keeps its own code; every other decoder error is reported as
            // BadReply.
            const bool tooLarge = m_decoder.errorCode() == QLatin1String(ErrorCode::FrameTooLarge);
            failAndClose(latin(tooLarge ? ErrorCode::FrameTooLarge : ErrorCode::BadReply),
                         QStringLiteral("Resposta inválida do servidor: ") + m_decoder.errorMessage());
        }
        if (m_socket->bytesAvailable() > 0) {
            m_decoder.feedFrom(*m_socket);
            continue;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            failSocket();
        // Decrypted bytes may be waiting already: read first, wait only when there are none.
        const tls::IoResult result = m_tls->read(buffer, sizeof buffer);
        if (result.status == tls::IoResult::Status::Done)
            m_decoder.feed(buffer, result.bytes);
        else if (result.status == tls::IoResult::Status::Failed)
            failTls(result);
        else
            waitForTls(result, deadline);
    }
}

void SocketConnection::failTls(const tls::IoResult &result)
{
    // A status other than Failed comes from waitForTls() when the peer closed the stream; that is
    // reported as a lost connection, without an error text.
    if (result.status != tls::IoResult::Status::Failed)
        failAndClose(latin(ErrorCode::ConnectionLost),
                     QStringLiteral("A conexão com o servidor de compras %1 foi perdida.").arg(where()));
    failAndClose(latin(ErrorCode::Network),
                 QStringLiteral("Falha de comunicação com o servidor de compras %1: %2").arg(where(), result.errorText));
}

void SocketConnection::failTimedOut()
{
    // Names the whole timeout and not the time this last wait took: 120 for a call with the
    // default, 15 while opening.
    failAndClose(latin(ErrorCode::Timeout),
                 QStringLiteral("O servidor de compras %1 não respondeu em %2 s; a conexão foi encerrada.")
                     .arg(where(), secondsText(m_waitLimit)));
}

void SocketConnection::failSocket()
{
    // A socket that is no longer connected counts as lost whatever error Qt recorded; the socket's
    // own error text is used only while it is still connected.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError || m_socket->state() != QAbstractSocket::ConnectedState)
        failAndClose(latin(ErrorCode::ConnectionLost),
                     QStringLiteral("A conexão com o servidor de compras %1 foi perdida.").arg(where()));
    failAndClose(
        latin(ErrorCode::Network),
        QStringLiteral("Falha de comunicação com o servidor de compras %1: %2").arg(where(), m_socket->errorString()));
}

void SocketConnection::failAndClose(const QString &code, const QString &message)
{
    // Closes before throwing, so isConnected() is already false when the caller catches the error.
    // Texts that need m_socket must be complete by now, since close() destroys it.
    close();
    throw RemoteError(code, message);
}

QString SocketConnection::where() const
{
    // A colon in the host means an IPv6 address, which needs brackets to keep the port apart:
    // "::1" with port 211 gives "[::1]:211". checkIdentity() looks pins up by this text, so
    // another format would no longer find those already stored.
    const QString host = m_host.contains(QLatin1Char(':')) ? QLatin1Char('[') + m_host + QLatin1Char(']') : m_host;
    return host + QLatin1Char(':') + QString::number(m_port);
}

} // namespace cotacao::remote
