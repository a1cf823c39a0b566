#pragma once

#include "app/journal/JournalEntry.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app {

// The "Histórico de envios" as a table: the columns' captions and one row of texts per journal
// entry, in the entries' order; the item's code and product come from the open quotation.
QStringList colunasHistorico();
QList<QStringList> linhasHistorico(const QList<journal::JournalEntry> &entries, const data::ClientDataSet &items);

// The table in the program's CSV form, every cell that a spreadsheet would run as a formula
// kept as text.
QByteArray historicoCsv(const QList<QStringList> &rows);

} // namespace cotacao::app
