#pragma once

#include "ChangeApplier.h"
#include "SqliteConnection.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace cotacao::server {

// The one thread that writes a SQLite database. Requests queued while a commit is under way are
// applied together in the next transaction, each under a savepoint of its own, and made durable
// by one commit: the fsync is shared, the outcome is not.
class SqliteWriter final
{
public:
    explicit SqliteWriter(const QString &path);
    ~SqliteWriter(); // applies what is queued, then stops
    SqliteWriter(const SqliteWriter &) = delete;
    SqliteWriter &operator=(const SqliteWriter &) = delete;

    // Blocks until the request's transaction is durable; throws what its apply threw.
    data::ApplyResult submit(ApplyRequest request);

private:
    struct Pending
    {
        ApplyRequest request;
        std::promise<data::ApplyResult> promise;
    };

    void run();
    void commitBatch(std::deque<Pending> &batch);
    void checkpointIfLarge();

    SqliteConnection m_db;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending> m_queue;
    bool m_stopping = false;
    int m_walFrames = 0;
    std::thread m_thread;
};

} // namespace cotacao::server
