// The command texts the program sends to dspConsultas, from the program's own builders, must
// run on both engines and give the columns the program reads (by name, in any case).

#include "PriceHistorySeed.h"
#include "ServerTestSupport.h"

#include "data/Senha.h"
#include "protocol/Contract.h"

using namespace servertest;
using cotacao::data::FieldType;
namespace protocol = cotacao::protocol;

namespace {

// Finds the column by name, so the checks on values do not depend on column order. The row must
// exist, since QList::at() only asserts its index.
QVariant cell(const cotacao::data::DataPacket &packet, int row, const char *column)
{
    return packet.rows.at(row).at(columnIndex(packet, QLatin1String(column)));
}

// Both listing builders must give these names in this order, so the program can read either answer
// the same way.
const QStringList kListingColumns{QStringLiteral("CODEMPRESA"), QStringLiteral("EMPRESA"), QStringLiteral("CODPEDCOMPRA"),
                                  QStringLiteral("CODCOTACAO"), QStringLiteral("STATUS"),  QStringLiteral("OBSERVACAO"),
                                  QStringLiteral("SENHA"),      QStringLiteral("CODFOR"),  QStringLiteral("LISTACOMPRA")};

} // namespace

// Each test starts a server, sends the text of a protocol builder through consulta(), and checks
// the columns first and then the rows. Expected numbers, such as 13 order lines or 9 items, come
// from the demo data plus the rows a test adds through options.sql, and change with them. Every
// test runs once per engine row, so an expectation must hold on both engines.
class CommandTextsTest final : public QObject
{
    Q_OBJECT

private slots:
    void companyName_data() { engines(); }
    void companyName();
    void singleCompanyListing_data() { engines(); }
    void singleCompanyListing();
    void multiCompanyListing_data() { engines(); }
    void multiCompanyListing();
    void itemCount_data() { engines(); }
    void itemCount();
    void itemProgress_data() { engines(); }
    void itemProgress();
    void sourceRows_data() { engines(); }
    void sourceRows();
    void similarProducts_data() { engines(); }
    void similarProducts();
    void placement_data() { engines(); }
    void placement();
    void priceHistory_data() { engines(); }
    void priceHistory();

private:
    // The one source of rows for all the _data slots; the column name must match the QFETCH in the
    // tests. It stays outside the slots section, or QtTest would run it as a test.
    static void engines()
    {
        QTest::addColumn<Engine>("engine");
        addEngineRows();
    }
};

void CommandTextsTest::companyName()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    const cotacao::data::DataPacket answer = consulta(*connection, protocol::companyQuery());
    QCOMPARE(columnNames(answer), QStringList{QStringLiteral("EMPRESA")});
    QCOMPARE(answer.fields.first().type, FieldType::Text);
    // The size is the column's, not that of the value, which has 25 characters.
    QCOMPARE(answer.fields.first().size, 50);
    QCOMPARE(answer.rows, (QList<QVariantList>{{QStringLiteral("Auto Peças Sant'Ana Ltda.")}}));
}

void CommandTextsTest::singleCompanyListing()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    // The company name has an apostrophe, which must get through the builder's text without
    // breaking the command.
    const cotacao::data::DataPacket listing = consulta(
        *connection,
        protocol::singleCompanyListing(QStringLiteral("Auto Peças Sant'Ana Ltda."), ServerFixture::demoCnpj()));
    QCOMPARE(columnNames(listing), kListingColumns);
    QCOMPARE(listing.rows.size(), 3); // 9001 and 9002 from orders, 9003 from the list; 9004 is closed
    // Maps quotation code to row number, so the checks below do not rely on the order of the
    // listing. QMap keeps its keys sorted, and three rows giving three keys also shows that no
    // quotation is listed twice.
    QMap<int, int> rowOf;
    for (int r = 0; r < listing.rows.size(); ++r) {
        QCOMPARE(cell(listing, r, "CODEMPRESA").toInt(), 1);
        QCOMPARE(cell(listing, r, "EMPRESA").toString(), QStringLiteral("Auto Peças Sant'Ana Ltda."));
        // SENHA comes back in the form CodificarSenha() gives, not as the password is typed.
        QCOMPARE(cell(listing, r, "SENHA").toString(), cotacao::CodificarSenha(ServerFixture::demoPassword()));
        QCOMPARE(cell(listing, r, "CODFOR").toInt(), 1);
        QCOMPARE(cell(listing, r, "STATUS").toInt(), 0);
        rowOf.insert(cell(listing, r, "CODCOTACAO").toInt(), r);
    }
    QCOMPARE(rowOf.keys(), (QList<int>{9001, 9002, 9003}));
    QCOMPARE(cell(listing, rowOf[9001], "LISTACOMPRA").toString(), QStringLiteral("N"));
    QCOMPARE(cell(listing, rowOf[9001], "CODPEDCOMPRA").toInt(), 1001);
    QCOMPARE(cell(listing, rowOf[9001], "OBSERVACAO").toString(),
             QStringLiteral("Reposição mensal de estoque - entrega em até 5 dias úteis"));
    // LISTACOMPRA tells what CODPEDCOMPRA refers to: with N it is an order's number, as 1001 for
    // quotation 9001, and with S a purchase list's, here 501.
    QCOMPARE(cell(listing, rowOf[9003], "LISTACOMPRA").toString(), QStringLiteral("S"));
    QCOMPARE(cell(listing, rowOf[9003], "CODPEDCOMPRA").toInt(), 501);
    // A missing note must arrive as null, not as an empty text.
    QVERIFY(cell(listing, rowOf[9003], "OBSERVACAO").isNull());
    QCOMPARE(listing.fields.at(columnIndex(listing, QStringLiteral("CODCOTACAO"))).type, FieldType::Integer);
}

void CommandTextsTest::multiCompanyListing()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    ServerFixture::Options options{.engine = engine};
    // Adds a second company with an order and an open quotation, 9501, for the same supplier. The
    // rows go in so that each one's references exist already.
    options.sql = {
        QStringLiteral("INSERT INTO Config (CodEmpresa, Empresa) VALUES (2, 'Filial Norte')"),
        QStringLiteral("INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES (2001, 2, 'Filial')"),
        QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status) "
                       "VALUES (9501, 1, 2, 2001, NULL, 0)")};
    SERVERTEST_START(server, options);
    const auto connection = connectTo(server);
    const cotacao::data::DataPacket listing = consulta(*connection,
                                                       protocol::multiCompanyListing(ServerFixture::demoCnpj()));
    QCOMPARE(columnNames(listing), kListingColumns);
    // The three open quotations of company 1 and the new 9501: this builder takes no company name
    // and must not leave either company out.
    QCOMPARE(listing.rows.size(), 4);
    for (int r = 0; r < listing.rows.size(); ++r) {
        const int codCotacao = cell(listing, r, "CODCOTACAO").toInt();
        // Each row must carry its own quotation's company; a join on the wrong key would show
        // company 1 for 9501 or the reverse.
        QCOMPARE(cell(listing, r, "CODEMPRESA").toInt(), codCotacao == 9501 ? 2 : 1);
        QCOMPARE(cell(listing, r, "EMPRESA").toString(),
                 codCotacao == 9501 ? QStringLiteral("Filial Norte") : QStringLiteral("Auto Peças Sant'Ana Ltda."));
    }
}

void CommandTextsTest::itemCount()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    // 9001 has no items and must still give one row holding 0, since the code below, like any
    // reader of a count, takes the first row without asking whether there is one.
    for (const auto &[code, count] : QList<std::pair<int, int>>{{9002, 9}, {9001, 0}}) {
        const cotacao::data::DataPacket answer = consulta(*connection, protocol::itemCountQuery(code));
        QCOMPARE(columnNames(answer), QStringList{QStringLiteral("CONT")});
        QCOMPARE(answer.fields.first().type, FieldType::Integer);
        QCOMPARE(answer.rows.first().first().toInt(), count);
    }
}

// Only the supplier's open quotations that have items: a closed one and another supplier's stay
// out; a null or zero price is not answered.
void CommandTextsTest::itemProgress()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    ServerFixture::Options options{.engine = engine};
    // 9601 is the case to count; 9602 is closed and 9603 belongs to supplier 2, so neither may
    // show up, although both have a priced item.
    options.sql = {
        QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status) "
                       "VALUES (9601, 1, 1, 1001, NULL, 0), (9602, 1, 1, 1001, NULL, 1), (9603, 2, 1, 1001, NULL, 0)"),
        QStringLiteral("INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco) VALUES (9601, 103, 1, 0), "
                       "(9601, 106, 1, 2.5), (9601, 111, 1, NULL), (9601, 133, 1, 0.01), (9602, 103, 1, 5), "
                       "(9603, 103, 1, 5)")};
    SERVERTEST_START(server, options);
    const auto connection = connectTo(server);
    const cotacao::data::DataPacket progress = consulta(*connection, protocol::itemProgressQuery(1));
    QCOMPARE(columnNames(progress),
             (QStringList{QStringLiteral("CODCOTACAO"), QStringLiteral("ITENS"), QStringLiteral("RESPONDIDOS")}));
    QMap<int, std::pair<int, int>> found;
    // Quotation code to the pair of ITENS and RESPONDIDOS, which again makes the check independent
    // of row order.
    for (int r = 0; r < progress.rows.size(); ++r)
        found.insert(cell(progress, r, "CODCOTACAO").toInt(),
                     {cell(progress, r, "ITENS").toInt(), cell(progress, r, "RESPONDIDOS").toInt()});
    QCOMPARE(found.keys(), (QList<int>{9002, 9601})); // 9001 and 9003 have no items yet
    // Four items priced 0, 2.5, null and 0.01: only 2.5 and 0.01 are answers, so 4 and 2.
    QCOMPARE(found.value(9601), std::make_pair(4, 2));
    // Only the number of items is fixed for 9002; how many of them are answered is left open.
    QCOMPARE(found.value(9002).first, 9);
    // Columns 1 and 2 are the two counts, which must be typed as integers whatever the engine
    // gives for an aggregate.
    for (int column = 1; column < 3; ++column)
        QCOMPARE(progress.fields.at(column).type, FieldType::Integer);
}

void CommandTextsTest::sourceRows()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    // The order and the list builder must give the same columns, so one reader can fill a
    // quotation from either.
    const QStringList columns{QStringLiteral("CODCOTACAO"), QStringLiteral("OBSERVACAO"), QStringLiteral("CODPRO"),
                              QStringLiteral("QTDE"),       QStringLiteral("CODPROFABR"), QStringLiteral("DESCDESCPRO"),
                              QStringLiteral("DESFABR")};

    const cotacao::data::DataPacket order = consulta(*connection, protocol::purchaseOrderSource(9001));
    QCOMPARE(columnNames(order), columns);
    QCOMPARE(order.rows.size(), 13); // the order's 14 lines but the one not to be quoted
    // The sum checks the quantities without naming each line: 13 lines that add up to 126. Product
    // 121 is the line not to be quoted, so finding it means the filter is lost.
    int total = 0;
    for (int r = 0; r < order.rows.size(); ++r) {
        QVERIFY(cell(order, r, "CODPRO").toInt() != 121);
        total += cell(order, r, "QTDE").toInt();
    }
    QCOMPARE(total, 126);

    const cotacao::data::DataPacket list = consulta(*connection, protocol::purchaseListSource(9003));
    QCOMPARE(columnNames(list), columns);
    QCOMPARE(list.rows.size(), 8);
    // An engine may give a computed quantity another numeric type, so the type is checked for the
    // list as well as the values for the order.
    QCOMPARE(list.fields.at(columnIndex(list, QStringLiteral("QTDE"))).type, FieldType::Integer);
}

void CommandTextsTest::similarProducts()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    const cotacao::data::DataPacket similar = consulta(*connection, protocol::similarProductsQuery(9002));
    QCOMPARE(columnNames(similar), (QStringList{QStringLiteral("CODCOTACAO"), QStringLiteral("CODPRO"),
                                                QStringLiteral("CODSIM"), QStringLiteral("DESFABR")}));
    // Each row becomes one text, such as 103:PSL315, and the list is sorted, because the order of
    // the answer is not part of what is checked.
    QStringList found;
    for (int r = 0; r < similar.rows.size(); ++r)
        found.append(cell(similar, r, "CODPRO").toString() + QLatin1Char(':') + cell(similar, r, "CODSIM").toString());
    found.sort();
    // Must be written in sorted order to match. Product 103 has two similar codes and so two rows,
    // which shows that the query does not stop at the first one.
    QCOMPARE(found,
             (QStringList{QStringLiteral("103:PSL315"), QStringLiteral("103:W712/83"), QStringLiteral("106:WK730/1"),
                          QStringLiteral("111:BD5510"), QStringLiteral("133:JBA1256"), QStringLiteral("139:RM-8031")}));
}

void CommandTextsTest::placement()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    const auto connection = connectTo(server);
    // One purchase of each kind: 501 is the list behind quotation 9003, so the same builder has to
    // serve orders and lists.
    for (const QString &purchase : {QStringLiteral("1002"), QStringLiteral("501")}) {
        const cotacao::data::DataPacket ranking = consulta(*connection, protocol::placementQuery(purchase));
        QCOMPARE(columnNames(ranking),
                 (QStringList{QStringLiteral("CODFOR"), QStringLiteral("CODPRO"), QStringLiteral("PRECO")}));
        QCOMPARE(ranking.fields.at(2).type, FieldType::Float);
        QVERIFY(ranking.rows.size() > 10);
        QSet<int> suppliers;
        for (int r = 0; r < ranking.rows.size(); ++r) {
            QVERIFY(cell(ranking, r, "PRECO").toDouble() > 0);
            suppliers.insert(cell(ranking, r, "CODFOR").toInt());
            // The first row has no row before it to compare with; its price and supplier have been
            // checked by then.
            if (r == 0)
                continue;
            const int product = cell(ranking, r, "CODPRO").toInt();
            const int previous = cell(ranking, r - 1, "CODPRO").toInt();
            // Products ascend, and prices ascend within a product. Going from product 103 at 10 to
            // 103 at 10 or to 106 at 5 is in order, while 103 at 10 followed by 103 at 9 is not.
            QVERIFY(product > previous
                    || (product == previous
                        && cell(ranking, r, "PRECO").toDouble() >= cell(ranking, r - 1, "PRECO").toDouble()));
        }
        // A ranking needs the other suppliers' prices too, not only those of the one who is
        // connected.
        QVERIFY(suppliers.size() >= 3);
        if (purchase == QLatin1String("1002"))
            QVERIFY(suppliers.contains(1)); // the demo supplier's prices typed already
    }
}

// Open and closed quotations count, another company's do not, nor a price of 0, nor a product
// the open quotation lacks; equal prices are not merged, the earlier quotation ranking first.
void CommandTextsTest::priceHistory()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    ServerFixture::Options options{.engine = engine};
    // The seed and kHistoryQuotation come from the same header and belong together: the expected
    // rows below hold only for that data.
    options.sql = cotacao::testsupport::priceHistorySeed();
    SERVERTEST_START(server, options);
    const auto connection = connectTo(server);
    const cotacao::data::DataPacket history = consulta(
        *connection, protocol::priceHistoryQuery(cotacao::testsupport::kHistoryQuotation));
    QCOMPARE(columnNames(history),
             (QStringList{QStringLiteral("CODCOTACAO"), QStringLiteral("CODPRO"), QStringLiteral("PRECO"),
                          QStringLiteral("OBSERVACAO"), QStringLiteral("COLOCACAO"), QStringLiteral("FORNECEDORES")}));
    const QList<FieldType> types{FieldType::Integer, FieldType::Integer, FieldType::Float,
                                 FieldType::Text,    FieldType::Integer, FieldType::Integer};
    // Types are checked by position, so this list must keep the order of the column names above.
    for (int c = 0; c < types.size(); ++c)
        QCOMPARE(history.fields.at(c).type, types.at(c));
    QList<QVariantList> rows;
    // Numbers are brought to int and double, so the comparison does not hang on the numeric type
    // an engine's answer carries. The note is left as it came, because toString() would turn a
    // null into an empty string.
    for (const QVariantList &row : history.rows)
        rows.append(
            {row.at(0).toInt(), row.at(1).toInt(), row.at(2).toDouble(), row.at(3), row.at(4).toInt(), row.at(5).toInt()});
    const QVariant none;
    // The order counts here: by product, and within a product the higher quotation code first, as
    // 9602 before 9601 for 951. Quotation 9601 gives COLOCACAO 2 and FORNECEDORES 3 for both
    // products, and 9610, with a single supplier for 952, gives 1 and 1.
    QCOMPARE(rows, (QList<QVariantList>{
                       {9602, 951, 12.0, QStringLiteral("Frete incluso"), 2, 2},
                       {9601, 951, 10.0, none, 2, 3},
                       {9610, 952, 7.5, none, 1, 1},
                       {9601, 952, 8.0, QStringLiteral("Caixa com 10"), 2, 3},
                   }));
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(CommandTextsTest)
#include "test_commandtexts.moc"
