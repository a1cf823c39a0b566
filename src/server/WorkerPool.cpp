#include "WorkerPool.h"

#include <algorithm>
#include <iterator>

namespace cotacao::server {

WorkerPool::WorkerPool(int maxThreads)
    : m_maxThreads(std::max(1, maxThreads))
{
}

WorkerPool::~WorkerPool()
{
    finish();
}

void WorkerPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // A free thread woken for an earlier job counts as free until it has taken it: every job
        // waiting needs a thread of its own, or it queues behind one that may block (a commit).
        // While finishing, the threads there are run what the last jobs post.
        if (std::ssize(m_jobs) > m_free && int(m_threads.size()) < m_maxThreads && !m_finishing) {
            m_threads.emplace_back([this] { work(); });
            return;
        }
    }
    // Woken after the lock is let go, the thread does not wait for it again at once.
    m_wake.notify_one();
}

void WorkerPool::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
        m_wake.notify_all();
    }
    // No thread is added once finishing.
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
}

int WorkerPool::threads() const
{
    std::lock_guard lock(m_mutex);
    return int(m_threads.size());
}

void WorkerPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_free;
        m_wake.wait(lock, [this] { return !m_jobs.empty() || (m_finishing && m_running == 0); });
        --m_free;
        if (m_jobs.empty()) {
            m_wake.notify_all(); // the others end too
            return;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --m_running;
        if (m_finishing && m_running == 0 && m_jobs.empty())
            m_wake.notify_all();
    }
}

} // namespace cotacao::server
