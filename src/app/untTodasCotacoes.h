#pragma once

#include "app/search/ClientListing.h"
#include "app/search/ListingRound.h"
#include "app/search/QuotationReceiver.h"
#include "data/ClientDataSet.h"

#include <QDialog>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QProgressBar;
class QPushButton;

namespace cotacao::app {
class DataSource;
class DBGrid;
} // namespace cotacao::app

// Every open quotation of the supplier on every client of the directory, in one view: each
// client listed at once on a connection and a thread of its own, its rows shown as soon as it
// answers; one of them opened as the search window opens it.
class TfrmTodasCotacoes final : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmTodasCotacoes(QWidget *parent = nullptr);
    ~TfrmTodasCotacoes() override;

    // Components, named as the tests reach them.
    QWidget *pnlTopo = nullptr;
    QPushButton *btnAtualizar = nullptr;
    QProgressBar *pbClientes = nullptr;
    cotacao::app::DBGrid *dbgTodasCotacoes = nullptr;

    cotacao::data::ClientDataSet *const cdsTodasCotacoes;
    cotacao::app::DataSource *dtsTodasCotacoes = nullptr;

    void FormCreate();
    void btnAtualizarClick();
    void dbgTodasCotacoesDblClick();
    void dbgTodasCotacoesKeyDown(int &key, Qt::KeyboardModifiers shift);
    void dbgTodasCotacoesTitleClick(int column);

    // Where an opening goes: without a receiver the window only lists.
    void setReceiver(cotacao::app::search::QuotationReceiver receiver);

    int clientCount() const { return int(m_clients.size()); }
    int answeredCount() const { return m_answered; }
    int unconfirmedCount() const { return int(m_unconfirmed.size()); } // servers waiting for their question

private:
    void buildTopo();
    void buildGrid();
    void clienteRespondeu(int client, cotacao::app::search::ClientAnswer &answer);
    void mostrarResposta(int client, cotacao::app::search::ClientAnswer answer);
    void confirmarServidores();
    void mostrarProgresso();
    void mostrarLinhas();

    std::unique_ptr<cotacao::data::ClientDataSet> m_cdsTodasCotacoes;
    QList<cotacao::app::search::ClientServer> m_clients;
    QStringList m_nomes;
    std::vector<std::unique_ptr<cotacao::app::search::ClientAnswer>> m_answers; // by client; null: not yet
    int m_answered = 0;
    // Servers not known yet, asked about one at a time while the other clients go on.
    QList<std::pair<int, cotacao::remote::UnknownServerIdentity>> m_unconfirmed;
    bool m_asking = false;
    std::unique_ptr<cotacao::app::search::ListingRound> m_round;
    std::optional<cotacao::app::search::QuotationReceiver> m_receiver;
};
