#pragma once

namespace cotacao::data {
class ClientDataSet;
class DataProvider;
}

namespace cotacao::app::datasets {

// The client datasets of the open quotation, as the main window holds them: fields (with
// their provider flags), provider names and parameters. The provider is the main window's
// connection to the server.
void defineCotacao(data::ClientDataSet &cdsCotacao, data::DataProvider *provider);
void defineCotacaoSim(data::ClientDataSet &cdsCotacaoSim, data::DataProvider *provider);
void defineCotacaoOferta(data::ClientDataSet &cdsCotacaoOferta, data::DataProvider *provider);
void defineClassificacao(data::ClientDataSet &cdsClassificacao, data::DataProvider *provider);
// The supplier's earlier prices (protocol::priceHistoryQuery), with the placement as it is shown
// ("2º de 5") in the calculated field Posicao.
void defineHistorico(data::ClientDataSet &cdsHistorico, data::DataProvider *provider);

} // namespace cotacao::app::datasets
