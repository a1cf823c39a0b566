/*
 * Puts row ids in the order an OrderSpec asks for, keeps them there as rows come and go, and
 * indexes one integer field for lookups by value. sortRows orders a whole vector; lowerBound then
 * finds positions by binary search, so insertSorted and eraseSorted need rows already sorted by
 * the same spec. Ties are broken by row id, so two different rows never compare equal and a search
 * can land on one exact row.
 */
#include "RowOrder.h"

#include <algorithm>
#include <limits>

namespace cotacao::data::detail {

namespace {

// One numeric key: null rows come first in ascending order, last in descending order.
template<typename Number>
struct NumberKey
{
    Number value;
    RowId row;
};

// Copies the values next to their row ids, so comparisons while sorting need not go back to the
// store. The result must agree with RowLess, because lowerBound later searches the same rows with
// it.
template<typename Number, typename Read>
void sortByNumber(const RowStore &store, int field, bool descending, std::vector<RowId> &rows, Read read)
{
    std::vector<RowId> nulls;
    std::vector<NumberKey<Number>> keys;
    keys.reserve(rows.size());
    for (const RowId row : rows) {
        if (store.isNull(row, field))
            nulls.push_back(row);
        else
            keys.push_back({read(row), row});
    }
    // Descending reverses the values only; row ids still rise among equals. With 5, null, 7, 5 in
    // rows 0 to 3, ascending gives 1, 0, 3, 2 and descending 2, 0, 3, 1.
    if (descending) {
        std::sort(keys.begin(), keys.end(), [](const NumberKey<Number> &a, const NumberKey<Number> &b) {
            return a.value > b.value || (a.value == b.value && a.row < b.row);
        });
    } else {
        std::sort(keys.begin(), keys.end(), [](const NumberKey<Number> &a, const NumberKey<Number> &b) {
            return a.value < b.value || (a.value == b.value && a.row < b.row);
        });
    }
    std::sort(nulls.begin(), nulls.end());
    auto out = rows.begin();
    if (!descending)
        out = std::copy(nulls.begin(), nulls.end(), out);
    for (const NumberKey<Number> &key : keys)
        *out++ = key.row;
    if (descending)
        std::copy(nulls.begin(), nulls.end(), out);
}

} // namespace

bool OrderSpec::uses(int field) const
{
    return std::any_of(keys.begin(), keys.end(), [field](const OrderKey &key) { return key.field == field; });
}

// The first key that differs decides. Flipping the sign test for a descending key also moves its
// nulls to the end.
bool RowLess::operator()(RowId a, RowId b) const
{
    for (const OrderKey &key : m_spec.keys) {
        const int c = m_store.compare(a, b, key.field);
        if (c != 0)
            return key.descending ? c > 0 : c < 0;
    }
    return a < b;
}

void sortRows(const RowStore &store, const OrderSpec &spec, std::vector<RowId> &rows)
{
    if (spec.isArrival()) {
        std::sort(rows.begin(), rows.end());
        return;
    }
    if (spec.keys.size() == 1) {
        const OrderKey key = spec.keys.front();
        if (store.type(key.field) == FieldType::Float) {
            sortByNumber<double>(store, key.field, key.descending, rows,
                                 [&store, &key](RowId row) { return store.floatAt(row, key.field); });
            return;
        }
        if (store.type(key.field) == FieldType::Integer) {
            sortByNumber<qint32>(store, key.field, key.descending, rows,
                                 [&store, &key](RowId row) { return store.intAt(row, key.field); });
            return;
        }
    }
    std::sort(rows.begin(), rows.end(), RowLess(store, spec));
}

// Compares by the values stored now, so a row whose key field changed after it was inserted may
// not be found at its old place.
std::size_t lowerBound(const RowStore &store, const OrderSpec &spec, const std::vector<RowId> &rows, RowId row)
{
    if (spec.isArrival())
        return std::size_t(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin());
    return std::size_t(std::lower_bound(rows.begin(), rows.end(), row, RowLess(store, spec)) - rows.begin());
}

void insertSorted(const RowStore &store, const OrderSpec &spec, std::vector<RowId> &rows, RowId row)
{
    rows.insert(rows.begin() + std::ptrdiff_t(lowerBound(store, spec, rows, row)), row);
}

bool eraseSorted(const RowStore &store, const OrderSpec &spec, std::vector<RowId> &rows, RowId row)
{
    const std::size_t at = lowerBound(store, spec, rows, row);
    if (at < rows.size() && rows[at] == row) {
        rows.erase(rows.begin() + std::ptrdiff_t(at));
        return true;
    }
    // Not where the order says: fall back to a search rather than lose track of the row.
    const auto it = std::find(rows.begin(), rows.end(), row);
    if (it == rows.end())
        return false;
    rows.erase(it);
    return true;
}

// Nulls are left out, so they match no value. Values that already rise, as in 3, 3, 5, skip the
// sort; ties then keep the order of liveRows, which therefore has to be ascending by id. Values
// such as 3, 5, 4 go through the pair sort.
void IntegerIndex::build(const RowStore &store, int field, const std::vector<RowId> &liveRows)
{
    m_keys.clear();
    m_rows.clear();
    m_keys.reserve(liveRows.size());
    m_rows.reserve(liveRows.size());
    bool inOrder = true;
    for (const RowId row : liveRows) {
        if (store.isNull(row, field))
            continue;
        const qint32 value = store.intAt(row, field);
        inOrder = inOrder && (m_keys.empty() || value >= m_keys.back());
        m_keys.push_back(value);
        m_rows.push_back(row);
    }
    if (!inOrder) {
        std::vector<std::pair<qint32, RowId>> entries;
        entries.reserve(m_rows.size());
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            entries.emplace_back(m_keys[i], m_rows[i]);
        std::sort(entries.begin(), entries.end());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            m_keys[i] = entries[i].first;
            m_rows[i] = entries[i].second;
        }
    }
    m_keys.shrink_to_fit();
    m_rows.shrink_to_fit();
    m_valid = true;
}

// Returns a half-open range into m_rows, usable until the next build or invalidate. With keys 1,
// 3, 3, 7 the value 3 gives positions 1 up to, but not including, 3.
std::pair<const RowId *, const RowId *> IntegerIndex::rowsWith(qint64 value) const
{
    // Without this check the narrowing below would wrap, and 4294967297 would find the rows
    // holding 1.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return {nullptr, nullptr};
    const auto [lo, hi] = std::equal_range(m_keys.begin(), m_keys.end(), qint32(value));
    const RowId *base = m_rows.data();
    return {base + (lo - m_keys.begin()), base + (hi - m_keys.begin())};
}

// Afterwards rowsWith gives empty ranges, which look just like no match, so isValid has to be
// checked first.
void IntegerIndex::invalidate()
{
    m_valid = false;
    m_keys = {};
    m_rows = {};
}

} // namespace cotacao::data::detail
