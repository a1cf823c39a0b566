/*
 * Turns provider calls into protocol requests on a connection that may be absent or replaced
 * between calls. Reads are a single request and reply. Saves go through applyInParts, which cuts a
 * long list into requests of at most kMaxApplyChanges and joins the results in order, while apply
 * sends each one under a random tag. When an apply ends in doubt, its bytes and tag are remembered
 * in the object, so that sending the same content again carries the same tag.
 */
#include "RemoteProvider.h"

#include "SocketConnection.h"
#include "protocol/ApplyLimits.h"
#include "protocol/ApplyRequest.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Identity.h"
#include "protocol/LoginProof.h"
#include "protocol/Messages.h"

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

data::ChangeTable partOf(const data::ChangeTable &table, qsizetype from, qsizetype count)
{
    data::ChangeTable part;
    part.keyColumns = table.keyColumns;
    part.valueColumns = table.valueColumns;
    part.kinds = table.kinds.mid(from, count);
    // Keys and values lie flat, row after row, so positions are multiplied by the column count:
    // with 2 key columns, changes 1000 to 1499 are keys 2000 to 2999.
    part.keys = table.keys.mid(from * table.keyColumns.size(), count * table.keyColumns.size());
    part.values = table.values.mid(from * table.valueColumns.size(), count * table.valueColumns.size());
    return part;
}

void appendAll(data::ApplyResult &whole, qsizetype count, data::ChangeResult::Status status, const QString &message = {})
{
    for (qsizetype i = 0; i < count; ++i)
        whole.results.append({status, message});
    // Skipped changes get a result but do not count as errors.
    if (status == data::ChangeResult::Status::Refused)
        whole.errorCount += int(count);
}

} // namespace

// Gives one result per change, in the order of the changes. A negative maxErrors means no limit. A
// list that fits one request, even an empty one, is sent as it is and its errors pass straight
// through.
data::ApplyResult RemoteProvider::applyInParts(qsizetype changeCount, int maxErrors, const SendPart &send)
{
    if (changeCount <= kMaxApplyChanges)
        return send(0, changeCount, maxErrors);
    data::ApplyResult whole;
    for (qsizetype from = 0; from < changeCount; from += kMaxApplyChanges) {
        const qsizetype count = qMin<qsizetype>(kMaxApplyChanges, changeCount - from);
        // Reaching maxErrors exactly still lets the next part go, with a tolerance of 0; only
        // exceeding it skips the rest.
        if (maxErrors >= 0 && whole.errorCount > maxErrors) {
            appendAll(whole, changeCount - from, data::ChangeResult::Status::Skipped);
            break;
        }
        data::ApplyResult part;
        try {
            // Each part gets what is left of the tolerance: with maxErrors 5 and 3 refused so far,
            // the next is sent with 2.
            part = send(from, count, maxErrors < 0 ? -1 : maxErrors - whole.errorCount);
        } catch (const RemoteError &error) {
            if (from == 0)
                throw; // nothing applied: the save fails as a whole
            // Earlier parts have had their reply, so throwing would lose their results. The failed
            // part is reported as refused with the error's message, and what follows it as
            // skipped.
            appendAll(whole, count, data::ChangeResult::Status::Refused, error.message());
            appendAll(whole, changeCount - from - count, data::ChangeResult::Status::Skipped);
            break;
        }
        whole.errorCount += part.errorCount;
        whole.results += part.results;
    }
    return whole;
}

RemoteProvider::RemoteProvider(SocketConnection *connection)
    : m_connection(connection)
{
}

void RemoteProvider::setConnection(SocketConnection *connection)
{
    // The remembered apply is kept, so a retry over the new connection still carries its first
    // tag.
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
    // The request is the same as in getRecords; only the connection's call differs.
    return connected().callGetRecordsByColumn(encode(request)).packet;
}

data::ApplyResult RemoteProvider::applyUpdates(const QString &providerName, const QVariantMap &params,
                                               const QList<data::Change> &changes, int maxErrors)
{
    // Taken before the split, so a missing connection throws before any part is built.
    SocketConnection &connection = connected();
    return applyInParts(changes.size(), maxErrors, [&](qsizetype from, qsizetype count, int tolerance) {
        ApplyUpdatesRequest request;
        request.provider = providerName;
        request.params = params;
        request.maxErrors = tolerance;
        // mid() is needed only for a real part; a list sent whole is assigned as it is.
        request.changes = count == changes.size() ? changes : changes.mid(from, count);
        return apply(connection, request, nullptr, count);
    });
}

data::ApplyResult RemoteProvider::applyChanges(const QString &providerName, const QVariantMap &params,
                                               const data::ChangeTable &changes, int maxErrors)
{
    SocketConnection &connection = connected();
    return applyInParts(changes.size(), maxErrors, [&](qsizetype from, qsizetype count, int tolerance) {
        ApplyUpdatesRequest request;
        request.provider = providerName;
        request.params = params;
        request.maxErrors = tolerance;
        if (count == changes.size())
            return apply(connection, request, &changes, count);
        // The request does not hold these changes: apply gets a pointer to the part, which must
        // live until it returns.
        const data::ChangeTable part = partOf(changes, from, count);
        return apply(connection, request, &part, count);
    });
}

// The changes are the request's own, or the table's when there is one: the same bytes either way.
data::ApplyResult RemoteProvider::apply(SocketConnection &connection, ApplyUpdatesRequest &request,
                                        const data::ChangeTable *table, qsizetype changeCount)
{
    // The request's bytes without the tag are needed only to recognise the retry of an apply
    // left in doubt, and to remember one; a large apply is not encoded twice for nothing.
    const auto content = [&request, table] { return table ? encodeCbor(request, *table) : encodeCbor(request); };
    // The request must arrive with an empty tag, as both callers build it, since the remembered
    // bytes were encoded without one. The emptiness test comes first so that an ordinary save
    // skips this encoding.
    const bool retry = !m_unansweredApply.isEmpty() && content() == m_unansweredApply;
    request.tag = retry ? m_unansweredTag : secureRandomBytes(kTagSize);
    if (beforeSending)
        beforeSending(request.tag, changeCount);

    ApplyUpdatesReply reply;
    try {
        // Decoding is inside the try as well, so a RemoteError from it is sorted by its code like
        // a failure to send.
        reply = table ? connection.callApplyChanges(request, *table)
                      : decodeApplyUpdatesReply(connection.callApplyUpdates(request));
    } catch (const RemoteError &error) {
        if (leavesApplyInDoubt(error.code())) {
            const QByteArray tag = request.tag;
            // The tag is cleared before encoding; otherwise the bytes would contain it and never
            // match those of a retry.
            request.tag.clear();
            m_unansweredApply = content();
            m_unansweredTag = tag;
        } else {
            // With any other code the outcome is not in doubt, so the next apply takes a new tag
            // even for the same changes.
            m_unansweredApply.clear();
        }
        throw;
    }
    m_unansweredApply.clear();

    int refused = 0;
    for (const data::ChangeResult &result : reply.result.results)
        refused += result.status == data::ChangeResult::Status::Refused ? 1 : 0;
    // applyInParts matches results to changes by position and subtracts errorCount from the
    // tolerance, so both must agree with what was sent.
    if (reply.result.results.size() != changeCount || reply.result.errorCount != refused)
        throw RemoteError(QString::fromLatin1(ErrorCode::BadReply),
                          QStringLiteral("Resposta inválida do servidor: o resultado da gravação não "
                                         "corresponde às alterações enviadas."));
    if (afterReply)
        afterReply(reply.result);
    return reply.result;
}

} // namespace cotacao::remote
