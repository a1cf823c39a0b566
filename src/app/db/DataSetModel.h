#pragma once

#include "DBGridColumn.h"
#include "DataSource.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

namespace cotacao::app {

// A table model over the dataset of a data source: one row per visible row of the dataset (in
// its filtered, ordered view), one column per grid column. It follows the dataset: every change
// the dataset reports becomes the matching model signal, and currentRowChanged() tells views
// which row is current. Writing a cell writes the field of that row, putting it in edit state.
class DataSetModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DataSetModel(DataSource *source, QObject *parent = nullptr);

    DataSource *dataSource() const { return m_source; }
    data::ClientDataSet *dataSet() const;

    // Empty: one column per field of the dataset, titled with the field's name.
    void setColumns(const QList<DBGridColumn> &columns);
    const QList<DBGridColumn> &columns() const { return m_columns; }
    int fieldIndexOf(int column) const; // -1 when the dataset has no such field
    const data::FieldDef *fieldOf(int column) const;
    void setTitleBold(int column, bool bold);
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }
    bool isCellEditable(int column) const;

    // The current row of the dataset as a model row; -1 when there is none.
    int currentRow() const { return m_currentRow; }

    // Writes a typed value (null, int, double or QString) into the field of the cell's row,
    // moving the dataset there and putting the row in edit state first. Throws cotacao::Error.
    void writeValue(int row, int column, const QVariant &value);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    // Also the moments the row indicator (vertical header) changes.
    void currentRowChanged(int row);
    void stateChanged(cotacao::data::DataSetState state);

private:
    void resetFromDataSet();
    void onRowChanged(int row);
    void onCurrentChanged(int row);
    void onStateChanged(data::DataSetState state);
    void refreshFieldIndexes();
    QString rowIndicator(int row) const;

    QPointer<DataSource> m_source;
    QList<DBGridColumn> m_declared;
    QList<DBGridColumn> m_columns;
    QList<int> m_fieldIndexes;
    int m_rowCount = 0;
    int m_currentRow = -1;
    bool m_readOnly = false;
};

} // namespace cotacao::app
