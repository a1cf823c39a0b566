#pragma once

#include <QString>

namespace cotacao::data {
class ClientDataSet;
class DataProvider;
} // namespace cotacao::data

namespace cotacao::remote {
class SocketConnection;
}

namespace cotacao::app::search {

// What the connect takes from the client directory's current entry.
struct ClientServer
{
    QString cnpj;     // as stored, with its punctuation
    QString endereco; // host, host:port or [v6]:port
    QString senha;    // in clear
    QString nome;     // the client as the supplier named it, for the texts about its server
};

// What the listing found on the client's server.
struct Listing
{
    bool hasRows = false;
    bool senhaConfere = false; // the first row's SENHA is the supplier's password, transformed
    int codFor = 0;            // CODFOR of the first row; 0 without rows
};

// The listing's fields (CODEMPRESA, EMPRESA, CODPEDCOMPRA, CODCOTACAO, STATUS, SENHA,
// OBSERVACAO, CODFOR, the calculated Obs and ListaCompra), declared before it opens.
void declareCotacaoCliente(data::ClientDataSet &cdsCotacaoCliente);

// The search window's datasets read command texts through the given provider.
void bindSearchDataSets(data::DataProvider *provider, data::ClientDataSet &cdsCotacaoCliente, data::ClientDataSet &cdsAux,
                        data::ClientDataSet &cdsPesquisaCotacao);

// Points the connection at the client's server and logs in (remote::UnknownServerIdentity
// when its key is still to be confirmed), reads the company from Config and
// opens the listing of the supplier's open quotations in cdsCotacaoCliente. Every failure
// throws cotacao::Error (protocol::LoginRefused when the server refuses the supplier), leaving
// the steps after it undone.
Listing conectarEListar(remote::SocketConnection &connection, data::ClientDataSet &cdsAux,
                        data::ClientDataSet &cdsCotacaoCliente, const ClientServer &client);

} // namespace cotacao::app::search
