#pragma once

#include "DBGridColumn.h"
#include "DataSource.h"

#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QVariant>

#include <functional>

namespace cotacao::app {

class DataSetModel;

// A data-aware grid over the dataset of a data source, with the platform grid's rules:
// typing in a cell puts the row in edit state (the text goes into the field as it is typed),
// leaving the row posts it, Escape undoes the cell and a second Escape cancels the row,
// Ctrl+Delete deletes the row after "Delete record?", Tab moves from cell to cell and never
// adds a row, Down on the last row and Insert append a row (unless switched off), and an
// appended row left unchanged is dropped. Handlers see every key first and may swallow it.
class DBGrid final : public QTableView
{
    Q_OBJECT

public:
    // Sees every key pressed in the grid or its cell editor before the grid reacts; setting key
    // to 0 swallows it, setting another key code makes the grid react to that key instead.
    using KeyDownHandler = std::function<void(DBGrid &grid, int &key, Qt::KeyboardModifiers modifiers)>;
    // Sees every character typed in the grid or its cell editor; changing ch replaces the
    // character, a null QChar swallows it.
    using KeyPressHandler = std::function<void(DBGrid &grid, QChar &ch)>;

    explicit DBGrid(QWidget *parent = nullptr);
    ~DBGrid() override;

    void setDataSource(DataSource *source);
    DataSource *dataSource() const;
    data::ClientDataSet *dataSet() const;
    DataSetModel *dataModel() const { return m_model; }

    void setColumns(const QList<DBGridColumn> &columns);
    const QList<DBGridColumn> &columns() const;
    int columnCount() const;
    const DBGridColumn &column(int index) const;
    void setColumnTitleBold(int column, bool bold);

    void setReadOnly(bool readOnly);
    bool isReadOnly() const;
    void setAppendRows(bool on);
    bool appendRows() const { return m_appendRows; }

    // The column of the current cell (0-based; -1 without columns) and its field's name.
    int selectedColumn() const;
    void setSelectedColumn(int column);
    QString selectedFieldName() const;
    bool isEditing() const { return m_editor != nullptr; }
    QLineEdit *cellEditor() const { return m_editor; }
    // Opens the current cell's editor holding `text`, selected and written into the field as if
    // typed (Escape takes it back, Enter confirms it). False when the cell cannot be edited.
    bool openEditorWith(const QString &text);

    KeyDownHandler onKeyDown;
    KeyPressHandler onKeyPress;

signals:
    void titleClick(int column);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class DBGridDelegate;

    // Called by the delegate.
    void editorCreated(QLineEdit *editor, const QModelIndex &index);
    bool editorKeyPressed(QLineEdit *editor, QKeyEvent *event);
    void editorFocusLost();
    bool isSyncing() const { return m_syncing; }

    void handleKey(const QKeyEvent &event);
    bool runKeyDown(int &key, Qt::KeyboardModifiers modifiers);
    bool runKeyPress(QString &text);
    void react(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool wasEditing);
    void forwardToEditor(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    void navigate(int key, Qt::KeyboardModifiers modifiers);

    bool openEditor();
    bool commitEditor();
    void closeCellEditor();
    void revertCell();
    void writeThrough(const QString &text);

    void moveToNextCell(bool forward);
    void moveDataSetTo(int row);
    void cancelRow();
    void appendRow();
    void deleteRowAsked();
    void dropUntouchedAppend();
    bool canModify() const;

    void syncCurrent();
    void restoreWidths();
    int defaultWidth(int column) const;

    DataSetModel *m_model = nullptr;
    QList<DBGridColumn> m_columns;
    QList<int> m_widths; // set or dragged width per column; -1: the default
    bool m_readOnly = false;
    bool m_appendRows = true;
    int m_selectedColumn = 0;

    QPointer<QLineEdit> m_editor;
    QPersistentModelIndex m_editorIndex;
    QVariant m_originalValue;
    bool m_wroteThrough = false;

    bool m_syncing = false;
    bool m_passThrough = false;
    bool m_restoringWidths = false;
};

} // namespace cotacao::app
