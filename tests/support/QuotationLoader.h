#pragma once

#include <QString>

namespace cotacao::data {
class ClientDataSet;
}
namespace cotacao::remote {
class SocketConnection;
}

namespace cotacao::testsupport {

class ServerFixture;

// Puts a quotation whose items are stored on the server into the main window's datasets
// without the search window, as the opening does for a stored quotation:
//
//   TfrmCotacao window;
//   window.iCodFor = connectAsDemoSupplier(window.sckCompras, server);
//   loadStoredQuotation({window.cdsCotacao, window.cdsCotacaoSim, window.cdsCotacaoOferta},
//                       9002, 1002);
//
// connectAsDemoSupplier points the connection at the fixture's server, logs in as the demo
// supplier (CNPJ 11222333000181, password DEMO) and returns its CODFOR there.
// loadStoredQuotation opens the items with the CodCotacao parameter, writes CodPedCompra on
// every item, opens the similar products (with the opening's command text) and the offers, and
// makes the first item current with the controls live, so the after-scroll handler runs for it.
// The items' after-post handler is detached while it loads and set back afterwards. Errors
// throw cotacao::Error.
struct QuotationDataSets
{
    data::ClientDataSet &items;
    data::ClientDataSet &similars;
    data::ClientDataSet &offers;
};

int connectAsDemoSupplier(remote::SocketConnection &connection, const ServerFixture &server);
void loadStoredQuotation(const QuotationDataSets &target, int codCotacao, int codPedCompra);

} // namespace cotacao::testsupport
