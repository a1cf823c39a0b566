/*
 * Builds, fills and reads back the line edit that serves as the grid's cell editor. createEditor()
 * sets its limits and registers it with the grid, setEditorData() loads it once, and
 * setModelData() sends a modified text through the model. Key presses go to the grid, whose answer
 * decides whether the editor sees them.
 */
#include "DBGridDelegate.h"

#include "DBGrid.h"
#include "DataSetModel.h"
#include "FieldText.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace cotacao::app {

namespace {
const char kLoaded[] = "dbgridEditorLoaded";
}

DBGridDelegate::DBGridDelegate(DBGrid *grid)
    : QStyledItemDelegate(grid)
    , m_grid(grid)
{
}

QWidget *DBGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setFrame(false);
    const DBGridColumn &column = m_grid->column(index.column());
    const data::FieldDef *field = m_grid->dataModel()->fieldOf(index.column());
    // The column's own limit wins over the field's size; with neither, the line edit keeps its
    // default limit.
    if (column.maxLength > 0)
        editor->setMaxLength(column.maxLength);
    else if (field && field->type == data::FieldType::Text && field->size > 0)
        editor->setMaxLength(field->size);
    // The editor is the validator's parent, so the validator is deleted with it.
    if (column.validator)
        editor->setValidator(column.validator(editor));
    else if (field && field->type != data::FieldType::Text)
        editor->setValidator(new FieldCharValidator(field->type, editor));
    if (field && field->type != data::FieldType::Text)
        editor->setAlignment(Qt::AlignRight);
    m_grid->editorCreated(editor, index);
    return editor;
}

void DBGridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    // The view refreshes an open editor whenever its cell changes; the cell changes as the user
    // types (the text is written through), so only the first load may set the text.
    auto *lineEdit = qobject_cast<QLineEdit *>(editor);
    if (!lineEdit || lineEdit->property(kLoaded).toBool())
        return;
    // setText() clears the modified flag, so an editor opened and left untouched writes nothing
    // back in setModelData().
    lineEdit->setText(index.data(Qt::EditRole).toString());
    lineEdit->selectAll();
    lineEdit->setProperty(kLoaded, true);
}

void DBGridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *lineEdit = qobject_cast<QLineEdit *>(editor);
    if (!lineEdit || !lineEdit->isModified() || m_grid->isSyncing())
        return;
    // After a failed write the flag stays set, so the next commit tries the text again.
    if (model->setData(index, lineEdit->text(), Qt::EditRole))
        lineEdit->setModified(false);
}

bool DBGridDelegate::eventFilter(QObject *object, QEvent *event)
{
    auto *editor = qobject_cast<QLineEdit *>(object);
    if (editor && event->type() == QEvent::KeyPress)
        return m_grid->editorKeyPressed(editor, static_cast<QKeyEvent *>(event));
    const bool handled = QStyledItemDelegate::eventFilter(object, event);
    // The base filter runs first because it commits and closes the editor on focus loss; the grid
    // hears of it afterwards.
    if (editor && event->type() == QEvent::FocusOut)
        m_grid->editorFocusLost();
    return handled;
}

} // namespace cotacao::app
