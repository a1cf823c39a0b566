#pragma once

#include "SpinWait.h"

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <vector>

namespace cotacao::server {

// Items handed from one thread to another that takes all those waiting at a time, without the
// lock while it handles them, until closed with nothing left.
template<typename Item>
class HandOffQueue final
{
public:
    void push(Item item)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(item));
            m_waiting = true;
        }
        m_ready.notify_one();
    }

    void pushAll(std::vector<Item> &items)
    {
        {
            std::lock_guard lock(m_mutex);
            std::move(items.begin(), items.end(), std::back_inserter(m_items));
            m_waiting = true;
        }
        m_ready.notify_one();
    }

    // The taker is let go once it has handled everything pushed before.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_waiting = true;
        }
        m_ready.notify_one();
    }

    // On the taking thread: returns once closed and drained.
    template<typename Handle>
    void drain(Handle &&handle)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_closed && m_items.empty()) {
                lock.unlock();
                spinFor(kSpin, [this] { return m_waiting.load(std::memory_order_acquire); });
                lock.lock();
            }
            m_ready.wait(lock, [&] { return m_closed || !m_items.empty(); });
            if (m_items.empty())
                return;
            std::vector<Item> taken;
            taken.swap(m_items);
            m_waiting = false;
            lock.unlock();
            handle(taken);
            lock.lock();
        }
    }

private:
    static constexpr std::chrono::microseconds kSpin{200}; // a few of the writer's commits under load

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<Item> m_items;
    bool m_closed = false;
    std::atomic<bool> m_waiting{false}; // items or the close, for the spinning taker
};

} // namespace cotacao::server
