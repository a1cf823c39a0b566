#pragma once

#include "data/Provider.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace cotacao::testsupport {

// A provider held in memory for tests. Each provider name owns a table (columns and rows):
// getRecords serves it, keeping only the rows whose columns equal the parameters of the same
// name; applyUpdates changes it as a server would (insert appends, modify and delete find the
// row by the change's key). Every call is recorded. Chosen changes can be refused, a call can
// fail, and hooks run inside the calls.
class MemoryProvider final : public data::DataProvider
{
public:
    struct GetRecordsCall
    {
        QString providerName;
        QString commandText;
        QVariantMap params;
    };
    struct ApplyCall
    {
        QString providerName;
        QVariantMap params;
        QList<data::Change> changes;
        int maxErrors = 0;
    };

    void setTable(const QString &providerName, const data::DataPacket &table);
    const data::DataPacket &table(const QString &providerName) const;
    // The answer to one command text, whatever the provider name.
    void setQueryResult(const QString &commandText, const data::DataPacket &packet);

    // A non-empty text refuses the change with that message.
    using Refusal = std::function<QString(const QString &providerName, const data::Change &change)>;
    void setRefusal(Refusal refusal) { m_refusal = std::move(refusal); }
    // The next call (getRecords or applyUpdates) throws cotacao::Error with this message.
    void failNextCall(const QString &message) { m_failure = message; }

    std::function<void()> duringApply; // runs inside applyUpdates, before any change is applied
    std::function<void()> duringGetRecords;

    const QList<GetRecordsCall> &getRecordsCalls() const { return m_getCalls; }
    const QList<ApplyCall> &applyCalls() const { return m_applyCalls; }
    void clearCalls();

    data::DataPacket getRecords(const QString &providerName, const QString &commandText,
                                const QVariantMap &params) override;
    data::ApplyResult applyUpdates(const QString &providerName, const QVariantMap &params,
                                   const QList<data::Change> &changes, int maxErrors) override;

    // Helpers to write packets in tests.
    static data::FieldDef column(const QString &name, data::FieldType type, int size = 0);
    static data::DataPacket packet(const QList<data::FieldDef> &columns, const QList<QVariantList> &rows);

private:
    QString applyOne(data::DataPacket &table, const data::Change &change) const;
    void throwIfFailing();

    QHash<QString, data::DataPacket> m_tables;
    QHash<QString, data::DataPacket> m_queries;
    Refusal m_refusal;
    QString m_failure;
    QList<GetRecordsCall> m_getCalls;
    QList<ApplyCall> m_applyCalls;
};

} // namespace cotacao::testsupport
