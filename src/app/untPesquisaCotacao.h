#pragma once

#include "app/search/ClientSession.h"
#include "app/search/QuotationReceiver.h"
#include "data/ClientDataSet.h"
#include "data/directory/ClientDirectory.h"

#include <QDialog>

#include <memory>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace cotacao::app {
class DataSource;
class DBGrid;
} // namespace cotacao::app

namespace cotacao::remote {
class SocketConnection;
}

// The quotation search window: the client directory and its picker, connecting to the chosen
// client's server, the list of open quotations and the opening of one of them.
class TfrmPesquisaCotacao : public QDialog
{
    Q_OBJECT

    // First, so that the datasets below point into it: the connection and the listing's datasets.
    std::unique_ptr<cotacao::app::search::ClientSession> m_session;

public:
    explicit TfrmPesquisaCotacao(QWidget *parent = nullptr);
    ~TfrmPesquisaCotacao() override;

    // Components, named as the tests reach them.
    QWidget *pnlParametros = nullptr;
    QFrame *Bevel1 = nullptr;
    QLabel *Label3 = nullptr;
    QComboBox *cbbCliente = nullptr;
    QToolButton *btnNovoCliente = nullptr;
    QToolButton *btnAlterarCliente = nullptr;
    QToolButton *btnExcluirCLiente = nullptr;
    QPushButton *btnConectar = nullptr;
    cotacao::app::DBGrid *dbgPesquisaCotacao = nullptr;
    QWidget *pnlBotoes = nullptr;
    QPushButton *btnConfirmar = nullptr;
    QPushButton *btnCancelar = nullptr;

    cotacao::data::ClientDataSet *const cdsCliente;
    cotacao::data::ClientDataSet *const cdsCotacaoCliente;
    cotacao::data::ClientDataSet *const cdsAux;
    cotacao::data::ClientDataSet *const cdsPesquisaCotacao;
    cotacao::app::DataSource *dtsCliente = nullptr;
    cotacao::app::DataSource *dtsCotacaoCliente = nullptr;

    // Client directory and picker.
    void FormCreate();
    void cbbClienteClick(int index);
    void btnNovoClienteClick(QObject *sender);
    void btnExcluirCLienteClick();

    // Connecting, listing and opening.
    void btnConectarClick();
    cotacao::app::search::Listing conectarConfirmandoServidor(const cotacao::app::search::ClientServer &client);
    void btnConfirmarClick();
    void dbgPesquisaCotacaoDblClick();
    void dbgPesquisaCotacaoKeyDown(int &key, Qt::KeyboardModifiers shift);
    void cdsCotacaoClienteCalcFields(cotacao::data::ClientDataSet &dataSet);

    // Where an opening goes: without a receiver the search only lists.
    void setReceiver(cotacao::app::search::QuotationReceiver receiver);

    // The search's own connection to the chosen client's server; the receiver takes it over
    // when a quotation is opened (null from then on).
    cotacao::remote::SocketConnection *sckPesquisa() const { return m_session->connection(); }
    int codFor() const { return m_codFor; } // CODFOR of the accepted listing; 0 before

private:
    void buildParametros();
    void buildGrid();
    void buildBotoes();
    void carregarClientes();
    // Saving and Refill: writes the file, then lists the directory again with the entry at
    // `chosenRecNo` chosen (0: none). The list is filled again also when the save fails.
    void salvarClientes(int chosenRecNo);
    void preencherClientes(int chosenRecNo);
    void escolherCliente(int index);

    std::unique_ptr<cotacao::data::ClientDataSet> m_cdsCliente;
    cotacao::data::directory::DirectoryFile m_directoryFile;
    int m_codFor = 0;
    std::optional<cotacao::app::search::QuotationReceiver> m_receiver;
};

// The one search window while a search runs; cleared when it is destroyed.
extern TfrmPesquisaCotacao *frmPesquisaCotacao;
