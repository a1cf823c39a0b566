#pragma once

#include "protocol/ErrorCodes.h"

#include <QString>

namespace cotacao::remote {

class KnownServers;

// What the server showed in its handshake.
struct PresentedIdentity
{
    QString fingerprint;       // of its key
    bool chainTrusted = false; // a chain valid for the host name under the system's authorities
};

// A server with no pin at its address and no chain the system trusts: the connection ended
// before anything was sent, for the supplier to confirm the fingerprint with the client.
class UnknownServerIdentity final : public protocol::RemoteError
{
public:
    UnknownServerIdentity(QString address, QString fingerprint, const QString &clientName);
    const QString &address() const { return m_address; }
    const QString &fingerprint() const { return m_fingerprint; }
    // The question to ask the supplier; Yes pins the key at the address.
    const QString &question() const { return message(); }

private:
    QString m_address;
    QString m_fingerprint;
};

// Accepts the server at address, or throws: UnknownServerIdentity as above, RemoteError
// (ErrorCode::IdentityChanged) when the key differs from the address's pin. A pin wins over
// the authorities. clientName names the client company in the texts.
void checkServerIdentity(const KnownServers &known, const QString &address, const QString &clientName,
                         const PresentedIdentity &presented);

} // namespace cotacao::remote
