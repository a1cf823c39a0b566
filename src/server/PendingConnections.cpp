#include "PendingConnections.h"

#include <algorithm>
#include <map>
#include <sys/socket.h>

namespace cotacao::server {

PendingConnections::PendingConnections(int maxAll, int maxPerAddress)
    : m_maxAll(std::max(1, maxAll))
    , m_maxPerAddress(std::max(1, maxPerAddress))
{
}

QStringList PendingConnections::admit(int number, int fd, const QString &address, const QString &peer)
{
    QStringList evicted;
    std::lock_guard lock(m_mutex);
    const auto sameAddress = [&address](const Entry &entry) { return entry.address == address; };
    if (std::count_if(m_entries.begin(), m_entries.end(), sameAddress) >= m_maxPerAddress)
        evicted.append(evict(oldest(sameAddress)));
    if (int(m_entries.size()) >= m_maxAll) {
        const QString busiest = busiestAddress();
        evicted.append(evict(oldest([&busiest](const Entry &entry) { return entry.address == busiest; })));
    }
    m_entries.push_back({number, fd, address, peer});
    return evicted;
}

void PendingConnections::handshaken(int number)
{
    std::lock_guard lock(m_mutex);
    for (Entry &entry : m_entries)
        if (entry.number == number)
            entry.handshaken = true;
}

// Under the lock: the oldest matching entry still in its handshake, else the oldest matching.
template<typename Pred>
std::list<PendingConnections::Entry>::iterator PendingConnections::oldest(Pred matches)
{
    const auto shaking = std::find_if(m_entries.begin(), m_entries.end(),
                                      [&](const Entry &entry) { return matches(entry) && !entry.handshaken; });
    return shaking != m_entries.end() ? shaking : std::find_if(m_entries.begin(), m_entries.end(), matches);
}

// Under the lock: the address holding the most connections, the one with the oldest of them
// when several hold as many.
QString PendingConnections::busiestAddress() const
{
    std::map<QString, int> counts;
    for (const Entry &entry : m_entries)
        ++counts[entry.address];
    QString busiest;
    int most = 0;
    for (const Entry &entry : m_entries)
        if (const int count = counts[entry.address]; count > most) {
            most = count;
            busiest = entry.address;
        }
    return busiest;
}

void PendingConnections::release(int number)
{
    std::lock_guard lock(m_mutex);
    m_entries.remove_if([number](const Entry &entry) { return entry.number == number; });
}

// Under the lock: the socket is still open, since its thread releases it before closing.
QString PendingConnections::evict(std::list<Entry>::iterator entry)
{
    ::shutdown(entry->fd, SHUT_RDWR);
    QString peer = entry->peer;
    m_entries.erase(entry);
    return peer;
}

} // namespace cotacao::server
