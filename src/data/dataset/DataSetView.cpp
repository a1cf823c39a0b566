// Upkeep of the views: the active order, the filtered rows and the cursor within them.
#include "DataSetImpl.h"

#include "data/Error.h"

#include <algorithm>

namespace cotacao::data {

using detail::RowId;

namespace {
const QString kDefaultOrder = QStringLiteral("DEFAULT_ORDER");
}

// A field list wins over a named index and always sorts ascending. With neither, or with the
// default name, the result has no keys, which means arrival order.
detail::OrderSpec ClientDataSet::Impl::resolveOrder(const QString &named, const QString &fieldNames) const
{
    detail::OrderSpec spec;
    QString fieldList = fieldNames;
    bool descending = false;
    if (fieldList.trimmed().isEmpty()) {
        if (named.isEmpty() || named.compare(kDefaultOrder, Qt::CaseInsensitive) == 0)
            return spec;
        const auto def = std::find_if(indexDefs.begin(), indexDefs.end(), [&named](const IndexDef &d) {
            return d.name.compare(named, Qt::CaseInsensitive) == 0;
        });
        if (def == indexDefs.end())
            throw Error(QStringLiteral("Index '%1' not found").arg(named));
        fieldList = def->fields;
        // The direction belongs to the whole index, so it applies to every key.
        descending = (def->options & IndexDescending) != 0;
    }
    for (const QString &part : fieldList.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString fieldName = part.trimmed();
        // Parts made only of spaces are passed over: "A; ;B" gives the keys A and B.
        if (fieldName.isEmpty())
            continue;
        spec.keys.push_back({requireField(fieldName), descending});
    }
    return spec;
}

// In arrival order the sorted list stays empty and arrival itself serves. The filtered rows are
// not touched here, so they need their own rebuild after a change of order.
void ClientDataSet::Impl::rebuildOrder()
{
    sorted.clear();
    rankValid = false;
    if (!order.isArrival()) {
        sorted = arrival;
        detail::sortRows(store, order, sorted);
    }
}

// All terms must hold. A null field matches no value, not even 0.
bool ClientDataSet::Impl::matchesFilter(RowId row) const
{
    for (const detail::FilterTerm &term : filter.terms) {
        if (store.isNull(row, term.field))
            return false;
        switch (store.type(term.field)) {
        case FieldType::Integer:
            if (store.intAt(row, term.field) != term.value)
                return false;
            break;
        case FieldType::Float:
            if (store.floatAt(row, term.field) != double(term.value))
                return false;
            break;
        case FieldType::Text:
            // Text is compared with the plain decimal form of the number: 7 matches "7" but not
            // "07".
            if (store.value(row, term.field).toString() != QString::number(term.value))
                return false;
            break;
        }
    }
    return true;
}

void ClientDataSet::Impl::rebuildFilter()
{
    filteredRows.clear();
    filterActive = state != DataSetState::Inactive && filtered && !filter.terms.isEmpty();
    if (!filterActive)
        return;
    // Only the rows holding the value of one integer term are looked at, never every row: the
    // term with the fewest ("CodCotacao = 1 And CodPro = 2" holds one quotation's rows in all).
    const RowId *begin = nullptr;
    const RowId *end = nullptr;
    bool indexed = false;
    for (const detail::FilterTerm &term : filter.terms) {
        if (store.type(term.field) != FieldType::Integer)
            continue;
        const auto [first, last] = integerIndex(term.field).rowsWith(term.value);
        // Keeps the shortest range so far. With 500 rows for one term and 12 for another, only the
        // 12 are tested against the rest of the filter.
        if (!indexed || last - first < end - begin) {
            begin = first;
            end = last;
            indexed = true;
        }
    }
    // Without an integer term each row must be tested. The rows are read in the active order, so
    // the result needs no sort.
    if (!indexed) {
        for (const RowId row : orderRows()) {
            if (matchesFilter(row))
                filteredRows.push_back(row);
        }
        return;
    }
    for (const RowId *it = begin; it != end; ++it) {
        // A single term was already settled by the index lookup and needs no second test.
        if (filter.terms.size() == 1 || matchesFilter(*it))
            filteredRows.push_back(*it);
    }
    // The ranges come from an index built over the arrival list, so only another order calls for a
    // sort. Comparing ranks avoids reading the key fields again for each pair.
    if (!order.isArrival() && filteredRows.size() > 1) {
        const std::vector<std::uint32_t> &position = ranks();
        std::sort(filteredRows.begin(), filteredRows.end(),
                  [&position](RowId a, RowId b) { return position[a] < position[b]; });
    }
}

// Builds the field's index on first use and again after it was invalidated. It covers all rows in
// arrival, whatever the filter.
detail::IntegerIndex &ClientDataSet::Impl::integerIndex(int field)
{
    if (valueIndexes.size() < std::size_t(fields.size()))
        valueIndexes.resize(std::size_t(fields.size()));
    detail::IntegerIndex &index = valueIndexes[std::size_t(field)];
    if (!index.isValid())
        index.build(store, field, arrival);
    return index;
}

// Maps a row id to its place in the active order, ignoring the filter. Slots of rows outside that
// order keep 0, the same as the first row, so ask only about rows that are in it.
const std::vector<std::uint32_t> &ClientDataSet::Impl::ranks()
{
    if (!rankValid) {
        rank.assign(store.rowSlots(), 0);
        const std::vector<RowId> &rows = orderRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            rank[rows[i]] = std::uint32_t(i);
        rankValid = true;
    }
    return rank;
}

// Needed when a row is added or removed, since that can touch the index of any field.
void ClientDataSet::Impl::invalidateIndexes()
{
    for (detail::IntegerIndex &index : valueIndexes)
        index.invalidate();
    rankValid = false;
}

// The ranks stay valid: if the field belongs to the order, post() also takes the row out and puts
// it back, and those two calls drop them.
void ClientDataSet::Impl::invalidateIndex(int field)
{
    if (std::size_t(field) < valueIndexes.size())
        valueIndexes[std::size_t(field)].invalidate();
}

// The row's values must already be stored, as both the search for its place and the filter test
// read them.
void ClientDataSet::Impl::addToViews(RowId row)
{
    // A new row has the largest id: it goes last in arrival order without a search.
    if (arrival.empty() || arrival.back() < row)
        arrival.push_back(row);
    else
        detail::insertSorted(store, {}, arrival, row);
    if (!order.isArrival())
        detail::insertSorted(store, order, sorted, row);
    if (filterActive && matchesFilter(row))
        detail::insertSorted(store, order, filteredRows, row);
    rankValid = false;
}

// Must run while the row still holds the values it was placed by, or the search in a sorted list
// may miss it.
void ClientDataSet::Impl::removeFromViews(RowId row)
{
    detail::eraseSorted(store, {}, arrival, row);
    if (!order.isArrival())
        detail::eraseSorted(store, order, sorted, row);
    if (filterActive)
        detail::eraseSorted(store, order, filteredRows, row);
    rankValid = false;
}

// Searches by halves under the active order, so the view must be sorted by the values stored now.
// The final comparison tells a row that is there from the mere place where it would go; a row
// hidden by the filter gives -1.
int ClientDataSet::Impl::positionInView(RowId row) const
{
    const std::vector<RowId> &rows = view();
    if (!rows.empty() && rows.back() == row)
        return int(rows.size() - 1); // a row just appended, without a search
    const std::size_t at = detail::lowerBound(store, order, rows, row);
    if (at < rows.size() && rows[at] == row)
        return int(at);
    return -1;
}

// In arrival order with rows 10, 20 and 30, row 25 gives position 2. Row 40 would come after the
// end and is held to the last position, also 2.
int ClientDataSet::Impl::nearestPosition(RowId row) const
{
    const std::vector<RowId> &rows = view();
    if (rows.empty())
        return -1;
    const std::size_t at = detail::lowerBound(store, order, rows, row);
    return int(std::min(at, rows.size() - 1));
}

void ClientDataSet::Impl::setPosition(int newPos)
{
    const int size = viewSize();
    // The empty case is split off because clamp() needs a lower bound no greater than the upper
    // one, and here they would be 0 and -1. While there are rows, bof and eof are left to the
    // caller.
    pos = size == 0 ? -1 : std::clamp(newPos, 0, size - 1);
    if (size == 0)
        bof = eof = true;
}

// Returns the first match in view order, or -1. An invalid value looks for the first null.
int ClientDataSet::Impl::findInView(int field, const QVariant &value)
{
    const std::vector<RowId> &rows = view();
    if (!value.isValid()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (store.isNull(rows[i], field))
                return int(i);
        }
        return -1;
    }
    switch (store.type(field)) {
    case FieldType::Integer: {
        const qint32 wanted = value.toInt();
        // The index knows all rows, including those a filter hides, so it can only answer for an
        // unfiltered view. Views of up to 64 rows are simply scanned.
        if (!filterActive && rows.size() > 64) {
            const auto [begin, end] = integerIndex(field).rowsWith(wanted);
            if (begin == end)
                return -1;
            // The first row in the range is the earliest arrival, so it is the first match in this
            // order too.
            if (order.isArrival())
                return positionInView(*begin);
            const std::vector<std::uint32_t> &position = ranks();
            // Under another order the first match is the one with the lowest rank: of matching
            // rows at places 8, 3 and 5, the result is 3.
            return int(position[*std::min_element(begin, end,
                                                  [&position](RowId a, RowId b) { return position[a] < position[b]; })]);
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The null test keeps a search for 0 from stopping at a row without a value.
            if (!store.isNull(rows[i], field) && store.intAt(rows[i], field) == wanted)
                return int(i);
        }
        return -1;
    }
    case FieldType::Float: {
        const double wanted = value.toDouble();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!store.isNull(rows[i], field) && store.floatAt(rows[i], field) == wanted)
                return int(i);
        }
        return -1;
    }
    case FieldType::Text: {
        const QString wanted = value.toString();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (store.value(rows[i], field).toString() == wanted && !store.isNull(rows[i], field))
                return int(i);
        }
        return -1;
    }
    }
    return -1;
}

// Drops the rows and everything derived from them, the change log included, because all of it
// refers to row ids. The order and filter definitions and the state stay.
void ClientDataSet::Impl::resetRows()
{
    store.clearRows();
    arrival.clear();
    sorted.clear();
    filteredRows.clear();
    valueIndexes.clear();
    rank.clear();
    rankValid = false;
    log.clear();
    pos = -1;
    bof = eof = true;
    buffer.clear();
    modified = false;
}

} // namespace cotacao::data
