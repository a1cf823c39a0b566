#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app {

// The placement check of the main window: fetches the ranking rows once, then gives every
// item for which the supplier has a positive price on the server its place among all
// suppliers' prices ("1º", "2º", ...; "121" for the 121st: the field keeps three characters).
// Items the supplier has not priced keep their text. The progress shows in the status label.
class PlacementCheck final
{
public:
    PlacementCheck(data::ClientDataSet &items, data::ClientDataSet &ranking, QLabel &status);

    // The whole check for the supplier `codFor`. Without a current item: a warning and nothing
    // else. A price still being typed is posted (and so applied) before the ranking is fetched;
    // the placements' own posts send nothing. An error while fetching or ranking is shown as an
    // error message; however the check ends, the first item is current, the controls are live
    // again, the label is empty and the cursor is the default one, and the side panels follow
    // the first item.
    void run(QWidget *parent, int codFor);

private:
    void fetchRanking();
    void rankItems(int codFor);
    void rankCurrentItem(int codFor);
    void showProgress();
    void followFirstItem();

    data::ClientDataSet &m_items;
    data::ClientDataSet &m_ranking;
    QLabel &m_status;
};

} // namespace cotacao::app
