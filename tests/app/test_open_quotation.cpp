// Opening a listed quotation into the main window, against a real cotacao-server: the first
// opening that builds and stores the items, the opening of stored items, a second quotation in
// the same run, how Confirm, Enter and a double click reach it, and that the search hands back
// only through its receiver.
#include "SearchFixture.h"

#include "app/datasets/QuotationDataSets.h"
#include "app/db/DBGrid.h"
#include "protocol/Contract.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QLabel>
#include <QPointer>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;
using Engine = ServerFixture::Engine;

// QTest stores every value of a data column in a QVariant, so this nested enum has to be known to
// the meta type system before addColumn<Engine> and QFETCH can carry it.
Q_DECLARE_METATYPE(cotacao::testsupport::ServerFixture::Engine)

using ProductQuantities = QMap<int, int>; // CODPRO -> QTD

namespace {

// The panel text after a completed opening: a fixed prefix before the company name. The receiver
// test at the end gets the bare name through its callback, so the prefix is the main window's
// part.
const QString kEmpresaPanel = QStringLiteral("COTAÇÃO PARA: Auto Peças Sant'Ana Ltda.");

// The query whose answer decides the way of the opening. With no stored items the source is read
// and items are built; with stored items they are loaded through dspCotacaoFornecedorProd. The
// text is compared character by character with the server's record, so spacing and letter case
// count.
QString countText(int code)
{
    return QStringLiteral("Select Count(CodCotacao) As Cont From CotacaoFornecedorProd Where CodCotacao = %1").arg(code);
}

// Source rows of a quotation made from a purchase order. Lines whose Cotar is not 'S' drop out
// here, in the query, before the quantities are added up. CodPro is the third column, which is why
// the first opening test reads row.at(2).
QString orderSourceText(int code)
{
    return QStringLiteral("Select C.CodCotacao, C.Observacao, PI.CodPro, PI.Qtde, P.CodProFabr, D.DescDescPro, F.DesFabr "
                          "From CotacaoFornecedor C Left Join CotacaoFornecedorProd CP On C.CodCotacao = CP.CodCotacao "
                          "Inner Join PedidodeCompraItens PI on C.CodPedCompra = PI.CodPedCompra Inner Join Produtos P "
                          "On PI.CodPro = P.CodPro Inner Join Fabricantes F On P.CodFabr = F.CodFabr Inner Join DescProd D "
                          "On P.CodDescPro = D.CodDescPro Where Cotar = 'S' And C.CodCotacao = %1")
        .arg(code);
}

// Source rows of a quotation made from a purchase list, joined through CodPub instead of
// CodPedCompra and without the Cotar condition. Qtd is renamed to Qtde so that both sources give
// the same column names.
QString listSourceText(int code)
{
    return QStringLiteral(
               "Select C.CodCotacao, C.Observacao, PI.CodPro, PI.Qtd Qtde, P.CodProFabr, D.DescDescPro, F.DesFabr "
               "From CotacaoFornecedor C Left Join CotacaoFornecedorProd CP On C.CodCotacao = CP.CodCotacao "
               "Inner Join ListaCompras PI on C.CodPub = PI.CodPub Inner Join Produtos P On PI.CodPro = P.CodPro "
               "Inner Join Fabricantes F On P.CodFabr = F.CodFabr Inner Join DescProd D On P.CodDescPro = "
               "D.CodDescPro Where C.CodCotacao = %1")
        .arg(code);
}

// The query joins the stored items of the quotation, so it finds similar products only for items
// already on the server. That is why a first opening has to send its inserts before this read.
QString similarText(int code)
{
    return QStringLiteral("Select CF.CodCotacao, S.CodPro, S.CodSim, F.DesFabr From Similares S Inner Join Produtos P on "
                          "S.CodPro = P.CodPro Inner Join Fabricantes F on S.CodFabr = F.CodFabr Inner Join "
                          "CotacaoFornecedorProd CF On S.CodPro = CF.CodPro Where S.Cotar = 'S' And P.GrupoSim = "
                          "S.GrupoSim And CF.CodCotacao = %1")
        .arg(code);
}

// Every row, also those a side panel's filter hides.
QList<QVariantList> allRowsOf(data::ClientDataSet &dataSet, const QStringList &fields)
{
    // The filter state is remembered and put back, so that a check made through this helper leaves
    // the dataset filtered as the window had it.
    const bool filtered = dataSet.filtered();
    dataSet.setFiltered(false);
    QList<QVariantList> rows = rowsOf(dataSet, fields);
    dataSet.setFiltered(filtered);
    // Sorted by the first field as a number, then by the second as text, so that expected lists do
    // not depend on the order of the rows in the dataset. Rows that tie on the first field are
    // compared by the second, so such calls must name at least two fields.
    std::sort(rows.begin(), rows.end(), [](const QVariantList &a, const QVariantList &b) {
        return a.first().toInt() != b.first().toInt() ? a.first().toInt() < b.first().toInt()
                                                      : a.at(1).toString() < b.at(1).toString();
    });
    return rows;
}

// Expects CODPRO and QTD as the first two fields. A product that comes twice keeps its last
// quantity, they are not added: rows of 2 and 3 for product 901 give 3, so lines left unmerged do
// not pass for an item of 5.
ProductQuantities quantitiesOf(const QList<QVariantList> &rows)
{
    ProductQuantities quantities;
    for (const QVariantList &row : rows)
        quantities.insert(row.at(0).toInt(), row.at(1).toInt());
    return quantities;
}

// Requests of the last session the server saw.
QList<ServerRequest> lastSession(const ServerFixture &server)
{
    // The newest request names the session to keep, and all the requests of other sessions are
    // removed. With nothing logged the list is returned empty.
    QList<ServerRequest> requests = serverRequests(server);
    const int session = requests.isEmpty() ? 0 : requests.last().session;
    requests.removeIf([session](const ServerRequest &r) { return r.session != session; });
    return requests;
}

// One line per request in the form "op provider [params] text". Without parameters the brackets
// stay empty, and without a text the line ends in a space, which the expected strings must keep.
// The four values go in with a single arg call, so a percent sign inside an SQL text is not taken
// for a place marker.
QStringList describe(const QList<ServerRequest> &requests)
{
    QStringList lines;
    for (const ServerRequest &r : requests)
        lines.append(QStringLiteral("%1 %2 [%3] %4").arg(r.op, r.provider, r.params, r.text));
    return lines;
}

} // namespace

// Each test starts its own server and reaches the program through m_env, which init() makes new
// and cleanup() destroys. QTest runs both around every data row too, so no window, dataset or
// server directory is carried from one row to the next.
class TestOpenQuotation final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // QTest pairs a slot ending in _data with the test of the same name: it runs first and the
    // test is then repeated once for each row it added.
    void firstOpeningBuildsAndStoresTheItems_data();
    void firstOpeningBuildsAndStoresTheItems();
    void sourceWithoutRowsGivesAnEmptyQuotation();
    void largeFirstOpeningIsStoredInParts();
    void secondOpeningLoadsAsStoredAndSendsNothing_data();
    void secondOpeningLoadsAsStoredAndSendsNothing();
    void secondQuotationReplacesTheFirst_data();
    void secondQuotationReplacesTheFirst();
    void enterAndDoubleClickOpenTheCurrentRow_data();
    void enterAndDoubleClickOpenTheCurrentRow();
    void theSearchHandsBackThroughItsReceiverOnly();

private:
    // The statements in sql run after the common seed, so they can build on its rows. The result
    // is false when the server did not start, and callers check it before opening anything.
    bool startServer(ServerFixture &server, Engine engine = Engine::Sqlite, const QStringList &sql = {});
    void open(int codCotacao);
    void watchFirstItem();

    std::unique_ptr<SearchEnvironment> m_env;
    // After-scroll runs of the main window's items: the current CODPRO, and whether the
    // controls were live at that moment.
    QList<std::pair<int, bool>> m_scrolls;
    bool m_busyAtMessages = false;
};

void TestOpenQuotation::init()
{
    m_env = std::make_unique<SearchEnvironment>();
    m_scrolls.clear();
    m_busyAtMessages = false;
    m_env->messages().onShow = [this](const ShownMessage &) {
        m_busyAtMessages = m_busyAtMessages || QGuiApplication::overrideCursor();
    };
    // Has to come after the environment is made, because it wraps a handler of the main window
    // that the environment owns.
    watchFirstItem();
}

void TestOpenQuotation::cleanup()
{
    // The windows are destroyed before the cursor is checked, so a busy cursor still set after
    // they are gone fails the test that left it.
    m_env.reset();
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestOpenQuotation::watchFirstItem()
{
    // The handler is copied and called from the wrapper, so the window goes on working as usual
    // while the test listens. The entry is recorded before the original runs and therefore shows
    // the product and the control state that the handler met.
    data::ClientDataSet &items = m_env->window->cdsCotacao;
    const data::ClientDataSet::Handler original = items.afterScroll;
    QVERIFY(original);
    items.afterScroll = [this, original](data::ClientDataSet &dataSet) {
        m_scrolls.append({dataSet.value(QStringLiteral("CODPRO")).toInt(), !dataSet.controlsDisabled()});
        original(dataSet);
    };
}

bool TestOpenQuotation::startServer(ServerFixture &server, Engine engine, const QStringList &sql)
{
    if (!server.start(searchServerOptions(quotationSeed() + sql, engine)))
        qWarning("%s", qPrintable(server.error()));
    // The search finds its server through this directory, so it is written only once the server
    // runs and its client entry can be made.
    if (server.isRunning())
        m_env->clients.writeDirectory({clientOf(server)});
    return server.isRunning();
}

// A whole search: connect, choose the listed quotation, Confirm.
void TestOpenQuotation::open(int codCotacao)
{
    bool found = false;
    // Minus one is neither Accepted nor Rejected, so a search whose callback did not run cannot be
    // taken for a finished one. The result is copied inside the callback, while the search window
    // still exists.
    int result = -1;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        found = confirmQuotation(search, codCotacao);
        result = search.result();
    });
    // Checked after the callback, because a failed QVERIFY returns just from the function it
    // stands in. For the same reason a failure here leaves open() alone: the calling test is
    // marked as failed but continues.
    QVERIFY2(found, qPrintable(QStringLiteral("quotation %1 not listed").arg(codCotacao)));
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(frmPesquisaCotacao, nullptr);
}

void TestOpenQuotation::firstOpeningBuildsAndStoresTheItems_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<int>("codCotacao");
    QTest::addColumn<int>("codPedCompra");
    QTest::addColumn<bool>("fromList");
    QTest::addColumn<ProductQuantities>("items");
    QTest::addColumn<QList<QVariantList>>("similars");

    // Written in the order allRowsOf sorts by: product first, then the code of the similar
    // product. Products such as 902 that have no similar ones simply do not appear.
    const QList<QVariantList> order{{901, QStringLiteral("S-901-A"), QStringLiteral("Fábrica Dois")},
                                    {901, QStringLiteral("S-901-B"), QStringLiteral("Fábrica Um")}};
    const QList<QVariantList> list{{906, QStringLiteral("S-906-A"), QStringLiteral("Fábrica Um")}};
    for (Engine engine : {Engine::Sqlite, Engine::Postgres}) {
        const char *name = engine == Engine::Sqlite ? "sqlite" : "postgres";
        // Lines not to be quoted drop out; two and three lines of one product add up.
        QTest::addRow("%s: purchase order", name)
            << engine << 8001 << 7001 << false << ProductQuantities{{901, 5}, {902, 7}, {904, 7}, {905, 7}} << order;
        QTest::addRow("%s: purchase list", name)
            << engine << 8003 << 7500 << true << ProductQuantities{{906, 10}, {902, 5}} << list;
        // The items are keyed by product on the server: the lines of one product make one item
        // even with another product between them.
        QTest::addRow("%s: one product on lines apart", name)
            << engine << 8002 << 7002 << false << ProductQuantities{{901, 5}, {905, 1}} << order;
    }
}

void TestOpenQuotation::firstOpeningBuildsAndStoresTheItems()
{
    QFETCH(Engine, engine);
    QFETCH(int, codCotacao);
    QFETCH(int, codPedCompra);
    QFETCH(bool, fromList);
    QFETCH(ProductQuantities, items);
    QFETCH(QList<QVariantList>, similars);
    // Skipped before a server is started, so a machine without PostgreSQL still runs the SQLite
    // rows.
    if (engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    ServerFixture server;
    QVERIFY(startServer(server, engine));
    const QString source = fromList ? listSourceText(codCotacao) : orderSourceText(codCotacao);
    // The order the engine gives the source rows in: the items come in that order.
    QList<int> arrival;
    // Keeps the first appearance of each product: source rows for 901, 905, 901 leave 901, 905.
    // The query must run before open(), because once items are stored the Left Join in the source
    // text repeats each line once per stored item.
    for (const QVariantList &row : server.query(source))
        if (!arrival.contains(row.at(2).toInt()))
            arrival.append(row.at(2).toInt());

    open(codCotacao);

    TfrmCotacao &window = *m_env->window;
    QVERIFY2(m_env->messages().shown().isEmpty(), qPrintable(m_env->messages().texts().join(u'\n')));
    const QList<ServerRequest> requests = lastSession(server);
    // The complete conversation of a first opening, in order. The text of the listing is taken
    // from the log itself, so for that request only the operation, provider and parameters are
    // compared. The insert count is the number of merged products, not of source lines: 4 for
    // quotation 8001. On a short log value(1) gives an empty request, and the comparison fails
    // instead of reading past the end.
    const QStringList expected{
        QStringLiteral("getRecords dspConsultas [] Select Empresa From Config"),
        QStringLiteral("getRecords dspConsultas [] ") + requests.value(1).text, // the listing
        QStringLiteral("getRecords dspConsultas [] ") + countText(codCotacao),
        QStringLiteral("getRecords dspConsultas [] ") + source,
        QStringLiteral("applyUpdates dspCotacaoFornecedorProd [] %1 change(s): %1 insert, 0 modify, 0 delete")
            .arg(items.size()),
        QStringLiteral("getRecords dspConsultas [] ") + similarText(codCotacao),
        QStringLiteral("getRecords dspCotacaoOferta [CodCotacao=%1] ").arg(codCotacao),
        QStringLiteral("getRecords dspConsultas [] ") + protocol::priceHistoryQuery(codCotacao),
    };
    QCOMPARE(describe(requests), expected);

    // In the main window: the items in arrival order, price 0, no remark, the order's code.
    const QList<QVariantList> shown = rowsOf(window.cdsCotacao,
                                             {u"CODPRO"_s, u"QTD"_s, u"CODCOTACAO"_s, u"PRECO"_s, u"OBSERVACAO"_s,
                                              u"CodPedCompra"_s, u"CODPROFABR"_s, u"DESCDESCPRO"_s, u"DESFABR"_s});
    // Compares products and summed quantities regardless of order; the sequence is checked
    // separately below against arrival.
    QCOMPARE(quantitiesOf(shown), items);
    QList<int> order;
    for (const QVariantList &row : shown) {
        order.append(row.at(0).toInt());
        QCOMPARE(row.at(2).toInt(), codCotacao);
        QCOMPARE(row.at(3).toDouble(), 0.0);
        QVERIFY(row.at(4).isNull());
        QCOMPARE(row.at(5).toInt(), codPedCompra);
        const int codPro = row.at(0).toInt();
        // The names follow from the seed's pattern: product 901 is odd and gives F-901, Produto
        // 901 and Fábrica Um, while 902 gives Fábrica Dois. A join that mixed up products would
        // show here.
        QCOMPARE(row.mid(6), (QVariantList{QStringLiteral("F-%1").arg(codPro), QStringLiteral("Produto %1").arg(codPro),
                                           codPro % 2 ? QStringLiteral("Fábrica Um") : QStringLiteral("Fábrica Dois")}));
    }
    // Also catches a product listed twice, which the map of quantities would fold into one entry.
    QCOMPARE(order, arrival);
    // The items were inserted on this side and then sent, so an empty change log shows that the
    // server's acceptance was merged back. Otherwise they would still count as unsaved and the
    // save button would be enabled.
    QCOMPARE(window.cdsCotacao.changeCount(), 0);
    QVERIFY(!window.btnSalvarCotacao->isEnabled());

    // On the server, as they were sent.
    ProductQuantities stored;
    // Read straight from the database and not through the program's datasets, so this proves what
    // was stored and not merely what is shown.
    for (const QVariantList &row : server.query(QStringLiteral("SELECT CodPro, Qtd, Preco, Observacao FROM "
                                                               "CotacaoFornecedorProd WHERE CodCotacao = %1")
                                                    .arg(codCotacao))) {
        stored.insert(row.at(0).toInt(), row.at(1).toInt());
        QCOMPARE(row.at(2).toDouble(), 0.0);
        QVERIFY(row.at(3).isNull());
    }
    QCOMPARE(stored, items);

    // The similar products of every item, the offers (none yet), the first item current with the
    // after-scroll handler run for it while the controls were live.
    QList<QVariantList> similarRows;
    for (const QVariantList &row :
         allRowsOf(window.cdsCotacaoSim, {u"CODPRO"_s, u"CODSIM"_s, u"DESFABR"_s, u"CODCOTACAO"_s})) {
        // The quotation code is checked on each row and then cut off by mid(0, 3), which leaves
        // the three fields the data rows list.
        QCOMPARE(row.at(3).toInt(), codCotacao);
        similarRows.append(row.mid(0, 3));
    }
    QCOMPARE(similarRows, similars);
    // An open dataset without rows differs from one that was not opened: the active check tells
    // them apart, the size alone would not.
    QVERIFY(window.cdsCotacaoOferta.isActive());
    QCOMPARE(allRowsOf(window.cdsCotacaoOferta, {QStringLiteral("CODPRO")}).size(), 0);
    QCOMPARE(window.cdsCotacao.recNo(), 1);
    QVERIFY(!window.cdsCotacao.controlsDisabled());
    QVERIFY(!m_scrolls.isEmpty());
    // Earlier runs may be recorded from the time the items were built, so only the last one
    // counts. It must be for the first item and with live controls, because that is the state the
    // user is left with.
    QCOMPARE(m_scrolls.last(), std::make_pair(arrival.first(), true));
    QCOMPARE(window.pnlEmpresa->text(), kEmpresaPanel);
    QCOMPARE(window.iCodFor, 1);
    QVERIFY(window.cdsCotacao.afterPost);
}

void TestOpenQuotation::largeFirstOpeningIsStoredInParts()
{
    const int count = 25000; // above two parts of protocol::kMaxApplyChanges
    ServerFixture server;
    QVERIFY(startServer(server, Engine::Sqlite, largeOrderSql(count)));
    open(8100);
    QVERIFY2(m_env->messages().shown().isEmpty(), qPrintable(m_env->messages().texts().join(u'\n')));
    QStringList applies;
    // The last session also holds the reads, so only the apply requests are kept, in the order
    // they were sent.
    for (const QString &request : describe(lastSession(server)))
        if (request.startsWith(QLatin1String("applyUpdates")))
            applies.append(request);
    const QString part = QStringLiteral(
        "applyUpdates dspCotacaoFornecedorProd [] %1 change(s): %1 insert, 0 modify, 0 delete");
    // 25000 inserts at 10000 a part make two full parts and a rest of 5000. The order matters: the
    // short part comes last.
    QCOMPARE(applies, (QStringList{part.arg(10000), part.arg(10000), part.arg(5000)}));
    QCOMPARE(server.scalar(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd WHERE CodCotacao = 8100")).toInt(),
             count);
    // As many items as order lines, so merging has joined none of them, and the empty change log
    // shows that all three parts were accepted, not just the last.
    QCOMPARE(m_env->window->cdsCotacao.recordCount(), count);
    QCOMPARE(m_env->window->cdsCotacao.changeCount(), 0);
}

void TestOpenQuotation::sourceWithoutRowsGivesAnEmptyQuotation()
{
    ServerFixture server;
    QVERIFY(startServer(server));
    open(8004);
    TfrmCotacao &window = *m_env->window;
    QVERIFY(m_env->messages().shown().isEmpty());
    // With no items there is nothing to insert, so no apply request goes out at all. The opening
    // still runs to its end: the datasets are open but empty and the company is shown.
    QCOMPARE(applyCount(server), 0);
    QVERIFY(window.cdsCotacao.isActive());
    QCOMPARE(window.cdsCotacao.recordCount(), 0);
    QCOMPARE(window.dbgCotacao->model()->rowCount(), 0);
    QVERIFY(window.cdsCotacaoSim.isActive());
    QCOMPARE(window.cdsCotacaoSim.recordCount(), 0);
    QCOMPARE(window.pnlEmpresa->text(), kEmpresaPanel);
}

void TestOpenQuotation::secondOpeningLoadsAsStoredAndSendsNothing_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::newRow("sqlite") << Engine::Sqlite;
    QTest::newRow("postgres") << Engine::Postgres;
}

void TestOpenQuotation::secondOpeningLoadsAsStoredAndSendsNothing()
{
    QFETCH(Engine, engine);
    if (engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    ServerFixture server;
    QVERIFY(startServer(server, engine));
    open(8001);
    // Answered since, from another run of the program.
    server.exec(QStringLiteral("UPDATE CotacaoFornecedorProd SET Preco = 4.5, Observacao = 'Sob encomenda' "
                               "WHERE CodCotacao = 8001 AND CodPro = 902"));
    // Forgets the runs of the first opening, so that the check at the end can be met only by the
    // second one.
    m_scrolls.clear();
    open(8001);

    const QList<ServerRequest> requests = lastSession(server);
    // The first two requests, the company and the listing, are left out. What matters is the
    // branch after the count: the stored items are read by quotation code, and neither a source
    // query nor an apply request appears.
    QCOMPARE(describe(requests).mid(2),
             (QStringList{QStringLiteral("getRecords dspConsultas [] ") + countText(8001),
                          QStringLiteral("getRecords dspCotacaoFornecedorProd [CodCotacao=8001] "),
                          QStringLiteral("getRecords dspConsultas [] ") + similarText(8001),
                          QStringLiteral("getRecords dspCotacaoOferta [CodCotacao=8001] "),
                          QStringLiteral("getRecords dspConsultas [] ") + protocol::priceHistoryQuery(8001)}));
    TfrmCotacao &window = *m_env->window;
    const QList<QVariantList> rows = allRowsOf(window.cdsCotacao,
                                               {u"CODPRO"_s, u"QTD"_s, u"PRECO"_s, u"OBSERVACAO"_s, u"CodPedCompra"_s});
    QCOMPARE(quantitiesOf(rows), (ProductQuantities{{901, 5}, {902, 7}, {904, 7}, {905, 7}}));
    for (const QVariantList &row : rows) {
        QCOMPARE(row.at(4).toInt(), 7001);
        // Only product 902 was changed on the server. Its price and remark prove that the items
        // came from the stored rows, since building them again would give price 0 and no remark.
        if (row.at(0).toInt() == 902)
            QCOMPARE(row.mid(2, 2), (QVariantList{4.5, QStringLiteral("Sob encomenda")}));
    }
    QCOMPARE(window.cdsCotacao.changeCount(), 0);
    QCOMPARE(window.cdsCotacao.recNo(), 1);
    // Only the live controls are checked here, not the product, because this test does not fix the
    // order in which stored items arrive.
    QVERIFY(!m_scrolls.isEmpty() && m_scrolls.last().second);
    QVERIFY(m_env->messages().shown().isEmpty());
}

void TestOpenQuotation::secondQuotationReplacesTheFirst_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<ProductQuantities>("items");
    QTest::addColumn<QStringList>("similars");
    QTest::addColumn<int>("offers");

    // Quotation 8005 has its items in the seed already and is the only one with an offer; the
    // other quotations used here are new and get theirs built when opened.
    QTest::newRow("stored, then new") << 8005 << 8003 << ProductQuantities{{906, 10}, {902, 5}}
                                      << QStringList{QStringLiteral("S-906-A")} << 0;
    QTest::newRow("new, then stored") << 8003 << 8005 << ProductQuantities{{903, 2}, {906, 1}}
                                      << QStringList{QStringLiteral("S-903-A"), QStringLiteral("S-906-A")} << 1;
    QTest::newRow("new, then new") << 8001 << 8002 << ProductQuantities{{901, 5}, {905, 1}}
                                   << QStringList{QStringLiteral("S-901-A"), QStringLiteral("S-901-B")} << 0;
}

void TestOpenQuotation::secondQuotationReplacesTheFirst()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(ProductQuantities, items);
    QFETCH(QStringList, similars);
    QFETCH(int, offers);
    ServerFixture server;
    QVERIFY(startServer(server));
    open(first);
    TfrmCotacao &window = *m_env->window;
    // The first one sorted by a title click and with a price still waiting to be sent.
    emit window.dbgCotacao->titleClick(2);
    window.cdsCotacao.afterPost = nullptr; // the search puts it back
    // With the handler cleared, the post leaves the price in the change log, and the count of 1
    // confirms that a change really waits before the second opening.
    window.cdsCotacao.edit();
    window.cdsCotacao.setValue(QStringLiteral("PRECO"), 9.99);
    window.cdsCotacao.post();
    QCOMPARE(window.cdsCotacao.changeCount(), 1);
    // Taken after the first opening, so inserts sent by that one are already counted and only what
    // the second opening sends can raise the number.
    const int appliesBefore = applyCount(server);

    open(second);

    const QList<QVariantList> rows = allRowsOf(window.cdsCotacao, {u"CODPRO"_s, u"QTD"_s, u"CODCOTACAO"_s});
    QCOMPARE(quantitiesOf(rows), items);
    for (const QVariantList &row : rows)
        QCOMPARE(row.at(2).toInt(), second);
    QCOMPARE(window.cdsCotacao.changeCount(), 0);
    // The title click had sorted the first quotation. Both traces of it must be gone, the extra
    // index and the bold title, or the new items would appear in an order chosen for the old ones.
    QCOMPARE(window.cdsCotacao.indexNames(), QStringList{QStringLiteral("DEFAULT_ORDER")});
    for (int column = 0; column < window.dbgCotacao->columnCount(); ++column)
        QVERIFY(!window.dbgCotacao->column(column).titleBold);
    QStringList similarCodes;
    for (const QVariantList &row : allRowsOf(window.cdsCotacaoSim, {u"CODPRO"_s, u"CODSIM"_s, u"CODCOTACAO"_s})) {
        QCOMPARE(row.at(2).toInt(), second);
        similarCodes.append(row.at(1).toString());
    }
    QCOMPARE(similarCodes, similars);
    const QList<QVariantList> offerRows = allRowsOf(window.cdsCotacaoOferta,
                                                    {QStringLiteral("CODPRO"), QStringLiteral("CODCOTACAO")});
    QCOMPARE(offerRows.size(), offers);
    for (const QVariantList &row : offerRows)
        QCOMPARE(row.at(1).toInt(), second);
    // What waited in the first quotation's change log was dropped, not sent.
    const bool secondIsNew = second != 8005;
    QCOMPARE(applyCount(server), appliesBefore + (secondIsNew ? 1 : 0));
    QCOMPARE(window.pnlEmpresa->text(), kEmpresaPanel);
    QVERIFY(m_env->messages().shown().isEmpty());
}

void TestOpenQuotation::enterAndDoubleClickOpenTheCurrentRow_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("Enter") << false;
    QTest::newRow("double click") << true;
}

void TestOpenQuotation::enterAndDoubleClickOpenTheCurrentRow()
{
    QFETCH(bool, doubleClick);
    ServerFixture server;
    QVERIFY(startServer(server));
    int result = -1;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        DBGrid *grid = search.dbgPesquisaCotacao;
        int row = -1;
        // Looks the quotation up by its code, since its place in the listing is not fixed here.
        // The row found is counted from zero, as the grid model does.
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            if (search.cdsCotacaoCliente->valueAt(r, search.cdsCotacaoCliente->fieldIndex(QStringLiteral("CODCOTACAO")))
                    .toInt()
                == 8005)
                row = r;
        // A failure leaves only the callback; result then keeps its -1 and the comparison after
        // the search fails as well.
        QVERIFY(row >= 0);
        if (doubleClick) {
            // The single click first makes the row current, as it would be for a user, and the
            // double click then falls on the same cell.
            const QRect cell = grid->visualRect(grid->model()->index(row, 1));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        } else {
            // The dataset counts records from 1 and the model row from 0, hence the added one. The
            // grid needs the focus because the key is meant for it and not for the Confirm button.
            search.cdsCotacaoCliente->moveTo(row + 1);
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Return);
        }
        result = search.result();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    const QList<QVariantList> rows = allRowsOf(m_env->window->cdsCotacao, {u"CODPRO"_s, u"QTD"_s, u"CODCOTACAO"_s});
    // These are the items of 8005, so the row that was current was opened and not merely the first
    // of the list.
    QCOMPARE(quantitiesOf(rows), (ProductQuantities{{903, 2}, {906, 1}}));
    QCOMPARE(m_env->window->pnlEmpresa->text(), kEmpresaPanel);
}

// A receiver of the test's own in place of the main window's: the search gives it the connection
// (with the listing's supplier code) before the datasets are filled, the opening goes on
// through the connection it took, then the company; the main window is left as it was.
void TestOpenQuotation::theSearchHandsBackThroughItsReceiverOnly()
{
    ServerFixture server;
    QVERIFY(startServer(server, Engine::Sqlite));
    // Declared before the provider, which keeps a pointer to it, and before the search window,
    // whose receiver returns a reference to it. Locals are destroyed in reverse order, so the
    // connection outlives both.
    remote::SocketConnection taken;
    remote::RemoteProvider provider(&taken);
    data::ClientDataSet items(QStringLiteral("cdsCotacao"));
    data::ClientDataSet similars(QStringLiteral("cdsCotacaoSim"));
    data::ClientDataSet offers(QStringLiteral("cdsCotacaoOferta"));
    data::ClientDataSet history(QStringLiteral("cdsHistorico"));
    datasets::defineCotacao(items, &provider);
    datasets::defineCotacaoSim(similars, &provider);
    datasets::defineCotacaoOferta(offers, &provider);
    datasets::defineHistorico(history, &provider);
    QStringList events;
    TfrmPesquisaCotacao searchWindow;
    searchWindow.setReceiver({{items, similars, offers, history},
                              [&](search::ConnectionHandover handover) -> remote::SocketConnection & {
                                  // Minus one stands for a dataset not yet open. The expected
                                  // "items -1" therefore proves that the connection is handed over
                                  // before the items are filled.
                                  events << QStringLiteral("takeOver %1 %2 items %3")
                                                .arg(handover.codFor)
                                                .arg(handover.connection && handover.connection->isConnected())
                                                .arg(items.isActive() ? items.recordCount() : -1);
                                  // Swapping moves the live connection into the object the
                                  // provider already points to, so the four datasets need no new
                                  // provider to go on reading through it.
                                  taken.swap(*handover.connection);
                                  return taken;
                              },
                              [&](const QString &empresa) {
        // The record count in this event shows when it comes: 4 items are already loaded, so the
        // company is reported after the filling.
        events << QStringLiteral("opened %1 items %2").arg(empresa).arg(items.recordCount());
                              }});
    connectTo(searchWindow);
    QVERIFY(confirmQuotation(searchWindow, 8001));

    QVERIFY2(m_env->messages().shown().isEmpty(), qPrintable(m_env->messages().texts().join(u'\n')));
    QCOMPARE(events, QStringList({QStringLiteral("takeOver %1 1 items -1").arg(ServerFixture::demoCodFor()),
                                  QStringLiteral("opened Auto Peças Sant'Ana Ltda. items 4")}));
    QCOMPARE(searchWindow.result(), int(QDialog::Accepted));
    // The search window is a local here and still exists, so it can be asked directly: it no
    // longer holds a connection, while the receiver's is open.
    QCOMPARE(searchWindow.sckPesquisa(), nullptr);
    QVERIFY(taken.isConnected());
    QCOMPARE(rowsOf(items, {QStringLiteral("CODPRO")}).size(), 4);
    TfrmCotacao &window = *m_env->window;
    // The environment's own main window exists all along. No company, items, connection or
    // supplier code may have reached it, which a direct access past the receiver would have
    // caused.
    QVERIFY(window.pnlEmpresa->text().isEmpty());
    QVERIFY(!window.cdsCotacao.isActive());
    QVERIFY(!window.connection().isConnected());
    QCOMPARE(window.iCodFor, 0);
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc has to be included
// after it; without it the slots and the meta object would be missing at link time.
QTEST_MAIN(TestOpenQuotation)
#include "test_open_quotation.moc"
