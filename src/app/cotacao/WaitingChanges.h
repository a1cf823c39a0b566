#pragma once

#include "app/journal/JournalEntry.h"

#include <QList>
#include <QString>

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app {

// The journal's waiting changes of the open quotation set against what the server holds now:
// the items and offers just loaded. Only the datasets are read; nothing is sent.
class WaitingChanges final
{
public:
    WaitingChanges(const data::ClientDataSet &items, const data::ClientDataSet &offers);

    // True when the server already holds the change: the same values of the item or offer, or
    // the row gone for a deletion.
    bool held(const journal::JournalEntry &entry) const;
    // One line per change: the item's code, what was typed, what the server holds now.
    QString details(const QList<journal::JournalEntry> &pending) const;

private:
    int itemRow(int codPro) const;
    int offerRow(int codPro, int codOferta) const;
    const data::ClientDataSet &rowsOf(const journal::JournalEntry &entry) const;
    int rowOf(const journal::JournalEntry &entry) const;
    QString itemCode(int codPro) const;
    QString describe(const data::ClientDataSet &dataSet, const QVariantMap &values) const;
    QString describeRow(const data::ClientDataSet &dataSet, int viewRow, const QVariantMap &values) const;

    const data::ClientDataSet &m_items;
    const data::ClientDataSet &m_offers;
};

// The opening's question about the changes the server has not confirmed; `latest` in UTC.
QString perguntaReenvio(qsizetype count, const QDateTime &latest);

} // namespace cotacao::app
