/*
 * Times a small record's way there and back over TLS between two loopback sockets of this one
 * process. A second thread accepts, shakes hands and echoes, while the calling thread writes first
 * and holds the clock. Both go through exchange() the same number of times, with opposite flags
 * for who writes first, and until() turns a stream's wish to read or write into a poll on its
 * descriptor.
 */
#include "TlsRoundTrip.h"

#include "data/Error.h"
#include "tls/Context.h"
#include "tls/Stream.h"

#include <QElapsedTimer>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace cotacao::bench {

namespace {

constexpr int kRecordBytes = 64;

// A connected loopback descriptor as the server and the program keep theirs: no delay, never
// blocking (the stream's caller waits on it).
void prepare(int fd)
{
    // With Nagle's algorithm on, a small write could wait for the peer's acknowledgement, and that
    // wait would be timed too.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Repeats the step, waiting on the descriptor as it asks, until it is done; throws otherwise.
qint64 until(int fd, const std::function<tls::IoResult()> &step)
{
    for (;;) {
        const tls::IoResult result = step();
        if (result.status == tls::IoResult::Status::Done)
            return result.bytes;
        if (result.status != tls::IoResult::Status::WantRead && result.status != tls::IoResult::Status::WantWrite)
            throw Error(QStringLiteral("TLS round trip: ") + result.errorText);
        // The status chooses the direction, not the kind of step, since a TLS read may need to
        // write and a write to read. When the five seconds pass without an event, the step is
        // simply tried again.
        pollfd wait{fd, short(result.status == tls::IoResult::Status::WantRead ? POLLIN : POLLOUT), 0};
        ::poll(&wait, 1, 5000);
    }
}

// One side's half of a round trip. Both directions use the same buffer, so the side that reads
// first sends back what it received.
void exchange(tls::Stream &stream, int fd, char *buffer, bool writeFirst)
{
    const auto send = [&] { until(fd, [&] { return stream.write(buffer, kRecordBytes); }); };
    if (writeFirst)
        send();
    // A read may bring only part of the record, so the parts are gathered until all 64 bytes are
    // in.
    for (qint64 got = 0; got < kRecordBytes;)
        got += until(fd, [&] { return stream.read(buffer + got, kRecordBytes - got); });
    if (!writeFirst)
        send();
}

} // namespace

double tlsLoopbackRoundTrip(const QString &certificatePath, const QString &keyPath, int rounds)
{
    const tls::Context serverTls = tls::Context::forServer(certificatePath, keyPath);
    SSL_CTX_set_mode(serverTls.handle(), SSL_MODE_RELEASE_BUFFERS); // as the server sets it
    const tls::Context clientTls = tls::Context::forClient();

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname() below puts it in the address
    // the client connects to.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    // Started once the socket listens, so the client's connection can queue even before accept()
    // runs.
    std::thread echo([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        prepare(peer);
        // An exception leaving a thread's function would end the whole program.
        try {
            tls::Stream stream(serverTls, peer, tls::Stream::Role::Server);
            until(peer, [&] { return stream.handshake(); });
            char buffer[kRecordBytes];
            for (int i = 0; i < rounds; ++i)
                exchange(stream, peer, buffer, false);
        } catch (const Error &) {
            // The client reports the failure.
        }
        ::close(peer);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // Only after connect(), which could otherwise return before the connection is made.
    prepare(client);
    double micros = 0;
    try {
        tls::Stream stream(clientTls, client, tls::Stream::Role::Client, QStringLiteral("localhost"));
        until(client, [&] { return stream.handshake(); });
        char buffer[kRecordBytes] = {};
        QElapsedTimer clock;
        // Started after the handshake, so that only the exchanges are timed.
        clock.start();
        for (int i = 0; i < rounds; ++i)
            exchange(stream, client, buffer, true);
        // 2,000,000 ns over 100 rounds give 20 microseconds; rounds must be above zero.
        micros = double(clock.nsecsElapsed()) / 1000.0 / rounds;
    } catch (...) {
        ::close(client);
        // Closing the client first wakes an echo thread waiting for its data. The thread uses this
        // function's variables and must be joined before they go.
        echo.join();
        ::close(listener);
        throw;
    }
    ::close(client);
    echo.join();
    ::close(listener);
    return micros;
}

} // namespace cotacao::bench
