/*
 * Lets the server tests reach a ServerFixture in three ways: through the program's own client
 * classes, through a bare TLS socket, and by running the server program as a child process.
 * connectTo() opens a session, over which consulta(), records() and apply() send their requests;
 * InsertingSession repeats apply() over a connection of its own. RawClient writes frames itself:
 * hello() fetches the nonce that login() needs, and replyOk() and replyErrorCode() read the
 * replies. The remaining helpers build changes and look into packets, errors and process memory.
 */
#pragma once

// Helpers shared by the server tests: a fixture per engine, a logged-in connection, and
// requests built by hand where a test needs a field the program would never send.

#include "ServerFixture.h"
#include "data/Provider.h"
#include "data/Senha.h"
#include "protocol/Contract.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Identity.h"
#include "protocol/Messages.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include "protocol/Frame.h"
#include "protocol/LoginProof.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>

namespace servertest {

using cotacao::testsupport::ServerFixture;
using Engine = ServerFixture::Engine;

inline const char *engineName(Engine engine)
{
    return engine == Engine::Postgres ? "postgres" : "sqlite";
}

// Adds the column "engine" and one row per engine, named prefix/engine.
inline void addEngineRows(const char *prefix = nullptr)
{
    for (Engine engine : {Engine::Sqlite, Engine::Postgres}) {
        // With the prefix "login" the rows are login/sqlite and login/postgres; without one, the
        // engine's name stands alone.
        const QByteArray name = prefix ? QByteArray(prefix) + '/' + engineName(engine) : QByteArray(engineName(engine));
        // A row takes this single value, so the table needs exactly one column, of type Engine,
        // added before the call.
        QTest::newRow(name.constData()) << engine;
    }
}

// Has to be a macro: QSKIP and QVERIFY2 return from the function they stand in, which must be the
// test itself. The name ServerFixture is not qualified here, so it must be visible where the macro
// is used.
#define SERVERTEST_START(fixture, options)                                                                                 \
    do {                                                                                                                   \
        if ((options).engine == servertest::Engine::Postgres && !ServerFixture::postgresAvailable())                       \
            QSKIP(qPrintable(ServerFixture::postgresSkipReason()));                                                        \
        QVERIFY2((fixture).start(options), qPrintable((fixture).error()));                                                 \
    } while (false)

// Everything is set before open(), which throws when the connection or the login is refused, so a
// returned pointer holds an open session. The defaults log in as the demo supplier.
inline std::unique_ptr<cotacao::remote::SocketConnection> connectTo(const ServerFixture &server,
                                                                    const QString &cnpj = ServerFixture::demoCnpj(),
                                                                    const QString &password = ServerFixture::demoPassword())
{
    auto connection = std::make_unique<cotacao::remote::SocketConnection>();
    connection->setEndereco(server.endereco());
    connection->setCredentials(cnpj, password);
    connection->setConnectTimeout(20000);
    connection->setCallTimeout(60000);
    connection->open();
    return connection;
}

// The server program run to its end (a command, or a start that fails): its exit code (-1 when
// it crashed or did not end in time) and what it wrote.
struct ServerRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

inline ServerRun runServer(const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.start(ServerFixture::serverProgram(), arguments);
    ServerRun run;
    // Also false when the program could not be started. The result then keeps its -1 and its empty
    // texts.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed process to be gone, so that QProcess is not destroyed while it
        // still runs.
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A failed call's error code, or "" when it succeeded.
template<typename Fn>
QString errorCodeOf(Fn &&fn, QString *message = nullptr)
{
    // The message is written only on failure, so the caller's string keeps its old content when
    // the call succeeds. Exceptions other than RemoteError pass through.
    try {
        fn();
    } catch (const cotacao::protocol::RemoteError &error) {
        if (message)
            *message = error.message();
        return error.code();
    }
    return QString();
}

inline cotacao::data::DataPacket consulta(cotacao::remote::SocketConnection &connection, const QString &sql)
{
    cotacao::remote::RemoteProvider provider(&connection);
    return provider.getRecords(QString::fromLatin1(cotacao::protocol::kDspConsultas), sql, {});
}

// Unlike consulta(), this sends no query text: the provider is chosen by name and the quotation
// goes as a parameter.
inline cotacao::data::DataPacket records(cotacao::remote::SocketConnection &connection, const QString &provider,
                                         int codCotacao)
{
    cotacao::remote::RemoteProvider remote(&connection);
    return remote.getRecords(provider, QString(), {{QString::fromLatin1(cotacao::protocol::kParamCodCotacao), codCotacao}});
}

// One apply, sent with the given tag (none when empty).
inline cotacao::data::ApplyResult apply(cotacao::remote::SocketConnection &connection, const QString &provider,
                                        const QList<cotacao::data::Change> &changes, const QByteArray &tag = {},
                                        int maxErrors = 0)
{
    // The request is built here and not by RemoteProvider, which leaves the tag to the test:
    // sending the same tag twice, for example, takes just two calls.
    cotacao::protocol::ApplyUpdatesRequest request;
    request.provider = provider;
    request.maxErrors = maxErrors;
    request.changes = changes;
    request.tag = tag;
    const QCborMap reply = connection.call(cotacao::protocol::encode(request));
    return cotacao::protocol::decodeApplyUpdatesReply(reply).result;
}

inline cotacao::data::Change change(cotacao::data::Change::Kind kind, const QVariantMap &key,
                                    const QVariantMap &values = {})
{
    cotacao::data::Change c;
    c.kind = kind;
    c.key = key;
    c.values = values;
    return c;
}

// The two codes are the key that picks the row; PRECO alone is in the values, so no other column
// is sent as changed.
inline cotacao::data::Change modifyPrice(int codCotacao, int codPro, double preco)
{
    return change(cotacao::data::Change::Kind::Modify,
                  {{QStringLiteral("CODCOTACAO"), codCotacao}, {QStringLiteral("CODPRO"), codPro}},
                  {{QStringLiteral("PRECO"), preco}});
}

// One session inserting item rows of quotation 9001 with product codes of its own
// (index * 100000 + n) until told to stop or until it has sent `count`; keeps every code the
// server acknowledged. `alsoSend` adds changes to each request after the insert.
class InsertingSession final
{
public:
    using MoreChanges = std::function<QList<cotacao::data::Change>(int n)>;

    // Keeps a reference to the server, which therefore has to outlive the session.
    InsertingSession(const ServerFixture &server, int index, int count, MoreChanges alsoSend = {})
        : m_server(server)
        , m_index(index)
        , m_count(count)
        , m_alsoSend(std::move(alsoSend))
    {
    }

    // The connection is created in here, so it belongs to the thread that calls run(). The loop
    // ends at the count, at the stop flag, at the first insert not applied or at an exception; the
    // last two leave their text in m_error.
    void run(const std::atomic<bool> &stop)
    {
        using cotacao::data::Change;
        using cotacao::data::ChangeResult;
        try {
            const auto connection = connectTo(m_server);
            for (int n = 1; n <= m_count && !stop; ++n) {
                // Session 2 sends 200001, 200002 and so on. Codes of different sessions stay apart
                // as long as the count is at most 100000.
                const int codPro = m_index * 100000 + n;
                // Quantity and price follow from n, so a stored row can be checked from its code
                // alone: 200003 has QTD 3 and PRECO 3.25. A quarter is exact in binary, so the
                // price carries no rounding of its own.
                const QVariantMap values{{QStringLiteral("CODCOTACAO"), 9001},
                                         {QStringLiteral("CODPRO"), codPro},
                                         {QStringLiteral("QTD"), n},
                                         {QStringLiteral("PRECO"), n + 0.25}};
                QList<Change> changes{change(Change::Kind::Insert, values, values)};
                if (m_alsoSend)
                    changes += m_alsoSend(n);
                const cotacao::data::ApplyResult result = apply(*connection, QStringLiteral("dspCotacaoFornecedorProd"),
                                                                changes);
                // Only the first result is judged, the one of the insert; those of the changes
                // added by m_alsoSend are not looked at.
                if (result.results.first().status != ChangeResult::Status::Applied) {
                    m_error = result.results.first().message;
                    return;
                }
                // A code is kept only once the server has confirmed it. When a reply is lost, the
                // row may be stored and still be absent from this list.
                QMutexLocker lock(&m_mutex);
                m_acknowledged.append(codPro);
            }
        } catch (const cotacao::Error &error) {
            m_error = error.message();
        }
    }

    // Returns a copy made under the lock, so it may be called while run() is still adding codes.
    QList<int> acknowledged() const
    {
        QMutexLocker lock(&m_mutex);
        return m_acknowledged;
    }
    // Not guarded by the mutex: read it after run() has returned and its thread was joined.
    QString error() const { return m_error; }

private:
    const ServerFixture &m_server;
    int m_index;
    int m_count;
    MoreChanges m_alsoSend;
    mutable QMutex m_mutex;
    QList<int> m_acknowledged;
    QString m_error;
};

// Letter case is ignored and the first match wins; -1 when the packet has no such column.
inline int columnIndex(const cotacao::data::DataPacket &packet, const QString &name)
{
    for (int i = 0; i < packet.fields.size(); ++i)
        if (packet.fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Upper case makes the lists comparable whatever case an engine reports, and the order of the
// fields is kept.
inline QStringList columnNames(const cotacao::data::DataPacket &packet)
{
    QStringList names;
    for (const cotacao::data::FieldDef &field : packet.fields)
        names.append(field.name.toUpper());
    return names;
}

// A bare TLS connection for what the program would never send: requests out of order, broken
// frames. It takes any certificate: what it tests is behind the handshake.
class RawClient final
{
public:
    // from: a loopback address of its own (127.0.0.2 and up) for a client playing an attacker.
    explicit RawClient(quint16 port, const QString &from = {})
    {
        // Port 0 leaves the choice of the local port to the system; only the source address is
        // fixed.
        if (!from.isEmpty())
            m_socket.bind(QHostAddress(from), 0);
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket.setProtocol(QSsl::TlsV1_3);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        // A failed handshake raises nothing here, so a test that depends on the connection asks
        // isConnected().
        m_socket.waitForEncrypted(10000);
    }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState && m_socket.isEncrypted(); }

    void sendBytes(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        // write() only queues the bytes, and no event loop is running to send them. The loop
        // pushes them out until none is left or a wait fails.
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(5000)) {
        }
    }

    void send(const QCborMap &message) { sendBytes(cotacao::protocol::encodeFrame(message)); }

    // The next message, or nullopt when none comes within the time or the peer closes.
    std::optional<QCborMap> receive(int timeoutMs = 15000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            // Decoded messages come first, because one read may have brought several frames. The
            // socket's state is looked at last, so that what arrived before a close is still
            // delivered.
            if (std::optional<QCborMap> message = m_decoder.takeMessage())
                return message;
            if (m_socket.bytesAvailable() > 0) {
                m_decoder.feed(m_socket.readAll());
                continue;
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return m_decoder.takeMessage();
            // Waits in slices of 1 to 100 ms: the upper bound makes the loop look at the state and
            // the deadline again, the lower one keeps a remainder of 0 from turning into a busy
            // loop.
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
            // What arrives while waiting is thrown away, so replies still wanted must be taken
            // with receive() first.
            m_socket.readAll();
        }
        // Looks once more, for a close noticed during the last wait.
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

    // Numbers the requests from 1, replacing an id the caller may have set. The next message is
    // taken as the reply without comparing ids, and an empty map stands for no reply, which
    // replyOk() reads as false.
    QCborMap call(QCborMap request)
    {
        request.insert(QStringLiteral("id"), qint64(++m_nextId));
        send(request);
        return receive().value_or(QCborMap());
    }

    // The nonce is empty when no reply came or the reply has none.
    QByteArray hello()
    {
        cotacao::protocol::HelloRequest request;
        const QCborMap reply = call(cotacao::protocol::encode(request));
        return reply.value(QStringLiteral("nonce")).toByteArray();
    }

    // The nonce comes from the caller, so a test can pass an old or invented one. The proof is
    // computed from the password, the nonce and the CNPJ, and the password itself is not put in
    // the request.
    QCborMap login(const QByteArray &nonce, const QString &cnpj = ServerFixture::demoCnpj(),
                   const QString &password = ServerFixture::demoPassword())
    {
        cotacao::protocol::LoginRequest request;
        request.cnpj = cnpj;
        request.proof = cotacao::protocol::loginProof(password, nonce, cnpj);
        return call(cotacao::protocol::encode(request));
    }

private:
    QSslSocket m_socket;
    cotacao::protocol::FrameDecoder m_decoder;
    qint64 m_nextId = 0;
};

// kB of a line of /proc/PID/status (VmHWM: the peak, VmRSS: now).
inline qint64 memoryKb(qint64 pid, const char *field)
{
    // The process may have ended already: its file is then gone and the result is -1.
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The multiline option lets ^ match at the start of any line. For VmRSS, a line "VmRSS:   5120
    // kB" gives 5120; a field that is not found gives 0.
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(file.readAll())).captured(1).toLongLong();
}

// Each missing level reads as an empty value, so a reply without an error gives an empty string.
inline QString replyErrorCode(const QCborMap &reply)
{
    return reply.value(QStringLiteral("error")).toMap().value(QStringLiteral("code")).toString();
}

// A reply without "ok" counts as false, and so does an empty map.
inline bool replyOk(const QCborMap &reply)
{
    return reply.value(QStringLiteral("ok")).toBool();
}

} // namespace servertest
