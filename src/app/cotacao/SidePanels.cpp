#include "SidePanels.h"

#include "app/db/ControlsDisabled.h"
#include "data/ClientDataSet.h"

namespace cotacao::app {

namespace {

// Off, new text, on. The side grids are frozen meanwhile, so they redraw once with the new
// rows instead of showing every row of the quotation in between.
void refiltrar(data::ClientDataSet &side, const QString &text)
{
    const ControlsDisabled frozen(side);
    side.setFiltered(false);
    side.setFilter(text);
    side.setFiltered(true);
}

} // namespace

void filtrarPaineisLaterais(const data::ClientDataSet &items, data::ClientDataSet &similars, data::ClientDataSet &offers,
                            data::ClientDataSet &history)
{
    if (items.isEmpty() || items.controlsDisabled())
        return;
    // The display text of an integer code: its digits, empty when null.
    const QString codPro = items.displayText(QStringLiteral("CODPRO"));
    const QString codCotacao = items.displayText(QStringLiteral("CODCOTACAO"));
    refiltrar(similars, QStringLiteral("CodPro = ") + codPro);
    refiltrar(offers, QStringLiteral("CodCotacao = ") + codCotacao + QStringLiteral("And CodPro = ") + codPro);
    refiltrar(history, QStringLiteral("CodPro = ") + codPro);
}

} // namespace cotacao::app
