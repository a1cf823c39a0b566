#pragma once

#include <QVariant>

class QWidget;

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app {

class DataSource;

// Adds an offer to the current item through the offer dialog: a new row numbered after the
// item's highest CODOFERTA, keyed by the item, typed in the dialog. Nothing happens without a
// current item. However the dialog ends, no offer row is left being inserted.
void incluirOferta(data::ClientDataSet &items, DataSource &dtsCotacaoOferta, QWidget *parent);

// Deletes the offer shown as current, after "Deseja excluir a oferta?", and applies at once.
// Nothing happens when no offer is shown.
void excluirOferta(data::ClientDataSet &offers, QWidget *parent);

// The number of a new offer: one more than the highest CODOFERTA among the shown offers of the
// current item (so a deleted offer never leads to a duplicate key).
int proximoCodOferta(const data::ClientDataSet &items, const data::ClientDataSet &offers);

// VALOR as the fixed-point currency test reads it: scaled by 10,000 and rounded half to even,
// it must not be 0 (0.00004 fails, 0.0001 and -5 pass; no value fails).
bool valorInformado(const QVariant &valor);

} // namespace cotacao::app
