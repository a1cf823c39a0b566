#pragma once

#include <QHash>
#include <QVariant>

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app {

// The most recent earlier price of each product in the supplier's price history
// (cdsHistorico, by product and the most recent quotation first): CodPro -> price.
QHash<int, QVariant> ultimosPrecos(const data::ClientDataSet &history);

} // namespace cotacao::app
