#include "FileSizeLimit.h"

#include <csignal>

namespace cotacao::testsupport {

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // A write past the limit then fails with an error instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_old);
}

} // namespace cotacao::testsupport
