#pragma once

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app {

class DBGrid;

// Sorting a dataset by a column of the grid that shows it, as a title click does:
// - first click on a column: an ascending index named after the field is built and used;
// - click on the column in use: the index is built again in the other direction;
// - click on a column sorted earlier: its index is used again, in the direction it had;
// - an index that cannot be built: back to the arrival order, silently.
// The clicked title becomes bold and the others plain (all plain when the rows end in arrival
// order). However it ends, the dataset is then on
// its first row with its controls enabled, and its after-scroll handler has run for that row;
// an error deleting the old index goes on to the caller. Calculated fields (and columns without a field) only move to the first row; a closed
// dataset is left alone.
void ordenarPorColuna(data::ClientDataSet &dataSet, DBGrid &grid, int column);

} // namespace cotacao::app
