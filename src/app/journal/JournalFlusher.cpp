#include "JournalFlusher.h"

#include <algorithm>
#include <utility>

namespace cotacao::app::journal {

namespace {
constexpr auto kLook = std::chrono::milliseconds(5);
}

JournalFlusher::JournalFlusher()
    : m_thread([this] { run(); })
{
}

JournalFlusher::~JournalFlusher()
{
    try {
        now();
    } catch (...) {
        // Nobody is left to tell; SQLite's own checkpoint takes the file to the disk later.
    }
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

// While a flush is asked for, the thread looks at its deadline every kLook on its own: a request
// that moves the deadline then wakes nobody, no cost on the way of a posted price.
void JournalFlusher::within(Clock::duration delay, std::function<void()> flush)
{
    bool idle = false;
    {
        const std::lock_guard lock(m_mutex);
        const Clock::time_point deadline = Clock::now() + delay;
        idle = !m_flush;
        if (idle || deadline < m_deadline)
            m_deadline = deadline;
        m_flush = std::move(flush);
    }
    if (idle)
        m_changed.notify_all();
}

void JournalFlusher::after(Clock::duration delay)
{
    const std::lock_guard lock(m_mutex);
    m_deadline = Clock::now() + delay;
}

void JournalFlusher::now()
{
    std::unique_lock lock(m_mutex);
    m_deadline = Clock::now();
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_flush && !m_busy; });
    if (const std::exception_ptr failure = std::exchange(m_failure, nullptr))
        std::rethrow_exception(failure);
}

void JournalFlusher::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_flush) {
            m_changed.wait(lock);
            continue;
        }
        if (const Clock::time_point now = Clock::now(); now < m_deadline) {
            m_changed.wait_until(lock, std::min(m_deadline, now + kLook));
            continue;
        }
        const std::function<void()> flush = std::exchange(m_flush, nullptr);
        m_busy = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            flush();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure)
            m_failure = failure;
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace cotacao::app::journal
