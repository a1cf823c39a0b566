#pragma once

#include "RowStore.h"

#include "data/Provider.h"

#include <QVariantList>

#include <vector>

namespace cotacao::data::detail {

struct LogEntry
{
    quint64 id = 0; // stays the same while the entry lives; changes bump version
    quint64 version = 0;
    Change::Kind kind = Change::Kind::Insert;
    RowId row = 0;
    QVariantList original; // the row's values before its first logged change (none for inserts)
};

// Changes since the last apply, one entry per row, in the order the rows were first changed.
// An insert stays an insert however often it is modified and disappears when deleted; a row
// modified several times keeps its first old values.
class ChangeLog final
{
public:
    void recordInsert(RowId row);
    void recordModify(RowId row, const QVariantList &original);
    // Returns false when the row leaves no trace (it was inserted since the last apply).
    bool recordDelete(RowId row, const QVariantList &current);

    const LogEntry *find(RowId row) const;
    const LogEntry *findById(quint64 id) const;
    void removeById(const std::vector<quint64> &ids);
    void clear();

    const std::vector<LogEntry> &entries() const { return m_entries; }
    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

private:
    LogEntry *findMutable(RowId row);
    void index(RowId row, std::size_t entry);
    void reindex();

    static constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;
    std::vector<LogEntry> m_entries;
    std::vector<std::uint32_t> m_byRow; // row id -> its entry; row ids are small and dense
    quint64 m_nextId = 1;
};

} // namespace cotacao::data::detail
