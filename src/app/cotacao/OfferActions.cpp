/*
 * Adds and deletes offer rows of the current item, and holds two calculations on offers: the next
 * free number and the test for a value that counts as given. Adding works out the number, appends
 * a row, fills in its three key fields and leaves the rest to the modal dialog, with a scope guard
 * tidying up afterwards. Deleting asks first and then applies the change log at once.
 */
#include "OfferActions.h"

#include "app/db/DataSource.h"
#include "app/ui/MessageService.h"
#include "app/ui/ModalRunner.h"
#include "app/untOferta.h"
#include "data/ClientDataSet.h"

#include <QScopeGuard>

#include <cfenv>
#include <cmath>
#include <memory>

namespace cotacao::app {

using data::ClientDataSet;
using data::DataSetState;

namespace {

const QString kCodCotacao = QStringLiteral("CODCOTACAO");
const QString kCodPro = QStringLiteral("CODPRO");
const QString kCodOferta = QStringLiteral("CODOFERTA");

} // namespace

int proximoCodOferta(const ClientDataSet &items, const ClientDataSet &offers)
{
    const int codCotacao = items.value(kCodCotacao).toInt();
    const int codPro = items.value(kCodPro).toInt();
    const int cotacaoField = offers.fieldIndex(kCodCotacao);
    const int proField = offers.fieldIndex(kCodPro);
    const int ofertaField = offers.fieldIndex(kCodOferta);
    int highest = 0;
    // The filter shows the item's offers; the key check keeps the number right without it too.
    for (int row = 0; row < offers.recordCount(); ++row) {
        if (offers.valueAt(row, cotacaoField).toInt() == codCotacao && offers.valueAt(row, proField).toInt() == codPro)
            highest = qMax(highest, offers.valueAt(row, ofertaField).toInt());
    }
    // Without a matching row `highest` is still 0 and the first offer gets 1. With offers 1 and 4
    // the next is 5; the gap is not filled.
    return highest + 1;
}

bool valorInformado(const QVariant &valor)
{
    if (!valor.isValid() || valor.isNull())
        return false;
    const double scaled = valor.toDouble() * 10000.0;
    // Infinity and NaN are not zero, so they count as given and skip the rounding.
    if (!std::isfinite(scaled))
        return true;
    // nearbyint() follows the current rounding mode, so the mode is set for this one call and then
    // put back. The tie 0.00005 scales to 0.5, rounds to 0 and counts as not given.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST); // ties to even
    const double rounded = std::nearbyint(scaled);
    std::fesetround(previous);
    return rounded != 0.0;
}

void incluirOferta(ClientDataSet &items, DataSource &dtsCotacaoOferta, QWidget *parent)
{
    if (!items.isActive() || items.isEmpty())
        return;
    ClientDataSet &offers = *dtsCotacaoOferta.dataSet();
    auto dialog = std::make_unique<TfrmOferta>(&dtsCotacaoOferta, parent);
    frmOferta = dialog.get();
    const auto done = qScopeGuard([&] {
        // Whatever ended the dialog, the new row does not stay half made.
        try {
            // A row that was posted is no longer in the Insert state and is kept.
            if (offers.state() == DataSetState::Insert)
                offers.cancel();
        } catch (...) {
            // cancelling a new row does not fail; a guard must not throw either
        }
        // The dialog goes only after the row is cancelled, and the global pointer is cleared so
        // that it does not outlive the dialog.
        dialog.reset();
        frmOferta = nullptr;
    });
    // Worked out before append(), so that the unfinished row is not among the rows scanned.
    const int codOferta = proximoCodOferta(items, offers);
    offers.append();
    offers.setValue(kCodOferta, codOferta);
    offers.setValue(kCodCotacao, items.value(kCodCotacao).toInt());
    offers.setValue(kCodPro, items.value(kCodPro).toInt());
    modals().run(*dialog);
}

void excluirOferta(ClientDataSet &offers, QWidget *parent)
{
    if (!offers.isActive() || offers.isEmpty())
        return;
    if (!messages().confirm(parent, QStringLiteral("Deseja excluir a oferta?")))
        return;
    offers.remove();
    offers.applyUpdates(0);
}

} // namespace cotacao::app
