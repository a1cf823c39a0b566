// The supplier's earlier prices in the main window, against a real cotacao-server: the "Último
// preço" column, the "Meus preços anteriores" tab following the current item, read with one
// query at the opening, F4 taking the last price into the price editor, and what assistive
// technology reads of the window's data through QAccessible.
#include "PriceHistorySeed.h"
#include "SearchFixture.h"

#include "app/db/DBGrid.h"
#include "protocol/Contract.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;

namespace {

const QString kCodPro = QStringLiteral("CODPRO");
// Zero-based positions in the item grid's model. Tests use them both to read cells and to compare
// with the grid's selected column, so a change in the column order of the grid has to be repeated
// here.
constexpr int kPriceColumn = 5;
constexpr int kLastPriceColumn = 8;

using Cells = QList<QStringList>;

// The rows of a grid as it shows them.
Cells shownRows(const DBGrid &grid)
{
    Cells rows;
    // Reading the display role gives the formatted text, such as "12,00", so the tests compare
    // what the user sees and not the stored numbers.
    const QAbstractItemModel *model = grid.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells.append(model->index(row, column).data(Qt::DisplayRole).toString());
        rows.append(cells);
    }
    return rows;
}

// The rows of a grid as its accessible table reads them.
Cells spokenRows(DBGrid &grid)
{
    Cells rows;
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&grid);
    QAccessibleTableInterface *table = accessible ? accessible->tableInterface() : nullptr;
    // Without a table interface the result is empty, which differs from shownRows for a grid that
    // shows rows, so the comparison fails instead of dereferencing null.
    if (!table)
        return rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            QAccessibleInterface *cell = table->cellAt(row, column);
            // A missing cell keeps its place in the row under a marker, so a mismatch points at
            // the right column and the later cells don't shift.
            cells.append(cell ? cell->text(QAccessible::Name) : QStringLiteral("(no cell)"));
        }
        rows.append(cells);
    }
    return rows;
}

// Gives the accessible name, or a marker when the widget has no interface, so that a comparison
// fails with a readable text.
QString spokenName(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(no interface)");
}

} // namespace

// Each test function, and each data row of one, runs between init and cleanup with its own server,
// environment and open history quotation. A price written or a tab switched in one run therefore
// can't reach the next. Only the default locale is shared, set once before the first test and put
// back after the last.
class TestPriceHistory final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void historyFollowsTheCurrentItem_data();
    void historyFollowsTheCurrentItem();
    void historyIsReadOnceAtTheOpening();
    void f4TakesTheLastPrice_data();
    void f4TakesTheLastPrice();
    void f4PriceIsSentWhenThePriceIsConfirmed();
    void screenReadersHearTheShownData();
    void placementProgressIsHeard();

private:
    void openHistoryQuotation();
    void goToProduct(int codPro);

    // The default locale found at the start, kept so that cleanupTestCase can restore it.
    QLocale m_locale;
    std::unique_ptr<SearchEnvironment> m_env;
    std::unique_ptr<ServerFixture> m_server;
};

void TestPriceHistory::initTestCase()
{
    m_locale = QLocale();
    // The expected texts use the decimal comma ("12,00", "7,5"), so the default locale is fixed
    // before init creates a window, whatever the machine's own settings are.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void TestPriceHistory::cleanupTestCase()
{
    QLocale::setDefault(m_locale);
}

void TestPriceHistory::init()
{
    // The order matters: the directory entry is made from the server by clientOf, so the server
    // has to be running first, and the search in openHistoryQuotation then connects through that
    // entry. If a check fails here, Qt Test skips the test function but still runs cleanup.
    m_env = std::make_unique<SearchEnvironment>();
    m_server = std::make_unique<ServerFixture>();
    QVERIFY2(m_server->start(searchServerOptions(priceHistorySeed())), qPrintable(m_server->error()));
    m_env->clients.writeDirectory({clientOf(*m_server)});
    openHistoryQuotation();
}

void TestPriceHistory::cleanup()
{
    // The window's environment goes before the server it is connected to. Left to the destructor,
    // the members would go in reverse order of declaration, the server first.
    m_env.reset();
    m_server.reset();
}

void TestPriceHistory::openHistoryQuotation()
{
    // Starts as false, so the check below also fails if the search never runs the callback.
    bool found = false;
    m_env->search([&found](TfrmPesquisaCotacao &search) {
        connectTo(search);
        found = confirmQuotation(search, kHistoryQuotation);
    });
    QVERIFY(found);
    QVERIFY2(m_env->messages().shown().isEmpty(), qPrintable(m_env->messages().texts().join(u'\n')));
    QCOMPARE(m_env->window->cdsCotacao.recordCount(), 3);
}

// Makes the item with this product code current, which the history grid follows. A failed QVERIFY
// leaves only this helper: the test is marked as failed, but its caller goes on.
void TestPriceHistory::goToProduct(int codPro)
{
    data::ClientDataSet &items = m_env->window->cdsCotacao;
    QVERIFY(items.locate(kCodPro, codPro));
}

void TestPriceHistory::historyFollowsTheCurrentItem_data()
{
    // A history row holds quotation, price, note and place, with the most recent quotation first.
    // The last price is the price of that first row: 951 has 9602 at 12,00 above 9601 at 10,00, so
    // the item grid must show 12,00. With no rows, the cell is empty.
    QTest::addColumn<int>("codPro");
    QTest::addColumn<Cells>("history");
    QTest::addColumn<QString>("lastPrice");
    // An open quotation (from a purchase list) more recent than a closed one; equal prices with
    // a later quotation of another supplier.
    QTest::newRow("open and closed") << 951
                                     << Cells{{u"9602"_s, u"12,00"_s, u"Frete incluso"_s, u"2º de 2"_s},
                                              {u"9601"_s, u"10,00"_s, QString(), u"2º de 3"_s}}
                                     << u"12,00"_s;
    // A closed quotation after the open one counts; equal prices with an earlier and a later one.
    QTest::newRow("closed after the open one")
        << 952
        << Cells{{u"9610"_s, u"7,50"_s, QString(), u"1º de 1"_s}, {u"9601"_s, u"8,00"_s, u"Caixa com 10"_s, u"2º de 3"_s}}
        << u"7,50"_s;
    // Quoted only for the server's other company.
    QTest::newRow("never quoted to this company") << 953 << Cells{} << QString();
}

void TestPriceHistory::historyFollowsTheCurrentItem()
{
    QFETCH(int, codPro);
    QFETCH(Cells, history);
    QFETCH(QString, lastPrice);
    TfrmCotacao &window = *m_env->window;
    goToProduct(codPro);
    QCOMPARE(shownRows(*window.dbgPrecosAnteriores), history);
    QCOMPARE(window.dbgCotacao->model()->headerData(kLastPriceColumn, Qt::Horizontal).toString(), u"Último preço"_s);
    // The grid's row is asked of the dataset, since the current record's row in the view need not
    // match the order of the product codes.
    const int row = window.cdsCotacao.currentViewRow();
    QCOMPARE(window.dbgCotacao->model()->index(row, kLastPriceColumn).data(Qt::DisplayRole).toString(), lastPrice);
    // The last price can't be typed over in its own column; F4 copies it to the price column
    // instead.
    QVERIFY(!(window.dbgCotacao->model()->flags(window.dbgCotacao->model()->index(row, kLastPriceColumn))
              & Qt::ItemIsEditable));
}

void TestPriceHistory::historyIsReadOnceAtTheOpening()
{
    TfrmCotacao &window = *m_env->window;
    QCOMPARE(window.pgcItem->currentWidget(), static_cast<QWidget *>(window.pnlOfertas));
    QCOMPARE(window.pgcItem->tabText(0), u"Ofertas de produtos"_s);
    QCOMPARE(window.pgcItem->tabText(1), u"Meus preços anteriores"_s);
    // The history tab is shown before the queries are counted, so a second read caused by
    // switching tabs would be caught too.
    window.pgcItem->setCurrentIndex(1);
    const QString text = protocol::priceHistoryQuery(kHistoryQuotation);
    QCOMPARE(receivedTexts(*m_server).count(text), 1);
    // Baseline for the moves below. They pass through 953, which has no history, and come back to
    // 952, already visited; an unchanged total shows that following the item sends no request of
    // any kind.
    const int requests = serverRequests(*m_server).size();
    for (int codPro : {952, 953, 951, 952})
        goToProduct(codPro);
    QCOMPARE(shownRows(*window.dbgPrecosAnteriores).size(), 2);
    QCOMPARE(serverRequests(*m_server).size(), requests);
}

void TestPriceHistory::f4TakesTheLastPrice_data()
{
    QTest::addColumn<int>("codPro");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("editorText"); // empty: no editor opens
    // The editor's text is "7,5" although the grid shows the same price as "7,50": the editor
    // leaves out the trailing zero.
    QTest::newRow("with an earlier price") << 952 << int(Qt::NoModifier) << u"7,5"_s;
    QTest::newRow("without one") << 953 << int(Qt::NoModifier) << QString();
    QTest::newRow("Alt+F4") << 952 << int(Qt::AltModifier) << QString();
    QTest::newRow("Ctrl+F4") << 952 << int(Qt::ControlModifier) << QString();
}

void TestPriceHistory::f4TakesTheLastPrice()
{
    QFETCH(int, codPro);
    QFETCH(int, modifiers);
    QFETCH(QString, editorText);
    TfrmCotacao &window = *m_env->window;
    DBGrid &grid = *window.dbgCotacao;
    goToProduct(codPro);
    // Starting away from the price column makes both outcomes visible: F4 has to move the
    // selection from 2 to 5, and a key without effect has to leave it at 2.
    grid.setSelectedColumn(2);
    grid.setFocus();
    const int applies = applyCount(*m_server);

    QTest::keyClick(&grid, Qt::Key_F4, Qt::KeyboardModifiers(modifiers));

    QCOMPARE(window.cdsCotacao.value(kCodPro).toInt(), codPro);
    if (editorText.isEmpty()) {
        QVERIFY(!grid.isEditing());
        QCOMPARE(grid.selectedColumn(), 2);
        QCOMPARE(window.cdsCotacao.state(), data::DataSetState::Browse);
        QCOMPARE(window.cdsCotacao.value(QStringLiteral("PRECO")).toDouble(), 0.0);
    } else {
        QVERIFY(grid.isEditing());
        QCOMPARE(grid.selectedColumn(), kPriceColumn);
        QCOMPARE(grid.cellEditor()->text(), editorText);
        // The whole text is selected, so typing a digit replaces the suggested price.
        QCOMPARE(grid.cellEditor()->selectedText(), editorText);
        QCOMPARE(window.cdsCotacao.state(), data::DataSetState::Edit);
        // The field already holds 7.5 while the row is still in edit, before the editor is
        // confirmed. The server's row, read below, must still hold 0.
        QCOMPARE(window.cdsCotacao.value(QStringLiteral("PRECO")).toDouble(), 7.5);
    }
    QCOMPARE(applyCount(*m_server), applies); // nothing sent before the row is posted
    QCOMPARE(m_server
                 ->scalar(QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = %1 AND "
                                         "CodPro = %2")
                              .arg(kHistoryQuotation)
                              .arg(codPro))
                 .toDouble(),
             0.0);
    QVERIFY(m_env->messages().shown().isEmpty());
}

void TestPriceHistory::f4PriceIsSentWhenThePriceIsConfirmed()
{
    TfrmCotacao &window = *m_env->window;
    DBGrid &grid = *window.dbgCotacao;
    goToProduct(951);
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_F4);
    QVERIFY(grid.isEditing());
    // Return goes to the cell editor, which has taken over from the grid. Confirming there posts
    // the row, so the dataset is back in browse and the last price of 951, 12.0, is in the
    // server's table.
    QTest::keyClick(grid.cellEditor(), Qt::Key_Return);
    QVERIFY2(m_env->messages().shown().isEmpty(), qPrintable(m_env->messages().texts().join(u'\n')));
    QCOMPARE(window.cdsCotacao.state(), data::DataSetState::Browse);
    QCOMPARE(m_server
                 ->scalar(QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = %1 AND "
                                         "CodPro = 951")
                              .arg(kHistoryQuotation))
                 .toDouble(),
             12.0);
}

void TestPriceHistory::screenReadersHearTheShownData()
{
    TfrmCotacao &window = *m_env->window;
    goToProduct(951);
    QCOMPARE(spokenName(window.pnlEmpresa), u"Empresa da cotação: COTAÇÃO PARA: Auto Peças Sant'Ana Ltda."_s);
    QCOMPARE(spokenName(window.pgcItem), u"Painel do item"_s);
    QCOMPARE(spokenName(window.dbgPrecosAnteriores), u"Meus preços anteriores"_s);

    QStringList tabs;
    QAccessibleInterface *tabBar = QAccessible::queryAccessibleInterface(window.pgcItem->tabBar());
    QVERIFY(tabBar);
    // A tab bar's accessible children can include its scroll buttons, so only those with the tab
    // role are collected.
    for (int i = 0; i < tabBar->childCount(); ++i)
        if (tabBar->child(i)->role() == QAccessible::PageTab)
            tabs.append(tabBar->child(i)->text(QAccessible::Name));
    QCOMPARE(tabs, (QStringList{u"Ofertas de produtos"_s, u"Meus preços anteriores"_s}));

    // Column titles and cells read as the grids show them.
    QAccessibleTableInterface *items = QAccessible::queryAccessibleInterface(window.dbgCotacao)->tableInterface();
    QVERIFY(items);
    QCOMPARE(items->columnDescription(kLastPriceColumn), u"Último preço"_s);
    QCOMPARE(spokenRows(*window.dbgCotacao), shownRows(*window.dbgCotacao));
    // A fixed value besides the comparison of the two lists, which two equally wrong or empty
    // lists would also pass.
    QCOMPARE(spokenRows(*window.dbgCotacao).value(window.cdsCotacao.currentViewRow()).value(kLastPriceColumn), u"12,00"_s);
    QAccessibleTableInterface *history =
        QAccessible::queryAccessibleInterface(window.dbgPrecosAnteriores)->tableInterface();
    QVERIFY(history);
    QCOMPARE(history->columnDescription(3), u"Colocação"_s);
    QCOMPARE(spokenRows(*window.dbgPrecosAnteriores), shownRows(*window.dbgPrecosAnteriores));
    // Row 1 is the older quotation 9601 and column 3 its place. value() gives an empty string when
    // out of range, so a missing row fails the comparison and doesn't crash.
    QCOMPARE(spokenRows(*window.dbgPrecosAnteriores).value(1).value(3), u"2º de 3"_s);
}

// The progress label of the placement check is heard with what it shows while the check runs.
void TestPriceHistory::placementProgressIsHeard()
{
    TfrmCotacao &window = *m_env->window;
    QCOMPARE(spokenName(window.lblStatus), u"Situação"_s);
    // A price of ours on every item, so that the check posts a placement on each.
    m_server->exec(
        QStringLiteral("UPDATE CotacaoFornecedorProd SET Preco = 20 WHERE CodCotacao = %1").arg(kHistoryQuotation));
    QStringList heard;
    const data::ClientDataSet::Handler original = window.cdsCotacao.beforePost;
    // The handler runs before each post of the check, which is the moment to read the label's
    // name. It then calls the window's own handler, so the posts go on as they do without the
    // test.
    window.cdsCotacao.beforePost = [&](data::ClientDataSet &items) {
        heard.append(spokenName(window.lblStatus));
        original(items);
    };
    QTest::mouseClick(window.btnColocacao, Qt::LeftButton);
    // The temporary handler refers to local variables of this function, while the window lives
    // until cleanup, so the original is put back before returning.
    window.cdsCotacao.beforePost = original;
    QVERIFY2(m_env->messages().shown().isEmpty(), qPrintable(m_env->messages().texts().join(u'\n')));
    QCOMPARE(heard, (QStringList{u"Situação: 1 de 3"_s, u"Situação: 2 de 3"_s, u"Situação: 3 de 3"_s}));
    // With the label empty again, the name falls back to the title alone, without the colon.
    QCOMPARE(spokenName(window.lblStatus), u"Situação"_s);
}

QTEST_MAIN(TestPriceHistory)
#include "test_price_history.moc"
