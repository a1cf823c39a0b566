#pragma once

#include "data/ClientDataSet.h"

namespace cotacao::app {

// Keeps a dataset's controls disabled for its lifetime, so that every way out of the work,
// an error included, enables them again.
class ControlsDisabled final
{
public:
    explicit ControlsDisabled(data::ClientDataSet &dataSet)
        : m_dataSet(dataSet)
    {
        m_dataSet.disableControls();
    }
    ~ControlsDisabled() { release(); }
    ControlsDisabled(const ControlsDisabled &) = delete;
    ControlsDisabled &operator=(const ControlsDisabled &) = delete;

    // Enables them before the end of the scope; the destructor then does nothing.
    void release()
    {
        if (m_held)
            m_dataSet.enableControls();
        m_held = false;
    }

private:
    data::ClientDataSet &m_dataSet;
    bool m_held = true;
};

} // namespace cotacao::app
