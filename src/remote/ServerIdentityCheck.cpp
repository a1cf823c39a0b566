/*
 * Decides whether a server's key is accepted and builds the Portuguese texts for when it is not.
 * The pin held for the address is looked up first and settles the matter alone; the certificate
 * chain counts only where there is no pin. Acceptance is a plain return, and both refusals are
 * exceptions with their text as the message.
 */
#include "ServerIdentityCheck.h"

#include "KnownServers.h"
#include "protocol/ErrorCodes.h"
#include "tls/Fingerprint.h"

namespace cotacao::remote {

namespace {

QString questionText(const QString &clientName, const QString &fingerprint)
{
    return QStringLiteral("Confirme a identidade do servidor de compras de %1:\n\n%2\n\nEsta impressão digital confere "
                          "com a informada pelo cliente?")
        .arg(clientName, tls::fingerprintText(fingerprint));
}

QString changedText(const QString &clientName, const QString &expected, const QString &received)
{
    return QStringLiteral("A identidade do servidor de compras de %1 mudou.\n\nEsperada: %2\nRecebida: %3\n\nConfirme "
                          "com o cliente a nova impressão digital e, se ela conferir, altere o cadastro do cliente "
                          "para aceitá-la.")
        .arg(clientName, tls::fingerprintText(expected), tls::fingerprintText(received));
}

} // namespace

// The base class is built before the members, so questionText() reads the fingerprint before
// std::move takes it into m_fingerprint.
UnknownServerIdentity::UnknownServerIdentity(QString address, QString fingerprint, const QString &clientName)
    : RemoteError(QString::fromLatin1(protocol::ErrorCode::UnknownIdentity), questionText(clientName, fingerprint))
    , m_address(std::move(address))
    , m_fingerprint(std::move(fingerprint))
{
}

void checkServerIdentity(const KnownServers &known, const QString &address, const QString &clientName,
                         const PresentedIdentity &presented)
{
    if (const std::optional<QString> pinned = known.fingerprintFor(address)) {
        if (*pinned == presented.fingerprint)
            return;
        throw protocol::RemoteError(QString::fromLatin1(protocol::ErrorCode::IdentityChanged),
                                    changedText(clientName, *pinned, presented.fingerprint));
    }
    // Reached only without a pin. A valid chain accepts the server but pins nothing here, so the
    // next connection is judged anew.
    if (!presented.chainTrusted)
        throw UnknownServerIdentity(address, presented.fingerprint, clientName);
}

} // namespace cotacao::remote
