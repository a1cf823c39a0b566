/*
 * Runs passive WAL checkpoints on a private thread and connection. A request sets a flag and wakes
 * the loop, which copies with the mutex released and then publishes the frame count; until then
 * the count is empty, so a caller can tell a copy under way from a finished one.
 */
#include "WalCheckpointer.h"

#include "ThreadName.h"

#include <sqlite3.h>

namespace cotacao::server {

WalCheckpointer::WalCheckpointer(const QString &path)
    : m_db(path, SqliteConnection::Mode::ReadWrite)
{
    // A checkpoint syncs the WAL before it copies it and the file after.
    m_db.executeScript(QStringLiteral("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0"));
    // Started last, since the loop uses the connection and the other members.
    m_thread = std::thread([this] { run(); });
}

WalCheckpointer::~WalCheckpointer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void WalCheckpointer::request()
{
    {
        std::lock_guard lock(m_mutex);
        m_requested = true;
        m_copiedFrames.reset();
    }
    m_wake.notify_one();
}

void WalCheckpointer::run()
{
    nameThisThread("sqlite-ckpt");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_requested || m_stopping; });
        if (m_stopping)
            return;
        m_requested = false;
        lock.unlock();
        // PASSIVE: copies what no reader still needs, never waits for anyone.
        int walFrames = 0;
        int copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &walFrames, &copied);
        lock.lock();
        // A request made during the copy has emptied the count, and its own checkpoint must fill
        // it; a failed one counts as 0 frames.
        if (!m_requested)
            m_copiedFrames = rc == SQLITE_OK ? copied : 0;
    }
}

std::optional<int> WalCheckpointer::copiedFrames()
{
    std::lock_guard lock(m_mutex);
    return m_copiedFrames;
}

} // namespace cotacao::server
