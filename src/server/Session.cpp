/*
 * Serves one connection's requests in a fixed order: a hello that hands out a nonce, a login that
 * proves the password against it, then reads and updates for the supplier logged in. Both handle()
 * overloads run their work inside guarded(), which turns the exceptions thrown on the way into
 * error replies and decides whether the connection ends. The state that ties it together is
 * m_codFor: empty until a login succeeds, it admits provider requests, binds a reopened store and
 * makes the destructor give back the supplier's place. The store itself is opened on demand and
 * may be dropped between requests.
 */
#include "Session.h"

#include "Log.h"
#include "LoginThrottle.h"
#include "Packets.h"
#include "Providers.h"
#include "Refusal.h"
#include "SupplierSessions.h"
#include "data/Senha.h"
#include "protocol/ApplyLimits.h"
#include "protocol/ApplyReply.h"
#include "protocol/ErrorCodes.h"
#include "protocol/LoginProof.h"
#include "protocol/Messages.h"

#include <QThread>

#include <functional>

namespace cotacao::server {

namespace {

namespace EC = protocol::ErrorCode;

constexpr int kFailedLoginDelayMs = 300; // slows guessing a short password

QString code(const char *value)
{
    return QString::fromLatin1(value);
}

// The result goes into log lines as well as the dispatch, so client text is cut to 32 characters;
// a missing or non-text op becomes "?", which ends in the decodeRequest branch of handle().
QString opOf(const QCborMap &request)
{
    const QCborValue op = request.value(QStringLiteral("op"));
    return op.isString() ? op.toString().left(32) : QStringLiteral("?");
}

} // namespace

Session::Session(Backend &backend, int number, QString peer)
    : m_backend(backend)
    , m_number(number)
    , m_peer(std::move(peer))
    , m_failedLoginDelayMs(kFailedLoginDelayMs)
{
}

Session::~Session()
{
    // m_codFor is set only after take() has succeeded, so a connection that never logged in gives
    // nothing back. The SupplierSessions object must outlive the session.
    if (m_codFor && m_supplierSessions)
        m_supplierSessions->give(*m_codFor);
}

void Session::releaseWhileIdle()
{
    // Dropping the store loses no login: store() opens another at the next request and binds it to
    // m_codFor again.
    if (m_store && m_store->reopensCheaply())
        m_store.reset();
}

// Hands out a usable store, replacing one that has gone bad. The reference holds only until the
// store is next reset, so callers ask again for each use instead of keeping it.
SessionStore &Session::store()
{
    if (m_store && !m_store->isUsable())
        m_store.reset();
    if (!m_store) {
        // The new store becomes m_store only once it is bound. If bindSupplier throws, m_store
        // stays empty and the next call starts afresh, so no unbound store can serve a logged-in
        // supplier.
        std::unique_ptr<SessionStore> opened = m_backend.openSession();
        if (m_codFor)
            opened->bindSupplier(*m_codFor);
        m_store = std::move(opened);
    }
    return *m_store;
}

void Session::requireLogin() const
{
    if (!m_codFor)
        throw protocol::RemoteError(code(EC::Auth), m_helloDone ? QStringLiteral("Faça o login antes de usar o servidor.")
                                                                : QStringLiteral("Envie hello antes de qualquer pedido."));
}

SessionReply Session::failure(quint64 id, const QString &errorCode, const QString &message, bool close, const QString &op)
{
    logLine(QStringLiteral("session %1: %2 refused (%3): %4").arg(m_number).arg(op, errorCode, message));
    return {protocol::encode(protocol::ErrorReply{id, errorCode, message}), close, {}};
}

SessionReply Session::transportError(const QString &errorCode, const QString &message)
{
    // No request was read, so there is no id to echo and 0 stands in for it.
    return failure(0, errorCode, message, true, QStringLiteral("frame"));
}

SessionReply Session::handle(const QCborMap &request)
{
    ++m_requests;
    const quint64 id = protocol::peekRequestId(request).value_or(0);
    const QString op = opOf(request);
    // hello and login give back a plain map and share the return at the end; the two provider
    // requests build their own SessionReply because their rows travel as ready CBOR bytes.
    return guarded(id, op, [&]() -> SessionReply {
        QCborMap reply;
        if (op == QLatin1String(protocol::Op::Hello))
            reply = hello(request);
        else if (op == QLatin1String(protocol::Op::Login))
            reply = login(request);
        else if (op == QLatin1String(protocol::Op::GetRecords))
            return getRecords(request);
        else if (op == QLatin1String(protocol::Op::ApplyUpdates))
            return applyUpdates(protocol::decodeApplyUpdatesRequest(request));
        else
            protocol::decodeRequest(request); // throws unknown-op or bad-request
        return {reply, false, {}};
    });
}

SessionReply Session::handle(ApplyPayload request)
{
    ++m_requests;
    // Copied out first, because the lambda moves the request away while guarded() still needs the
    // id for an error reply.
    const quint64 id = request.id;
    return guarded(id, QString::fromLatin1(protocol::Op::ApplyUpdates), [&] { return applyUpdates(std::move(request)); });
}

// The type of the exception decides the connection's fate: a RemoteError closes it unless its code
// is Provider, and the other types leave it open. The first matching clause wins, so the specific
// types must stay above the general ones.
SessionReply Session::guarded(quint64 id, const QString &op, const std::function<SessionReply()> &work)
{
    try {
        return work();
    } catch (const protocol::RemoteError &error) {
        // Every protocol error ends the connection but these, which refuse one request only.
        const bool close = error.code() != code(EC::Provider);
        return failure(id, error.code(), error.message(), close, op);
    } catch (const Refusal &error) {
        return failure(id, code(EC::Refused), error.message(), false, op);
    } catch (const SqlError &error) {
        return failure(id, code(EC::Sql), QStringLiteral("Erro do banco de dados: %1").arg(error.message()), false, op);
    } catch (const Error &error) {
        return failure(id, code(EC::Internal), error.message(), false, op);
    } catch (const std::exception &) {
        // The exception's own text is kept from the client and from the log; only this fixed
        // message goes out.
        return failure(id, code(EC::Internal), QStringLiteral("Erro interno do servidor."), false, op);
    }
}

QCborMap Session::hello(const QCborMap &request)
{
    const protocol::HelloRequest hello = protocol::decodeHelloRequest(request);
    if (m_helloDone)
        throw protocol::RemoteError(code(EC::BadRequest), QStringLiteral("Esta conexão já enviou hello."));
    // Set before the identity and version checks, so a hello that fails them still counts as the
    // connection's only one. No nonce exists then, and login refuses an empty nonce.
    m_helloDone = true;
    if (hello.server != QLatin1String(protocol::kServerName)
        || hello.guid.compare(QLatin1String(protocol::kServerGuid), Qt::CaseInsensitive) != 0)
        throw protocol::RemoteError(code(EC::Identity),
                                    QStringLiteral("Este servidor não é o %1 esperado.").arg(hello.server.left(64)));
    if (hello.version != protocol::kProtocolVersion)
        throw protocol::RemoteError(code(EC::Version),
                                    QStringLiteral("Versão do protocolo %1 não suportada; este servidor usa a versão %2.")
                                        .arg(hello.version)
                                        .arg(protocol::kProtocolVersion));
    m_nonce = protocol::secureRandomBytes(protocol::kNonceSize);
    protocol::HelloReply reply;
    reply.id = hello.id;
    reply.server = QLatin1String(protocol::kServerName);
    reply.guid = QLatin1String(protocol::kServerGuid);
    reply.version = protocol::kProtocolVersion;
    reply.nonce = m_nonce;
    return protocol::encode(reply);
}

// Checks the throttle, then the proof, then the supplier's session bound, and only then records
// the login. Each refusal here is a RemoteError whose code closes the connection.
QCborMap Session::login(const QCborMap &request)
{
    const protocol::LoginRequest login = protocol::decodeLoginRequest(request);
    if (m_codFor)
        throw protocol::RemoteError(code(EC::BadRequest), QStringLiteral("Esta conexão já fez o login."));
    if (!m_helloDone)
        throw protocol::RemoteError(code(EC::Auth), QStringLiteral("Envie hello antes do login."));
    // The copy is needed because the member is cleared before the proof is computed; whatever the
    // outcome, a second login would find no nonce.
    const QByteArray nonce = m_nonce;
    m_nonce.clear(); // one attempt per nonce
    if (m_loginThrottle) {
        const LoginThrottle::Admission admission = m_loginThrottle->admit(m_address, login.cnpj);
        // Tested before the accounts are looked up, so a locked-out address costs no database
        // query. Thrown as a RemoteError this closes the connection, while a Refusal with the same
        // code would leave it open.
        if (admission.lockedOut) {
            logLine(QStringLiteral("session %1: login refused for CNPJ %2: %3 is locked out")
                        .arg(m_number)
                        .arg(login.cnpj, m_address));
            throw protocol::RemoteError(code(EC::Refused),
                                        QStringLiteral("Muitas tentativas de login recusadas deste endereço; tente de "
                                                       "novo mais tarde."));
        }
        // Sleeps on the calling thread, which handles nothing else until the wait is over.
        if (admission.waitMs > 0)
            QThread::msleep(ulong(admission.waitMs));
    }

    // Exactly one supplier with that CNPJ and a password, else the same refusal; an unknown
    // CNPJ costs the same HMAC as a known one.
    const QList<SupplierAccount> accounts = nonce.isEmpty() ? QList<SupplierAccount>()
                                                            : store().suppliersWithCnpj(login.cnpj);
    // Two suppliers sharing a CNPJ give size 2, so single is false, the password becomes "-" and
    // the login is refused whatever the proof says.
    const bool single = accounts.size() == 1 && !accounts.first().storedSenha.isEmpty();
    const QString password = single ? CodificarSenha(accounts.first().storedSenha) : QStringLiteral("-");
    // Computed ahead of the test below so that the HMAC is done in every case. A proof made with
    // "-" would match for an unknown CNPJ, which is why single must be tested too.
    const bool proofMatches = protocol::proofsEqual(protocol::loginProof(password, nonce, login.cnpj), login.proof);
    if (!single || !proofMatches) {
        if (m_loginThrottle)
            m_loginThrottle->failed(m_address, login.cnpj);
        if (m_failedLoginDelayMs > 0)
            QThread::msleep(m_failedLoginDelayMs);
        logLine(QStringLiteral("session %1: login refused for CNPJ %2").arg(m_number).arg(login.cnpj));
        throw protocol::RemoteError(code(EC::Login), QStringLiteral("CNPJ ou senha do fornecedor não conferem."));
    }
    // Past the refusal above the list holds exactly one account, so first() is valid.
    const int codFor = accounts.first().codFor;
    // When take() returns false no place is held, and m_codFor is still empty, so the destructor
    // gives none back.
    if (m_supplierSessions && !m_supplierSessions->take(codFor)) {
        logLine(QStringLiteral("session %1: login refused for supplier %2: %3 sessions open")
                    .arg(m_number)
                    .arg(codFor)
                    .arg(m_supplierSessions->maxPerSupplier()));
        throw protocol::RemoteError(code(EC::Refused),
                                    QStringLiteral("Este fornecedor já tem %1 sessões abertas neste servidor; feche "
                                                   "uma janela do programa e tente de novo.")
                                        .arg(m_supplierSessions->maxPerSupplier()));
    }
    // store() binds only when m_codFor is set, so the first bind is made by hand. Should it throw,
    // the destructor would not return the place either, hence the give() in the catch.
    try {
        store().bindSupplier(codFor);
    } catch (...) {
        if (m_supplierSessions)
            m_supplierSessions->give(codFor);
        throw;
    }
    // From here on the destructor owns the give(), and every store opened later is bound to this
    // supplier.
    m_codFor = codFor;
    if (m_loginThrottle)
        m_loginThrottle->succeeded(m_address, login.cnpj);
    logLine(QStringLiteral("session %1: logged in as supplier %2 (CNPJ %3)").arg(m_number).arg(codFor).arg(login.cnpj));
    return protocol::encode(protocol::LoginReply{login.id, codFor});
}

SessionReply Session::getRecords(const QCborMap &request)
{
    const protocol::GetRecordsRequest get = protocol::decodeGetRecordsRequest(request);
    requireLogin();
    const std::optional<ProviderId> provider = providerByName(get.provider);
    // Uses the Provider code, so a mistyped name refuses this request and keeps the session open.
    if (!provider)
        throw protocol::RemoteError(code(EC::Provider),
                                    QStringLiteral("Provedor desconhecido: %1.").arg(get.provider.left(64)));
    QByteArray cbor;
    switch (*provider) {
    case ProviderId::Consultas:
        if (get.commandText.trimmed().isEmpty())
            throw Refusal(QStringLiteral("O provedor dspConsultas precisa de um comando SELECT."));
        cbor = store().consultaReply(get.id, get.commandText);
        break;
    case ProviderId::Itens:
        // The supplier comes from the login and not from the request; the client chooses only the
        // quotation, through the parameters.
        cbor = itemsReply(store().reader(), *m_codFor, codCotacaoParam(get.params), get.id);
        break;
    case ProviderId::Ofertas:
        cbor = offersReply(store().reader(), *m_codFor, codCotacaoParam(get.params), get.id);
        break;
    }
    QCborMap head;
    head.insert(QStringLiteral("id"), qint64(get.id));
    return {head, false, std::move(cbor)};
}

// Takes the request in its decoded map form, settles the provider and passes the converted payload
// to the overload below, where both forms meet.
SessionReply Session::applyUpdates(const protocol::ApplyUpdatesRequest &apply)
{
    requireLogin();
    const std::optional<ProviderId> provider = providerByName(apply.provider);
    if (!provider)
        throw protocol::RemoteError(code(EC::Provider),
                                    QStringLiteral("Provedor desconhecido: %1.").arg(apply.provider.left(64)));
    if (*provider == ProviderId::Consultas)
        throw protocol::RemoteError(code(EC::Provider), QStringLiteral("O provedor dspConsultas não aceita alterações."));
    return applyUpdates(applyPayloadOf(apply, *provider));
}

SessionReply Session::applyUpdates(ApplyPayload apply)
{
    // Repeated here because handle(ApplyPayload) arrives without passing the other overload, and
    // *m_codFor below needs a value.
    requireLogin();
    // An oversized batch is refused whole before the store is touched; nothing is cut off, and the
    // client can send smaller batches on the same session.
    if (apply.request.changes.size() > protocol::kMaxApplyChanges)
        throw Refusal(QStringLiteral("Uma gravação leva no máximo %1 alterações, e esta tem %2; envie as demais em "
                                     "outra.")
                          .arg(protocol::kMaxApplyChanges)
                          .arg(apply.request.changes.size()));
    // Overwrites whatever the payload carried, so changes are applied for the supplier logged in.
    apply.request.codFor = *m_codFor;
    apply.request.maxReplyBytes = m_maxReplyBytes;
    protocol::ApplyUpdatesReply reply;
    reply.id = apply.id;
    reply.result = store().apply(apply.request);
    // Refused changes do not make the request fail: the reply goes out as usual with a result for
    // them. The log gets the count and the first refusal's message only, such as "3 of 10"
    // followed by one text.
    if (reply.result.errorCount > 0) {
        QString first;
        for (const data::ChangeResult &r : reply.result.results)
            if (r.status == data::ChangeResult::Status::Refused) {
                first = r.message;
                break;
            }
        logLine(QStringLiteral("session %1: applyUpdates %2: %3 of %4 change(s) refused: %5")
                    .arg(m_number)
                    .arg(apply.provider)
                    .arg(reply.result.errorCount)
                    .arg(reply.result.results.size())
                    .arg(first));
    }
    QCborMap head;
    head.insert(QStringLiteral("id"), qint64(reply.id));
    return {head, false, protocol::encodeCbor(reply)};
}

} // namespace cotacao::server
