#pragma once

#include "SqliteConnection.h"

#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace cotacao::server {

// Copies a SQLite database's WAL back into the file on a connection and a thread of its own,
// when asked to, so that neither the writer nor its requests wait for the copy: a checkpoint
// that readers keep from finishing (the WAL then grows past its usual size) takes long.
class WalCheckpointer final
{
public:
    explicit WalCheckpointer(const QString &path);
    ~WalCheckpointer(); // lets a checkpoint under way finish
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    void request(); // returns at once; a request while one runs starts another after it
    // The WAL's frames copied by the last checkpoint asked for, once it has finished.
    std::optional<int> copiedFrames();

private:
    void run();

    SqliteConnection m_db;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    std::optional<int> m_copiedFrames;
    std::thread m_thread;
};

} // namespace cotacao::server
