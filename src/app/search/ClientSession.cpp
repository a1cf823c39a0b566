/*
 * Keeps a connection, its provider and the search's three datasets together, from listing a
 * client's quotations to opening one of them. The connection is owned here until an opening starts
 * to replace the receiver's quotation; then it passes to the receiver, and the provider is pointed
 * at it there. After that the session's own connection is null, which moveToThread and
 * entregarConexao check for.
 */
#include "ClientSession.h"

#include "QuotationOpener.h"

#include "app/datasets/ServerConnection.h"
#include "app/ui/MessageService.h"
#include "remote/SocketConnection.h"

namespace cotacao::app::search {

ClientSession::ClientSession()
    : m_connection(std::make_unique<remote::SocketConnection>())
    , m_provider(m_connection.get())
{
    datasets::configureConnection(*m_connection);
    declareCotacaoCliente(cdsCotacaoCliente);
    bindSearchDataSets(&m_provider, cdsCotacaoCliente, cdsAux, cdsPesquisaCotacao);
}

ClientSession::~ClientSession() = default;

Listing ClientSession::conectarEListar(const ClientServer &client)
{
    // The qualifier is needed: inside the class the plain name finds this member and hides the
    // namespace's function.
    return search::conectarEListar(*m_connection, cdsAux, cdsCotacaoCliente, client);
}

void ClientSession::moveToThread(QThread *thread)
{
    if (m_connection)
        m_connection->moveToThread(thread);
}

// From here on the receiver's quotation is replaced: it reaches this client's server.
void ClientSession::entregarConexao(int codFor, QuotationReceiver &receiver)
{
    if (!m_connection)
        return;
    // Ownership moves to the receiver, so the provider must take the reference that takeOver
    // returns for this session's datasets to keep reaching the server.
    remote::SocketConnection &taken = receiver.takeOver({std::move(m_connection), codFor});
    m_provider.setConnection(&taken);
}

bool ClientSession::abrirCotacao(const OpenQuotation &quotation, int codFor, QuotationReceiver &receiver,
                                 QWidget *messageParent)
{
    QuotationOpener opener(cdsAux, cdsPesquisaCotacao, receiver.dataSets);
    // The opener calls this only once it is ready to replace the old quotation. When the source
    // cannot be read, open returns false before that, and the connection stays with this session
    // for another try.
    opener.beforeReplacing = [this, codFor, &receiver] { entregarConexao(codFor, receiver); };
    if (!opener.open(quotation)) {
        messages().show(messageParent, MessageType::Warning, opener.sourceError(), MessageButtons::YesNo);
        return false;
    }
    receiver.opened(quotation.empresa);
    return true;
}

OpenQuotation currentQuotation(const data::ClientDataSet &cdsCotacaoCliente)
{
    OpenQuotation quotation;
    quotation.codCotacao = cdsCotacaoCliente.value(QStringLiteral("CODCOTACAO")).toInt();
    quotation.codPedCompra = cdsCotacaoCliente.value(QStringLiteral("CODPEDCOMPRA")).toInt();
    quotation.empresa = cdsCotacaoCliente.asString(QStringLiteral("EMPRESA"));
    // Any value other than exactly N counts as a purchase list, an empty one included.
    quotation.fromPurchaseList = cdsCotacaoCliente.asString(QStringLiteral("ListaCompra")) != QLatin1String("N");
    return quotation;
}

} // namespace cotacao::app::search
