#pragma once

#include "tls/Context.h"
#include "tls/Stream.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace cotacao::testsupport {

// A key and its self-signed certificate in a folder of their own, for the servers and proxies
// the tests make themselves.
struct TestIdentity
{
    explicit TestIdentity(const QString &host = QStringLiteral("127.0.0.1"));

    QTemporaryDir dir;
    QString certificate;
    QString key;
    QString fingerprint;
};

// One end of a TLS connection over a connected socket descriptor (made non-blocking here, and
// closed with the peer): each step waits in poll up to its timeout.
class TlsTestPeer final
{
public:
    // The program's end, towards a server at serverName.
    explicit TlsTestPeer(int fd, const QString &serverName = QStringLiteral("127.0.0.1"));
    // The server's end, presenting the context's certificate.
    TlsTestPeer(int fd, const tls::Context &serverContext);
    ~TlsTestPeer();
    TlsTestPeer(const TlsTestPeer &) = delete;
    TlsTestPeer &operator=(const TlsTestPeer &) = delete;

    bool handshake(int timeoutMs);
    bool writeAll(const QByteArray &bytes, int timeoutMs);
    // What arrives within the time: empty on a timeout; *closed when the peer ended or failed.
    QByteArray readSome(int timeoutMs, bool *closed = nullptr);
    tls::Stream &stream() { return *m_stream; }
    int fd() const { return m_fd; }

private:
    bool waitFor(const tls::IoResult &result, int timeoutMs);

    int m_fd;
    std::unique_ptr<tls::Stream> m_stream;
};

} // namespace cotacao::testsupport
