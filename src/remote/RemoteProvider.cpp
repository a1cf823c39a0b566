#include "RemoteProvider.h"

#include "protocol/ApplyRequest.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Identity.h"
#include "protocol/LoginProof.h"
#include "protocol/Messages.h"
#include "SocketConnection.h"

#include <QCborValue>

namespace cotacao::remote {

using namespace protocol;

namespace {

// Failures after which the server may or may not have applied the request.
bool leavesApplyInDoubt(const QString &code)
{
    return code == QLatin1String(ErrorCode::Timeout) || code == QLatin1String(ErrorCode::ConnectionLost)
        || code == QLatin1String(ErrorCode::Network) || code == QLatin1String(ErrorCode::BadReply);
}

} // namespace

RemoteProvider::RemoteProvider(SocketConnection *connection)
    : m_connection(connection)
{
}

void RemoteProvider::setConnection(SocketConnection *connection)
{
    m_connection = connection;
}

SocketConnection &RemoteProvider::connected() const
{
    if (!m_connection)
        throw RemoteError(QString::fromLatin1(ErrorCode::NotConnected),
                          QStringLiteral("Não há conexão com o servidor de compras."));
    return *m_connection;
}

data::DataPacket RemoteProvider::getRecords(const QString &providerName, const QString &commandText,
                                            const QVariantMap &params)
{
    GetRecordsRequest request;
    request.provider = providerName;
    request.commandText = commandText;
    request.params = params;
    return connected().callGetRecords(encode(request)).packet;
}

data::DataPacket RemoteProvider::getRecordsByColumn(const QString &providerName, const QString &commandText,
                                                    const QVariantMap &params)
{
    GetRecordsRequest request;
    request.provider = providerName;
    request.commandText = commandText;
    request.params = params;
    return connected().callGetRecordsByColumn(encode(request)).packet;
}

data::ApplyResult RemoteProvider::applyUpdates(const QString &providerName,
                                               const QVariantMap &params,
                                               const QList<data::Change> &changes, int maxErrors)
{
    SocketConnection &connection = connected();
    ApplyUpdatesRequest request;
    request.provider = providerName;
    request.params = params;
    request.maxErrors = maxErrors;
    request.changes = changes;
    return apply(connection, request, nullptr, changes.size());
}

data::ApplyResult RemoteProvider::applyChanges(const QString &providerName, const QVariantMap &params,
                                               const data::ChangeTable &changes, int maxErrors)
{
    SocketConnection &connection = connected();
    ApplyUpdatesRequest request;
    request.provider = providerName;
    request.params = params;
    request.maxErrors = maxErrors;
    return apply(connection, request, &changes, changes.size());
}

// The changes are the request's own, or the table's when there is one: the same bytes either way.
data::ApplyResult RemoteProvider::apply(SocketConnection &connection, ApplyUpdatesRequest &request,
                                        const data::ChangeTable *table, qsizetype changeCount)
{
    // The request's bytes without the tag are needed only to recognise the retry of an apply
    // left in doubt, and to remember one; a large apply is not encoded twice for nothing.
    const auto content = [&request, table] { return table ? encodeCbor(request, *table) : encodeCbor(request); };
    const bool retry = !m_unansweredApply.isEmpty() && content() == m_unansweredApply;
    request.tag = retry ? m_unansweredTag : secureRandomBytes(kTagSize);

    ApplyUpdatesReply reply;
    try {
        reply = table ? connection.callApplyChanges(request, *table)
                      : decodeApplyUpdatesReply(connection.callApplyUpdates(request));
    } catch (const RemoteError &error) {
        if (leavesApplyInDoubt(error.code())) {
            const QByteArray tag = request.tag;
            request.tag.clear();
            m_unansweredApply = content();
            m_unansweredTag = tag;
        } else {
            m_unansweredApply.clear();
        }
        throw;
    }
    m_unansweredApply.clear();

    int refused = 0;
    for (const data::ChangeResult &result : reply.result.results)
        refused += result.status == data::ChangeResult::Status::Refused ? 1 : 0;
    if (reply.result.results.size() != changeCount || reply.result.errorCount != refused)
        throw RemoteError(QString::fromLatin1(ErrorCode::BadReply),
                          QStringLiteral("Resposta inválida do servidor: o resultado da gravação não "
                                         "corresponde às alterações enviadas."));
    return reply.result;
}

} // namespace cotacao::remote
