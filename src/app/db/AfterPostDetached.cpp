/*
 * Moves the dataset's after-post handler out on construction and back on destruction, so the
 * dataset must outlive the object.
 */
#include "AfterPostDetached.h"

#include <utility>

namespace cotacao::app {

AfterPostDetached::AfterPostDetached(data::ClientDataSet &dataSet)
    : m_dataSet(dataSet)
    , m_afterPost(std::exchange(dataSet.afterPost, nullptr))
{
}

AfterPostDetached::~AfterPostDetached()
{
    m_dataSet.afterPost = std::move(m_afterPost);
}

} // namespace cotacao::app
