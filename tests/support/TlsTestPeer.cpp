/*
 * Drives one end of a TLS stream over a non-blocking descriptor through calls that wait. The
 * handshake, writing and reading each repeat a stream step until it is done, and between tries
 * waitFor polls the descriptor for the direction the stream asked for. The timeout holds for each
 * wait and not for the whole call, so a slow peer can keep a call going for longer than timeoutMs.
 */
#include "TlsTestPeer.h"

#include "tls/Fingerprint.h"
#include "tls/KeyMaking.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace cotacao::testsupport {

namespace {

using tls::IoResult;

// Returns the descriptor so that it fits a member initializer: m_fd is initialized before
// m_stream, which therefore gets a descriptor already non-blocking.
int nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

} // namespace

TestIdentity::TestIdentity(const QString &host)
    : certificate(dir.filePath(QStringLiteral("certificado.pem")))
    , key(dir.filePath(QStringLiteral("chave.pem")))
{
    // The order matters: the certificate is signed with the key, and the fingerprint is read from
    // the certificate.
    tls::writeNewKey(key);
    tls::writeSelfSignedCertificate(key, certificate, host);
    fingerprint = tls::fingerprintOfCertificateFile(certificate);
}

TlsTestPeer::TlsTestPeer(int fd, const QString &serverName)
    : m_fd(nonBlocking(fd))
    , m_stream(std::make_unique<tls::Stream>(tls::Context::forClient(), fd, tls::Stream::Role::Client, serverName))
{
}

TlsTestPeer::TlsTestPeer(int fd, const tls::Context &serverContext)
    : m_fd(nonBlocking(fd))
    , m_stream(std::make_unique<tls::Stream>(serverContext, fd, tls::Stream::Role::Server))
{
}

TlsTestPeer::~TlsTestPeer()
{
    // The closing step and the stream's end both come while the descriptor is still open.
    m_stream->shutdown();
    m_stream.reset();
    ::close(m_fd);
}

bool TlsTestPeer::waitFor(const IoResult &result, int timeoutMs)
{
    // Waiting cannot help a closed or failed stream; false here ends the caller's loop.
    if (result.status != IoResult::Status::WantRead && result.status != IoResult::Status::WantWrite)
        return false;
    pollfd pending{m_fd, short(result.status == IoResult::Status::WantRead ? POLLIN : POLLOUT), 0};
    // A timeout gives 0 and an error gives -1, and both count as not ready.
    return ::poll(&pending, 1, timeoutMs) > 0;
}

bool TlsTestPeer::handshake(int timeoutMs)
{
    for (;;) {
        const IoResult result = m_stream->handshake();
        if (result.status == IoResult::Status::Done)
            return true;
        if (!waitFor(result, timeoutMs))
            return false;
    }
}

bool TlsTestPeer::writeAll(const QByteArray &bytes, int timeoutMs)
{
    qint64 sent = 0;
    while (sent < bytes.size()) {
        const IoResult result = m_stream->write(bytes.constData() + sent, bytes.size() - sent);
        // A write may take part of the bytes, so the next one starts after those already taken.
        if (result.status == IoResult::Status::Done)
            sent += result.bytes;
        else if (!waitFor(result, timeoutMs))
            return false;
    }
    return true;
}

QByteArray TlsTestPeer::readSome(int timeoutMs, bool *closed)
{
    if (closed)
        *closed = false;
    char buffer[16 * 1024];
    for (;;) {
        const IoResult result = m_stream->read(buffer, sizeof buffer);
        if (result.status == IoResult::Status::Done)
            return QByteArray(buffer, qsizetype(result.bytes));
        if (result.status == IoResult::Status::Closed || result.status == IoResult::Status::Failed) {
            if (closed)
                *closed = true;
            return {};
        }
        // An empty result with *closed still false means that the time ran out.
        if (!waitFor(result, timeoutMs))
            return {};
    }
}

} // namespace cotacao::testsupport
