#include "PlacementCheck.h"

#include "app/ui/BusyCursor.h"
#include "app/ui/MessageService.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "protocol/Contract.h"

#include <QCoreApplication>
#include <QLabel>

#include <exception>
#include <utility>

namespace cotacao::app {

using data::ClientDataSet;

namespace {

const QString kCodPedCompra = QStringLiteral("CodPedCompra");
const QString kCodPro = QStringLiteral("CODPRO");
const QString kColocacao = QStringLiteral("Colocacao");
const QString kCodFor = QStringLiteral("CodFor");
constexpr char16_t kOrdinal = u'\u00BA'; // º

// How every check ends, also when it stops at an error: the first item current (still with
// the controls frozen, so the side panels are not re-filtered for it), the controls live again,
// an empty status label, the after-post handler back. The busy cursor is a guard of its own,
// declared before this one.
class CheckClosing final
{
public:
    CheckClosing(ClientDataSet &items, QLabel &status) : m_items(items), m_status(status) {}
    ~CheckClosing()
    {
        try {
            m_items.first();
        } catch (const Error &e) {
            showDefaultError(e.message());
        } catch (const std::exception &e) {
            showDefaultError(QString::fromUtf8(e.what()));
        }
        if (m_frozen)
            m_items.enableControls();
        if (m_afterPostHeld)
            m_items.afterPost = std::move(m_afterPost);
        m_status.clear();
    }
    CheckClosing(const CheckClosing &) = delete;
    CheckClosing &operator=(const CheckClosing &) = delete;

    void freeze()
    {
        m_items.disableControls();
        m_frozen = true;
    }

    // Placements are never sent, so their posts need no apply; left attached, the handler
    // would send whatever else waits in the change log once per item (and a refusal waiting
    // there would be reported once per item).
    void holdAfterPost()
    {
        m_afterPost = std::exchange(m_items.afterPost, nullptr);
        m_afterPostHeld = true;
    }

private:
    ClientDataSet &m_items;
    QLabel &m_status;
    bool m_frozen = false;
    ClientDataSet::Handler m_afterPost;
    bool m_afterPostHeld = false;
};

} // namespace

PlacementCheck::PlacementCheck(ClientDataSet &items, ClientDataSet &ranking, QLabel &status)
    : m_items(items), m_ranking(ranking), m_status(status)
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
        const BusyCursor busy;
        CheckClosing closing(m_items, m_status);
        try {
            closing.freeze();
            // A price still being typed is posted (and applied) first, so that it ranks too.
            m_items.first();
            closing.holdAfterPost();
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
