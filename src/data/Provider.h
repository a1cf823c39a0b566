#pragma once

#include "Field.h"
#include "PacketColumns.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace cotacao::data {

// What a provider delivers: the columns (name, type, size, required) and the rows, each a list of
// values in column order (null QVariant, int, double or QString).
struct DataPacket
{
    QList<FieldDef> fields;
    QList<QVariantList> rows;
    // Only from getRecordsByColumn: when set, the rows are held here instead, column by column,
    // and `rows` is empty.
    std::optional<PacketColumns> columns;
};

// One entry of the change log as it is sent to a provider.
struct Change
{
    enum class Kind { Insert, Modify, Delete };
    Kind kind = Kind::Insert;
    QVariantMap key;    // columns with the Where flag: their old values (insert: the new ones)
    QVariantMap values; // columns with the Update flag: their new values (delete: empty)
};

// The changes of one apply as a table, for a provider that writes them out without a map per
// change: every change has the same key columns and, unless it is a deletion, the same value
// columns. The names are in the order a QVariantMap keeps them, so toChanges() is exact.
struct ChangeTable
{
    QStringList keyColumns;
    QStringList valueColumns;
    QList<Change::Kind> kinds; // one per change
    QVariantList keys;         // keyColumns.size() per change
    QVariantList values;       // valueColumns.size() per change; a deletion's are not sent

    qsizetype size() const { return kinds.size(); }
    QVariant key(qsizetype change, qsizetype column) const { return keys.at(change * keyColumns.size() + column); }
    QVariant value(qsizetype change, qsizetype column) const { return values.at(change * valueColumns.size() + column); }
    QList<Change> toChanges() const;
};

struct ChangeResult
{
    enum class Status { Applied, Refused, Skipped };
    Status status = Status::Applied;
    QString message; // the server's text for a refused change
};

struct ApplyResult
{
    int errorCount = 0;
    QList<ChangeResult> results; // one per change sent, in order
};

// The remote side of a client dataset. Every call blocks until answered and throws
// cotacao::Error with a user-readable message when the call itself fails.
class DataProvider
{
public:
    virtual ~DataProvider() = default;
    virtual DataPacket getRecords(const QString &providerName, const QString &commandText, const QVariantMap &params) = 0;
    // The same for a dataset that opens on the rows: a provider may hand them over in the
    // packet's `columns`, which the dataset loads without a value per cell.
    virtual DataPacket getRecordsByColumn(const QString &providerName, const QString &commandText,
                                          const QVariantMap &params)
    {
        return getRecords(providerName, commandText, params);
    }
    virtual ApplyResult applyUpdates(const QString &providerName, const QVariantMap &params, const QList<Change> &changes,
                                     int maxErrors) = 0;
    // The same changes as a table; unless overridden, they go to applyUpdates one map each.
    virtual ApplyResult applyChanges(const QString &providerName, const QVariantMap &params, const ChangeTable &changes,
                                     int maxErrors);
};

} // namespace cotacao::data
