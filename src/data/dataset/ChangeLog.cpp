/*
 * Keeps the pending row changes in a vector ordered by entry id, with a second vector that maps a
 * row id to its place in the first, so a lookup by row needs no search. The record methods look
 * the row up and either fold the change into its entry or append a new one. Removal shifts the
 * entries, so it rebuilds the map. Ids keep rising, even after a clear.
 */
#include "ChangeLog.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace cotacao::data::detail {

void ChangeLog::recordInsert(RowId row)
{
    LogEntry entry;
    entry.id = m_nextId++;
    entry.kind = Change::Kind::Insert;
    entry.row = row;
    // Runs before the push, while the size is still the position the new entry will take.
    index(row, m_entries.size());
    m_entries.push_back(std::move(entry));
}

void ChangeLog::recordModify(RowId row, const QVariantList &original)
{
    if (LogEntry *entry = findMutable(row)) {
        // The first old values stay; the higher version tells applyUpdates that the row changed
        // after it was sent, so the entry is kept.
        ++entry->version;
        return;
    }
    LogEntry entry;
    entry.id = m_nextId++;
    entry.kind = Change::Kind::Modify;
    entry.row = row;
    entry.original = original;
    index(row, m_entries.size());
    m_entries.push_back(std::move(entry));
}

bool ChangeLog::recordDelete(RowId row, const QVariantList &current)
{
    if (LogEntry *entry = findMutable(row)) {
        if (entry->kind == Change::Kind::Insert) {
            // Copied out because the removal destroys the entry that the pointer leads to.
            const quint64 id = entry->id;
            removeById({id});
            return false;
        }
        // A modified row is deleted where it was first changed, so a later insert that reuses
        // its old key still reaches the server after the deletion.
        entry->kind = Change::Kind::Delete;
        ++entry->version;
        return true;
    }
    LogEntry entry;
    entry.id = m_nextId++;
    entry.kind = Change::Kind::Delete;
    entry.row = row;
    entry.original = current;
    index(row, m_entries.size());
    m_entries.push_back(std::move(entry));
    return true;
}

const LogEntry *ChangeLog::find(RowId row) const
{
    if (row >= m_byRow.size() || m_byRow[row] == kNoEntry)
        return nullptr;
    return &m_entries[m_byRow[row]];
}

LogEntry *ChangeLog::findMutable(RowId row)
{
    return const_cast<LogEntry *>(std::as_const(*this).find(row));
}

void ChangeLog::index(RowId row, std::size_t entry)
{
    // Doubling keeps growth rare: with 4 slots, row 4 gives 8 slots and row 20 gives 21.
    if (row >= m_byRow.size())
        m_byRow.resize(std::max<std::size_t>(std::size_t(row) + 1, m_byRow.size() * 2), kNoEntry);
    m_byRow[row] = std::uint32_t(entry);
}

const LogEntry *ChangeLog::findById(quint64 id) const
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const LogEntry &e) { return e.id == id; });
    return it == m_entries.end() ? nullptr : &*it;
}

void ChangeLog::removeById(const std::vector<quint64> &ids)
{
    if (ids.empty())
        return;
    // Wiped while the old entries are still there to name their rows; a removed row would
    // otherwise keep a stale position.
    for (const LogEntry &entry : m_entries)
        m_byRow[entry.row] = kNoEntry;
    if (std::is_sorted(ids.begin(), ids.end())) {
        // The entries are in the order of their ids, as an apply hands them back: one walk.
        auto next = ids.begin();
        // The walk is captured by reference, so copies of the predicate share it. With ids 2 and
        // 5, entry 3 moves it on to 5 and is kept.
        std::erase_if(m_entries, [&next, &ids](const LogEntry &e) {
            while (next != ids.end() && *next < e.id)
                ++next;
            return next != ids.end() && *next == e.id;
        });
    } else {
        const std::unordered_set<quint64> doomed(ids.begin(), ids.end());
        std::erase_if(m_entries, [&doomed](const LogEntry &e) { return doomed.count(e.id) != 0; });
    }
    reindex();
}

void ChangeLog::clear()
{
    m_entries.clear();
    m_byRow.clear();
}

// The entries' rows, once the index holds no other.
void ChangeLog::reindex()
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        index(m_entries[i].row, i);
}

} // namespace cotacao::data::detail
