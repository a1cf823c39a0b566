/*
 * Drives the client registration dialog with simulated key and mouse events and compares what its
 * edits show, what the bound client dataset holds and which messages were recorded. Each test
 * starts with a new environment, dataset and data source, and the dataset gets its rows or its
 * state before a dialog is built on it. Typed text reaches the dataset when its edit is left or
 * updateRecord() is called, so the order of focus changes matters throughout. The last two tests
 * open the dialog from the search window instead and compare the directory as it is stored.
 */
#include "ClientsFixture.h"

#include "app/db/DBEdit.h"
#include "app/db/DataSource.h"
#include "app/untCadastraCliente.h"
#include "app/untPesquisaCotacao.h"
#include "data/ClientDataSet.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;
using data::directory::ClientEntry;

namespace {

// What displayText() gives for a CNPJ edit with nothing entered: the mask's 14 digit positions as
// underscores, with its punctuation in place.
const QString kBlankCnpj = QStringLiteral("__.___.___/____-__");

} // namespace

class TestRegistration final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout();
    void tabCycle();
    void confirmWarnsInOrder_data();
    void confirmWarnsInOrder();
    void cnpjCheckOnLeaving_data();
    void cnpjCheckOnLeaving();
    void emptiedCnpjGivesNoSecondMessage();
    void typedLettersBecomeUpperCase();
    void inputStopsAtTheLengths_data();
    void inputStopsAtTheLengths();
    void editsWriteIntoTheEntry();
    void typingPutsABrowsedEntryInEditState();
    void escRestoresTheStoredValueAndEnterPressesNothing();
    void accelerators();
    void sairAndCloseBoxDropTheEntry_data();
    void sairAndCloseBoxDropTheEntry();
    void changeOnAnEmptyDirectoryAddsAnEntry();

private:
    void openDialog(const ClientEntry &stored = {});
    void type(DBEdit *edit, const QString &text);
    void leave(DBEdit *edit);

    // Declared in the order they are built: the source is given a raw pointer to the dataset, and
    // the dialog one to the source. Members are destroyed in reverse order, so a holder goes
    // before what it points to.
    std::unique_ptr<ClientsEnvironment> m_env;
    std::unique_ptr<data::ClientDataSet> m_cds;
    std::unique_ptr<DataSource> m_source;
    std::unique_ptr<TfrmCadastraCliente> m_dialog;
};

// Qt Test calls this before each test function and again before each data row, so no row sees the
// dataset or messages of another.
void TestRegistration::init()
{
    m_env = std::make_unique<ClientsEnvironment>();
    m_cds = std::make_unique<data::ClientDataSet>(QStringLiteral("cdsCliente"));
    data::directory::declareClientFields(*m_cds);
    m_cds->createDataSet();
    m_cds->setLogChanges(false);
    m_source = std::make_unique<DataSource>(m_cds.get());
}

// Releases in reverse order of use. A failed check returns from the test at once and leaves its
// dialog standing, so the dialog has to go here, before the source and dataset it was built on.
void TestRegistration::cleanup()
{
    m_dialog.reset();
    m_source.reset();
    m_cds.reset();
    m_env.reset();
}

// An entry with an empty nome counts as no entry: the default argument therefore leads to
// append(), while a named one is loaded and put in edit state. Either state is set before the
// dialog is built, so the dialog finds a record it can write to.
void TestRegistration::openDialog(const ClientEntry &stored)
{
    if (!stored.nome.isEmpty()) {
        data::directory::fillClientDataSet(*m_cds, {stored});
        m_cds->edit();
    } else {
        m_cds->append();
    }
    m_dialog = std::make_unique<TfrmCadastraCliente>(m_source.get());
    m_dialog->show();
    // QApplication::focusWidget() gives null while no window of the program is active, so the
    // focus checks of the tests depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
}

// Moving the focus here also leaves the edit that had it, which sets off that edit's write to the
// dataset and, for the CNPJ, its check. An empty text therefore still has an effect: the focus
// moves.
void TestRegistration::type(DBEdit *edit, const QString &text)
{
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    typeText(edit, text);
}

// Tab moves the focus on as a user would, so whatever the dialog does on leaving an edit has run
// when this returns.
void TestRegistration::leave(DBEdit *edit)
{
    QTest::keyClick(edit, Qt::Key_Tab);
}

void TestRegistration::layout()
{
    openDialog();
    TfrmCadastraCliente &d = *m_dialog;
    QCOMPARE(d.objectName(), QStringLiteral("frmCadastraCliente"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Cadastrar novo cliente"));
    // The two panels below fill this height exactly: 157 for the fields and 50 for the buttons
    // make 207.
    QCOMPARE(d.size(), QSize(576, 207));
    QVERIFY(!(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(d.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(d.pnlParametros->geometry(), QRect(0, 0, 576, 157));
    QCOMPARE(d.pnlBotoes->geometry(), QRect(0, 157, 576, 50));

    const struct
    {
        QLabel *label;
        QString caption;
        DBEdit *edit;
        QRect geometry;
    } rows[] = {
        {d.lblNome, QStringLiteral("Nome do cliente"), d.edtNome, QRect(106, 32, 448, 21)},
        {d.lblCnpj, QStringLiteral("Meu CNPJ"), d.edtCnpj, QRect(106, 58, 182, 21)},
        {d.lblEndereco, QStringLiteral("Servidor do cliente"), d.edtEndereco, QRect(106, 85, 448, 21)},
        {d.lblSenha, QStringLiteral("Senha"), d.edtSenha, QRect(106, 112, 184, 21)},
    };
    for (const auto &row : rows) {
        QCOMPARE(row.label->text(), row.caption);
        // QRect::right() is left + width - 1, hence the + 1. Labels end at 102 and edits start at
        // 106, so every row keeps a gap of 4 pixels whatever the length of its caption.
        QCOMPARE(row.label->geometry().right() + 1, 102);
        // A caption wider than its label would be cut off, which comparing texts and geometry
        // alone does not reveal; the width depends on the font in use.
        QVERIFY2(row.label->fontMetrics().horizontalAdvance(row.caption) <= row.label->width(), qPrintable(row.caption));
        QCOMPARE(row.edit->geometry(), row.geometry);
        QCOMPARE(row.edit->accessibleName(), row.caption);
        QVERIFY(!row.edit->hasFrame());
    }
    QCOMPARE(d.edtCnpj->displayText(), kBlankCnpj);
    QCOMPARE(d.edtSenha->echoMode(), QLineEdit::Password);
    QVERIFY(d.edtSenha->font().bold());

    QCOMPARE(d.btnConfirmar->text(), QStringLiteral("&Confirmar"));
    QCOMPARE(d.btnCancelar->text(), QStringLiteral("&Sair"));
    QCOMPARE(d.btnConfirmar->geometry(), QRect(350, 8, 105, 37));
    QCOMPARE(d.btnCancelar->geometry(), QRect(456, 8, 105, 37));
    // A QPushButton in a QDialog is autoDefault unless told otherwise, and Enter in an edit would
    // then press it.
    for (QPushButton *button : {d.btnConfirmar, d.btnCancelar})
        QVERIFY(!button->isDefault() && !button->autoDefault());
    // The focus starts on the panel and not in an edit; tabCycle() counts on this, as its first
    // Tab must land on edtNome.
    QCOMPARE(QApplication::focusWidget(), d.pnlParametros);
}

// Eight Tabs make one full round: seven other stops, then back to pnlParametros. Both panels are
// stops of their own.
void TestRegistration::tabCycle()
{
    openDialog();
    QStringList visited;
    for (int i = 0; i < 8; ++i) {
        // The key goes to whichever widget has the focus at that moment, so each step starts where
        // the one before ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(visited, QStringList({u"edtNome"_s, u"edtCnpj"_s, u"edtEndereco"_s, u"edtSenha"_s, u"pnlBotoes"_s,
                                   u"btnConfirmar"_s, u"btnCancelar"_s, u"pnlParametros"_s}));
    // The round passes through the blank CNPJ edit, and leaving that without an entry must not
    // raise the check's message.
    QVERIFY(m_env->messages.shown().isEmpty());
}

// The rows fix the order of the checks as name, CNPJ, address, password: where several values are
// missing, the first in that order is named. An empty warning means the dialog must accept.
void TestRegistration::confirmWarnsInOrder_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("cnpj");
    QTest::addColumn<QString>("endereco");
    QTest::addColumn<QString>("senha");
    QTest::addColumn<QString>("warning");

    const QString cnpj = QStringLiteral("11222333000181");
    QTest::newRow("nothing") << ""
                             << ""
                             << ""
                             << ""
                             << "Informe o cliente!";
    // A value made of blanks counts as missing; the address and password rows below repeat this
    // with two blanks and one.
    QTest::newRow("name of blanks") << "   " << cnpj << "srv"
                                    << "s"
                                    << "Informe o cliente!";
    QTest::newRow("no name, no CNPJ") << ""
                                      << ""
                                      << "srv"
                                      << "s"
                                      << "Informe o cliente!";
    QTest::newRow("no CNPJ") << "ACME"
                             << ""
                             << "srv"
                             << "s"
                             << "Informe o CNPJ!";
    QTest::newRow("no address") << "ACME" << cnpj << "  "
                                << "s"
                                << "Informe o endereço!";
    QTest::newRow("no address, no password") << "ACME" << cnpj << ""
                                             << ""
                                             << "Informe o endereço!";
    QTest::newRow("no password") << "ACME" << cnpj << "srv"
                                 << " "
                                 << "Informe a senha!";
    // The valid pair for these twelve digits is 81. Confirm accepts 82 because it asks whether a
    // CNPJ is present, while the digits are checked on leaving the edit.
    QTest::newRow("wrong check digits are not checked again") << "ACME"
                                                              << "11222333000182"
                                                              << "srv"
                                                              << "s"
                                                              << "";
    QTest::newRow("all given") << "ACME" << cnpj << "srv"
                               << "s"
                               << "";
}

void TestRegistration::confirmWarnsInOrder()
{
    QFETCH(QString, nome);
    QFETCH(QString, cnpj);
    QFETCH(QString, endereco);
    QFETCH(QString, senha);
    QFETCH(QString, warning);
    openDialog();
    TfrmCadastraCliente &d = *m_dialog;
    type(d.edtNome, nome);
    type(d.edtEndereco, endereco);
    type(d.edtSenha, senha);
    type(d.edtCnpj, cnpj); // typed last: the click below does not leave it

    // Remembered to show that a warning leaves the focus where it was and does not move it to the
    // missing value.
    QWidget *focusBefore = QApplication::focusWidget();
    // click() presses the button from code without giving it the focus, unlike a mouse click, so
    // the CNPJ edit is not left.
    d.btnConfirmar->click();
    if (warning.isEmpty()) {
        QVERIFY(m_env->messages.shown().isEmpty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!d.isVisible());
        return;
    }
    // Comparing the whole list also shows that a single message came, even when several values are
    // missing.
    QCOMPARE(m_env->messages.texts(), QStringList{warning});
    QCOMPARE(m_env->messages.shown().at(0).type, MessageType::Warning);
    QCOMPARE(m_env->messages.shown().at(0).buttons, MessageButtons::Ok);
    QVERIFY(d.isVisible());
    QCOMPARE(QApplication::focusWidget(), focusBefore);
}

// The rows cover three outcomes: accepted, refused with the text kept, and refused with the edit
// emptied. In the last case the message appears before the focus is back in the edit.
void TestRegistration::cnpjCheckOnLeaving_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<bool>("focusAtMessage"); // the edit has the focus back when the message shows

    QTest::newRow("nothing entered") << "" << false << kBlankCnpj << false;
    // The weighted sum of the first twelve digits is 102, remainder 3 by 11, so the first check
    // digit is 11 - 3 = 8. With it the second sum is 120, remainder 10, which gives 1.
    QTest::newRow("11.222.333/0001-81") << "11222333000181" << false << "11.222.333/0001-81" << false;
    // Covers remainder 1, where 11 - 1 would not fit in one digit: 6 * 2 = 12 leaves 1, so the
    // first digit is 0. The second sum, 18, leaves 7 and gives 4.
    QTest::newRow("00.000.000/0006-04") << "00000000000604" << false << "00.000.000/0006-04" << false;
    // Covers remainder 0 for the second digit: 1 * 4 + 9 * 3 + 1 * 2 = 33 leaves 0, and the digit
    // is 0.
    QTest::newRow("00.000.000/0019-10") << "00000000001910" << false << "00.000.000/0019-10" << false;
    QTest::newRow("00.000.000/0000-00") << "00000000000000" << false << "00.000.000/0000-00" << false;
    QTest::newRow("wrong check digit") << "11222333000182" << true << "11.222.333/0001-82" << true;
    QTest::newRow("check digits blank") << "112223330001" << true << "11.222.333/0001-__" << true;
    // Four digits leave blanks before the check pair, so the edit is emptied. The row above has
    // all twelve and lacks just the pair, and there the text stays for correction.
    QTest::newRow("blank among the first twelve") << "1122" << true << kBlankCnpj << false;
}

void TestRegistration::cnpjCheckOnLeaving()
{
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    QFETCH(QString, shownAfter);
    QFETCH(bool, focusAtMessage);
    openDialog();
    TfrmCadastraCliente &d = *m_dialog;
    QWidget *focusWhenShown = nullptr;
    // The focus has to be recorded while the message shows: by the end of the test it is in
    // edtCnpj for every refused row.
    m_env->messages.onShow = [&](const ShownMessage &) { focusWhenShown = QApplication::focusWidget(); };

    type(d.edtCnpj, typed);
    leave(d.edtCnpj);

    if (!refused) {
        QVERIFY(m_env->messages.shown().isEmpty());
        QCOMPARE(QApplication::focusWidget(), d.edtEndereco);
        QCOMPARE(d.edtCnpj->displayText(), shownAfter);
        // The dataset receives the CNPJ with its punctuation, 18 characters and not the 14 typed;
        // an edit left blank stores no text, not the empty mask.
        QCOMPARE(m_cds->value(QStringLiteral("CNPJ")).toString(), typed.isEmpty() ? QString() : shownAfter);
        return;
    }
    QCOMPARE(m_env->messages.texts(), QStringList{QStringLiteral("Cnpj não confere!")});
    QCOMPARE(m_env->messages.shown().at(0).type, MessageType::Error);
    QCOMPARE(m_env->messages.shown().at(0).buttons, MessageButtons::Ok);
    // Compares two truth values, so a row with false demands that the focus was not yet back.
    QCOMPARE(focusWhenShown == d.edtCnpj, focusAtMessage);
    QCOMPARE(QApplication::focusWidget(), d.edtCnpj);
    QCOMPARE(d.edtCnpj->displayText(), shownAfter);
}

// The first leaving empties the edit and returns the focus to it. The second finds nothing
// entered, passes silently and moves on, so the user is not trapped in the field.
void TestRegistration::emptiedCnpjGivesNoSecondMessage()
{
    openDialog();
    TfrmCadastraCliente &d = *m_dialog;
    type(d.edtCnpj, QStringLiteral("1122"));
    leave(d.edtCnpj);
    QCOMPARE(m_env->messages.shown().size(), 1);
    QCOMPARE(QApplication::focusWidget(), d.edtCnpj);
    leave(d.edtCnpj);
    QCOMPARE(m_env->messages.shown().size(), 1);
    QCOMPARE(QApplication::focusWidget(), d.edtEndereco);
    QVERIFY(m_cds->isNull(QStringLiteral("CNPJ"))); // the partial CNPJ went with the emptied edit
    // Confirm is what reports the missing CNPJ in the end, after the name, which comes first in
    // its order.
    d.btnConfirmar->click();
    QCOMPARE(m_env->messages.texts().last(), QStringLiteral("Informe o cliente!"));
    type(d.edtNome, QStringLiteral("ACME"));
    d.btnConfirmar->click();
    QCOMPARE(m_env->messages.texts().last(), QStringLiteral("Informe o CNPJ!"));
}

void TestRegistration::typedLettersBecomeUpperCase()
{
    openDialog();
    TfrmCadastraCliente &d = *m_dialog;
    type(d.edtNome, QString::fromUtf8("acme construção"));
    type(d.edtEndereco, QStringLiteral("srv.acme.com.br"));
    type(d.edtSenha, QStringLiteral("abc1"));
    // Moving from edit to edit stored the first two values; the password is the last one typed and
    // needs this to reach the dataset.
    leave(d.edtSenha);
    QCOMPARE(d.edtNome->text(), QString::fromUtf8("ACME CONSTRUÇÃO"));
    QCOMPARE(d.edtEndereco->text(), QStringLiteral("SRV.ACME.COM.BR"));
    QCOMPARE(d.edtSenha->text(), QStringLiteral("ABC1"));
    QCOMPARE(d.edtSenha->displayText(), QStringLiteral("****"));
    QCOMPARE(m_cds->value(QStringLiteral("Nome")).toString(), QString::fromUtf8("ACME CONSTRUÇÃO"));
    QCOMPARE(m_cds->value(QStringLiteral("Senha")).toString(), QStringLiteral("ABC1"));
}

// Each row is typed with seven characters too many, for example 57 for the name, and exactly the
// stated length must remain.
void TestRegistration::inputStopsAtTheLengths_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("length");
    QTest::newRow("name") << "edtNome" << 50;
    QTest::newRow("address") << "edtEndereco" << 100;
    QTest::newRow("password") << "edtSenha" << 10;
}

void TestRegistration::inputStopsAtTheLengths()
{
    QFETCH(QString, edit);
    QFETCH(int, length);
    openDialog();
    // Data rows are built before any dialog exists, so they carry the object name and the edit is
    // looked up here.
    auto *target = m_dialog->findChild<DBEdit *>(edit);
    QVERIFY(target);
    type(target, QString(length + 7, QLatin1Char('x')));
    QCOMPARE(target->text(), QString(length, QLatin1Char('X')));
}

void TestRegistration::editsWriteIntoTheEntry()
{
    openDialog({u"ACME"_s, u"11.222.333/0001-81"_s, u"srv"_s, u"SENHA"_s});
    TfrmCadastraCliente &d = *m_dialog;
    QCOMPARE(d.edtNome->text(), QStringLiteral("ACME"));
    QCOMPARE(d.edtCnpj->displayText(), QStringLiteral("11.222.333/0001-81"));
    QCOMPARE(d.edtSenha->displayText(), QStringLiteral("*****"));

    type(d.edtCnpj, QString(20, QLatin1Char('9'))); // the 14 positions take 14 digits
    QCOMPARE(d.edtCnpj->displayText(), QStringLiteral("99.999.999/9999-99"));
    // The keys go to edtNome without waiting for the focus as type() does. Twelve nines call for
    // the check pair 62, not 99, and an edit that fails the check takes the focus back when it is
    // left.
    d.edtNome->setFocus();
    d.edtNome->selectAll();
    typeText(d.edtNome, QStringLiteral("beta"));
    QCOMPARE(m_cds->value(QStringLiteral("Nome")).toString(), QStringLiteral("ACME")); // not before it is left
    d.updateRecord();
    QCOMPARE(m_cds->value(QStringLiteral("Nome")).toString(), QStringLiteral("BETA"));
    // The address was not typed in, so it keeps its stored lower case: loading a value does not
    // convert it.
    QCOMPARE(m_cds->value(QStringLiteral("Endereco")).toString(), QStringLiteral("srv"));
}

// Builds the dialog itself because openDialog() would put the dataset in edit or insert state, and
// this test needs it browsing.
void TestRegistration::typingPutsABrowsedEntryInEditState()
{
    data::directory::fillClientDataSet(*m_cds, {{u"ACME"_s, u""_s, u"srv"_s, u"S"_s}, {u"BETA"_s, u""_s, u"b"_s, u"B"_s}});
    m_cds->first();
    m_dialog = std::make_unique<TfrmCadastraCliente>(m_source.get());
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
    QCOMPARE(m_dialog->edtEndereco->text(), QStringLiteral("srv"));
    m_cds->next(); // the edits follow the current entry
    QCOMPARE(m_dialog->edtNome->text(), QStringLiteral("BETA"));
    QCOMPARE(m_cds->state(), data::DataSetState::Browse);
    type(m_dialog->edtEndereco, QStringLiteral("x"));
    QCOMPARE(m_cds->state(), data::DataSetState::Edit);
    // The stored b turns into B together with the typed x, so typing converts the whole text of
    // the edit and not just the new character.
    QCOMPARE(m_dialog->edtEndereco->text(), QStringLiteral("BX"));
    // The edit must be left before post(), since its text is not in the record until then.
    leave(m_dialog->edtEndereco);
    m_cds->post();
    QCOMPARE(data::directory::entriesOf(*m_cds).at(1).endereco, QStringLiteral("BX"));
    QCOMPARE(data::directory::entriesOf(*m_cds).at(0).endereco, QStringLiteral("srv"));
}

void TestRegistration::escRestoresTheStoredValueAndEnterPressesNothing()
{
    openDialog({u"ACME"_s, u""_s, u"srv"_s, u"S"_s});
    TfrmCadastraCliente &d = *m_dialog;
    type(d.edtNome, QStringLiteral("XYZ"));
    QTest::keyClick(d.edtNome, Qt::Key_Escape);
    QCOMPARE(d.edtNome->text(), QStringLiteral("ACME"));
    QCOMPARE(d.edtNome->selectedText(), QStringLiteral("ACME"));
    QVERIFY(d.isVisible());
    QTest::keyClick(d.edtNome, Qt::Key_Return);
    // QDialog closes on Escape by default; neither an edit nor the panel may let the key have that
    // effect here.
    QTest::keyClick(d.pnlParametros, Qt::Key_Escape);
    QVERIFY(d.isVisible());
    QVERIFY(m_env->messages.shown().isEmpty());
}

void TestRegistration::accelerators()
{
    openDialog();
    QTest::keySequence(m_dialog->windowHandle(), QKeySequence(QStringLiteral("Alt+C")));
    // A shortcut's click can come after keySequence() has returned, so the outcome is polled. The
    // warning proves that Alt+C reached Confirm.
    QTRY_COMPARE(m_env->messages.texts(), QStringList{QStringLiteral("Informe o cliente!")});
    QVERIFY(m_dialog->isVisible());
    QTest::keySequence(m_dialog->windowHandle(), QKeySequence(QStringLiteral("Alt+S")));
    QTRY_VERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
}

void TestRegistration::sairAndCloseBoxDropTheEntry_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<bool>("change");
    QTest::newRow("Sair after New") << false << false;
    QTest::newRow("close box after New") << true << false;
    QTest::newRow("Sair after Change") << false << true;
    QTest::newRow("close box after Change") << true << true;
}

// The name is changed and written into the dataset before the dialog is given up, so the checks on
// record count, state, name and file show that the change is undone, not merely that it was never
// stored.
void TestRegistration::sairAndCloseBoxDropTheEntry()
{
    QFETCH(bool, closeBox);
    QFETCH(bool, change);
    const QList<ClientEntry> stored = {{u"ACME"_s, u"11.222.333/0001-81"_s, u"srv"_s, u"S"_s}};
    m_env->writeDirectory(stored);
    const QByteArray before = m_env->fileBytes();
    TfrmPesquisaCotacao window;
    window.cbbCliente->setCurrentIndex(0);
    // Called by hand, since choosing an index from code is not the user action this handler
    // belongs to.
    window.cbbClienteClick(0);

    QString caption;
    // Registered beforehand because the click handler below does not return until the dialog is
    // closed; the callback acts as the user meanwhile.
    m_env->modals.onNext<TfrmCadastraCliente>([&](TfrmCadastraCliente &dialog) {
        caption = dialog.windowTitle();
        dialog.edtNome->setFocus();
        dialog.edtNome->selectAll();
        typeText(dialog.edtNome, QStringLiteral("outro"));
        QTest::keyClick(dialog.edtNome, Qt::Key_Tab);
        if (closeBox)
            dialog.close();
        else
            QTest::mouseClick(dialog.btnCancelar, Qt::LeftButton);
    });
    window.btnNovoClienteClick(change ? static_cast<QObject *>(window.btnAlterarCliente) : window.btnNovoCliente);
    QCOMPARE(caption, change ? QStringLiteral("Alteração de cliente") : QStringLiteral("Novo cliente"));
    QVERIFY(!frmCadastraCliente);
    QCOMPARE(window.cdsCliente->recordCount(), 1);
    QCOMPARE(window.cdsCliente->state(), data::DataSetState::Browse);
    QCOMPARE(window.cdsCliente->value(QStringLiteral("Nome")).toString(), QStringLiteral("ACME"));
    QCOMPARE(window.cbbCliente->currentIndex(), 0);
    QCOMPARE(m_env->fileBytes(), before);
    QVERIFY(m_env->messages.shown().isEmpty());
}

// With no entry to change, the dialog keeps the caption for a change, yet confirming adds a new
// entry, which is then the chosen one.
void TestRegistration::changeOnAnEmptyDirectoryAddsAnEntry()
{
    TfrmPesquisaCotacao window;
    QString caption;
    m_env->modals.onNext<TfrmCadastraCliente>([&](TfrmCadastraCliente &dialog) {
        caption = dialog.windowTitle();
        for (const auto &[edit, text] :
             {std::pair{dialog.edtNome, u"acme"_s}, std::pair{dialog.edtCnpj, u"11222333000181"_s},
              std::pair{dialog.edtEndereco, u"srv"_s}, std::pair{dialog.edtSenha, u"segredo"_s}}) {
            edit->setFocus();
            typeText(edit, text);
        }
        // A real mouse click, so the password typed last must also get into the stored entry.
        QTest::mouseClick(dialog.btnConfirmar, Qt::LeftButton);
    });
    window.btnNovoClienteClick(window.btnAlterarCliente);
    QCOMPARE(caption, QStringLiteral("Alteração de cliente"));
    QVERIFY(m_env->messages.shown().isEmpty());
    const QList<ClientEntry> expected = {{u"ACME"_s, u"11.222.333/0001-81"_s, u"SRV"_s, u"SEGREDO"_s}};
    QCOMPARE(m_env->readDirectory(), expected);
    // The file must not hold the password in clear, although readDirectory() above gives it back
    // as SEGREDO.
    QVERIFY(!m_env->fileBytes().contains("SEGREDO"));
    QCOMPARE(window.cbbCliente->currentText(), QStringLiteral("ACME"));
}

QTEST_MAIN(TestRegistration)
#include "test_registration.moc"
