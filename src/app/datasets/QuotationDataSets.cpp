#include "QuotationDataSets.h"

#include "data/ClientDataSet.h"
#include "protocol/Contract.h"

namespace cotacao::app::datasets {

using data::FieldDef;
using data::FieldKind;
using data::FieldType;

namespace {

const QString kPriceFormat = QStringLiteral("#0.00");

QString codCotacaoParam()
{
    return QString::fromLatin1(protocol::kParamCodCotacao);
}

// The provider's columns, as the server sends them, shown with the program's price format.
void addColumns(data::ClientDataSet &cds, const QList<protocol::Column> &columns, const char *priceColumn)
{
    for (FieldDef def : protocol::fieldDefsOf(columns)) {
        if (def.name == QLatin1String(priceColumn))
            def.displayFormat = kPriceFormat;
        cds.addField(def);
    }
}

// Kept with each row, never sent.
FieldDef internalField(const char *name, FieldType type, int size)
{
    FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.size = size;
    def.kind = FieldKind::Internal;
    def.providerFlags = data::NoFlags;
    return def;
}

} // namespace

void defineCotacao(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.clearFields();
    addColumns(cds, protocol::itemColumns(), protocol::item::Preco.name);
    cds.addField(internalField("CodPedCompra", FieldType::Integer, 0));
    cds.addField(internalField("Colocacao", FieldType::Text, 3));
    cds.setProvider(provider, QString::fromLatin1(protocol::kDspCotacaoFornecedorProd));
    cds.setParam(codCotacaoParam(), 0);
}

// No stored fields: the provider's columns (CODCOTACAO, CODPRO, CODSIM, DESFABR) become them.
void defineCotacaoSim(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.setProvider(provider, QString::fromLatin1(protocol::kDspConsultas));
}

void defineCotacaoOferta(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.clearFields();
    addColumns(cds, protocol::offerDataSetColumns(), protocol::offer::Valor.name);
    cds.setProvider(provider, QString::fromLatin1(protocol::kDspCotacaoOferta));
    cds.setParam(codCotacaoParam(), QVariant()); // set to the quotation code before opening
}

// Read only: the ranking rows (CODFOR, CODPRO, PRECO) come with the provider's answer.
void defineClassificacao(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.setProvider(provider, QString::fromLatin1(protocol::kDspConsultas));
}

} // namespace cotacao::app::datasets
