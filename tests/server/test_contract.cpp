// Every field the program's datasets declare from the contract must match, in name, type, size
// and required flag, the column the server's provider returns for it, on both engines; and the
// columns must fit the tables the server keeps them in.

#include "ServerTestSupport.h"

#include "protocol/Contract.h"

using namespace servertest;
namespace protocol = cotacao::protocol;
using cotacao::data::DataPacket;
using cotacao::data::FieldDef;

namespace {

const char *typeName(cotacao::data::FieldType type)
{
    switch (type) {
    case cotacao::data::FieldType::Integer:
        return "integer";
    case cotacao::data::FieldType::Float:
        return "float";
    case cotacao::data::FieldType::Text:
        break;
    }
    return "text";
}

QString describe(const FieldDef &field)
{
    return QStringLiteral("%1 %2 %3%4")
        .arg(field.name, QLatin1String(typeName(field.type)))
        .arg(field.size)
        .arg(field.required ? QStringLiteral(" required") : QString());
}

// One line per declared field that the reply lacks or types otherwise; empty when all match.
// Names match without regard to case, as a dataset matches a packet's columns to its fields.
QStringList mismatches(const QList<FieldDef> &declared, const DataPacket &reply)
{
    QStringList found;
    for (const FieldDef &field : declared) {
        const int index = columnIndex(reply, field.name);
        if (index < 0) {
            found.append(QStringLiteral("%1: not in the reply").arg(field.name));
            continue;
        }
        const FieldDef &column = reply.fields.at(index);
        // Sizes only bound texts; the server sends none for numbers.
        const bool sameSize = field.type != cotacao::data::FieldType::Text || column.size == field.size;
        if (column.type != field.type || !sameSize || column.required != field.required)
            found.append(QStringLiteral("declared %1, returned %2").arg(describe(field), describe(column)));
    }
    return found;
}

} // namespace

class ContractTest final : public QObject
{
    Q_OBJECT

private slots:
    void datasetFieldsMatchTheReplies_data();
    void datasetFieldsMatchTheReplies();
    void columnsMatchTheTablesThatStoreThem_data();
    void columnsMatchTheTablesThatStoreThem();
};

void ContractTest::datasetFieldsMatchTheReplies_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

void ContractTest::datasetFieldsMatchTheReplies()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{engine});
    const auto connection = connectTo(server);
    struct Reply
    {
        const char *dataSet;
        QList<FieldDef> declared;
        DataPacket packet;
    };
    const QList<Reply> replies{
        {"cdsCotacao", protocol::fieldDefsOf(protocol::itemColumns()),
         records(*connection, QString::fromLatin1(protocol::kDspCotacaoFornecedorProd), 9002)},
        {"cdsCotacaoOferta", protocol::fieldDefsOf(protocol::offerDataSetColumns()),
         records(*connection, QString::fromLatin1(protocol::kDspCotacaoOferta), 9002)},
        {"cdsCotacaoSim", protocol::fieldDefsOf(protocol::similarColumns()),
         consulta(*connection, protocol::similarProductsQuery(9002))},
    };
    for (const Reply &reply : replies) {
        // Rows, so that a column typed from its values (an engine without declared types) is typed.
        QVERIFY2(!reply.packet.rows.isEmpty(), reply.dataSet);
        QCOMPARE(reply.packet.fields.size(), reply.declared.size());
        const QStringList found = mismatches(reply.declared, reply.packet);
        QVERIFY2(found.isEmpty(), qPrintable(QLatin1String(reply.dataSet) + QLatin1String(": ") + found.join(u"; ")));
    }
}

void ContractTest::columnsMatchTheTablesThatStoreThem_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

// A text the program lets through but the table cannot hold would be refused at the save; the
// columns' types and sizes are those of the tables behind them. The command text reads the
// table's column as the engine declares it (dspConsultas marks nothing required).
void ContractTest::columnsMatchTheTablesThatStoreThem()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{engine});
    const auto connection = connectTo(server);
    struct Stored
    {
        protocol::Column column;
        const char *table;
    };
    const QList<Stored> stored{
        {protocol::item::CodCotacao, "CotacaoFornecedorProd"},
        {protocol::item::CodPro, "CotacaoFornecedorProd"},
        {protocol::item::Qtd, "CotacaoFornecedorProd"},
        {protocol::item::Preco, "CotacaoFornecedorProd"},
        {protocol::item::Observacao, "CotacaoFornecedorProd"},
        {protocol::item::CodProFabr, "Produtos"},
        {protocol::item::DescDescPro, "DescProd"},
        {protocol::item::DesFabr, "Fabricantes"},
        {protocol::item::Cna, "Produtos"},
        {protocol::offer::CodOferta, "CotacaoOferta"},
        {protocol::offer::CodProFabr, "CotacaoOferta"},
        {protocol::offer::Fabricante, "CotacaoOferta"},
        {protocol::offer::Valor, "CotacaoOferta"},
        {protocol::offer::Estoque, "CotacaoOferta"},
        {protocol::similar::CodSim, "Similares"},
    };
    QStringList found;
    for (const Stored &entry : stored) {
        FieldDef declared = protocol::fieldDefOf(entry.column);
        declared.required = false;
        const QString text = QStringLiteral("Select %1 From %2").arg(declared.name, QLatin1String(entry.table));
        found += mismatches({declared}, consulta(*connection, text));
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u"; ")));
}

QTEST_GUILESS_MAIN(ContractTest)
#include "test_contract.moc"
