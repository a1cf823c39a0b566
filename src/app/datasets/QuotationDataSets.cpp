#include "QuotationDataSets.h"

#include "ServerContract.h"

#include "data/ClientDataSet.h"

namespace cotacao::app::datasets {

using data::FieldDef;
using data::FieldKind;
using data::FieldType;

namespace {

constexpr unsigned kKey = data::InUpdate | data::InWhere | data::InKey;
constexpr unsigned kUpdate = data::InUpdate;
constexpr unsigned kNone = data::NoFlags;
const QString kCodCotacao = QStringLiteral("CodCotacao");
const QString kPriceFormat = QStringLiteral("#0.00");

FieldDef field(const char *name, FieldType type, int size, bool required, unsigned flags,
               FieldKind kind = FieldKind::Data, const QString &displayFormat = {})
{
    FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.size = size;
    def.required = required;
    def.kind = kind;
    def.providerFlags = flags;
    def.displayFormat = displayFormat;
    return def;
}

} // namespace

void defineCotacao(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.clearFields();
    cds.addField(field("CODCOTACAO", FieldType::Integer, 0, true, kKey));
    cds.addField(field("CODPRO", FieldType::Integer, 0, true, kKey));
    cds.addField(field("QTD", FieldType::Integer, 0, true, kUpdate));
    cds.addField(field("PRECO", FieldType::Float, 0, true, kUpdate, FieldKind::Data, kPriceFormat));
    cds.addField(field("OBSERVACAO", FieldType::Text, 200, false, kUpdate));
    cds.addField(field("CODPROFABR", FieldType::Text, 20, false, kNone));
    cds.addField(field("DESCDESCPRO", FieldType::Text, 40, false, kNone));
    cds.addField(field("DESFABR", FieldType::Text, 40, false, kNone));
    cds.addField(field("CNA", FieldType::Text, 20, false, kNone));
    cds.addField(field("CodPedCompra", FieldType::Integer, 0, false, kNone, FieldKind::Internal));
    cds.addField(field("Colocacao", FieldType::Text, 3, false, kNone, FieldKind::Internal));
    cds.setProvider(provider, QString::fromLatin1(kDspCotacaoFornecedorProd));
    cds.setParam(kCodCotacao, 0);
}

// No stored fields: the provider's columns (CODCOTACAO, CODPRO, CODSIM, DESFABR) become them.
void defineCotacaoSim(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.setProvider(provider, QString::fromLatin1(kDspConsultas));
}

void defineCotacaoOferta(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.clearFields();
    cds.addField(field("CODCOTACAO", FieldType::Integer, 0, true, kKey));
    cds.addField(field("CODPRO", FieldType::Integer, 0, true, kKey));
    cds.addField(field("CODOFERTA", FieldType::Integer, 0, true, kKey));
    cds.addField(field("CODPROFABR", FieldType::Text, 20, true, kUpdate));
    cds.addField(field("FABRICANTE", FieldType::Text, 40, true, kUpdate));
    cds.addField(field("VALOR", FieldType::Float, 0, true, kUpdate, FieldKind::Data, kPriceFormat));
    cds.addField(field("ESTOQUE", FieldType::Float, 0, false, kUpdate));
    cds.setProvider(provider, QString::fromLatin1(kDspCotacaoOferta));
    cds.setParam(kCodCotacao, QVariant()); // set to the quotation code before opening
}

// Read only: the ranking rows (CODFOR, CODPRO, PRECO) come with the provider's answer.
void defineClassificacao(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.setProvider(provider, QString::fromLatin1(kDspConsultas));
}

} // namespace cotacao::app::datasets
