#pragma once

#include "Identity.h"
#include "data/Provider.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <variant>

namespace cotacao::protocol {

namespace Op {
inline constexpr char Hello[] = "hello";
inline constexpr char Login[] = "login";
inline constexpr char GetRecords[] = "getRecords";
inline constexpr char ApplyUpdates[] = "applyUpdates";
} // namespace Op

// Requests carry op and id; replies repeat id and carry ok. Integers inside messages (values,
// parameters, codes, counts) are 32-bit signed; ids are unsigned 64-bit.

struct HelloRequest
{
    quint64 id = 0;
    QString server = QString::fromLatin1(kServerName);
    QString guid = QString::fromLatin1(kServerGuid);
    int version = kProtocolVersion;
};

struct HelloReply
{
    quint64 id = 0;
    QString server;
    QString guid;
    int version = kProtocolVersion;
    QByteArray nonce; // kNonceSize random bytes
};

struct LoginRequest
{
    quint64 id = 0;
    QString cnpj;     // 14 ASCII digits
    QByteArray proof; // see LoginProof.h
};

struct LoginReply
{
    quint64 id = 0;
    int codfor = 0;
};

struct GetRecordsRequest
{
    quint64 id = 0;
    QString provider;
    QString commandText; // empty: not sent
    QVariantMap params;  // empty: not sent
};

struct GetRecordsReply
{
    quint64 id = 0;
    data::DataPacket packet;
};

struct ApplyUpdatesRequest
{
    quint64 id = 0;
    QString provider;
    QVariantMap params;
    int maxErrors = 0;
    QList<data::Change> changes;
    QByteArray tag; // empty or kTagSize bytes
};

struct ApplyUpdatesReply
{
    quint64 id = 0;
    data::ApplyResult result;
};

struct ErrorReply
{
    quint64 id = 0; // 0 when the request's id could not be read
    QString code;   // an ErrorCode value
    QString message;
};

using Request = std::variant<HelloRequest, LoginRequest, GetRecordsRequest, ApplyUpdatesRequest>;

// Encoding. Values go out by their type: null, integer (32-bit), double or text; anything else,
// or a row value that does not fit its column's type, throws RemoteError (internal).
QCborMap encode(const HelloRequest &request);
QCborMap encode(const LoginRequest &request);
QCborMap encode(const GetRecordsRequest &request);
QCborMap encode(const ApplyUpdatesRequest &request);
QCborMap encode(const HelloReply &reply);
QCborMap encode(const LoginReply &reply);
QCborMap encode(const GetRecordsReply &reply);
QCborMap encode(const ApplyUpdatesReply &reply);
QCborMap encode(const ErrorReply &reply);

// The three hot messages (the getRecords reply, the applyUpdates request and reply) have their
// one fast path each, writer and reader side by side: RecordsReply.h, ApplyRequest.h and
// ApplyReply.h. The codec here is the reference they are held to.

// The server's side. Every decoder checks each field's presence and type and throws
// RemoteError with code bad-request (unknown-op for an op it does not know).
std::optional<quint64> peekRequestId(const QCborMap &request); // for the error reply
Request decodeRequest(const QCborMap &request);
HelloRequest decodeHelloRequest(const QCborMap &request);
LoginRequest decodeLoginRequest(const QCborMap &request);
GetRecordsRequest decodeGetRecordsRequest(const QCborMap &request);
ApplyUpdatesRequest decodeApplyUpdatesRequest(const QCborMap &request);

// The program's side. The same checks, with code bad-reply.
struct ReplyHeader
{
    quint64 id = 0;
    bool ok = false;
    QString errorCode;    // when !ok
    QString errorMessage; // when !ok
};
ReplyHeader decodeReplyHeader(const QCborMap &reply);
HelloReply decodeHelloReply(const QCborMap &reply);
LoginReply decodeLoginReply(const QCborMap &reply);
GetRecordsReply decodeGetRecordsReply(const QCborMap &reply);
ApplyUpdatesReply decodeApplyUpdatesReply(const QCborMap &reply);

// One value of a row, a parameter or a change.
QCborValue encodeValue(const QVariant &value);

} // namespace cotacao::protocol
