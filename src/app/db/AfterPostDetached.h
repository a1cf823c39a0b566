#pragma once

#include "data/ClientDataSet.h"

namespace cotacao::app {

// Keeps a dataset's after-post handler detached for its lifetime, so that posts meanwhile apply
// nothing by themselves; every way out of the work, an error included, attaches it again.
class AfterPostDetached final
{
public:
    explicit AfterPostDetached(data::ClientDataSet &dataSet);
    ~AfterPostDetached();
    AfterPostDetached(const AfterPostDetached &) = delete;
    AfterPostDetached &operator=(const AfterPostDetached &) = delete;

private:
    data::ClientDataSet &m_dataSet;
    data::ClientDataSet::Handler m_afterPost;
};

} // namespace cotacao::app
