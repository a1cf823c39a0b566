// Filter text and switch, index field names, named indexes, freezing the controls.
#include "DataSetImpl.h"

#include "data/Error.h"

#include <algorithm>

namespace cotacao::data {

using detail::RowId;

namespace {
const QString kDefaultOrder = QStringLiteral("DEFAULT_ORDER");

// An empty name counts as the default order, and case is ignored.
bool isDefaultOrder(const QString &name)
{
    return name.isEmpty() || name.compare(kDefaultOrder, Qt::CaseInsensitive) == 0;
}
} // namespace

// The text takes effect at once only on an open dataset with filtering on; otherwise it is stored
// unparsed, and setFiltered parses it when filtering is switched on while open.
void ClientDataSet::setFilter(const QString &text)
{
    if (d->state != DataSetState::Inactive && d->filtered) {
        d->checkBrowseMode();
        // Parsed first, so a bad text leaves the dataset as it was.
        d->filter = detail::parseFilter(text, [this](QStringView n) { return d->findField(n); });
        d->filterText = text;
        d->rebuildFilter();
        // The cursor goes back to the first row, since the old position means nothing in the new
        // view. bof is true, and eof too when no row matches.
        d->setPosition(0);
        d->bof = true;
        d->eof = d->viewSize() == 0;
        d->notifyReset();
        d->notifyCurrent();
        if (d->hasCurrent())
            d->fireAfterScroll();
        return;
    }
    d->filterText = text;
}

const QString &ClientDataSet::filter() const
{
    return d->filterText;
}

void ClientDataSet::setFiltered(bool on)
{
    if (d->filtered == on)
        return;
    if (d->state == DataSetState::Inactive) {
        d->filtered = on;
        return;
    }
    d->checkBrowseMode();
    // Parsed before the switch is set, so a text that cannot be parsed leaves filtering off.
    if (on)
        d->filter = detail::parseFilter(d->filterText, [this](QStringView n) { return d->findField(n); });
    d->filtered = on;
    d->rebuildFilter();
    d->setPosition(0);
    d->bof = true;
    d->eof = d->viewSize() == 0;
    d->notifyReset();
    d->notifyCurrent();
    if (d->hasCurrent())
        d->fireAfterScroll();
}

bool ClientDataSet::filtered() const
{
    return d->filtered;
}

// Applies a new order to an open dataset, keeping the current row where it can.
void ClientDataSet::Impl::reorder(detail::OrderSpec spec)
{
    // Taken by row id before the order changes, because the same position may then name another
    // row. For example, row 7 may move from position 2 to 0, and positionInView finds it there.
    const bool hadCurrent = hasCurrent();
    const RowId current = hadCurrent ? currentRow() : 0;
    order = std::move(spec);
    rebuildOrder();
    rebuildFilter();
    if (hadCurrent) {
        const int at = positionInView(current);
        setPosition(at >= 0 ? at : 0);
    } else {
        setPosition(0);
    }
    notifyReset();
    notifyCurrent();
}

void ClientDataSet::setIndexFieldNames(const QString &fieldNames)
{
    // Field names replace any named index; clearing them goes back to the arrival order.
    if (d->state == DataSetState::Inactive) {
        d->indexFieldNames = fieldNames.trimmed();
        d->indexName = kDefaultOrder;
        return;
    }
    d->checkBrowseMode();
    // Resolved before the settings are stored, so an error raised here leaves the old order in
    // force.
    detail::OrderSpec spec = d->resolveOrder(kDefaultOrder, fieldNames);
    d->indexFieldNames = fieldNames.trimmed();
    d->indexName = kDefaultOrder;
    d->reorder(std::move(spec));
}

QString ClientDataSet::indexFieldNames() const
{
    return d->indexFieldNames;
}

void ClientDataSet::addIndex(const QString &name, const QString &fields, unsigned options)
{
    if (name.trimmed().isEmpty())
        throw Error(QStringLiteral("An index needs a name"));
    if (isDefaultOrder(name) || std::any_of(d->indexDefs.begin(), d->indexDefs.end(), [&name](const IndexDef &def) {
            return def.name.compare(name, Qt::CaseInsensitive) == 0;
        }))
        throw Error(QStringLiteral("Index '%1' already exists").arg(name));
    // Empty parts are skipped, so ";;" counts as no field at all.
    if (fields.split(QLatin1Char(';'), Qt::SkipEmptyParts).isEmpty())
        throw Error(QStringLiteral("Index '%1' needs at least one field").arg(name));
    if (d->state != DataSetState::Inactive)
        d->checkBrowseMode();
    // Names can be checked only when a field list is there; without one, the index is stored as
    // given.
    if (!d->fields.isEmpty()) {
        for (const QString &part : fields.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            d->requireField(part.trimmed());
    }
    d->indexDefs.append(IndexDef{name, fields, options});
}

void ClientDataSet::deleteIndex(const QString &name)
{
    if (d->state != DataSetState::Inactive)
        d->checkBrowseMode();
    if (isDefaultOrder(name))
        throw Error(QStringLiteral("Cannot delete the default index"));
    const auto def = std::find_if(d->indexDefs.begin(), d->indexDefs.end(),
                                  [&name](const IndexDef &i) { return i.name.compare(name, Qt::CaseInsensitive) == 0; });
    if (def == d->indexDefs.end())
        throw Error(QStringLiteral("Index '%1' not found").arg(name));
    // Worked out before the erase, which leaves def invalid. Field names override a named index,
    // so with them set this index is not in use.
    const bool inUse = d->indexFieldNames.isEmpty() && d->indexName.compare(def->name, Qt::CaseInsensitive) == 0;
    d->indexDefs.erase(def);
    if (inUse) {
        d->indexName = kDefaultOrder;
        if (d->state != DataSetState::Inactive)
            d->reorder({});
    }
}

void ClientDataSet::setIndexName(const QString &name)
{
    QString chosen = kDefaultOrder;
    if (!isDefaultOrder(name)) {
        const auto def = std::find_if(d->indexDefs.begin(), d->indexDefs.end(), [&name](const IndexDef &i) {
            return i.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (def == d->indexDefs.end())
            throw Error(QStringLiteral("Index '%1' not found").arg(name));
        // Takes the spelling from the definition, so "byname" selects and reports "ByName".
        chosen = def->name;
    }
    if (d->state == DataSetState::Inactive) {
        d->indexName = chosen;
        d->indexFieldNames.clear();
        return;
    }
    d->checkBrowseMode();
    detail::OrderSpec spec = d->resolveOrder(chosen, {});
    d->indexName = chosen;
    d->indexFieldNames.clear();
    d->reorder(std::move(spec));
}

QString ClientDataSet::indexName() const
{
    // Empty while field names order the rows, so at most one of indexName and indexFieldNames has
    // a value.
    return d->indexFieldNames.isEmpty() ? d->indexName : QString();
}

QList<IndexDef> ClientDataSet::indexDefs() const
{
    QList<IndexDef> defs;
    // Made up here and not stored in the list, which is why addIndex and deleteIndex must refuse
    // the name.
    defs.append(IndexDef{kDefaultOrder, QString(), IndexNone});
    defs.append(d->indexDefs);
    return defs;
}

QStringList ClientDataSet::indexNames() const
{
    QStringList names;
    for (const IndexDef &def : indexDefs())
        names.append(def.name);
    return names;
}

void ClientDataSet::disableControls()
{
    // Calls nest: after two disables, the first enable lowers the count to 1 and stays silent.
    ++d->disableCount;
}

void ClientDataSet::enableControls()
{
    // A surplus call is ignored, so the count never drops below zero.
    if (d->disableCount == 0)
        return;
    // Events missed in between are not replayed; this one reset stands in for them.
    if (--d->disableCount == 0)
        d->notifyReset();
}

bool ClientDataSet::controlsDisabled() const
{
    return d->disableCount > 0;
}

void ClientDataSet::addObserver(DataSetObserver *observer)
{
    // A null or an observer already in the list is ignored, so nobody is told twice. The list
    // holds plain pointers and owns none: an observer must be removed before it is destroyed.
    if (observer && std::find(d->observers.begin(), d->observers.end(), observer) == d->observers.end())
        d->observers.push_back(observer);
}

void ClientDataSet::removeObserver(DataSetObserver *observer)
{
    std::erase(d->observers, observer);
}

} // namespace cotacao::data
