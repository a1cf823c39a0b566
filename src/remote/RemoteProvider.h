#pragma once

#include "protocol/Messages.h"

#include "data/Provider.h"

#include <QByteArray>

#include <functional>

namespace cotacao::remote {

class SocketConnection;

// The providers of a purchasing server, reached through a SocketConnection. Every call blocks
// until answered; a failure throws cotacao::Error (a RemoteError) with the server's message or
// the connection's.
class RemoteProvider final : public data::DataProvider
{
public:
    explicit RemoteProvider(SocketConnection *connection = nullptr);

    void setConnection(SocketConnection *connection);
    SocketConnection *connection() const { return m_connection; }

    data::DataPacket getRecords(const QString &providerName, const QString &commandText,
                                const QVariantMap &params) override;
    data::DataPacket getRecordsByColumn(const QString &providerName, const QString &commandText,
                                        const QVariantMap &params) override;
    // Each apply carries a fresh random tag, except the retry of an apply whose reply never
    // came: the same request goes out again with the same tag, so a server that did apply it
    // answers with its first result instead of applying twice. A change log above
    // protocol::kMaxApplyChanges goes in parts, in order, each a request with its own tag; none
    // goes after a part that used up the tolerance, and the results are added up. When a later
    // part fails as a whole, the parts answered stand and that part and the rest come back
    // refused with the failure's message, so the next save sends them again (with the same tag
    // when the failure left that part in doubt).
    data::ApplyResult applyUpdates(const QString &providerName, const QVariantMap &params,
                                   const QList<data::Change> &changes, int maxErrors) override;
    // The same, the changes written into the request straight from the table.
    data::ApplyResult applyChanges(const QString &providerName, const QVariantMap &params, const data::ChangeTable &changes,
                                   int maxErrors) override;

    // Run around each request of an apply: just before it goes out, with its tag and the number
    // of changes it carries (the parts of a large apply come in order), and once its reply is in
    // and checked. A request that fails gets no afterReply. An exception stops the apply.
    std::function<void(const QByteArray &tag, qsizetype changeCount)> beforeSending;
    std::function<void(const data::ApplyResult &reply)> afterReply;

private:
    using SendPart = std::function<data::ApplyResult(qsizetype from, qsizetype count, int maxErrors)>;
    static data::ApplyResult applyInParts(qsizetype changeCount, int maxErrors, const SendPart &send);
    SocketConnection &connected() const;
    data::ApplyResult apply(SocketConnection &connection, protocol::ApplyUpdatesRequest &request,
                            const data::ChangeTable *table, qsizetype changeCount);

    SocketConnection *m_connection;
    QByteArray m_unansweredApply; // the encoded request (without id) of an apply left in doubt
    QByteArray m_unansweredTag;
};

} // namespace cotacao::remote
