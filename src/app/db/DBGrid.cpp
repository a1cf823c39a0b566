/*
 * Shows a dataset as an editable table and keeps the view's current cell and the dataset's current
 * row in step. Keys from the grid and from an open cell editor both end in handleKey(), which runs
 * the key handlers and then react(), where the grid acts itself or passes the key on. Typed text
 * is written to the field at once by writeThrough(), and commitEditor() must succeed before Enter,
 * Tab or a row key closes the editor. Moving to another row goes through currentChanged() to the
 * dataset, and syncCurrent() carries the dataset's moves back, with m_syncing breaking the loop.
 * Calls that can throw run inside guarded(), and a local flag tells the caller whether they
 * finished where that matters.
 */
#include "DBGrid.h"

#include "DBGridDelegate.h"
#include "DataSetModel.h"
#include "FieldText.h"

#include "app/ui/HandlerGuard.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>

namespace cotacao::app {

using data::DataSetState;

namespace {

const QString kDeleteQuestion = QStringLiteral("Delete record?");

// The two states in which there is a pending row for cancelRow() to give up.
bool isEditState(DataSetState state)
{
    return state == DataSetState::Edit || state == DataSetState::Insert;
}

} // namespace

DBGrid::DBGrid(QWidget *parent)
    : QTableView(parent)
{
    setItemDelegate(new DBGridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Only the mouse triggers are left to the view. Starting an edit by key is up to react(), so
    // that the key handlers run first.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setMinimumSectionSize(8);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setFixedWidth(16);
    verticalHeader()->setSectionsClickable(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DBGrid::titleClick);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        // Records widths the user drags. Resizes made during a model reset or by restoreWidths()
        // are skipped, otherwise computed defaults would be stored as if they had been chosen.
        if (!m_restoringWidths && column < m_widths.size())
            m_widths[column] = size;
    });
}

DBGrid::~DBGrid()
{
    // QWidget's destructor still moves the focus off an open editor; the delegate watching it
    // must not call back into this grid, which is no longer a DBGrid by then.
    QAbstractItemDelegate *delegate = itemDelegate();
    setItemDelegate(nullptr);
    delete delegate;
}

void DBGrid::setDataSource(DataSource *source)
{
    if (m_model)
        m_model->deleteLater();
    m_model = nullptr;
    if (!source) {
        setModel(nullptr);
        return;
    }
    m_model = new DataSetModel(source, this);
    m_model->setColumns(m_columns);
    m_model->setReadOnly(m_readOnly);
    // The model goes into the view before the reset handlers below are connected. Slots run in
    // connection order, so the header has rebuilt its sections by the time restoreWidths() sizes
    // them.
    setModel(m_model);
    // The header forgets its section sizes on a reset; the widths set or dragged come back.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Stays set until restoreWidths() clears it at the end of the reset, which covers the
        // header's own resizing in between.
        m_restoringWidths = true;
        m_editor = nullptr; // the view closes every editor on a reset; the text is in the field
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        restoreWidths();
        syncCurrent();
    });
    connect(m_model, &DataSetModel::currentRowChanged, this, &DBGrid::syncCurrent);
    const auto repaintIndicator = [this] { verticalHeader()->viewport()->update(); };
    connect(m_model, &DataSetModel::currentRowChanged, this, repaintIndicator);
    connect(m_model, &DataSetModel::stateChanged, this, repaintIndicator);
    // A post or cancel made elsewhere (a handler, an apply) ends the cell's editing too: what was
    // typed is in the posted row, and a cancelled value must not come back from the editor.
    connect(m_model, &DataSetModel::stateChanged, this, [this](DataSetState state) {
        // Browse is the state after a post or a cancel; a change to edit state, which typing
        // itself causes, must leave the editor open.
        if (state == DataSetState::Browse)
            closeCellEditor();
    });
    restoreWidths();
    syncCurrent();
}

DataSource *DBGrid::dataSource() const
{
    return m_model ? m_model->dataSource() : nullptr;
}

data::ClientDataSet *DBGrid::dataSet() const
{
    return m_model ? m_model->dataSet() : nullptr;
}

void DBGrid::setColumns(const QList<DBGridColumn> &columns)
{
    m_columns = columns;
    // A negative width stands for "not set" and makes restoreWidths() use defaultWidth().
    m_widths = QList<int>(columns.size(), -1);
    for (qsizetype i = 0; i < columns.size(); ++i)
        m_widths[i] = columns[i].width;
    if (m_model) {
        m_model->setColumns(columns);
        restoreWidths();
    }
}

const QList<DBGridColumn> &DBGrid::columns() const
{
    return m_model ? m_model->columns() : m_columns;
}

int DBGrid::columnCount() const
{
    return int(columns().size());
}

const DBGridColumn &DBGrid::column(int index) const
{
    return columns().at(index);
}

void DBGrid::setColumnTitleBold(int column, bool bold)
{
    // Kept in the grid's own list as well, so that a model created later by setDataSource() starts
    // with the same titles.
    if (column >= 0 && column < m_columns.size())
        m_columns[column].titleBold = bold;
    if (m_model)
        m_model->setTitleBold(column, bold);
}

void DBGrid::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    if (m_model)
        m_model->setReadOnly(readOnly);
    // The triggers cover the mouse; editing by key is stopped separately by canModify().
    setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                             : QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
}

bool DBGrid::isReadOnly() const
{
    return m_readOnly;
}

void DBGrid::setAppendRows(bool on)
{
    m_appendRows = on;
}

int DBGrid::selectedColumn() const
{
    const int count = columnCount();
    if (count == 0)
        return -1;
    const QModelIndex current = currentIndex();
    // Without a current cell the remembered column answers, clamped to the columns there are: a
    // remembered 5 with three columns gives 2.
    return current.isValid() ? current.column() : qBound(0, m_selectedColumn, count - 1);
}

void DBGrid::setSelectedColumn(int column)
{
    if (column < 0 || column >= columnCount())
        return;
    // Remembered even when there is no current cell, so that syncCurrent() picks this column once
    // a row appears.
    m_selectedColumn = column;
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.column() != column)
        setCurrentIndex(m_model->index(current.row(), column));
}

QString DBGrid::selectedFieldName() const
{
    const int selected = selectedColumn();
    return selected >= 0 ? column(selected).fieldName : QString();
}

// --- keys -------------------------------------------------------------------------------------

void DBGrid::keyPressEvent(QKeyEvent *event)
{
    // Set only while the grid is re-sending a key itself. The key has been through the handlers
    // already, and handling it again would loop.
    if (m_passThrough) {
        QTableView::keyPressEvent(event);
        return;
    }
    handleKey(*event);
    event->accept();
}

bool DBGrid::editorKeyPressed(QLineEdit *, QKeyEvent *event)
{
    // False lets the editor process the key itself, which is what forwardToEditor() wants;
    // otherwise the grid has dealt with it and the editor must not.
    if (m_passThrough)
        return false;
    handleKey(*event);
    return true;
}

void DBGrid::handleKey(const QKeyEvent &event)
{
    // Read before the handlers run, since they may open or close the editor and Enter must act on
    // the state the user saw.
    const bool wasEditing = isEditing();
    int key = event.key();
    QString text = event.text();
    if (!runKeyDown(key, event.modifiers()))
        return;
    // The text belongs to the original key. If a handler turns Return into Tab, the old "\r" must
    // not reach the key-press handler or the editor.
    if (key != event.key())
        text.clear();
    if (!text.isEmpty() && !runKeyPress(text))
        return;
    react(key, event.modifiers(), text, wasEditing);
}

bool DBGrid::runKeyDown(int &key, Qt::KeyboardModifiers modifiers)
{
    if (!onKeyDown)
        return true;
    bool completed = false;
    guarded(this, [&] {
        onKeyDown(*this, key, modifiers);
        completed = true;
    });
    // A handler swallows the key by setting it to 0; one that throws has the same effect.
    return completed && key != 0;
}

bool DBGrid::runKeyPress(QString &text)
{
    // Only single characters go to the handler. It may replace the character, for example "." by
    // ",", or drop it by setting it to null.
    if (!onKeyPress || text.size() != 1)
        return true;
    QChar ch = text.at(0);
    bool completed = false;
    guarded(this, [&] {
        onKeyPress(*this, ch);
        completed = true;
    });
    if (!completed || ch.isNull())
        return false;
    text = QString(ch);
    return true;
}

void DBGrid::react(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool wasEditing)
{
    const bool ctrl = modifiers & Qt::ControlModifier;
    switch (key) {
    case Qt::Key_Escape:
        // Esc works in two steps: the first takes back the cell being typed in, the next one, with
        // no modified editor left, cancels the whole row.
        if (isEditing() && m_editor->isModified())
            revertCell();
        else {
            closeCellEditor();
            cancelRow();
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter closes an open editor and opens a closed one, whatever a handler did meanwhile.
        if (wasEditing) {
            // If a handler has closed the editor meanwhile, there is nothing left to do, and Enter
            // does not open it again.
            if (isEditing() && commitEditor())
                closeCellEditor();
        } else {
            openEditor();
        }
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // A refused text keeps the editor open and the current cell in place.
        if (!commitEditor())
            return;
        closeCellEditor();
        moveToNextCell(key == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (!commitEditor())
            return;
        closeCellEditor();
        // Down on the last row asks for a new one: with three rows that is row index 2. If
        // appending is switched off, appendRow() does nothing and the cell stays.
        if (key == Qt::Key_Down && m_model && currentIndex().row() == m_model->rowCount() - 1)
            appendRow();
        else
            navigate(key, modifiers);
        return;
    case Qt::Key_Insert:
        if (modifiers == Qt::NoModifier) {
            if (!commitEditor())
                return;
            closeCellEditor();
            appendRow();
        } else if (isEditing()) {
            forwardToEditor(key, modifiers, text); // Shift+Insert pastes, Ctrl+Insert copies
        }
        return;
    case Qt::Key_Delete:
        if (ctrl) {
            deleteRowAsked();
            return;
        }
        // Plain Delete is treated below like any other key: the editor gets it if one is open,
        // otherwise the view.
        break;
    case Qt::Key_F2:
        if (!isEditing())
            openEditor();
        return;
    default:
        break;
    }
    if (isEditing()) {
        forwardToEditor(key, modifiers, text);
    } else if (!text.isEmpty() && text.at(0).isPrint()) {
        // The character that opens the editor is also its first input, so it is sent on after the
        // opening. Control characters such as Backspace fail isPrint() and go to the view.
        if (openEditor())
            forwardToEditor(key, modifiers, text);
    } else {
        navigate(key, modifiers);
    }
}

void DBGrid::forwardToEditor(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    if (!m_editor)
        return;
    QKeyEvent copy(QEvent::KeyPress, key, modifiers, text);
    // The rollback resets the flag on every way out, so later keys are handled normally again.
    QScopedValueRollback pass(m_passThrough, true);
    QCoreApplication::sendEvent(m_editor, &copy);
}

void DBGrid::navigate(int key, Qt::KeyboardModifiers modifiers)
{
    // Built from the key as the handlers left it, so a key they turned into Down moves down. The
    // base class is called directly, past this class's own handler.
    QKeyEvent copy(QEvent::KeyPress, key, modifiers);
    QScopedValueRollback pass(m_passThrough, true);
    QTableView::keyPressEvent(&copy);
}

// --- the cell editor ----------------------------------------------------------------------------

void DBGrid::editorCreated(QLineEdit *editor, const QModelIndex &index)
{
    m_editor = editor;
    m_editorIndex = index;
    m_wroteThrough = false;
    const int field = m_model->fieldIndexOf(index.column());
    // Kept for revertCell(), because writeThrough() overwrites the field while the user is still
    // typing.
    m_originalValue = field >= 0 ? dataSet()->valueAt(index.row(), field) : QVariant();
    connect(editor, &QLineEdit::textEdited, this, &DBGrid::writeThrough);
}

bool DBGrid::openEditor()
{
    const QModelIndex index = currentIndex();
    // A valid index implies a model, so m_model needs no check of its own.
    if (!index.isValid() || !(m_model->flags(index) & Qt::ItemIsEditable) || !canModify())
        return false;
    edit(index);
    return isEditing();
}

bool DBGrid::openEditorWith(const QString &text)
{
    if (!isEditing() && !openEditor())
        return false;
    // setText() neither emits textEdited nor leaves the modified flag set. Both effects of typing
    // are therefore supplied by hand, otherwise Esc and commitEditor() would treat the text as
    // untouched.
    m_editor->setText(text);
    m_editor->selectAll();
    m_editor->setModified(true);
    writeThrough(text);
    return true;
}

bool DBGrid::commitEditor()
{
    // An untouched editor has nothing to commit and counts as success; false means that the text
    // was refused and the editor should stay.
    if (!m_editor || !m_editor->isModified())
        return true;
    if (!m_model->setData(m_editorIndex, m_editor->text(), Qt::EditRole))
        return false;
    // Writing can change the dataset's state and thereby close the editor, so the pointer is
    // tested again.
    if (m_editor)
        m_editor->setModified(false);
    return true;
}

void DBGrid::closeCellEditor()
{
    if (QLineEdit *editor = m_editor) {
        // Cleared before the view closes the editor, so that calls arriving during the closing
        // find no editor and do not close it twice.
        m_editor = nullptr;
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void DBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Covers editors that are closed by the view or the delegate rather than by closeCellEditor().
    if (editor == m_editor)
        m_editor = nullptr;
    QTableView::closeEditor(editor, hint);
}

void DBGrid::revertCell()
{
    // If nothing was written through, the field still has its old value and closing the editor is
    // enough. Otherwise the original is written back; the row itself is not cancelled here.
    if (m_wroteThrough && m_editorIndex.isValid()) {
        const int row = m_editorIndex.row();
        const int column = m_editorIndex.column();
        guarded(this, [&] { m_model->writeValue(row, column, m_originalValue); });
    }
    closeCellEditor();
}

// Typed text goes into the field at once, so that whatever posts the row (leaving it, a handler,
// an apply started elsewhere) posts what is on the screen. Text that is not yet a number
// (a lone "-") waits for the commit, which reports it.
void DBGrid::writeThrough(const QString &text)
{
    if (!m_editor || !m_editorIndex.isValid())
        return;
    const int row = m_editorIndex.row();
    const int column = m_editorIndex.column();
    guarded(this, [&] {
        data::ClientDataSet *ds = dataSet();
        // writeValue() is meant for the row being edited; if the dataset has moved on, the text
        // must not land in another record.
        if (ds->currentViewRow() != row)
            return;
        if (ds->state() == DataSetState::Browse)
            ds->edit();
        QVariant value;
        try {
            value = valueFromText(*m_model->fieldOf(column), text);
        } catch (const Error &) {
            // Leaves only the lambda, without a report. The field keeps the value of the last text
            // that could be read.
            return;
        }
        m_model->writeValue(row, column, value);
        m_wroteThrough = true;
    });
}

void DBGrid::editorFocusLost()
{
    QWidget *focus = QApplication::focusWidget();
    // Focus moving between the grid and its own children, such as from the editor back to the
    // cells, does not count as leaving.
    if (!focus || !isAncestorOf(focus))
        dropUntouchedAppend();
}

// --- rows ---------------------------------------------------------------------------------------

void DBGrid::moveToNextCell(bool forward)
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !m_model)
        return;
    int row = current.row();
    // Wraps at the row ends: with three columns, forward from row 1, column 2 leads to row 2,
    // column 0, and backward from there leads back.
    int col = current.column() + (forward ? 1 : -1);
    if (col >= m_model->columnCount()) {
        if (row + 1 >= m_model->rowCount())
            return; // Tab on the last cell stays there: it never adds a row
        ++row;
        col = 0;
    } else if (col < 0) {
        if (row == 0)
            return;
        --row;
        col = m_model->columnCount() - 1;
    }
    // Goes through currentChanged(), so a change of row moves the dataset too.
    setCurrentIndex(m_model->index(row, col));
}

void DBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (current.isValid())
        m_selectedColumn = current.column();
    // A move within the same row concerns only the view. During syncCurrent() the dataset is
    // already where it should be, so it must not be moved again.
    if (m_syncing || !current.isValid() || (previous.isValid() && current.row() == previous.row()))
        return;
    moveDataSetTo(current.row());
}

void DBGrid::moveDataSetTo(int row)
{
    data::ClientDataSet *ds = dataSet();
    if (!ds || !ds->isActive() || ds->currentViewRow() == row)
        return;
    bool moved = false;
    guarded(this, [&] {
        // The dataset posts a changed row and drops an unchanged new one before it moves.
        if (row < ds->recordCount())
            ds->moveTo(row + 1);
        moved = true;
    });
    // A refused post keeps the dataset where it was; the view goes back to it.
    if (!moved)
        QMetaObject::invokeMethod(this, &DBGrid::syncCurrent, Qt::QueuedConnection);
}

void DBGrid::cancelRow()
{
    data::ClientDataSet *ds = dataSet();
    if (!ds || !ds->isActive() || !isEditState(ds->state()))
        return;
    guarded(this, [ds] { ds->cancel(); });
}

bool DBGrid::canModify() const
{
    const data::ClientDataSet *ds = dataSet();
    return !m_readOnly && ds && ds->isActive();
}

void DBGrid::appendRow()
{
    data::ClientDataSet *ds = dataSet();
    if (!m_appendRows || !canModify())
        return;
    if (ds->state() == DataSetState::Insert && !ds->isModified())
        return; // already on a new, untouched row
    guarded(this, [ds] { ds->append(); });
}

void DBGrid::deleteRowAsked()
{
    data::ClientDataSet *ds = dataSet();
    // canModify() is false without a dataset, so the pointer is valid when isEmpty() is called.
    if (!canModify() || ds->isEmpty())
        return;
    const MessageAnswer answer = messages().show(this, MessageType::Confirmation, kDeleteQuestion,
                                                 MessageButtons::OkCancel);
    if (answer != MessageAnswer::Ok)
        return;
    closeCellEditor();
    guarded(this, [&] {
        ds->remove(); // a new row is just dropped
    });
}

void DBGrid::dropUntouchedAppend()
{
    data::ClientDataSet *ds = dataSet();
    // Drops a new row only while nothing has been entered in it; a modified one is kept when the
    // focus leaves.
    if (ds && ds->isActive() && ds->state() == DataSetState::Insert && !ds->isModified())
        cancelRow();
}

void DBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    QWidget *focus = QApplication::focusWidget();
    // Opening a cell editor also takes the focus from the grid, and the new row must survive that.
    if (!focus || !isAncestorOf(focus))
        dropUntouchedAppend();
}

// --- following the dataset ----------------------------------------------------------------------

void DBGrid::syncCurrent()
{
    if (!m_model || m_syncing)
        return;
    QScopedValueRollback syncing(m_syncing, true);
    const int row = m_model->currentRow();
    if (row < 0 || m_model->columnCount() == 0) {
        closeCellEditor();
        return;
    }
    // The remembered column is kept across row changes, clamped in case there are now fewer
    // columns.
    const QModelIndex target = m_model->index(row, qBound(0, m_selectedColumn, m_model->columnCount() - 1));
    // Returning here leaves an open editor alone when the dataset reports a change without leaving
    // the row.
    if (currentIndex() == target)
        return;
    closeCellEditor(); // its text is in the field already
    setCurrentIndex(target);
    scrollTo(target);
}

void DBGrid::restoreWidths()
{
    if (!m_model)
        return;
    m_restoringWidths = true;
    // The model may have more columns than setColumns() gave widths for; the added entries are -1
    // and get the default width.
    if (m_widths.size() < m_model->columnCount())
        m_widths.resize(m_model->columnCount(), -1);
    for (int i = 0; i < m_model->columnCount(); ++i) {
        const int width = m_widths[i] >= 0 ? m_widths[i] : defaultWidth(i);
        horizontalHeader()->resizeSection(i, width);
    }
    m_restoringWidths = false;
}

// The platform's default: the wider of the title and the field's display width in characters.
int DBGrid::defaultWidth(int column) const
{
    const QFontMetrics metrics = fontMetrics();
    const QString title = m_model->headerData(column, Qt::Horizontal).toString();
    int chars = 10;
    if (const data::FieldDef *field = m_model->fieldOf(column); field && field->type == data::FieldType::Text)
        chars = qMax(1, field->size);
    return qMax(metrics.horizontalAdvance(title), chars * metrics.horizontalAdvance(u'0')) + 4;
}

} // namespace cotacao::app
