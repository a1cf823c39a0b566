/*
 * Reduces the history to one price per product in a single pass over the rows in view. A first map
 * keeps the quotation code beside each price for comparing, and the result is copied from it
 * without the codes. An inactive dataset gives an empty map.
 */
#include "PriceHistory.h"

#include "data/ClientDataSet.h"

#include <utility>

namespace cotacao::app {

QHash<int, QVariant> ultimosPrecos(const data::ClientDataSet &history)
{
    QHash<int, QVariant> latest;
    if (!history.isActive())
        return latest;
    const int codCotacao = history.fieldIndex(QStringLiteral("CODCOTACAO"));
    const int codPro = history.fieldIndex(QStringLiteral("CODPRO"));
    const int preco = history.fieldIndex(QStringLiteral("PRECO"));
    const int rows = history.viewRowCount();
    // The most recent is the highest quotation code, whatever order the rows came in.
    QHash<int, std::pair<int, QVariant>> found; // CodPro -> (CodCotacao, Preco)
    found.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        const int quotation = history.valueAt(row, codCotacao).toInt();
        const int product = history.valueAt(row, codPro).toInt();
        const auto entry = found.constFind(product);
        // Quotations 12, 15 and 9 leave the price of 15. On equal codes the first row read stays.
        if (entry == found.constEnd() || quotation > entry->first)
            found.insert(product, {quotation, history.valueAt(row, preco)});
    }
    latest.reserve(found.size());
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        latest.insert(it.key(), it.value().second);
    return latest;
}

} // namespace cotacao::app
