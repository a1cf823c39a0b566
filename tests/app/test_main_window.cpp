// The main window: layout, start state, resizing, accessibility, closing, the search and the
// manual. A fresh window per test.
#include "MemoryProvider.h"
#include "ModalDriver.h"
#include "RecordingMessages.h"

#include "app/db/DataSetModel.h"
#include "app/ui/DefaultErrorDisplay.h"
#include "app/ui/FileOpener.h"
#include "app/untCotacao.h"
#include "app/untPesquisaCotacao.h"
#include "data/Error.h"
#include "protocol/Identity.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using cotacao::app::DBGrid;
using cotacao::app::MessageButtons;
using cotacao::app::MessageType;
using cotacao::data::ClientDataSet;
using cotacao::data::DataSetState;
using cotacao::data::FieldKind;
using cotacao::data::FieldType;
using cotacao::testsupport::MemoryProvider;
using cotacao::testsupport::ModalDriver;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ScopedMessageService;
using cotacao::testsupport::ScopedModalRunner;
using namespace Qt::StringLiterals;

// Creates a main window for each test and checks its layout, field definitions, closing rules,
// search and help without a server. Messages go to m_messages, modal dialogs are driven through
// m_modals, and where item rows are needed fillItems() gives the item dataset an in-memory
// provider. init() puts the message service and error routing in place before the window exists,
// and cleanup() removes them after it is gone. Tests that look at geometry or focus call
// showWindow() first, while others read the window as constructed.
Q_DECLARE_METATYPE(FieldType)
Q_DECLARE_METATYPE(FieldKind)

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsEmptyWithSaveDisabled();
    void regionsStackAtTheirHeights();
    void commandButtons_data();
    void commandButtons();
    void helpButtonShowsAQuestionMark();
    void gridColumns_data();
    void gridColumns();
    void resizingGivesTheRestToTheBottomBand_data();
    void resizingGivesTheRestToTheBottomBand();
    void showsCentredWithoutAMaximiseButton();
    void accessibleNames_data();
    void accessibleNames();
    void tabOrderStartsAtTheItemGrid();
    void itemFields_data();
    void itemFields();
    void offerFields();
    void providersAndConnection();
    void closing_data();
    void closing();
    void closingWhileAPriceIsTyped();
    void searchDetachesTheAfterPostHandlerWhileOpen();
    void searchEndingInAnErrorStillCleansUp();
    void helpOpensTheManualBesideTheProgram_data();
    void helpOpensTheManualBesideTheProgram();
    void manualPathsOfAnyLengthReachTheDesktopWhole_data();
    void manualPathsOfAnyLengthReachTheDesktopWhole();

private:
    void showWindow();
    void fillItems(int rows);

    // The recorder outlives the service object that points to it: it is declared first, and
    // cleanup() drops the service after each test.
    RecordingMessages m_messages;
    std::unique_ptr<ScopedMessageService> m_service;
    ModalDriver m_modals;
    // Refers to m_modals, so it must stay declared after it. It holds for the whole run, while the
    // message service is renewed for each test.
    ScopedModalRunner m_scopedModals{m_modals};
    std::unique_ptr<TfrmCotacao> m_window;
    // The item dataset keeps a pointer to this provider once fillItems() has run, so the window
    // has to be gone before the provider is. cleanup() sees to that.
    MemoryProvider m_provider;
};

void MainWindowTest::init()
{
    // The recorder is shared by the tests, so messages left from the one before are dropped here.
    m_messages.clear();
    m_service = std::make_unique<ScopedMessageService>(m_messages);
    // Errors that reach the default display now arrive at the recorder as messages, which the test
    // of the failing search counts on.
    cotacao::app::routeDefaultErrorsToMessages();
    m_window = std::make_unique<TfrmCotacao>();
    // The global pointer is set by hand because the window is made here and not by the program's
    // start. cleanup() checks that it is null again once the window is destroyed.
    frmCotacao = m_window.get();
    // Replaces the provider's tables and recorded apply calls with empty ones. By now the window
    // of the test before, which may have pointed to it, is gone.
    m_provider = MemoryProvider();
}

void MainWindowTest::cleanup()
{
    // The window is destroyed while the message service is still installed, so anything it reports
    // on the way out is still recorded.
    m_window.reset();
    QCOMPARE(frmCotacao, nullptr);
    // The error routing leads to the message service, so it is taken away before the service is.
    cotacao::setDefaultErrorDisplay({});
    m_service.reset();
}

void MainWindowTest::showWindow()
{
    m_window->show();
    // Layout and focus are settled only when the window is really on screen. A failure here leaves
    // this helper, not the test that called it, but is still recorded.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Items held locally, as an opening leaves them, applied to the in-memory provider.
void MainWindowTest::fillItems(int rows)
{
    ClientDataSet &items = m_window->cdsCotacao;
    // From here on posted changes go to m_provider; the window's own remote provider is set aside
    // for this dataset.
    items.setProvider(&m_provider, QStringLiteral("dspCotacaoFornecedorProd"));
    // With the change log off the rows count as already stored. Otherwise each would wait as an
    // insertion and be sent with the first real change.
    items.setLogChanges(false);
    items.createDataSet();
    // The window's handler applies changes on each post, so it is set aside while the rows are
    // built and put back afterwards.
    const auto afterPost = items.afterPost;
    items.afterPost = nullptr;
    for (int i = 1; i <= rows; ++i) {
        items.append();
        items.setValue(QStringLiteral("CODCOTACAO"), 77);
        // Products are numbered from 101 and the quantity equals the row number, so fillItems(2)
        // gives 101 with quantity 1 and 102 with quantity 2. The price is zero in each.
        items.setValue(QStringLiteral("CODPRO"), 100 + i);
        items.setValue(QStringLiteral("QTD"), i);
        items.setValue(QStringLiteral("PRECO"), 0.0);
        items.setValue(QStringLiteral("DESCDESCPRO"), QStringLiteral("PRODUTO %1").arg(i));
        items.post();
    }
    items.afterPost = afterPost;
    // Logging resumes only after the last row is in, so what a test changes next is all the log
    // contains.
    items.setLogChanges(true);
    // Leaves product 101 as the current row, the one the tests edit without moving first.
    items.first();
}

void MainWindowTest::startsEmptyWithSaveDisabled()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("frmCotacao"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Cotação de produtos - V10"));
    QCOMPARE(m_window->size(), QSize(792, 593)); // the status line's 20 below the rest
    QCOMPARE(m_window->iCodFor, 0);
    QVERIFY(!m_window->btnSalvarCotacao->isEnabled());
    for (QToolButton *button :
         {m_window->btnPesquisaCotacao, m_window->spbExportar, m_window->btnImportar, m_window->btnColocacao,
          m_window->btnAjuda, m_window->btnSair, m_window->btnIncluirOferta, m_window->btnExcluirOferta})
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY(m_window->pnlEmpresa->text().isEmpty());
    QVERIFY(m_window->lblStatus->text().isEmpty());
    for (const ClientDataSet *ds :
         {&m_window->cdsCotacao, &m_window->cdsCotacaoSim, &m_window->cdsCotacaoOferta, &m_window->cdsClassificacao})
        QCOMPARE(ds->state(), DataSetState::Inactive);
    for (const DBGrid *grid : {m_window->dbgCotacao, m_window->dbgSimilares, m_window->dbgOfertas})
        QCOMPARE(grid->model()->rowCount(), 0);
    // The handler is attached from construction; fillItems() and the search test both rely on
    // finding it here.
    QVERIFY(m_window->cdsCotacao.afterPost);
    QVERIFY(!m_window->sckCompras.isConnected());
    QCOMPARE(m_window->dlgSalvar.defaultExt, QStringLiteral(".xls"));
    QCOMPARE(m_window->dlgSalvar.filter, QStringLiteral("Arquivos do Excel (*.xls);;Pasta de trabalho do Excel (*.xlsx)"));
    QCOMPARE(m_window->OpdImportar.defaultExt, QStringLiteral(".xls"));
    QCOMPARE(m_window->OpdImportar.filter,
             QStringLiteral("Planilhas (*.xls *.xlsx *.ods *.csv);;Arquivos do Excel (*.xls)"));
    // The export grid is never meant to be seen in this state: it is hidden and has no data
    // source, yet its columns are already defined.
    QVERIFY(m_window->cxgExportar->isHidden());
    QCOMPARE(m_window->cxgExportar->dataSource(), nullptr);
    QStringList exportTitles;
    for (const auto &column : m_window->cxgExportar->columns())
        exportTitles << column.title;
    QCOMPARE(exportTitles,
             (QStringList{u"Codigo"_s, u"Produto"_s, u"Fabricante"_s, u"Qtd"_s, u"Preco"_s, u"CNA"_s, u"Observação"_s}));
    QVERIFY(m_messages.shown().isEmpty());
}

void MainWindowTest::regionsStackAtTheirHeights()
{
    showWindow();
    // Gives a widget's rectangle in window coordinates, however deeply it is nested. An unknown
    // name gives a null rectangle, so the comparison fails with both values printed.
    const auto geometryOf = [this](const char *name) {
        auto *widget = m_window->findChild<QWidget *>(QString::fromLatin1(name));
        return widget ? QRect(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size()) : QRect();
    };
    // The regions follow without gaps: 81 for the header, then 52, 27 and 232 bring the bottom
    // band to 392. Its 181 end at 573, and the status line's 20 complete the 593 of the window.
    QCOMPARE(geometryOf("pnlCabecalho"), QRect(0, 0, 792, 81));
    QCOMPARE(geometryOf("imgPrincipal"), QRect(0, 0, 792, 81));
    QVERIFY(!m_window->imgPrincipal->pixmap().isNull());
    QCOMPARE(geometryOf("panComandos"), QRect(0, 81, 792, 52));
    QCOMPARE(m_window->panComandos->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(geometryOf("pnlEmpresa"), QRect(0, 133, 792, 27));
    QCOMPARE(geometryOf("dbgCotacao"), QRect(0, 160, 792, 232));
    // Across the bottom band 294, 7 and 491 add up to the window's 792.
    QCOMPARE(geometryOf("pnlSimilares"), QRect(0, 392, 294, 181));
    QCOMPARE(geometryOf("Bevel1"), QRect(294, 392, 7, 181));
    // The offers are the first page of the lower right panel, below its tabs.
    QCOMPARE(geometryOf("pgcItem"), QRect(301, 392, 491, 181));
    // The height of the tabs depends on the platform's style, so it is measured and the offers'
    // positions are worked out from it.
    const int tabs = m_window->pgcItem->tabBar()->height();
    QVERIFY(tabs > 0);
    QCOMPARE(geometryOf("pnlOfertas"), QRect(301, 392 + tabs, 491, 181 - tabs));
    QCOMPARE(geometryOf("pnlRotuloSim"), QRect(0, 392, 294, 20));
    QCOMPARE(geometryOf("dbgSimilares"), QRect(0, 412, 294, 161));
    QCOMPARE(geometryOf("pnlRotuloOferta"), QRect(301, 392 + tabs, 491, 20));
    // The button strip is 31 wide at the right edge, from 761 to 792, which leaves 460 of the
    // page's 491 for the offers grid.
    QCOMPARE(geometryOf("pnlBotoesOferta"), QRect(761, 412 + tabs, 31, 161 - tabs));
    QCOMPARE(geometryOf("dbgOfertas"), QRect(301, 412 + tabs, 460, 161 - tabs));
    QCOMPARE(m_window->pnlRotuloSim->text(), QStringLiteral("   Similares do produto"));
    QCOMPARE(m_window->pnlRotuloOferta->text(), QStringLiteral("   Ofertas de produtos"));
    // The alignment is a set of flags that also holds the vertical part, so only the left bit is
    // tested.
    QVERIFY(m_window->pnlRotuloSim->alignment() & Qt::AlignLeft);
    // Taken from the running application, since the tooltip colour differs between platforms and
    // themes.
    const QColor tooltip = QApplication::palette().color(QPalette::ToolTipBase);
    QCOMPARE(m_window->pnlRotuloSim->palette().color(QPalette::Window), tooltip);
    QCOMPARE(m_window->pnlRotuloOferta->palette().color(QPalette::Window), tooltip);
    QCOMPARE(m_window->pnlBotoesOferta->palette().color(QPalette::Window), tooltip);

    QCOMPARE(m_window->lblStatus->x(), 452);
    // A font size set in pixels can be read back only through pixelSize(), and one set in points
    // only through pointSize(), which is why the window's own font below is checked in points.
    QCOMPARE(m_window->lblStatus->font().pixelSize(), 19);
    QCOMPARE(m_window->lblStatus->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(m_window->pnlEmpresa->font().pixelSize(), 16);
    QCOMPARE(m_window->pnlEmpresa->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(m_window->font().pointSize(), 8);
}

void MainWindowTest::commandButtons_data()
{
    QTest::addColumn<QString>("name");
    // Positions are relative to the button's parent. The offer buttons therefore start at 1,1
    // within their narrow strip, while the others are measured within the command bar.
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("hint");
    QTest::newRow("search") << "btnPesquisaCotacao" << QPoint(3, 3) << QSize(45, 45) << "Pesquisar cotação";
    QTest::newRow("save") << "btnSalvarCotacao" << QPoint(49, 3) << QSize(45, 45) << "Salvar cotação";
    QTest::newRow("export") << "spbExportar" << QPoint(96, 3) << QSize(45, 45) << "Exportar dados para Excel";
    QTest::newRow("import") << "btnImportar" << QPoint(147, 3) << QSize(45, 45) << "Importar preços de planilha Excel";
    QTest::newRow("placement") << "btnColocacao" << QPoint(203, 3) << QSize(45, 45) << "Verificar colocação";
    QTest::newRow("help") << "btnAjuda" << QPoint(252, 3) << QSize(45, 45) << "Ajuda";
    QTest::newRow("send history") << "btnHistoricoEnvios" << QPoint(344, 3) << QSize(45, 45) << "Histórico de envios";
    QTest::newRow("exit") << "btnSair" << QPoint(743, 3) << QSize(45, 45) << "Fechar compras online";
    QTest::newRow("add offer") << "btnIncluirOferta" << QPoint(1, 1) << QSize(30, 30)
                               << "Incluir oferta para produto corrente";
    QTest::newRow("delete offer") << "btnExcluirOferta" << QPoint(1, 32) << QSize(30, 30) << "Excluir oferta corrente";
}

void MainWindowTest::commandButtons()
{
    QFETCH(QString, name);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QFETCH(QString, hint);
    showWindow();
    auto *button = m_window->findChild<QToolButton *>(name);
    QVERIFY(button);
    QCOMPARE(button->pos(), position);
    QCOMPARE(button->size(), size);
    QCOMPARE(button->toolTip(), hint);
    QVERIFY(button->autoRaise()); // flat
    // Clicking a button leaves the focus in the grid, and the buttons stay out of the tab order
    // checked further down.
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QVERIFY(button->shortcut().isEmpty());
    // The help button shows a text instead of a picture; helpButtonShowsAQuestionMark() covers it.
    if (name != QLatin1String("btnAjuda"))
        QVERIFY(!button->icon().isNull());
}

void MainWindowTest::helpButtonShowsAQuestionMark()
{
    const QToolButton *help = m_window->btnAjuda;
    QCOMPARE(help->text(), QStringLiteral("?"));
    QCOMPARE(help->font().families().value(0), QStringLiteral("Times New Roman"));
    QVERIFY(help->font().bold());
    QCOMPARE(help->font().pixelSize(), 24);
    QCOMPARE(help->palette().color(QPalette::ButtonText), QColor(Qt::blue));
    // The save button has a picture of its own for the disabled look.
    const QIcon save = m_window->btnSalvarCotacao->icon();
    // Pixmaps have no comparison by content, so both are converted to images first.
    QVERIFY(save.pixmap(QSize(36, 36), QIcon::Disabled).toImage() != save.pixmap(QSize(36, 36), QIcon::Normal).toImage());
}

void MainWindowTest::gridColumns_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("width"); // -1: the field's default
    QTest::addColumn<bool>("readOnly");
    // One entry a column, in the order the columns stand in their grid. Moving a line here changes
    // the column number it is checked against.
    const struct
    {
        const char *grid, *field, *title;
        int width;
        bool readOnly;
    } rows[] = {
        {"dbgCotacao", "CodPedCompra", "Pedido", 59, true},
        {"dbgCotacao", "CODPROFABR", "Cód. fabricante", 99, true},
        {"dbgCotacao", "DESCDESCPRO", "Produto", 197, true},
        {"dbgCotacao", "DESFABR", "Fabricante", 169, true},
        {"dbgCotacao", "QTD", "Qtde.", 60, true},
        {"dbgCotacao", "PRECO", "Preço", -1, false},
        {"dbgCotacao", "Colocacao", "Colocação", -1, true},
        {"dbgCotacao", "OBSERVACAO", "Observação", 402, false},
        {"dbgCotacao", "UltimoPreco", "Último preço", -1, true},
        {"dbgSimilares", "CODSIM", "Código similar", 76, false},
        {"dbgSimilares", "DESFABR", "Fabricante do similar", 149, false},
        {"dbgOfertas", "CODPROFABR", "Cód.fabricante", 112, true},
        {"dbgOfertas", "FABRICANTE", "Fabricante", 167, true},
        {"dbgOfertas", "VALOR", "Valor", -1, true},
        {"dbgOfertas", "ESTOQUE", "Estoque", -1, true},
        {"dbgPrecosAnteriores", "CODCOTACAO", "Cotação", 70, true},
        {"dbgPrecosAnteriores", "PRECO", "Preço", 80, true},
        {"dbgPrecosAnteriores", "OBSERVACAO", "Observação", 220, true},
        {"dbgPrecosAnteriores", "Posicao", "Colocação", 90, true},
    };
    // Counts the columns seen so far in each grid, starting at 0 for a new name. PRECO is the
    // sixth entry of dbgCotacao and so becomes column 5, although the other grids start again from
    // 0.
    QHash<QString, int> next;
    for (const auto &row : rows) {
        const QString grid = QString::fromLatin1(row.grid);
        const int column = next[grid]++;
        QTest::addRow("%s %s", row.grid, row.field) << grid << column << QString::fromLatin1(row.field)
                                                    << QString::fromUtf8(row.title) << row.width << row.readOnly;
    }
}

void MainWindowTest::gridColumns()
{
    QFETCH(QString, grid);
    QFETCH(int, column);
    QFETCH(QString, field);
    QFETCH(QString, title);
    QFETCH(int, width);
    QFETCH(bool, readOnly);
    auto *dbGrid = m_window->findChild<DBGrid *>(grid);
    QVERIFY(dbGrid);
    // Column properties that depend on the field need an open dataset, so the items get one row
    // and the offers are opened empty.
    fillItems(1);
    m_window->cdsCotacaoOferta.createDataSet();
    QCOMPARE(dbGrid->column(column).fieldName, field);
    QCOMPARE(dbGrid->model()->headerData(column, Qt::Horizontal).toString(), title);
    const int shown = dbGrid->horizontalHeader()->sectionSize(column);
    // A fixed width must match exactly. A default width depends on the font in use, so it only has
    // to leave room for the title.
    if (width >= 0)
        QCOMPARE(shown, width);
    else
        QVERIFY(shown >= dbGrid->fontMetrics().horizontalAdvance(title));
    // Whether a cell can be edited is the model's verdict, checked apart from the read-only
    // settings of the grid and column below.
    const bool editable = dbGrid->dataModel()->isCellEditable(column);
    if (grid != QLatin1String("dbgSimilares")) // its dataset has no fields before it is opened
        QCOMPARE(editable, !readOnly);
    // Either the column or the whole grid can be marked read-only, and the table does not say
    // which of them does it.
    QCOMPARE(dbGrid->column(column).readOnly || dbGrid->isReadOnly(), readOnly);
    QVERIFY(!dbGrid->model()->headerData(column, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
}

void MainWindowTest::resizingGivesTheRestToTheBottomBand_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider and taller") << QSize(1000, 700);
    QTest::newRow("taller") << QSize(792, 650);
    // At this height the bottom band has 573 - 412 = 161 pixels, less than at the start, so this
    // case widens the window and lowers it at the same time.
    QTest::newRow("wider") << QSize(900, 573);
    QTest::newRow("shorter") << QSize(792, 500);
}

void MainWindowTest::resizingGivesTheRestToTheBottomBand()
{
    QFETCH(QSize, size);
    showWindow();
    m_window->resize(size);
    // The window system may carry out a resize later, so the size is waited for before anything is
    // measured.
    QTRY_COMPARE(m_window->size(), size);
    // The layout can follow after the resize, so this is waited for too. right() is the last pixel
    // inside the widget, hence the width less one.
    QTRY_COMPARE(m_window->pgcItem->geometry().right(), size.width() - 1);
    QCOMPARE(m_window->pnlCabecalho->height(), 81);
    QCOMPARE(m_window->panComandos->height(), 52);
    QCOMPARE(m_window->pnlEmpresa->height(), 27);
    QCOMPARE(m_window->dbgCotacao->height(), 232);
    QCOMPARE(m_window->dbgCotacao->width(), size.width());
    QCOMPARE(m_window->pnlInferior->height(), size.height() - 392 - 20);
    QCOMPARE(m_window->lblRecibo->height(), 20);
    QCOMPARE(m_window->lblRecibo->geometry().bottom(), size.height() - 1);
    QCOMPARE(m_window->pnlSimilares->width(), 294);
    // Both panels keep their widths and the extra space opens between them. At 1000 wide that is
    // 215 pixels, where the initial 792 leaves 7.
    QCOMPARE(m_window->pgcItem->width(), 491);
    QCOMPARE(m_window->pnlOfertas->width(), 491);
    // The exit button keeps its distance to the right edge: 792 - 49 gives the 743 it starts at.
    // The help button stays where it is on the left.
    QCOMPARE(m_window->btnSair->x(), size.width() - 49);
    QCOMPARE(m_window->btnAjuda->x(), 252);
}

void MainWindowTest::showsCentredWithoutAMaximiseButton()
{
    const Qt::WindowFlags flags = m_window->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    showWindow();
    // The available area leaves out task bars and docks, and the window is measured with its
    // frame, so both centres refer to what the user sees.
    const QPoint screenCentre = m_window->screen()->availableGeometry().center();
    const QPoint windowCentre = m_window->frameGeometry().center();
    // Up to two pixels are allowed, as centres of even sizes are rounded to whole pixels.
    QVERIFY2((screenCentre - windowCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(windowCentre.x()).arg(windowCentre.y())));
}

void MainWindowTest::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");
    QTest::newRow("search") << "btnPesquisaCotacao"
                            << "Pesquisar cotação";
    QTest::newRow("save") << "btnSalvarCotacao"
                          << "Salvar cotação";
    QTest::newRow("export") << "spbExportar"
                            << "Exportar dados para Excel";
    QTest::newRow("import") << "btnImportar"
                            << "Importar preços de planilha Excel";
    QTest::newRow("placement") << "btnColocacao"
                               << "Verificar colocação";
    QTest::newRow("help") << "btnAjuda"
                          << "Ajuda";
    QTest::newRow("send history") << "btnHistoricoEnvios"
                                  << "Histórico de envios";
    QTest::newRow("exit") << "btnSair"
                          << "Fechar compras online";
    QTest::newRow("add offer") << "btnIncluirOferta"
                               << "Incluir oferta para produto corrente";
    QTest::newRow("delete offer") << "btnExcluirOferta"
                                  << "Excluir oferta corrente";
    QTest::newRow("items") << "dbgCotacao"
                           << "Itens da cotação";
    QTest::newRow("similars") << "dbgSimilares"
                              << "Similares do produto";
    QTest::newRow("offers") << "dbgOfertas"
                            << "Ofertas de produtos";
    QTest::newRow("item panel") << "pgcItem"
                                << "Painel do item";
    QTest::newRow("earlier prices") << "dbgPrecosAnteriores"
                                    << "Meus preços anteriores";
    QTest::newRow("company") << "pnlEmpresa"
                             << "Empresa da cotação";
    QTest::newRow("status") << "lblStatus"
                            << "Situação";
}

void MainWindowTest::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    // The window is shown first, so the names are read in the state a user meets, including the
    // status label while its own text is still empty.
    showWindow();
    auto *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Asks the way a screen reader does, so a name counts wherever the widget gets it from. The
    // interface belongs to Qt and must not be deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
}

void MainWindowTest::tabOrderStartsAtTheItemGrid()
{
    showWindow();
    QList<QWidget *> chain;
    QWidget *widget = m_window.get();
    // The focus chain is a ring, so the walk ends when it comes back to the window. The limit of
    // 20 keeps a broken ring from looping without end.
    do {
        widget = widget->nextInFocusChain();
        // Keeps only widgets that Tab can stop at and that are not hidden inside the window. The
        // grid of earlier prices is left out this way, as its page is not the one in front.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(m_window.get()) && widget != m_window.get())
            chain.append(widget);
    } while (widget != m_window.get() && chain.size() < 20);
    QStringList names;
    for (QWidget *w : std::as_const(chain))
        names << w->objectName();
    // The lower right panel's tabs come before the page they show.
    QCOMPARE(names, (QStringList{u"dbgCotacao"_s, u"dbgSimilares"_s, u"qt_tabwidget_tabbar"_s, u"dbgOfertas"_s}));
    // The focus starts in the item grid without a click, so prices can be typed at once.
    QCOMPARE(m_window->focusWidget(), m_window->dbgCotacao);
}

void MainWindowTest::itemFields_data()
{
    QTest::addColumn<QString>("name");
    // FieldType can be a test column only because it is declared as a metatype at the top, and the
    // same goes for FieldKind below.
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("required");
    QTest::addColumn<FieldKind>("kind");
    QTest::addColumn<unsigned>("flags");
    using namespace cotacao::data;
    // The two key fields are sent with updates, used to find the row and marked as the key. The
    // fields flagged InUpdate alone are sent but do not identify the row.
    const unsigned key = InUpdate | InWhere | InKey;
    QTest::newRow("CODCOTACAO") << "CODCOTACAO" << FieldType::Integer << 0 << true << FieldKind::Data << key;
    QTest::newRow("CODPRO") << "CODPRO" << FieldType::Integer << 0 << true << FieldKind::Data << key;
    // The cast is needed because a data column accepts only its declared type, which is unsigned
    // here, and not the flag's enum.
    QTest::newRow("QTD") << "QTD" << FieldType::Integer << 0 << true << FieldKind::Data << unsigned(InUpdate);
    QTest::newRow("PRECO") << "PRECO" << FieldType::Float << 0 << true << FieldKind::Data << unsigned(InUpdate);
    QTest::newRow("OBSERVACAO") << "OBSERVACAO" << FieldType::Text << 200 << false << FieldKind::Data << unsigned(InUpdate);
    // The descriptive fields carry no flags: they belong to the row as data but take no part in
    // updates or in finding it.
    QTest::newRow("CODPROFABR") << "CODPROFABR" << FieldType::Text << 20 << false << FieldKind::Data << unsigned(NoFlags);
    QTest::newRow("DESCDESCPRO") << "DESCDESCPRO" << FieldType::Text << 40 << false << FieldKind::Data << unsigned(NoFlags);
    QTest::newRow("DESFABR") << "DESFABR" << FieldType::Text << 40 << false << FieldKind::Data << unsigned(NoFlags);
    QTest::newRow("CNA") << "CNA" << FieldType::Text << 20 << false << FieldKind::Data << unsigned(NoFlags);
    // The last three fields are internal: they are kept in the dataset for the window and have no
    // flags for sending.
    QTest::newRow("CodPedCompra") << "CodPedCompra" << FieldType::Integer << 0 << false << FieldKind::Internal
                                  << unsigned(NoFlags);
    QTest::newRow("Colocacao") << "Colocacao" << FieldType::Text << 3 << false << FieldKind::Internal << unsigned(NoFlags);
    QTest::newRow("UltimoPreco") << "UltimoPreco" << FieldType::Float << 0 << false << FieldKind::Internal
                                 << unsigned(NoFlags);
}

void MainWindowTest::itemFields()
{
    QFETCH(QString, name);
    QFETCH(FieldType, type);
    QFETCH(int, size);
    QFETCH(bool, required);
    QFETCH(FieldKind, kind);
    QFETCH(unsigned, flags);
    const QList<cotacao::data::FieldDef> &fields = m_window->cdsCotacao.fields();
    // The total is checked with each data row, so an added field fails the test even when it has
    // no row of its own yet.
    QCOMPARE(fields.size(), 12);
    const cotacao::data::FieldDef &def = m_window->cdsCotacao.field(name);
    QCOMPARE(def.type, type);
    QCOMPARE(def.size, size);
    QCOMPARE(def.required, required);
    QCOMPARE(def.kind, kind);
    QCOMPARE(def.providerFlags, flags);
    // Only the two prices have a display format, so a value such as 12.5 is shown with two
    // decimals. For the other fields it must stay empty.
    const bool price = name == QLatin1String("PRECO") || name == QLatin1String("UltimoPreco");
    QCOMPARE(def.displayFormat, price ? QStringLiteral("#0.00") : QString());
    // The full field order, used to check the position of the field under test. It is built once
    // and shared by the data rows.
    static const QStringList order{u"CODCOTACAO"_s, u"CODPRO"_s,       u"QTD"_s,         u"PRECO"_s,
                                   u"OBSERVACAO"_s, u"CODPROFABR"_s,   u"DESCDESCPRO"_s, u"DESFABR"_s,
                                   u"CNA"_s,        u"CodPedCompra"_s, u"Colocacao"_s,   u"UltimoPreco"_s};
    QCOMPARE(m_window->cdsCotacao.fieldIndex(name), order.indexOf(name));
}

void MainWindowTest::offerFields()
{
    using namespace cotacao::data;
    const QList<FieldDef> &fields = m_window->cdsCotacaoOferta.fields();
    QStringList names;
    for (const FieldDef &def : fields)
        names << def.name;
    // Compared as a list, so the order counts as well as the names.
    QCOMPARE(names, (QStringList{u"CODCOTACAO"_s, u"CODPRO"_s, u"CODOFERTA"_s, u"CODPROFABR"_s, u"FABRICANTE"_s, u"VALOR"_s,
                                 u"ESTOQUE"_s}));
    // An offer is identified by quotation, product and offer number together, so these three carry
    // the same key flags as the item's two.
    for (const char *keyField : {"CODCOTACAO", "CODPRO", "CODOFERTA"})
        QCOMPARE(m_window->cdsCotacaoOferta.field(QString::fromLatin1(keyField)).providerFlags,
                 unsigned(InUpdate | InWhere | InKey));
    const FieldDef &valor = m_window->cdsCotacaoOferta.field(QStringLiteral("VALOR"));
    QCOMPARE(valor.type, FieldType::Float);
    // An offer must have a value, while the stock checked below may be left out.
    QVERIFY(valor.required);
    QCOMPARE(valor.providerFlags, unsigned(InUpdate));
    QCOMPARE(valor.displayFormat, QStringLiteral("#0.00"));
    QCOMPARE(m_window->cdsCotacaoOferta.field(QStringLiteral("FABRICANTE")).size, 40);
    QVERIFY(!m_window->cdsCotacaoOferta.field(QStringLiteral("ESTOQUE")).required);
    // The similar products and the ranking rows take their columns from the server.
    QVERIFY(m_window->cdsCotacaoSim.fields().isEmpty());
    QVERIFY(m_window->cdsClassificacao.fields().isEmpty());
}

void MainWindowTest::providersAndConnection()
{
    QCOMPARE(m_window->cdsCotacao.providerName(), QStringLiteral("dspCotacaoFornecedorProd"));
    // The parameter exists with 0 before a quotation is chosen. For the offers below only its
    // presence is checked, not its value.
    QCOMPARE(m_window->cdsCotacao.param(QStringLiteral("CodCotacao")), QVariant(0));
    QCOMPARE(m_window->cdsCotacaoOferta.providerName(), QStringLiteral("dspCotacaoOferta"));
    QVERIFY(m_window->cdsCotacaoOferta.params().contains(QStringLiteral("CodCotacao")));
    // The similar products and the ranking share one provider name, so the name alone does not
    // tell their requests apart.
    QCOMPARE(m_window->cdsCotacaoSim.providerName(), QStringLiteral("dspConsultas"));
    QCOMPARE(m_window->cdsClassificacao.providerName(), QStringLiteral("dspConsultas"));
    // One remote provider object serves the four datasets. fillItems() replaces it for the items
    // alone, and only in the tests that call it.
    for (const ClientDataSet *ds :
         {&m_window->cdsCotacao, &m_window->cdsCotacaoSim, &m_window->cdsCotacaoOferta, &m_window->cdsClassificacao})
        QCOMPARE(ds->provider(), m_window->remoteProvider());
    // The chain from dataset to data source to grid is checked link by link for the items. The
    // other two grids are checked only up to their data source.
    QCOMPARE(m_window->dtsCotacao.dataSet(), &m_window->cdsCotacao);
    QCOMPARE(m_window->dbgCotacao->dataSource(), &m_window->dtsCotacao);
    QCOMPARE(m_window->dbgSimilares->dataSource(), &m_window->dtsCotacaoSim);
    QCOMPARE(m_window->dbgOfertas->dataSource(), &m_window->dtsCotacaoOferta);
    // These are the settings a new window has before any connection is made.
    QCOMPARE(m_window->sckCompras.host(), QStringLiteral("localhost"));
    QCOMPARE(m_window->sckCompras.port(), quint16(211));
    QCOMPARE(m_window->sckCompras.serverName(), QStringLiteral("TalvoraRemoto.Remoto"));
    QCOMPARE(m_window->sckCompras.serverGuid(), QStringLiteral("{7B933796-138B-4E37-A647-5939BE48A2C2}"));
}

void MainWindowTest::closing_data()
{
    QTest::addColumn<QString>("state");
    // Only an edit in progress keeps the window open. A row being inserted does not, and the exit
    // button has to follow the same rule as closing the window directly.
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("byExitButton");
    QTest::newRow("no quotation, exit button") << "closed" << true << true;
    QTest::newRow("browsing") << "browse" << true << false;
    QTest::newRow("inserting") << "insert" << true << false;
    QTest::newRow("editing") << "edit" << false << false;
    QTest::newRow("editing, exit button") << "edit" << false << true;
}

void MainWindowTest::closing()
{
    QFETCH(QString, state);
    QFETCH(bool, closes);
    QFETCH(bool, byExitButton);
    showWindow();
    // In the "closed" state the items are never opened, so the window closes with an inactive
    // dataset.
    if (state != QLatin1String("closed"))
        fillItems(2);
    // Setting a value while browsing puts the dataset into the edit state by itself, as the check
    // at the end confirms. The row is left unposted on purpose.
    if (state == QLatin1String("edit"))
        m_window->cdsCotacao.setValue(QStringLiteral("PRECO"), 9.5);
    // The appended row stays empty and unposted, which is enough to put the dataset into the
    // insert state.
    if (state == QLatin1String("insert"))
        m_window->cdsCotacao.append();
    if (byExitButton)
        QTest::mouseClick(m_window->btnSair, Qt::LeftButton);
    else
        m_window->close();
    // A refused close leaves the window visible, so one comparison covers both outcomes.
    QCOMPARE(m_window->isVisible(), !closes);
    if (closes) {
        QVERIFY(m_messages.shown().isEmpty());
        return;
    }
    QCOMPARE(m_messages.shown().size(), 1);
    QCOMPARE(m_messages.shown().constFirst().text, QStringLiteral("Salve a cotação antes de fechar!"));
    QCOMPARE(m_messages.shown().constFirst().type, MessageType::Warning);
    QCOMPARE(m_messages.shown().constFirst().buttons, MessageButtons::Ok);
    // The refusal must neither post nor cancel the edit: the dataset is still in it and 9.5 is
    // still the current value.
    QCOMPARE(m_window->cdsCotacao.state(), DataSetState::Edit);
    QCOMPARE(m_window->cdsCotacao.value(QStringLiteral("PRECO")).toDouble(), 9.5);
}

void MainWindowTest::closingWhileAPriceIsTyped()
{
    showWindow();
    fillItems(2);
    DBGrid *grid = m_window->dbgCotacao;
    // The column must be one that can be edited. Price is number 5, counted from zero as in
    // gridColumns_data().
    grid->setSelectedColumn(5); // Preço
    // The first digit opens the cell's editor, so the window is asked to close while the typed
    // text is still inside the editor and not yet posted.
    QTest::keyClick(grid, Qt::Key_4);
    QVERIFY(grid->isEditing());
    m_window->close();
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_messages.texts(), QStringList{QStringLiteral("Salve a cotação antes de fechar!")});
    // Escape twice cancels the edit; then the window closes.
    QTest::keyClick(grid->cellEditor(), Qt::Key_Escape);
    // The first Escape went to the cell editor; this one goes to the grid, and after it the
    // dataset is browsing again, which is what lets the window close.
    QTest::keyClick(grid, Qt::Key_Escape);
    QCOMPARE(m_window->cdsCotacao.state(), DataSetState::Browse);
    QVERIFY(m_window->close());
    // Still the one message from the first attempt, so the second close raised no question.
    QCOMPARE(m_messages.shown().size(), 1);
}

void MainWindowTest::searchDetachesTheAfterPostHandlerWhileOpen()
{
    showWindow();
    fillItems(2);
    using cotacao::data::FieldType;
    // fillItems() puts its rows only on the window's side. The provider gets the same two products
    // here, so the changes applied later have rows to land on. PRECO is column 3, the index used
    // in the last two checks.
    m_provider.setTable(QStringLiteral("dspCotacaoFornecedorProd"),
                        MemoryProvider::packet({MemoryProvider::column(QStringLiteral("CODCOTACAO"), FieldType::Integer),
                                                MemoryProvider::column(QStringLiteral("CODPRO"), FieldType::Integer),
                                                MemoryProvider::column(QStringLiteral("QTD"), FieldType::Integer),
                                                MemoryProvider::column(QStringLiteral("PRECO"), FieldType::Float),
                                                MemoryProvider::column(QStringLiteral("OBSERVACAO"), FieldType::Text, 200)},
                                               {{77, 101, 1, 0.0, QVariant()}, {77, 102, 2, 0.0, QVariant()}}));
    // Turns null by itself when the dialog is destroyed, which shows after the click that the
    // window did not keep it.
    QPointer<QDialog> seen;
    bool detached = false;
    // Starts at -1, so that a dialog that never opened cannot pass for one with no applies.
    int appliesWhileOpen = -1;
    // Runs while the dialog is open, within the click further down. It can capture by reference
    // because the click does not return before it is done.
    m_modals.onNext<TfrmPesquisaCotacao>([&](TfrmPesquisaCotacao &search) {
        seen = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(seen);
        QCOMPARE(static_cast<QDialog *>(frmPesquisaCotacao), seen.data());
        QCOMPARE(seen.data(), static_cast<QDialog *>(&search));
        // Records whether the handler is empty at this moment; the result is checked after the
        // dialog has closed.
        detached = !m_window->cdsCotacao.afterPost;
        // A row posted while the search is open is not applied by itself.
        m_window->cdsCotacao.setValue(QStringLiteral("PRECO"), 1.25);
        // The price of product 101 is posted with no handler attached, so it stays in the change
        // log as the only waiting change.
        m_window->cdsCotacao.post();
        appliesWhileOpen = int(m_provider.applyCalls().size());
        // Closes the dialog as a cancelled search, so no other quotation replaces the two rows.
        seen->reject();
    });
    QTest::mouseClick(m_window->btnPesquisaCotacao, Qt::LeftButton);
    QVERIFY(seen.isNull()); // destroyed
    QVERIFY(detached);
    QCOMPARE(appliesWhileOpen, 0);
    QCOMPARE(frmPesquisaCotacao, nullptr);
    QVERIFY(m_window->cdsCotacao.afterPost);
    QVERIFY(m_messages.shown().isEmpty());

    // Attached again: the next post is applied at once, with what waited in the change log.
    m_window->cdsCotacao.next();
    m_window->cdsCotacao.setValue(QStringLiteral("PRECO"), 2.5);
    m_window->cdsCotacao.post();
    QCOMPARE(m_provider.applyCalls().size(), 1);
    // One call carries two changes: 1.25 for product 101, which waited in the log, and 2.5 for
    // product 102, posted just now.
    QCOMPARE(m_provider.applyCalls().constFirst().changes.size(), 2);
    // Once applied, the changes leave the log, and the save button is disabled with nothing left
    // to save.
    QCOMPARE(m_window->cdsCotacao.changeCount(), 0);
    QVERIFY(!m_window->btnSalvarCotacao->isEnabled());
    const cotacao::data::DataPacket &stored = m_provider.table(QStringLiteral("dspCotacaoFornecedorProd"));
    QCOMPARE(stored.rows.at(0).at(3).toDouble(), 1.25);
    QCOMPARE(stored.rows.at(1).at(3).toDouble(), 2.5);
}

void MainWindowTest::searchEndingInAnErrorStillCleansUp()
{
    QPointer<QDialog> seen;
    m_modals.onNext<TfrmPesquisaCotacao>([&](TfrmPesquisaCotacao &search) {
        seen = &search;
        // The dialog is told to close before the exception is thrown, since nothing after the
        // throw would run.
        search.reject();
        throw cotacao::Error(QStringLiteral("Conexão perdida com o servidor"));
    });
    // The window is not shown in this test, so the button is triggered through click() and not by
    // a mouse event. The exception must not come out of this call.
    m_window->btnPesquisaCotacao->click();
    QVERIFY(seen.isNull());
    QCOMPARE(frmPesquisaCotacao, nullptr);
    QVERIFY(m_window->cdsCotacao.afterPost);
    QCOMPARE(m_messages.shown().size(), 1);
    // The error was raised without a full stop and is shown with one.
    QCOMPARE(m_messages.shown().constFirst().text, QStringLiteral("Conexão perdida com o servidor."));
    QCOMPARE(m_messages.shown().constFirst().type, MessageType::Error);
    QCOMPARE(m_messages.shown().constFirst().caption, cotacao::app::applicationTitle());
    // The window goes on: a second search works.
    m_modals.onNext<TfrmPesquisaCotacao>([](TfrmPesquisaCotacao &) {});
    m_window->btnPesquisaCotacao->click();
    // Zero means that the second search did open and used up the driver registered for it; the
    // message count below shows that it ended without another error.
    QCOMPARE(m_modals.pendingDrives(), 0);
    QCOMPARE(m_messages.shown().size(), 1);
}

void MainWindowTest::helpOpensTheManualBesideTheProgram_data()
{
    QTest::addColumn<bool>("manualPresent");
    QTest::addColumn<bool>("viewerAnswers");
    QTest::newRow("manual present") << true << true;
    QTest::newRow("manual missing") << false << false;
    QTest::newRow("no viewer") << true << false;
}

void MainWindowTest::helpOpensTheManualBesideTheProgram()
{
    QFETCH(bool, manualPresent);
    QFETCH(bool, viewerAnswers);
    const QString expected = QCoreApplication::applicationDirPath() + QStringLiteral("/manual.pdf");
    QFile manual(expected);
    // A manual that was there before the test is used as it is and is not deleted afterwards; only
    // one written here is removed.
    const bool existedBefore = manual.exists();
    if (manualPresent && !existedBefore) {
        QVERIFY(manual.open(QIODevice::WriteOnly));
        manual.write("%PDF-1.4\n");
        manual.close();
    } else if (!manualPresent && existedBefore) {
        // The case needs the file to be absent, and deleting one the test did not create is not an
        // option, so the case is skipped.
        QSKIP("a manual.pdf of someone else's lies beside the test program");
    }
    // The guard also runs when a failed comparison returns early, so the file cannot stay behind
    // and disturb the case with the manual missing.
    const auto removeOurs = qScopeGuard([&] {
        if (manualPresent && !existedBefore)
            QFile::remove(expected);
    });
    QStringList opened;
    // Takes the place of the desktop's viewer, so nothing is opened on the machine. It notes each
    // path asked for and reports success only if the file exists and the case wants an answer.
    m_window->setFileOpener([&](const QString &path) {
        opened << path;
        return viewerAnswers && QFile::exists(path);
    });
    QTest::mouseClick(m_window->btnAjuda, Qt::LeftButton);
    // The path is handed over exactly once, even when the manual is missing or no viewer answers.
    QCOMPARE(opened, QStringList{expected});
    // A failed opening is silent in each of the three cases.
    QVERIFY(m_messages.shown().isEmpty());
    QVERIFY(!expected.endsWith(QStringLiteral("//manual.pdf")));
}

void MainWindowTest::manualPathsOfAnyLengthReachTheDesktopWhole_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/opt/cotacao/manual.pdf";
    QTest::newRow("blanks and accents") << "/home/joão/Cotação de Preços/manual.pdf";
    // In a URL # starts a fragment and % an escape, so both have to be encoded for the path to
    // come back unchanged.
    QTest::newRow("hash and percent") << "/srv/loja #2/100% certo/manual.pdf";
    // The path has 7 + 300 + 11 = 318 characters, far beyond the 127 in the row's name.
    QTest::newRow("longer than 127 characters")
        << QStringLiteral("/dados/") + QString(300, u'x') + QStringLiteral("/manual.pdf");
}

void MainWindowTest::manualPathsOfAnyLengthReachTheDesktopWhole()
{
    QFETCH(QString, path);
    const QUrl url = cotacao::app::localFileUrl(path);
    QVERIFY(url.isLocalFile());
    // Going to a URL and back must give the same path, character for character, with nothing cut
    // off or reinterpreted.
    QCOMPARE(url.toLocalFile(), path);
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
