#pragma once

#include <sys/resource.h>

namespace cotacao::testsupport {

// Makes every file write beyond `bytes` fail in this process for its lifetime (also for root,
// whom a read-only folder does not stop).
class FileSizeLimit final
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
};

} // namespace cotacao::testsupport
