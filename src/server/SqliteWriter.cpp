#include "SqliteWriter.h"

#include <sqlite3.h>

namespace cotacao::server {

namespace {

constexpr size_t kMaxBatch = 1024;
// WAL frames after which the writer copies them back into the database between two batches;
// SQLite's own automatic checkpoint would run inside a commit and delay its acknowledgement.
// Kept small so the WAL soon starts over inside the space it already has: a commit that grows
// the file makes fdatasync write the file's size too, which about doubles a commit's latency.
constexpr int kCheckpointFrames = 256;

int walHook(void *context, sqlite3 *, const char *, int frames)
{
    *static_cast<int *>(context) = frames;
    return SQLITE_OK;
}

} // namespace

SqliteWriter::SqliteWriter(const QString &path)
    : m_db(path, SqliteConnection::Mode::ReadWrite)
{
    m_db.executeScript(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                                      "PRAGMA wal_autocheckpoint = 0; PRAGMA journal_size_limit = 67108864"));
    sqlite3_wal_hook(m_db.handle(), walHook, &m_walFrames);
    m_thread = std::thread([this] { run(); });
}

SqliteWriter::~SqliteWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    sqlite3_wal_checkpoint_v2(m_db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

data::ApplyResult SqliteWriter::submit(ApplyRequest request)
{
    std::future<data::ApplyResult> result;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            throw Error(QStringLiteral("O servidor está sendo encerrado; nada foi gravado."));
        Pending pending{std::move(request), {}};
        result = pending.promise.get_future();
        m_queue.push_back(std::move(pending));
    }
    m_wake.notify_one();
    return result.get();
}

void SqliteWriter::run()
{
    for (;;) {
        std::deque<Pending> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            while (!m_queue.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }
        commitBatch(batch);
        checkpointIfLarge();
    }
}

void SqliteWriter::commitBatch(std::deque<Pending> &batch)
{
    std::vector<std::optional<data::ApplyResult>> results(batch.size());
    std::vector<std::exception_ptr> failures(batch.size());
    try {
        m_db.command(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (...) {
        for (Pending &pending : batch)
            pending.promise.set_exception(std::current_exception());
        return;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        if (sqlite3_get_autocommit(m_db.handle())) {
            // SQLite ended the transaction itself after a grave error: stop before anything
            // runs outside it.
            failures[i] = std::make_exception_ptr(
                SqlError(SqlError::Kind::Other, QStringLiteral("A gravação no banco de dados falhou.")));
            continue;
        }
        try {
            m_db.command(QStringLiteral("SAVEPOINT cotacao_request"));
            try {
                results[i] = applyRequest(m_db, batch[i].request);
                m_db.command(QStringLiteral("RELEASE SAVEPOINT cotacao_request"));
            } catch (...) {
                failures[i] = std::current_exception();
                m_db.command(QStringLiteral("ROLLBACK TO SAVEPOINT cotacao_request"));
                m_db.command(QStringLiteral("RELEASE SAVEPOINT cotacao_request"));
            }
        } catch (...) {
            if (!failures[i])
                failures[i] = std::current_exception();
        }
    }
    try {
        m_db.command(QStringLiteral("COMMIT"));
    } catch (const Error &error) {
        try {
            m_db.command(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        // Not durable: no request of the batch may be acknowledged.
        const auto failure = std::make_exception_ptr(
            SqlError(SqlError::Kind::Other, QStringLiteral("A gravação no banco de dados falhou: %1").arg(error.message())));
        for (Pending &pending : batch)
            pending.promise.set_exception(failure);
        return;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        if (failures[i])
            batch[i].promise.set_exception(failures[i]);
        else
            batch[i].promise.set_value(std::move(*results[i]));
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
