// One server session fed arbitrary bytes: the frame decoder, the message decoders and the
// request handling behind them (login, the three providers, applies with tags), over a SQLite
// database seeded with the demo company.
//
// Input: one mode byte, then the bytes a client would send. Bit 0 of the mode starts the
// session already logged in as the demo supplier, so that the providers are reached at once.
// Bit 1 feeds the bytes through the server's own connection loop (over a TLS socket pair, the
// replies read and dropped) instead of the frame decoder and the session directly.

#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/LoginProof.h"
#include "protocol/Messages.h"
#include "server/Backend.h"
#include "server/Connection.h"
#include "server/DemoData.h"
#include "server/Session.h"
#include "tls/Context.h"
#include "tls/KeyMaking.h"
#include "tls/Stream.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace cotacao;

constexpr qint64 kMaxFrame = 1024 * 1024;
constexpr int kMaxRequests = 64;

struct Harness
{
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<server::Backend> backend;
    std::unique_ptr<tls::Context> tls;
    int sessions = 0;
};

Harness *g_harness = nullptr;

// The database goes with the process (libFuzzer ends with exit()).
void removeHarness()
{
    delete g_harness;
    g_harness = nullptr;
}

Harness &harness()
{
    if (g_harness)
        return *g_harness;
    g_harness = new Harness;
    // On tmpfs when there is one: every apply ends in a durable commit.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_harness->dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/fuzz-session-XXXXXX"));
    server::BackendOptions options;
    options.database = g_harness->dir->filePath(QStringLiteral("fuzz.db"));
    options.initDemo = true;
    options.queryTimeoutMs = 200;        // a runaway SELECT ends quickly
    options.maxResultBytes = 256 * 1024; // and so does a huge one
    g_harness->backend = server::openBackend(options);
    const QString key = g_harness->dir->filePath(QStringLiteral("chave.pem"));
    const QString certificate = g_harness->dir->filePath(QStringLiteral("certificado.pem"));
    tls::writeNewKey(key);
    tls::writeSelfSignedCertificate(key, certificate, QStringLiteral("localhost"));
    g_harness->tls = std::make_unique<tls::Context>(tls::Context::forServer(certificate, key));
    std::atexit(removeHarness);
    return *g_harness;
}

void logIn(server::Session &session)
{
    protocol::HelloRequest hello;
    hello.id = 1;
    const QCborMap reply = session.handle(protocol::encode(hello)).message;
    const QByteArray nonce = reply.value(QStringLiteral("nonce")).toByteArray();
    protocol::LoginRequest login;
    login.id = 2;
    login.cnpj = QString::fromLatin1(server::kDemoCnpj);
    login.proof = protocol::loginProof(QString::fromLatin1(server::kDemoPassword), nonce, login.cnpj);
    session.handle(protocol::encode(login));
    if (!session.codFor())
        std::abort(); // the harness itself is broken
}

// What the connection does with a reply: put it in a frame, shrinking it when it outgrows one.
void sendReply(const server::SessionReply &reply)
{
    try {
        protocol::encodeFrame(reply.message, kMaxFrame);
    } catch (const protocol::RemoteError &) {
    }
}

// The client's end of the socket pair, over TLS as the program's: writes the input, then its
// end of the stream, and reads whatever comes back until the server closes.
void playClient(int fd, const uint8_t *data, size_t size)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    {
        static const tls::Context context = tls::Context::forClient();
        tls::Stream stream(context, fd, tls::Stream::Role::Client, QStringLiteral("localhost"));
        bool shaken = false;
        size_t sent = 0;
        bool writing = true;
        char sink[16 * 1024];
        for (;;) {
            short wanted = POLLIN;
            if (!shaken) {
                const tls::IoResult result = stream.handshake();
                if (result.status == tls::IoResult::Status::Done)
                    shaken = true;
                else if (result.status == tls::IoResult::Status::WantWrite)
                    wanted = POLLOUT;
                else if (result.status != tls::IoResult::Status::WantRead)
                    break;
            }
            if (shaken) {
                if (writing && sent == size) {
                    stream.shutdown();
                    ::shutdown(fd, SHUT_WR);
                    writing = false;
                }
                const tls::IoResult in = stream.read(sink, sizeof sink);
                if (in.status == tls::IoResult::Status::Closed || in.status == tls::IoResult::Status::Failed)
                    break;
                if (in.status == tls::IoResult::Status::Done)
                    continue;
                if (writing) {
                    const tls::IoResult out = stream.write(reinterpret_cast<const char *>(data) + sent,
                                                           qint64(size - sent));
                    if (out.status == tls::IoResult::Status::Done) {
                        sent += size_t(out.bytes);
                        continue;
                    }
                    if (out.status == tls::IoResult::Status::WantWrite)
                        wanted |= POLLOUT;
                    else if (out.status != tls::IoResult::Status::WantRead)
                        writing = false;
                }
            }
            pollfd p{fd, wanted, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
        }
    }
    ::close(fd);
}

void throughConnection(server::Session &session, const uint8_t *data, size_t size)
{
    int pair[2];
    int stop[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(stop, O_CLOEXEC) != 0)
        std::abort();
    std::thread client(playClient, pair[1], data, size);
    server::serveConnection(pair[0], *harness().tls, session, {kMaxFrame, 200}, stop[0]); // closes pair[0]
    client.join();
    ::close(stop[0]);
    ::close(stop[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Harness &h = harness();
    server::Session session(*h.backend, ++h.sessions, QStringLiteral("fuzz"));
    session.setFailedLoginDelay(0);
    if (data[0] & 1)
        logIn(session);
    if (data[0] & 2) {
        throughConnection(session, data + 1, size - 1);
        return 0;
    }

    protocol::FrameDecoder decoder(kMaxFrame);
    decoder.feed(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    for (int handled = 0; handled < kMaxRequests; ++handled) {
        std::optional<QCborMap> request = decoder.takeMessage();
        if (!request)
            break;
        const server::SessionReply reply = session.handle(*request);
        sendReply(reply);
        if (reply.close)
            return 0;
    }
    if (decoder.hasError())
        sendReply(session.transportError(decoder.errorCode(), decoder.errorMessage()));
    return 0;
}
