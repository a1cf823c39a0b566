// Product offers against a real server: the add and delete buttons, the offer dialog's layout,
// keys, checks and numbering, and what the server's table holds afterwards.
#include "AnswerFixture.h"

#include "app/db/DBEdit.h"
#include "app/untOferta.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

using cotacao::app::DBEdit;
using cotacao::app::MessageAnswer;
using cotacao::app::MessageButtons;
using cotacao::app::MessageType;
using cotacao::data::DataSetState;
using cotacao::testsupport::AnswerFixture;

namespace {

// Rows of the items grid. The number in each name is the product code found in the server's table,
// and the fixture starts with offers 1 and 2 for 103, none for 106 and offer 1 for 111.
enum ItemRow { Row103 = 0, Row106 = 1, Row111 = 2 };

// What addOffer saw, for checks that have to be made after the dialog has gone.
struct DialogRun
{
    // Stays false when the click brought up no dialog, in which case the driver did not run
    // either.
    bool shown = false;
    bool closedByItself = false; // the driver's actions closed it
};

// Clicks the add-offer button and drives the modal dialog once it is up. The dialog is closed
// afterwards whatever the driver did, so a failing check never leaves the test waiting.
DialogRun addOffer(AnswerFixture &f, const std::function<void(TfrmOferta &)> &drive)
{
    DialogRun run;
    // The handler must be registered before the click, because the click does not return until the
    // modal dialog has ended. A failing QVERIFY or QCOMPARE inside a driver leaves just that
    // lambda, so the test carries on with the checks after addOffer.
    f.modals.onNext<TfrmOferta>([&](TfrmOferta &dialog) {
        run.shown = true;
        drive(dialog);
        // Read right after the driver and before the forced close, so it tells a dialog closed by
        // Confirmar, Cancelar or Escape from one that was left open.
        run.closedByItself = !dialog.isVisible();
    });
    QTest::mouseClick(f.window->btnIncluirOferta, Qt::LeftButton);
    // A handler left waiting could otherwise be run by a later dialog of the same test.
    f.modals.dropPending(); // no dialog came up
    return run;
}

// Types through key events, so the upper-casing and the filtering of characters in the edits take
// part. An empty string sends no keys and leaves the edit untouched, which is how the stock is
// left out by default.
void fill(TfrmOferta &dialog, const QString &code, const QString &maker, const QString &value, const QString &stock = {})
{
    QTest::keyClicks(dialog.edtCodProFabr, code);
    QTest::keyClicks(dialog.edtFabricante, maker);
    QTest::keyClicks(dialog.edtValor, value);
    QTest::keyClicks(dialog.edtinfCompl, stock);
}

// Null when no widget has the focus, so callers test it before asking for the object name.
QWidget *focused()
{
    return QApplication::focusWidget();
}

} // namespace

// Most tests follow one path: start the fixture, pick an item, let addOffer click the button and
// drive the dialog, then compare three places. These are the messages shown, the window's
// cdsCotacaoOferta dataset and the rows stored on the server. A change count of 0 means nothing is
// left unsent, so the dataset and the server can be compared directly.
class OffersTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogLayout();
    void nothingWithoutACurrentItem_data();
    void nothingWithoutACurrentItem();
    void numbering_data();
    void numbering();
    void numberingAfterDeletingALowerNumber();
    void checks_data();
    void checks();
    void escapeFromAnyControlCancels_data();
    void escapeFromAnyControlCancels();
    void closeBoxCancels();
    void focusMoves_data();
    void focusMoves();
    void numberEditsRefuseTextThatIsNotANumber_data();
    void numberEditsRefuseTextThatIsNotANumber();
    void aRefusedOfferIsShownAndWaits();
    void deleting_data();
    void deleting();

private:
    // Made anew for each test, so offers added or deleted by one do not reach the next.
    std::unique_ptr<AnswerFixture> m_f;
    QLocale m_locale;
};

void OffersTest::init()
{
    // A default-constructed QLocale copies the current default, so it has to be taken before the
    // default is replaced.
    m_locale = QLocale();
    // The typed numbers use a decimal comma, as in "12,5". The locale is set before the fixture
    // exists so that the windows are created under it.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    m_f = std::make_unique<AnswerFixture>();
}

void OffersTest::cleanup()
{
    m_f.reset();
    // The global pointer must be null again once the fixture and its window are gone.
    QCOMPARE(frmOferta, nullptr);
    QLocale::setDefault(m_locale);
}

void OffersTest::dialogLayout()
{
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    // The checks run inside the driver because the dialog exists only while the click is being
    // handled.
    const DialogRun run = addOffer(*m_f, [this](TfrmOferta &dialog) {
        // The global points to the dialog for as long as it is up.
        QCOMPARE(frmOferta, &dialog);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Oferta de produtos"));
        QCOMPARE(dialog.size(), QSize(446, 197));
        QCOMPARE(dialog.palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(dialog.Bevel1->geometry(), QRect(0, 0, 446, 145));
        // Each row ties a label to its edit: caption and label rectangle, then the dataset field
        // and edit rectangle. The loop below checks them as pairs.
        const std::tuple<QLabel *, QString, QRect, DBEdit *, QString, QRect> rows[] = {
            {dialog.lblCodProFabr,
             QStringLiteral("Cód.Fabricante"),
             {25, 23, 72, 13},
             dialog.edtCodProFabr,
             QStringLiteral("CODPROFABR"),
             {101, 18, 105, 21}},
            {dialog.lblFabricante,
             QStringLiteral("Fabricante"),
             {48, 52, 50, 13},
             dialog.edtFabricante,
             QStringLiteral("FABRICANTE"),
             {101, 47, 329, 21}},
            {dialog.lblValor,
             QStringLiteral("Valor"),
             {74, 81, 24, 13},
             dialog.edtValor,
             QStringLiteral("VALOR"),
             {101, 76, 105, 21}},
            {dialog.lblInfCompl,
             QStringLiteral("Estoque disponível"),
             {7, 111, 91, 13},
             dialog.edtinfCompl,
             QStringLiteral("ESTOQUE"),
             {101, 106, 100, 21}},
        };
        for (const auto &[label, caption, labelGeometry, edit, field, editGeometry] : rows) {
            // QRect::right() is left + width - 1, so the rectangle {48, 52, 50, 13} must end at
            // 97. The left edge is merely bounded, while the text must still fit in the label.
            QCOMPARE(label->text(), caption);
            // The text ends at the laid-out right edge; a wider font widens the label leftwards.
            QCOMPARE(label->geometry().right(), labelGeometry.right());
            QCOMPARE(label->geometry().top(), labelGeometry.top());
            QCOMPARE(label->geometry().height(), labelGeometry.height());
            QVERIFY(label->geometry().left() <= labelGeometry.left());
            QVERIFY2(label->fontMetrics().horizontalAdvance(caption) <= label->width(), qPrintable(caption));
            QVERIFY(label->alignment() & Qt::AlignRight);
            // The buddy sends a label's shortcut to its edit, so it must be the edit of the same
            // row.
            QCOMPARE(label->buddy(), edit);
            QCOMPARE(edit->geometry(), editGeometry);
            QCOMPARE(edit->dataSource(), &m_f->window->dtsCotacaoOferta);
            QCOMPARE(edit->dataField(), field);
            QCOMPARE(edit->accessibleName(), caption);
        }
        QCOMPARE(dialog.btnConfirmar->text(), QStringLiteral("&Confirmar"));
        QCOMPARE(dialog.btnConfirmar->geometry(), QRect(122, 154, 98, 35));
        QCOMPARE(dialog.btnCancelar->text(), QStringLiteral("Ca&ncelar"));
        QCOMPARE(dialog.btnCancelar->geometry(), QRect(223, 154, 98, 35));
        // A default button would take Enter, which has to move the focus instead; focusMoves tests
        // that.
        QVERIFY(!dialog.btnConfirmar->isDefault() && !dialog.btnCancelar->isDefault());
        QCOMPARE(focused(), dialog.edtCodProFabr);
        // The tab order, and upper-case entry in every edit (numbers included).
        const QList<QWidget *> order = {dialog.edtCodProFabr, dialog.edtFabricante, dialog.edtValor,
                                        dialog.edtinfCompl,   dialog.btnConfirmar,  dialog.btnCancelar};
        // The focus chain also holds widgets that Tab skips, such as labels, so these are stepped
        // over. The chain is circular, and stopping at the starting widget keeps the loop finite.
        const auto nextTabStop = [](QWidget *from) {
            QWidget *next = from->nextInFocusChain();
            while (next != from && !(next->focusPolicy() & Qt::TabFocus))
                next = next->nextInFocusChain();
            return next;
        };
        // The remainder closes the circle: with six controls the last index gives (5 + 1) % 6 = 0,
        // so Tab from Cancelar returns to the first edit.
        for (qsizetype i = 0; i < order.size(); ++i)
            QCOMPARE(nextTabStop(order[i]), order[(i + 1) % order.size()]);
        cotacao::testsupport::typeInto(dialog.edtFabricante, QStringLiteral("mahle ç"));
        QCOMPARE(dialog.edtFabricante->text(), QStringLiteral("MAHLE Ç"));
        // The x is refused and the e is kept in upper case, since an exponent can be part of a
        // number.
        QTest::keyClicks(dialog.edtValor, QStringLiteral("1e2x"));
        QCOMPARE(dialog.edtValor->text(), QStringLiteral("1E2"));
        // The offers grid shows the row being added.
        QCOMPARE(m_f->window->dbgOfertas->model()->rowCount(), 3);
    });
    QVERIFY(run.shown);
    // The driver left the dialog open, so it was closed from outside, and the pending row went
    // with it: three rows become the two stored ones.
    QCOMPARE(m_f->window->dbgOfertas->model()->rowCount(), 2);
}

// The third row concerns the delete button alone, since an item without offers can still be given
// one.
void OffersTest::nothingWithoutACurrentItem_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("no quotation") << "none";
    QTest::newRow("a quotation without items") << "empty";
    QTest::newRow("an item without offers (delete)") << "no offers";
}

void OffersTest::nothingWithoutACurrentItem()
{
    QFETCH(QString, setup);
    if (setup == QLatin1String("none")) {
        // The server is started without the fixture's own start, and the window is made by hand,
        // so no quotation is opened in it.
        QVERIFY2(m_f->server.start(), qPrintable(m_f->server.error()));
        m_f->window = std::make_unique<TfrmCotacao>();
        m_f->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_f->window.get()));
    } else if (setup == QLatin1String("empty")) {
        // The quotation itself stays; its offers and item rows are removed, which leaves it open
        // with nothing to select.
        QVERIFY2(m_f->start({QStringLiteral("DELETE FROM CotacaoOferta WHERE CodCotacao = 9002"),
                             QStringLiteral("DELETE FROM CotacaoFornecedorProd WHERE CodCotacao = 9002")}),
                 qPrintable(m_f->why()));
        QVERIFY(m_f->items().isEmpty());
    } else {
        QVERIFY2(m_f->start(), qPrintable(m_f->why()));
        m_f->goTo(Row106, AnswerFixture::ColProduto);
        QVERIFY(m_f->window->cdsCotacaoOferta.isEmpty());
    }
    // Item 106 is current in the remaining case, and adding would open the dialog there, as
    // numbering shows.
    if (setup != QLatin1String("no offers")) {
        const DialogRun run = addOffer(*m_f, [](TfrmOferta &) {});
        QVERIFY(!run.shown);
    }
    // With nothing to delete the button must not even ask, so no answer is queued and no message
    // is expected.
    QTest::mouseClick(m_f->window->btnExcluirOferta, Qt::LeftButton);
    QVERIFY(m_f->messages.shown().isEmpty());
    QVERIFY(m_f->window->cdsCotacaoOferta.state() != DataSetState::Insert);
    QCOMPARE(m_f->window->cdsCotacaoOferta.changeCount(), 0);
}

// Each row gives the numbers stored after one offer is added: the highest existing number plus
// one, or 1 when there is none.
void OffersTest::numbering_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("codPro");
    QTest::addColumn<QList<int>>("numbersAfter");
    QTest::newRow("first offer of an item") << int(Row106) << 106 << QList<int>{1};
    QTest::newRow("two shown") << int(Row103) << 103 << QList<int>{1, 2, 3};
    QTest::newRow("one shown") << int(Row111) << 111 << QList<int>{1, 2};
}

void OffersTest::numbering()
{
    QFETCH(int, row);
    QFETCH(int, codPro);
    QFETCH(QList<int>, numbersAfter);
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    m_f->goTo(row, AnswerFixture::ColProduto);
    const DialogRun run = addOffer(*m_f, [](TfrmOferta &dialog) {
        // Lower-case text and a decimal comma go in, so the stored row also proves the conversion:
        // "ab-12" becomes AB-12 and "12,5" becomes 12.5.
        fill(dialog, QStringLiteral("ab-12"), QStringLiteral("bosch"), QStringLiteral("12,5"), QStringLiteral("7"));
        QTest::mouseClick(dialog.btnConfirmar, Qt::LeftButton);
    });
    QVERIFY(run.shown);
    QVERIFY(run.closedByItself);
    QVERIFY(m_f->messages.shown().isEmpty());
    QCOMPARE(m_f->storedOfferNumbers(codPro), numbersAfter);
    // The new offer is the last number in the expected list, for example 3 for product 103, which
    // already had 1 and 2.
    const auto rows = m_f->stored(QStringLiteral("SELECT CodProFabr, Fabricante, Valor, Estoque FROM CotacaoOferta "
                                                 "WHERE CodCotacao = 9002 AND CodPro = ?1 AND CodOferta = ?2"),
                                  {codPro, numbersAfter.last()});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first(), (QVariantList{QStringLiteral("AB-12"), QStringLiteral("BOSCH"), 12.5, 7.0}));
    QCOMPARE(m_f->window->cdsCotacaoOferta.changeCount(), 0);
    // The offers grid must list the same number of offers as the server holds for this item.
    QCOMPARE(m_f->window->dbgOfertas->model()->rowCount(), numbersAfter.size());
    // Nothing of other items changed.
    QCOMPARE(m_f->stored(QStringLiteral("SELECT COUNT(*) FROM CotacaoOferta")).value(0).value(0).toInt(), 3 + 1);
}

// A count would number the new offer 2, the number the remaining offer has: the highest is used.
void OffersTest::numberingAfterDeletingALowerNumber()
{
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    // The first grid row is made current, and the next check makes sure that it is offer 1 before
    // it is deleted.
    m_f->window->dbgOfertas->setCurrentIndex(m_f->window->dbgOfertas->model()->index(0, 0));
    QCOMPARE(m_f->window->cdsCotacaoOferta.value(QStringLiteral("CODOFERTA")).toInt(), 1);
    // The answer is queued first because the question is asked while the click is being handled.
    m_f->messages.queueAnswer(MessageAnswer::Yes);
    QTest::mouseClick(m_f->window->btnExcluirOferta, Qt::LeftButton);
    QCOMPARE(m_f->storedOfferNumbers(103), QList<int>{2});

    const DialogRun run = addOffer(*m_f, [](TfrmOferta &dialog) {
        fill(dialog, QStringLiteral("X1"), QStringLiteral("NGK"), QStringLiteral("3"));
        QTest::mouseClick(dialog.btnConfirmar, Qt::LeftButton);
    });
    QVERIFY(run.closedByItself);
    // The list holds the delete question and nothing else, so adding the offer raised no message.
    QCOMPARE(m_f->messages.texts(), QStringList{QStringLiteral("Deseja excluir a oferta?")});
    // Offer 2 remains, so the new number is 2 + 1 = 3, and the freed number 1 is not used again.
    QCOMPARE(m_f->storedOfferNumbers(103), (QList<int>{2, 3}));
    QCOMPARE(m_f->window->cdsCotacaoOferta.changeCount(), 0);
}

// The rows fix both the limits and the order of the checks: code first, then manufacturer, then
// value. A row without a warning must be stored with the given value; the others must store
// nothing.
void OffersTest::checks_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("maker");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("warning"); // empty: accepted
    QTest::addColumn<QString>("focus");
    QTest::addColumn<double>("stored");
    const QString code = QStringLiteral("Informe o código do fabricante!");
    const QString maker = QStringLiteral("Informe o fabricante do produto!");
    const QString value = QStringLiteral("Informe o valor do produto!");
    // All three are missing, yet one warning is expected: checking stops at the first fault.
    QTest::newRow("nothing: only the code is asked") << ""
                                                     << ""
                                                     << "" << code << "edtCodProFabr" << 0.0;
    QTest::newRow("a code of blanks") << "   "
                                      << "MAHLE"
                                      << "5" << code << "edtCodProFabr" << 0.0;
    QTest::newRow("no manufacturer") << "OC474"
                                     << ""
                                     << "5" << maker << "edtFabricante" << 0.0;
    QTest::newRow("no value") << "OC474"
                              << "MAHLE"
                              << "" << value << "edtValor" << 0.0;
    QTest::newRow("zero") << "OC474"
                          << "MAHLE"
                          << "0" << value << "edtValor" << 0.0;
    // The value is judged after rounding to four decimals: 0,00004 becomes 0 and is refused, while
    // 0,0001 in the next row survives.
    QTest::newRow("0,00004 rounds to zero") << "OC474"
                                            << "MAHLE"
                                            << "0,00004" << value << "edtValor" << 0.0;
    QTest::newRow("0,0001 accepted") << "OC474"
                                     << "MAHLE"
                                     << "0,0001"
                                     << ""
                                     << "" << 0.0001;
    // The check refuses zero, not negative numbers.
    QTest::newRow("-5 accepted") << "OC474"
                                 << "MAHLE"
                                 << "-5"
                                 << ""
                                 << "" << -5.0;
}

void OffersTest::checks()
{
    QFETCH(QString, code);
    QFETCH(QString, maker);
    QFETCH(QString, value);
    QFETCH(QString, warning);
    QFETCH(QString, focus);
    QFETCH(double, stored);
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    // This item starts without offers, so an accepted offer is number 1 and a refused one must
    // leave the list empty.
    m_f->goTo(Row106, AnswerFixture::ColProduto);
    const DialogRun run = addOffer(*m_f, [&](TfrmOferta &dialog) {
        fill(dialog, code, maker, value);
        QTest::mouseClick(dialog.btnConfirmar, Qt::LeftButton);
        // An accepted offer has already closed the dialog, so there is no warning to look at and
        // nothing to cancel.
        if (warning.isEmpty())
            return;
        QVERIFY(dialog.isVisible());
        QCOMPARE(m_f->messages.texts(), QStringList{warning});
        QCOMPARE(m_f->messages.shown().constFirst().type, MessageType::Warning);
        QCOMPARE(m_f->messages.shown().constFirst().buttons, MessageButtons::Ok);
        // After the warning the focus goes to the edit at fault, so the user can correct it at
        // once.
        QCOMPARE(focused() ? focused()->objectName() : QString(), focus);
        // A refused check keeps the new record open for editing, with what was typed.
        QCOMPARE(m_f->window->cdsCotacaoOferta.state(), DataSetState::Insert);
        // Cancelling from the driver closes the dialog in the warning cases too, so the check on
        // closedByItself holds for all rows.
        QTest::mouseClick(dialog.btnCancelar, Qt::LeftButton);
    });
    QVERIFY(run.shown);
    QVERIFY(run.closedByItself);
    if (warning.isEmpty()) {
        QVERIFY(m_f->messages.shown().isEmpty());
        const auto rows = m_f->stored(QStringLiteral("SELECT Valor, Estoque FROM CotacaoOferta WHERE CodCotacao = 9002 "
                                                     "AND CodPro = 106 AND CodOferta = 1"));
        QCOMPARE(rows.size(), 1);
        // The number is read back from the server, so rounding or a sign lost on the way would
        // show here.
        QCOMPARE(rows.first().value(0).toDouble(), stored);
        QVERIFY(rows.first().value(1).isNull()); // the stock is optional
    } else {
        // The warning and the cancel together must have sent nothing.
        QVERIFY(m_f->storedOfferNumbers(106).isEmpty());
    }
    QVERIFY(m_f->window->cdsCotacaoOferta.state() != DataSetState::Insert);
    QCOMPARE(m_f->window->cdsCotacaoOferta.changeCount(), 0);
}

// The buttons are included because the key reaches whichever control has the focus, and the dialog
// must cancel from each of them.
void OffersTest::escapeFromAnyControlCancels_data()
{
    QTest::addColumn<QString>("control");
    for (const char *name : {"edtCodProFabr", "edtFabricante", "edtValor", "edtinfCompl", "btnConfirmar", "btnCancelar"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void OffersTest::escapeFromAnyControlCancels()
{
    QFETCH(QString, control);
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    const DialogRun run = addOffer(*m_f, [&](TfrmOferta &dialog) {
        // The edits are filled first so that there is something to discard.
        fill(dialog, QStringLiteral("OC1"), QStringLiteral("MAHLE"), QStringLiteral("9"), QStringLiteral("2"));
        auto *target = dialog.findChild<QWidget *>(control);
        // A name that finds no control stops the driver here, before the null pointer is used.
        QVERIFY(target);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
    });
    QVERIFY(run.shown);
    QVERIFY(run.closedByItself);
    // Browse, the two original records and an empty change log together show that the inserted
    // record was dropped and not posted.
    QCOMPARE(m_f->window->cdsCotacaoOferta.state(), DataSetState::Browse);
    QCOMPARE(m_f->window->cdsCotacaoOferta.recordCount(), 2);
    QCOMPARE(m_f->window->dbgOfertas->model()->rowCount(), 2);
    QCOMPARE(m_f->window->cdsCotacaoOferta.changeCount(), 0);
    QCOMPARE(m_f->storedOfferNumbers(103), (QList<int>{1, 2}));
    QVERIFY(m_f->messages.shown().isEmpty());
}

// Closing the window must undo the insert just as Cancelar does, or a half-filled record would
// stay in the dataset.
void OffersTest::closeBoxCancels()
{
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    const DialogRun run = addOffer(*m_f, [](TfrmOferta &dialog) {
        fill(dialog, QStringLiteral("OC1"), QStringLiteral("MAHLE"), QStringLiteral("9"));
        dialog.close(); // as the title bar's close box does
    });
    QVERIFY(run.closedByItself);
    QCOMPARE(m_f->window->cdsCotacaoOferta.state(), DataSetState::Browse);
    QCOMPARE(m_f->window->cdsCotacaoOferta.recordCount(), 2);
    QCOMPARE(m_f->window->cdsCotacaoOferta.changeCount(), 0);
    // The next offer still works from a clean dataset.
    const DialogRun again = addOffer(*m_f, [](TfrmOferta &dialog) {
        fill(dialog, QStringLiteral("OC2"), QStringLiteral("MAHLE"), QStringLiteral("9"));
        QTest::mouseClick(dialog.btnConfirmar, Qt::LeftButton);
    });
    QVERIFY(again.closedByItself);
    // The cancelled offer used up no number: the next one is 3, following the stored 1 and 2.
    QCOMPARE(m_f->storedOfferNumbers(103), (QList<int>{1, 2, 3}));
}

// Names are object names looked up in the dialog. Keys and modifiers travel as int, so the enum
// values are converted here and turned back in the test.
void OffersTest::focusMoves_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("to");
    const int none = Qt::NoModifier;
    QTest::newRow("Enter") << "edtCodProFabr" << int(Qt::Key_Return) << none << "edtFabricante";
    QTest::newRow("keypad Enter") << "edtFabricante" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "edtValor";
    QTest::newRow("Shift+Enter also forward")
        << "edtValor" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "edtinfCompl";
    QTest::newRow("Down to the button") << "edtinfCompl" << int(Qt::Key_Down) << none << "btnConfirmar";
    QTest::newRow("Up") << "edtValor" << int(Qt::Key_Up) << none << "edtFabricante";
    // Up follows the tab order backwards, so from the first edit it lands on the last control,
    // Cancelar.
    QTest::newRow("Up from the first wraps") << "edtCodProFabr" << int(Qt::Key_Up) << none << "btnCancelar";
}

void OffersTest::focusMoves()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, to);
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    const DialogRun run = addOffer(*m_f, [&](TfrmOferta &dialog) {
        auto *start = dialog.findChild<QWidget *>(from);
        start->setFocus();
        // Focus may arrive through the event loop, so it is awaited before the key is sent.
        QTRY_COMPARE(focused(), start);
        QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(focused() ? focused()->objectName() : QString(), to);
        QVERIFY(dialog.isVisible()); // Enter presses no button
        QCOMPARE(m_f->window->cdsCotacaoOferta.state(), DataSetState::Insert);
    });
    QVERIFY(run.shown);
    // The driver leaves the dialog open on purpose and addOffer closes it, which shows that the
    // key itself ended nothing.
    QVERIFY(!run.closedByItself);
    QVERIFY(m_f->messages.shown().isEmpty());
}

// Each character here is one the edit accepts while typing; it is the whole text that does not
// form a number. It can therefore be refused only when the edit is left or the offer confirmed.
void OffersTest::numberEditsRefuseTextThatIsNotANumber_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::newRow("value with two separators") << "edtValor"
                                               << "1,2,3";
    QTest::newRow("value with a lone exponent") << "edtValor"
                                                << "5e";
    QTest::newRow("stock with two separators") << "edtinfCompl"
                                               << "2,5,1";
    QTest::newRow("stock with two signs") << "edtinfCompl"
                                          << "--4";
}

void OffersTest::numberEditsRefuseTextThatIsNotANumber()
{
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    const DialogRun run = addOffer(*m_f, [&](TfrmOferta &dialog) {
        auto *target = dialog.findChild<DBEdit *>(edit);
        target->setFocus();
        QTRY_COMPARE(focused(), target);
        QTest::keyClicks(target, typed);
        // The text is read back instead of reusing what was typed, because the edit changes the
        // case: "5e" is shown, and quoted in the message, as "5E".
        const QString shown = target->text();
        // Leaving the edit is what makes its text be converted to a number.
        QTest::keyClick(target, Qt::Key_Tab);
        QCOMPARE(m_f->messages.shown().size(), 1);
        const auto &message = m_f->messages.shown().constFirst();
        QCOMPARE(message.text, QStringLiteral("'%1' não é um valor de ponto flutuante válido.").arg(shown));
        QCOMPARE(message.type, MessageType::Error);
        QCOMPARE(message.caption, cotacao::app::applicationTitle());
        // The focus comes back with the refused text still in place and selected, so the next key
        // replaces it.
        QTRY_COMPARE(focused(), target);
        QCOMPARE(target->text(), shown);
        QCOMPARE(target->selectedText(), shown);
        // The refused text must not reach the record, which still has no value in this field.
        QVERIFY(m_f->window->cdsCotacaoOferta.isNull(target->dataField()));
        // Confirmar reports it again and goes no further.
        QTest::mouseClick(dialog.btnConfirmar, Qt::LeftButton);
        // A second message, not a third: one for leaving the edit and one for Confirmar.
        QCOMPARE(m_f->messages.shown().size(), 2);
        QVERIFY(dialog.isVisible());
        // Corrected, it is taken.
        target->selectAll();
        QTest::keyClicks(target, QStringLiteral("4,5"));
        // Enter leaves the edit like Tab does, and "4,5" now goes into the record as 4.5. The
        // message count stays at 2.
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(m_f->messages.shown().size(), 2);
        QCOMPARE(m_f->window->cdsCotacaoOferta.value(target->dataField()).toDouble(), 4.5);
    });
    QVERIFY(run.shown);
}

// The quotation closed on the server meanwhile: the server's message once, the dialog closes,
// the offer waits in the change log.
void OffersTest::aRefusedOfferIsShownAndWaits()
{
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    // The status changes after the window has loaded the quotation, so the client still offers to
    // add, and the refusal comes from the server.
    m_f->setQuotationStatus(1);
    const DialogRun run = addOffer(*m_f, [](TfrmOferta &dialog) {
        fill(dialog, QStringLiteral("OC9"), QStringLiteral("MAHLE"), QStringLiteral("9"));
        QTest::mouseClick(dialog.btnConfirmar, Qt::LeftButton);
    });
    QVERIFY(run.closedByItself);
    QCOMPARE(m_f->messages.texts(),
             QStringList{QStringLiteral("A cotação 9002 está encerrada e não aceita mais alterações.")});
    QCOMPARE(m_f->messages.shown().constFirst().type, MessageType::Error);
    // The refused offer is kept as one unsent change, while the server still holds just the two
    // original offers.
    QCOMPARE(m_f->window->cdsCotacaoOferta.changeCount(), 1);
    QCOMPARE(m_f->storedOfferNumbers(103), (QList<int>{1, 2}));
}

// Both rows start from offers 1 and 2 with number 2 selected, so No keeps both and Yes leaves 1.
void OffersTest::deleting_data()
{
    QTest::addColumn<MessageAnswer>("answer");
    QTest::addColumn<QList<int>>("numbersAfter");
    QTest::newRow("No") << MessageAnswer::No << QList<int>{1, 2};
    QTest::newRow("Yes") << MessageAnswer::Yes << QList<int>{1};
}

void OffersTest::deleting()
{
    QFETCH(MessageAnswer, answer);
    QFETCH(QList<int>, numbersAfter);
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
    m_f->window->dbgOfertas->setCurrentIndex(m_f->window->dbgOfertas->model()->index(1, 0)); // number 2
    // Queued before the click, which returns only once the question has been answered.
    m_f->messages.queueAnswer(answer);
    QTest::mouseClick(m_f->window->btnExcluirOferta, Qt::LeftButton);
    QCOMPARE(m_f->messages.texts(), QStringList{QStringLiteral("Deseja excluir a oferta?")});
    QCOMPARE(m_f->messages.shown().constFirst().type, MessageType::Confirmation);
    QCOMPARE(m_f->messages.shown().constFirst().buttons, MessageButtons::YesNo);
    // The server and the window's dataset are compared with the same list, so a delete made on one
    // side alone would fail.
    QCOMPARE(m_f->storedOfferNumbers(103), numbersAfter);
    QCOMPARE(m_f->window->cdsCotacaoOferta.recordCount(), numbersAfter.size());
    QCOMPARE(m_f->window->cdsCotacaoOferta.changeCount(), 0);
    // The offer of another item must survive whichever answer was given.
    QCOMPARE(m_f->storedOfferNumbers(111), QList<int>{1});
}

// The tests click and type into real widgets, so they need a full QApplication.
QTEST_MAIN(OffersTest)
#include "test_offers.moc"
