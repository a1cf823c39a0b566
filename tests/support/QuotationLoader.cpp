/*
 * Logs a connection in as the demo supplier and fills three datasets with one stored quotation.
 * The items load first and get their order number, then the similar products and the offers are
 * opened for the same quotation.
 */
#include "QuotationLoader.h"

#include "ServerFixture.h"

#include "data/ClientDataSet.h"
#include "protocol/Contract.h"
#include "remote/SocketConnection.h"

#include <QScopeGuard>

namespace cotacao::testsupport {

int connectAsDemoSupplier(remote::SocketConnection &connection, const ServerFixture &server)
{
    connection.close();
    connection.setEndereco(server.endereco());
    connection.setCredentials(ServerFixture::demoCnpj(), ServerFixture::demoPassword());
    connection.open();
    return connection.codFor();
}

void loadStoredQuotation(const QuotationDataSets &target, int codCotacao, int codPedCompra)
{
    data::ClientDataSet &items = target.items;
    const data::ClientDataSet::Handler afterPost = items.afterPost;
    items.afterPost = nullptr;
    // A scope guard, so the handler comes back even when an open or a post throws.
    const auto restore = qScopeGuard([&] { items.afterPost = afterPost; });

    items.close();
    items.setParam(QString::fromLatin1(protocol::kParamCodCotacao), codCotacao);
    items.open();

    items.disableControls();
    {
        // This inner scope turns the controls on again before the similars open, also after an
        // exception.
        const auto enable = qScopeGuard([&] { items.enableControls(); });
        items.first();
        while (!items.eof()) {
            items.edit();
            items.setValue(QStringLiteral("CodPedCompra"), codPedCompra);
            items.post();
            items.next();
        }
    }

    target.similars.close();
    target.similars.setCommandText(protocol::similarProductsQuery(codCotacao));
    target.similars.open();
    target.offers.close();
    target.offers.setParam(QString::fromLatin1(protocol::kParamCodCotacao), codCotacao);
    target.offers.open();
    // The loop left the items at their end.
    items.first();
}

} // namespace cotacao::testsupport
