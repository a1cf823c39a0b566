// Answering a quotation in the item grid against a real server: every posted row stored at
// once, the Save button as the retry for what the server refused, the grid's key rules,
// upper-casing, the side panels following the current item and closing with changes waiting.
#include "AnswerFixture.h"

#include "app/ui/HandlerGuard.h"

#include <QGuiApplication>
#include <QTest>
#include <QToolButton>

using cotacao::app::MessageAnswer;
using cotacao::app::MessageButtons;
using cotacao::app::MessageType;
using cotacao::data::DataSetState;
using cotacao::testsupport::AnswerFixture;
using namespace Qt::StringLiterals;

namespace {

// The server's own wording, which names the fixture's quotation 9002. The texts are compared in
// full, so a refusal that arrives wrapped in other words fails.
const QString kRefused = QStringLiteral("A cotação 9002 está encerrada e não aceita mais alterações.");
const QString kSaved = QStringLiteral("Cotação salva com sucesso!");

} // namespace

class ItemEditingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aPriceAndEnterAreStoredAtOnce_data();
    void aPriceAndEnterAreStoredAtOnce();
    void enterOnTheLastItemPostsAndStays();
    void enterOnAPriceThatIsNotANumberStays();
    void anEmptiedPriceIsStoredAsZero();
    void typedCharactersAreUpperCasedByTheLocale();
    void theUpperCasedExponentIsANumberCharacter();
    void theRemarkStopsAt200Characters();
    void onlyPriceAndRemarkTakeInput();
    void keysThatAddNoRowAndDoNotMove_data();
    void keysThatAddNoRowAndDoNotMove();
    void ctrlDeleteWaitsForTheNextApply();
    void aRefusalIsShownOnceAndSaveRetries();
    void saveWhileAPriceIsTypedSendsIt();
    void aFailedConnectionLeavesTheChangeWaiting();
    void saveWithTheConnectionGone();
    void escapeUndoesTheCellThenTheRow();
    void closingWithChangesWaiting_data();
    void closingWithChangesWaiting();
    void sidePanelsFollowTheCurrentItem();
    void sidePanelsStayWhileTheItemsAreFrozen();
    void aRowWithoutCodesGivesAnIncompleteFilter();

private:
    std::unique_ptr<AnswerFixture> m_f;
    // The default locale as it was before the test, given back in cleanup().
    QLocale m_locale;
};

void ItemEditingTest::init()
{
    // The Brazilian locale is in place before the fixture builds the window, because prices are
    // typed and shown with its decimal comma.
    m_locale = QLocale();
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    m_f = std::make_unique<AnswerFixture>();
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
}

void ItemEditingTest::cleanup()
{
    // The window goes first, while the locale it was used with is still the default.
    m_f.reset();
    QLocale::setDefault(m_locale);
}

void ItemEditingTest::aPriceAndEnterAreStoredAtOnce_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("pt_BR comma") << QLocale(QLocale::Portuguese, QLocale::Brazil) << "12,5"
                                 << "12,50";
    QTest::newRow("en_US point") << QLocale(QLocale::English, QLocale::UnitedStates) << "12.5"
                                 << "12.50";
}

void ItemEditingTest::aPriceAndEnterAreStoredAtOnce()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    // Replaces the locale of init() with the window already open, so the grid has to follow the
    // current default for reading and for showing a price. cleanup() restores the earlier one.
    QLocale::setDefault(locale);
    m_f->goTo(0, AnswerFixture::ColPreco);
    m_f->type(typed);
    // Typing alone puts the record into Edit; the post and the sending come with Enter.
    QCOMPARE(m_f->items().state(), DataSetState::Edit);
    m_f->key(Qt::Key_Return);

    // The server is asked first: by the time the key returns the price is stored, without the Save
    // button.
    QCOMPARE(m_f->storedItem(103, "Preco").toDouble(), 12.5);
    QCOMPARE(m_f->items().recNo(), 2);
    QCOMPARE(m_f->grid().currentIndex(), m_f->grid().model()->index(1, AnswerFixture::ColPreco));
    // No change is waiting, and that is why Save stays disabled.
    QCOMPARE(m_f->items().changeCount(), 0);
    QVERIFY(!m_f->window->btnSalvarCotacao->isEnabled());
    QVERIFY(m_f->messages.shown().isEmpty());
    QCOMPARE(m_f->grid().model()->index(0, AnswerFixture::ColPreco).data().toString(), shown);
    // Enter on a closed editor opens the price cell of the next row for typing.
    m_f->key(Qt::Key_Return);
    // The first Enter left the cell of row 1 selected but closed. This one opens an editor one row
    // further down, on record 3, and does not stop at row 1.
    QVERIFY(m_f->grid().isEditing());
    QCOMPARE(m_f->items().recNo(), 3);
}

void ItemEditingTest::enterOnTheLastItemPostsAndStays()
{
    // Grid rows count from 0 and recNo() from 1, so row 8 is record 9, the last one.
    m_f->goTo(8, AnswerFixture::ColPreco);
    m_f->type(QStringLiteral("7"));
    m_f->key(Qt::Key_Return);
    QCOMPARE(m_f->storedItem(139, "Preco").toDouble(), 7.0);
    QCOMPARE(m_f->items().recNo(), 9);
    QCOMPARE(m_f->grid().currentIndex().row(), 8);
    // The row was posted, yet no move followed and no empty row was appended for typing.
    QCOMPARE(m_f->items().state(), DataSetState::Browse);
    QCOMPARE(m_f->grid().model()->rowCount(), 9);
}

// A sign alone is not a number yet: Enter reports it, as leaving the row would, and nothing moves.
void ItemEditingTest::enterOnAPriceThatIsNotANumberStays()
{
    m_f->goTo(0, AnswerFixture::ColPreco);
    // The sign passes the character check, since it may begin a number, and is refused when Enter
    // tries to turn the text into a price.
    m_f->type(QStringLiteral("-"));
    m_f->key(Qt::Key_Return);
    QCOMPARE(m_f->messages.texts(), QStringList{QStringLiteral("'-' não é um valor de ponto flutuante válido.")});
    QCOMPARE(m_f->items().recNo(), 1);
    QCOMPARE(m_f->grid().currentIndex().row(), 0);
    // The editor stays open with its text, so the user can go on typing: the "2" below completes
    // "-2", which is accepted.
    QVERIFY(m_f->grid().isEditing());
    QCOMPARE(m_f->grid().cellEditor()->text(), QStringLiteral("-"));
    m_f->type(QStringLiteral("2"));
    m_f->key(Qt::Key_Return);
    // Still the one message from before. A negative price typed in the grid is stored as it is,
    // without a warning.
    QCOMPARE(m_f->messages.shown().size(), 1);
    QCOMPARE(m_f->items().recNo(), 2);
    QCOMPARE(m_f->storedItem(103, "Preco").toDouble(), -2.0);
}

void ItemEditingTest::anEmptiedPriceIsStoredAsZero()
{
    // Makes sure that there is a price to empty; otherwise a stored 0 would prove nothing.
    QCOMPARE(m_f->storedItem(103, "Preco").toDouble(), 21.9);
    m_f->goTo(0, AnswerFixture::ColPreco);
    m_f->key(Qt::Key_F2); // the editor opens with its text selected
    m_f->key(Qt::Key_Backspace);
    // While the row is edited the field is null. It becomes 0 on the way to the server, so the
    // stored value must be 0 and not NULL.
    QVERIFY(m_f->items().isNull(QStringLiteral("PRECO")));
    m_f->key(Qt::Key_Down);
    const QVariant stored = m_f->storedItem(103, "Preco");
    QVERIFY(!stored.isNull());
    QCOMPARE(stored.toDouble(), 0.0);
    QVERIFY(m_f->messages.shown().isEmpty());
}

void ItemEditingTest::typedCharactersAreUpperCasedByTheLocale()
{
    m_f->goTo(1, AnswerFixture::ColObservacao);
    cotacao::testsupport::typeInto(&m_f->grid(), QStringLiteral("p")); // the first character opens the editor
    // The rest is typed into the editor that the first character opened. Accented letters change
    // as well, while digits, the comma and the other signs pass unchanged.
    cotacao::testsupport::typeInto(m_f->grid().cellEditor(), QStringLiteral("eça à vista, ção 12,5-x!"));
    QCOMPARE(m_f->grid().cellEditor()->text(), QStringLiteral("PEÇA À VISTA, ÇÃO 12,5-X!"));
    m_f->key(Qt::Key_Down);
    QCOMPARE(m_f->storedItem(106, "Observacao").toString(), QStringLiteral("PEÇA À VISTA, ÇÃO 12,5-X!"));
}

// The character check comes after the upper-casing: a typed "e" is the exponent "E".
void ItemEditingTest::theUpperCasedExponentIsANumberCharacter()
{
    m_f->goTo(2, AnswerFixture::ColPreco);
    // The "x" and the "a" are dropped and the "e" becomes "E", which leaves "1E2". That is read as
    // 1 × 10² = 100 and shown as "100,00".
    m_f->type(QStringLiteral("1xe2a"));
    QCOMPARE(m_f->grid().cellEditor()->text(), QStringLiteral("1E2"));
    m_f->key(Qt::Key_Return);
    QCOMPARE(m_f->storedItem(111, "Preco").toDouble(), 100.0);
    QCOMPARE(m_f->grid().model()->index(2, AnswerFixture::ColPreco).data().toString(), QStringLiteral("100,00"));
}

void ItemEditingTest::theRemarkStopsAt200Characters()
{
    m_f->goTo(3, AnswerFixture::ColObservacao);
    m_f->type(QStringLiteral("a"));
    // 1 + 230 characters are typed and 200 stay: the "A" and 199 times "B". The surplus is dropped
    // while typing, so the post has nothing to cut or refuse.
    cotacao::testsupport::typeInto(m_f->grid().cellEditor(), QString(230, u'b'));
    QCOMPARE(m_f->grid().cellEditor()->text().size(), 200);
    // Leaving the row upwards posts it in the same way as moving down.
    m_f->key(Qt::Key_Up);
    QCOMPARE(m_f->storedItem(116, "Observacao").toString(), QStringLiteral("A") + QString(199, u'B'));
}

void ItemEditingTest::onlyPriceAndRemarkTakeInput()
{
    for (const auto column : {AnswerFixture::ColPedido, AnswerFixture::ColCodFabr, AnswerFixture::ColProduto,
                              AnswerFixture::ColFabricante, AnswerFixture::ColQtde, AnswerFixture::ColColocacao}) {
        // Both ways of opening an editor are tried on each column, a typed character and F2.
        // Neither may open one or put the record into Edit.
        m_f->goTo(4, column);
        m_f->type(QStringLiteral("9"));
        m_f->key(Qt::Key_F2);
        QVERIFY2(!m_f->grid().isEditing(), qPrintable(m_f->grid().column(column).title));
        QCOMPARE(m_f->items().state(), DataSetState::Browse);
    }
    for (const auto column : {AnswerFixture::ColPreco, AnswerFixture::ColObservacao}) {
        m_f->goTo(4, column);
        m_f->type(QStringLiteral("9"));
        QVERIFY2(m_f->grid().isEditing(), qPrintable(m_f->grid().column(column).title));
        // Two are needed: the first closes the editor and restores the cell, the second gives up
        // the edit of the row, so the next column starts from Browse.
        m_f->key(Qt::Key_Escape);
        m_f->key(Qt::Key_Escape);
    }
    QCOMPARE(m_f->items().state(), DataSetState::Browse);
    QCOMPARE(m_f->items().changeCount(), 0);
}

// In each case rowAfter equals the starting row. Rows 2, 3 and 8 are used; row 8 is the last,
// where a key that moves on has nowhere to go.
void ItemEditingTest::keysThatAddNoRowAndDoNotMove_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("typeFirst");
    QTest::addColumn<int>("rowAfter");
    const int none = Qt::NoModifier;
    QTest::newRow("Down on the last item") << 8 << int(AnswerFixture::ColPreco) << int(Qt::Key_Down) << none << false << 8;
    QTest::newRow("Down on the last item, editing")
        << 8 << int(AnswerFixture::ColPreco) << int(Qt::Key_Down) << none << true << 8;
    QTest::newRow("Insert") << 3 << int(AnswerFixture::ColProduto) << int(Qt::Key_Insert) << none << false << 3;
    QTest::newRow("Insert, editing") << 3 << int(AnswerFixture::ColObservacao) << int(Qt::Key_Insert) << none << true << 3;
    QTest::newRow("Shift+Insert, editing")
        << 3 << int(AnswerFixture::ColObservacao) << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << true << 3;
    // Enter posts and moves on from the price, but in the remark it does neither: the record is
    // still in Edit afterwards.
    QTest::newRow("Enter in the remark") << 2 << int(AnswerFixture::ColObservacao) << int(Qt::Key_Return) << none << true
                                         << 2;
    QTest::newRow("Tab in the last cell") << 8 << int(AnswerFixture::ColObservacao) << int(Qt::Key_Tab) << none << true
                                          << 8;
}

void ItemEditingTest::keysThatAddNoRowAndDoNotMove()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, typeFirst);
    QFETCH(int, rowAfter);
    m_f->goTo(row, AnswerFixture::Column(column));
    const int codPro = m_f->currentCodPro();
    // Taken before anything is typed, so that the comparison at the end also notices a post that
    // stored the "4".
    const QList<QVariantList> before = m_f->stored(QStringLiteral("SELECT Preco, Observacao FROM CotacaoFornecedorProd "
                                                                  "WHERE CodCotacao = 9002 AND CodPro = ?1"),
                                                   {codPro});
    if (typeFirst)
        m_f->type(QStringLiteral("4"));
    m_f->key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(m_f->grid().model()->rowCount(), 9);
    QCOMPARE(m_f->items().recordCount(), 9);
    // An appended row would show as one more record or as the Insert state, so the grid, the
    // dataset and the server's table are each asked.
    QVERIFY(m_f->items().state() != DataSetState::Insert);
    QCOMPARE(m_f->grid().currentIndex().row(), rowAfter);
    QCOMPARE(m_f->items().recNo(), rowAfter + 1);
    // The key must not end an edit that was begun, nor begin one that was not.
    QCOMPARE(m_f->items().state(), typeFirst ? DataSetState::Edit : DataSetState::Browse);
    QCOMPARE(m_f->stored(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd WHERE CodCotacao = 9002"))
                 .value(0)
                 .value(0)
                 .toInt(),
             9);
    // Nothing was posted.
    QCOMPARE(m_f->stored(QStringLiteral("SELECT Preco, Observacao FROM CotacaoFornecedorProd WHERE CodCotacao = 9002 "
                                        "AND CodPro = ?1"),
                         {codPro}),
             before);
    QVERIFY(m_f->messages.shown().isEmpty());
}

void ItemEditingTest::ctrlDeleteWaitsForTheNextApply()
{
    m_f->goTo(8, AnswerFixture::ColProduto);
    // Queued before the key is pressed, because the question is asked while the key is being
    // handled.
    m_f->messages.queueAnswer(MessageAnswer::Ok);
    m_f->key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_f->messages.texts(), QStringList{QStringLiteral("Delete record?")});
    QCOMPARE(m_f->messages.shown().constFirst().buttons, MessageButtons::OkCancel);
    // The row is gone from the dataset but remains as one waiting change. Deleting does not send
    // by itself.
    QCOMPARE(m_f->items().recordCount(), 8);
    QCOMPARE(m_f->items().changeCount(), 1);
    QCOMPARE(m_f->storedItem(139, "CodPro").toInt(), 139); // still on the server

    // Posting any other row sends all waiting changes, so the deletion of 139 goes to the server
    // together with the new price of 103.
    m_f->goTo(0, AnswerFixture::ColPreco);
    m_f->type(QStringLiteral("3"));
    m_f->key(Qt::Key_Down);
    QVERIFY(m_f->storedItem(139, "CodPro").isNull());
    QCOMPARE(m_f->storedItem(103, "Preco").toDouble(), 3.0);
    QCOMPARE(m_f->items().changeCount(), 0);
}

void ItemEditingTest::aRefusalIsShownOnceAndSaveRetries()
{
    QToolButton *save = m_f->window->btnSalvarCotacao;
    // Status 1 closes the quotation on the server while the window still has it open, so the next
    // post is refused.
    m_f->setQuotationStatus(1);
    m_f->goTo(0, AnswerFixture::ColPreco);
    m_f->type(QStringLiteral("5"));
    m_f->key(Qt::Key_Return);
    QCOMPARE(m_f->messages.texts(), QStringList{kRefused});
    QCOMPARE(m_f->messages.shown().constFirst().type, MessageType::Error);
    QVERIFY(save->isEnabled());
    // A refused row keeps its new value as a waiting change, while the server still has 21.9.
    QCOMPARE(m_f->items().changeCount(), 1);
    QCOMPARE(m_f->storedItem(103, "Preco").toDouble(), 21.9);

    // A second refused row: the first one is sent again with it and both stay.
    m_f->type(QStringLiteral("6"));
    m_f->key(Qt::Key_Return);
    QCOMPARE(m_f->messages.texts(), (QStringList{kRefused, kRefused}));
    QCOMPARE(m_f->items().changeCount(), 2);

    // Save while still closed: the message, no success, the button off.
    m_f->messages.clear();
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(m_f->messages.texts(), QStringList{kRefused});
    // Save turns itself off even though two changes still wait. It is a later refused post that
    // enables it again.
    QVERIFY(!save->isEnabled());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(m_f->items().changeCount(), 2);

    // A later post that is refused again turns it back on; reopened, Save sends it all.
    m_f->type(QStringLiteral("7"));
    m_f->key(Qt::Key_Return);
    QVERIFY(save->isEnabled());
    m_f->setQuotationStatus(0);
    m_f->messages.clear();
    // Starts as true, so that the check also fails when no message is shown. The busy cursor must
    // be gone before the user is asked to read and confirm something.
    bool busyWhileTold = true;
    m_f->messages.onShow = [&](const auto &) { busyWhileTold = QGuiApplication::overrideCursor() != nullptr; };
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(m_f->messages.texts(), QStringList{kSaved});
    QCOMPARE(m_f->messages.shown().constFirst().type, MessageType::Information);
    QVERIFY(!busyWhileTold);
    QVERIFY(!save->isEnabled());
    QCOMPARE(m_f->items().changeCount(), 0);
    // All three rows are stored, each with the price typed while the server refused it.
    QCOMPARE(m_f->storedItem(103, "Preco").toDouble(), 5.0);
    QCOMPARE(m_f->storedItem(106, "Preco").toDouble(), 6.0);
    QCOMPARE(m_f->storedItem(111, "Preco").toDouble(), 7.0);
}

// Save is only there after a refusal; pressed while a price is typed, it posts and sends it.
void ItemEditingTest::saveWhileAPriceIsTypedSendsIt()
{
    QToolButton *save = m_f->window->btnSalvarCotacao;
    // A refusal is brought about first, just to have Save enabled. The quotation is open again
    // before the price under test is typed.
    m_f->setQuotationStatus(1);
    m_f->goTo(0, AnswerFixture::ColPreco);
    m_f->type(QStringLiteral("5"));
    m_f->key(Qt::Key_Down);
    QVERIFY(save->isEnabled());
    m_f->setQuotationStatus(0);
    m_f->messages.clear();

    m_f->goTo(3, AnswerFixture::ColPreco);
    m_f->type(QStringLiteral("8,25"));
    // The editor is still open with "8,25", which no key has posted. The click on Save has to take
    // it in first, or the message would report success without that price.
    QVERIFY(m_f->grid().isEditing());
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(m_f->messages.texts(), QStringList{kSaved});
    QCOMPARE(m_f->items().state(), DataSetState::Browse);
    QCOMPARE(m_f->storedItem(116, "Preco").toDouble(), 8.25);
    // The row refused earlier goes out in the same step.
    QCOMPARE(m_f->storedItem(103, "Preco").toDouble(), 5.0);
    QVERIFY(!save->isEnabled());
}

void ItemEditingTest::aFailedConnectionLeavesTheChangeWaiting()
{
    QToolButton *save = m_f->window->btnSalvarCotacao;
    // The server stops with the quotation already loaded, so opening still worked and the first
    // post is what meets the failure.
    QVERIFY(m_f->server.stop());
    m_f->goTo(0, AnswerFixture::ColPreco);
    m_f->type(QStringLiteral("5"));
    m_f->key(Qt::Key_Return);
    QCOMPARE(m_f->messages.shown().size(), 1);
    QCOMPARE(m_f->messages.shown().constFirst().type, MessageType::Error);
    // The message names the server's address, so the user can tell which server did not answer.
    QVERIFY(m_f->messages.shown().constFirst().text.contains(m_f->server.endereco()));
    QCOMPARE(m_f->items().changeCount(), 1); // posted, not sent
    QVERIFY(save->isEnabled());              // the change waits: Save is the retry
    QCOMPARE(m_f->items().state(), DataSetState::Browse);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// Save fails outright: the cursor comes back, the button keeps its state, nothing is said
// beyond the error.
void ItemEditingTest::saveWithTheConnectionGone()
{
    QToolButton *save = m_f->window->btnSalvarCotacao;
    // A refusal comes first because it enables Save; the server is stopped after that, so Save
    // meets the lost connection.
    m_f->setQuotationStatus(1);
    m_f->goTo(0, AnswerFixture::ColPreco);
    m_f->type(QStringLiteral("5"));
    m_f->key(Qt::Key_Return);
    QVERIFY(save->isEnabled());
    QVERIFY(m_f->server.stop());
    m_f->messages.clear();
    // Starting as false is enough here, since the check for exactly one message already shows that
    // the hook ran.
    bool busyAtError = false;
    m_f->messages.onShow = [&](const auto &) { busyAtError = QGuiApplication::overrideCursor() != nullptr; };
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(m_f->messages.shown().size(), 1);
    QCOMPARE(m_f->messages.shown().constFirst().type, MessageType::Error);
    QVERIFY(m_f->messages.shown().constFirst().text != kSaved);
    QVERIFY(!busyAtError); // the error is shown after the cursor came back
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // This differs from a refusal, after which Save disables itself. When the sending fails
    // outright the button stays enabled and can be pressed again.
    QVERIFY(save->isEnabled());
    QCOMPARE(m_f->items().changeCount(), 1);
}

void ItemEditingTest::escapeUndoesTheCellThenTheRow()
{
    m_f->goTo(0, AnswerFixture::ColPreco);
    m_f->type(QStringLiteral("9"));
    // What is typed reaches the field at once, before any key closes the editor, so Escape really
    // has a value to take back.
    QCOMPARE(m_f->items().value(QStringLiteral("PRECO")).toDouble(), 9.0);
    m_f->key(Qt::Key_Escape);
    QVERIFY(!m_f->grid().isEditing());
    QCOMPARE(m_f->items().value(QStringLiteral("PRECO")).toDouble(), 21.9);
    // The first Escape restores 21.9 but leaves the record in Edit. The second one ends the edit.
    QCOMPARE(m_f->items().state(), DataSetState::Edit);
    m_f->key(Qt::Key_Escape);
    QCOMPARE(m_f->items().state(), DataSetState::Browse);
    // Moving away would post a record still in Edit. Nothing is waiting afterwards, so the undone
    // edit left no trace.
    m_f->key(Qt::Key_Down);
    QCOMPARE(m_f->items().changeCount(), 0);
    QCOMPARE(m_f->storedItem(103, "Preco").toDouble(), 21.9);
    QVERIFY(m_f->messages.shown().isEmpty());
}

// The column "why" selects how the changes come to wait: none, an item the server refused, an item
// that could not be sent, or a refused deletion in the offers.
void ItemEditingTest::closingWithChangesWaiting_data()
{
    QTest::addColumn<QString>("why");
    QTest::addColumn<MessageAnswer>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("nothing waiting") << "none" << MessageAnswer::No << true;
    QTest::newRow("refused, No") << "refused" << MessageAnswer::No << false;
    QTest::newRow("refused, Yes") << "refused" << MessageAnswer::Yes << true;
    QTest::newRow("not sent, No") << "unsent" << MessageAnswer::No << false;
    QTest::newRow("refused offer, No") << "offer" << MessageAnswer::No << false;
}

void ItemEditingTest::closingWithChangesWaiting()
{
    QFETCH(QString, why);
    QFETCH(MessageAnswer, answer);
    QFETCH(bool, closes);
    if (why == QLatin1String("none")) {
        // The price is typed and accepted, so an edit took place but nothing is left waiting.
        m_f->goTo(0, AnswerFixture::ColPreco);
        m_f->type(QStringLiteral("5"));
        m_f->key(Qt::Key_Return);
    } else if (why == QLatin1String("offer")) {
        m_f->setQuotationStatus(1);
        // The offers are a dataset of their own. The items have no change in this case, so closing
        // has to look at both datasets to ask at all.
        m_f->window->cdsCotacaoOferta.first();
        m_f->window->cdsCotacaoOferta.remove();
        m_f->window->cdsCotacaoOferta.applyUpdates(0);
    } else {
        if (why == QLatin1String("refused"))
            m_f->setQuotationStatus(1);
        else
            QVERIFY(m_f->server.stop());
        m_f->goTo(0, AnswerFixture::ColPreco);
        m_f->type(QStringLiteral("5"));
        m_f->key(Qt::Key_Return);
    }
    m_f->messages.clear();
    // The answer is queued in the first case as well, where no question may be asked; that is
    // checked through the empty message list.
    m_f->messages.queueAnswer(answer);
    m_f->window->close();
    // With Yes the window closes, with No it stays open and the changes remain there to be
    // retried.
    QCOMPARE(m_f->window->isVisible(), !closes);
    if (why == QLatin1String("none")) {
        QVERIFY(m_f->messages.shown().isEmpty());
        return;
    }
    QCOMPARE(m_f->messages.shown().size(), 1);
    const auto &asked = m_f->messages.shown().constFirst();
    // A change never sent waits in the journal, which keeps it for the next opening.
    const QString discarded = QStringLiteral("Há alterações da cotação que não foram gravadas no servidor. "
                                             "Deseja fechar e descartá-las?");
    const QString kept = QStringLiteral("Há alterações desta cotação que o servidor ainda não confirmou. Elas ficam "
                                        "guardadas neste computador e serão oferecidas quando a cotação for aberta "
                                        "de novo. Deseja fechar?");
    // The texts differ because the consequences do: a refused change is discarded on closing,
    // whereas one that was not sent is offered again.
    QCOMPARE(asked.text, why == QLatin1String("unsent") ? kept : discarded);
    QCOMPARE(asked.type, MessageType::Confirmation);
    QCOMPARE(asked.buttons, MessageButtons::YesNo);
}

void ItemEditingTest::sidePanelsFollowTheCurrentItem()
{
    struct Expected
    {
        int codPro;
        QStringList similars;
        QStringList offers;
    };
    // The first four items in grid order with the codes expected in each panel. They cover two
    // rows in both, similar items without offers, one in each, and neither.
    const Expected path[] = {
        {103, {u"W712/83"_s, u"PSL315"_s}, {u"OC474"_s, u"PSL315"_s}},
        {106, {QStringLiteral("WK730/1")}, {}},
        {111, {QStringLiteral("BD5510")}, {QStringLiteral("BD5510")}},
        {116, {}, {}},
    };
    // Reads the codes from the first column of the grid itself, so the panels are checked as they
    // are shown and not just by their filter text.
    const auto shown = [](cotacao::app::DBGrid *grid) {
        QStringList codes;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            codes << grid->model()->index(row, 0).data().toString();
        return codes;
    };
    for (const Expected &expected : path) {
        QCOMPARE(m_f->currentCodPro(), expected.codPro);
        QCOMPARE(m_f->window->cdsCotacaoSim.filter(), QStringLiteral("CodPro = %1").arg(expected.codPro));
        QCOMPARE(m_f->window->cdsCotacaoOferta.filter(),
                 QStringLiteral("CodCotacao = 9002And CodPro = %1").arg(expected.codPro));
        QVERIFY(m_f->window->cdsCotacaoSim.filtered());
        QVERIFY(m_f->window->cdsCotacaoOferta.filtered());
        QCOMPARE(shown(m_f->window->dbgSimilares), expected.similars);
        QCOMPARE(shown(m_f->window->dbgOfertas), expected.offers);
        // The record count follows the filter too, so it equals the number of rows shown.
        QCOMPARE(m_f->window->cdsCotacaoOferta.recordCount(), expected.offers.size());
        // Moves to the next item for the next round. No edit is open, so this is a scroll without
        // a post.
        m_f->key(Qt::Key_Down);
    }
    QVERIFY(m_f->messages.shown().isEmpty());
}

void ItemEditingTest::sidePanelsStayWhileTheItemsAreFrozen()
{
    auto &items = m_f->items();
    // While the controls are disabled two moves go from 103 to 111, and the panels keep the filter
    // of 103.
    items.disableControls();
    items.next();
    items.next();
    QCOMPARE(m_f->window->cdsCotacaoSim.filter(), QStringLiteral("CodPro = 103"));
    // Enabling the controls again does not bring the panels up to date by itself.
    items.enableControls();
    QCOMPARE(m_f->window->cdsCotacaoSim.filter(), QStringLiteral("CodPro = 103"));
    // From 111 to 116. The filter goes from 103 straight to 116, as the items passed while frozen
    // were not followed.
    items.next(); // the next unfrozen scroll catches up
    QCOMPARE(m_f->currentCodPro(), 116);
    QCOMPARE(m_f->window->cdsCotacaoSim.filter(), QStringLiteral("CodPro = 116"));
}

// An appended row has no codes: the filter texts end without a number and the filter language
// refuses them through the default error display; on a closed side dataset when it opens.
void ItemEditingTest::aRowWithoutCodesGivesAnIncompleteFilter()
{
    const QString expected = QStringLiteral("Expression expected but nothing found.");
    auto &items = m_f->items();
    // The call is not made from a window event, so guarded() stands in for the handler: it turns
    // the exception of the filter into a shown message, and the test goes on.
    cotacao::app::guarded(m_f->window.get(), [&] { items.append(); });
    // One message appears although two panels are filtered, and the failed filter does not undo
    // the append: the record stays in Insert.
    QCOMPARE(m_f->messages.texts(), QStringList{expected});
    QCOMPARE(items.state(), DataSetState::Insert);
    items.cancel(); // back on the item: the filters are whole again
    QCOMPARE(m_f->window->cdsCotacaoSim.filter(), QStringLiteral("CodPro = 103"));
    QVERIFY(m_f->window->cdsCotacaoSim.filtered());
    // Going back adds no message, so the one counted here is still that of the append.
    QCOMPARE(m_f->messages.shown().size(), 1);

    // With both side datasets closed the incomplete text is only kept, so the second append says
    // nothing.
    m_f->window->cdsCotacaoSim.close();
    m_f->window->cdsCotacaoOferta.close();
    m_f->messages.clear();
    cotacao::app::guarded(m_f->window.get(), [&] { items.append(); });
    QVERIFY(m_f->messages.shown().isEmpty());
    // Opening is what reads the filter, and the same message appears then, once for the dataset
    // that is opened.
    cotacao::app::guarded(m_f->window.get(), [&] { m_f->window->cdsCotacaoSim.open(); });
    QCOMPARE(m_f->messages.texts(), QStringList{expected});
}

QTEST_MAIN(ItemEditingTest)
#include "test_item_editing.moc"
