#pragma once

class QWidget;

namespace cotacao::data {
class ClientDataSet;
}
namespace cotacao::app::journal {
class JournalingProvider;
}

namespace cotacao::app {

// At an opening, the journal's waiting changes of the quotation just loaded: those the server
// already holds are confirmed without a word; about the others the user is asked, and Yes applies
// them in order as any change is applied (No keeps them for the next opening). Without a journal
// nothing happens.
void reenviarPendentes(QWidget *parent, journal::JournalingProvider &journaling, data::ClientDataSet &items,
                       data::ClientDataSet &offers);

// True when the journal is in use and holds waiting changes of the open quotation.
bool haPendentesNoDiario(journal::JournalingProvider &journaling, const data::ClientDataSet &items);

// The closing question while the journal keeps waiting changes. True when the window may close.
bool confirmarFechamentoComPendentes(QWidget *parent);

} // namespace cotacao::app
