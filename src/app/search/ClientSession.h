#pragma once

#include "ConnectAndList.h"
#include "QuotationReceiver.h"

#include "data/ClientDataSet.h"
#include "remote/RemoteProvider.h"

#include <memory>

class QThread;
class QWidget;

namespace cotacao::app::search {

// A connection of its own to one client's server, with the search's datasets on it: the
// listing (cdsCotacaoCliente), the short answers (cdsAux) and the source rows of a first
// opening (cdsPesquisaCotacao). The search window holds one; the window of all clients one per
// client of the directory.
class ClientSession final
{
    // Before the datasets, which reach the server through them.
    std::unique_ptr<remote::SocketConnection> m_connection;
    remote::RemoteProvider m_provider;

public:
    ClientSession();
    ~ClientSession();
    ClientSession(const ClientSession &) = delete;
    ClientSession &operator=(const ClientSession &) = delete;

    data::ClientDataSet cdsCotacaoCliente{QStringLiteral("cdsCotacaoCliente")};
    data::ClientDataSet cdsAux{QStringLiteral("cdsAux")};
    data::ClientDataSet cdsPesquisaCotacao{QStringLiteral("cdsPesquisaCotacao")};

    // Null once an opening has handed it over.
    remote::SocketConnection *connection() const { return m_connection.get(); }

    // conectarEListar on this session's connection and datasets.
    Listing conectarEListar(const ClientServer &client);

    // Gives the live connection to `thread`; called on the thread that listed.
    void moveToThread(QThread *thread);

    // Opens `quotation`, a row of this session's listing, as the search's Confirm does: the
    // connection goes to the receiver, with `codFor`, at the moment the old quotation starts to
    // be replaced; a source that cannot be read is shown as a warning with Yes and No. False
    // when the quotation was not opened. Other errors propagate as cotacao::Error.
    bool abrirCotacao(const OpenQuotation &quotation, int codFor, QuotationReceiver &receiver, QWidget *messageParent);

private:
    void entregarConexao(int codFor, QuotationReceiver &receiver);
};

// The listing's current row, as an opening takes it.
OpenQuotation currentQuotation(const data::ClientDataSet &cdsCotacaoCliente);

} // namespace cotacao::app::search
