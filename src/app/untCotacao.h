#pragma once

#include "app/db/DBGrid.h"
#include "app/db/DataSource.h"
#include "app/journal/JournalingProvider.h"
#include "app/search/QuotationReceiver.h"
#include "app/ui/FileDialogSettings.h"
#include "app/ui/FileOpener.h"
#include "data/ClientDataSet.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QWidget>

#include <memory>

class QFrame;
class QLabel;
class QTabWidget;
class QToolButton;

// The main window: one quotation at a time, its items with their similar products and offers,
// and the commands of the command bar. It owns the connection to the client's purchasing
// server and the datasets of the open quotation from program start to end.
class TfrmCotacao final : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmCotacao(QWidget *parent = nullptr);
    ~TfrmCotacao() override;

    // The supplier's code on the connected server (CODFOR); 0 until a listing sets it.
    int iCodFor = 0;

    // The connection (declared before the datasets, which reach the server through it).
    cotacao::remote::SocketConnection sckCompras;
    // The datasets' provider: the server's, through the journal of what this computer sends.
    cotacao::data::DataProvider *remoteProvider() { return &m_journaling; }
    cotacao::app::journal::JournalingProvider &journaling() { return m_journaling; }
    cotacao::remote::SocketConnection &connection() { return sckCompras; }

    cotacao::data::ClientDataSet cdsCotacao{QStringLiteral("cdsCotacao")};
    cotacao::data::ClientDataSet cdsCotacaoSim{QStringLiteral("cdsCotacaoSim")};
    cotacao::data::ClientDataSet cdsCotacaoOferta{QStringLiteral("cdsCotacaoOferta")};
    cotacao::data::ClientDataSet cdsClassificacao{QStringLiteral("cdsClassificacao")};
    cotacao::data::ClientDataSet cdsHistorico{QStringLiteral("cdsHistorico")};
    cotacao::app::DataSource dtsCotacao{&cdsCotacao};
    cotacao::app::DataSource dtsCotacaoSim{&cdsCotacaoSim};
    cotacao::app::DataSource dtsCotacaoOferta{&cdsCotacaoOferta};
    cotacao::app::DataSource dtsHistorico{&cdsHistorico};

    cotacao::app::FileDialogSettings dlgSalvar;
    cotacao::app::FileDialogSettings OpdImportar;

    // Controls; the window owns them.
    QFrame *pnlCabecalho = nullptr;
    QLabel *imgPrincipal = nullptr;
    QFrame *panComandos = nullptr;
    QToolButton *btnPesquisaCotacao = nullptr;
    QToolButton *btnSalvarCotacao = nullptr;
    QToolButton *spbExportar = nullptr;
    QToolButton *btnImportar = nullptr;
    QToolButton *btnColocacao = nullptr;
    QToolButton *btnTodasCotacoes = nullptr;
    QToolButton *btnHistoricoEnvios = nullptr;
    QToolButton *btnAjuda = nullptr;
    QToolButton *btnSair = nullptr;
    QLabel *lblStatus = nullptr;
    QLabel *pnlEmpresa = nullptr;
    cotacao::app::DBGrid *dbgCotacao = nullptr;
    QWidget *pnlInferior = nullptr;
    QFrame *pnlSimilares = nullptr;
    QLabel *pnlRotuloSim = nullptr;
    cotacao::app::DBGrid *dbgSimilares = nullptr;
    QFrame *Bevel1 = nullptr;
    QTabWidget *pgcItem = nullptr; // the lower right panel: offers, earlier prices
    QFrame *pnlOfertas = nullptr;
    QLabel *pnlRotuloOferta = nullptr;
    QFrame *pnlBotoesOferta = nullptr;
    QToolButton *btnIncluirOferta = nullptr;
    QToolButton *btnExcluirOferta = nullptr;
    cotacao::app::DBGrid *dbgOfertas = nullptr;
    cotacao::app::DBGrid *dbgPrecosAnteriores = nullptr;
    cotacao::app::DBGrid *cxgExportar = nullptr; // hidden: its columns are the spreadsheet's
    QLabel *lblRecibo = nullptr;                 // the bottom line: answered, confirmed, waiting

    // How the manual is handed to the desktop (tests record the path instead).
    void setFileOpener(cotacao::app::FileOpener opener);

    // The item dataset's after-post handler, as it is attached at start.
    void cdsCotacaoAfterPost(cotacao::data::ClientDataSet &dataSet);
    // The end of an opening, the datasets loaded: the company shown, what the journal kept offered
    // (tests that load a quotation directly call it themselves).
    void mostrarCotacaoAberta(const QString &empresa);

private:
    // Answering the quotation: item editing, saving, sorting, side panels and offers. The
    // handlers are thin; their work lives in app/cotacao.
    void ligarEdicao();
    void cdsCotacaoBeforePost(cotacao::data::ClientDataSet &dataSet);
    void cdsCotacaoReconcileError(cotacao::data::ClientDataSet &dataSet, const cotacao::data::ReconcileError &error);
    void cdsCotacaoAfterScroll(cotacao::data::ClientDataSet &dataSet);
    void dbgCotacaoKeyDown(cotacao::app::DBGrid &grid, int &key, Qt::KeyboardModifiers shift);
    void dbgCotacaoKeyPress(cotacao::app::DBGrid &grid, QChar &key);
    void dbgCotacaoTitleClick(int column);
    void OrdenarPorColuna(cotacao::data::ClientDataSet &dataSet, cotacao::app::DBGrid &grid, int column);
    void btnSalvarCotacaoClick();
    void btnIncluirOfertaClick();
    void btnExcluirOfertaClick();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void btnPesquisaCotacaoClick();
    void btnTodasCotacoesClick();
    void btnSairClick();
    void btnAjudaClick();
    void btnColocacaoClick();
    void spbExportarClick();
    void btnImportarClick();
    void btnHistoricoEnviosClick();

private:
    void FormClose(QCloseEvent *event);
    void AbrirArquivo(const QString &fileName);

    // What a search hands back: the window shows the quotation it opens.
    cotacao::app::search::QuotationReceiver quotationReceiver();
    cotacao::remote::SocketConnection &assumirConexao(cotacao::app::search::ConnectionHandover handover);

    void criarCabecalho();
    void criarComandos();
    void criarEmpresa();
    void criarGradeItens();
    void criarPainelInferior();
    QFrame *criarPainelSimilares(QWidget *parent);
    QTabWidget *criarPainelItem(QWidget *parent);
    QFrame *criarPainelOfertas(QWidget *parent);
    cotacao::app::DBGrid *criarPrecosAnteriores(QWidget *parent);
    void criarExportacao();
    void criarRecibo();
    void atualizarRecibo();
    void ligarEventos();
    void posicionarBtnSair();

    cotacao::remote::RemoteProvider m_provider{&sckCompras};
    cotacao::app::journal::JournalingProvider m_journaling{m_provider, &cotacao::app::journal::defaultJournalPath};
    cotacao::app::FileOpener m_opener;
    bool m_centred = false;
};

// The one main window of the program; set at start.
extern TfrmCotacao *frmCotacao;
