/*
 * Keeps the directory of clients, connects to the server of the chosen one, lists its open
 * quotations and opens one of them in the main window. The directory file fills cdsCliente, and
 * the combo box shows its records by position, so the box and the dataset's current record must
 * move together. Connecting sends that record's data through the session and enables Confirmar if
 * the password matches; confirming hands the current quotation and the m_codFor of the listing to
 * the receiver. The receiver has to be set before that.
 */
#include "untPesquisaCotacao.h"

#include "untCadastraCliente.h"

#include "app/db/DBGrid.h"
#include "app/db/DataSource.h"
#include "app/search/ConnectAndList.h"
#include "app/search/ServerPins.h"
#include "app/ui/BusyCursor.h"
#include "app/ui/HandlerGuard.h"
#include "app/ui/ModalRunner.h"
#include "app/ui/WindowFont.h"
#include "data/Windows1252.h"
#include "protocol/ErrorCodes.h"
#include "remote/ServerIdentityCheck.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::data;

TfrmPesquisaCotacao *frmPesquisaCotacao = nullptr;

namespace {

QWidget *whitePanel(const QString &name, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(name);
    // The white set below is painted only with this on; a plain child widget leaves its background
    // to the parent.
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    return panel;
}

QToolButton *speedButton(const QString &name, const QString &hint, QStyle::StandardPixmap icon, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    // A click leaves the focus where it was. The button has no text, so the hint also serves as
    // its accessible name.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(20, 20));
    return button;
}

QPushButton *actionButton(const QString &name, const QString &caption, QStyle::StandardPixmap icon, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setIcon(parent->style()->standardIcon(icon));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the grid or
    // the combo box could then press one of them.
    button->setAutoDefault(false);
    button->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    button->resize(105, 37);
    return button;
}

} // namespace

// The three listing datasets are pointers into the session, so they are valid only as long as
// m_session is. cdsCliente is separate and holds the directory.
TfrmPesquisaCotacao::TfrmPesquisaCotacao(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_session(std::make_unique<search::ClientSession>())
    , cdsCliente(new ClientDataSet(QStringLiteral("cdsCliente")))
    , cdsCotacaoCliente(&m_session->cdsCotacaoCliente)
    , cdsAux(&m_session->cdsAux)
    , cdsPesquisaCotacao(&m_session->cdsPesquisaCotacao)
    , m_cdsCliente(cdsCliente)
{
    setObjectName(QStringLiteral("frmPesquisaCotacao"));
    setWindowTitle(QStringLiteral("Pesquisa de Cotação"));
    setFont(windowFont());
    resize(594, 348);

    directory::declareClientFields(*cdsCliente);
    cdsCliente->createDataSet();
    dtsCliente = new DataSource(cdsCliente, this);
    dtsCliente->setObjectName(QStringLiteral("dtsCliente"));
    // Set before FormCreate creates the dataset, so the handler is in place before the first rows
    // arrive.
    cdsCotacaoCliente->onCalcFields = [this](ClientDataSet &dataSet) { cdsCotacaoClienteCalcFields(dataSet); };
    dtsCotacaoCliente = new DataSource(cdsCotacaoCliente, this);
    dtsCotacaoCliente->setObjectName(QStringLiteral("dtsCotacaoCliente"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout and the tab order below use the pointers these three calls set, so they come
    // first.
    buildParametros();
    buildGrid();
    buildBotoes();
    layout->addWidget(pnlParametros);
    // The grid takes the height the two fixed panels leave: at the opening size 348 - 125 - 53 =
    // 170 pixels.
    layout->addWidget(dbgPesquisaCotacao, 1);
    layout->addWidget(pnlBotoes);
    setTabOrder(cbbCliente, btnConectar);
    setTabOrder(btnConectar, dbgPesquisaCotacao);
    setTabOrder(dbgPesquisaCotacao, btnConfirmar);
    setTabOrder(btnConfirmar, btnCancelar);
    cbbCliente->setFocus();

    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    // Comes last because loading the directory fills the combo box and switches buttons, which
    // must exist by then.
    guarded(this, [this] { FormCreate(); });
}

TfrmPesquisaCotacao::~TfrmPesquisaCotacao()
{
    // The data sources and the grid let go of the datasets before these are destroyed.
    delete dbgPesquisaCotacao;
    // These objects are children of the window. Deleting one here takes it off the parent's list,
    // so Qt does not delete it again later.
    delete dtsCotacaoCliente;
    delete dtsCliente;
    // The global is cleared only if it still means this window, so another one that has taken its
    // place stays reachable.
    if (frmPesquisaCotacao == this)
        frmPesquisaCotacao = nullptr;
}

void TfrmPesquisaCotacao::buildParametros()
{
    pnlParametros = whitePanel(QStringLiteral("pnlParametros"), this);
    pnlParametros->setFixedHeight(125);

    Bevel1 = new QFrame(pnlParametros);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(1, 2, 590, 119);

    Label3 = new QLabel(QStringLiteral("Cliente"), pnlParametros);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->move(72, 32);

    cbbCliente = new QComboBox(pnlParametros);
    cbbCliente->setObjectName(QStringLiteral("cbbCliente"));
    cbbCliente->setEditable(false);
    cbbCliente->setFrame(false);
    cbbCliente->setGeometry(112, 28, 313, 21);
    cbbCliente->setAccessibleName(QStringLiteral("Cliente"));
    Label3->setBuddy(cbbCliente);
    // activated is sent for a choice by the user and not for setCurrentIndex, so escolherCliente
    // can set the index without coming back here.
    connect(cbbCliente, &QComboBox::activated, this, [this](int index) { guarded(this, [&] { cbbClienteClick(index); }); });

    btnNovoCliente = speedButton(QStringLiteral("btnNovoCliente"), QStringLiteral("Cadastrar novo cliente"),
                                 QStyle::SP_FileIcon, pnlParametros);
    btnNovoCliente->setGeometry(429, 24, 29, 29);
    btnAlterarCliente = speedButton(QStringLiteral("btnAlterarCliente"), QStringLiteral("Alterar cliente"),
                                    QStyle::SP_FileDialogDetailedView, pnlParametros);
    btnAlterarCliente->setGeometry(460, 24, 29, 29);
    // Altering and deleting work on the current record, so both buttons wait until escolherCliente
    // has chosen one.
    btnAlterarCliente->setEnabled(false);
    btnExcluirCLiente = speedButton(QStringLiteral("btnExcluirCLiente"), QStringLiteral("Excluir cliente"),
                                    QStyle::SP_TrashIcon, pnlParametros);
    btnExcluirCLiente->setGeometry(492, 24, 29, 29);
    btnExcluirCLiente->setEnabled(false);
    // Both buttons share one handler, which tells them apart by the button passed to it.
    for (QToolButton *button : {btnNovoCliente, btnAlterarCliente}) {
        connect(button, &QToolButton::clicked, this,
                [this, button] { guarded(this, [&] { btnNovoClienteClick(button); }); });
    }
    connect(btnExcluirCLiente, &QToolButton::clicked, this, [this] { guarded(this, [&] { btnExcluirCLienteClick(); }); });

    btnConectar = actionButton(QStringLiteral("btnConectar"), QStringLiteral("Conectar"), QStyle::SP_DriveNetIcon,
                               pnlParametros);
    btnConectar->move(239, 71);
    connect(btnConectar, &QPushButton::clicked, this, [this] { guarded(this, [&] { btnConectarClick(); }); });
}

void TfrmPesquisaCotacao::buildGrid()
{
    dbgPesquisaCotacao = new DBGrid(this);
    dbgPesquisaCotacao->setObjectName(QStringLiteral("dbgPesquisaCotacao"));
    dbgPesquisaCotacao->setAccessibleName(QStringLiteral("Cotações abertas"));
    dbgPesquisaCotacao->setDataSource(dtsCotacaoCliente);
    DBGridColumn pedido;
    pedido.fieldName = QStringLiteral("CODPEDCOMPRA");
    pedido.title = QStringLiteral("Pedido");
    DBGridColumn empresa;
    empresa.fieldName = QStringLiteral("EMPRESA");
    empresa.title = QStringLiteral("Empresa");
    DBGridColumn observacao;
    // Obs is not sent under that name: cdsCotacaoClienteCalcFields works it out from OBSERVACAO.
    observacao.fieldName = QStringLiteral("Obs");
    observacao.title = QStringLiteral("Observação");
    observacao.width = 443;
    dbgPesquisaCotacao->setColumns({pedido, empresa, observacao});
    dbgPesquisaCotacao->setReadOnly(true);
    dbgPesquisaCotacao->setAppendRows(false);
    dbgPesquisaCotacao->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgPesquisaCotacao->setTabKeyNavigation(true);
    dbgPesquisaCotacao->onKeyDown = [this](DBGrid &, int &key, Qt::KeyboardModifiers shift) {
        guarded(this, [&] { dbgPesquisaCotacaoKeyDown(key, shift); });
    };
    connect(dbgPesquisaCotacao, &QAbstractItemView::doubleClicked, this,
            [this] { guarded(this, [&] { dbgPesquisaCotacaoDblClick(); }); });
}

void TfrmPesquisaCotacao::buildBotoes()
{
    pnlBotoes = whitePanel(QStringLiteral("pnlBotoes"), this);
    pnlBotoes->setFixedHeight(53);
    btnConfirmar = actionButton(QStringLiteral("btnConfirmar"), QStringLiteral("&Confirmar"), QStyle::SP_DialogApplyButton,
                                pnlBotoes);
    btnConfirmar->move(373, 8);
    // Stays off until a listing reports a matching password. The double click and Enter in the
    // grid look at this state too.
    btnConfirmar->setEnabled(false);
    connect(btnConfirmar, &QPushButton::clicked, this, [this] { guarded(this, [&] { btnConfirmarClick(); }); });
    btnCancelar = actionButton(QStringLiteral("btnCancelar"), QStringLiteral("Ca&ncelar"), QStyle::SP_DialogCancelButton,
                               pnlBotoes);
    btnCancelar->move(480, 8);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmPesquisaCotacao::FormCreate()
{
    // salvarClientes writes the whole directory from the records, so a log of single changes is
    // not needed.
    cdsCliente->setLogChanges(false);
    cdsCotacaoCliente->createDataSet();
    // m_directoryFile was formed with the window: CotacaoClientes.xml in the program's folder.
    if (m_directoryFile.exists())
        carregarClientes();
}

// Loads into a local first, so cdsCliente is filled only after the whole file was read. The
// warning about passwords that could not be read comes after the list is filled, and the loaded
// clients can be used meanwhile.
void TfrmPesquisaCotacao::carregarClientes()
{
    directory::LoadedDirectory loaded;
    try {
        loaded = m_directoryFile.load();
    } catch (...) {
        // An unreadable file stays closed for this window, so that nothing overwrites it.
        cdsCliente->close();
        throw;
    }
    directory::fillClientDataSet(*cdsCliente, loaded.entries);
    preencherClientes(0);
    if (!loaded.unreadableSenhas.isEmpty())
        messages().warning(this, directory::unreadableSenhaMessage(loaded.unreadableSenhas));
}

// Rebuilds the combo box from the dataset, then chooses again. chosenRecNo counts from 1: with
// four clients, 3 chooses index 2, while 0 or 5 leaves no client chosen and turns off altering and
// deleting.
void TfrmPesquisaCotacao::preencherClientes(int chosenRecNo)
{
    cbbCliente->clear();
    for (const directory::ClientEntry &entry : directory::entriesOf(*cdsCliente))
        cbbCliente->addItem(entry.nome);
    if (chosenRecNo > 0 && chosenRecNo <= cbbCliente->count()) {
        escolherCliente(chosenRecNo - 1);
    } else {
        // Needed even though nothing was chosen: Qt makes the first item added to an empty combo
        // box the current one.
        cbbCliente->setCurrentIndex(-1);
        btnAlterarCliente->setEnabled(false);
        btnExcluirCLiente->setEnabled(false);
        // The dataset may be closed, as carregarClientes leaves it when the file cannot be read,
        // and is then not moved.
        if (cdsCliente->isActive())
            cdsCliente->last();
    }
}

void TfrmPesquisaCotacao::escolherCliente(int index)
{
    // The list holds the entries by position, so equal names each lead to their own entry.
    cbbCliente->setCurrentIndex(index);
    // Records count from 1 and the combo box from 0, so index 0 is record 1. btnConectarClick
    // reads this record, which is why the two move together.
    cdsCliente->moveTo(index + 1);
    btnAlterarCliente->setEnabled(true);
    btnExcluirCLiente->setEnabled(true);
}

void TfrmPesquisaCotacao::cbbClienteClick(int index)
{
    // An index with no record behind it leaves the present choice as it is.
    if (index < 0 || index >= cdsCliente->recordCount())
        return;
    escolherCliente(index);
}

// Expects the change to be posted or removed already. The list is refreshed whether the save works
// or not; after a failure the exception goes on, so the callers do not reach forgetPinIfUnused and
// the pin stays while the file may still hold the old address.
void TfrmPesquisaCotacao::salvarClientes(int chosenRecNo)
{
    try {
        m_directoryFile.save(directory::entriesOf(*cdsCliente));
    } catch (...) {
        // The change stays in memory and the list shows it; the next save writes it.
        preencherClientes(chosenRecNo);
        throw;
    }
    preencherClientes(chosenRecNo);
}

// Adds a client when the sender is btnNovoCliente and otherwise alters the current one. The dialog
// edits the row through dtsCliente, so the row is put in append or edit state before the dialog
// runs, and is posted or cancelled afterwards.
void TfrmPesquisaCotacao::btnNovoClienteClick(QObject *sender)
{
    const std::unique_ptr<TfrmCadastraCliente> dialog(new TfrmCadastraCliente(dtsCliente, this));
    frmCadastraCliente = dialog.get();
    // Declared after the dialog and therefore run before its destruction, so the global does not
    // point to a destroyed window, also when an exception leaves the method.
    const auto clear = qScopeGuard([] { frmCadastraCliente = nullptr; });

    const bool editing = sender != btnNovoCliente;
    // Read before the edit, because the record no longer holds the old address once the dialog has
    // written to it.
    const QString oldEndereco = editing ? cdsCliente->asString(QStringLiteral("Endereco")) : QString();
    if (!editing) {
        cdsCliente->append();
        dialog->setWindowTitle(QStringLiteral("Novo cliente"));
    } else {
        cdsCliente->edit();
        dialog->setWindowTitle(QStringLiteral("Alteração de cliente"));
    }

    if (modals().run(*dialog) == QDialog::Accepted) {
        // Brings what is still only in the edits into the row, so that the address comparison and
        // the post both see it.
        dialog->updateRecord();
        const bool moved = editing && cdsCliente->asString(QStringLiteral("Endereco")) != oldEndereco;
        cdsCliente->post();
        salvarClientes(cdsCliente->recNo());
        // Runs after the save and with the new entries, since another client may still use the old
        // address.
        if (moved)
            search::forgetPinIfUnused(oldEndereco, directory::entriesOf(*cdsCliente));
        return;
    }
    cdsCliente->cancel();
    // A cancelled append can leave the dataset on another record than the box shows. With index 1
    // shown it goes back to record 2; otherwise connecting would use the data of one client under
    // the name of another.
    if (cbbCliente->currentIndex() >= 0)
        cdsCliente->moveTo(cbbCliente->currentIndex() + 1);
}

void TfrmPesquisaCotacao::btnExcluirCLienteClick()
{
    if (!messages().confirm(this, QStringLiteral("Deseja excluir o cliente!")))
        return;
    // Kept before the removal, after which the current record is no longer this client.
    const QString endereco = cdsCliente->asString(QStringLiteral("Endereco"));
    cdsCliente->remove();
    salvarClientes(0);
    search::forgetPinIfUnused(endereco, directory::entriesOf(*cdsCliente));
}

// Gives the grid a version of the remark with characters Windows-1252 can represent; OBSERVACAO
// itself is left unchanged.
void TfrmPesquisaCotacao::cdsCotacaoClienteCalcFields(ClientDataSet &dataSet)
{
    dataSet.setValue(QStringLiteral("Obs"),
                     windows1252::toRepresentable(dataSet.value(QStringLiteral("OBSERVACAO")).toString()));
}

// Takes the chosen client from connection to listing. Each failure ends the method before the
// buttons and m_codFor are changed. The handlers are tried in order, so the two special cases
// stand before the general Error.
void TfrmPesquisaCotacao::btnConectarClick()
{
    if (cbbCliente->currentText().isEmpty()) {
        messages().warning(this, QStringLiteral("Informe o cliente!"));
        return;
    }
    // The name comes from the box and the rest from the current record; they belong together
    // because escolherCliente moves both.
    const search::ClientServer client{cdsCliente->asString(QStringLiteral("CNPJ")),
                                      cdsCliente->asString(QStringLiteral("Endereco")),
                                      cdsCliente->asString(QStringLiteral("Senha")), cbbCliente->currentText()};
    search::Listing listing;
    try {
        listing = conectarConfirmandoServidor(client);
    } catch (const remote::UnknownServerIdentity &) {
        return; // the supplier did not confirm it: as after a failed connection
    } catch (const protocol::LoginRefused &refused) {
        // The server checked the password itself: as when the listing's password does not match.
        cdsCotacaoCliente->close();
        messages().warning(this, refused.message());
        return;
    } catch (const Error &error) {
        // A server whose identity changed is reported as an error, other failures as a warning.
        const auto *remote = dynamic_cast<const protocol::RemoteError *>(&error);
        if (remote && remote->code() == QLatin1String(protocol::ErrorCode::IdentityChanged))
            messages().error(this, error.message());
        else
            messages().warning(this, error.message());
        return;
    }

    // The two buttons are opposites: a matching password turns Confirmar on and Conectar off; a
    // refused one keeps Conectar on for another try.
    btnConfirmar->setEnabled(listing.senhaConfere);
    btnConectar->setEnabled(!btnConfirmar->isEnabled());
    dbgPesquisaCotacao->setFocus();
    // The empty listing is tested first, so one message at most is shown. It does not return, so
    // m_codFor is set in that case too; a password that does not match on a listing with rows
    // closes it and leaves m_codFor alone.
    if (!listing.hasRows) {
        messages().warning(this, QStringLiteral("Não existe nenhuma cotação aberta para esse cliente!"));
    } else if (!listing.senhaConfere) {
        cdsCotacaoCliente->close();
        messages().warning(this, QString::fromUtf16(protocol::kLoginRefusedMessage));
        return;
    }
    // The main window takes it, with the connection, only when a quotation is opened.
    m_codFor = listing.codFor;
}

// A server the program does not know yet is asked about, with the normal cursor; Yes pins its
// key and connects again, No throws UnknownServerIdentity with nothing more shown.
search::Listing TfrmPesquisaCotacao::conectarConfirmandoServidor(const search::ClientServer &client)
{
    // A round ends with the listing, with an exception or with a confirmed server, and only the
    // last starts another. Other exceptions are not caught here and go straight to
    // btnConectarClick.
    for (;;) {
        try {
            // The cursor is back before any message shows.
            BusyCursor busy;
            return m_session->conectarEListar(client);
        } catch (const remote::UnknownServerIdentity &unknown) {
            if (!search::confirmarServidor(this, unknown))
                throw;
        }
    }
}

// Replaces a receiver set earlier. Until this is called, btnConfirmarClick throws instead of
// opening a quotation.
void TfrmPesquisaCotacao::setReceiver(search::QuotationReceiver receiver)
{
    m_receiver.emplace(std::move(receiver));
}

void TfrmPesquisaCotacao::btnConfirmarClick()
{
    // Turned off before the opening starts, so a double click or Enter in the grid meanwhile finds
    // it disabled and does not open the quotation twice.
    btnConfirmar->setEnabled(false);
    if (!m_receiver)
        throw Error(QStringLiteral("A janela principal não está aberta."));
    // False means no quotation was opened: the dialog stays, with the listing still shown.
    if (!m_session->abrirCotacao(search::currentQuotation(*cdsCotacaoCliente), m_codFor, *m_receiver, this))
        return;
    QCoreApplication::processEvents(); // the main window repaints before this one goes
    accept();
}

// Goes by the button's state, so the grid cannot open a quotation before a listing with a matching
// password has enabled it.
void TfrmPesquisaCotacao::dbgPesquisaCotacaoDblClick()
{
    if (btnConfirmar->isEnabled())
        btnConfirmarClick();
}

// Enter takes the same path as the double click, including its check of the button.
void TfrmPesquisaCotacao::dbgPesquisaCotacaoKeyDown(int &key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        dbgPesquisaCotacaoDblClick();
}
