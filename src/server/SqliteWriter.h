#pragma once

#include "ChangeApplier.h"
#include "SqliteConnection.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace cotacao::server {

// The one connection that writes a SQLite database, shared by the sessions' threads. The
// session that finds it idle commits its own request at once, on its own thread; requests
// arriving meanwhile queue up, and the first of them commits them all in the next transaction,
// each under a savepoint of its own, made durable by one commit: the fsync is shared, the
// outcome is not.
class SqliteWriter final
{
public:
    explicit SqliteWriter(const QString &path);
    ~SqliteWriter(); // waits for the commit under way, then stops
    SqliteWriter(const SqliteWriter &) = delete;
    SqliteWriter &operator=(const SqliteWriter &) = delete;

    // Blocks until the request's transaction is durable; throws what its apply threw.
    data::ApplyResult submit(const ApplyRequest &request);

private:
    // Lives on the submitting thread's stack until done.
    struct Pending
    {
        const ApplyRequest *request;
        std::optional<data::ApplyResult> result;
        std::exception_ptr failure;
        bool done = false;
        bool leads = false; // this thread commits the queue next
        std::condition_variable wake;
    };

    void lead(std::unique_lock<std::mutex> &lock, Pending &own);
    void commitBatch(const std::vector<Pending *> &batch);
    void commitAlone(Pending &pending);
    void commitGroup(const std::vector<Pending *> &batch);
    void checkpointIfLarge();

    SqliteConnection m_db;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Pending *> m_queue;
    bool m_leading = false; // some thread holds m_db
    bool m_stopping = false;
    int m_walFrames = 0;
};

} // namespace cotacao::server
