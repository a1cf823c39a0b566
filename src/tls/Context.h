#pragma once

#include "Handles.h"

#include <QString>

namespace cotacao::tls {

// The settings every connection of one side shares: TLS 1.3 and nothing older or newer.
class Context final
{
public:
    // The server's side, with its certificate (PEM, the chain after it) and its key. Throws
    // cotacao::Error when either cannot be read or the key is not the certificate's.
    static Context forServer(const QString &certificatePath, const QString &keyPath);
    // The program's side. The handshake never fails on the server's certificate: the
    // verification against the system's authorities (OpenSSL's default paths, SSL_CERT_FILE
    // and SSL_CERT_DIR included) is only recorded, for the caller to weigh against its pins.
    static Context forClient();

    SSL_CTX *handle() const { return m_context.get(); }

private:
    explicit Context(ContextPtr context);

    std::shared_ptr<SSL_CTX> m_context;
};

} // namespace cotacao::tls
