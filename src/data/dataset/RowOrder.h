#pragma once

#include "RowStore.h"

#include <utility>
#include <vector>

namespace cotacao::data::detail {

struct OrderKey
{
    int field = -1;
    bool descending = false;
};

// How the rows of a view are ordered: by the keys, ties by arrival (row id). No keys is the
// arrival order itself.
struct OrderSpec
{
    std::vector<OrderKey> keys;
    bool isArrival() const { return keys.empty(); }
    bool uses(int field) const;
};

class RowLess
{
public:
    RowLess(const RowStore &store, const OrderSpec &spec)
        : m_store(store)
        , m_spec(spec)
    {
    }
    bool operator()(RowId a, RowId b) const;

private:
    const RowStore &m_store;
    const OrderSpec &m_spec;
};

// Sorts row ids by the spec; equal keys keep arrival order.
void sortRows(const RowStore &store, const OrderSpec &spec, std::vector<RowId> &rows);

// Where a row is or would go in rows sorted by the spec.
std::size_t lowerBound(const RowStore &store, const OrderSpec &spec, const std::vector<RowId> &rows, RowId row);
void insertSorted(const RowStore &store, const OrderSpec &spec, std::vector<RowId> &rows, RowId row);
// Returns false when the row was not there.
bool eraseSorted(const RowStore &store, const OrderSpec &spec, std::vector<RowId> &rows, RowId row);

// The rows holding each value of one integer field, for filters and locates that must not scan
// every row: row ids sorted by (value, id), so one value's rows come out in arrival order. Rows
// that arrived already sorted by the field (ranking rows ordered by product) are taken as they are.
class IntegerIndex final
{
public:
    void build(const RowStore &store, int field, const std::vector<RowId> &liveRows);
    std::pair<const RowId *, const RowId *> rowsWith(qint64 value) const;
    bool isValid() const { return m_valid; }
    void invalidate();

private:
    std::vector<qint32> m_keys; // the values, in the order of m_rows
    std::vector<RowId> m_rows;  // non-null rows by (value, id)
    bool m_valid = false;
};

} // namespace cotacao::data::detail
