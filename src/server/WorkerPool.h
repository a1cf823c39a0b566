#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cotacao::server {

// Threads that run jobs in the order posted, at most a bound of them. A thread is started only
// when a job finds none free (the free ones all taken by the jobs already waiting), so an idle
// server keeps few.
class WorkerPool final
{
public:
    explicit WorkerPool(int maxThreads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void post(std::function<void()> job);
    // Runs every job posted, those the jobs post included, then ends the threads.
    void finish();
    int threads() const;

private:
    void work();

    const int m_maxThreads;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    int m_free = 0;
    int m_running = 0;
    bool m_finishing = false;
};

} // namespace cotacao::server
