#pragma once

#include "data/Error.h"

#include <QString>

namespace cotacao::protocol {

// The error codes of the wire protocol, in one place; docs/protocol.md describes each.
namespace ErrorCode {
// Sent by the server in error replies.
inline constexpr char Identity[] = "identity";             // hello: server name or GUID do not match
inline constexpr char Version[] = "version";               // hello: protocol version not supported
inline constexpr char Login[] = "login";                   // login refused (any reason)
inline constexpr char Auth[] = "auth";                     // call before a successful login
inline constexpr char BadFrame[] = "bad-frame";            // zero length, not one CBOR map with text keys
inline constexpr char FrameTooLarge[] = "frame-too-large"; // length above the maximum
inline constexpr char BadRequest[] = "bad-request";        // a field missing or of the wrong type
inline constexpr char UnknownOp[] = "unknown-op";          // op not known
inline constexpr char Provider[] = "provider";             // unknown provider, or one that cannot do that
inline constexpr char Refused[] = "refused";               // a rule refuses the request (read-only, ...)
inline constexpr char Sql[] = "sql";                       // the database failed running the request
inline constexpr char Internal[] = "internal";             // the server's own fault
inline constexpr char Timeout[] = "timeout";               // the peer stopped in the middle of a frame
// Raised on the program's side only, never sent.
inline constexpr char HostNotFound[] = "host-not-found";
inline constexpr char ConnectionRefused[] = "connection-refused";
inline constexpr char ConnectionLost[] = "connection-lost";
inline constexpr char NotConnected[] = "not-connected";
inline constexpr char BadReply[] = "bad-reply"; // the server's reply breaks the protocol
inline constexpr char Network[] = "network";    // any other socket failure
// The server's key is neither pinned nor vouched for by a trusted authority: the supplier is
// asked to confirm it.
inline constexpr char UnknownIdentity[] = "unknown-identity";
inline constexpr char IdentityChanged[] = "identity-changed"; // not the key pinned at the address
} // namespace ErrorCode

// True for the codes after which the server closes the connection (the program closes its side
// as well): identity, version, login, auth, bad-frame, frame-too-large, bad-request, unknown-op,
// timeout.
bool closesConnection(const QString &code);

// What the program shows when the server refuses the supplier's login.
inline constexpr char16_t kLoginRefusedMessage[] = u"Senha do fornecedor não confere!\rVerifique configuração de clientes!";

// A protocol or connection failure: a code from ErrorCode and a message the user can read.
class RemoteError : public Error
{
public:
    RemoteError(QString code, QString message);
    const QString &code() const noexcept { return m_code; }

private:
    QString m_code;
};

// The server refused the login (unknown CNPJ or wrong password).
class LoginRefused final : public RemoteError
{
public:
    LoginRefused();
};

} // namespace cotacao::protocol
