// Fields, provider binding and the dataset's lifecycle. Rows, views and apply live in dataset/.
#include "ClientDataSet.h"

#include "Error.h"
#include "dataset/DataSetImpl.h"
#include "dataset/FieldValue.h"

#include <algorithm>

namespace cotacao::data {

using detail::RowId;

ClientDataSet::ClientDataSet(QString name)
    : d(std::make_unique<Impl>(*this, std::move(name)))
{
}

// Defaulted here, where Impl is a complete type, as deleting it through the unique_ptr requires.
ClientDataSet::~ClientDataSet() = default;

const QString &ClientDataSet::name() const
{
    return d->name;
}

// Fields can only be declared while the dataset is closed, since the row store is laid out from
// them on opening. Names are compared without case, so "Nome" and "NOME" count as duplicates.
void ClientDataSet::addField(const FieldDef &def)
{
    if (d->state != DataSetState::Inactive)
        throw Error(QStringLiteral("Cannot perform this operation on an open dataset"));
    if (def.name.trimmed().isEmpty())
        throw Error(QStringLiteral("A field needs a name"));
    const bool duplicate = std::any_of(d->declaredFields.begin(), d->declaredFields.end(), [&def](const FieldDef &f) {
        return f.name.compare(def.name, Qt::CaseInsensitive) == 0;
    });
    if (duplicate)
        throw Error(QStringLiteral("Duplicate field name '%1'").arg(def.name));
    d->declaredFields.append(def);
    // While closed, the active list mirrors the declarations, so fields() and the lookups work
    // before opening.
    d->fields = d->declaredFields;
}

void ClientDataSet::clearFields()
{
    if (d->state != DataSetState::Inactive)
        throw Error(QStringLiteral("Cannot perform this operation on an open dataset"));
    d->declaredFields.clear();
    d->fields.clear();
}

const QList<FieldDef> &ClientDataSet::fields() const
{
    return d->fields;
}

int ClientDataSet::fieldIndex(const QString &name) const
{
    return d->findField(name);
}

const FieldDef &ClientDataSet::field(const QString &name) const
{
    return d->fields[d->requireField(name)];
}

// Nothing is requested here and a null provider is accepted; open() throws if there is still none
// by then.
void ClientDataSet::setProvider(DataProvider *provider, const QString &providerName)
{
    d->provider = provider;
    d->providerName = providerName;
}

DataProvider *ClientDataSet::provider() const
{
    return d->provider;
}

const QString &ClientDataSet::providerName() const
{
    return d->providerName;
}

void ClientDataSet::setCommandText(const QString &text)
{
    d->commandText = text;
}

const QString &ClientDataSet::commandText() const
{
    return d->commandText;
}

// QVariantMap keys are case-sensitive, so the map is scanned instead of looked up. Setting "cod"
// and then "COD" changes one entry, which keeps the spelling "cod".
void ClientDataSet::setParam(const QString &name, const QVariant &value)
{
    for (auto it = d->params.begin(); it != d->params.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            it.value() = value;
            return;
        }
    }
    d->params.insert(name, value);
}

QVariant ClientDataSet::param(const QString &name) const
{
    for (auto it = d->params.cbegin(); it != d->params.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    // An unknown name gives an invalid QVariant, not an error.
    return {};
}

const QVariantMap &ClientDataSet::params() const
{
    return d->params;
}

namespace {

// Column of the packet for each field of the dataset (-1: the packet has none).
QList<int> mapColumns(const QList<FieldDef> &fields, const QList<FieldDef> &columns)
{
    QList<int> map;
    map.reserve(fields.size());
    for (const FieldDef &field : fields) {
        int found = -1;
        // A calculated field stays at -1 even if the packet has a column of that name, so packet
        // data never fills it.
        if (field.kind != FieldKind::Calculated) {
            for (qsizetype c = 0; c < columns.size(); ++c) {
                if (columns[c].name.compare(field.name, Qt::CaseInsensitive) == 0) {
                    found = int(c);
                    break;
                }
            }
        }
        map.append(found);
    }
    return map;
}

// True only for an exact match of field type and variant type. A 64-bit integer or an invalid
// variant for an Integer field is therefore normalized first.
bool storesAsIs(const FieldDef &field, const QVariant &value)
{
    return (field.type == FieldType::Integer && value.typeId() == QMetaType::Int)
        || (field.type == FieldType::Float && value.typeId() == QMetaType::Double);
}

// Text bytes each column will need, so its buffer is allocated once.
void reserveText(detail::RowStore &store, const QList<FieldDef> &fields, const QList<int> &columns,
                 const QList<QVariantList> &rows)
{
    for (int f = 0; f < int(fields.size()); ++f) {
        if (fields[f].type != FieldType::Text || columns[f] < 0)
            continue;
        std::size_t bytes = 0;
        for (const QVariantList &values : rows) {
            if (columns[f] < values.size() && values[columns[f]].typeId() == QMetaType::QString) {
                const qsizetype length = values[columns[f]].toString().size();
                // Lengths are capped at the field size, and a size of 0 means no cap: with size
                // 20, texts of 5 and 30 characters add 5 + 20 = 25.
                bytes += std::size_t(fields[f].size > 0 ? std::min<qsizetype>(length, fields[f].size) : length);
            }
        }
        store.reserveText(f, bytes);
    }
}

// One value of the packet into its field, converted as an assignment would.
void storeValue(detail::RowStore &store, RowId row, int f, const FieldDef &field, const QVariant &value)
{
    // The first two branches skip normalizeValue for the common types. Text is passed with the
    // field size as its limit.
    if (storesAsIs(field, value))
        store.setValue(row, f, value);
    else if (field.type == FieldType::Text && value.typeId() == QMetaType::QString)
        store.setText(row, f, value.toString(), field.size);
    else
        store.setValue(row, f, detail::normalizeValue(field, value));
}

void loadRows(detail::RowStore &store, std::vector<RowId> &arrival, const QList<FieldDef> &fields,
              const QList<int> &columns, const QList<QVariantList> &rows)
{
    store.reserve(std::size_t(rows.size()));
    arrival.reserve(std::size_t(rows.size()));
    reserveText(store, fields, columns, rows);
    for (const QVariantList &values : rows) {
        const RowId row = store.addRow();
        for (int f = 0; f < int(fields.size()); ++f) {
            const int column = columns[f];
            // A row may be shorter than the column list; the fields beyond its end are simply not
            // set.
            if (column >= 0 && column < values.size())
                storeValue(store, row, f, fields[f], values[column]);
        }
        arrival.push_back(row);
    }
}

// The rows column by column into a store just reset: a column of the field's type is taken over
// whole, any other converted value by value as loadRows does.
void loadColumns(detail::RowStore &store, std::vector<RowId> &arrival, const QList<FieldDef> &fields,
                 const QList<int> &columns, PacketColumns &packet)
{
    store.addRows(packet.rowCount);
    // Row ids are taken to be 0 to rowCount - 1, which is why the store has to be freshly reset
    // before this call.
    arrival.resize(packet.rowCount);
    for (std::size_t r = 0; r < packet.rowCount; ++r)
        arrival[r] = RowId(r);
    for (int f = 0; f < int(fields.size()); ++f) {
        const int column = columns[f];
        if (column < 0 || std::size_t(column) >= packet.columns.size())
            continue;
        PacketColumn &source = packet.columns[std::size_t(column)];
        // Checked before the column is moved or read, so one that does not fit the row count stops
        // the opening; open() then rolls back.
        if (!source.isWellFormed(packet.rowCount))
            throw Error(QStringLiteral("Invalid data packet"));
        const FieldDef &field = fields[f];
        if (source.type == field.type) {
            // The column is moved out of the packet, which is why the packet is taken by non-const
            // reference. Only text fields pass a size limit.
            store.adoptColumn(f, std::move(source), field.type == FieldType::Text ? field.size : 0);
            continue;
        }
        for (std::size_t r = 0; r < packet.rowCount; ++r)
            storeValue(store, RowId(r), f, field, source.value(r));
    }
}

} // namespace

void ClientDataSet::open()
{
    // Opening an open dataset does nothing, so fetching fresh rows takes a close() first.
    if (d->state != DataSetState::Inactive)
        return;
    if (!d->provider)
        throw Error(QStringLiteral("Missing data provider or data packet"));
    // Fetched before any state changes: if the provider throws, the dataset is still closed and as
    // it was.
    DataPacket packet = d->provider->getRecordsByColumn(d->providerName, d->commandText, d->params);

    // Declared fields win over those of the packet. Without declarations the packet's fields
    // apply, but only until close() puts the empty declaration list back.
    d->fields = d->declaredFields.isEmpty() ? packet.fields : d->declaredFields;
    d->store.reset(d->fields);
    d->resetRows();
    try {
        const QList<int> columns = mapColumns(d->fields, packet.fields);
        if (packet.columns)
            loadColumns(d->store, d->arrival, d->fields, columns, *packet.columns);
        else
            loadRows(d->store, d->arrival, d->fields, columns, packet.rows);
        d->state = DataSetState::Browse;
        // The order and the filter are resolved only now because both look up names in the field
        // list chosen above.
        d->order = d->resolveOrder(d->indexName, d->indexFieldNames);
        d->rebuildOrder();
        if (d->filtered)
            d->filter = detail::parseFilter(d->filterText, [this](QStringView n) { return d->findField(n); });
        d->rebuildFilter();
    } catch (...) {
        // A failure in loading, ordering or filtering puts the dataset back to closed with its
        // declared fields, then passes the error on.
        d->state = DataSetState::Inactive;
        d->resetRows();
        d->filterActive = false;
        d->order = {};
        d->fields = d->declaredFields;
        throw;
    }
    d->setPosition(0);
    d->bof = true;
    // Depends on the view, so a filter that hides all rows leaves the dataset at its end although
    // the store has rows.
    d->eof = d->viewSize() == 0;
    // Calculated fields are filled before the notifications, so listeners that read the rows find
    // the values in place.
    d->calculateAll();
    d->notifyReset();
    d->notifyState();
    d->notifyCurrent();
    if (d->hasCurrent())
        d->fireAfterScroll();
}

void ClientDataSet::close()
{
    if (d->state == DataSetState::Inactive)
        return;
    // Comes before any change, so a close that is turned down here leaves the dataset open and
    // intact.
    d->requireNotApplying();
    d->state = DataSetState::Inactive;
    d->resetRows();
    d->filterActive = false;
    d->order = {};
    d->fields = d->declaredFields;
    d->store.reset(d->fields);
    d->notifyReset();
    d->notifyState();
}

void ClientDataSet::createDataSet()
{
    if (d->declaredFields.isEmpty())
        throw Error(QStringLiteral("Cannot create a dataset without field definitions"));
    // Drops the rows of an open dataset; on a closed one it returns at once without notifying.
    close();
    d->fields = d->declaredFields;
    d->store.reset(d->fields);
    d->resetRows();
    d->state = DataSetState::Browse;
    try {
        d->order = d->resolveOrder(d->indexName, d->indexFieldNames);
        if (d->filtered)
            d->filter = detail::parseFilter(d->filterText, [this](QStringView n) { return d->findField(n); });
        d->rebuildOrder();
        d->rebuildFilter();
    } catch (...) {
        // An index or filter that does not fit the fields leaves the dataset closed, and no reset
        // is announced for the failed creation.
        d->state = DataSetState::Inactive;
        d->order = {};
        d->filterActive = false;
        throw;
    }
    d->notifyReset();
    d->notifyState();
    d->notifyCurrent();
}

// Removes the rows but keeps the dataset open with its present fields, order and filter, unlike
// close(), which also drops the order and returns to the declared fields.
void ClientDataSet::emptyDataSet()
{
    d->requireActive();
    d->requireNotApplying();
    d->resetRows();
    d->state = DataSetState::Browse;
    d->store.reset(d->fields);
    // The order and the filter view are rebuilt over the empty store before listeners are told, so
    // none of them sees positions of removed rows.
    d->rebuildOrder();
    d->rebuildFilter();
    d->notifyReset();
    d->notifyState();
    d->notifyCurrent();
}

bool ClientDataSet::isActive() const
{
    return d->state != DataSetState::Inactive;
}

DataSetState ClientDataSet::state() const
{
    return d->state;
}

} // namespace cotacao::data
