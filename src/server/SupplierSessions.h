#pragma once

#include <mutex>
#include <unordered_map>

namespace cotacao::server {

// The logged-in sessions of each supplier, at most a bound each: one stolen password, or one
// program gone wild, cannot take every connection of the server.
class SupplierSessions final
{
public:
    explicit SupplierSessions(int maxPerSupplier);

    // False when the supplier has its maximum of sessions already.
    bool take(int codFor);
    void give(int codFor);
    int maxPerSupplier() const { return m_max; }

private:
    int m_max;
    std::mutex m_mutex;
    std::unordered_map<int, int> m_open;
};

} // namespace cotacao::server
