// The server alone answering one applyUpdates of 10,000 inserts on SQLite: the frame written to
// a session served in this process over a TLS socket pair, until its reply has been read (decode,
// apply, durable commit, tag, reply). Beside it, SQLite inserting the same rows with one
// INSERT ... SELECT in one transaction. Rounds are interleaved and the medians reported.
#include "BenchSupport.h"
#include "TlsTestPeer.h"
#include "protocol/ApplyRequest.h"
#include "protocol/Frame.h"
#include "protocol/LoginProof.h"
#include "protocol/Messages.h"
#include "server/ApplyPayload.h"
#include "server/Backend.h"
#include "server/Connection.h"
#include "server/Session.h"
#include "server/SqliteConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtEndian>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace cotacao;

namespace {

// Both sides insert this many rows, and a round counts only when the reply holds this many
// results.
constexpr int kItems = 10000;
constexpr int kRounds = 7;
constexpr int kFirstQuotation = 87001;
// Round r applies to quotation 87001 + r and runs the plain SQL on 88001 + r. With 7 rounds the
// ranges 87001 to 87007 and 88001 to 88007 never meet, so neither side inserts a key of the other.
constexpr int kAnchorQuotation = 88001;
const QString kCnpj = QStringLiteral("11222333000181");

using cotacao::bench::median;

// Value and anchor are both in milliseconds, as the unit is fixed in the text.
void figure(const char *name, double value, const char *anchor, double anchorValue)
{
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"ms\", \"anchor\": \"%s\", \"anchor_value\": "
                "%.6g, \"anchor_unit\": \"ms\", \"target\": null, \"higher_is_better\": false}\n",
                name, value, anchor, anchorValue);
    // Flushed at once, so a printed figure is not lost if a later qFatal aborts the process.
    std::fflush(stdout);
}

// The program's end of the socket pair, over TLS as every connection is.
class Client final
{
public:
    // The handshake needs the other end to answer, so the server thread must already be running
    // when this is built.
    explicit Client(int fd)
        : m_peer(fd)
    {
        if (!m_peer.handshake(10000))
            qFatal("TLS handshake failed");
    }

    // Sends one frame and blocks until one whole reply is in. The header begins with the payload
    // size as a big-endian 32-bit number, so the bytes 00 00 01 00 mean that 256 bytes follow.
    // Replies are matched to requests by order alone, so only one request may be outstanding.
    QCborMap exchange(const QByteArray &frame)
    {
        if (!m_peer.writeAll(frame, 60000))
            qFatal("send failed");
        const QByteArray header = readExactly(protocol::kFrameHeaderSize);
        const QByteArray payload = readExactly(qFromBigEndian<quint32>(header.constData()));
        QString code;
        QString message;
        const std::optional<QCborMap> map = protocol::decodeFramePayload(payload, &code, &message);
        if (!map)
            qFatal("bad reply: %s", qPrintable(message));
        return *map;
    }

private:
    QByteArray readExactly(qsizetype size)
    {
        // One read may bring more or less than was asked for. Asking for 4 bytes when 100 arrive
        // leaves 96 in m_pending for the next call.
        while (m_pending.size() < size) {
            bool closed = false;
            m_pending += m_peer.readSome(60000, &closed);
            if (closed)
                qFatal("recv failed");
        }
        const QByteArray out = m_pending.left(size);
        m_pending.remove(0, size);
        return out;
    }

    testsupport::TlsTestPeer m_peer;
    QByteArray m_pending;
};

// The inserts the program sends when a quotation is first opened.
QByteArray insertsFrame(quint64 id, int codCotacao)
{
    protocol::ApplyUpdatesRequest request;
    request.id = id;
    request.provider = QStringLiteral("dspCotacaoFornecedorProd");
    request.maxErrors = 0;
    // Drawn anew for each frame, so two rounds do not send the same tag.
    request.tag = protocol::secureRandomBytes(16);
    request.changes.reserve(kItems);
    for (int i = 1; i <= kItems; ++i) {
        data::Change change;
        change.kind = data::Change::Kind::Insert;
        change.key = {{QStringLiteral("CODCOTACAO"), codCotacao}, {QStringLiteral("CODPRO"), 100000 + i}};
        // The values start as a copy of the key, so the insert carries the key columns too.
        change.values = change.key;
        // Product codes 100001 to 110000 and quantities 1 to 7 follow the formulas of the SELECT
        // below, so both sides store the same rows.
        change.values.insert(QStringLiteral("QTD"), 1 + i % 7);
        change.values.insert(QStringLiteral("PRECO"), 0.0);
        change.values.insert(QStringLiteral("OBSERVACAO"), QVariant());
        request.changes.append(change);
    }
    return protocol::encodeFrameFromCbor(protocol::encodeCbor(request));
}

double insertSelectMilliseconds(server::SqliteConnection &db, int codCotacao)
{
    QElapsedTimer timer;
    timer.start();
    // arg() fills the lowest marker first, so codCotacao becomes %1 although %2 stands earlier in
    // the text. The space in "i % 7" keeps it from being read as a marker. The recursion adds i +
    // 1 while i < 10000, so it ends with row 10000 itself.
    db.executeScript(QStringLiteral("BEGIN; INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, "
                                    "Observacao) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                                    "i < %2) SELECT %1, 100000 + i, 1 + i % 7, 0, NULL FROM n; COMMIT")
                         .arg(codCotacao)
                         .arg(kItems));
    // Taken after the COMMIT but before the DELETE, so clearing the table for the next round is
    // not counted.
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    db.executeScript(QStringLiteral("DELETE FROM CotacaoFornecedorProd WHERE CodCotacao = %1").arg(codCotacao));
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the backend and the connection, so it is destroyed after both and the
    // database file outlives them.
    QTemporaryDir folder;
    server::BackendOptions options;
    options.database = folder.filePath(QStringLiteral("apply.db"));
    options.initDemo = true;
    const std::unique_ptr<server::Backend> backend = server::openBackend(options);
    server::SqliteConnection db(options.database, server::SqliteConnection::Mode::ReadWrite);
    db.executeScript(QStringLiteral("PRAGMA synchronous = FULL"));
    // One CotacaoFornecedor row for each quotation the applied rounds fill.
    for (int round = 0; round < kRounds; ++round)
        db.execute(QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, Status) "
                                  "VALUES ($1, 1, 1, 0)"),
                   {kFirstQuotation + round});

    int fds[2];
    // Nothing is ever written to this pipe. Both ends stay open until the server thread has been
    // joined.
    int stop[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || ::pipe(stop) != 0)
        qFatal("socketpair failed");
    const testsupport::TestIdentity identity;
    const tls::Context tls = tls::Context::forServer(identity.certificate, identity.key);
    // The lambda captures by reference, so the backend, the TLS context and the descriptors must
    // live until the join.
    std::thread serverThread([&] {
        pthread_setname_np(pthread_self(), "apply-server"); // for perf --comm
        server::Session session(*backend, 1, QStringLiteral("bench"));
        session.setFailedLoginDelay(0);
        server::serveConnection(fds[0], tls, session, server::ConnectionLimits{}, stop[0]);
    });
    auto client = std::make_unique<Client>(fds[1]);

    // The hello goes first because its nonce enters the login proof.
    const protocol::HelloReply hello = protocol::decodeHelloReply(
        client->exchange(protocol::encodeFrame(protocol::encode(protocol::HelloRequest{1}))));
    protocol::LoginRequest login{2, kCnpj, protocol::loginProof(QStringLiteral("DEMO"), hello.nonce, kCnpj)};
    protocol::decodeLoginReply(client->exchange(protocol::encodeFrame(protocol::encode(login))));

    std::vector<double> applies;
    std::vector<double> insertSelect;
    for (int round = 0; round < kRounds; ++round) {
        insertSelect.push_back(insertSelectMilliseconds(db, kAnchorQuotation + round));
        // Built before the timer starts, so the client's encoding stays out of the figure.
        const QByteArray frame = insertsFrame(quint64(10 + round), kFirstQuotation + round);
        QElapsedTimer timer;
        timer.start();
        const QCborMap reply = client->exchange(frame);
        // Covers the write, the server's work and the reply read into a CBOR map; the typed
        // decoding below is left out.
        applies.push_back(double(timer.nsecsElapsed()) / 1e6);
        const protocol::ApplyUpdatesReply decoded = protocol::decodeApplyUpdatesReply(reply);
        if (decoded.result.errorCount != 0 || decoded.result.results.size() != kItems)
            qFatal("apply refused: %d", decoded.result.errorCount);
    }
    // Must come before the join: the stop pipe stays silent, so the closed connection is what ends
    // the serving thread.
    client.reset(); // closes fds[1]
    serverThread.join();

    // The server's reading of the request alone, from the frame's payload to its own form.
    const QByteArray payload = insertsFrame(99, kFirstQuotation).mid(protocol::kFrameHeaderSize);
    std::vector<double> reads;
    // 21 readings of the same payload, with no socket or database involved.
    for (int round = 0; round < 3 * kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<server::ApplyPayload> read = server::readApplyPayload(payload);
        reads.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!read || read->request.changes.size() != kItems)
            qFatal("the request was not read in its plain form");
    }
    ::close(stop[0]);
    ::close(stop[1]);

    figure("server_apply_10000_inserts", median(applies), "sqlite_insert_select_10000_one_transaction",
           median(insertSelect));
    figure("server_read_apply_10000_inserts", median(reads), "sqlite_insert_select_10000_one_transaction",
           median(insertSelect));
    return 0;
}
