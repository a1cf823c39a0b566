/*
 * Counts open sessions per supplier under one mutex; each take that returned true needs one
 * matching give.
 */
#include "SupplierSessions.h"

namespace cotacao::server {

SupplierSessions::SupplierSessions(int maxPerSupplier)
    : m_max(maxPerSupplier)
{
}

bool SupplierSessions::take(int codFor)
{
    std::lock_guard lock(m_mutex);
    int &open = m_open[codFor];
    if (open >= m_max)
        return false;
    ++open;
    return true;
}

void SupplierSessions::give(int codFor)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_open.find(codFor);
    if (found == m_open.end())
        return;
    // Erasing at zero keeps suppliers with no session left out of the map.
    if (--found->second <= 0)
        m_open.erase(found);
}

} // namespace cotacao::server
