#pragma once

#include <QChar>
#include <Qt>

class QAbstractButton;
class QWidget;

namespace cotacao::data {
class ClientDataSet;
struct ReconcileError;
} // namespace cotacao::data

namespace cotacao::app {

class DBGrid;

// The work behind the item grid, the Save button and closing the main window. Errors are not
// caught here: they go on to the caller's handler guard (the default error display).

// A price never given becomes 0 before the row is posted (PRECO is required).
void precoNuloParaZero(data::ClientDataSet &items);

// After a post: sends the change log at once, then enables Save exactly when changes are still
// waiting. An apply that fails outright throws and leaves the button as it was.
void aplicarAposPost(data::ClientDataSet &items, QAbstractButton &save);

// The Save button: applies under the busy cursor, disables the button and, when the server
// refused nothing, says so. A failed apply restores the cursor and leaves the button alone.
void salvarCotacao(data::ClientDataSet &items, QAbstractButton &save, QWidget *parent);

// A row the server refused: raised again as a plain error carrying the server's message, which
// the dataset shows once through the default error display; the reconcile then stops.
[[noreturn]] void recusarAlteracao(const data::ReconcileError &error);

// The item grid's keys: Down on the last row and Insert are swallowed (key set to 0); Enter in
// the PRECO column moves the items to the next row, which posts a typed price first (a typed
// text that is not a number throws the conversion error instead).
void regrasTeclasItens(DBGrid &grid, data::ClientDataSet &items, int &key);

// F4 in the item grid: without modifiers, selects the price column of the current item and
// opens its editor with the item's most recent earlier price (UltimoPreco), ready for Enter;
// nothing is sent until the row is posted. Without an earlier price nothing happens. F4 never
// reaches the grid, with modifiers or not (key set to 0).
void usarUltimoPreco(DBGrid &grid, data::ClientDataSet &items, int &key, Qt::KeyboardModifiers modifiers);

// A typed character in upper case by the rules of the user's locale (ç gives Ç).
QChar maiusculaDoLocal(QChar ch);

// Closing: with changes still waiting in a change log (refused, or never sent because the
// apply failed), asks before they are thrown away. True when the window may close.
bool confirmarDescarte(QWidget *parent, const data::ClientDataSet &items, const data::ClientDataSet &offers);

} // namespace cotacao::app
