#include "ItemEditing.h"

#include "app/db/DBGrid.h"
#include "app/db/FieldText.h"
#include "app/ui/BusyCursor.h"
#include "app/ui/MessageService.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QLocale>

namespace cotacao::app {

namespace {

const QString kPreco = QStringLiteral("PRECO");
const QString kUltimoPreco = QStringLiteral("UltimoPreco");

// The name of the field the selected column shows, as the dataset spells it.
QString selectedField(const DBGrid &grid, const data::ClientDataSet &items)
{
    const int index = items.fieldIndex(grid.selectedFieldName());
    return index >= 0 ? items.fields().at(index).name : QString();
}

} // namespace

void precoNuloParaZero(data::ClientDataSet &items)
{
    if (items.isNull(kPreco))
        items.setValue(kPreco, 0.0);
}

void aplicarAposPost(data::ClientDataSet &items, QAbstractButton &save)
{
    // Also when the apply fails on the way (a lost connection): the row waits, Save retries it.
    struct EnableSave
    {
        data::ClientDataSet &items;
        QAbstractButton &save;
        ~EnableSave() { save.setEnabled(items.changeCount() > 0); }
    } enableSave{items, save};
    if (items.changeCount() > 0)
        items.applyUpdates(0);
}

void salvarCotacao(data::ClientDataSet &items, QAbstractButton &save, QWidget *parent)
{
    int refused = 0;
    {
        const BusyCursor busy;
        // A row still being edited is posted here first, and its after-post apply sends it.
        refused = items.applyUpdates(0);
    }
    save.setEnabled(false);
    if (refused == 0)
        messages().information(parent, QStringLiteral("Cotação salva com sucesso!"));
}

void recusarAlteracao(const data::ReconcileError &error)
{
    throw Error(error.message);
}

void regrasTeclasItens(DBGrid &grid, data::ClientDataSet &items, int &key)
{
    if (key == Qt::Key_Down && items.recNo() == items.recordCount())
        key = 0; // no empty row below the last one
    else if (key == Qt::Key_Insert)
        key = 0;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && items.isActive() && selectedField(grid, items) == kPreco) {
        // A typed text that is not a number stops the move, as leaving the row would.
        if (const QLineEdit *editor = grid.cellEditor(); editor && editor->isModified())
            valueFromText(items.field(kPreco), editor->text());
        items.next(); // the grid still closes or opens its cell editor afterwards
    }
}

void usarUltimoPreco(DBGrid &grid, data::ClientDataSet &items, int &key, Qt::KeyboardModifiers modifiers)
{
    if (key != Qt::Key_F4)
        return;
    key = 0;
    if (modifiers != Qt::NoModifier || !items.isActive() || items.isEmpty())
        return;
    const QVariant lastPrice = items.value(kUltimoPreco);
    if (lastPrice.isNull())
        return;
    for (int column = 0; column < grid.columnCount(); ++column) {
        if (grid.column(column).fieldName.compare(kPreco, Qt::CaseInsensitive) != 0)
            continue;
        grid.setSelectedColumn(column);
        grid.openEditorWith(editText(items.field(kPreco), lastPrice));
        return;
    }
}

QChar maiusculaDoLocal(QChar ch)
{
    if (ch.isNull())
        return ch;
    const QString upper = QLocale().toUpper(QString(ch));
    return upper.isEmpty() ? ch : upper.at(0);
}

bool confirmarDescarte(QWidget *parent, const data::ClientDataSet &items, const data::ClientDataSet &offers)
{
    if (items.changeCount() == 0 && offers.changeCount() == 0)
        return true;
    return messages().confirm(parent, QStringLiteral("Há alterações da cotação que não foram gravadas no "
                                                     "servidor. Deseja fechar e descartá-las?"));
}

} // namespace cotacao::app
