/*
 * Holds the working parts that the public dataset methods share: field lookup, state guards, the
 * edit buffer, calculated fields, the change table for the provider and the calls to observers and
 * handlers. An assignment goes into the typed buffer first and reaches the row store later,
 * through storeBufferValue or writeNewRow. Reads choose their source by state: the row being
 * calculated, then the buffer, then the stored row. startBuffer must size the buffer before a
 * value is assigned. Notifications and the scroll event are held back while the controls are
 * disabled.
 */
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

// The first field that matches wins, and -1 means none.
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

// applyUpdates raises the depth around the provider call, so a method that starts with this guard
// cannot alter the log while it is being sent.
void ClientDataSet::Impl::requireNotApplying() const
{
    if (applyingDepth > 0)
        throw Error(QStringLiteral("Cannot change the dataset while its changes are being applied"));
}

// The reordering and filtering methods call it first, so that no edit is open when the view is
// rebuilt.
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

// Stops at the shorter of the two lists, so fields without a value keep what they hold.
// cancelUpdates passes false for includeCalculated and then runs calculate, so those fields are
// worked out afresh.
void ClientDataSet::Impl::writeRow(RowId row, const QVariantList &values, bool includeCalculated)
{
    for (int f = 0; f < int(fields.size()) && f < int(values.size()); ++f) {
        if (includeCalculated || fields.at(f).kind != FieldKind::Calculated)
            store.setValue(row, f, values[f]);
    }
}

// Counts on the row being null throughout, so a null in the buffer needs no write; on a row with
// values it would leave the old one standing.
void ClientDataSet::Impl::writeNewRow(RowId row)
{
    for (int f = 0; f < int(fields.size()) && f < int(buffer.size()); ++f) {
        if (buffer[std::size_t(f)].kind != detail::BufferValue::Kind::Null && fields.at(f).kind != FieldKind::Calculated)
            storeBufferValue(row, f);
    }
}

void ClientDataSet::Impl::storeBufferValue(RowId row, int field)
{
    using Kind = detail::BufferValue::Kind;
    const detail::BufferValue &value = buffer[std::size_t(field)];
    const FieldType type = store.type(field);
    // When kind and field type agree, the value goes across without a QVariant, and a text keeps
    // its bytes. Other pairs, such as an integer for a Float field, and nulls take the general
    // path.
    if (value.kind == Kind::Integer && type == FieldType::Integer)
        store.setInteger(row, field, value.integer);
    else if (value.kind == Kind::Float && type == FieldType::Float)
        store.setFloat(row, field, value.number);
    else if (value.kind == Kind::Text && type == FieldType::Text)
        store.setBytes(row, field, bufferTextBytes(value));
    else
        store.setValue(row, field, bufferValue(field));
}

// Appends and never reuses space: "ab" and then "cde" get offsets 0 and 2. Offsets are kept, not
// pointers, because the string may move as it grows. A replaced text leaves its bytes behind until
// startBuffer clears them.
detail::BufferValue ClientDataSet::Impl::bufferText(QByteArrayView bytes)
{
    detail::BufferValue text;
    text.kind = detail::BufferValue::Kind::Text;
    text.offset = std::uint32_t(bufferBytes.size());
    text.length = std::uint32_t(bytes.size());
    bufferBytes.append(bytes.data(), std::size_t(bytes.size()));
    return text;
}

QByteArrayView ClientDataSet::Impl::bufferTextBytes(const detail::BufferValue &value) const
{
    // The view points into bufferBytes, so it must be used before more text is added or the buffer
    // is restarted.
    return QByteArrayView(bufferBytes.data() + value.offset, value.length);
}

QVariant ClientDataSet::Impl::bufferValue(int field) const
{
    using Kind = detail::BufferValue::Kind;
    if (field < 0 || std::size_t(field) >= buffer.size())
        return {};
    const detail::BufferValue &value = buffer[std::size_t(field)];
    switch (value.kind) {
    case Kind::Null:
        return {};
    case Kind::Integer:
        return QVariant(int(value.integer));
    case Kind::Float:
        return QVariant(value.number);
    case Kind::Text:
        return QVariant(windows1252::decode(bufferTextBytes(value)));
    }
    return {};
}

void ClientDataSet::Impl::assignBuffer(int field, const QVariant &normalized)
{
    // A normalized value is null, an int, a double or a text of the code page's characters,
    // whose bytes give it back exactly.
    detail::BufferValue value;
    switch (normalized.typeId()) {
    case QMetaType::UnknownType:
        break;
    case QMetaType::Int:
        value.kind = detail::BufferValue::Kind::Integer;
        value.integer = *static_cast<const int *>(normalized.constData());
        break;
    case QMetaType::Double:
        value.kind = detail::BufferValue::Kind::Float;
        value.number = *static_cast<const double *>(normalized.constData());
        break;
    default: {
        const QString text = normalized.toString();
        // An empty text is kept as null: value still has its default kind.
        if (text.isEmpty())
            break;
        // Edit started first: it empties the byte store.
        if (state == DataSetState::Browse)
            q.edit();
        value = bufferText(windows1252::encode(text));
        break;
    }
    }
    assignBuffer(field, value);
}

void ClientDataSet::Impl::assignBuffer(int field, const detail::BufferValue &value)
{
    // edit() has to come first, since the next lines need a buffer in place for this row, and a
    // later start would wipe the value.
    if (state == DataSetState::Browse)
        q.edit();
    buffer[std::size_t(field)] = value;
    // Without this mark, editValue would go on reading the old value from the row during an edit.
    touched[std::size_t(field)] = 1;
    modified = true;
    if (!silent())
        notifyRow(q.currentViewRow());
}

bool ClientDataSet::Impl::storedRowAt(int viewRow, RowId &row) const
{
    // The row being inserted comes after the view; the one being edited is the current one.
    const std::vector<RowId> &rows = view();
    // The row under edit is refused because its new values are in the buffer, and the store alone
    // would give the old ones.
    if (viewRow < 0 || std::size_t(viewRow) >= rows.size() || (state == DataSetState::Edit && viewRow == pos))
        return false;
    row = rows[std::size_t(viewRow)];
    return true;
}

bool ClientDataSet::Impl::hasCalculatedFields() const
{
    return std::any_of(fields.begin(), fields.end(), [](const FieldDef &f) { return f.kind == FieldKind::Calculated; });
}

void ClientDataSet::Impl::calculate(RowId row)
{
    if (!q.onCalcFields || !hasCalculatedFields())
        return;
    // A copy: the handler may replace itself while it runs.
    const Handler handler = q.onCalcFields;
    calculateWith(handler, row);
}

void ClientDataSet::Impl::calculateAll()
{
    if (!q.onCalcFields || !hasCalculatedFields())
        return;
    const Handler handler = q.onCalcFields; // copied once for all the rows, not once per row
    // Goes through arrival, not the view, so rows hidden by the filter are calculated too.
    for (const RowId row : arrival)
        calculateWith(handler, row);
}

void ClientDataSet::Impl::calculateWith(const Handler &handler, RowId row)
{
    // Cleared first, so a field that the handler leaves alone ends up null, not with its former
    // result.
    for (int f = 0; f < int(fields.size()); ++f) {
        if (fields.at(f).kind == FieldKind::Calculated)
            store.setValue(row, f, QVariant());
    }
    struct Restore
    {
        Impl &d;
        bool calculating;
        RowId row;
        // Runs whether the handler returns or throws, and puts back the outer row when one
        // calculation starts inside another.
        ~Restore()
        {
            d.calculating = calculating;
            d.calcRow = row;
        }
    } restore{*this, calculating, calcRow};
    // From here on, currentValue and currentIsNull read this row, whatever the cursor or the edit
    // state.
    calculating = true;
    calcRow = row;
    handler(q);
}

QVariant ClientDataSet::Impl::currentValue(int field) const
{
    // Tested before the state, so a handler sees the row being calculated even with an edit open.
    if (calculating)
        return store.value(calcRow, field);
    if (state == DataSetState::Edit || state == DataSetState::Insert)
        return editValue(field);
    if (!hasCurrent())
        return {};
    return store.value(currentRow(), field);
}

// Must test the same sources in the same order as currentValue, or the two would disagree.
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
    buffer.assign(std::size_t(fields.size()), detail::BufferValue{});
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
    return std::size_t(field) >= buffer.size() || buffer[std::size_t(field)].kind == detail::BufferValue::Kind::Null;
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
    // QMap gives keys and values in the same name order, so column i of keyColumns belongs to
    // entry i of keyIndexes.
    table.keyColumns = keyFields.keys();
    table.valueColumns = valueFields.keys();
    const QList<int> keyIndexes = keyFields.values();
    const QList<int> valueIndexes = valueFields.values();
    const std::vector<detail::LogEntry> &entries = log.entries();
    table.kinds.reserve(qsizetype(entries.size()));
    table.keys.reserve(qsizetype(entries.size()) * keyIndexes.size());
    table.values.reserve(qsizetype(entries.size()) * valueIndexes.size());
    // The cells are laid flat, entry after entry: with 2 key columns, the keys of the third entry
    // sit at 4 and 5. Each entry must therefore add one cell per column, which is why a deletion
    // adds null values.
    for (const detail::LogEntry &entry : entries) {
        table.kinds.append(entry.kind);
        // An insert has no original values, so its key comes from the row as it stands now.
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
    // An observer may add or remove itself during the call; looping over a copy keeps the
    // iterators valid.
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
    // Read once before the loop, so each observer is told the same row even if one of them moves
    // the cursor.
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
