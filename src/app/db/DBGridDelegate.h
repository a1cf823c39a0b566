#pragma once

#include <QStyledItemDelegate>

namespace cotacao::app {

class DBGrid;

// Builds the grid's cell editor (a line edit limited to the field's size and, for numbers, to
// the characters of a number) and hands every key typed in it to the grid first.
class DBGridDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit DBGridDelegate(DBGrid *grid);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    DBGrid *m_grid;
};

} // namespace cotacao::app
