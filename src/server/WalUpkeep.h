#pragma once

#include "WalCheckpointer.h"

struct sqlite3;

namespace cotacao::server {

// Keeps the writer's WAL small, and so its syncs cheap: a commit that grows the file makes
// fdatasync write the file's size too, which about doubles its cost, while a WAL that starts
// over writes inside the space it already has. SQLite starts it over at the first commit after
// a checkpoint copied every frame, but under steady load the writer adds frames while the
// checkpointer copies: the checkpointer copies the bulk on its own thread, and the writer
// itself copies the last few frames between two transactions. (The file is not given its size
// ahead: space taken in advance would hide a full disk.)
class WalUpkeep final
{
public:
    WalUpkeep(sqlite3 *writer, const QString &path);
    ~WalUpkeep();
    WalUpkeep(const WalUpkeep &) = delete;
    WalUpkeep &operator=(const WalUpkeep &) = delete;

    // Called between the writer's transactions by whoever holds the connection; with
    // copyTailHere, may copy the last frames on it (about a millisecond, every ~1,000 frames).
    void betweenTransactions(bool copyTailHere);
    int largestFrames() const { return m_largestFrames; } // the WAL's largest, for the log

private:
    static int onCommit(void *self, sqlite3 *, const char *, int frames);
    void copyTail();

    sqlite3 *m_writer;
    WalCheckpointer m_checkpointer;
    // What the writer's commits told of the WAL since it last started over.
    int m_frames = 0;
    bool m_checkpointAsked = false;
    int m_tailCopiedAt = 0; // frames when the writer last copied the tail; 0: not yet
    int m_largestFrames = 0;
};

} // namespace cotacao::server
