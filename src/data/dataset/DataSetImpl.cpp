#include "DataSetImpl.h"

#include "data/Error.h"
#include "data/Windows1252.h"

#include <QMap>

#include <algorithm>

namespace cotacao::data {

using detail::RowId;

ClientDataSet::Impl::Impl(ClientDataSet &owner, QString dataSetName)
    : q(owner)
    , name(std::move(dataSetName))
    , indexName(QStringLiteral("DEFAULT_ORDER"))
{
}

int ClientDataSet::Impl::findField(QStringView fieldName) const
{
    // Case folding keeps the length, so names of another length are passed over at once; the
    // name as declared, the usual case, needs no folding.
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QString &name = fields[i].name;
        if (name.size() == fieldName.size() && (name == fieldName || name.compare(fieldName, Qt::CaseInsensitive) == 0))
            return int(i);
    }
    return -1;
}

int ClientDataSet::Impl::requireField(const QString &fieldName) const
{
    const int index = findField(fieldName);
    if (index < 0)
        throw Error(QStringLiteral("Field '%1' not found").arg(fieldName));
    return index;
}

int ClientDataSet::Impl::requireFieldIndex(int index) const
{
    if (index < 0 || index >= fields.size())
        throw Error(QStringLiteral("Field index %1 out of range").arg(index));
    return index;
}

void ClientDataSet::Impl::requireActive() const
{
    if (state == DataSetState::Inactive)
        throw Error(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void ClientDataSet::Impl::requireNotApplying() const
{
    if (applyingDepth > 0)
        throw Error(QStringLiteral("Cannot change the dataset while its changes are being applied"));
}

void ClientDataSet::Impl::checkBrowseMode()
{
    if (state != DataSetState::Edit && state != DataSetState::Insert)
        return;
    if (modified)
        q.post();
    else
        q.cancel();
}

QVariantList ClientDataSet::Impl::rowValues(RowId row) const
{
    QVariantList values;
    values.reserve(fields.size());
    for (int f = 0; f < int(fields.size()); ++f)
        values.append(store.value(row, f));
    return values;
}

void ClientDataSet::Impl::writeRow(RowId row, const QVariantList &values, bool includeCalculated)
{
    for (int f = 0; f < int(fields.size()) && f < int(values.size()); ++f) {
        if (includeCalculated || fields.at(f).kind != FieldKind::Calculated)
            store.setValue(row, f, values[f]);
    }
}

void ClientDataSet::Impl::writeNewRow(RowId row)
{
    for (int f = 0; f < int(fields.size()) && f < int(buffer.size()); ++f) {
        if (buffer.at(f).isValid() && fields.at(f).kind != FieldKind::Calculated)
            storeBufferValue(row, f);
    }
}

void ClientDataSet::Impl::storeBufferValue(RowId row, int field)
{
    const QVariant &value = buffer.at(field);
    if (isBufferText(value))
        store.setBytes(row, field, bufferTextBytes(value));
    else
        store.setValue(row, field, value);
}

QVariant ClientDataSet::Impl::bufferText(QByteArrayView bytes)
{
    const detail::BufferText text{std::uint32_t(bufferBytes.size()), std::uint32_t(bytes.size())};
    bufferBytes.append(bytes.data(), std::size_t(bytes.size()));
    return QVariant::fromValue(text);
}

bool ClientDataSet::Impl::isBufferText(const QVariant &value)
{
    return value.typeId() == qMetaTypeId<detail::BufferText>();
}

QByteArrayView ClientDataSet::Impl::bufferTextBytes(const QVariant &value) const
{
    const auto *text = static_cast<const detail::BufferText *>(value.constData());
    return QByteArrayView(bufferBytes.data() + text->offset, text->length);
}

QVariant ClientDataSet::Impl::bufferValue(int field) const
{
    if (field < 0 || field >= buffer.size())
        return {};
    const QVariant &value = buffer.at(field);
    if (isBufferText(value))
        return QVariant(windows1252::decode(bufferTextBytes(value)));
    return value;
}

void ClientDataSet::Impl::assignBuffer(int field, QVariant &&value)
{
    if (state == DataSetState::Browse)
        q.edit();
    buffer[field] = std::move(value);
    touched[std::size_t(field)] = 1;
    modified = true;
    notifyRow(q.currentViewRow());
}

bool ClientDataSet::Impl::storedRowAt(int viewRow, RowId &row) const
{
    const bool editing = state == DataSetState::Edit || state == DataSetState::Insert;
    if (viewRow < 0 || viewRow >= viewSize() || (editing && viewRow == q.currentViewRow()))
        return false;
    row = view()[std::size_t(viewRow)];
    return true;
}

void ClientDataSet::Impl::calculate(RowId row)
{
    if (!q.onCalcFields)
        return;
    const bool anyCalculated = std::any_of(fields.begin(), fields.end(),
                                           [](const FieldDef &f) { return f.kind == FieldKind::Calculated; });
    if (!anyCalculated)
        return;
    for (int f = 0; f < int(fields.size()); ++f) {
        if (fields.at(f).kind == FieldKind::Calculated)
            store.setValue(row, f, QVariant());
    }
    struct Restore
    {
        Impl &d;
        bool calculating;
        RowId row;
        ~Restore()
        {
            d.calculating = calculating;
            d.calcRow = row;
        }
    } restore{*this, calculating, calcRow};
    calculating = true;
    calcRow = row;
    const Handler handler = q.onCalcFields;
    handler(q);
}

void ClientDataSet::Impl::calculateAll()
{
    const bool anyCalculated = std::any_of(fields.begin(), fields.end(),
                                           [](const FieldDef &f) { return f.kind == FieldKind::Calculated; });
    if (!q.onCalcFields || !anyCalculated)
        return;
    for (const RowId row : arrival)
        calculate(row);
}

QVariant ClientDataSet::Impl::currentValue(int field) const
{
    if (calculating)
        return store.value(calcRow, field);
    if (state == DataSetState::Edit || state == DataSetState::Insert)
        return editValue(field);
    if (!hasCurrent())
        return {};
    return store.value(currentRow(), field);
}

bool ClientDataSet::Impl::currentIsNull(int field) const
{
    if (calculating)
        return store.isNull(calcRow, field);
    if (state == DataSetState::Edit || state == DataSetState::Insert)
        return editValueIsNull(field);
    if (!hasCurrent())
        return true;
    return store.isNull(currentRow(), field);
}

void ClientDataSet::Impl::startBuffer()
{
    // Cleared and refilled, the list keeps its storage from one row to the next.
    buffer.clear();
    buffer.resize(fields.size());
    touched.assign(std::size_t(fields.size()), 0);
    bufferBytes.clear();
}

QVariant ClientDataSet::Impl::editValue(int field) const
{
    return inBuffer(field) ? bufferValue(field) : store.value(editRow, field);
}

bool ClientDataSet::Impl::editValueIsNull(int field) const
{
    if (!inBuffer(field))
        return store.isNull(editRow, field);
    return field >= buffer.size() || !buffer.at(field).isValid();
}

ChangeTable ClientDataSet::Impl::changeTable() const
{
    // Name -> field, in a map's order and with the last field of a name kept, as the change's
    // own maps would hold them.
    QMap<QString, int> keyFields;
    QMap<QString, int> valueFields;
    for (int f = 0; f < int(fields.size()); ++f) {
        const FieldDef &field = fields[f];
        if (field.kind != FieldKind::Data)
            continue;
        if (field.providerFlags & InWhere)
            keyFields.insert(field.name, f);
        if (field.providerFlags & InUpdate)
            valueFields.insert(field.name, f);
    }
    ChangeTable table;
    table.keyColumns = keyFields.keys();
    table.valueColumns = valueFields.keys();
    const QList<int> keyIndexes = keyFields.values();
    const QList<int> valueIndexes = valueFields.values();
    const std::vector<detail::LogEntry> &entries = log.entries();
    table.kinds.reserve(qsizetype(entries.size()));
    table.keys.reserve(qsizetype(entries.size()) * keyIndexes.size());
    table.values.reserve(qsizetype(entries.size()) * valueIndexes.size());
    for (const detail::LogEntry &entry : entries) {
        table.kinds.append(entry.kind);
        for (const int f : keyIndexes)
            table.keys.append(entry.kind == Change::Kind::Insert ? store.value(entry.row, f) : entry.original.value(f));
        for (const int f : valueIndexes)
            table.values.append(entry.kind == Change::Kind::Delete ? QVariant() : store.value(entry.row, f));
    }
    return table;
}

void ClientDataSet::Impl::notifyReset()
{
    if (silent())
        return;
    const std::vector<DataSetObserver *> copy = observers;
    for (DataSetObserver *observer : copy)
        observer->reset();
}

void ClientDataSet::Impl::notifyRow(int viewRow)
{
    if (silent() || viewRow < 0)
        return;
    const std::vector<DataSetObserver *> copy = observers;
    for (DataSetObserver *observer : copy)
        observer->rowChanged(viewRow);
}

void ClientDataSet::Impl::notifyCurrent()
{
    if (silent())
        return;
    const int row = q.currentViewRow();
    const std::vector<DataSetObserver *> copy = observers;
    for (DataSetObserver *observer : copy)
        observer->currentChanged(row);
}

void ClientDataSet::Impl::notifyState()
{
    if (silent())
        return;
    const std::vector<DataSetObserver *> copy = observers;
    for (DataSetObserver *observer : copy)
        observer->stateChanged(state);
}

void ClientDataSet::Impl::fireAfterScroll()
{
    if (!silent())
        fire(q.afterScroll);
}

void ClientDataSet::Impl::fire(const Handler &handler)
{
    if (!handler)
        return;
    // A copy, so a handler may replace itself while it runs.
    const Handler call = handler;
    call(q);
}

} // namespace cotacao::data
