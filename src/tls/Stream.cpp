// The TLS stream; the benchmark's plain build has StreamPlainForBench.cpp instead.
#ifndef COTACAO_PLAIN_TRANSPORT_FOR_BENCH

#include "Stream.h"

#include "Fingerprint.h"
#include "OpenSslError.h"
#include "SocketBio.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>

namespace cotacao::tls {

namespace {

bool isIpAddress(const QByteArray &host)
{
    // 16 bytes hold an IPv6 address, the larger of the two forms.
    unsigned char address[16];
    return inet_pton(AF_INET, host.constData(), address) == 1 || inet_pton(AF_INET6, host.constData(), address) == 1;
}

// Caps a request at INT_MAX, so a larger one moves only in part and the caller continues from the
// returned bytes.
int chunk(qint64 size)
{
    return int(qMin<qint64>(size, INT_MAX));
}

} // namespace

Stream::Stream(const Context &context, int fd, Role role, const QString &serverName)
    : m_context(context)
    , m_ssl(SSL_new(context.handle()))
    , m_fd(fd)
{
    if (!m_ssl)
        failWithOpenSsl(QStringLiteral("Não foi possível preparar a conexão TLS."));
    BIO *bio = newSocketBio(fd);
    if (!bio)
        failWithOpenSsl(QStringLiteral("Não foi possível preparar a conexão TLS."));
    // Passing the same BIO for both directions hands over a single reference, which the SSL object
    // then frees.
    SSL_set_bio(m_ssl.get(), bio, bio);
    if (role == Role::Server) {
        SSL_set_accept_state(m_ssl.get());
        return;
    }
    SSL_set_connect_state(m_ssl.get());
    const QByteArray host = serverName.toUtf8();
    if (host.isEmpty())
        return;
    if (isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl.get()), host.constData());
    } else {
        SSL_set_tlsext_host_name(m_ssl.get(), host.constData());
        SSL_set1_host(m_ssl.get(), host.constData());
    }
}

Stream::~Stream() = default;

IoResult Stream::handshake()
{
    // Success comes back as SSL_ERROR_NONE, hence Done with 0 bytes; after a want result the
    // caller repeats the call.
    return resultOf(SSL_do_handshake(m_ssl.get()));
}

IoResult Stream::read(char *buffer, qint64 size)
{
    size_t moved = 0;
    if (SSL_read_ex(m_ssl.get(), buffer, size_t(chunk(size)), &moved) == 1)
        return {IoResult::Status::Done, qint64(moved), {}};
    // SSL_read_ex returns 0 for every kind of failure, a mere wait included; resultOf tells them
    // apart.
    return resultOf(0);
}

IoResult Stream::write(const char *data, qint64 size)
{
    size_t moved = 0;
    // After WantRead or WantWrite, OpenSSL expects the retry to pass the same data again.
    if (SSL_write_ex(m_ssl.get(), data, size_t(chunk(size)), &moved) == 1)
        return {IoResult::Status::Done, qint64(moved), {}};
    return resultOf(0);
}

bool Stream::hasBufferedInput() const
{
    return SSL_pending(m_ssl.get()) > 0;
}

void Stream::shutdown()
{
    // SSL_shutdown is an error while the handshake is unfinished.
    if (SSL_is_init_finished(m_ssl.get()))
        SSL_shutdown(m_ssl.get());
    // A leftover error would make SSL_get_error misjudge the next TLS call on this thread, even on
    // another stream.
    ERR_clear_error();
}

QString Stream::peerFingerprint() const
{
    // Borrowed from the SSL object, so it is not freed; null when the peer has presented no
    // certificate.
    X509 *certificate = SSL_get0_peer_certificate(m_ssl.get());
    return certificate ? fingerprintOf(certificate) : QString();
}

bool Stream::peerChainTrusted() const
{
    // The verify result is also X509_V_OK when no certificate was presented, so its presence is
    // checked first.
    return SSL_get0_peer_certificate(m_ssl.get()) && SSL_get_verify_result(m_ssl.get()) == X509_V_OK;
}

IoResult Stream::resultOf(int returned)
{
    const int error = SSL_get_error(m_ssl.get(), returned);
    switch (error) {
    case SSL_ERROR_NONE:
        return {IoResult::Status::Done, 0, {}};
    case SSL_ERROR_WANT_READ:
        return {IoResult::Status::WantRead, 0, {}};
    case SSL_ERROR_WANT_WRITE:
        return {IoResult::Status::WantWrite, 0, {}};
    case SSL_ERROR_ZERO_RETURN:
        return {IoResult::Status::Closed, 0, {}};
    case SSL_ERROR_SYSCALL: {
        // Saved at once, since later calls may change errno.
        const int system = errno;
        const QString queued = takeOpenSslErrors();
        // With nothing queued, errno 0 is an end of file, and a reset or broken pipe also counts
        // as the peer leaving.
        if (queued.isEmpty() && (system == 0 || system == ECONNRESET || system == EPIPE))
            return {IoResult::Status::Closed, 0, {}};
        return {IoResult::Status::Failed, 0, queued.isEmpty() ? QString::fromLocal8Bit(std::strerror(system)) : queued};
    }
    case SSL_ERROR_SSL:
        // The peer closed the socket without TLS's close alert: a lost connection, as in clear.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            return {IoResult::Status::Closed, 0, {}};
        }
        // The reason was only peeked at, so it is still queued for the error text below.
        [[fallthrough]];
    default: {
        const QString queued = takeOpenSslErrors();
        return {IoResult::Status::Failed, 0, queued.isEmpty() ? QStringLiteral("falha de TLS") : queued};
    }
    }
}

} // namespace cotacao::tls

#endif
