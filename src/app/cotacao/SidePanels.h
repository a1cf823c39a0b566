#pragma once

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app {

// The similar products, the offers and the earlier prices follow the current item: the side
// datasets are filtered to it ("CodPro = 101"; "CodCotacao = 9002And CodPro = 101"). Nothing happens while the items
// are empty or their controls are frozen. A row without codes gives a filter text without a
// number, which the filter language refuses (the error goes on to the caller).
void filtrarPaineisLaterais(const data::ClientDataSet &items, data::ClientDataSet &similars, data::ClientDataSet &offers,
                            data::ClientDataSet &history);

} // namespace cotacao::app
