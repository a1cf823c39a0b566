/*
 * Lends out at most m_size connections at a time and makes further callers wait until a deadline.
 * acquire counts each loan in m_leased, and the destructor of the Lease ends it through giveBack.
 * m_mutex guards both m_idle and m_leased. A Lease refers to its pool, so it must end first.
 */
#include "PgQueryPool.h"

#include "Refusal.h"

#include <chrono>

namespace cotacao::server {

PgQueryPool::PgQueryPool(QString url, QString searchPath, int size)
    : m_url(std::move(url))
    , m_searchPath(std::move(searchPath))
    , m_size(size)
{
}

PgQueryPool::~PgQueryPool() = default;

PgQueryPool::Lease::Lease(PgQueryPool &pool, std::unique_ptr<PgConnection> connection)
    : m_pool(pool)
    , m_connection(std::move(connection))
{
}

PgQueryPool::Lease::~Lease()
{
    m_pool.giveBack(std::move(m_connection));
}

std::unique_ptr<PgConnection> PgQueryPool::open() const
{
    // A connection option, so that DISCARD ALL after each query brings it back.
    return std::make_unique<PgConnection>(
        m_url, QStringLiteral("-c search_path=%1").arg(QString(m_searchPath).remove(QLatin1Char(' '))));
}

std::unique_ptr<PgQueryPool::Lease> PgQueryPool::acquire(int waitMs)
{
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        while (!m_idle.empty()) {
            std::unique_ptr<PgConnection> connection = std::move(m_idle.back());
            m_idle.pop_back();
            if (!connection->isOpen())
                continue; // the database restarted meanwhile
            ++m_leased;
            return std::make_unique<Lease>(*this, std::move(connection));
        }
        if (m_leased < m_size)
            break;
        // Checked again after a timeout, since a connection may have come back just as the time
        // ran out.
        if (m_freed.wait_until(lock, deadline) == std::cv_status::timeout && m_idle.empty() && m_leased >= m_size)
            throw Refusal(QStringLiteral("O servidor está ocupado com outras consultas; tente de novo em instantes."));
    }
    // The place is taken before unlocking, so that others cannot pass m_size during the slow
    // connect.
    ++m_leased;
    lock.unlock();
    try {
        return std::make_unique<Lease>(*this, open());
    } catch (...) {
        lock.lock();
        --m_leased;
        m_freed.notify_one();
        throw;
    }
}

void PgQueryPool::giveBack(std::unique_ptr<PgConnection> connection)
{
    std::lock_guard lock(m_mutex);
    --m_leased;
    if (connection && connection->isIdle())
        m_idle.push_back(std::move(connection));
    // Wakes a waiter even when the connection was dropped: the free place lets it open a new one.
    m_freed.notify_one();
}

} // namespace cotacao::server
