#include "WalUpkeep.h"

#include <sqlite3.h>

#include <algorithm>

namespace cotacao::server {

namespace {

// WAL frames after which the checkpointer is asked to copy them back into the database.
constexpr int kCheckpointFrames = 1000;
// Frames the checkpointer may leave for the writer to copy itself: a few of its transactions.
constexpr int kTailFrames = 256;

} // namespace

WalUpkeep::WalUpkeep(sqlite3 *writer, const QString &path)
    : m_writer(writer)
    , m_checkpointer(path)
{
    // In place of SQLite's automatic checkpoint, which runs inside a commit and delays its
    // acknowledgement (and which PRAGMA wal_autocheckpoint would bring back).
    sqlite3_wal_hook(m_writer, onCommit, this);
}

WalUpkeep::~WalUpkeep()
{
    sqlite3_wal_hook(m_writer, nullptr, nullptr); // the connection outlives the upkeep
}

int WalUpkeep::onCommit(void *self, sqlite3 *, const char *, int frames)
{
    auto *upkeep = static_cast<WalUpkeep *>(self);
    if (frames < upkeep->m_frames) { // started over
        upkeep->m_checkpointAsked = false;
        upkeep->m_tailCopiedAt = 0;
    }
    upkeep->m_frames = frames;
    upkeep->m_largestFrames = std::max(upkeep->m_largestFrames, frames);
    return SQLITE_OK;
}

void WalUpkeep::betweenTransactions(bool copyTailHere)
{
    if (m_frames < kCheckpointFrames)
        return;
    if (!m_checkpointAsked) {
        m_checkpointer.request();
        m_checkpointAsked = true;
        return;
    }
    const std::optional<int> copied = m_checkpointer.copiedFrames();
    if (!copied)
        return; // still copying
    // A tail copied that did not start the WAL over means readers hold it: the writer tries
    // again only once the WAL has grown as much again.
    const bool tailTriedLately = m_tailCopiedAt > 0 && m_frames < m_tailCopiedAt + kCheckpointFrames;
    if (copyTailHere && m_frames - *copied <= kTailFrames && !tailTriedLately)
        copyTail();
    else
        m_checkpointer.request();
}

// PASSIVE, as the checkpointer's: readers still using frames keep them, and the WAL goes on.
void WalUpkeep::copyTail()
{
    m_tailCopiedAt = m_frames;
    int walFrames = 0;
    int copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(m_writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, &walFrames, &copied);
    if (rc != SQLITE_OK || copied < walFrames)
        m_checkpointer.request();
}

} // namespace cotacao::server
