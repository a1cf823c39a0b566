#pragma once

#include "ChangeApplier.h"
#include "HandOffQueue.h"
#include "SqliteConnection.h"
#include "WalUpkeep.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cotacao::server {

// The one connection that writes a SQLite database. A session whose apply is the only one under
// way commits it at once, on its own thread; otherwise requests queue up, and the writer's
// thread commits them together in the next transaction: the fsync is shared, the outcome is not
// (when one request fails, the batch is applied again with each request under a savepoint of
// its own). The commits write the WAL without syncing it; a second thread syncs it once for all
// the batches committed meanwhile, while the writer applies the next batch, and only then a
// third answers their sessions, while the next sync runs. (Readers may so see a change a moment
// before it is durable; no one is told it is saved before it is.) The thread goes on while
// requests keep coming and leaves the connection idle again when none wait. Between its
// transactions it remembers what the requests checked (WriterMemory) for as long as no other
// connection writes the file.
class SqliteWriter final
{
public:
    explicit SqliteWriter(const QString &path);
    ~SqliteWriter(); // commits what is queued, then stops
    SqliteWriter(const SqliteWriter &) = delete;
    SqliteWriter &operator=(const SqliteWriter &) = delete;

    // Blocks until the request's transaction is durable; throws what its apply threw.
    data::ApplyResult submit(const ApplyRequest &request);

private:
    struct Pending
    {
        const ApplyRequest *request; // on the waiting session's stack
        std::promise<data::ApplyResult> promise;
    };
    struct Outcome
    {
        std::optional<data::ApplyResult> result;
        std::exception_ptr failure;
    };
    enum class Owner { None, Session, Thread }; // who uses the connection
    // Counts the submits under way while one is.
    struct InFlight
    {
        explicit InFlight(std::atomic<int> &count)
            : count(count)
            , others(count.fetch_add(1))
        {
        }
        ~InFlight() { count.fetch_sub(1); }
        std::atomic<int> &count;
        const int others;
    };

    // A committed batch whose sessions are still to be answered.
    struct Finished
    {
        std::vector<Pending> batch;
        std::vector<Outcome> outcomes;
    };

    void run();
    void syncFinished();
    void syncAndPassOn(std::vector<Finished> &finished);
    void answerSynced();
    static void answer(std::vector<Pending> &batch, std::vector<Outcome> &outcomes);
    void handToThread();
    std::vector<Pending> takeBatch();
    void release();
    Outcome commitAlone(const ApplyRequest &request);
    std::vector<Outcome> commitGroup(const std::vector<Pending> &batch);
    bool begin(std::vector<Outcome> &outcomes); // false: each outcome holds the failure
    void beginImmediate();
    WriterMemory *memory();
    void rollback();
    bool applyTogether(const std::vector<Pending> &batch, std::vector<Outcome> &outcomes); // false: one failed
    void applyEach(const std::vector<Pending> &batch, std::vector<Outcome> &outcomes);
    static void failAll(std::vector<Outcome> &outcomes, const std::exception_ptr &failure);
    std::exception_ptr walSyncFailure();
    void syncWal(Outcome &outcome);
    void logCpuPerApply() const;

    SqliteConnection m_db;
    WalUpkeep m_wal;
    WriterMemory m_memory;
    std::optional<qint64> m_dataVersion; // as read in the last transaction
    std::optional<bool> m_withoutTriggers;
    std::mutex m_mutex;
    std::condition_variable m_work; // the thread's: the connection was handed to it
    std::condition_variable m_idle;
    std::vector<Pending> m_queue;
    // Changed under the mutex; read without it by the thread while it polls for work.
    std::atomic<Owner> m_owner{Owner::None};
    std::atomic<int> m_inFlight{0};
    bool m_stopping = false;
    // The connection's own work, whichever thread does it (one at a time), for the log.
    std::atomic<qint64> m_cpuUs{0};
    std::atomic<qint64> m_kernelCpuUs{0}; // of it, in the kernel (writing the WAL, syncing)
    std::atomic<qint64> m_applies{0};
    std::atomic<qint64> m_transactions{0};
    std::atomic<qint64> m_syncs{0};
    std::atomic<qint64> m_syncUs{0}; // waited in them
    int m_walFd = -1;                // the WAL, opened again to sync it from any thread
    std::thread m_thread;
    // Syncing the WAL and waking fifty sessions cost the writer more than applying their
    // requests: a thread of its own syncs while the writer commits the next batch, and another
    // wakes the sessions while the next sync runs.
    HandOffQueue<Finished> m_finished; // committed: to be synced
    std::thread m_syncer;
    HandOffQueue<Finished> m_synced; // durable, or failed: to be answered
    std::thread m_answerer;
};

} // namespace cotacao::server
