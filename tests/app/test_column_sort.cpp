// Sorting by a click on a column title: the table of clicks on the main window against a real
// server (order, bold title, first row current, side panels), and the sort routine's failure
// paths on a dataset of its own.
#include "AnswerFixture.h"

#include "app/cotacao/ColumnSort.h"
#include "app/db/DataSource.h"
#include "app/ui/HandlerGuard.h"

#include <QHeaderView>
#include <QTest>

using cotacao::app::DataSource;
using cotacao::app::DBGrid;
using cotacao::data::ClientDataSet;
using cotacao::data::DataSetState;
using cotacao::data::FieldDef;
using cotacao::data::FieldKind;
using cotacao::data::FieldType;
using cotacao::testsupport::AnswerFixture;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ScopedMessageService;

namespace {

// Distinct prices, so each order is one list; by product: 116 Amortecedor, 133 Bandeja, 126
// Bomba, 111 Disco, 106 Filtro de combustível, 103 Filtro de óleo, 129 Kit, 139 Radiador, 123
// Tensor.
const QStringList kPrices = {
    QStringLiteral("UPDATE CotacaoFornecedorProd SET Preco = 5 WHERE CodCotacao = 9002 AND CodPro = 116"),
    QStringLiteral("UPDATE CotacaoFornecedorProd SET Preco = 80 WHERE CodCotacao = 9002 AND CodPro = 123"),
    QStringLiteral("UPDATE CotacaoFornecedorProd SET Preco = 12 WHERE CodCotacao = 9002 AND CodPro = 129"),
    QStringLiteral("UPDATE CotacaoFornecedorProd SET Preco = 55 WHERE CodCotacao = 9002 AND CodPro = 133"),
    QStringLiteral("UPDATE CotacaoFornecedorProd SET Preco = 3 WHERE CodCotacao = 9002 AND CodPro = 139"),
};
// Product codes by rising price. 139 costs 3, 116 costs 5 and 129 costs 12; 103 and 106 keep their
// seeded prices, which lie between 12 and the 55 of 133; 123 costs 80, and 111 and 126 are dearer
// still. A changed seed price may need a change here.
const QList<int> kByPrice = {139, 116, 129, 103, 106, 133, 123, 111, 126};
const QList<int> kByProduct = {116, 133, 126, 111, 106, 103, 129, 139, 123};
// The order before any click, which is also the order of the codes.
const QList<int> kArrival = {103, 106, 111, 116, 123, 126, 129, 133, 139};

// Works on its own copy, so the constant lists stay as they are.
QList<int> reversed(QList<int> list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

// The grid is scrolled first because a column outside the view could not be clicked, and the
// position is worked out only after that, since scrolling moves the sections.
void clickTitle(DBGrid &grid, int column)
{
    QHeaderView *header = grid.horizontalHeader();
    grid.scrollTo(grid.model()->index(0, column));
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

// Asks the model for each title's font. A title with no font of its own yields a default QFont,
// which counts as not bold.
QList<int> boldTitles(const DBGrid &grid)
{
    QList<int> bold;
    for (int column = 0; column < grid.model()->columnCount(); ++column) {
        if (grid.model()->headerData(column, Qt::Horizontal, Qt::FontRole).value<QFont>().bold())
            bold.append(column);
    }
    return bold;
}

// Reads the dataset by row number in its present index order and leaves the current record where
// it is, so the tests can check recNo() as the sort left it.
QList<int> shownCodes(const ClientDataSet &items)
{
    QList<int> codes;
    const int field = items.fieldIndex(QStringLiteral("CODPRO"));
    for (int row = 0; row < items.recordCount(); ++row)
        codes.append(items.valueAt(row, field).toInt());
    return codes;
}

FieldDef field(const char *name, FieldType type, FieldKind kind = FieldKind::Data)
{
    FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.kind = kind;
    return def;
}

} // namespace

// The click tests drive the main window, with a server behind it where a quotation is needed;
// failurePaths() calls the sort routine directly on a small dataset, where each failure can be set
// up by hand.
class ColumnSortTest : public QObject
{
    Q_OBJECT

private slots:
    void titleClicks_data();
    void titleClicks();
    void aRowBeingEditedIsPostedAndSentBySorting();
    void noQuotationNoSort();
    void failurePaths_data();
    void failurePaths();
};

// Each row gives the titles to click in turn, the product codes expected after the last click and
// the name of the index then in use.
void ColumnSortTest::titleClicks_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QString>("index");
    const int preco = AnswerFixture::ColPreco;
    const int produto = AnswerFixture::ColProduto;
    QTest::newRow("Preço once: ascending") << QList<int>{preco} << kByPrice << "PRECO";
    QTest::newRow("Preço twice: descending") << QList<int>{preco, preco} << reversed(kByPrice) << "PRECO";
    QTest::newRow("Preço three times: ascending") << QList<int>{preco, preco, preco} << kByPrice << "PRECO";
    QTest::newRow("Produto once") << QList<int>{produto} << kByProduct << "DESCDESCPRO";
    QTest::newRow("Produto, then Preço: ascending") << QList<int>{produto, preco} << kByPrice << "PRECO";
    // Each column keeps its own direction. The second click turns Preço downwards, Produto starts
    // upwards, and going back to Preço restores the downward order; only a click on the column
    // already in force reverses it.
    QTest::newRow("Preço twice, Produto, Preço: as it was")
        << QList<int>{preco, preco, produto, preco} << reversed(kByPrice) << "PRECO";
    QTest::newRow("Preço, Produto twice: descending products")
        << QList<int>{preco, produto, produto} << reversed(kByProduct) << "DESCDESCPRO";
}

void ColumnSortTest::titleClicks()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QList<int>, order);
    QFETCH(QString, index);
    AnswerFixture f;
    QVERIFY2(f.start(kPrices), qPrintable(f.why()));
    QCOMPARE(shownCodes(f.items()), kArrival);
    QVERIFY(boldTitles(f.grid()).isEmpty());
    for (const int column : std::as_const(clicks)) {
        f.goTo(4, AnswerFixture::ColObservacao); // away from the first row each time
        clickTitle(f.grid(), column);
        // One bold title at most: the column sorted before must lose its mark when another takes
        // over.
        QCOMPARE(boldTitles(f.grid()), QList<int>{column});
        QCOMPARE(f.items().recNo(), 1);
        QCOMPARE(f.grid().currentIndex().row(), 0);
        QVERIFY(!f.items().controlsDisabled());
        // The side panels show the new first row's products.
        const int first = f.currentCodPro();
        // Both filters are compared as exact text, and both must carry the code of the row that is
        // now first.
        QCOMPARE(f.window->cdsCotacaoSim.filter(), QStringLiteral("CodPro = %1").arg(first));
        QCOMPARE(f.window->cdsCotacaoOferta.filter(), QStringLiteral("CodCotacao = 9002And CodPro = %1").arg(first));
    }
    QCOMPARE(shownCodes(f.items()), order);
    QCOMPARE(f.items().indexName(), index);
    // The grid and the dataset must name the same first product, so the grid has followed the new
    // order.
    QCOMPARE(f.grid().model()->index(0, AnswerFixture::ColProduto).data().toString(),
             f.items().displayText(QStringLiteral("DESCDESCPRO")));
    QVERIFY(f.messages.shown().isEmpty());
}

void ColumnSortTest::aRowBeingEditedIsPostedAndSentBySorting()
{
    AnswerFixture f;
    QVERIFY2(f.start(kPrices), qPrintable(f.why()));
    // Row 2, counting from 0, holds product 111, one of the two dearest. A typed price of 1 is
    // below the lowest one, 3, so the sort must bring this row to the top.
    f.goTo(2, AnswerFixture::ColPreco); // 111
    f.type(QStringLiteral("1"));
    QCOMPARE(f.items().state(), DataSetState::Edit);
    clickTitle(f.grid(), AnswerFixture::ColPreco);
    QCOMPARE(f.items().state(), DataSetState::Browse);
    // The price has reached the server, and no change is left waiting in the dataset: sorting
    // posted the row and sent it.
    QCOMPARE(f.storedItem(111, "Preco").toDouble(), 1.0);
    QCOMPARE(f.items().changeCount(), 0);
    QCOMPARE(shownCodes(f.items()).first(), 111);
    QCOMPARE(f.currentCodPro(), 111);
    QVERIFY(!f.grid().isEditing());
}

void ColumnSortTest::noQuotationNoSort()
{
    RecordingMessages messages;
    ScopedMessageService scoped(messages);
    TfrmCotacao window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    clickTitle(*window.dbgCotacao, AnswerFixture::ColPreco);
    QVERIFY(boldTitles(*window.dbgCotacao).isEmpty());
    // Without an open quotation a click must leave no index behind, only the one the dataset
    // already had.
    QCOMPARE(window.cdsCotacao.indexNames(), QStringList{QStringLiteral("DEFAULT_ORDER")});
    QVERIFY(messages.shown().isEmpty());
}

// The routine on any dataset and grid: a column it cannot sort, an index it cannot build, an
// old index it cannot delete because the pending row's apply fails.
void ColumnSortTest::failurePaths_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QList<int>>("bold");
    QTest::addColumn<QStringList>("shown");
    // The order 3, 1, 2 is that of the appended records: these two failures leave the rows
    // unsorted, no title bold and nothing shown to the user.
    QTest::newRow("calculated column") << "calculated" << QList<int>{3, 1, 2} << QList<int>{} << QStringList{};
    QTest::newRow("index cannot be built") << "build" << QList<int>{3, 1, 2} << QList<int>{} << QStringList{};
    // Here a sort by code was already in force, so its order 1, 2, 3 and its bold title, column 1,
    // must survive the failure. The thrown text has no full stop; the shown one has.
    QTest::newRow("old index cannot be deleted")
        << "delete" << QList<int>{1, 2, 3} << QList<int>{1} << QStringList{QStringLiteral("A conexão foi perdida.")};
}

void ColumnSortTest::failurePaths()
{
    QFETCH(QString, failure);
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, bold);
    QFETCH(QStringList, shown);
    RecordingMessages messages;
    ScopedMessageService scoped(messages);
    ClientDataSet ds(QStringLiteral("cdsTeste"));
    ds.addField(field("CODPRO", FieldType::Integer));
    ds.addField(field("PRECO", FieldType::Float));
    ds.addField(field("DOBRO", FieldType::Float, FieldKind::Calculated));
    ds.onCalcFields = [](ClientDataSet &d) {
        d.setValue(QStringLiteral("DOBRO"), d.value(QStringLiteral("PRECO")).toDouble() * 2);
    };
    ds.createDataSet();
    // The codes are appended as 3, 1, 2, so a sort by code changes the order and an untouched
    // dataset can be told apart from it.
    for (const auto &[cod, preco] : {std::pair{3, 1.0}, std::pair{1, 2.0}, std::pair{2, 3.0}}) {
        ds.append();
        ds.setValue(QStringLiteral("CODPRO"), cod);
        ds.setValue(QStringLiteral("PRECO"), preco);
        ds.post();
    }
    DataSource source(&ds);
    DBGrid grid;
    grid.setColumns({{QStringLiteral("PRECO"), QStringLiteral("Preço")},
                     {QStringLiteral("CODPRO"), QStringLiteral("Código")},
                     {QStringLiteral("DOBRO"), QStringLiteral("Dobro")}});
    grid.setDataSource(&source);
    int scrolls = 0;
    ds.afterScroll = [&scrolls](ClientDataSet &) { ++scrolls; };
    // Leaves the first record and then clears the counter, so the return to record 1 is a real
    // move and the only one counted.
    ds.last();
    scrolls = 0;

    // Column 2 is DOBRO, the calculated field; the other two cases change this to CODPRO.
    int column = 2;
    if (failure == QLatin1String("build")) {
        ds.addIndex(QStringLiteral("codpro"), QStringLiteral("PRECO"), cotacao::data::IndexNone); // takes the name
        column = 1;
    } else if (failure == QLatin1String("delete")) {
        // A first sort that succeeds creates the index a second click on the same column has to
        // replace. The edited row is then pending when that click comes, its post throws from
        // afterPost, and the old index stays. The counter is cleared again because this first sort
        // scrolled too.
        cotacao::app::ordenarPorColuna(ds, grid, 1);
        QCOMPARE(shownCodes(ds), (QList<int>{1, 2, 3}));
        ds.edit();
        ds.setValue(QStringLiteral("PRECO"), 0.5);
        ds.afterPost = [](ClientDataSet &) { throw cotacao::Error(QStringLiteral("A conexão foi perdida")); };
        column = 1;
        scrolls = 0;
    }
    // guarded() turns an exception from the routine into a message, which is how the text of the
    // third case reaches `messages`; the other two cases must show none.
    cotacao::app::guarded(nullptr, [&] { cotacao::app::ordenarPorColuna(ds, grid, column); });

    // From here on the checks hold for all three failures: wherever the routine stopped, the
    // dataset must be browsing, its controls enabled and the first row current.
    QCOMPARE(shownCodes(ds), order);
    QCOMPARE(boldTitles(grid), bold);
    QCOMPARE(messages.texts(), shown);
    QCOMPARE(ds.recNo(), 1);
    QCOMPARE(ds.state(), DataSetState::Browse);
    QVERIFY(!ds.controlsDisabled());
    QCOMPARE(grid.currentIndex().row(), 0);
    QCOMPARE(scrolls, 1); // once, for the first row, after the controls came back
}

QTEST_MAIN(ColumnSortTest)
#include "test_column_sort.moc"
