#include "PlacementCheck.h"

#include "app/db/AfterPostDetached.h"
#include "app/db/ControlsDisabled.h"
#include "app/ui/BusyCursor.h"
#include "app/ui/MessageService.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "protocol/Contract.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScopeGuard>

#include <exception>
#include <optional>

namespace cotacao::app {

using data::ClientDataSet;

namespace {

const QString kCodPedCompra = QStringLiteral("CodPedCompra");
const QString kCodPro = QStringLiteral("CODPRO");
const QString kColocacao = QStringLiteral("Colocacao");
const QString kCodFor = QStringLiteral("CodFor");
constexpr char16_t kOrdinal = u'\u00BA'; // º

// The check ends, also when it stops at an error, on the first item, moved to while the
// controls are still frozen, so that the side panels are not re-filtered for it.
void backToFirstItem(ClientDataSet &items)
{
    try {
        items.first();
    } catch (const Error &e) {
        showDefaultError(e.message());
    } catch (const std::exception &e) {
        showDefaultError(QString::fromUtf8(e.what()));
    }
}

} // namespace

PlacementCheck::PlacementCheck(ClientDataSet &items, ClientDataSet &ranking, QLabel &status)
    : m_items(items)
    , m_ranking(ranking)
    , m_status(status)
{
}

void PlacementCheck::run(QWidget *parent, int codFor)
{
    if (!m_items.isActive() || m_items.isEmpty()) {
        messages().warning(parent, QStringLiteral("Nenhuma cotação selecionada!"));
        return;
    }
    m_ranking.setFiltered(false);
    m_ranking.setFilter(QString());
    {
        // However the check ends: the first item current, the controls live again, the
        // after-post handler back, an empty status label, then the default cursor.
        const BusyCursor busy;
        const auto clearStatus = qScopeGuard([this] { m_status.clear(); });
        std::optional<AfterPostDetached> placementsUnsent;
        const ControlsDisabled frozen(m_items);
        const auto backToFirst = qScopeGuard([this] { backToFirstItem(m_items); });
        try {
            // A price still being typed is posted (and applied) first, so that it ranks too.
            m_items.first();
            // Placements are never sent, so their posts need no apply; left attached, the
            // handler would send whatever else waits in the change log once per item (and a
            // refusal waiting there would be reported once per item).
            placementsUnsent.emplace(m_items);
            fetchRanking();
            rankItems(codFor);
        } catch (const Error &e) {
            messages().error(parent, e.message());
        } catch (const std::exception &e) {
            messages().error(parent, QString::fromUtf8(e.what()));
        }
    }
    followFirstItem();
}

// One fetch per check: the ranking of every product of the purchase.
void PlacementCheck::fetchRanking()
{
    m_ranking.close();
    m_ranking.setCommandText(protocol::placementQuery(m_items.asString(kCodPedCompra)));
    m_ranking.open();
}

// Every item from the current one, the first, on.
void PlacementCheck::rankItems(int codFor)
{
    while (!m_items.eof()) {
        showProgress();
        rankCurrentItem(codFor);
        m_items.next();
    }
}

// The ranking rows of the item's product are in ascending price order, equal prices as the
// server returned them; the supplier's first row's position among them is its place.
void PlacementCheck::rankCurrentItem(int codFor)
{
    m_ranking.setFiltered(false);
    m_ranking.setFilter(QStringLiteral("CodPro = ") + m_items.asString(kCodPro));
    m_ranking.setFiltered(true);
    if (!m_ranking.locate(kCodFor, codFor))
        return;
    const int place = m_ranking.recNo();
    m_items.edit();
    m_items.setValue(kColocacao, QString::number(place) + QChar(kOrdinal));
    m_items.post();
}

void PlacementCheck::showProgress()
{
    m_status.setText(QStringLiteral("%1 de %2").arg(m_items.recNo()).arg(m_items.recordCount()));
    m_status.repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The move to the first item happened with the controls frozen: the side panels are brought
// to it now, as a scroll would.
void PlacementCheck::followFirstItem()
{
    if (m_items.afterScroll && m_items.isActive() && !m_items.isEmpty() && !m_items.controlsDisabled())
        m_items.afterScroll(m_items);
}

} // namespace cotacao::app
