#include "QuotationOpener.h"

#include "app/cotacao/PriceHistory.h"
#include "app/db/ControlsDisabled.h"
#include "app/ui/BusyCursor.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "protocol/Contract.h"

#include <QHash>

namespace cotacao::app::search {

using data::ClientDataSet;

namespace {

const QString kCodCotacao = QStringLiteral("CodCotacao");
const QString kDefaultOrder = QStringLiteral("DEFAULT_ORDER");
const QString kCodPedCompra = QStringLiteral("CodPedCompra");

// The field's index; an absent field throws as a lookup by name does.
int requireFieldIndex(const ClientDataSet &dataSet, const QString &name)
{
    dataSet.field(name);
    return dataSet.fieldIndex(name);
}

// A new quotation comes in arrival order, and a sort of the old one leaves no index behind for
// the next title click to take up.
void restoreArrivalOrder(ClientDataSet &items)
{
    items.setIndexName(kDefaultOrder);
    for (const QString &name : items.indexNames())
        if (name != kDefaultOrder)
            items.deleteIndex(name);
}

} // namespace

QuotationOpener::QuotationOpener(ClientDataSet &cdsAux, ClientDataSet &cdsPesquisaCotacao, QuotationDataSets target)
    : m_cdsAux(cdsAux)
    , m_cdsPesquisaCotacao(cdsPesquisaCotacao)
    , m_target(target)
{
}

bool QuotationOpener::open(const OpenQuotation &quotation)
{
    m_sourceError.clear();
    if (countStoredItems(quotation.codCotacao) != 0)
        loadStoredItems(quotation.codCotacao);
    else if (!buildItems(quotation))
        return false;

    ControlsDisabled controls(m_target.cdsCotacao);
    loadSimilarProducts(quotation.codCotacao);
    loadOffers(quotation.codCotacao);
    loadPriceHistory(quotation.codCotacao);
    writeInternalFields(quotation.codPedCompra);
    // With the controls enabled, the move to the first item runs the main window's after-scroll.
    controls.release();
    m_target.cdsCotacao.first();
    return true;
}

int QuotationOpener::countStoredItems(int codCotacao)
{
    m_cdsAux.close();
    m_cdsAux.setCommandText(protocol::itemCountQuery(codCotacao));
    m_cdsAux.open();
    return m_cdsAux.value(QStringLiteral("Cont")).toInt();
}

// The old quotation goes as a whole: the side panels never show its rows beside the new items.
void QuotationOpener::replaceQuotation()
{
    if (beforeReplacing)
        beforeReplacing();
    m_target.cdsCotacaoSim.close();
    m_target.cdsCotacaoOferta.close();
    m_target.cdsHistorico.close();
}

void QuotationOpener::loadStoredItems(int codCotacao)
{
    replaceQuotation();
    ClientDataSet &items = m_target.cdsCotacao;
    items.close();
    restoreArrivalOrder(items);
    items.setParam(QLatin1String(protocol::kParamCodCotacao), codCotacao);
    items.open();
}

bool QuotationOpener::buildItems(const OpenQuotation &quotation)
{
    BusyCursor busy;
    if (!readSource(quotation))
        return false;
    replaceQuotation();
    prepareItems();
    ClientDataSet &items = m_target.cdsCotacao;
    try {
        mergeSourceRows(quotation.codPedCompra);
        // The refused rows go through the item dataset's reconcile handler; the opening goes on.
        items.applyUpdates(0);
    } catch (...) {
        // Half-built items never reach the server with a later post, which would leave the
        // quotation stored incomplete: the next opening builds them all again.
        items.emptyDataSet();
        throw;
    }
    return true;
}

bool QuotationOpener::readSource(const OpenQuotation &quotation)
{
    m_cdsPesquisaCotacao.close();
    m_cdsPesquisaCotacao.setCommandText(quotation.fromPurchaseList ? protocol::purchaseListSource(quotation.codCotacao)
                                                                   : protocol::purchaseOrderSource(quotation.codCotacao));
    ControlsDisabled controls(m_cdsPesquisaCotacao);
    try {
        m_cdsPesquisaCotacao.open();
    } catch (const Error &error) {
        m_sourceError = error.message();
        return false;
    }
    return true;
}

void QuotationOpener::prepareItems()
{
    ClientDataSet &items = m_target.cdsCotacao;
    if (items.isActive())
        items.emptyDataSet(); // the earlier quotation's rows and change log go unsent
    restoreArrivalOrder(items);
    if (!items.isActive())
        items.createDataSet();
}

// One item per product, with the quantities of all its source rows added up: the server keys
// the items by quotation and product, so a product can never be stored twice.
void QuotationOpener::mergeSourceRows(int codPedCompra)
{
    ClientDataSet &source = m_cdsPesquisaCotacao;
    ClientDataSet &items = m_target.cdsCotacao;
    const int codCotacaoColumn = source.fieldIndex(kCodCotacao);
    const int codProColumn = source.fieldIndex(QStringLiteral("CodPro"));
    const int qtdeColumn = source.fieldIndex(QStringLiteral("Qtde"));
    const int codProFabrColumn = source.fieldIndex(QStringLiteral("CodProFabr"));
    const int descColumn = source.fieldIndex(QStringLiteral("DescDescPro"));
    const int desFabrColumn = source.fieldIndex(QStringLiteral("DesFabr"));

    ControlsDisabled controls(items);
    const int rows = source.viewRowCount();
    if (rows == 0)
        return;
    // The item fields are looked up once, not for every value of ten thousand rows.
    const int codCotacao = requireFieldIndex(items, QStringLiteral("CODCOTACAO"));
    const int codPro = requireFieldIndex(items, QStringLiteral("CODPRO"));
    const int qtd = requireFieldIndex(items, QStringLiteral("QTD"));
    const int preco = requireFieldIndex(items, QStringLiteral("PRECO"));
    const int codProFabr = requireFieldIndex(items, QStringLiteral("CODPROFABR"));
    const int descDescPro = requireFieldIndex(items, QStringLiteral("DESCDESCPRO"));
    const int desFabr = requireFieldIndex(items, QStringLiteral("DESFABR"));
    const int purchaseOrder = requireFieldIndex(items, kCodPedCompra);
    const QVariant zeroPrice(0.0);
    const QVariant purchaseOrderCode(codPedCompra);

    QHash<int, int> itemOfProduct; // CodPro -> record number of its item
    itemOfProduct.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        const int product = source.valueAt(row, codProColumn).toInt();
        const auto found = itemOfProduct.constFind(product);
        if (found != itemOfProduct.constEnd()) {
            items.moveTo(found.value());
            items.edit();
            items.setFieldValue(qtd, items.fieldValue(qtd).toInt() + source.valueAt(row, qtdeColumn).toInt());
            items.post();
            continue;
        }
        items.append();
        // The source's stored values go straight into the new item, texts as their bytes.
        items.copyFieldValue(codCotacao, source, row, codCotacaoColumn);
        items.copyFieldValue(codPro, source, row, codProColumn);
        items.copyFieldValue(qtd, source, row, qtdeColumn);
        items.setFieldValue(preco, zeroPrice);
        items.copyFieldValue(codProFabr, source, row, codProFabrColumn);
        items.copyFieldValue(descDescPro, source, row, descColumn);
        items.copyFieldValue(desFabr, source, row, desFabrColumn);
        items.setFieldValue(purchaseOrder, purchaseOrderCode);
        items.post();
        itemOfProduct.insert(product, items.recNo());
    }
}

void QuotationOpener::loadPriceHistory(int codCotacao)
{
    ClientDataSet &history = m_target.cdsHistorico;
    history.close();
    history.setFiltered(false);
    history.setFilter(QString());
    history.setCommandText(protocol::priceHistoryQuery(codCotacao));
    history.open();
}

// The purchase order's code and the most recent earlier price, in one pass over the items.
void QuotationOpener::writeInternalFields(int codPedCompra)
{
    ClientDataSet &items = m_target.cdsCotacao;
    items.first();
    if (items.eof())
        return;
    const QHash<int, QVariant> lastPrices = ultimosPrecos(m_target.cdsHistorico);
    const int purchaseOrder = requireFieldIndex(items, kCodPedCompra);
    const int lastPrice = requireFieldIndex(items, QStringLiteral("UltimoPreco"));
    const int codPro = requireFieldIndex(items, QStringLiteral("CODPRO"));
    const QVariant code(codPedCompra);
    for (; !items.eof(); items.next()) {
        const QVariant price = lastPrices.value(items.fieldValue(codPro).toInt());
        if (items.fieldValue(purchaseOrder) == code && items.fieldValue(lastPrice) == price)
            continue; // set already while the item was built
        items.edit();
        items.setFieldValue(purchaseOrder, code);
        items.setFieldValue(lastPrice, price);
        items.post();
    }
}

void QuotationOpener::loadSimilarProducts(int codCotacao)
{
    ClientDataSet &similars = m_target.cdsCotacaoSim;
    similars.close();
    similars.setCommandText(protocol::similarProductsQuery(codCotacao));
    similars.open();
}

void QuotationOpener::loadOffers(int codCotacao)
{
    ClientDataSet &offers = m_target.cdsCotacaoOferta;
    offers.close();
    offers.setParam(QLatin1String(protocol::kParamCodCotacao), codCotacao);
    offers.open();
}

} // namespace cotacao::app::search
