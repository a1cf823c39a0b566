/*
 * The quotation window: it owns the connection, the datasets and the grids that show them, and
 * passes most of the work to functions in app/cotacao. The constructor defines the datasets,
 * builds the widgets and connects the events last, since the handlers use both. A quotation
 * arrives through a modal search window, which gets the datasets and two callbacks: assumirConexao
 * takes over the connection and clears the old display, and mostrarCotacaoAberta shows the result.
 * From then on, scrolling the items filters the side panels, and posting an item goes through the
 * before and after post handlers. Clicks that can fail run inside guarded.
 */
#include "untCotacao.h"

#include "untHistoricoEnvios.h"
#include "untPesquisaCotacao.h"
#include "untTodasCotacoes.h"

#include "app/ManualLocation.h"
#include "app/cotacao/ColumnSort.h"
#include "app/cotacao/ItemEditing.h"
#include "app/cotacao/JournalMessages.h"
#include "app/cotacao/OfferActions.h"
#include "app/cotacao/PlacementCheck.h"
#include "app/cotacao/ReceiptLine.h"
#include "app/cotacao/Resending.h"
#include "app/cotacao/SendHistory.h"
#include "app/cotacao/SidePanels.h"
#include "app/cotacao/SpreadsheetExport.h"
#include "app/cotacao/SpreadsheetImport.h"
#include "app/datasets/QuotationDataSets.h"
#include "app/datasets/ServerConnection.h"
#include "app/db/AfterPostDetached.h"
#include "app/ui/DataLabel.h"
#include "app/ui/FlatButton.h"
#include "app/ui/HandlerGuard.h"
#include "app/ui/Images.h"
#include "app/ui/ModalRunner.h"
#include "app/ui/WindowFont.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using cotacao::app::DBGrid;
using cotacao::app::DBGridColumn;
using cotacao::app::guarded;
using cotacao::data::ClientDataSet;
using cotacao::data::DataSetState;

// The destructor clears this when it points to the window being destroyed; the constructor does
// not set it.
TfrmCotacao *frmCotacao = nullptr;

namespace {

const QSize kCommandSize(45, 45);
const QSize kOfferButtonSize(30, 30);
constexpr int kCommandTop = 3;
constexpr int kSairRightGap = 4; // btnSair's distance from the right edge (743 at 792)
constexpr int kReciboHeight = 20;

// Starts from the window font, so an empty family list keeps that family. The pixel size replaces
// the 8 points set there.
QFont pixelFont(int pixels, bool bold = false, const QStringList &families = {})
{
    QFont font = cotacao::app::windowFont();
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Changes one role in a copy of the widget's palette and leaves the others as they were. A Window
// colour shows on a child only if it also fills its background.
void paint(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

QFrame *plainPanel(QWidget *parent, const QString &name)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::NoFrame);
    return panel;
}

// A title strip of the side panels: a caption on the tool-tip colour.
QLabel *titleStrip(QWidget *parent, const QString &name, const QString &caption)
{
    auto *strip = new QLabel(caption, parent);
    strip->setObjectName(name);
    strip->setFixedHeight(20);
    strip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    strip->setAutoFillBackground(true);
    paint(strip, QPalette::Window, strip->palette().color(QPalette::ToolTipBase));
    paint(strip, QPalette::WindowText, strip->palette().color(QPalette::ToolTipText));
    return strip;
}

// The columns are in place before a source is attached. A null source leaves the grid unbound, as
// criarExportacao needs.
DBGrid *grid(QWidget *parent, const QString &name, const QString &accessibleName, cotacao::app::DataSource *source,
             const QList<DBGridColumn> &columns)
{
    auto *dbGrid = new DBGrid(parent);
    dbGrid->setObjectName(name);
    dbGrid->setAccessibleName(accessibleName);
    dbGrid->setColumns(columns);
    if (source)
        dbGrid->setDataSource(source);
    return dbGrid;
}

} // namespace

// The order here matters: datasets before the grids that are bound to them, font before the child
// widgets that inherit it, widgets before the layout and the tab order, and ligarEventos at the
// end.
TfrmCotacao::TfrmCotacao(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_opener(cotacao::app::desktopFileOpener())
{
    setObjectName(QStringLiteral("frmCotacao"));
    setWindowTitle(QStringLiteral("Cotação de produtos - V10"));
    setFont(cotacao::app::windowFont());
    // The receipt line's height is added to the window instead of being taken from the other
    // bands: 573 + 20 = 593.
    resize(792, 573 + kReciboHeight);

    // All five datasets receive the address of the same m_journaling, so that object has to live
    // as long as they do.
    cotacao::app::datasets::configureConnection(sckCompras);
    cotacao::app::datasets::defineCotacao(cdsCotacao, &m_journaling);
    cotacao::app::datasets::defineCotacaoSim(cdsCotacaoSim, &m_journaling);
    cotacao::app::datasets::defineCotacaoOferta(cdsCotacaoOferta, &m_journaling);
    cotacao::app::datasets::defineClassificacao(cdsClassificacao, &m_journaling);
    cotacao::app::datasets::defineHistorico(cdsHistorico, &m_journaling);
    m_journaling.onUnavailable = [this](const QString &reason) { cotacao::app::avisarDiarioIndisponivel(this, reason); };
    dlgSalvar = {QStringLiteral(".xls"),
                 cotacao::app::qtFileFilter(QStringLiteral("Arquivos do Excel|*.xls|Pasta de trabalho do Excel|*.xlsx"))};
    // Suppliers save from Excel, LibreOffice and their own systems; the import reads by content.
    OpdImportar = {QStringLiteral(".xls"), cotacao::app::qtFileFilter(QStringLiteral(
                                               "Planilhas|*.xls;*.xlsx;*.ods;*.csv|Arquivos do Excel|*.xls"))};

    // The bands are stacked from top to bottom. Five have fixed heights, 81 + 52 + 27 + 232 + 20 =
    // 412, and only pnlInferior stretches: at the initial height of 593 it gets 181, and it takes
    // all further growth.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    criarCabecalho();
    criarComandos();
    criarEmpresa();
    criarGradeItens();
    criarPainelInferior();
    criarExportacao();
    criarRecibo();
    layout->addWidget(pnlCabecalho);
    layout->addWidget(panComandos);
    layout->addWidget(pnlEmpresa);
    layout->addWidget(dbgCotacao);
    layout->addWidget(pnlInferior, 1);
    layout->addWidget(lblRecibo);

    // The chain names both pages of the tab widget, but only the visible one can take the focus,
    // so Tab passes from the tab bar to whichever page is open.
    setTabOrder(dbgCotacao, dbgSimilares);
    setTabOrder(dbgSimilares, pgcItem->tabBar());
    setTabOrder(pgcItem->tabBar(), dbgOfertas);
    setTabOrder(dbgOfertas, dbgPrecosAnteriores);
    dbgCotacao->setFocus();
    ligarEventos();
}

// The datasets are members, so they would be destroyed before the QWidget base deletes its
// children. Deleting the children in the body turns that order round.
TfrmCotacao::~TfrmCotacao()
{
    // The test keeps the destruction of one window from clearing a pointer that already names
    // another.
    if (frmCotacao == this)
        frmCotacao = nullptr;
    // The grids follow the datasets: they go first.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

void TfrmCotacao::criarCabecalho()
{
    pnlCabecalho = plainPanel(this, QStringLiteral("pnlCabecalho"));
    pnlCabecalho->setFixedHeight(81);
    imgPrincipal = new QLabel(pnlCabecalho);
    imgPrincipal->setObjectName(QStringLiteral("imgPrincipal"));
    imgPrincipal->setAccessibleName(QStringLiteral("Cotação de produtos"));
    // The picture is drawn for the initial 792 by 81; in a wider window it is stretched sideways
    // to fill the header.
    imgPrincipal->setScaledContents(true);
    imgPrincipal->setPixmap(cotacao::app::svgPixmap(QStringLiteral(":/images/cabecalho.svg"), QSize(792, 81)));
    auto *layout = new QHBoxLayout(pnlCabecalho);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(imgPrincipal);
}

// The command bar has no layout: its controls are placed by coordinates, and btnSair alone follows
// the right edge. Save starts disabled because there is no change to send yet.
void TfrmCotacao::criarComandos()
{
    using cotacao::app::createFlatButton;
    using cotacao::app::svgIcon;
    panComandos = plainPanel(this, QStringLiteral("panComandos"));
    panComandos->setFixedHeight(52);
    panComandos->setAutoFillBackground(true);
    paint(panComandos, QPalette::Window, Qt::white);
    panComandos->setAccessibleName(QStringLiteral("Comandos"));

    // Builds the resource path from a short name: "sair" becomes ":/images/sair.svg".
    const auto icon = [](const char *name) {
        return svgIcon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name)), QSize(36, 36));
    };
    btnPesquisaCotacao = createFlatButton(panComandos, QStringLiteral("btnPesquisaCotacao"),
                                          QStringLiteral("Pesquisar cotação"), kCommandSize, icon("pesquisar"));
    // This button does not use the icon helper because it also has a picture for its disabled
    // state.
    btnSalvarCotacao = createFlatButton(
        panComandos, QStringLiteral("btnSalvarCotacao"), QStringLiteral("Salvar cotação"), kCommandSize,
        svgIcon(QStringLiteral(":/images/salvar.svg"), QSize(36, 36), QStringLiteral(":/images/salvar-desabilitado.svg")));
    spbExportar = createFlatButton(panComandos, QStringLiteral("spbExportar"), QStringLiteral("Exportar dados para Excel"),
                                   kCommandSize, icon("exportar"));
    btnImportar = createFlatButton(panComandos, QStringLiteral("btnImportar"),
                                   QStringLiteral("Importar preços de planilha Excel"), kCommandSize, icon("importar"));
    btnColocacao = createFlatButton(panComandos, QStringLiteral("btnColocacao"), QStringLiteral("Verificar colocação"),
                                    kCommandSize, icon("colocacao"));
    btnTodasCotacoes = createFlatButton(panComandos, QStringLiteral("btnTodasCotacoes"),
                                        QStringLiteral("Cotações de todos os clientes"), kCommandSize,
                                        icon("todas-cotacoes"));
    btnHistoricoEnvios = createFlatButton(panComandos, QStringLiteral("btnHistoricoEnvios"),
                                          QStringLiteral("Histórico de envios"), kCommandSize, icon("historico"));
    btnAjuda = createFlatButton(panComandos, QStringLiteral("btnAjuda"), QStringLiteral("Ajuda"), kCommandSize);
    // The help button carries a character instead of an icon, so it needs its own font and text
    // colour; the serif families are listed in order of preference.
    btnAjuda->setText(QStringLiteral("?"));
    btnAjuda->setFont(pixelFont(
        24, true, {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")}));
    paint(btnAjuda, QPalette::ButtonText, Qt::blue);
    btnSair = createFlatButton(panComandos, QStringLiteral("btnSair"), QStringLiteral("Fechar compras online"),
                               kCommandSize, icon("sair"));
    btnSalvarCotacao->setEnabled(false);

    // Left edges in pixels, given as a table so that a button can be moved without touching its
    // creation. A button is 45 wide: the first ends at 48 and the second starts at 49. The order
    // of the entries has no effect on the tab order.
    const std::pair<QToolButton *, int> lefts[] = {
        {btnPesquisaCotacao, 3}, {btnSalvarCotacao, 49}, {spbExportar, 96},       {btnImportar, 147},
        {btnColocacao, 203},     {btnAjuda, 252},        {btnTodasCotacoes, 298}, {btnHistoricoEnvios, 344},
    };
    for (const auto &[button, left] : lefts)
        button->move(left, kCommandTop);

    lblStatus = new cotacao::app::DataLabel(QStringLiteral("Situação"), panComandos);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setFont(pixelFont(19));
    paint(lblStatus, QPalette::WindowText, Qt::red);
    // It ends at 452 + 280 = 732, which leaves 11 pixels before btnSair at the initial window
    // width.
    lblStatus->setGeometry(452, 14, 280, 24);

    // The layout resizes this panel, not the window's own code, so its resize events are watched
    // to keep btnSair at the edge. The call below gives the button its first position.
    panComandos->installEventFilter(this);
    posicionarBtnSair();
}

void TfrmCotacao::criarEmpresa()
{
    // Empty until mostrarCotacaoAberta writes the company into it; assumirConexao empties it again
    // when another quotation is taken over.
    pnlEmpresa = new cotacao::app::DataLabel(QStringLiteral("Empresa da cotação"), this);
    pnlEmpresa->setObjectName(QStringLiteral("pnlEmpresa"));
    pnlEmpresa->setFixedHeight(27);
    pnlEmpresa->setFrameStyle(QFrame::Box | QFrame::Sunken); // lowered outside, raised inside
    pnlEmpresa->setAlignment(Qt::AlignCenter);
    pnlEmpresa->setFont(pixelFont(16));
    paint(pnlEmpresa, QPalette::WindowText, Qt::blue);
}

void TfrmCotacao::criarGradeItens()
{
    // The main grid. Its current row decides what the three side grids show, through
    // cdsCotacaoAfterScroll, and its key events go through the two handlers set in ligarEdicao.
    dbgCotacao = grid(this, QStringLiteral("dbgCotacao"), QStringLiteral("Itens da cotação"), &dtsCotacao,
                      {
                          {QStringLiteral("CodPedCompra"), QStringLiteral("Pedido"), 59, true},
                          {QStringLiteral("CODPROFABR"), QStringLiteral("Cód. fabricante"), 99, true},
                          {QStringLiteral("DESCDESCPRO"), QStringLiteral("Produto"), 197, true},
                          {QStringLiteral("DESFABR"), QStringLiteral("Fabricante"), 169, true},
                          {QStringLiteral("QTD"), QStringLiteral("Qtde."), 60, true},
                          {QStringLiteral("PRECO"), QStringLiteral("Preço"), -1, false},
                          {QStringLiteral("Colocacao"), QStringLiteral("Colocação"), -1, true},
                          {QStringLiteral("OBSERVACAO"), QStringLiteral("Observação"), 402, false},
                          {QStringLiteral("UltimoPreco"), QStringLiteral("Último preço"), -1, true},
                      });
    dbgCotacao->setFixedHeight(232);
}

// The side parts have fixed widths and the bevel fills what lies between: 294 + 7 + 491 = 792, the
// initial window width. In a window 1000 wide the bevel grows to 215.
void TfrmCotacao::criarPainelInferior()
{
    pnlInferior = new QWidget(this);
    pnlInferior->setObjectName(QStringLiteral("pnlInferior"));
    auto *layout = new QHBoxLayout(pnlInferior);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pnlSimilares = criarPainelSimilares(pnlInferior);
    Bevel1 = plainPanel(pnlInferior, QStringLiteral("Bevel1"));
    Bevel1->setMinimumWidth(7);
    Bevel1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pgcItem = criarPainelItem(pnlInferior);
    layout->addWidget(pnlSimilares);
    layout->addWidget(Bevel1, 1);
    layout->addWidget(pgcItem);
}

// Besides returning the tab widget it sets pnlOfertas and dbgPrecosAnteriores, and through the
// former the offer grid and its buttons. The constructor's tab order relies on them.
QTabWidget *TfrmCotacao::criarPainelItem(QWidget *parent)
{
    auto *pages = new QTabWidget(parent);
    pages->setObjectName(QStringLiteral("pgcItem"));
    pages->setAccessibleName(QStringLiteral("Painel do item"));
    pages->setFixedWidth(491);
    pages->setDocumentMode(true);
    pages->setFocusPolicy(Qt::NoFocus); // its tabs take the focus, once in the chain
    pages->tabBar()->setFocusPolicy(Qt::TabFocus);
    pnlOfertas = criarPainelOfertas(pages);
    dbgPrecosAnteriores = criarPrecosAnteriores(pages);
    pages->addTab(pnlOfertas, QStringLiteral("Ofertas de produtos"));
    pages->addTab(dbgPrecosAnteriores, QStringLiteral("Meus preços anteriores"));
    pages->setCurrentIndex(0);
    // The band may shrink as far as it did before it had tabs: the tabs and the offer buttons.
    pages->setMinimumHeight(pages->tabBar()->sizeHint().height() + 2 * kOfferButtonSize.height() + 2);
    return pages;
}

// Sets pnlRotuloSim and dbgSimilares on the way; the caller stores the returned panel itself.
QFrame *TfrmCotacao::criarPainelSimilares(QWidget *parent)
{
    QFrame *panel = plainPanel(parent, QStringLiteral("pnlSimilares"));
    panel->setFixedWidth(294);
    pnlRotuloSim = titleStrip(panel, QStringLiteral("pnlRotuloSim"), QStringLiteral("   Similares do produto"));
    dbgSimilares = grid(panel, QStringLiteral("dbgSimilares"), QStringLiteral("Similares do produto"), &dtsCotacaoSim,
                        {
                            {QStringLiteral("CODSIM"), QStringLiteral("Código similar"), 76},
                            {QStringLiteral("DESFABR"), QStringLiteral("Fabricante do similar"), 149},
                        });
    dbgSimilares->setFrameShape(QFrame::NoFrame);
    dbgSimilares->setAppendRows(false); // its rows are never sent anywhere
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlRotuloSim);
    layout->addWidget(dbgSimilares, 1);
    return panel;
}

// Builds the title on top, with the offer grid and a narrow button column below it. The title
// strip comes first because the column copies its background colour.
QFrame *TfrmCotacao::criarPainelOfertas(QWidget *parent)
{
    using cotacao::app::createFlatButton;
    QFrame *panel = plainPanel(parent, QStringLiteral("pnlOfertas"));
    panel->setAccessibleName(QStringLiteral("Ofertas de produtos"));
    pnlRotuloOferta = titleStrip(panel, QStringLiteral("pnlRotuloOferta"), QStringLiteral("   Ofertas de produtos"));

    pnlBotoesOferta = plainPanel(panel, QStringLiteral("pnlBotoesOferta"));
    // One pixel of margin plus the 30-pixel button.
    pnlBotoesOferta->setFixedWidth(31);
    pnlBotoesOferta->setAutoFillBackground(true);
    paint(pnlBotoesOferta, QPalette::Window, pnlRotuloOferta->palette().color(QPalette::Window));
    btnIncluirOferta = createFlatButton(
        pnlBotoesOferta, QStringLiteral("btnIncluirOferta"), QStringLiteral("Incluir oferta para produto corrente"),
        kOfferButtonSize, cotacao::app::svgIcon(QStringLiteral(":/images/incluir-oferta.svg"), QSize(24, 24)));
    btnExcluirOferta = createFlatButton(
        pnlBotoesOferta, QStringLiteral("btnExcluirOferta"), QStringLiteral("Excluir oferta corrente"), kOfferButtonSize,
        cotacao::app::svgIcon(QStringLiteral(":/images/excluir-oferta.svg"), QSize(24, 24)));
    btnIncluirOferta->move(1, 1);
    // The second button starts one pixel below the first, 1 + 30 + 1 = 32, and ends at 62. That is
    // the room which the minimum height in criarPainelItem reserves below the tabs.
    btnExcluirOferta->move(1, 32);

    dbgOfertas = grid(panel, QStringLiteral("dbgOfertas"), QStringLiteral("Ofertas de produtos"), &dtsCotacaoOferta,
                      {
                          {QStringLiteral("CODPROFABR"), QStringLiteral("Cód.fabricante"), 112},
                          {QStringLiteral("FABRICANTE"), QStringLiteral("Fabricante"), 167},
                          {QStringLiteral("VALOR"), QStringLiteral("Valor")},
                          {QStringLiteral("ESTOQUE"), QStringLiteral("Estoque")},
                      });
    dbgOfertas->setFrameShape(QFrame::NoFrame);
    // Nothing is typed in this grid: offers are added and removed with the two buttons beside it.
    dbgOfertas->setReadOnly(true);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(dbgOfertas, 1);
    body->addWidget(pnlBotoesOferta);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlRotuloOferta);
    layout->addLayout(body, 1);
    return panel;
}

// The supplier's earlier prices for the current item, the most recent first; read only.
DBGrid *TfrmCotacao::criarPrecosAnteriores(QWidget *parent)
{
    // Bound to dtsHistorico, whose dataset is filtered along with the other side panels when the
    // current item changes.
    DBGrid *history = grid(parent, QStringLiteral("dbgPrecosAnteriores"), QStringLiteral("Meus preços anteriores"),
                           &dtsHistorico,
                           {
                               {QStringLiteral("CODCOTACAO"), QStringLiteral("Cotação"), 70},
                               {QStringLiteral("PRECO"), QStringLiteral("Preço"), 80},
                               {QStringLiteral("OBSERVACAO"), QStringLiteral("Observação"), 220},
                               {QStringLiteral("Posicao"), QStringLiteral("Colocação"), 90},
                           });
    history->setFrameShape(QFrame::NoFrame);
    history->setReadOnly(true);
    history->setAppendRows(false);
    return history;
}

// The export view: never shown, bound to the items only while an export runs. Its columns are
// the spreadsheet's columns, in order.
void TfrmCotacao::criarExportacao()
{
    cxgExportar = grid(this, QStringLiteral("cxgExportar"), QStringLiteral("Exportação"), nullptr,
                       {
                           {QStringLiteral("CODPROFABR"), QStringLiteral("Codigo")},
                           {QStringLiteral("DESCDESCPRO"), QStringLiteral("Produto")},
                           {QStringLiteral("DESFABR"), QStringLiteral("Fabricante")},
                           {QStringLiteral("QTD"), QStringLiteral("Qtd")},
                           {QStringLiteral("PRECO"), QStringLiteral("Preco")},
                           {QStringLiteral("CNA"), QStringLiteral("CNA")},
                           {QStringLiteral("OBSERVACAO"), QStringLiteral("Observação")},
                       });
    cxgExportar->setReadOnly(true);
    cxgExportar->setFocusPolicy(Qt::NoFocus);
    // The grid is a child of the window but belongs to no layout, so if it were not hidden it
    // would appear on top of the other bands.
    cxgExportar->hide();
}

void TfrmCotacao::criarRecibo()
{
    lblRecibo = new cotacao::app::DataLabel(QStringLiteral("Situação dos envios"), this);
    lblRecibo->setObjectName(QStringLiteral("lblRecibo"));
    lblRecibo->setFixedHeight(kReciboHeight);
    // The format is fixed because atualizarRecibo supplies markup; Qt would otherwise decide from
    // the text itself whether to interpret it.
    lblRecibo->setTextFormat(Qt::RichText);
    lblRecibo->setContentsMargins(4, 0, 4, 0);
    lblRecibo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
}

// Builds the line anew from the items, the offers and the journal, so it can be called at any
// moment without regard to what it showed before. The marked-up version is displayed and the plain
// one goes to screen readers.
void TfrmCotacao::atualizarRecibo()
{
    const cotacao::app::ReceiptText text = cotacao::app::textoRecibo(
        cotacao::app::figurasRecibo(cdsCotacao, cdsCotacaoOferta, m_journaling));
    lblRecibo->setText(text.rich);
    lblRecibo->setAccessibleDescription(text.plain);
}

// Needs the finished widgets, so it runs at the end of the constructor. The editing side is
// connected separately by ligarEdicao.
void TfrmCotacao::ligarEventos()
{
    connect(btnHistoricoEnvios, &QToolButton::clicked, this, &TfrmCotacao::btnHistoricoEnviosClick);
    // This callback refreshes the receipt line from inside an apply, so an exception must not
    // escape into it.
    m_journaling.onAnswered = [this] {
        try {
            atualizarRecibo();
        } catch (const std::exception &) {
            // the line waits for the next change; the apply's own outcome goes on
        }
    };
    connect(btnPesquisaCotacao, &QToolButton::clicked, this, &TfrmCotacao::btnPesquisaCotacaoClick);
    connect(btnTodasCotacoes, &QToolButton::clicked, this, &TfrmCotacao::btnTodasCotacoesClick);
    connect(btnSair, &QToolButton::clicked, this, &TfrmCotacao::btnSairClick);
    connect(btnAjuda, &QToolButton::clicked, this, &TfrmCotacao::btnAjudaClick);
    connect(btnColocacao, &QToolButton::clicked, this, &TfrmCotacao::btnColocacaoClick);
    connect(spbExportar, &QToolButton::clicked, this, &TfrmCotacao::spbExportarClick);
    connect(btnImportar, &QToolButton::clicked, this, &TfrmCotacao::btnImportarClick);
    // The handlers that open a quotation hold an AfterPostDetached on this dataset, so that
    // loading rows does not start an apply for each one.
    cdsCotacao.afterPost = [this](ClientDataSet &dataSet) { cdsCotacaoAfterPost(dataSet); };
    ligarEdicao();
}

// Replaces the desktop opener chosen in the constructor. An empty function is allowed:
// AbrirArquivo then does nothing.
void TfrmCotacao::setFileOpener(cotacao::app::FileOpener opener)
{
    m_opener = std::move(opener);
}

// --- layout upkeep ------------------------------------------------------------------------------

bool TfrmCotacao::eventFilter(QObject *watched, QEvent *event)
{
    // A resize event is delivered after the new geometry is set, so posicionarBtnSair already
    // reads the new width.
    if (watched == panComandos && event->type() == QEvent::Resize)
        posicionarBtnSair();
    // The event is only observed; the base call lets it go on to the panel.
    return QWidget::eventFilter(watched, event);
}

// For a panel 1000 pixels wide the button goes to 1000 - 45 - 4 = 951.
void TfrmCotacao::posicionarBtnSair()
{
    btnSair->move(panComandos->width() - kCommandSize.width() - kSairRightGap, kCommandTop);
}

// Centres the window on its first showing only. Later showings, such as after being hidden, keep
// the place the user gave it.
void TfrmCotacao::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen *display = screen()) {
        // The frame includes the title bar and borders, and move() places the frame's corner, so
        // the whole window is centred and not just its contents.
        QRect frame = frameGeometry();
        frame.moveCenter(display->availableGeometry().center());
        move(frame.topLeft());
    }
}

// --- handlers -----------------------------------------------------------------------------------

void TfrmCotacao::btnPesquisaCotacaoClick()
{
    guarded(this, [this] {
        // The opening applies the rows it posts once, at its end.
        const cotacao::app::AfterPostDetached detached(cdsCotacao);
        // Declared before the scope guard and after the detached handler. Locals go in reverse
        // order, so the guard destroys the window first and the after-post handling comes back
        // last.
        std::unique_ptr<TfrmPesquisaCotacao> window;
        // However the search ends, the window goes and its instance is cleared, before the
        // handler is back.
        const auto clear = qScopeGuard([&window] {
            window.reset();
            frmPesquisaCotacao = nullptr;
        });
        window = std::make_unique<TfrmPesquisaCotacao>(this);
        // Set before the modal run, so the pointer is valid for as long as the window is in use.
        frmPesquisaCotacao = window.get();
        window->setReceiver(quotationReceiver());
        cotacao::app::modals().run(*window);
    });
}

void TfrmCotacao::btnTodasCotacoesClick()
{
    guarded(this, [this] {
        // As for a search: the opening applies the rows it posts once, at its end.
        const cotacao::app::AfterPostDetached detached(cdsCotacao);
        // Lives on the stack, without an instance pointer to clear; it is destroyed before the
        // after-post handling is restored.
        TfrmTodasCotacoes window(this);
        window.setReceiver(quotationReceiver());
        cotacao::app::modals().run(window);
    });
}

// Bundles what a search window needs to fill this one: the four datasets that a quotation loads,
// the callback that takes the connection over, and the callback that shows the opened quotation.
// Both callbacks capture this window, so the receiver must not outlive it; the callers use it in
// windows that end before their handler returns.
cotacao::app::search::QuotationReceiver TfrmCotacao::quotationReceiver()
{
    return {{cdsCotacao, cdsCotacaoSim, cdsCotacaoOferta, cdsHistorico},
            [this](cotacao::app::search::ConnectionHandover handover) -> cotacao::remote::SocketConnection & {
                return assumirConexao(std::move(handover));
            },
            [this](const QString &empresa) { mostrarCotacaoAberta(empresa); }};
}

// sckCompras becomes the search's connection, and the one it held closes as `handover` goes.
cotacao::remote::SocketConnection &TfrmCotacao::assumirConexao(cotacao::app::search::ConnectionHandover handover)
{
    // Swapping keeps the address of sckCompras unchanged, so the reference returned below stays
    // valid after the handover is gone. handover.connection must not be null.
    sckCompras.swap(*handover.connection);
    // Kept for btnColocacaoClick, which passes it to the placement check.
    iCodFor = handover.codFor;
    // Nothing of the old quotation stays on show: its company, a sorted title, its Save.
    pnlEmpresa->clear();
    for (int column = 0; column < dbgCotacao->columnCount(); ++column)
        dbgCotacao->setColumnTitleBold(column, false);
    btnSalvarCotacao->setEnabled(false);
    lblRecibo->clear();
    lblRecibo->setAccessibleDescription({});
    return sckCompras;
}

// Resending comes first because it can change what is still waiting: the Save button and the
// receipt line both have to reflect its result.
void TfrmCotacao::mostrarCotacaoAberta(const QString &empresa)
{
    pnlEmpresa->setText(QStringLiteral("COTAÇÃO PARA: ") + empresa);
    cotacao::app::reenviarPendentes(this, m_journaling, cdsCotacao, cdsCotacaoOferta);
    // A refused new item waits in the change log: Save sends it again.
    btnSalvarCotacao->setEnabled(cdsCotacao.changeCount() > 0);
    atualizarRecibo();
}

// Goes through closeEvent, so this button asks the same questions as the one in the title bar.
void TfrmCotacao::btnSairClick()
{
    guarded(this, [this] { close(); });
}

void TfrmCotacao::closeEvent(QCloseEvent *event)
{
    FormClose(event);
}

// The event is accepted at the start and a branch can only take that back. The tests form one
// chain, so at most one message or question appears: an item still being edited refuses the close
// outright, then come entries pending in the journal, and only without those the question about
// discarding changes.
void TfrmCotacao::FormClose(QCloseEvent *event)
{
    event->accept();
    guarded(this, [this, event] {
        if (cdsCotacao.state() == DataSetState::Edit) {
            cotacao::app::messages().warning(this, QStringLiteral("Salve a cotação antes de fechar!"));
            event->ignore();
        } else if (cotacao::app::haPendentesNoDiario(m_journaling, cdsCotacao)) {
            if (!cotacao::app::confirmarFechamentoComPendentes(this))
                event->ignore();
        } else if (!cotacao::app::confirmarDescarte(this, cdsCotacao, cdsCotacaoOferta)) {
            event->ignore();
        }
    });
}

void TfrmCotacao::btnAjudaClick()
{
    guarded(this, [this] { AbrirArquivo(cotacao::app::manualPath()); });
}

// A missing file or viewer is the desktop's to report: the program says nothing.
void TfrmCotacao::AbrirArquivo(const QString &fileName)
{
    // The opener can be empty after setFileOpener, and calling an empty function would throw.
    if (m_opener)
        m_opener(fileName);
}

// The check exists only for this call and writes to lblStatus. It uses the iCodFor received with
// the current connection.
void TfrmCotacao::btnColocacaoClick()
{
    guarded(this, [this] { cotacao::app::PlacementCheck(cdsCotacao, cdsClassificacao, *lblStatus).run(this, iCodFor); });
}

void TfrmCotacao::spbExportarClick()
{
    guarded(this, [this] { cotacao::app::exportarPlanilha(this, cdsCotacao, dlgSalvar); });
}

void TfrmCotacao::btnImportarClick()
{
    guarded(this, [this] { cotacao::app::SpreadsheetImport(cdsCotacao).run(this, OpdImportar); });
}

// Opens the history window even when there is nothing to list: without a quotation or a journal,
// entries stays empty.
void TfrmCotacao::btnHistoricoEnviosClick()
{
    guarded(this, [this] {
        QList<cotacao::app::journal::JournalEntry> entries;
        // A code of 0 is treated as no quotation opened, and the journal is then not asked.
        const int codCotacao = cdsCotacao.param(QStringLiteral("CodCotacao")).toInt();
        if (codCotacao != 0 && m_journaling.journal()) {
            const cotacao::app::journal::JournalClient client = m_journaling.client();
            // The entries are read through m_journaling.write, although nothing is changed here.
            // The lambda fills the local list by reference, and that list is read right after the
            // call.
            m_journaling.write(
                [&](cotacao::app::journal::Journal &journal) { entries = journal.entriesOf(client, codCotacao); });
        }
        TfrmHistoricoEnvios window(cotacao::app::linhasHistorico(entries, cdsCotacao), this);
        cotacao::app::modals().run(window);
    });
}

// Reached after each post of an item, except while an opening has the handler detached. The Save
// button is passed along with the dataset.
void TfrmCotacao::cdsCotacaoAfterPost(ClientDataSet &dataSet)
{
    cotacao::app::aplicarAposPost(dataSet, *btnSalvarCotacao);
}

// --- answering the quotation --------------------------------------------------------------------

void TfrmCotacao::ligarEdicao()
{
    using cotacao::data::ReconcileError;
    connect(btnSalvarCotacao, &QToolButton::clicked, this, &TfrmCotacao::btnSalvarCotacaoClick);
    connect(btnIncluirOferta, &QToolButton::clicked, this, &TfrmCotacao::btnIncluirOfertaClick);
    connect(btnExcluirOferta, &QToolButton::clicked, this, &TfrmCotacao::btnExcluirOfertaClick);
    connect(dbgCotacao, &DBGrid::titleClick, this, &TfrmCotacao::dbgCotacaoTitleClick);
    cdsCotacao.beforePost = [this](ClientDataSet &dataSet) { cdsCotacaoBeforePost(dataSet); };
    cdsCotacao.afterScroll = [this](ClientDataSet &dataSet) { cdsCotacaoAfterScroll(dataSet); };
    // Items and offers share one handler, because the refusal depends on the error alone and not
    // on the dataset it came from.
    const auto reconcile = [this](ClientDataSet &dataSet, const ReconcileError &error) {
        cdsCotacaoReconcileError(dataSet, error);
    };
    cdsCotacao.onReconcileError = reconcile;
    cdsCotacaoOferta.onReconcileError = reconcile;
    // The grid runs its key handlers inside its own guard.
    dbgCotacao->onKeyDown = [this](DBGrid &grid, int &key, Qt::KeyboardModifiers shift) {
        dbgCotacaoKeyDown(grid, key, shift);
    };
    // The character handler can replace what was typed, since the grid passes it by reference.
    dbgCotacao->onKeyPress = [this](DBGrid &grid, QChar &key) { dbgCotacaoKeyPress(grid, key); };
}

// Runs before the row is stored, so what is adjusted here is part of the same post and of the
// apply that follows it.
void TfrmCotacao::cdsCotacaoBeforePost(ClientDataSet &dataSet)
{
    cotacao::app::precoNuloParaZero(dataSet);
}

void TfrmCotacao::cdsCotacaoReconcileError(ClientDataSet &, const cotacao::data::ReconcileError &error)
{
    cotacao::app::recusarAlteracao(error);
}

// Called when the current item changes: similar products, offers and earlier prices are all
// filtered from the row that dataSet now stands on.
void TfrmCotacao::cdsCotacaoAfterScroll(ClientDataSet &dataSet)
{
    cotacao::app::filtrarPaineisLaterais(dataSet, cdsCotacaoSim, cdsCotacaoOferta, cdsHistorico);
}

// The last-price key is handled first and the item rules second. Both work on the same key
// variable, so the order must be kept when a rule is added.
void TfrmCotacao::dbgCotacaoKeyDown(DBGrid &grid, int &key, Qt::KeyboardModifiers shift)
{
    cotacao::app::usarUltimoPreco(grid, cdsCotacao, key, shift);
    cotacao::app::regrasTeclasItens(grid, cdsCotacao, key);
}

// Assigning to the reference changes the character that the grid goes on to use.
void TfrmCotacao::dbgCotacaoKeyPress(DBGrid &, QChar &key)
{
    key = cotacao::app::maiusculaDoLocal(key);
}

// This arrives as a signal and needs its own guard, unlike the key handlers, which the grid
// already guards.
void TfrmCotacao::dbgCotacaoTitleClick(int column)
{
    guarded(this, [this, column] { OrdenarPorColuna(cdsCotacao, *dbgCotacao, column); });
}

void TfrmCotacao::OrdenarPorColuna(ClientDataSet &dataSet, DBGrid &grid, int column)
{
    cotacao::app::ordenarPorColuna(dataSet, grid, column);
}

void TfrmCotacao::btnSalvarCotacaoClick()
{
    // The connection is checked before anything is sent. If opening it throws, salvarCotacao is
    // not reached and the changes stay in the change log for another attempt.
    guarded(this, [this] {
        // A connection lost meanwhile is opened again to the same server: Save is the retry.
        if (!sckCompras.isConnected())
            sckCompras.open();
        cotacao::app::salvarCotacao(cdsCotacao, *btnSalvarCotacao, this);
    });
}

// An offer is made for the current item, so the item dataset goes along with the data source of
// the offers.
void TfrmCotacao::btnIncluirOfertaClick()
{
    guarded(this, [this] { cotacao::app::incluirOferta(cdsCotacao, dtsCotacaoOferta, this); });
}

// Works on the current offer alone; the items are not needed, because the offers are already
// filtered to the current one.
void TfrmCotacao::btnExcluirOfertaClick()
{
    guarded(this, [this] { cotacao::app::excluirOferta(cdsCotacaoOferta, this); });
}
