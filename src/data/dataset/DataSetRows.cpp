// The row state machine (browse, edit, insert), navigation and the values of the current row.
#include "DataSetImpl.h"

#include "FieldValue.h"

#include "data/Error.h"

#include <QVarLengthArray>

namespace cotacao::data {

using detail::RowId;

namespace {

Error notEditing()
{
    return Error(QStringLiteral("Dataset not in edit or insert mode"));
}

} // namespace

// No row reaches the store here: the new row lives only in the buffer until post() writes it, and
// the state alone makes it count as the current one.
void ClientDataSet::append()
{
    d->requireActive();
    d->checkBrowseMode();
    // cancel() goes back to this position. It is -1 when the view had no rows.
    d->posBeforeInsert = d->pos;
    d->state = DataSetState::Insert;
    d->startBuffer();
    d->modified = false;
    d->bof = d->eof = false;
    d->notifyReset();
    d->notifyState();
    d->notifyCurrent();
    d->fireAfterScroll();
}

// A second call during an edit or insert returns at once, so startBuffer() doesn't run again over
// values already set. On an empty view there is nothing to edit and the call becomes an append().
void ClientDataSet::edit()
{
    d->requireActive();
    if (d->state == DataSetState::Edit || d->state == DataSetState::Insert)
        return;
    if (!d->hasCurrent()) {
        append();
        return;
    }
    // post() finds the row by this id and not by the cursor position.
    d->editRow = d->currentRow();
    d->state = DataSetState::Edit;
    d->startBuffer();
    d->modified = false;
    d->notifyState();
}

// Writes the buffer to a new row or to the edited one, puts that row in its place in the views and
// moves the cursor to it. The checks all come before the first write to the store, so a throw from
// them leaves the state and the entered values as they were and the user can go on editing.
void ClientDataSet::post()
{
    if (d->state != DataSetState::Edit && d->state != DataSetState::Insert)
        throw notEditing();
    d->requireNotApplying();
    d->fire(beforePost);
    if (d->state != DataSetState::Edit && d->state != DataSetState::Insert)
        return; // the handler ended the edit itself
    for (int f = 0; f < int(d->fields.size()); ++f) {
        const FieldDef &field = d->fields.at(f);
        // Calculated fields are exempt because setFieldValue() refuses them outside a calculation,
        // so no one could fill them in.
        if (field.required && field.kind != FieldKind::Calculated && d->editValueIsNull(f))
            throw Error(QStringLiteral("Field '%1' must have a value").arg(field.name));
    }

    bool rowsMoved = false; // the view gained, lost or reordered rows
    RowId row = 0;
    if (d->state == DataSetState::Insert) {
        row = d->store.addRow();
        // The values must be stored before addToViews(), which compares stored values to find the
        // row's place and to test the filter.
        d->writeNewRow(row);
        d->addToViews(row);
        d->invalidateIndexes();
        if (d->logChanges)
            d->log.recordInsert(row);
        rowsMoved = true;
    } else {
        row = d->editRow;
        QVarLengthArray<int, 32> changed;
        bool dataChanged = false;
        for (int f = 0; f < int(d->fields.size()); ++f) {
            // A value not set since edit() is the row's own; a Calculated field is never set.
            if (!d->touched[std::size_t(f)] || d->fields.at(f).kind == FieldKind::Calculated)
                continue;
            // Setting a field to the value it already has is no change: with 5 stored and 5 set
            // again, the field stays out of the list, so it causes no log entry and no move in the
            // views.
            if (!detail::sameValue(d->store.value(row, f), d->bufferValue(f))) {
                changed.push_back(f);
                dataChanged = dataChanged || d->fields.at(f).kind == FieldKind::Data;
            }
        }
        if (!changed.empty()) {
            // Values that only live on the client are never sent, so they are not logged.
            if (dataChanged && (d->logChanges || d->log.find(row)))
                d->log.recordModify(row, d->rowValues(row));
            // Only a field used by the order or by an active filter can change where the row
            // stands. With an order on field 2 and a filter on field 0, a change to field 1 leaves
            // the views alone.
            bool affectsViews = false;
            for (const int f : changed) {
                affectsViews = affectsViews || d->order.uses(f);
                for (const detail::FilterTerm &term : d->filter.terms)
                    affectsViews = affectsViews || (d->filterActive && term.field == f);
            }
            // The row has to leave while it still holds its old values, because the search for it
            // follows the sort order. With keys 1, 5, 9, changing 5 to 20 first would break the
            // order the search depends on; taken out, changed and put back, the row lands after 9.
            if (affectsViews)
                d->removeFromViews(row);
            for (const int f : changed) {
                d->storeBufferValue(row, f);
                // The other fields keep their indexes, since the same rows still hold the same
                // values there.
                d->invalidateIndex(f);
            }
            if (affectsViews) {
                d->addToViews(row);
                rowsMoved = true;
            }
        }
    }
    d->state = DataSetState::Browse;
    d->buffer.clear();
    d->modified = false;
    // Runs after the new values are stored, so that the calculated fields follow from the posted
    // row.
    d->calculate(row);
    const int at = d->positionInView(row);
    if (at >= 0) {
        d->pos = at;
    } else {
        // The posted row does not pass the filter: the cursor stays where the row would be.
        rowsMoved = true;
        // On an empty view nearestPosition() gives -1, and setPosition() then leaves no current
        // row and sets both bof and eof.
        d->setPosition(d->nearestPosition(row));
    }
    // If no row moved, the cursor is still on the edited row and telling listeners about that one
    // row is enough.
    if (rowsMoved)
        d->notifyReset();
    else
        d->notifyRow(d->pos);
    d->notifyState();
    d->notifyCurrent();
    d->fire(afterPost);
}

// An edit leaves the cursor where it was, so only the row and the state are announced. An insert
// also has to bring back the earlier position and report the current row again. In any other state
// the call does nothing.
void ClientDataSet::cancel()
{
    if (d->state == DataSetState::Edit) {
        d->state = DataSetState::Browse;
        d->buffer.clear();
        d->modified = false;
        d->notifyRow(d->pos);
        d->notifyState();
        return;
    }
    if (d->state != DataSetState::Insert)
        return;
    d->state = DataSetState::Browse;
    d->buffer.clear();
    d->modified = false;
    // A saved -1 becomes 0, which setPosition() turns back into -1 while the view is still empty.
    d->setPosition(d->posBeforeInsert < 0 ? 0 : d->posBeforeInsert);
    d->notifyReset();
    d->notifyState();
    d->notifyCurrent();
    d->fireAfterScroll();
}

// An insert not yet posted has no stored row, so removing it is just a cancel. An edit is
// cancelled first and then the stored row goes.
void ClientDataSet::remove()
{
    d->requireActive();
    if (d->state == DataSetState::Insert) {
        cancel();
        return;
    }
    d->requireNotApplying();
    if (d->state == DataSetState::Edit)
        cancel();
    if (!d->hasCurrent())
        throw Error(QStringLiteral("Cannot perform this operation on an empty dataset"));
    // Both are read before the row leaves the views: afterwards the same position belongs to the
    // following row.
    const RowId row = d->currentRow();
    const int oldPos = d->pos;
    d->removeFromViews(row);
    d->invalidateIndexes();
    bool keep = false;
    if (d->logChanges || d->log.find(row))
        keep = d->log.recordDelete(row, d->rowValues(row));
    if (!keep)
        d->store.releaseRow(row); // a logged deletion keeps its row until applied or cancelled
    // The following row takes over the position: removing position 2 of 5 rows leaves the cursor
    // at 2 on the former row 3. Removing the last, position 4, clamps it to 3.
    d->setPosition(oldPos);
    if (d->pos >= 0)
        d->eof = d->bof = false;
    d->notifyReset();
    d->notifyCurrent();
    d->fireAfterScroll();
}

// bof is set even though the cursor stands on a row, and eof stays false unless the view is empty,
// so a loop that runs until eof() enters its body for the first row.
void ClientDataSet::first()
{
    d->requireActive();
    d->checkBrowseMode();
    d->setPosition(0);
    d->bof = true;
    d->eof = d->viewSize() == 0;
    if (!d->hasCurrent())
        return;
    d->notifyCurrent();
    d->fireAfterScroll();
}

void ClientDataSet::last()
{
    d->requireActive();
    d->checkBrowseMode();
    // On an empty view this passes -1, and setPosition() keeps the cursor at no row.
    d->setPosition(d->viewSize() - 1);
    d->eof = true;
    d->bof = d->viewSize() == 0;
    if (!d->hasCurrent())
        return;
    d->notifyCurrent();
    d->fireAfterScroll();
}

// eof means that a move past the end was tried, not that the cursor is on the last row. With 3
// rows, two calls go from position 0 to 2; the third stays at 2, sets eof and notifies no one.
void ClientDataSet::next()
{
    d->requireActive();
    d->checkBrowseMode();
    if (d->pos + 1 >= d->viewSize()) {
        d->eof = true;
        return;
    }
    ++d->pos;
    d->bof = d->eof = false;
    d->notifyCurrent();
    d->fireAfterScroll();
}

void ClientDataSet::prior()
{
    d->requireActive();
    d->checkBrowseMode();
    // Also covers -1, the position of an empty view.
    if (d->pos <= 0) {
        d->bof = true;
        return;
    }
    --d->pos;
    d->bof = d->eof = false;
    d->notifyCurrent();
    d->fireAfterScroll();
}

// Record numbers start at 1 and are clamped to the view: with 10 rows, moveTo(0) goes to the first
// and moveTo(100) to the tenth. Listeners hear of it only if the position changed, but bof and eof
// are cleared either way.
void ClientDataSet::moveTo(int recNo)
{
    d->requireActive();
    d->checkBrowseMode();
    const int before = d->pos;
    d->setPosition(recNo - 1);
    if (!d->hasCurrent())
        return;
    d->bof = d->eof = false;
    if (d->pos == before)
        return;
    d->notifyCurrent();
    d->fireAfterScroll();
}

// An inactive dataset reports both ends at once, so a loop over it stops before its first step.
bool ClientDataSet::eof() const
{
    return d->state == DataSetState::Inactive || d->eof;
}

bool ClientDataSet::bof() const
{
    return d->state == DataSetState::Inactive || d->bof;
}

// A row being inserted counts here, although recordCount() leaves it out until it is posted.
bool ClientDataSet::isEmpty() const
{
    return d->viewSize() == 0 && d->state != DataSetState::Insert;
}

// Moves to the first matching row in view order. Without a match it returns false and leaves the
// position, bof and eof as they are.
bool ClientDataSet::locate(const QString &fieldName, const QVariant &value)
{
    d->requireActive();
    const int field = d->requireField(fieldName);
    d->checkBrowseMode();
    // The wanted value takes the form stored values have, so the text "5" finds 5 in an integer
    // field. Text that is no number throws instead of finding nothing.
    const QVariant wanted = detail::normalizeValue(d->fields[field], value);
    const int found = d->findInView(field, wanted);
    if (found < 0)
        return false;
    d->pos = found;
    d->bof = d->eof = false;
    d->notifyCurrent();
    d->fireAfterScroll();
    return true;
}

// A row being inserted is numbered after the last one: with 4 rows, recNo() is 5, currentViewRow()
// is 4 and viewRowCount() is 5. With no current row the result is 0.
int ClientDataSet::recNo() const
{
    if (d->state == DataSetState::Insert)
        return d->viewSize() + 1;
    return d->hasCurrent() ? d->pos + 1 : 0;
}

int ClientDataSet::recordCount() const
{
    return d->viewSize();
}

int ClientDataSet::viewRowCount() const
{
    return d->viewSize() + (d->state == DataSetState::Insert ? 1 : 0);
}

int ClientDataSet::currentViewRow() const
{
    if (d->state == DataSetState::Insert)
        return d->viewSize();
    return d->hasCurrent() ? d->pos : -1;
}

bool ClientDataSet::isModified() const
{
    return d->modified;
}

QVariant ClientDataSet::value(const QString &fieldName) const
{
    return d->currentValue(d->requireField(fieldName));
}

QVariant ClientDataSet::fieldValue(int fieldIndex) const
{
    return d->currentValue(d->requireFieldIndex(fieldIndex));
}

void ClientDataSet::setValue(const QString &fieldName, const QVariant &value)
{
    setFieldValue(d->requireField(fieldName), value);
}

// During a calculation only Calculated fields may be written, and they go straight to the stored
// row calcRow without the buffer. At any other time it is the reverse: Calculated fields are
// refused and the rest go to the buffer.
void ClientDataSet::setFieldValue(int fieldIndex, const QVariant &value)
{
    const int field = d->requireFieldIndex(fieldIndex);
    const FieldDef &def = d->fields.at(field);
    if (d->calculating) {
        if (def.kind != FieldKind::Calculated)
            throw Error(QStringLiteral("Field '%1' cannot be modified").arg(def.name));
        d->store.setValue(d->calcRow, field, detail::normalizeValue(def, value));
        return;
    }
    d->requireActive();
    if (def.kind == FieldKind::Calculated)
        throw Error(QStringLiteral("Field '%1' cannot be modified").arg(def.name));
    d->assignBuffer(field, detail::normalizeValue(def, value));
}

void ClientDataSet::copyFieldValue(int fieldIndex, const ClientDataSet &source, int sourceViewRow, int sourceFieldIndex)
{
    const int field = d->requireFieldIndex(fieldIndex);
    const FieldDef &def = d->fields.at(field);
    RowId row = 0;
    // The range check comes before at(), and a bad source index counts as a type mismatch. The
    // general way then reads it through valueAt(), which returns null.
    const bool sameType = sourceFieldIndex >= 0 && sourceFieldIndex < source.d->fields.size()
                       && source.d->fields.at(sourceFieldIndex).type == def.type;
    // Only a stored integer or text goes straight into a row being edited or inserted; anything
    // else, and every refusal, the general way (an edit it starts may run handlers first).
    const bool editing = d->state == DataSetState::Edit || d->state == DataSetState::Insert;
    // storedRowAt() stands last because it also fills in row, which the code below reads.
    if (d->calculating || !editing || def.kind == FieldKind::Calculated || !sameType || def.type == FieldType::Float
        || !source.d->storedRowAt(sourceViewRow, row)) {
        setFieldValue(field, source.valueAt(sourceViewRow, sourceFieldIndex));
        return;
    }
    const detail::RowStore &store = source.d->store;
    detail::BufferValue value;
    if (store.isNull(row, sourceFieldIndex)) {
        // null as it is
    } else if (def.type == FieldType::Integer) {
        value.kind = detail::BufferValue::Kind::Integer;
        value.integer = store.intAt(row, sourceFieldIndex);
    } else {
        // Every stored byte is a character of the code page: cut to the field's size, as the
        // text it stands for would be.
        QByteArrayView bytes = store.bytesAt(row, sourceFieldIndex);
        if (def.size > 0 && bytes.size() > def.size)
            bytes = bytes.first(def.size);
        if (!bytes.isEmpty())
            value = d->bufferText(bytes);
    }
    d->assignBuffer(field, value);
}

bool ClientDataSet::isNull(const QString &fieldName) const
{
    return d->currentIsNull(d->requireField(fieldName));
}

QString ClientDataSet::displayText(const QString &fieldName) const
{
    const int field = d->requireField(fieldName);
    return detail::displayText(d->fields[field], d->currentValue(field));
}

QString ClientDataSet::asString(const QString &fieldName) const
{
    const int field = d->requireField(fieldName);
    return detail::plainText(d->fields[field], d->currentValue(field));
}

QVariant ClientDataSet::valueAt(int viewRow, int fieldIndex) const
{
    if (fieldIndex < 0 || fieldIndex >= d->fields.size() || viewRow < 0)
        return {};
    const bool editing = d->state == DataSetState::Edit || d->state == DataSetState::Insert;
    // This test must come before the one against viewSize(): a row being inserted sits at exactly
    // that index and has no stored row to read.
    if (editing && viewRow == currentViewRow())
        return d->editValue(fieldIndex);
    if (viewRow >= d->viewSize())
        return {};
    return d->store.value(d->view()[std::size_t(viewRow)], fieldIndex);
}

QString ClientDataSet::displayTextAt(int viewRow, int fieldIndex) const
{
    // The index is checked here as well as in valueAt(), because the field definition is looked up
    // with it. A null value shows the field's null text.
    if (fieldIndex < 0 || fieldIndex >= d->fields.size())
        return {};
    return detail::displayText(d->fields[fieldIndex], valueAt(viewRow, fieldIndex));
}

QString ClientDataSet::formatValue(int fieldIndex, const QVariant &value) const
{
    if (fieldIndex < 0 || fieldIndex >= d->fields.size())
        return {};
    return detail::displayText(d->fields[fieldIndex], value);
}

} // namespace cotacao::data
