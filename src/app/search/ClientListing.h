#pragma once

#include "ClientSession.h"

#include "remote/ServerIdentityCheck.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace cotacao::app::search {

// One open quotation as the window of all clients lists it.
struct ListedQuotation
{
    int codCotacao = 0;
    int codPedCompra = 0; // the purchase order's code, or the purchase list's
    QString empresa;
    QString observacao;
    std::optional<int> itens; // stored items; none for a quotation never opened
    int respondidos = 0;      // stored items priced above zero
};

// What one client of the directory answered: its open quotations, highest CodCotacao first,
// and the session they were listed on; or the message the search window would show.
struct ClientAnswer
{
    std::unique_ptr<ClientSession> session; // null when it could not list
    int codFor = 0;
    QList<ListedQuotation> quotations;
    QString error; // empty when listed
    // A server the program does not know yet: nothing was sent; the supplier is to be asked.
    std::optional<remote::UnknownServerIdentity> unknownServer;
};

// Connects to the client's server on a session of its own, lists the supplier's open
// quotations and reads how far each stored one is answered (one read-only query). Never throws:
// a failure, a refused login and a password that does not match are the answer's error; a
// server not known yet is its unknownServer.
ClientAnswer listarCliente(const ClientServer &client);

} // namespace cotacao::app::search
