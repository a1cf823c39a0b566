#include "SqliteWriter.h"

#include "Log.h"
#include "SpinWait.h"
#include "ThreadName.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <iterator>

namespace cotacao::server {

namespace {

constexpr size_t kMaxBatch = 1024;
constexpr std::chrono::microseconds kSpinForWork{200};

// The CPU time the calling thread has used, in all and in the kernel (writing the WAL, syncing).
struct ThreadCpu
{
    qint64 totalUs = 0;
    qint64 kernelUs = 0;
};

ThreadCpu threadCpu()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const qint64 user = qint64(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
    const qint64 kernel = qint64(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
    return {user + kernel, kernel};
}

// Adds the CPU time of its scope to the totals.
class CpuSpent
{
public:
    CpuSpent(std::atomic<qint64> &totalUs, std::atomic<qint64> &kernelUs)
        : m_totalUs(totalUs)
        , m_kernelUs(kernelUs)
        , m_start(threadCpu())
    {
    }
    ~CpuSpent()
    {
        const ThreadCpu now = threadCpu();
        m_totalUs += now.totalUs - m_start.totalUs;
        m_kernelUs += now.kernelUs - m_start.kernelUs;
    }
    CpuSpent(const CpuSpent &) = delete;
    CpuSpent &operator=(const CpuSpent &) = delete;

private:
    std::atomic<qint64> &m_totalUs;
    std::atomic<qint64> &m_kernelUs;
    ThreadCpu m_start;
};

std::exception_ptr commitFailure(const QString &reason)
{
    // Not durable: the request may not be acknowledged.
    return std::make_exception_ptr(
        SqlError(SqlError::Kind::Other, QStringLiteral("A gravação no banco de dados falhou: %1").arg(reason)));
}

} // namespace

SqliteWriter::SqliteWriter(const QString &path)
    : m_db(path, SqliteConnection::Mode::ReadWrite)
    , m_wal(m_db.handle(), path)
{
    // The commits write the WAL without syncing it: the writer syncs it itself, once for all the
    // transactions committed meanwhile, while the next one is applied (checkpoints sync it too).
    // (No wal_autocheckpoint: that would replace the upkeep's hook.)
    m_db.executeScript(
        QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 67108864"));
    m_db.query(QStringLiteral("SELECT count(*) FROM sqlite_master")); // the WAL is there once read
    const char *wal = sqlite3_filename_wal(sqlite3_db_filename(m_db.handle(), "main"));
    m_walFd = wal ? ::open(wal, O_RDONLY | O_CLOEXEC) : -1;
    if (m_walFd < 0)
        throw Error(QStringLiteral("Não foi possível abrir o WAL do banco de dados %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    m_thread = std::thread([this] { run(); });
    m_syncer = std::thread([this] { syncFinished(); });
    m_answerer = std::thread([this] { answerSynced(); });
}

SqliteWriter::~SqliteWriter()
{
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_work.notify_one();
        m_idle.wait(lock, [this] { return m_owner == Owner::None && m_queue.empty(); });
    }
    m_thread.join();
    m_finished.close();
    m_syncer.join();
    m_synced.close();
    m_answerer.join();
    // A session that committed alone may still be syncing the WAL.
    while (m_inFlight.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_wal_checkpoint_v2(m_db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    ::close(m_walFd);
    logCpuPerApply();
}

void SqliteWriter::logCpuPerApply() const
{
    if (m_applies == 0)
        return;
    const double applies = double(m_applies.load());
    const double syncs = double(std::max<qint64>(1, m_syncs.load()));
    logLine(QStringLiteral("SQLite writer: %1 applies in %2 transactions and %3 syncs of the WAL (%4 us each), %5 us of "
                           "CPU per apply (%6 us in the kernel), the WAL at most %7 frames")
                .arg(m_applies.load())
                .arg(m_transactions.load())
                .arg(m_syncs.load())
                .arg(double(m_syncUs.load()) / syncs, 0, 'f', 1)
                .arg(double(m_cpuUs.load()) / applies, 0, 'f', 2)
                .arg(double(m_kernelCpuUs.load()) / applies, 0, 'f', 2)
                .arg(m_wal.largestFrames()));
}

data::ApplyResult SqliteWriter::submit(const ApplyRequest &request)
{
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        throw Error(QStringLiteral("O servidor está sendo encerrado; nada foi gravado."));
    const InFlight inFlight(m_inFlight);
    if (m_owner != Owner::None || inFlight.others > 0) {
        // Whoever uses the connection leaves it to the thread, which takes the queue. With other
        // requests on their way (being answered, say), the thread is woken now, so that those
        // arriving next join this one's batch instead of waiting for its commit.
        std::future<data::ApplyResult> result = m_queue.emplace_back(Pending{&request, {}}).promise.get_future();
        if (m_owner == Owner::None)
            handToThread();
        lock.unlock();
        return result.get();
    }
    // Alone: committed here, no other thread wakes up for it.
    m_owner = Owner::Session;
    lock.unlock();
    const CpuSpent cpu(m_cpuUs, m_kernelCpuUs);
    Outcome outcome = commitAlone(request);
    lock.lock();
    release();
    lock.unlock();
    // The connection is free for the next request while this one waits for the disk.
    if (!outcome.failure)
        syncWal(outcome);
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    return std::move(*outcome.result);
}

// A session is done with the connection (the mutex is held).
void SqliteWriter::release()
{
    m_wal.betweenTransactions(false);
    if (!m_queue.empty()) {
        handToThread();
    } else {
        m_owner = Owner::None;
        m_idle.notify_all();
    }
}

// The mutex is held.
void SqliteWriter::handToThread()
{
    m_owner = Owner::Thread;
    m_work.notify_one();
}

std::vector<SqliteWriter::Pending> SqliteWriter::takeBatch()
{
    std::vector<Pending> batch;
    if (m_queue.size() <= kMaxBatch) {
        batch.swap(m_queue);
        return batch;
    }
    batch.insert(batch.end(), std::make_move_iterator(m_queue.begin()),
                 std::make_move_iterator(m_queue.begin() + kMaxBatch));
    m_queue.erase(m_queue.begin(), m_queue.begin() + kMaxBatch);
    return batch;
}

void SqliteWriter::run()
{
    nameThisThread("sqlite-writer");
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_owner != Owner::Thread && !m_stopping) {
            // Under load the next request comes within a commit or two.
            lock.unlock();
            spinFor(kSpinForWork, [this] { return m_owner.load(std::memory_order_acquire) == Owner::Thread; });
            lock.lock();
        }
        m_work.wait(lock, [this] { return m_owner == Owner::Thread || (m_stopping && m_owner == Owner::None); });
        if (m_owner != Owner::Thread)
            return;
        while (!m_queue.empty()) {
            std::vector<Pending> batch = takeBatch();
            lock.unlock();
            // The sessions are woken without the mutex, which the next ones need to queue.
            std::vector<Outcome> outcomes;
            {
                const CpuSpent cpu(m_cpuUs, m_kernelCpuUs);
                if (batch.size() == 1)
                    outcomes.push_back(commitAlone(*batch.front().request));
                else
                    outcomes = commitGroup(batch);
            }
            // Synced and answered by the other thread, while this one applies the next batch.
            m_finished.push({std::move(batch), std::move(outcomes)});
            m_wal.betweenTransactions(true);
            lock.lock();
        }
        m_owner = Owner::None;
        m_idle.notify_all();
    }
}

void SqliteWriter::answer(std::vector<Pending> &batch, std::vector<Outcome> &outcomes)
{
    for (size_t i = 0; i < batch.size(); ++i) {
        if (outcomes[i].failure)
            batch[i].promise.set_exception(outcomes[i].failure);
        else
            batch[i].promise.set_value(std::move(*outcomes[i].result));
    }
}

void SqliteWriter::syncFinished()
{
    nameThisThread("sqlite-wal-sync");
    m_finished.drain([this](std::vector<Finished> &finished) { syncAndPassOn(finished); });
}

// One sync makes every batch committed so far durable; the answers go to the other thread.
void SqliteWriter::syncAndPassOn(std::vector<Finished> &finished)
{
    std::exception_ptr failure;
    {
        const CpuSpent cpu(m_cpuUs, m_kernelCpuUs);
        failure = walSyncFailure();
    }
    if (failure)
        for (Finished &f : finished)
            failAll(f.outcomes, failure);
    m_synced.pushAll(finished);
}

void SqliteWriter::answerSynced()
{
    nameThisThread("sqlite-answers");
    m_synced.drain([](std::vector<Finished> &synced) {
        for (Finished &f : synced)
            answer(f.batch, f.outcomes);
    });
}

// A request alone needs no savepoint: when it fails, the whole transaction is rolled back.
SqliteWriter::Outcome SqliteWriter::commitAlone(const ApplyRequest &request)
{
    ++m_applies;
    ++m_transactions;
    Outcome outcome;
    try {
        beginImmediate();
    } catch (...) {
        outcome.failure = std::current_exception();
        return outcome;
    }
    try {
        outcome.result = applyRequest(m_db, request, memory());
    } catch (...) {
        outcome.failure = std::current_exception();
        rollback();
        return outcome;
    }
    try {
        m_db.command(QStringLiteral("COMMIT"));
        return outcome;
    } catch (const Error &error) {
        outcome.failure = commitFailure(error.message());
    } catch (...) {
        outcome.failure = commitFailure(QStringLiteral("erro interno"));
    }
    rollback();
    outcome.result.reset();
    return outcome;
}

std::vector<SqliteWriter::Outcome> SqliteWriter::commitGroup(const std::vector<Pending> &batch)
{
    m_applies += qint64(batch.size());
    ++m_transactions;
    std::vector<Outcome> outcomes(batch.size());
    // Requests seldom fail as a whole (a refused change is undone by SQLite itself): they are
    // applied without a savepoint each; when one fails, the batch is rolled back and applied
    // again, each request under a savepoint, so that only that one fails.
    if (!begin(outcomes))
        return outcomes;
    if (!applyTogether(batch, outcomes)) {
        rollback();
        outcomes.assign(batch.size(), Outcome{});
        if (!begin(outcomes))
            return outcomes;
        applyEach(batch, outcomes);
    }
    std::exception_ptr failure;
    try {
        m_db.command(QStringLiteral("COMMIT"));
    } catch (const Error &error) {
        failure = commitFailure(error.message());
    } catch (...) {
        failure = commitFailure(QStringLiteral("erro interno"));
    }
    if (!failure)
        return outcomes;
    rollback();
    failAll(outcomes, failure);
    return outcomes;
}

// No request of the batch may be acknowledged.
void SqliteWriter::failAll(std::vector<Outcome> &outcomes, const std::exception_ptr &failure)
{
    for (Outcome &outcome : outcomes) {
        outcome.result.reset();
        outcome.failure = failure;
    }
}

// Null once everything written to the WAL so far is on the disk. A sync that fails leaves the
// transactions committed but maybe not durable: their requests are not acknowledged (a retry
// finds its tag if the changes were kept).
std::exception_ptr SqliteWriter::walSyncFailure()
{
    const auto start = std::chrono::steady_clock::now();
    int rc;
    do
        rc = ::fdatasync(m_walFd);
    while (rc != 0 && errno == EINTR);
    ++m_syncs;
    m_syncUs += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    if (rc == 0)
        return nullptr;
    if (errno == ENOSPC || errno == EDQUOT)
        return commitFailure(QStringLiteral("o disco do servidor está cheio; nada foi gravado. Libere espaço e tente "
                                            "de novo."));
    return commitFailure(QString::fromLocal8Bit(std::strerror(errno)));
}

void SqliteWriter::syncWal(Outcome &outcome)
{
    if (const std::exception_ptr failure = walSyncFailure()) {
        outcome.result.reset();
        outcome.failure = failure;
    }
}

bool SqliteWriter::begin(std::vector<Outcome> &outcomes)
{
    try {
        beginImmediate();
        return true;
    } catch (...) {
        for (Outcome &outcome : outcomes)
            outcome.failure = std::current_exception();
        return false;
    }
}

// With the write lock taken, no one else can write before the commit; whoever wrote since the
// last transaction (the company's own system closing a quotation, say) changed the data
// version, and what the writer remembered may no longer hold.
void SqliteWriter::beginImmediate()
{
    m_db.command(QStringLiteral("BEGIN IMMEDIATE"));
    qint64 version = 0;
    try {
        version = m_db.query(QStringLiteral("PRAGMA data_version")).rows.first().first().toLongLong();
    } catch (...) {
        rollback();
        throw;
    }
    if (version != m_dataVersion) {
        m_memory.forget();
        m_withoutTriggers.reset();
        m_dataVersion = version;
    }
}

// The applies write only items, offers and tags; a trigger of someone else's could write the
// quotations or the tags, so with one every request checks for itself.
WriterMemory *SqliteWriter::memory()
{
    if (!m_withoutTriggers) {
        try {
            m_withoutTriggers = !m_db.hasRows(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'trigger'"), {});
        } catch (const Error &) {
            return nullptr; // asked again by the next request
        }
    }
    return *m_withoutTriggers ? &m_memory : nullptr;
}

// What was written since the transaction began is undone: so may be rows the memory holds.
void SqliteWriter::rollback()
{
    m_memory.forget();
    try {
        m_db.command(QStringLiteral("ROLLBACK"));
    } catch (...) {
        // Already ended by SQLite itself after a grave error.
    }
}

bool SqliteWriter::applyTogether(const std::vector<Pending> &batch, std::vector<Outcome> &outcomes)
{
    for (size_t i = 0; i < batch.size(); ++i) {
        try {
            outcomes[i].result = applyRequest(m_db, *batch[i].request, memory());
        } catch (...) {
            return false;
        }
    }
    return true;
}

void SqliteWriter::applyEach(const std::vector<Pending> &batch, std::vector<Outcome> &outcomes)
{
    for (size_t i = 0; i < batch.size(); ++i) {
        Outcome &outcome = outcomes[i];
        if (sqlite3_get_autocommit(m_db.handle())) {
            // SQLite ended the transaction itself after a grave error: stop before anything
            // runs outside it.
            m_memory.forget();
            outcome.failure = std::make_exception_ptr(
                SqlError(SqlError::Kind::Other, QStringLiteral("A gravação no banco de dados falhou.")));
            continue;
        }
        try {
            m_db.command(QStringLiteral("SAVEPOINT cotacao_request"));
            try {
                outcome.result = applyRequest(m_db, *batch[i].request, memory());
                m_db.command(QStringLiteral("RELEASE SAVEPOINT cotacao_request"));
            } catch (...) {
                outcome.result.reset();
                outcome.failure = std::current_exception();
                m_memory.forget(); // the request's tag may be undone
                m_db.command(QStringLiteral("ROLLBACK TO SAVEPOINT cotacao_request"));
                m_db.command(QStringLiteral("RELEASE SAVEPOINT cotacao_request"));
            }
        } catch (...) {
            m_memory.forget();
            if (!outcome.failure) {
                outcome.result.reset();
                outcome.failure = std::current_exception();
            }
        }
    }
}

} // namespace cotacao::server
