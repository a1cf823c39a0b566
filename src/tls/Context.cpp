/*
 * Builds the OpenSSL contexts from which the two sides of a connection are made. newContext sets
 * what both share, the protocol version and the write modes; forServer then adds the certificate
 * chain and key, and forClient the verification settings. A context is finished before it is
 * wrapped, and copies of a Context share the one SSL_CTX.
 */
#include "Context.h"

#include "CertificateFile.h"
#include "OpenSslError.h"

#include "data/Error.h"

#include <QFile>

namespace cotacao::tls {

namespace {

ContextPtr newContext(const SSL_METHOD *method)
{
    ContextPtr context(SSL_CTX_new(method));
    if (!context)
        failWithOpenSsl(QStringLiteral("Não foi possível preparar o TLS."));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION);
    // Writes may be retried from another buffer address with the same bytes (the stream copies
    // nothing).
    SSL_CTX_set_mode(context.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    return context;
}

} // namespace

// The deleter is passed by hand because a shared_ptr takes it as an argument, not as part of its
// type.
Context::Context(ContextPtr context)
    : m_context(context.release(), SSL_CTX_free)
{
}

Context Context::forServer(const QString &certificatePath, const QString &keyPath)
{
    const X509Ptr certificate = readCertificate(certificatePath);
    const KeyPtr key = readPrivateKey(keyPath);
    // Checked before OpenSSL gets either, so that the message can name both files.
    if (!keyMatchesCertificate(key.get(), certificate.get()))
        throw Error(QStringLiteral("A chave %1 não corresponde ao certificado %2.").arg(keyPath, certificatePath));
    ContextPtr context = newContext(TLS_server_method());
    const QByteArray chainFile = QFile::encodeName(certificatePath);
    // Reads the file a second time, because readCertificate returns just its first certificate and
    // clients may need the intermediates after it.
    if (SSL_CTX_use_certificate_chain_file(context.get(), chainFile.constData()) != 1)
        failWithOpenSsl(QStringLiteral("Não foi possível usar o certificado %1.").arg(certificatePath));
    if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
        failWithOpenSsl(QStringLiteral("Não foi possível usar a chave %1.").arg(keyPath));
    // Sessions are not resumed: each connection logs in anew anyway.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
    // TLS 1.3 resumes through tickets, which the server would send even with its cache off, so
    // both settings are needed.
    SSL_CTX_set_num_tickets(context.get(), 0);
    return Context(std::move(context));
}

Context Context::forClient()
{
    ContextPtr context = newContext(TLS_client_method());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1)
        takeOpenSslErrors(); // no system store: nothing is trusted but the pins
    return Context(std::move(context));
}

} // namespace cotacao::tls
