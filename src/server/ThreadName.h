#pragma once

#include <pthread.h>

namespace cotacao::server {

// Shown by top -H, ps -L and gdb: which of the server's threads is busy. At most 15 characters.
inline void nameThisThread(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}

} // namespace cotacao::server
