#include "QuotationLoader.h"

#include "ServerFixture.h"

#include "data/ClientDataSet.h"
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
    const auto restore = qScopeGuard([&] { items.afterPost = afterPost; });

    items.close();
    items.setParam(QStringLiteral("CodCotacao"), codCotacao);
    items.open();

    items.disableControls();
    {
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
    target.similars.setCommandText(
        QStringLiteral("Select CF.CodCotacao, S.CodPro, S.CodSim, F.DesFabr From Similares S Inner Join Produtos P on "
                       "S.CodPro = P.CodPro Inner Join Fabricantes F on S.CodFabr = F.CodFabr Inner Join "
                       "CotacaoFornecedorProd CF On S.CodPro = CF.CodPro Where S.Cotar = 'S' And P.GrupoSim = "
                       "S.GrupoSim And CF.CodCotacao = ")
        + QString::number(codCotacao));
    target.similars.open();
    target.offers.close();
    target.offers.setParam(QStringLiteral("CodCotacao"), codCotacao);
    target.offers.open();
    items.first();
}

} // namespace cotacao::testsupport
