#pragma once

#include <chrono>
#include <thread>

namespace cotacao::server {

// A thread woken from sleep waits for its CPU to come out of idle, which on a virtual machine
// can take longer than the work handed to it: a thread that takes hand-offs in a stream polls a
// moment for the next one before it sleeps. True once ready() holds. On a machine of few CPUs
// the poll would take the CPU from the thread it waits for: it returns at once there.
template<typename Ready>
bool spinFor(std::chrono::microseconds budget, Ready &&ready)
{
    static const bool cpusToSpare = std::thread::hardware_concurrency() >= 4;
    if (!cpusToSpare)
        return ready();
    const auto until = std::chrono::steady_clock::now() + budget;
    do {
        for (int i = 0; i < 32; ++i) {
            if (ready())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

} // namespace cotacao::server
