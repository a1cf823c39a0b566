/*
 * Declares and binds the search's datasets and runs the connect-and-list sequence on them. The
 * fields and the provider must be set before conectarEListar is called. It then logs in, asks
 * Config for the company names through cdsAux, picks the listing text by how many there are, and
 * opens the listing. The result is taken from the listing's first row, and the listing stays open
 * for the caller to read.
 */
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
    // None or several companies take the listing that names the company in each row. Only a single
    // one has its name written into the text: one row gives singleCompanyListing, zero or two give
    // multiCompanyListing.
    if (cdsAux.recordCount() != 1)
        return protocol::multiCompanyListing(cnpj);
    // Read before the close, which ends access to the row.
    const QString empresa = cdsAux.asString(QStringLiteral("Empresa"));
    cdsAux.close();
    return protocol::singleCompanyListing(empresa, cnpj);
}

} // namespace

void declareCotacaoCliente(data::ClientDataSet &cdsCotacaoCliente)
{
    using data::FieldType;
    const data::FieldDef fields[] = {
        {.name = QStringLiteral("CODEMPRESA"), .type = FieldType::Integer},
        {.name = QStringLiteral("EMPRESA"), .type = FieldType::Text, .size = 50},
        {.name = QStringLiteral("CODPEDCOMPRA"), .type = FieldType::Integer, .required = true},
        {.name = QStringLiteral("CODCOTACAO"), .type = FieldType::Integer, .required = true},
        {.name = QStringLiteral("STATUS"), .type = FieldType::Integer},
        {.name = QStringLiteral("SENHA"), .type = FieldType::Text, .size = 6},
        {.name = QStringLiteral("OBSERVACAO"), .type = FieldType::Text, .size = 200},
        {.name = QStringLiteral("CODFOR"), .type = FieldType::Integer},
        {.name = QStringLiteral("Obs"), .type = FieldType::Text, .size = 200, .kind = data::FieldKind::Calculated},
        {.name = QStringLiteral("ListaCompra"), .type = FieldType::Text, .size = 1},
    };
    for (const data::FieldDef &field : fields)
        cdsCotacaoCliente.addField(field);
}

void bindSearchDataSets(data::DataProvider *provider, data::ClientDataSet &cdsCotacaoCliente, data::ClientDataSet &cdsAux,
                        data::ClientDataSet &cdsPesquisaCotacao)
{
    // All three datasets use the same server-side provider and differ only in the command text set
    // before each opening.
    const QString consultas = QString::fromLatin1(protocol::kDspConsultas);
    for (data::ClientDataSet *dataSet : {&cdsCotacaoCliente, &cdsAux, &cdsPesquisaCotacao})
        dataSet->setProvider(provider, consultas);
}

Listing conectarEListar(remote::SocketConnection &connection, data::ClientDataSet &cdsAux,
                        data::ClientDataSet &cdsCotacaoCliente, const ClientServer &client)
{
    // A connection may still be open to the client listed before; it is closed before address,
    // credentials and name change, and these must be set before open uses them.
    connection.close();
    // The login and the listing both take the CNPJ as bare digits, not in its stored form.
    const QString cnpj = cnpjDigits(client.cnpj);
    connection.setEndereco(client.endereco);
    connection.setCredentials(cnpj, client.senha);
    connection.setClientName(client.nome);
    connection.open();

    // The text is complete before the old listing is closed, so a failing company query leaves the
    // earlier listing as it was.
    const QString listing = listingText(cdsAux, cnpj);
    cdsCotacaoCliente.close();
    cdsCotacaoCliente.setCommandText(listing);
    cdsCotacaoCliente.open();

    Listing result;
    result.hasRows = !cdsCotacaoCliente.isEmpty();
    // Without rows senhaConfere stays false although nothing was compared, so a caller has to look
    // at hasRows before taking it for a wrong password.
    if (result.hasRows) {
        result.senhaConfere = senhaConfere(client.senha, cdsCotacaoCliente.value(QStringLiteral("SENHA")));
        result.codFor = cdsCotacaoCliente.value(QStringLiteral("CODFOR")).toInt();
    }
    return result;
}

} // namespace cotacao::app::search
