#include "SqliteWriter.h"

#include <sqlite3.h>

namespace cotacao::server {

namespace {

constexpr size_t kMaxBatch = 1024;
// WAL frames after which the writer copies them back into the database between two batches;
// SQLite's own automatic checkpoint would run inside a commit and delay its acknowledgement.
// Kept small so the WAL soon starts over inside the space it already has: a commit that grows
// the file makes fdatasync write the file's size too, which about doubles a commit's latency.
// (The file is not given its size ahead: space taken in advance would hide a full disk.)
constexpr int kCheckpointFrames = 256;

int walHook(void *context, sqlite3 *, const char *, int frames)
{
    *static_cast<int *>(context) = frames;
    return SQLITE_OK;
}

void rollback(SqliteConnection &db)
{
    try {
        db.command(QStringLiteral("ROLLBACK"));
    } catch (...) {
        // Already ended by SQLite itself after a grave error.
    }
}

std::exception_ptr commitFailure(const QString &reason)
{
    // Not durable: the request may not be acknowledged.
    return std::make_exception_ptr(
        SqlError(SqlError::Kind::Other, QStringLiteral("A gravação no banco de dados falhou: %1").arg(reason)));
}

} // namespace

SqliteWriter::SqliteWriter(const QString &path)
    : m_db(path, SqliteConnection::Mode::ReadWrite)
{
    m_db.executeScript(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                                      "PRAGMA wal_autocheckpoint = 0; PRAGMA journal_size_limit = 67108864"));
    sqlite3_wal_hook(m_db.handle(), walHook, &m_walFrames);
}

SqliteWriter::~SqliteWriter()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_idle.wait(lock, [this] { return !m_leading && m_queue.empty(); });
    lock.unlock();
    sqlite3_wal_checkpoint_v2(m_db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

data::ApplyResult SqliteWriter::submit(const ApplyRequest &request)
{
    Pending own;
    own.request = &request;
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        throw Error(QStringLiteral("O servidor está sendo encerrado; nada foi gravado."));
    m_queue.push_back(&own);
    if (!m_leading) {
        m_leading = true;
        own.leads = true;
    }
    own.wake.wait(lock, [&] { return own.done || own.leads; });
    if (!own.done)
        lead(lock, own);
    lock.unlock();
    if (own.failure)
        std::rethrow_exception(own.failure);
    return std::move(*own.result);
}

// Runs on the thread that holds the connection: commits the queue, own request included, then
// hands the connection to the first request that arrived meanwhile.
void SqliteWriter::lead(std::unique_lock<std::mutex> &lock, Pending &own)
{
    while (!own.done) {
        std::vector<Pending *> batch;
        while (!m_queue.empty() && batch.size() < kMaxBatch) {
            batch.push_back(m_queue.front());
            m_queue.pop_front();
        }
        lock.unlock();
        commitBatch(batch);
        lock.lock();
        for (Pending *pending : batch) {
            pending->done = true;
            if (pending != &own)
                pending->wake.notify_one();
        }
    }
    if (m_walFrames >= kCheckpointFrames) {
        lock.unlock();
        checkpointIfLarge();
        lock.lock();
    }
    if (!m_queue.empty()) {
        m_queue.front()->leads = true;
        m_queue.front()->wake.notify_one();
    } else {
        m_leading = false;
        m_idle.notify_all();
    }
}

void SqliteWriter::commitBatch(const std::vector<Pending *> &batch)
{
    if (batch.size() == 1)
        commitAlone(*batch.front());
    else
        commitGroup(batch);
}

// A request alone needs no savepoint: when it fails, the whole transaction is rolled back.
void SqliteWriter::commitAlone(Pending &pending)
{
    try {
        m_db.command(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (...) {
        pending.failure = std::current_exception();
        return;
    }
    try {
        pending.result = applyRequest(m_db, *pending.request);
    } catch (...) {
        pending.failure = std::current_exception();
        rollback(m_db);
        return;
    }
    try {
        m_db.command(QStringLiteral("COMMIT"));
    } catch (const Error &error) {
        rollback(m_db);
        pending.result.reset();
        pending.failure = commitFailure(error.message());
    } catch (...) {
        rollback(m_db);
        pending.result.reset();
        pending.failure = commitFailure(QStringLiteral("erro interno"));
    }
}

void SqliteWriter::commitGroup(const std::vector<Pending *> &batch)
{
    try {
        m_db.command(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (...) {
        for (Pending *pending : batch)
            pending->failure = std::current_exception();
        return;
    }
    for (Pending *pending : batch) {
        if (sqlite3_get_autocommit(m_db.handle())) {
            // SQLite ended the transaction itself after a grave error: stop before anything
            // runs outside it.
            pending->failure = std::make_exception_ptr(
                SqlError(SqlError::Kind::Other, QStringLiteral("A gravação no banco de dados falhou.")));
            continue;
        }
        try {
            m_db.command(QStringLiteral("SAVEPOINT cotacao_request"));
            try {
                pending->result = applyRequest(m_db, *pending->request);
                m_db.command(QStringLiteral("RELEASE SAVEPOINT cotacao_request"));
            } catch (...) {
                pending->result.reset();
                pending->failure = std::current_exception();
                m_db.command(QStringLiteral("ROLLBACK TO SAVEPOINT cotacao_request"));
                m_db.command(QStringLiteral("RELEASE SAVEPOINT cotacao_request"));
            }
        } catch (...) {
            if (!pending->failure) {
                pending->result.reset();
                pending->failure = std::current_exception();
            }
        }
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
        return;
    rollback(m_db);
    // No request of the batch may be acknowledged.
    for (Pending *pending : batch) {
        pending->result.reset();
        pending->failure = failure;
    }
}

void SqliteWriter::checkpointIfLarge()
{
    if (m_walFrames < kCheckpointFrames)
        return;
    sqlite3_wal_checkpoint_v2(m_db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    m_walFrames = 0;
}

} // namespace cotacao::server
