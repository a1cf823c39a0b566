/*
 * Runs the client side, SocketConnection and RemoteProvider, against a scripted TLS server living
 * in a thread of the same process. A test hands a script to a FakeServer, which listens on a free
 * port and pins its key for that address, then opens a connection there and checks the results,
 * the error codes and the requests the server recorded. The script plays one session, and
 * returning from it drops the connection, which is how lost replies and idle closes are staged.
 * Sessions are numbered, so a script can treat a reconnect differently from the first login. The
 * server thread and the test thread share the port, a stop flag, a session count and a
 * mutex-guarded request list.
 */
#include "TemporaryKnownServers.h"
#include "TlsTestPeer.h"
#include "protocol/ApplyRequest.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Identity.h"
#include "protocol/LoginProof.h"
#include "protocol/Messages.h"
#include "remote/KnownServers.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <functional>

using namespace cotacao::remote;
using namespace cotacao::protocol;
using cotacao::data::Change;
using cotacao::data::ChangeResult;
using cotacao::data::FieldType;

namespace {

// Fourteen bare digits, the form open() demands. The client's credentials and the server's check
// in answerLogin both use it.
const QString kCnpj = QStringLiteral("11222333000181");
// Case matters: wrongPasswordIsLoginRefused offers the same letters in lower case and must be
// turned away.
const QString kPassword = QStringLiteral("DEMO");

// One accepted connection of the fake server; every wait is short and bounded.
class FakeSession final
{
public:
    using Recorder = std::function<void(const QCborMap &)>;

    // Keeps the socket as a plain pointer and the stop flag as a reference, so both must outlive
    // the session. In FakeServer::run they do, since the session is a local of one loop pass.
    FakeSession(QTcpSocket *socket, int index, const std::atomic<bool> &stop, Recorder recorder)
        : m_socket(socket)
        , m_index(index)
        , m_stop(stop)
        , m_recorder(std::move(recorder))
    {
    }

    int index() const { return m_index; }
    void record(const QCborMap &request) { m_recorder(request); }

    // Returns the next whole message, or nothing when the server is stopping, the bytes cannot be
    // framed, the client has left or about five seconds pass without one.
    std::optional<QCborMap> read()
    {
        // Counts passes rather than real time: 5000 / 20 gives 250 passes, and a pass that only
        // feeds the decoder uses one up too.
        for (int waited = 0; waited < 5000 && !m_stop; waited += 20) {
            // Asked before the socket is touched, because one earlier feed may have brought in
            // more than one message.
            if (std::optional<QCborMap> message = m_decoder.takeMessage())
                return message;
            if (m_decoder.hasError())
                return std::nullopt;
            // Comes before the state check so that bytes which arrived just before a disconnect
            // are still decoded.
            if (m_socket->bytesAvailable() > 0) {
                m_decoder.feed(m_socket->readAll());
                continue;
            }
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return std::nullopt;
            // The short wait lets the loop look at the stop flag again within about 20 ms, which
            // bounds how long the server's destructor blocks.
            m_socket->waitForReadyRead(20);
        }
        return std::nullopt;
    }

    void send(const QCborMap &message) { sendRaw(encodeFrame(message)); }

    // Sends bytes exactly as given, so a script can write half a frame or a header without a body.
    void sendRaw(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        // The server thread runs no event loop, so nothing would push the bytes out later. The
        // loop ends when the buffer is empty or a wait of one second writes nothing.
        while (m_socket->bytesToWrite() > 0 && m_socket->waitForBytesWritten(1000)) {
        }
    }

    // Reads and drops whatever comes until the client goes away.
    void stayQuiet()
    {
        // At most 500 passes of 20 ms, about ten seconds, which outlasts the client timeouts set
        // in these tests. The client therefore sees silence and not a closed connection.
        for (int waited = 0; waited < 10000 && !m_stop; waited += 20) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return;
            m_socket->waitForReadyRead(20);
            m_socket->readAll();
        }
    }

private:
    QTcpSocket *m_socket;
    int m_index;
    // Refers to FakeServer's own flag, so setting it there ends a wait that is already running
    // here.
    const std::atomic<bool> &m_stop;
    Recorder m_recorder;
    FrameDecoder m_decoder;
};

using Script = std::function<void(FakeSession &)>;

// Hands out its connections as TLS sockets presenting the identity, their handshake started.
class TlsListener final : public QTcpServer
{
public:
    // Loads the certificate and the key from the identity's files. The key is read as an elliptic
    // curve key, so an identity with another kind of key would leave it null.
    explicit TlsListener(const cotacao::testsupport::TestIdentity &identity)
    {
        QFile certificate(identity.certificate);
        QFile key(identity.key);
        certificate.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        m_certificate = QSslCertificate(certificate.readAll());
        m_key = QSslKey(key.readAll(), QSsl::Ec);
    }

protected:
    // QTcpServer would create a plain QTcpSocket here. This override creates a QSslSocket instead,
    // which is what makes the cast in FakeServer::run valid.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        // Certificate, key and protocol have to be set before the handshake starts, as they are
        // what it presents and negotiates.
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->setProtocol(QSsl::TlsV1_3);
        // Only begins the handshake and returns. FakeServer::run completes it with
        // waitForEncrypted.
        socket->startServerEncryption();
        // Queues the socket for nextPendingConnection. Without this call an overridden
        // incomingConnection would leave the server with nothing to hand out.
        addPendingConnection(socket);
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// A purchasing server of the test's own making on 127.0.0.1, over TLS with a key of its own,
// pinned at its address: each connection runs the script, one after the other, in the server's
// thread.
class FakeServer final : public QThread
{
public:
    // When this returns the server is listening and its key is pinned, so a test can open a
    // connection at once.
    explicit FakeServer(Script script)
        : m_script(std::move(script))
    {
        // The thread starts in the constructor's body, after the members it uses have been
        // initialised.
        start();
        // Blocks until run() has stored the port. Reading m_port earlier could give 0 and pin the
        // wrong address.
        m_ready.acquire();
        cotacao::testsupport::useTemporaryKnownServers();
        KnownServers().pin(QStringLiteral("127.0.0.1:%1").arg(m_port), m_identity.fingerprint);
    }

    ~FakeServer() override
    {
        // Ends the accept loop and the waits inside a running script. The thread must have
        // finished before the members are destroyed, because run() and the script still use them.
        m_stop = true;
        wait();
    }

    // Needs no lock: the port is written once, before the semaphore is released, and the
    // constructor has already waited for that.
    quint16 port() const { return m_port; }
    // Counts sessions whose script has returned and whose socket is closed. Connections that
    // failed the TLS handshake are not included.
    int sessionsEnded() const { return m_ended; }

    // Called on the server thread while the test thread may be inside requests(), hence the lock.
    void record(const QCborMap &request)
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
    }

    // Returns copies in order of arrival across the sessions, so an apply from a lost session
    // comes before its retry. Callers take value(0), which yields an empty map when nothing
    // matched.
    QList<QCborMap> requests(const QString &op) const
    {
        QMutexLocker lock(&m_mutex);
        QList<QCborMap> out;
        for (const QCborMap &r : m_requests) {
            if (r.value(QStringLiteral("op")).toString() == op)
                out.append(r);
        }
        return out;
    }

protected:
    void run() override
    {
        TlsListener server(m_identity);
        // Port 0 lets the system pick a free one, so tests do not collide with each other or with
        // a real server.
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        // Must follow the port assignment, since the constructor reads the port as soon as it gets
        // past acquire().
        m_ready.release();
        int index = 0;
        while (!m_stop) {
            // Waits in slices of 20 ms so that the stop flag is seen soon even when no client
            // comes.
            if (!server.waitForNewConnection(20))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            // The listener is the socket's parent. Detaching it leaves the unique_ptr as the one
            // owner.
            socket->setParent(nullptr);
            // A failed handshake drops the socket before an index is used up, so index 0 is the
            // first client that really reached the script.
            if (!static_cast<QSslSocket *>(socket.get())->waitForEncrypted(3000))
                continue;
            FakeSession session(socket.get(), index++, m_stop, [this](const QCborMap &request) { record(request); });
            m_script(session);
            // Closes at once, without a graceful goodbye. What a script sent through sendRaw has
            // already been written out by then.
            socket->abort();
            // Raised after the abort, so a test that sees the new count knows the server's side is
            // already closed.
            ++m_ended;
        }
    }

private:
    Script m_script;
    const cotacao::testsupport::TestIdentity m_identity;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_ended = 0;
    // Starts at zero and is released once, when the port is known.
    QSemaphore m_ready;
    quint16 m_port = 0;
    // Mutable so that the const requests() can lock it.
    mutable QMutex m_mutex;
    QList<QCborMap> m_requests;
};

quint64 idOf(const QCborMap &request)
{
    return quint64(request.value(QStringLiteral("id")).toInteger());
}

// Gives the bytes 0, 7, 14 and so on. Being the same at each call, it lets answerLogin recompute
// the proof without being told which nonce the hello sent.
QByteArray counterNonce()
{
    QByteArray nonce(kNonceSize, Qt::Uninitialized);
    for (int i = 0; i < kNonceSize; ++i)
        nonce[i] = char(i * 7);
    return nonce;
}

// Answers hello like the real server: refuses another identity.
bool answerHello(FakeSession &s)
{
    const std::optional<QCborMap> request = s.read();
    if (!request)
        return false;
    // Recorded before the identity check, so a refused hello shows up in requests() as well.
    s.record(*request);
    const HelloRequest hello = decodeHelloRequest(*request);
    if (hello.server != QLatin1String(kServerName) || hello.guid != QLatin1String(kServerGuid)) {
        // The error carries the request's id, which the client matches against its own. Returning
        // false then ends the script and closes the connection.
        s.send(encode(ErrorReply{hello.id, QString::fromLatin1(ErrorCode::Identity), QStringLiteral("Servidor errado.")}));
        return false;
    }
    s.send(encode(HelloReply{hello.id, QString::fromLatin1(kServerName), QString::fromLatin1(kServerGuid), kProtocolVersion,
                             counterNonce()}));
    return true;
}

// Checks the proof against the password DEMO.
bool answerLogin(FakeSession &s)
{
    const std::optional<QCborMap> request = s.read();
    if (!request)
        return false;
    s.record(*request);
    const LoginRequest login = decodeLoginRequest(*request);
    // The server never receives the password. It builds the proof again from password, nonce and
    // CNPJ and compares the two.
    if (login.cnpj != kCnpj || !proofsEqual(login.proof, loginProof(kPassword, counterNonce(), kCnpj))) {
        s.send(encode(ErrorReply{login.id, QString::fromLatin1(ErrorCode::Login), QStringLiteral("Login recusado.")}));
        return false;
    }
    // 77 is the value openLogsInAndServesProviders expects from codFor().
    s.send(encode(LoginReply{login.id, 77}));
    return true;
}

// Builds a fixed packet of two columns and two rows: product 7 at 10.5 and product 8 with a null
// price. Tests count the two rows to know that this answer reached them.
QCborMap itemsReply(quint64 id)
{
    GetRecordsReply reply;
    reply.id = id;
    cotacao::data::FieldDef codpro;
    codpro.name = QStringLiteral("CODPRO");
    codpro.type = FieldType::Integer;
    codpro.required = true;
    cotacao::data::FieldDef preco;
    preco.name = QStringLiteral("PRECO");
    preco.type = FieldType::Float;
    reply.packet.fields = {codpro, preco};
    reply.packet.rows = {{7, 10.5}, {8, QVariant()}};
    return encode(reply);
}

// A server that serves getRecords and applies every change.
void serveRequests(FakeSession &s)
{
    // Ends when read() gives nothing: the client left, the server is stopping, the framing broke
    // or no request came for about five seconds.
    while (std::optional<QCborMap> request = s.read()) {
        s.record(*request);
        const Request decoded = decodeRequest(*request);
        if (const auto *get = std::get_if<GetRecordsRequest>(&decoded)) {
            // A command text containing "Erro" stands for a failing query. Other getRecords
            // requests get the fixed packet, whatever their provider or text.
            if (get->provider == QLatin1String("dspConsultas") && get->commandText.contains(QLatin1String("Erro")))
                s.send(encode(
                    ErrorReply{get->id, QString::fromLatin1(ErrorCode::Sql), QStringLiteral("Tabela Erro não existe.")}));
            else
                s.send(itemsReply(get->id));
        } else if (const auto *apply = std::get_if<ApplyUpdatesRequest>(&decoded)) {
            ApplyUpdatesReply reply;
            reply.id = apply->id;
            // One result per change, in order, because the client rejects a reply whose number of
            // results differs from what it sent.
            for (qsizetype i = 0; i < apply->changes.size(); ++i)
                reply.result.results.append({ChangeResult::Status::Applied, {}});
            s.send(encode(reply));
        }
    }
}

void goodServer(FakeSession &s)
{
    // Each step runs only if the one before it succeeded. A refusal therefore ends the script and
    // closes the session.
    if (answerHello(s) && answerLogin(s))
        serveRequests(s);
}

// Sets up a connection that the fake server accepts. Tests that need another host, GUID or timeout
// change it after this call, which would otherwise overwrite their host and timeouts.
void configure(SocketConnection &connection, quint16 port, const QString &password = kPassword)
{
    connection.setHost(QStringLiteral("127.0.0.1"));
    connection.setPort(port);
    connection.setCredentials(kCnpj, password);
    connection.setConnectTimeout(3000);
    connection.setCallTimeout(3000);
}

// Runs the call and returns the RemoteError it throws, so code and message can be compared
// afterwards. Other exception types pass through and fail the test.
template<typename F>
RemoteError failureOf(F &&call)
{
    try {
        call();
    } catch (const RemoteError &error) {
        return error;
    }
    return RemoteError(QStringLiteral("<none>"), QStringLiteral("<no error raised>"));
}

// Builds just the four-byte big-endian length that precedes a frame's body: 3 becomes 00 00 00 03.
QByteArray lengthOnly(quint32 length)
{
    QByteArray header(4, Qt::Uninitialized);
    qToBigEndian(length, header.data());
    return header;
}

// A price change for one item of quote 41. The key has two columns, and only the changed column is
// among the values.
Change modify(int codpro, double preco)
{
    Change change;
    change.kind = Change::Kind::Modify;
    change.key = {{QStringLiteral("CODCOTACAO"), 41}, {QStringLiteral("CODPRO"), codpro}};
    change.values = {{QStringLiteral("PRECO"), preco}};
    return change;
}

// Two item changes as the dataset hands them over.
cotacao::data::ChangeTable itemTable()
{
    cotacao::data::ChangeTable table;
    table.keyColumns = {QStringLiteral("CODCOTACAO"), QStringLiteral("CODPRO")};
    table.valueColumns = {QStringLiteral("OBSERVACAO"), QStringLiteral("PRECO")};
    table.kinds = {Change::Kind::Insert, Change::Kind::Delete};
    // Keys and values are flat lists, row after row. With two key columns, row 0 is (41, 7) and
    // row 1 is (41, 8).
    table.keys = {41, 7, 41, 8};
    // Row 0 inserts a text with a non-ASCII character and a price. Row 1 is a delete, so its two
    // places are filled with nulls to keep the rows aligned.
    table.values = {QStringLiteral("Entrega €"), 11.0, QVariant(), QVariant()};
    return table;
}

// Answers hello, login and one apply with what reply() makes of the request's id.
Script answeringApply(std::function<QByteArray(quint64 id)> reply)
{
    // The callback returns raw CBOR bytes and not a map, so a case can also send bytes that no
    // encoder would produce.
    return [reply](FakeSession &s) {
        if (!answerHello(s) || !answerLogin(s))
            return;
        while (std::optional<QCborMap> request = s.read()) {
            // Recorded before the reply is built, so the request can be checked even in cases
            // where the reply is rejected.
            s.record(*request);
            s.sendRaw(encodeFrameFromCbor(reply(idOf(*request))));
        }
    };
}

// Derives errorCount from the refused results, so the reply agrees with itself. Cases that need a
// contradiction alter the bytes or the map afterwards.
QByteArray applyReply(quint64 id, const QList<ChangeResult> &results)
{
    ApplyUpdatesReply reply;
    reply.id = id;
    reply.result.results = results;
    for (const ChangeResult &result : results)
        reply.result.errorCount += result.status == ChangeResult::Status::Refused ? 1 : 0;
    return QCborValue(encode(reply)).toCbor();
}

} // namespace

// Lets a data row carry a Script as a column value. The macro specialises a Qt template and so has
// to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Script)

class ConnectionTest final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in order. A slot ending in _data is not a test itself but supplies
    // the rows for the slot of the same name.
    void openLogsInAndServesProviders();
    void wrongPasswordIsLoginRefused();
    void identityMismatch_data();
    void identityMismatch();
    void openFailures_data();
    void openFailures();
    void unreachableServers_data();
    void unreachableServers();
    void callTimeoutClosesTheConnection();
    void serverErrorKeepsTheConnection();
    void unansweredApplyIsRetriedWithItsTag();
    void sessionClosedByTheServerIsOpenedAgain();
    void tableApplyReadsEveryReplyAsTheMap_data();
    void tableApplyReadsEveryReplyAsTheMap();
    void unansweredTableApplyIsTheSameRequest();
    void callWithoutConnection();
    void enderecoSetsHostAndPort();
};

void ConnectionTest::openLogsInAndServesProviders()
{
    FakeServer server(goodServer);
    SocketConnection connection;
    configure(connection, server.port());
    QVERIFY(!connection.isConnected());
    connection.open();
    QVERIFY(connection.isConnected());
    QCOMPARE(connection.codFor(), 77);

    const QCborMap hello = server.requests(QStringLiteral("hello")).value(0);
    QCOMPARE(hello.value(QStringLiteral("version")).toInteger(), 1);
    const LoginRequest login = decodeLoginRequest(server.requests(QStringLiteral("login")).value(0));
    QCOMPARE(login.cnpj, kCnpj);
    // Hello and login must carry different ids, as a reply is matched to its request by id.
    QVERIFY(idOf(hello) != login.id);

    RemoteProvider provider(&connection);
    const auto packet = provider.getRecords(QStringLiteral("dspCotacaoFornecedorProd"), QString(),
                                            {{QStringLiteral("CodCotacao"), 41}});
    // The packet has to come back as itemsReply built it, with 7 as an integer and 10.5 as a
    // float.
    QCOMPARE(packet.fields.size(), 2);
    QCOMPARE(packet.fields[0].name, QStringLiteral("CODPRO"));
    QCOMPARE(packet.rows.size(), 2);
    QCOMPARE(packet.rows[0], (QVariantList{7, 10.5}));
    const GetRecordsRequest sent = decodeGetRecordsRequest(server.requests(QStringLiteral("getRecords")).value(0));
    QCOMPARE(sent.provider, QStringLiteral("dspCotacaoFornecedorProd"));
    QCOMPARE(sent.params.value(QStringLiteral("CodCotacao")), QVariant(41));

    const auto result = provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {},
                                              {modify(7, 11.0), modify(8, 2.0)}, 0);
    QCOMPARE(result.errorCount, 0);
    QCOMPARE(result.results.size(), 2);
    // Repeats a change that was already sent and answered. It must count as a new apply, which the
    // differing tags below confirm.
    provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {}, {modify(7, 11.0)}, 0);
    const QList<QCborMap> applies = server.requests(QStringLiteral("applyUpdates"));
    QCOMPARE(applies.size(), 2);
    const QByteArray tag1 = decodeApplyUpdatesRequest(applies[0]).tag;
    const QByteArray tag2 = decodeApplyUpdatesRequest(applies[1]).tag;
    QCOMPARE(tag1.size(), kTagSize);
    QVERIFY(tag1 != tag2);

    connection.close();
    QVERIFY(!connection.isConnected());
    // After close() the code from the login is gone and codFor() is back to 0.
    QCOMPARE(connection.codFor(), 0);
}

void ConnectionTest::wrongPasswordIsLoginRefused()
{
    FakeServer server(goodServer);
    SocketConnection connection;
    configure(connection, server.port(), QStringLiteral("demo"));
    try {
        connection.open();
        QFAIL("a wrong password was let in");
    } catch (const LoginRefused &error) {
        QCOMPARE(error.code(), QStringLiteral("login"));
        // The wording is the client's own, carriage return included. The fake server's text "Login
        // recusado." is not what the caller sees.
        QCOMPARE(error.message(), QStringLiteral("Senha do fornecedor não confere!\rVerifique configuração de clientes!"));
    }
    QVERIFY(!connection.isConnected());
    // The same connection object logs in once the password is right.
    connection.setCredentials(kCnpj, kPassword);
    // The refused session has ended on the server, so this starts a second one with a new hello
    // and login.
    connection.open();
    QVERIFY(connection.isConnected());
}

void ConnectionTest::identityMismatch_data()
{
    QTest::addColumn<QString>("clientGuid");
    QTest::addColumn<QString>("serverGuid");
    const QString right = QString::fromLatin1(kServerGuid);
    const QString other = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
    QTest::newRow("server refuses our identity") << other << right;
    QTest::newRow("server claims another identity") << right << other;
}

void ConnectionTest::identityMismatch()
{
    QFETCH(QString, clientGuid);
    QFETCH(QString, serverGuid);
    FakeServer server([serverGuid](FakeSession &s) {
        const std::optional<QCborMap> request = s.read();
        if (!request)
            return;
        const HelloRequest hello = decodeHelloRequest(*request);
        if (hello.guid != serverGuid) {
            s.send(encode(ErrorReply{hello.id, QString::fromLatin1(ErrorCode::Identity), QStringLiteral("x")}));
            return;
        }
        s.send(encode(HelloReply{hello.id, QString::fromLatin1(kServerName), serverGuid, 1, counterNonce()}));
        if (std::optional<QCborMap> login = s.read())
            s.record(*login);
    });
    SocketConnection connection;
    configure(connection, server.port());
    // Changes the GUID the client sends in its hello and expects from the server.
    connection.setServerGuid(clientGuid);
    const RemoteError error = failureOf([&] { connection.open(); });
    QCOMPARE(error.code(), QStringLiteral("identity"));
    // The server's error text is just "x", so the sentence checked here has to come from the
    // client.
    QVERIFY2(error.message().contains(QStringLiteral("não é o servidor de compras esperado")), qPrintable(error.message()));
    QVERIFY(!connection.isConnected());
    QVERIFY(server.requests(QStringLiteral("login")).isEmpty()); // no proof goes to a wrong server
}

// Each row gives a server script, the error code open() must raise and a fragment its message must
// contain.
void ConnectionTest::openFailures_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("messagePart");

    // The socket stays open and silent, so the connect timeout has to end the wait.
    QTest::newRow("accepts and never answers") << Script([](FakeSession &s) { s.stayQuiet(); }) << "timeout"
                                               << "não respondeu";
    QTest::newRow("closes in the middle of the reply") << Script([](FakeSession &s) {
        const std::optional<QCborMap> hello = s.read();
        const QByteArray frame = encodeFrame(
            encode(HelloReply{idOf(hello.value_or(QCborMap())), QString::fromLatin1(kServerName),
                              QString::fromLatin1(kServerGuid), 1, counterNonce()}));
        // Half a frame is sent, then the script returns and the socket is aborted. The client must
        // report a lost connection and not an invalid reply.
        s.sendRaw(frame.left(frame.size() / 2));
    }) << "connection-lost"
                                                       << "perdida";
    QTest::newRow("closes before answering") << Script([](FakeSession &s) { s.read(); }) << "connection-lost"
                                             << "perdida";
    QTest::newRow("answers garbage") << Script([](FakeSession &s) {
        s.read();
        // The length is right, so framing succeeds and decoding fails: "x" is 0x78, a CBOR text
        // whose length is the next byte, "y" or 121, with a single byte left after it.
        s.sendRaw(lengthOnly(3) + "xyz");
        s.stayQuiet();
    }) << "bad-reply"
                                     << "Resposta inválida";
    QTest::newRow("answers a frame too large") << Script([](FakeSession &s) {
        s.read();
        // Announces 2147483647 bytes, far above the limit of 1 MiB set in openFailures, and sends
        // no body. The client has to refuse from the header alone.
        s.sendRaw(lengthOnly(0x7FFFFFFF));
        // Keeps the socket open, so that the error comes from the announced size and not from a
        // disconnect.
        s.stayQuiet();
    }) << "frame-too-large"
                                               << "grande demais";
    QTest::newRow("answers another id") << Script([](FakeSession &s) {
        s.read();
        // The reply is well formed apart from an id that is not the one the client sent.
        s.send(
            encode(HelloReply{999, QString::fromLatin1(kServerName), QString::fromLatin1(kServerGuid), 1, counterNonce()}));
        s.stayQuiet();
    }) << "bad-reply"
                                        << "não corresponde";
    QTest::newRow("hello reply without nonce") << Script([](FakeSession &s) {
        const std::optional<QCborMap> hello = s.read();
        QCborMap reply = encode(HelloReply{idOf(hello.value_or(QCborMap())), QString::fromLatin1(kServerName),
                                           QString::fromLatin1(kServerGuid), 1, counterNonce()});
        // Starts from a valid reply and removes one key, so the missing nonce is the sole reason
        // to reject it.
        reply.remove(QStringLiteral("nonce"));
        s.send(reply);
        s.stayQuiet();
    }) << "bad-reply"
                                               << "nonce";
    QTest::newRow("other protocol version") << Script([](FakeSession &s) {
        const std::optional<QCborMap> hello = s.read();
        // Identity and nonce are right and just the version is 2, while the other replies in this
        // table say 1.
        s.send(encode(HelloReply{idOf(hello.value_or(QCborMap())), QString::fromLatin1(kServerName),
                                 QString::fromLatin1(kServerGuid), 2, counterNonce()}));
        s.stayQuiet();
    }) << "version"
                                            << "versão";
}

void ConnectionTest::openFailures()
{
    QFETCH(Script, script);
    QFETCH(QString, code);
    QFETCH(QString, messagePart);
    FakeServer server(script);
    SocketConnection connection;
    configure(connection, server.port());
    // Overrides the 3000 ms from configure(), so the silent row fails after 0.4 s.
    connection.setConnectTimeout(400);
    // 1048576 bytes, the limit that the oversized frame row must exceed.
    connection.setMaxFrameSize(1024 * 1024);
    const RemoteError error = failureOf([&] { connection.open(); });
    QCOMPARE(error.code(), code);
    QVERIFY2(error.message().contains(messagePart), qPrintable(error.message()));
    QVERIFY(!connection.isConnected());
}

void ConnectionTest::unreachableServers_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("nothing listening") << "127.0.0.1" << true << "connection-refused"
                                       << "recusou";
    // The top-level name "invalid" is reserved and never resolves. The lookup fails before a port
    // matters, so this row leaves the default port in place.
    QTest::newRow("unknown host") << "host.invalid" << false << "host-not-found"
                                  << "host.invalid";
}

void ConnectionTest::unreachableServers()
{
    QFETCH(QString, host);
    QFETCH(bool, closedPort);
    QFETCH(QString, code);
    QFETCH(QString, messagePart);
    quint16 port = kDefaultPort;
    if (closedPort) {
        // Borrows a free port from the system and gives it back at the end of the block, which
        // yields a port that was just seen to be unused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    } // closed again here: nothing listens on that port now
    SocketConnection connection;
    configure(connection, port);
    connection.setHost(host);
    const RemoteError error = failureOf([&] { connection.open(); });
    QCOMPARE(error.code(), code);
    QVERIFY2(error.message().contains(messagePart), qPrintable(error.message()));
    QVERIFY(!connection.isConnected());
}

void ConnectionTest::callTimeoutClosesTheConnection()
{
    FakeServer server([](FakeSession &s) {
        if (answerHello(s) && answerLogin(s))
            s.stayQuiet();
    });
    SocketConnection connection;
    configure(connection, server.port());
    // Shortens the limit for calls alone. The login still has the longer connect timeout.
    connection.setCallTimeout(300);
    connection.open();
    RemoteProvider provider(&connection);
    const RemoteError error = failureOf(
        [&] { provider.getRecords(QStringLiteral("dspConsultas"), QStringLiteral("Select 1"), {}); });
    QCOMPARE(error.code(), QStringLiteral("timeout"));
    // The message shows the limit in seconds with a decimal comma, so 300 ms reads "0,3 s".
    QVERIFY2(error.message().contains(QStringLiteral("0,3 s")), qPrintable(error.message()));
    QVERIFY(!connection.isConnected());
    // After a timeout the next call fails straight away. It does not log in again by itself,
    // unlike after an idle close by the server.
    QCOMPARE(failureOf([&] { provider.getRecords(QStringLiteral("dspConsultas"), QStringLiteral("Select 1"), {}); }).code(),
             QStringLiteral("not-connected"));
}

void ConnectionTest::serverErrorKeepsTheConnection()
{
    FakeServer server(goodServer);
    SocketConnection connection;
    configure(connection, server.port());
    connection.open();
    RemoteProvider provider(&connection);
    try {
        provider.getRecords(QStringLiteral("dspConsultas"), QStringLiteral("Select * From Erro"), {});
        QFAIL("the server's refusal was lost");
    } catch (const cotacao::Error &error) {
        // An error reply reaches the caller with the server's own text unchanged.
        QCOMPARE(error.message(), QStringLiteral("Tabela Erro não existe."));
    }
    // The refusal was a complete, matching answer, so the session stays usable, as the next call
    // shows.
    QVERIFY(connection.isConnected());
    QCOMPARE(provider.getRecords(QStringLiteral("dspConsultas"), QStringLiteral("Select 1"), {}).rows.size(), 2);
}

void ConnectionTest::unansweredApplyIsRetriedWithItsTag()
{
    FakeServer server([](FakeSession &s) {
        if (!answerHello(s) || !answerLogin(s))
            return;
        if (s.index() == 0) {
            // Takes the first apply and drops the connection before answering it.
            if (std::optional<QCborMap> request = s.read())
                s.record(*request);
            return;
        }
        serveRequests(s);
    });
    SocketConnection connection;
    configure(connection, server.port());
    connection.open();
    RemoteProvider provider(&connection);
    // The three calls send identical changes, so a differing tag can only come from how the
    // earlier call ended, not from its content.
    const QList<Change> changes{modify(7, 11.0)};
    QCOMPARE(failureOf([&] { provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {}, changes, 0); }).code(),
             QStringLiteral("connection-lost"));
    QVERIFY(!connection.isConnected());

    // The test has to reopen explicitly here. The retry then arrives in session 1, which the
    // script serves normally.
    connection.open();
    provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {}, changes, 0);
    provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {}, changes, 0);
    const QList<QCborMap> applies = server.requests(QStringLiteral("applyUpdates"));
    QCOMPARE(applies.size(), 3);
    const QByteArray lost = decodeApplyUpdatesRequest(applies[0]).tag;
    QCOMPARE(decodeApplyUpdatesRequest(applies[1]).tag, lost);  // the retry
    QVERIFY(decodeApplyUpdatesRequest(applies[2]).tag != lost); // a new apply once answered
}

// The server closes idle sessions between calls: the next call logs in again and goes out once.
void ConnectionTest::sessionClosedByTheServerIsOpenedAgain()
{
    FakeServer server([](FakeSession &s) {
        if (!answerHello(s) || !answerLogin(s))
            return;
        // Session 0 ends right after login, session 1 after one answer, and later ones are served
        // on. That puts an idle close before each of the two calls below.
        if (s.index() == 1) { // one request, then closed
            if (std::optional<QCborMap> request = s.read()) {
                s.record(*request);
                s.send(itemsReply(idOf(*request)));
            }
        } else if (s.index() >= 2) {
            serveRequests(s);
        }
    });
    SocketConnection connection;
    configure(connection, server.port());
    connection.open();
    RemoteProvider provider(&connection);
    // Waits until the server has closed the session, so the next call meets a connection that was
    // already gone and not one lost in the middle of a request.
    QTRY_COMPARE_WITH_TIMEOUT(server.sessionsEnded(), 1, 5000);
    QCOMPARE(provider.getRecords(QStringLiteral("dspConsultas"), QStringLiteral("Select 1"), {}).rows.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(server.sessionsEnded(), 2, 5000);
    const QList<Change> changes{modify(7, 11.0)};
    QCOMPARE(provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {}, changes, 0).errorCount, 0);
    // One login from open() and one for each of the two calls that found the session closed.
    QCOMPARE(server.requests(QStringLiteral("login")).size(), 3);
    // Reopening must not send the change twice.
    QCOMPARE(server.requests(QStringLiteral("applyUpdates")).size(), 1);
    QVERIFY(connection.isConnected());
}

// Whatever form the reply takes, the table's apply reads it as the map's decoding does: the
// usual one straight from its bytes, the others the general way with its errors.
void ConnectionTest::tableApplyReadsEveryReplyAsTheMap_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("outcome"); // the statuses, or the error's code
    QTest::addColumn<bool>("connected");
    const ChangeResult applied{ChangeResult::Status::Applied, QString()};
    const ChangeResult refused{ChangeResult::Status::Refused, QStringLiteral("Produto já cotado (ç €).")};
    QTest::newRow("usual") << answeringApply([=](quint64 id) {
        return applyReply(id, {applied, applied});
    }) << "applied applied" << true;
    QTest::newRow("refused with its message") << answeringApply([=](quint64 id) {
        return applyReply(id, {applied, refused});
    }) << "applied refused:Produto já cotado (ç €)."
                                              << true;
    QTest::newRow("keys in another order") << answeringApply([=](quint64 id) {
        // Takes a valid reply apart and inserts its keys in another order. QCborMap keeps
        // insertion order, so the encoded bytes really differ.
        QCborMap map = QCborValue::fromCbor(applyReply(id, {refused, applied})).toMap();
        QCborMap reordered;
        for (const char *key : {"results", "errorCount", "ok", "id"})
            reordered.insert(QLatin1StringView(key), map.value(QLatin1StringView(key)));
        return QCborValue(reordered).toCbor();
    }) << "refused:Produto já cotado (ç €). applied"
                                           << true;
    QTest::newRow("a field more") << answeringApply([=](quint64 id) {
        QCborMap map = QCborValue::fromCbor(applyReply(id, {applied, applied})).toMap();
        // An unknown key must be ignored and not make the reply invalid.
        map.insert(QStringLiteral("extra"), 1);
        return QCborValue(map).toCbor();
    }) << "applied applied" << true;
    QTest::newRow("server's error") << answeringApply([](quint64 id) {
        return QCborValue(encode(ErrorReply{id, QString::fromLatin1(ErrorCode::Sql), QStringLiteral("Falhou.")})).toCbor();
    }) << "sql" << true;
    QTest::newRow("another id") << answeringApply([=](quint64 id) {
        // An answer to another request leaves the stream out of step, so this case expects the
        // connection to be closed. A matching reply with wrong contents, as in the next row, keeps
        // it open.
        return applyReply(id + 1, {applied, applied});
    }) << "bad-reply" << false;
    // The table holds two changes, so one result leaves the second without an outcome.
    QTest::newRow("one result short") << answeringApply([=](quint64 id) { return applyReply(id, {applied}); })
                                      << "bad-reply" << true;
    QTest::newRow("unknown status") << answeringApply([=](quint64 id) {
        QByteArray bytes = applyReply(id, {applied, applied});
        // Both words have seven letters, so the CBOR length prefixes stay correct and the unknown
        // status is the one thing wrong.
        bytes.replace("applied", "aplicad");
        return bytes;
    }) << "bad-reply" << true;
    QTest::newRow("wrong error count") << answeringApply([=](quint64 id) {
        QCborMap map = QCborValue::fromCbor(applyReply(id, {applied, applied})).toMap();
        // Replaces the count of 0, so the reply claims one error while both results say applied.
        map.insert(QStringLiteral("errorCount"), 1);
        return QCborValue(map).toCbor();
    }) << "bad-reply" << true;
    QTest::newRow("trailing byte") << answeringApply([=](quint64 id) {
        // The frame's length covers the extra byte, so framing succeeds and the fault is data left
        // over after a complete CBOR item.
        return applyReply(id, {applied, applied}) + '\0';
    }) << "bad-reply" << false;
    QTest::newRow("message not UTF-8") << answeringApply([=](quint64 id) {
        QByteArray bytes = applyReply(id, {applied, {ChangeResult::Status::Refused, QStringLiteral("x")}});
        // The last byte is the one-letter message "x". Turning it into 0xFF, which never occurs in
        // UTF-8, leaves the lengths intact. This relies on the message being encoded last.
        bytes[bytes.size() - 1] = char(0xFF);
        return bytes;
    }) << "bad-reply" << false;
}

void ConnectionTest::tableApplyReadsEveryReplyAsTheMap()
{
    QFETCH(Script, script);
    QFETCH(QString, outcome);
    QFETCH(bool, connected);
    FakeServer server(script);
    SocketConnection connection;
    configure(connection, server.port());
    // The scripts in the table answer hello and login correctly, so what fails later is due to the
    // apply's reply.
    connection.open();
    RemoteProvider provider(&connection);
    QString got;
    try {
        const cotacao::data::ApplyResult result = provider.applyChanges(QStringLiteral("dspCotacaoFornecedorProd"), {},
                                                                        itemTable(), 0);
        QStringList statuses;
        // Flattens the result into the form of the outcome column: "applied", or "refused:" with
        // the message, joined by spaces.
        for (const ChangeResult &r : result.results)
            statuses.append(r.status == ChangeResult::Status::Applied ? QStringLiteral("applied")
                                                                      : QStringLiteral("refused:") + r.message);
        got = statuses.join(QLatin1Char(' '));
    } catch (const RemoteError &error) {
        got = error.code();
    }
    QCOMPARE(got, outcome);
    QCOMPARE(connection.isConnected(), connected);
    // What reached the server is the request the changes' maps would have made.
    ApplyUpdatesRequest expected;
    expected.provider = QStringLiteral("dspCotacaoFornecedorProd");
    expected.changes = itemTable().toChanges();
    const ApplyUpdatesRequest sent = decodeApplyUpdatesRequest(server.requests(QStringLiteral("applyUpdates")).value(0));
    // Id and tag are chosen anew for a request, so they are copied from what was sent. The
    // provider and the changes are what the comparison really tests.
    expected.id = sent.id;
    expected.tag = sent.tag;
    QCOMPARE(sent.tag.size(), kTagSize);
    // The decoded request is encoded again and compared byte by byte with the encoding of the map
    // form, so a difference in column order or value type shows up too.
    QCOMPARE(QCborValue(encode(sent)).toCbor(), encodeCbor(expected));
}

// An apply left in doubt goes out again with its tag whichever way its changes come.
void ConnectionTest::unansweredTableApplyIsTheSameRequest()
{
    FakeServer server([](FakeSession &s) {
        if (!answerHello(s) || !answerLogin(s))
            return;
        // The first session records the apply and closes without answering, which leaves its
        // outcome unknown to the client.
        if (s.index() == 0) {
            if (std::optional<QCborMap> request = s.read())
                s.record(*request);
            return;
        }
        serveRequests(s);
    });
    SocketConnection connection;
    configure(connection, server.port());
    connection.open();
    RemoteProvider provider(&connection);
    const QString items = QStringLiteral("dspCotacaoFornecedorProd");
    QCOMPARE(failureOf([&] { provider.applyChanges(items, {}, itemTable(), 0); }).code(),
             QStringLiteral("connection-lost"));
    connection.open();
    // The lost request came from the table and this one from the equivalent change list. The same
    // tag shows that the two forms count as the same apply.
    provider.applyUpdates(items, {}, itemTable().toChanges(), 0);
    // The retry has been answered by now, so the same table sent again gets a new tag.
    provider.applyChanges(items, {}, itemTable(), 0);
    const QList<QCborMap> applies = server.requests(QStringLiteral("applyUpdates"));
    QCOMPARE(applies.size(), 3);
    const QByteArray lost = decodeApplyUpdatesRequest(applies[0]).tag;
    QCOMPARE(decodeApplyUpdatesRequest(applies[1]).tag, lost);
    QVERIFY(decodeApplyUpdatesRequest(applies[2]).tag != lost);
}

void ConnectionTest::callWithoutConnection()
{
    SocketConnection connection;
    RemoteProvider provider(&connection);
    // No server is needed: a connection that was never opened fails the call locally instead of
    // trying to connect.
    QCOMPARE(failureOf([&] { provider.getRecords(QStringLiteral("dspConsultas"), QStringLiteral("Select 1"), {}); }).code(),
             QStringLiteral("not-connected"));
    // A provider without a connection object reports the same code as one whose connection is
    // closed.
    RemoteProvider unbound;
    QCOMPARE(failureOf([&] { unbound.applyUpdates(QStringLiteral("dspCotacaoOferta"), {}, {}, 0); }).code(),
             QStringLiteral("not-connected"));
    // open() refuses a CNPJ that is not 14 digits before touching the network.
    connection.setCredentials(QStringLiteral("11.222.333/0001-81"), kPassword);
    try {
        connection.open();
        QFAIL("a punctuated CNPJ was sent");
    } catch (const cotacao::Error &error) {
        QVERIFY(error.message().contains(QStringLiteral("14 dígitos")));
    }
}

void ConnectionTest::enderecoSetsHostAndPort()
{
    SocketConnection connection;
    QCOMPARE(connection.host(), QStringLiteral("localhost"));
    QCOMPARE(connection.port(), quint16(211));
    QCOMPARE(connection.serverName(), QStringLiteral("TalvoraRemoto.Remoto"));
    QCOMPARE(connection.serverGuid(), QStringLiteral("{7B933796-138B-4E37-A647-5939BE48A2C2}"));
    // The brackets separate the colons of an IPv6 address from the one before the port, and they
    // are not kept in the host.
    connection.setEndereco(QStringLiteral("[::1]:4211"));
    QCOMPARE(connection.host(), QStringLiteral("::1"));
    QCOMPARE(connection.port(), quint16(4211));
    connection.setEndereco(QStringLiteral("compras.exemplo"));
    // An address without a port goes back to the default 211 and does not keep the 4211 set
    // before.
    QCOMPARE(connection.port(), quint16(211));
    // Text after the colon that is not a number raises an error instead of falling back to the
    // default port.
    QVERIFY_THROWS_EXCEPTION(cotacao::Error, connection.setEndereco(QStringLiteral("compras:porta")));
}

// Supplies a main() with a QCoreApplication and no GUI. The moc include after it is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ConnectionTest)
#include "test_connection.moc"
