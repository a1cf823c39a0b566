#include "ColumnSort.h"

#include "app/db/ControlsDisabled.h"
#include "app/db/DBGrid.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"

#include <QScopeGuard>

#include <exception>

namespace cotacao::app {

using data::ClientDataSet;

namespace {

const QString kDefaultOrder = QStringLiteral("DEFAULT_ORDER");

bool isSortable(const data::FieldDef &field)
{
    return field.kind != data::FieldKind::Calculated;
}

// The named index for the field: a new one (ascending the first time, the other direction when
// it is the index in use), or the one built earlier, in its direction.
void selectIndexFor(ClientDataSet &dataSet, const QString &fieldName)
{
    QString chosen = kDefaultOrder;
    const bool current = dataSet.indexName() == fieldName; // case matters
    unsigned options = data::IndexNone;
    for (const data::IndexDef &def : dataSet.indexDefs()) {
        if (def.name != fieldName)
            continue;
        chosen = fieldName;
        options = def.options == data::IndexDescending ? data::IndexNone : data::IndexDescending;
    }
    if (chosen == kDefaultOrder || current) {
        if (current)
            dataSet.deleteIndex(fieldName); // switches to the arrival order first; errors go on
        try {
            dataSet.addIndex(fieldName, fieldName, options);
            chosen = fieldName;
        } catch (const Error &) {
            if (current)
                chosen = kDefaultOrder; // the old index is gone: the arrival order it is
        }
    }
    try {
        dataSet.setIndexName(chosen);
    } catch (const Error &) {
        dataSet.setIndexName(kDefaultOrder);
    }
}

// Bold marks the column the rows are ordered by; none when they are back in arrival order.
void showSortedTitle(ClientDataSet &dataSet, DBGrid &grid, int column)
{
    const bool sorted = dataSet.indexName() != kDefaultOrder;
    for (int i = 0; i < grid.columnCount(); ++i)
        grid.setColumnTitleBold(i, sorted && i == column);
}

void sortSteps(ClientDataSet &dataSet, DBGrid &grid, int column)
{
    if (column < 0 || column >= grid.columnCount())
        return;
    const int field = dataSet.fieldIndex(grid.column(column).fieldName);
    if (field < 0 || !isSortable(dataSet.fields().at(field)))
        return;
    // The title is set even when the index work fails half way.
    const auto title = qScopeGuard([&] { showSortedTitle(dataSet, grid, column); });
    selectIndexFor(dataSet, dataSet.fields().at(field).name);
}

} // namespace

void ordenarPorColuna(ClientDataSet &dataSet, DBGrid &grid, int column)
{
    if (!dataSet.isActive())
        return; // no quotation: nothing to sort, and no title claims an order
    ControlsDisabled frozen(dataSet);
    std::exception_ptr failure;
    try {
        sortSteps(dataSet, grid, column);
    } catch (...) {
        failure = std::current_exception();
    }
    // However the sort ended: the first row, then the controls back, in that order.
    try {
        dataSet.first();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    frozen.release();
    // The move to the first row was made frozen: its after-scroll work (the side panels of the
    // main window) is done now, so nothing shows the rows of the item current before the sort.
    try {
        if (dataSet.afterScroll && !dataSet.isEmpty()) {
            const ClientDataSet::Handler afterScroll = dataSet.afterScroll;
            afterScroll(dataSet);
        }
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace cotacao::app
