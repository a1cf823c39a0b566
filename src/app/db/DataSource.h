#pragma once

#include "data/ClientDataSet.h"

#include <QObject>

#include <memory>

namespace cotacao::app {

// Links a client dataset to its data-aware controls (grids, edits): the dataset's notifications
// become Qt signals. The data source does not own the dataset.
class DataSource final : public QObject
{
    Q_OBJECT

public:
    explicit DataSource(data::ClientDataSet *dataSet, QObject *parent = nullptr);
    ~DataSource() override;

    data::ClientDataSet *dataSet() const { return m_dataSet; }

signals:
    void datasetReset();
    void rowChanged(int viewRow);
    void currentChanged(int viewRow);
    void stateChanged(cotacao::data::DataSetState state);

private:
    class Observer;
    data::ClientDataSet *m_dataSet;
    std::unique_ptr<Observer> m_observer;
};

} // namespace cotacao::app
