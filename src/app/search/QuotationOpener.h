#pragma once

#include <QString>

#include <functional>

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app::search {

// The open quotation being opened: the current row of the search window's listing.
struct OpenQuotation
{
    int codCotacao = 0;
    int codPedCompra = 0; // the purchase order's code, or the purchase list's
    QString empresa;
    bool fromPurchaseList = false; // ListaCompra "S"
};

// The main window's datasets that an opening fills.
struct QuotationDataSets
{
    data::ClientDataSet &cdsCotacao;
    data::ClientDataSet &cdsCotacaoSim;
    data::ClientDataSet &cdsCotacaoOferta;
    data::ClientDataSet &cdsHistorico; // the supplier's earlier prices for the items' products
};

// Loads a quotation into the main window's datasets: the stored items, or on the first opening
// items built from the purchase order or list and inserted on the server in one apply; then the
// supplier's earlier prices (one query), the purchase-order code and the most recent earlier
// price on every item, the similar products, the offers and the first item made current. Errors other than the source read's propagate as cotacao::Error; the busy cursor and
// the item controls are restored on every way out.
class QuotationOpener final
{
public:
    QuotationOpener(data::ClientDataSet &cdsAux, data::ClientDataSet &cdsPesquisaCotacao, QuotationDataSets target);

    // Runs once, just before the main window's datasets are first touched; the old quotation is
    // still intact when the opening fails before that.
    std::function<void()> beforeReplacing;

    // False when the source rows could not be read; sourceError() then says why and nothing of
    // the main window has changed.
    bool open(const OpenQuotation &quotation);
    const QString &sourceError() const { return m_sourceError; }

private:
    int countStoredItems(int codCotacao);
    void replaceQuotation();
    void loadStoredItems(int codCotacao);
    bool buildItems(const OpenQuotation &quotation);
    bool readSource(const OpenQuotation &quotation);
    void prepareItems();
    void mergeSourceRows(int codPedCompra);
    void loadPriceHistory(int codCotacao);
    void writeInternalFields(int codPedCompra);
    void loadSimilarProducts(int codCotacao);
    void loadOffers(int codCotacao);

    data::ClientDataSet &m_cdsAux;
    data::ClientDataSet &m_cdsPesquisaCotacao;
    QuotationDataSets m_target;
    QString m_sourceError;
};

} // namespace cotacao::app::search
