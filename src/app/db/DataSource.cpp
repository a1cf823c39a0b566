/*
 * Relays each dataset notification as the Qt signal of the data source, through an observer
 * registered for the data source's whole lifetime.
 */
#include "DataSource.h"

namespace cotacao::app {

class DataSource::Observer final : public data::DataSetObserver
{
public:
    explicit Observer(DataSource *owner)
        : m_owner(owner)
    {
    }
    void reset() override { emit m_owner->datasetReset(); }
    void rowChanged(int viewRow) override { emit m_owner->rowChanged(viewRow); }
    void currentChanged(int viewRow) override { emit m_owner->currentChanged(viewRow); }
    void stateChanged(data::DataSetState state) override { emit m_owner->stateChanged(state); }

private:
    DataSource *m_owner;
};

DataSource::DataSource(data::ClientDataSet *dataSet, QObject *parent)
    : QObject(parent)
    , m_dataSet(dataSet)
    , m_observer(std::make_unique<Observer>(this))
{
    m_dataSet->addObserver(m_observer.get());
}

DataSource::~DataSource()
{
    // The observer is destroyed with this object, so it must be unregistered first; the dataset
    // therefore has to outlive the data source.
    m_dataSet->removeObserver(m_observer.get());
}

} // namespace cotacao::app
