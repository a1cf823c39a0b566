#include "ConnectAndList.h"

#include "SupplierCredentials.h"

#include "data/ClientDataSet.h"
#include "protocol/Contract.h"
#include "remote/SocketConnection.h"

namespace cotacao::app::search {

namespace {

// Company names come from Config; exactly one row means a server of a single company.
QString listingText(data::ClientDataSet &cdsAux, const QString &cnpj)
{
    cdsAux.close();
    cdsAux.setCommandText(protocol::companyQuery());
    cdsAux.open();
    if (cdsAux.recordCount() != 1)
        return protocol::multiCompanyListing(cnpj);
    const QString empresa = cdsAux.asString(QStringLiteral("Empresa"));
    cdsAux.close();
    return protocol::singleCompanyListing(empresa, cnpj);
}

} // namespace

void bindSearchDataSets(data::DataProvider *provider, data::ClientDataSet &cdsCotacaoCliente, data::ClientDataSet &cdsAux,
                        data::ClientDataSet &cdsPesquisaCotacao)
{
    const QString consultas = QString::fromLatin1(protocol::kDspConsultas);
    for (data::ClientDataSet *dataSet : {&cdsCotacaoCliente, &cdsAux, &cdsPesquisaCotacao})
        dataSet->setProvider(provider, consultas);
}

Listing conectarEListar(remote::SocketConnection &connection, data::ClientDataSet &cdsAux,
                        data::ClientDataSet &cdsCotacaoCliente, const ClientServer &client)
{
    connection.close();
    const QString cnpj = cnpjDigits(client.cnpj);
    connection.setEndereco(client.endereco);
    connection.setCredentials(cnpj, client.senha);
    connection.setClientName(client.nome);
    connection.open();

    const QString listing = listingText(cdsAux, cnpj);
    cdsCotacaoCliente.close();
    cdsCotacaoCliente.setCommandText(listing);
    cdsCotacaoCliente.open();

    Listing result;
    result.hasRows = !cdsCotacaoCliente.isEmpty();
    if (result.hasRows) {
        result.senhaConfere = senhaConfere(client.senha, cdsCotacaoCliente.value(QStringLiteral("SENHA")));
        result.codFor = cdsCotacaoCliente.value(QStringLiteral("CODFOR")).toInt();
    }
    return result;
}

} // namespace cotacao::app::search
