/*
 * Fills one grid with the quotations listed by the server of each client in the directory.
 * Construction builds the dataset and widgets, loads the clients and starts a ListingRound, whose
 * answers come back with a client index that is also the position in m_clients, m_nomes and
 * m_answers. An answer from an unknown server waits in m_unconfirmed for the user's decision,
 * while the others are stored and the table is refilled from m_answers. The stored answers keep
 * their sessions, so opening a row goes back to that client's session and needs a receiver set
 * beforehand.
 */
#include "untTodasCotacoes.h"

#include "app/cotacao/ColumnSort.h"
#include "app/db/DBGrid.h"
#include "app/db/DataSource.h"
#include "app/search/AllClientsTable.h"
#include "app/search/ServerPins.h"
#include "app/ui/HandlerGuard.h"
#include "app/ui/MessageService.h"
#include "app/ui/WindowFont.h"
#include "data/directory/ClientDirectory.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::data;

namespace {

const QString kCaption = QStringLiteral("Cotações de todos os clientes");

QList<DBGridColumn> todasCotacoesColumns()
{
    return {
        {QStringLiteral("CLIENTE"), QStringLiteral("Cliente"), 160},
        {QStringLiteral("EMPRESA"), QStringLiteral("Empresa"), 160},
        {QStringLiteral("CODPEDCOMPRA"), QStringLiteral("Pedido"), 60},
        {QStringLiteral("CODCOTACAO"), QStringLiteral("Cotação"), 60},
        {QStringLiteral("OBSERVACAO"), QStringLiteral("Observação"), 300},
        {QStringLiteral("ITENS"), QStringLiteral("Itens"), 50},
        {QStringLiteral("RESPONDIDOS"), QStringLiteral("Respondidos"), 80},
    };
}

} // namespace

// The header declares cdsTodasCotacoes before m_cdsTodasCotacoes, so the raw pointer is already
// set when the unique_ptr takes ownership of it. Swapping the declarations would hand over an
// uninitialised pointer.
TfrmTodasCotacoes::TfrmTodasCotacoes(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , cdsTodasCotacoes(new ClientDataSet(QStringLiteral("cdsTodasCotacoes")))
    , m_cdsTodasCotacoes(cdsTodasCotacoes)
{
    setObjectName(QStringLiteral("frmTodasCotacoes"));
    setWindowTitle(kCaption);
    setAccessibleName(kCaption);
    setFont(windowFont());
    resize(900, 420);

    // The fields have to be declared first: createDataSet throws when there are none.
    search::declareTodasCotacoes(*cdsTodasCotacoes);
    cdsTodasCotacoes->createDataSet();
    dtsTodasCotacoes = new DataSource(cdsTodasCotacoes, this);
    dtsTodasCotacoes->setObjectName(QStringLiteral("dtsTodasCotacoes"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // buildGrid attaches dtsTodasCotacoes, so the data source is created above; the layout and the
    // tab order need the widgets that both build methods create.
    buildTopo();
    buildGrid();
    layout->addWidget(pnlTopo);
    layout->addWidget(dbgTodasCotacoes, 1);
    setTabOrder(dbgTodasCotacoes, btnAtualizar);
    dbgTodasCotacoes->setFocus();

    // Centres by subtracting half the window's own size: on an available area of 1920 x 1040 at
    // the origin, (959, 519) minus (449, 209) puts the corner at (510, 310).
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    // Comes last because the first refresh already writes to the progress bar and the dataset.
    guarded(this, [this] { FormCreate(); });
}

TfrmTodasCotacoes::~TfrmTodasCotacoes()
{
    // The answers still to come are dropped; the grid lets go of the dataset before it goes.
    m_round.reset();
    // Qt deletes child objects in the base class destructor, which runs after the members are
    // gone. Left to that, the grid and the data source would outlive the dataset owned by
    // m_cdsTodasCotacoes.
    delete dbgTodasCotacoes;
    delete dtsTodasCotacoes;
}

void TfrmTodasCotacoes::buildTopo()
{
    pnlTopo = new QWidget(this);
    pnlTopo->setObjectName(QStringLiteral("pnlTopo"));
    // Without this the child widget would not paint its own background and the white set in the
    // palette would not show.
    pnlTopo->setAutoFillBackground(true);
    QPalette palette = pnlTopo->palette();
    palette.setColor(QPalette::Window, Qt::white);
    pnlTopo->setPalette(palette);
    pnlTopo->setFixedHeight(53);

    btnAtualizar = new QPushButton(QStringLiteral("Atualizar"), pnlTopo);
    btnAtualizar->setObjectName(QStringLiteral("btnAtualizar"));
    btnAtualizar->setAccessibleName(QStringLiteral("Atualizar"));
    btnAtualizar->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    // Push buttons in a QDialog are auto-default and react to Enter, which here is the key that
    // opens the selected quotation.
    btnAtualizar->setAutoDefault(false);
    btnAtualizar->setFixedSize(105, 37);
    connect(btnAtualizar, &QPushButton::clicked, this, [this] { guarded(this, [&] { btnAtualizarClick(); }); });

    pbClientes = new QProgressBar(pnlTopo);
    pbClientes->setObjectName(QStringLiteral("pbClientes"));
    pbClientes->setAccessibleName(QStringLiteral("Clientes que responderam"));
    pbClientes->setFixedHeight(21);

    auto *layout = new QHBoxLayout(pnlTopo);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(btnAtualizar);
    layout->addWidget(pbClientes, 1);
}

void TfrmTodasCotacoes::buildGrid()
{
    dbgTodasCotacoes = new DBGrid(this);
    dbgTodasCotacoes->setObjectName(QStringLiteral("dbgTodasCotacoes"));
    dbgTodasCotacoes->setAccessibleName(QStringLiteral("Cotações abertas de todos os clientes"));
    dbgTodasCotacoes->setDataSource(dtsTodasCotacoes);
    dbgTodasCotacoes->setColumns(todasCotacoesColumns());
    dbgTodasCotacoes->setReadOnly(true);
    dbgTodasCotacoes->setAppendRows(false);
    dbgTodasCotacoes->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgTodasCotacoes->setTabKeyNavigation(true);
    dbgTodasCotacoes->onKeyDown = [this](DBGrid &, int &key, Qt::KeyboardModifiers shift) {
        guarded(this, [&] { dbgTodasCotacoesKeyDown(key, shift); });
    };
    connect(dbgTodasCotacoes, &QAbstractItemView::doubleClicked, this,
            [this] { guarded(this, [&] { dbgTodasCotacoesDblClick(); }); });
    connect(dbgTodasCotacoes, &DBGrid::titleClick, this,
            [this](int column) { guarded(this, [&] { dbgTodasCotacoesTitleClick(column); }); });
}

void TfrmTodasCotacoes::FormCreate()
{
    directory::DirectoryFile file;
    // With no directory file the client lists stay empty, and the refresh just shows an empty
    // table and a full bar.
    if (!file.exists()) {
        btnAtualizarClick();
        return;
    }
    const directory::LoadedDirectory loaded = file.load();
    for (const directory::ClientEntry &entry : loaded.entries) {
        // Both lists grow together, so one index finds a client's server and its name.
        m_clients.append({entry.cnpj, entry.endereco, entry.senha, entry.nome});
        m_nomes.append(entry.nome);
    }
    // The round starts before the warning is shown, so listing the readable entries does not wait
    // for the message.
    btnAtualizarClick();
    if (!loaded.unreadableSenhas.isEmpty())
        messages().warning(this, directory::unreadableSenhaMessage(loaded.unreadableSenhas));
}

void TfrmTodasCotacoes::setReceiver(search::QuotationReceiver receiver)
{
    m_receiver.emplace(std::move(receiver));
}

// Asks every client again; what an earlier round has still to answer is dropped.
void TfrmTodasCotacoes::btnAtualizarClick()
{
    m_round.reset();
    m_unconfirmed.clear();
    // Clearing before resizing matters: resize alone would keep the old answers, whereas this
    // leaves a null pointer for each client and destroys the earlier sessions.
    m_answers.clear();
    m_answers.resize(std::size_t(m_clients.size()));
    m_answered = 0;
    mostrarProgresso();
    mostrarLinhas();
    // m_round is assigned before start is called because confirmarServidores uses it to list a
    // single client again.
    m_round = std::make_unique<search::ListingRound>(this, [this](int client, search::ClientAnswer &answer) {
        clienteRespondeu(client, answer);
    });
    m_round->start(m_clients);
}

void TfrmTodasCotacoes::clienteRespondeu(int client, search::ClientAnswer &answer)
{
    guarded(this, [&] {
        // An unknown server does not count as an answer yet; the client is counted once it is
        // listed or refused.
        if (answer.unknownServer) {
            m_unconfirmed.append({client, *answer.unknownServer});
            confirmarServidores();
            return;
        }
        mostrarResposta(client, std::move(answer));
    });
}

void TfrmTodasCotacoes::mostrarResposta(int client, search::ClientAnswer answer)
{
    m_answers.at(std::size_t(client)) = std::make_unique<search::ClientAnswer>(std::move(answer));
    ++m_answered;
    mostrarProgresso();
    mostrarLinhas();
}

// One question at a time: the answers that come while it is open are shown, and the servers
// they bring that are not known yet wait for their turn. Yes lists that client again.
void TfrmTodasCotacoes::confirmarServidores()
{
    // The question can let further answers in, which call this method again. They only add to the
    // queue, and the loop of the outer call picks them up.
    if (m_asking)
        return;
    m_asking = true;
    // The guard resets the flag even when an exception leaves the loop; otherwise no later server
    // would be asked about.
    const auto done = qScopeGuard([this] { m_asking = false; });
    while (!m_unconfirmed.isEmpty()) {
        const auto [client, unknown] = m_unconfirmed.takeFirst();
        if (search::confirmarServidor(this, unknown)) {
            m_round->start(client, m_clients.at(client));
            continue;
        }
        // A refusal is stored as an answer with an error, so the client still counts and the bar
        // can reach its end.
        search::ClientAnswer refused;
        refused.error = QStringLiteral("Identidade do servidor não confirmada");
        mostrarResposta(client, std::move(refused));
    }
}

void TfrmTodasCotacoes::mostrarProgresso()
{
    // An empty directory shows a full bar, not the bar of an unknown amount.
    const int clients = clientCount();
    // A progress bar repaints the window at once for each new value (10 ms offscreen, fifty
    // times for fifty clients); with its updates off it is painted with the rows instead.
    pbClientes->setUpdatesEnabled(false);
    // With 3 clients and 1 answer the range is 0 to 3 and the value 1; with none it is 0 to 1 and
    // the value 1, while the text reads 0 de 0.
    pbClientes->setRange(0, std::max(clients, 1));
    pbClientes->setValue(clients == 0 ? 1 : m_answered);
    pbClientes->setFormat(QStringLiteral("%1 de %2 clientes").arg(m_answered).arg(clients));
    pbClientes->setUpdatesEnabled(true);
}

void TfrmTodasCotacoes::mostrarLinhas()
{
    QList<search::ClientRows> rows;
    // Clients that have not answered are passed with a null answer. The pointers are borrowed from
    // m_answers, which keeps ownership.
    for (int client = 0; client < clientCount(); ++client)
        rows.append({m_nomes.at(client), m_answers.at(std::size_t(client)).get()});
    search::preencherTodasCotacoes(*cdsTodasCotacoes, rows);
}

void TfrmTodasCotacoes::dbgTodasCotacoesDblClick()
{
    const search::TableRow row = search::currentRow(*cdsTodasCotacoes);
    if (row.codCotacao == 0 || row.client < 0)
        return; // a client's error row opens nothing
    search::ClientAnswer *answer = m_answers.at(std::size_t(row.client)).get();
    if (!answer || !answer->session)
        return;
    // Checked after the row, so a row that cannot be opened stays silent even without a receiver.
    if (!m_receiver)
        throw Error(QStringLiteral("A janela principal não está aberta."));
    // The grid shows a merged table with its own order, so the client's own listing must first be
    // moved to the same quotation before currentQuotation reads it.
    data::ClientDataSet &listing = answer->session->cdsCotacaoCliente;
    if (!listing.locate(QStringLiteral("CODCOTACAO"), row.codCotacao))
        return;
    // When the opening returns false the window stays open for another choice.
    if (!answer->session->abrirCotacao(search::currentQuotation(listing), answer->codFor, *m_receiver, this))
        return;
    QCoreApplication::processEvents(); // the main window repaints before this one goes
    accept();
}

void TfrmTodasCotacoes::dbgTodasCotacoesKeyDown(int &key, Qt::KeyboardModifiers)
{
    // Qt reports the main Enter key as Key_Return and the one on the keypad as Key_Enter.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        dbgTodasCotacoesDblClick();
}

void TfrmTodasCotacoes::dbgTodasCotacoesTitleClick(int column)
{
    ordenarPorColuna(*cdsTodasCotacoes, *dbgTodasCotacoes, column);
}
