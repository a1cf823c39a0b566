/*
 * Presents the dataset behind a data source as a Qt table and turns cell edits into field writes.
 * Cell texts are read from the dataset on demand; the model itself keeps the columns, their field
 * indexes, the row count and the current row. Those copies are rebuilt together in
 * resetFromDataSet(), which the change handlers also call when the row count no longer matches. An
 * edit runs from setData() through text conversion to writeValue(), and comes back to the views as
 * dataset notifications.
 */
#include "DataSetModel.h"

#include "FieldText.h"

#include "app/ui/HandlerGuard.h"

#include <QFont>

namespace cotacao::app {

using data::DataSetState;
using data::FieldType;

DataSetModel::DataSetModel(DataSource *source, QObject *parent)
    : QAbstractTableModel(parent)
    , m_source(source)
{
    connect(source, &DataSource::datasetReset, this, &DataSetModel::resetFromDataSet);
    connect(source, &DataSource::rowChanged, this, &DataSetModel::onRowChanged);
    connect(source, &DataSource::currentChanged, this, &DataSetModel::onCurrentChanged);
    connect(source, &DataSource::stateChanged, this, &DataSetModel::onStateChanged);
    // Loads the dataset's present state, since the connections above only report later changes.
    resetFromDataSet();
}

data::ClientDataSet *DataSetModel::dataSet() const
{
    return m_source ? m_source->dataSet() : nullptr;
}

void DataSetModel::setColumns(const QList<DBGridColumn> &columns)
{
    // The declared list is kept apart from m_columns, which is filled from the dataset's fields
    // when nothing is declared; a later reset can then rebuild it for other fields.
    m_declared = columns;
    resetFromDataSet();
}

int DataSetModel::fieldIndexOf(int column) const
{
    return column >= 0 && column < m_fieldIndexes.size() ? m_fieldIndexes.at(column) : -1;
}

const data::FieldDef *DataSetModel::fieldOf(int column) const
{
    const int index = fieldIndexOf(column);
    // The pointer leads into the dataset's own field list, so fetch it anew for each use instead
    // of keeping it across a reset.
    return index >= 0 ? &dataSet()->fields().at(index) : nullptr;
}

void DataSetModel::setTitleBold(int column, bool bold)
{
    if (column < 0 || column >= m_columns.size() || m_columns[column].titleBold == bold)
        return;
    m_columns[column].titleBold = bold;
    // A reset copies m_declared over m_columns, so the flag must be stored there too or a declared
    // column would lose it.
    if (column < m_declared.size())
        m_declared[column].titleBold = bold;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void DataSetModel::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
}

bool DataSetModel::isCellEditable(int column) const
{
    const data::FieldDef *field = fieldOf(column);
    // A field found for the column also proves that the index is within m_columns, because both
    // lists are rebuilt to the same length; keep the field test before the at() call.
    return !m_readOnly && field && field->kind != data::FieldKind::Calculated && !m_columns.at(column).readOnly;
}

void DataSetModel::writeValue(int row, int column, const QVariant &value)
{
    data::ClientDataSet *ds = dataSet();
    const data::FieldDef *field = fieldOf(column);
    if (!ds || !field)
        return;
    // moveTo() counts from 1 and view rows from 0, so row 0 is reached with moveTo(1). The move is
    // skipped when the row is already current, which keeps a pending edit or insert open.
    if (ds->currentViewRow() != row)
        ds->moveTo(row + 1); // leaving a row posts it
    // A row already in edit or insert state takes the value as it is; only browsing needs the
    // switch.
    if (ds->state() == DataSetState::Browse)
        ds->edit();
    ds->setValue(field->name, value);
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children in a table, so a valid parent has no rows.
    return parent.isValid() ? 0 : m_rowCount;
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int field = fieldIndexOf(index.column());
    if (field < 0)
        return {};
    // An index of 0 or more was found by name at the last reset, so a column without a matching
    // field has already returned an empty cell above.
    const data::FieldDef &def = dataSet()->fields().at(field);
    try {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return dataSet()->displayTextAt(index.row(), field);
        case Qt::EditRole:
            return editText(def, dataSet()->valueAt(index.row(), field));
        case Qt::TextAlignmentRole:
            if (def.type != FieldType::Text)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
        }
    } catch (const std::exception &) {
        return {}; // a view asking while the dataset changes under it sees an empty cell
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // The vertical header is checked against the cached row count, not the dataset's, to agree
        // with what the views were last told.
        if (section < 0 || section >= m_rowCount)
            return {};
        if (role == Qt::DisplayRole)
            return rowIndicator(section);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return {};
    }
    if (section < 0 || section >= m_columns.size())
        return {};
    const DBGridColumn &column = m_columns.at(section);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return column.title.isEmpty() ? column.fieldName : column.title;
    case Qt::FontRole:
        if (column.titleBold) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (isCellEditable(index.column()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool DataSetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The editable flag also guarantees that the column has a field, which the dereference below
    // relies on.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    bool written = false;
    guarded(nullptr, [&] {
        QVariant typed = value;
        // Only strings are parsed by field type; a value that is already typed goes to the field
        // unchanged.
        if (value.typeId() == QMetaType::QString)
            typed = valueFromText(*fieldOf(index.column()), value.toString());
        writeValue(index.row(), index.column(), typed);
        // Reached only when neither the conversion nor the write has thrown, so a rejected text
        // such as "12x" in an integer field leaves the result false.
        written = true;
    });
    return written;
}

void DataSetModel::resetFromDataSet()
{
    // Must precede the changes to the cached counts and columns, so that views never see them half
    // replaced.
    beginResetModel();
    const data::ClientDataSet *ds = dataSet();
    const bool active = ds && ds->isActive();
    // A closed dataset shows no rows and no current row, yet its columns still appear.
    m_rowCount = active ? ds->viewRowCount() : 0;
    m_currentRow = active ? ds->currentViewRow() : -1;
    m_columns = m_declared;
    if (m_columns.isEmpty() && ds) {
        for (const data::FieldDef &field : ds->fields())
            m_columns.append(DBGridColumn{field.name, field.name});
    }
    refreshFieldIndexes();
    endResetModel();
}

void DataSetModel::refreshFieldIndexes()
{
    m_fieldIndexes.clear();
    const data::ClientDataSet *ds = dataSet();
    for (const DBGridColumn &column : std::as_const(m_columns))
        m_fieldIndexes.append(ds ? ds->fieldIndex(column.fieldName) : -1);
}

void DataSetModel::onRowChanged(int row)
{
    const data::ClientDataSet *ds = dataSet();
    // With 10 cached rows, a report for row 10, or a dataset that now has 11, cannot be expressed
    // as dataChanged and causes a full reset.
    if (!ds || !ds->isActive() || row >= m_rowCount || ds->viewRowCount() != m_rowCount) {
        resetFromDataSet(); // the dataset grew or shrank without saying so: start over
        return;
    }
    if (row < 0 || m_columns.isEmpty())
        return;
    emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1));
}

void DataSetModel::onCurrentChanged(int row)
{
    const data::ClientDataSet *ds = dataSet();
    // A move can arrive after the row count has changed; resetting first lets the range check
    // below use the new count.
    if (ds && ds->isActive() && ds->viewRowCount() != m_rowCount)
        resetFromDataSet();
    // The row indicator moves with it; views repaint it on currentRowChanged (a header signal
    // per move costs a large view a relayout of its header).
    m_currentRow = row < m_rowCount ? row : -1;
    // Sent after m_currentRow is set, so a listener that asks headerData() at once gets the new
    // marker.
    emit currentRowChanged(m_currentRow);
}

void DataSetModel::onStateChanged(DataSetState state)
{
    emit stateChanged(state);
}

QString DataSetModel::rowIndicator(int row) const
{
    // Only the current row carries a marker, and its shape follows the dataset's state.
    if (row != m_currentRow || !dataSet())
        return {};
    switch (dataSet()->state()) {
    case DataSetState::Edit:
        return QStringLiteral("I");
    case DataSetState::Insert:
        return QStringLiteral("*");
    default:
        return QStringLiteral("▶");
    }
}

} // namespace cotacao::app
