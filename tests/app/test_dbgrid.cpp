// The data-aware grid's platform rules: edit state on typing, post on leaving the row, Escape,
// Ctrl+Delete, Tab, appends, key handlers and the cell editor's limits.
#include "KeyTyping.h"
#include "RecordingMessages.h"

#include "app/db/DBGrid.h"
#include "app/db/DataSetModel.h"
#include "app/db/DataSource.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using cotacao::app::DataSource;
using cotacao::app::DBGrid;
using cotacao::app::DBGridColumn;
using cotacao::app::MessageAnswer;
using cotacao::app::MessageButtons;
using cotacao::app::MessageType;
using cotacao::data::ClientDataSet;
using cotacao::data::DataSetState;
using cotacao::data::FieldDef;
using cotacao::data::FieldType;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ScopedMessageService;
using cotacao::testsupport::typeInto;

namespace {

// Positions in the column list given to the grid in init(); the two must keep the same order.
// Tests that set other columns use plain numbers instead.
enum Column { ColCodPro, ColDescricao, ColPreco, ColObservacao };

FieldDef field(const char *name, FieldType type, int size = 0, bool required = false)
{
    FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.size = size;
    def.required = required;
    if (type == FieldType::Float)
        def.displayFormat = QStringLiteral("#0.00");
    return def;
}

} // namespace

// The tests send real key and mouse events to the widgets, then compare three places: the
// dataset's state and values, the grid's current cell and editor, and the messages recorded.
class DBGridTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typingPutsTheRowInEditState();
    void leavingTheRowPostsIt_data();
    void leavingTheRowPostsIt();
    void escapeUndoesTheCellThenCancelsTheRow();
    void escapeOnAnUntouchedEditorCancelsTheRow();
    void ctrlDeleteAsksFirst_data();
    void ctrlDeleteAsksFirst();
    void tabMovesCellByCellAndNeverAppends();
    void downOnTheLastRowAppendsAnUntouchedRowThatIsDropped();
    void appendsCanBeSwitchedOff();
    void readOnlyCellsAndGridsTakeNoInput();
    void keyHandlersSeeEveryKeyOnce();
    void keyHandlerCanSwallowOrReplace();
    void enterAfterAHandlerMovedTheRow_data();
    void enterAfterAHandlerMovedTheRow();
    void numberCellsTakeOnlyNumberCharacters();
    void textCellsStopAtTheFieldSize();
    void aTextThatIsNotANumberIsReportedAndKept();
    void aRefusedPostKeepsTheRowAndShowsWhy();
    void titlesAreClickableAndCanBeBold();
    void widthsSurviveDataSetResets();

private:
    void type(const QString &text);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void goTo(int row, int column);
    // Reads a row by its zero-based position without moving the dataset, so a check made after
    // leaving a row does not disturb the current one.
    QVariant value(int row, const char *fieldName);

    QLocale m_previousLocale;
    RecordingMessages m_messages;
    std::unique_ptr<ScopedMessageService> m_service;
    std::unique_ptr<ClientDataSet> m_ds;
    std::unique_ptr<DataSource> m_source;
    std::unique_ptr<DBGrid> m_grid;
    // Counts the dataset's afterPost calls, which shows a row posted twice as well as one not
    // posted at all.
    int m_posts = 0;
};

void DBGridTest::initTestCase()
{
    // Typed and shown numbers use the decimal comma, so "12,5" is read as 12.5.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void DBGridTest::init()
{
    m_messages.clear();
    m_service = std::make_unique<ScopedMessageService>(m_messages);
    // Errors handed to the default display end up in m_messages, where a test can read why a post
    // was refused instead of facing a dialog.
    cotacao::setDefaultErrorDisplay(
        [this](const QString &message) { cotacao::app::messages().showDefaultError(nullptr, message); });
    m_ds = std::make_unique<ClientDataSet>(QStringLiteral("cdsTeste"));
    // Required, so a row without a code cannot be posted. The refused post test relies on this.
    m_ds->addField(field("CODPRO", FieldType::Integer, 0, true));
    m_ds->addField(field("DESCRICAO", FieldType::Text, 40));
    m_ds->addField(field("PRECO", FieldType::Float));
    m_ds->addField(field("OBSERVACAO", FieldType::Text, 20));
    // The change log is off only while the rows are loaded, so changeCount() starts at 0 and a
    // later count of 1 means one change made by the test.
    m_ds->setLogChanges(false); // the rows as loaded
    m_ds->createDataSet();
    const std::tuple<int, const char *, double> rows[] = {{1, "PARAFUSO", 1.5}, {2, "PORCA", 0.25}, {3, "ARRUELA", 0.1}};
    for (const auto &[cod, descricao, preco] : rows) {
        m_ds->append();
        m_ds->setValue(QStringLiteral("CODPRO"), cod);
        m_ds->setValue(QStringLiteral("DESCRICAO"), QString::fromLatin1(descricao));
        m_ds->setValue(QStringLiteral("PRECO"), preco);
        m_ds->post();
    }
    m_ds->setLogChanges(true);
    // Loading leaves the dataset on the last appended row; the tests start from the first.
    m_ds->first();
    // Set after loading, so the three posts above are not counted.
    m_posts = 0;
    m_ds->afterPost = [this](ClientDataSet &) { ++m_posts; };

    m_source = std::make_unique<DataSource>(m_ds.get());
    m_grid = std::make_unique<DBGrid>();
    // The trailing true makes CODPRO and DESCRICAO read-only. PRECO and OBSERVACAO are the columns
    // a test can type into, and PRECO has no width of its own.
    m_grid->setColumns({
        {QStringLiteral("CODPRO"), QStringLiteral("Código"), 60, true},
        {QStringLiteral("DESCRICAO"), QStringLiteral("Descrição"), 150, true},
        {QStringLiteral("PRECO"), QStringLiteral("Preço")},
        {QStringLiteral("OBSERVACAO"), QStringLiteral("Observação"), 200},
    });
    m_grid->setDataSource(m_source.get());
    m_grid->resize(600, 200);
    m_grid->show();
    // Mouse positions and focus need a window that is really on screen; if it does not appear, the
    // test function is not run.
    QVERIFY(QTest::qWaitForWindowExposed(m_grid.get()));
    // Tests that type without calling goTo() first write to the price of row 0, which is 1.5.
    goTo(0, ColPreco);
}

void DBGridTest::cleanup()
{
    // The grid goes before the source and the dataset it shows. The error display is cleared
    // before the message service, since its handler calls messages().
    m_grid.reset();
    m_source.reset();
    m_ds.reset();
    cotacao::setDefaultErrorDisplay({});
    m_service.reset();
}

// Keys go where the focus would be: the cell editor while it is open, the grid otherwise.
void DBGridTest::type(const QString &text)
{
    // The target is chosen again for each character because the first one can open the editor: of
    // "12,5" the 1 goes to the grid and the rest to the editor.
    for (const QChar c : text) {
        QWidget *target = m_grid->cellEditor() ? static_cast<QWidget *>(m_grid->cellEditor()) : m_grid.get();
        typeInto(target, QString(c));
    }
}

void DBGridTest::key(Qt::Key k, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = m_grid->cellEditor() ? static_cast<QWidget *>(m_grid->cellEditor()) : m_grid.get();
    QTest::keyClick(target, k, modifiers);
}

void DBGridTest::goTo(int row, int column)
{
    // Moves the current cell without a key event, so key handlers set by a test do not see it.
    m_grid->setCurrentIndex(m_grid->model()->index(row, column));
}

QVariant DBGridTest::value(int row, const char *fieldName)
{
    return m_ds->valueAt(row, m_ds->fieldIndex(QString::fromLatin1(fieldName)));
}

void DBGridTest::typingPutsTheRowInEditState()
{
    QCOMPARE(m_ds->state(), DataSetState::Browse);
    // The digit replaces the cell's 1,50 instead of being added to it.
    type(QStringLiteral("7"));
    QVERIFY(m_grid->isEditing());
    QCOMPARE(m_grid->cellEditor()->text(), QStringLiteral("7"));
    QCOMPARE(m_ds->state(), DataSetState::Edit);
    // What is typed is in the field at once, so whatever posts the row posts it.
    QCOMPARE(m_ds->value(QStringLiteral("PRECO")).toDouble(), 7.0);
    type(QStringLiteral(",25"));
    QCOMPARE(m_ds->value(QStringLiteral("PRECO")).toDouble(), 7.25);
    // The value is in the field but the row is not posted, so the change log is still empty.
    QCOMPARE(m_ds->changeCount(), 0);
    QCOMPARE(m_grid->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("I"));
}

// "rowAfter" counts from 0, and each way starts on row 0. Page Down reaches row 2 because that is
// the last of the three.
void DBGridTest::leavingTheRowPostsIt_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("rowAfter");
    QTest::newRow("down") << "down" << 1;
    QTest::newRow("page down") << "pagedown" << 2;
    QTest::newRow("tab past the last column") << "tab" << 1;
    QTest::newRow("click on another row") << "click" << 2;
}

void DBGridTest::leavingTheRowPostsIt()
{
    QFETCH(QString, how);
    QFETCH(int, rowAfter);
    // Tab leaves the row only from its last column, so that case types into OBSERVACAO, where
    // "12,5" is stored as text and not as a number.
    goTo(0, how == QLatin1String("tab") ? ColObservacao : ColPreco);
    type(QStringLiteral("12,5"));
    QCOMPARE(m_ds->state(), DataSetState::Edit);
    if (how == QLatin1String("down")) {
        key(Qt::Key_Down);
    } else if (how == QLatin1String("pagedown")) {
        key(Qt::Key_PageDown);
    } else if (how == QLatin1String("tab")) {
        key(Qt::Key_Tab);
    } else {
        // visualRect() gives viewport coordinates, so the click must go to the viewport and not to
        // the grid itself.
        const QRect cell = m_grid->visualRect(m_grid->model()->index(2, ColDescricao));
        QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    QCOMPARE(m_ds->state(), DataSetState::Browse);
    // Leaving the row moves both the grid's cell and the dataset, and the two together must post
    // it once.
    QCOMPARE(m_posts, 1);
    QCOMPARE(m_ds->changeCount(), 1);
    // recNo() counts from 1 while grid rows count from 0.
    QCOMPARE(m_ds->recNo(), rowAfter + 1);
    QCOMPARE(m_grid->currentIndex().row(), rowAfter);
    QVERIFY(!m_grid->isEditing());
    if (how == QLatin1String("tab"))
        QCOMPARE(value(0, "OBSERVACAO").toString(), QStringLiteral("12,5"));
    else
        QCOMPARE(value(0, "PRECO").toDouble(), 12.5);
}

void DBGridTest::escapeUndoesTheCellThenCancelsTheRow()
{
    type(QStringLiteral("99"));
    // The first Escape goes to the open editor and takes back just the cell: the price returns
    // from 99 to 1.5 while the row stays in edit state.
    key(Qt::Key_Escape);
    QVERIFY(!m_grid->isEditing());
    QCOMPARE(m_ds->state(), DataSetState::Edit);
    QCOMPARE(m_ds->value(QStringLiteral("PRECO")).toDouble(), 1.5);
    // With the editor closed, this Escape reaches the grid and cancels the row.
    key(Qt::Key_Escape);
    QCOMPARE(m_ds->state(), DataSetState::Browse);
    QCOMPARE(value(0, "PRECO").toDouble(), 1.5);
    QCOMPARE(m_ds->changeCount(), 0);
    QCOMPARE(m_posts, 0);
}

void DBGridTest::escapeOnAnUntouchedEditorCancelsTheRow()
{
    // A change in one cell, then an editor opened on another without typing: one Escape ends
    // the row's edit.
    goTo(0, ColObservacao);
    type(QStringLiteral("X"));
    // Return closes the editor and keeps the X in the field; the row is still being edited and not
    // yet posted.
    key(Qt::Key_Return);
    QVERIFY(!m_grid->isEditing());
    // Moving to another cell of the same row does not post it.
    goTo(0, ColPreco);
    key(Qt::Key_F2);
    QVERIFY(m_grid->isEditing());
    key(Qt::Key_Escape);
    QVERIFY(!m_grid->isEditing());
    QCOMPARE(m_ds->state(), DataSetState::Browse);
    // The X typed in the other cell is gone as well: the field is empty again, as it was loaded.
    QVERIFY(value(0, "OBSERVACAO").isNull());
}

void DBGridTest::ctrlDeleteAsksFirst_data()
{
    QTest::addColumn<MessageAnswer>("answer");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<bool>("editorOpen");
    QTest::newRow("ok") << MessageAnswer::Ok << 2 << false;
    QTest::newRow("cancel") << MessageAnswer::Cancel << 3 << false;
    QTest::newRow("ok from the cell editor") << MessageAnswer::Ok << 2 << true;
}

void DBGridTest::ctrlDeleteAsksFirst()
{
    QFETCH(MessageAnswer, answer);
    QFETCH(int, rowsAfter);
    QFETCH(bool, editorOpen);
    // The middle row is used so that the code found at row 1 afterwards tells the outcomes apart:
    // 3 if the row was deleted, 2 if it was kept.
    goTo(1, ColPreco);
    if (editorOpen)
        key(Qt::Key_F2);
    // Queued before the key is sent, because the question is asked and answered while the key is
    // handled.
    m_messages.queueAnswer(answer);
    key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_messages.shown().size(), 1);
    const auto &asked = m_messages.shown().constFirst();
    QCOMPARE(asked.text, QStringLiteral("Delete record?"));
    QCOMPARE(asked.type, MessageType::Confirmation);
    QCOMPARE(asked.buttons, MessageButtons::OkCancel);
    // The dataset and the grid's model are both checked, since the row must leave the data and the
    // display together.
    QCOMPARE(m_ds->recordCount(), rowsAfter);
    QCOMPARE(m_grid->model()->rowCount(), rowsAfter);
    if (rowsAfter == 2) {
        QCOMPARE(m_ds->changeCount(), 1); // waits in the change log for the next apply
        QCOMPARE(value(1, "CODPRO").toInt(), 3);
        QVERIFY(!m_grid->isEditing());
    } else {
        QCOMPARE(value(1, "CODPRO").toInt(), 2);
    }
}

void DBGridTest::tabMovesCellByCellAndNeverAppends()
{
    goTo(0, ColPreco);
    key(Qt::Key_Tab);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, ColObservacao));
    key(Qt::Key_Backtab);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, ColPreco));

    // The last cell of the last row has no next cell, so this is where a Tab that appended would
    // show.
    goTo(2, ColObservacao);
    type(QStringLiteral("FIM"));
    key(Qt::Key_Tab);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(2, ColObservacao));
    QCOMPARE(m_ds->recordCount(), 3);
    QCOMPARE(m_ds->state(), DataSetState::Edit); // the row stays; Tab did not leave it
    QCOMPARE(m_ds->value(QStringLiteral("OBSERVACAO")).toString(), QStringLiteral("FIM"));
}

void DBGridTest::downOnTheLastRowAppendsAnUntouchedRowThatIsDropped()
{
    goTo(2, ColPreco);
    // Down past the last row starts an insert, which the model shows as a fourth row at index 3.
    key(Qt::Key_Down);
    QCOMPARE(m_ds->state(), DataSetState::Insert);
    QCOMPARE(m_grid->model()->rowCount(), 4);
    QCOMPARE(m_grid->currentIndex().row(), 3);
    key(Qt::Key_Down); // a second Down on the untouched new row adds nothing more
    QCOMPARE(m_grid->model()->rowCount(), 4);
    // Nothing was typed, so leaving the row drops it. Posting it would fail, since the required
    // CODPRO is empty.
    key(Qt::Key_Up);
    QCOMPARE(m_ds->state(), DataSetState::Browse);
    QCOMPARE(m_ds->recordCount(), 3);
    QCOMPARE(m_grid->model()->rowCount(), 3);
    QCOMPARE(m_ds->changeCount(), 0);

    // Insert starts a new row too, this time to be left by losing the focus instead of by a key.
    key(Qt::Key_Insert);
    QCOMPARE(m_ds->state(), DataSetState::Insert);
    // Losing the focus drops it too.
    QLineEdit elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    elsewhere.setFocus();
    m_grid->clearFocus();
    // The focus change may be handled later in the event loop, so the state is polled instead of
    // read once.
    QTRY_COMPARE(m_ds->state(), DataSetState::Browse);
    QCOMPARE(m_ds->recordCount(), 3);
}

void DBGridTest::appendsCanBeSwitchedOff()
{
    // Both ways to start a row, Down on the last one and Insert, must obey this switch.
    m_grid->setAppendRows(false);
    goTo(2, ColPreco);
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    QCOMPARE(m_ds->state(), DataSetState::Browse);
    QCOMPARE(m_grid->model()->rowCount(), 3);
}

void DBGridTest::readOnlyCellsAndGridsTakeNoInput()
{
    // DESCRICAO is read-only by its column, while the grid as a whole still takes input; neither
    // typing nor F2 may open an editor there.
    goTo(0, ColDescricao);
    type(QStringLiteral("x"));
    key(Qt::Key_F2);
    QVERIFY(!m_grid->isEditing());
    QCOMPARE(m_ds->state(), DataSetState::Browse);

    // Now the whole grid is read-only, so PRECO, normally editable, must refuse too. Ctrl+Delete
    // must not even ask, which the empty message list at the end confirms.
    m_grid->setReadOnly(true);
    goTo(0, ColPreco);
    type(QStringLiteral("5"));
    key(Qt::Key_Delete, Qt::ControlModifier);
    goTo(2, ColPreco);
    key(Qt::Key_Down);
    QVERIFY(!m_grid->isEditing());
    QCOMPARE(m_ds->state(), DataSetState::Browse);
    QCOMPARE(m_ds->recordCount(), 3);
    QVERIFY(m_messages.shown().isEmpty());
}

void DBGridTest::keyHandlersSeeEveryKeyOnce()
{
    QList<int> keys;
    QString chars;
    // Both handlers just record here. They take the key and the character by reference, so a
    // handler may also change them.
    m_grid->onKeyDown = [&](DBGrid &, int &k, Qt::KeyboardModifiers) { keys.append(k); };
    m_grid->onKeyPress = [&](DBGrid &, QChar &c) { chars.append(c); };
    goTo(0, ColObservacao);
    type(QStringLiteral("ab")); // the first opens the editor, the second goes to it
    key(Qt::Key_Down);          // from inside the editor
    // Keys typed into the editor reach the grid's handlers as well, and the one that opens the
    // editor is not reported a second time when it is passed on.
    QCOMPARE(keys, (QList<int>{Qt::Key_A, Qt::Key_B, Qt::Key_Down}));
    QCOMPARE(chars, QStringLiteral("ab"));
    QCOMPARE(value(0, "OBSERVACAO").toString(), QStringLiteral("ab"));
}

void DBGridTest::keyHandlerCanSwallowOrReplace()
{
    // Setting the key to 0 swallows it. Down is stopped just on the last row, so it still moves
    // between rows, while Insert is stopped everywhere.
    m_grid->onKeyDown = [](DBGrid &grid, int &k, Qt::KeyboardModifiers) {
        if (k == Qt::Key_Down && grid.currentIndex().row() == grid.model()->rowCount() - 1)
            k = 0;
        if (k == Qt::Key_Insert)
            k = 0;
    };
    // A null character is dropped, and other characters are replaced by their upper case.
    m_grid->onKeyPress = [](DBGrid &, QChar &c) { c = c == u'#' ? QChar() : QString(c).toUpper().at(0); };
    goTo(2, ColPreco);
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    QCOMPARE(m_ds->state(), DataSetState::Browse);
    QCOMPARE(m_grid->model()->rowCount(), 3);

    goTo(2, ColObservacao);
    // No editor is open yet, so the ç goes to the grid and must be replaced before it opens one.
    // The rest goes to the editor: "a#1-" becomes "A1-", which gives "ÇA1-".
    typeInto(m_grid.get(), QStringLiteral("ç"));
    QVERIFY(m_grid->isEditing());
    typeInto(m_grid->cellEditor(), QStringLiteral("a#1-"));
    QCOMPARE(m_grid->cellEditor()->text(), QStringLiteral("ÇA1-"));
    key(Qt::Key_Return);
    QCOMPARE(m_ds->value(QStringLiteral("OBSERVACAO")).toString(), QStringLiteral("ÇA1-"));
}

// A handler may move the dataset on Enter (the price column moves down); the typed text is
// posted with the row, and the grid still closes an open editor or opens a closed one.
void DBGridTest::enterAfterAHandlerMovedTheRow_data()
{
    QTest::addColumn<bool>("typeFirst");
    QTest::addColumn<int>("startRow");
    QTest::newRow("editor open") << true << 0;
    QTest::newRow("editor closed") << false << 0;
    QTest::newRow("last row: posted, stays") << true << 2;
}

void DBGridTest::enterAfterAHandlerMovedTheRow()
{
    QFETCH(bool, typeFirst);
    QFETCH(int, startRow);
    goTo(startRow, ColPreco);
    // The handler moves the dataset but leaves the key as it is, so the grid still acts on Enter
    // afterwards, now on the new row.
    m_grid->onKeyDown = [](DBGrid &grid, int &k, Qt::KeyboardModifiers) {
        if (k == Qt::Key_Return && grid.selectedFieldName() == QLatin1String("PRECO"))
            grid.dataSet()->next();
    };
    if (typeFirst)
        type(QStringLiteral("3,75"));
    key(Qt::Key_Return);
    // From row 0 the move ends on row 1. From row 2 there is no next row, so qMin(3, 2) keeps it
    // there.
    const int expectedRow = qMin(startRow + 1, 2);
    QCOMPARE(m_ds->recNo(), expectedRow + 1);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(expectedRow, ColPreco));
    // On the last row next() has nowhere to go, yet the typed price must still be posted.
    QCOMPARE(m_ds->state(), DataSetState::Browse);
    if (typeFirst) {
        QCOMPARE(value(startRow, "PRECO").toDouble(), 3.75);
        QCOMPARE(m_posts, 1);
        QVERIFY(!m_grid->isEditing());
    } else {
        // Nothing was changed, so there is nothing to post. The editor opens on the row the
        // handler moved to, whose price is 0.25.
        QCOMPARE(m_posts, 0);
        QVERIFY(m_grid->isEditing());
        QCOMPARE(m_grid->cellEditor()->text(), QStringLiteral("0,25"));
    }
}

void DBGridTest::numberCellsTakeOnlyNumberCharacters()
{
    type(QStringLiteral("1"));
    // After the 1, the letters and the dot are dropped while the 2, the comma and the 5 are kept,
    // which gives "12,5".
    typeInto(m_grid->cellEditor(), QStringLiteral("a2.,5x"));
    QCOMPARE(m_grid->cellEditor()->text(), QStringLiteral("12,5"));
    key(Qt::Key_Return);
    QCOMPARE(m_ds->value(QStringLiteral("PRECO")).toDouble(), 12.5);
    QCOMPARE(m_grid->model()->index(0, ColPreco).data().toString(), QStringLiteral("12,50"));
}

void DBGridTest::textCellsStopAtTheFieldSize()
{
    goTo(0, ColObservacao);
    type(QStringLiteral("a"));
    // With the first "a" this makes 31 characters, cut at the field's size of 20.
    typeInto(m_grid->cellEditor(), QString(30, u'b'));
    QCOMPARE(m_grid->cellEditor()->text().size(), 20);

    DBGridColumn limited(QStringLiteral("OBSERVACAO"), QStringLiteral("Obs"));
    // A column may set a tighter limit than its field: 5 here against a size of 20.
    limited.maxLength = 5;
    m_grid->setColumns({limited});
    // The new list replaces the old one, so OBSERVACAO is now column 0 and ColObservacao no longer
    // applies.
    goTo(0, 0);
    key(Qt::Key_F2);
    typeInto(m_grid->cellEditor(), QStringLiteral("1234567"));
    QCOMPARE(m_grid->cellEditor()->text(), QStringLiteral("12345"));
}

void DBGridTest::aTextThatIsNotANumberIsReportedAndKept()
{
    // A minus sign is accepted while typing because a number may begin with it, but alone it is
    // not a number, so the check falls to Return.
    type(QStringLiteral("-"));
    key(Qt::Key_Return);
    QCOMPARE(m_messages.texts(), QStringList{QStringLiteral("'-' não é um valor de ponto flutuante válido.")});
    QVERIFY(m_grid->isEditing());
    QCOMPARE(m_grid->cellEditor()->text(), QStringLiteral("-"));
    // The refused text stayed in the editor, so adding a 2 completes it as -2.
    typeInto(m_grid->cellEditor(), QStringLiteral("2"));
    key(Qt::Key_Return);
    QVERIFY(!m_grid->isEditing());
    QCOMPARE(m_ds->value(QStringLiteral("PRECO")).toDouble(), -2.0);
}

void DBGridTest::aRefusedPostKeepsTheRowAndShowsWhy()
{
    goTo(2, ColPreco);
    key(Qt::Key_Down);
    // Typing makes the new row a touched one: it is no longer dropped on leaving, so Up has to
    // post it, and the empty CODPRO makes that fail.
    type(QStringLiteral("4"));
    key(Qt::Key_Up);
    QCOMPARE(m_messages.texts(), QStringList{QStringLiteral("Field 'CODPRO' must have a value.")});
    QCOMPARE(m_messages.shown().constFirst().type, MessageType::Error);
    QCOMPARE(m_ds->state(), DataSetState::Insert);
    // The grid may return to the refused row only after the key event ends, so its position is
    // polled.
    QTRY_COMPARE(m_grid->currentIndex().row(), 3);
    QCOMPARE(m_posts, 0);
}

void DBGridTest::titlesAreClickableAndCanBeBold()
{
    QSignalSpy clicks(m_grid.get(), &DBGrid::titleClick);
    QHeaderView *header = m_grid->horizontalHeader();
    // The middle of the title, away from the edges where a press would start resizing. The
    // position is relative to the header's viewport, so the click goes there.
    const QPoint title(header->sectionViewportPosition(ColPreco) + header->sectionSize(ColPreco) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks.at(0).at(0).toInt(), int(ColPreco));
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, ColPreco)); // no column selection

    QVERIFY(!m_grid->model()->headerData(ColPreco, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    // The bold title must show both in the model's font and in the grid's own column record, and
    // leave the other titles alone.
    m_grid->setColumnTitleBold(ColPreco, true);
    QVERIFY(m_grid->model()->headerData(ColPreco, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    QVERIFY(m_grid->column(ColPreco).titleBold);
    QVERIFY(!m_grid->model()->headerData(ColCodPro, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
}

void DBGridTest::widthsSurviveDataSetResets()
{
    QHeaderView *header = m_grid->horizontalHeader();
    QCOMPARE(header->sectionSize(ColCodPro), 60);
    // PRECO declares no width, so all that is expected is that it is visible.
    QVERIFY(header->sectionSize(ColPreco) > 0);
    // Stands for a width dragged by the user: after the reset it must still be 90, not the
    // declared 150.
    header->resizeSection(ColDescricao, 90);
    m_ds->setFilter(QStringLiteral("CODPRO = 2"));
    // Filtering resets the model, which makes the header rebuild its sections, so the widths have
    // to be put back.
    m_ds->setFiltered(true);
    QCOMPARE(m_grid->model()->rowCount(), 1);
    QCOMPARE(header->sectionSize(ColCodPro), 60);
    QCOMPARE(header->sectionSize(ColDescricao), 90);
    QCOMPARE(header->sectionSize(ColObservacao), 200);
    // The row that was current is filtered out, and the current cell must land on the one row
    // left.
    QCOMPARE(m_grid->currentIndex().row(), 0);
}

QTEST_MAIN(DBGridTest)
#include "test_dbgrid.moc"
