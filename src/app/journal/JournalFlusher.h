#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace cotacao::app::journal {

// Runs a journal's flush to the disk on a thread of its own, by a deadline: the flush of a
// request's changes runs while the request is on its way instead of before it, and a
// confirmation's waits for others to go with it.
class JournalFlusher final
{
public:
    using Clock = std::chrono::steady_clock;

    JournalFlusher();
    ~JournalFlusher(); // runs what is asked for first
    JournalFlusher(const JournalFlusher &) = delete;
    JournalFlusher &operator=(const JournalFlusher &) = delete;

    // `flush` runs by `delay` from now at the latest, give or take a few milliseconds (an earlier
    // deadline asked for stands).
    void within(Clock::duration delay, std::function<void()> flush);
    // The same, the deadline put back to `delay` from now: what made it urgent is settled.
    void after(Clock::duration delay);
    // Runs a flush asked for at once and waits for it; rethrows what a flush threw since the last
    // call.
    void now();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_flush; // asked for, not begun
    Clock::time_point m_deadline;
    bool m_busy = false;
    bool m_stopping = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

} // namespace cotacao::app::journal
