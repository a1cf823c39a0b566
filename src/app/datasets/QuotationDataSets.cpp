#include "QuotationDataSets.h"

#include "data/ClientDataSet.h"
#include "protocol/Contract.h"

#include <QHash>

#include <memory>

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

FieldDef historyField(const char *name, FieldType type, int size = 0)
{
    FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.size = size;
    def.providerFlags = data::NoFlags;
    return def;
}

// "2º de 5": the place among how many positive prices. The history repeats a few such pairs over
// thousands of rows, so each text is built once and then shared by every row that shows it.
class PlacementTexts final
{
public:
    QString textOf(const QVariant &place, const QVariant &prices)
    {
        const int placeNumber = place.toInt();
        const int priceCount = prices.toInt();
        const quint64 key = (quint64(quint32(placeNumber)) << 32) | quint32(priceCount);
        auto text = m_texts.constFind(key);
        if (text == m_texts.constEnd())
            text = m_texts.insert(key, built(placeNumber, priceCount));
        return *text;
    }

private:
    static QString built(int placeNumber, int priceCount)
    {
        constexpr char16_t kOrdinal = u'\u00BA'; // º
        return QString::number(placeNumber) + QChar(kOrdinal) + QStringLiteral(" de ") + QString::number(priceCount);
    }

    QHash<quint64, QString> m_texts;
};

} // namespace

void defineCotacao(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.clearFields();
    addColumns(cds, protocol::itemColumns(), protocol::item::Preco.name);
    cds.addField(internalField("CodPedCompra", FieldType::Integer, 0));
    cds.addField(internalField("Colocacao", FieldType::Text, 3));
    FieldDef ultimoPreco = internalField("UltimoPreco", FieldType::Float, 0);
    ultimoPreco.displayFormat = kPriceFormat;
    cds.addField(ultimoPreco);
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

void defineHistorico(data::ClientDataSet &cds, data::DataProvider *provider)
{
    cds.clearFields();
    cds.addField(historyField("CODCOTACAO", FieldType::Integer));
    cds.addField(historyField("CODPRO", FieldType::Integer));
    FieldDef preco = historyField("PRECO", FieldType::Float);
    preco.displayFormat = kPriceFormat;
    cds.addField(preco);
    cds.addField(historyField("OBSERVACAO", FieldType::Text, protocol::item::Observacao.size));
    cds.addField(historyField("COLOCACAO", FieldType::Integer));
    cds.addField(historyField("FORNECEDORES", FieldType::Integer));
    FieldDef posicao = historyField("Posicao", FieldType::Text, 20);
    posicao.kind = FieldKind::Calculated;
    cds.addField(posicao);
    // Looked up once: the handler runs for every row the query returns.
    const int colocacao = cds.fieldIndex(QStringLiteral("COLOCACAO"));
    const int fornecedores = cds.fieldIndex(QStringLiteral("FORNECEDORES"));
    const int posicaoField = cds.fieldIndex(posicao.name);
    const auto texts = std::make_shared<PlacementTexts>();
    cds.onCalcFields = [=](data::ClientDataSet &history) {
        history.setFieldValue(posicaoField, texts->textOf(history.fieldValue(colocacao), history.fieldValue(fornecedores)));
    };
    cds.setProvider(provider, QString::fromLatin1(protocol::kDspConsultas));
}

} // namespace cotacao::app::datasets
