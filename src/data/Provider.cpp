/*
 * Bridges the table form of a change log to the map form, so a provider that implements only
 * applyUpdates also accepts tables.
 */
#include "Provider.h"

namespace cotacao::data {

QList<Change> ChangeTable::toChanges() const
{
    QList<Change> changes;
    changes.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) {
        Change change;
        change.kind = kinds.at(i);
        for (qsizetype c = 0; c < keyColumns.size(); ++c)
            change.key.insert(keyColumns.at(c), key(i, c));
        // A deletion still occupies its slots in the flat values list, because value() multiplies
        // by the change's position; they are just not copied.
        if (change.kind != Change::Kind::Delete) {
            for (qsizetype c = 0; c < valueColumns.size(); ++c)
                change.values.insert(valueColumns.at(c), value(i, c));
        }
        changes.append(std::move(change));
    }
    return changes;
}

ApplyResult DataProvider::applyChanges(const QString &providerName, const QVariantMap &params, const ChangeTable &changes,
                                       int maxErrors)
{
    return applyUpdates(providerName, params, changes.toChanges(), maxErrors);
}

} // namespace cotacao::data
