#pragma once

#include "ApplyPayload.h"
#include "Backend.h"
#include "protocol/Messages.h"

#include <QByteArray>
#include <QCborMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace cotacao::server {

class LoginThrottle;
class SupplierSessions;

struct SessionReply
{
    QCborMap message;
    bool close = false; // the connection ends after this reply
    // When not empty, the reply's own CBOR bytes (rows written straight from the database's);
    // message then holds only the reply's id.
    QByteArray cbor;
};

// The protocol of one connection, apart from its transport: hello, login, then the providers.
// handle() never throws; every failure becomes an error reply.
class Session final
{
public:
    Session(Backend &backend, int number, QString peer);
    ~Session();

    SessionReply handle(const QCborMap &request);
    // An applyUpdates request already read from the frame's bytes.
    SessionReply handle(ApplyPayload request);
    // A reply to input that never became a request (bad frame, timeout); always closes.
    SessionReply transportError(const QString &code, const QString &message);

    int number() const { return m_number; }
    std::optional<int> codFor() const { return m_codFor; }
    int requests() const { return m_requests; }
    // The session has waited a while: what it can open again at its next request is let go.
    void releaseWhileIdle();

    // The pause after a refused login slows a guesser on the network; fuzzing sets it to 0.
    void setFailedLoginDelay(int milliseconds) { m_failedLoginDelayMs = milliseconds; }
    // The largest reply the connection sends: an apply whose reply would pass it is refused
    // before its commit.
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }
    // Where the login takes a session of its supplier, and refuses one past the bound.
    void setSupplierSessions(SupplierSessions *sessions) { m_supplierSessions = sessions; }
    // Where refused logins are counted, by the peer's address (its host alone) and by CNPJ.
    void setLoginThrottle(LoginThrottle *throttle, const QString &address)
    {
        m_loginThrottle = throttle;
        m_address = address;
    }

private:
    QCborMap hello(const QCborMap &request);
    QCborMap login(const QCborMap &request);
    SessionReply getRecords(const QCborMap &request);
    SessionReply applyUpdates(const protocol::ApplyUpdatesRequest &apply);
    SessionReply applyUpdates(ApplyPayload apply);
    SessionReply guarded(quint64 id, const QString &op, const std::function<SessionReply()> &work);
    void requireLogin() const;
    SessionStore &store();
    SessionReply failure(quint64 id, const QString &code, const QString &message, bool close, const QString &op);

    Backend &m_backend;
    std::unique_ptr<SessionStore> m_store;
    int m_number;
    QString m_peer;
    QByteArray m_nonce;
    std::optional<int> m_codFor;
    bool m_helloDone = false;
    int m_failedLoginDelayMs;
    int m_requests = 0;
    qint64 m_maxReplyBytes = -1;
    SupplierSessions *m_supplierSessions = nullptr;
    LoginThrottle *m_loginThrottle = nullptr;
    QString m_address;
};

} // namespace cotacao::server
