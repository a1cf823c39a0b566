/*
 * Drives the supplier search window against a client directory kept in a real file, and checks the
 * picker, the dataset behind it, the saved bytes and the messages shown. A test usually writes the
 * directory first and then builds the window, because the window reads the file as it is
 * constructed. It then chooses an entry, queues the answer or the dialog input that the next click
 * will need, and clicks. The environment holding file, key, messages and modal dialogs is made
 * anew for each test, so nothing carries over.
 */
#include "ClientsFixture.h"
#include "FileSizeLimit.h"
#include "RegistrationDriving.h"

#include "app/db/DBEdit.h"
#include "app/db/DBGrid.h"
#include "app/untCadastraCliente.h"
#include "app/untPesquisaCotacao.h"
#include "data/ClientDataSet.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QToolButton>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;
using data::directory::ClientEntry;

namespace {

// Two entries share the name ACME and differ in everything else. Code that finds an entry by name
// would stop at index 0, so tests that work on index 2 show whether the position in the list is
// what counts.
const QList<ClientEntry> kTwins = {
    {u"ACME"_s, u"11.222.333/0001-81"_s, u"acme-sp"_s, u"SP"_s},
    {u"BETA"_s, u"00.000.000/0006-04"_s, u"beta"_s, u"B"_s},
    {u"ACME"_s, u"00.000.000/0019-10"_s, u"acme-rj"_s, u"RJ"_s},
};

} // namespace

class TestSearchWindow final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutAndStartState();
    void listsTheDirectoryInOrder();
    void equalNamesAreEachReachable();
    void entryWithoutANameCanBeChosen();
    void keyboardChoiceMakesTheEntryCurrent();
    void newEntryIsSavedAndChosen();
    void changedEntryKeepsItsPlaceAndIsChosen();
    void deleteAnsweredYes();
    void deleteAnsweredNo();
    void deletingTheLastEntryWritesAnEmptyDirectory();
    void zeroByteFileIsAnEmptyDirectory();
    void unreadableFileIsNeverOverwritten();
    void failedSaveKeepsTheOldFileAndTheChange();
    void clearPasswordsAreReadAndProtected();
    void passwordOfAnotherUserIsReported();

private:
    std::unique_ptr<ClientsEnvironment> m_env;
};

// Runs before each test function, so every test starts with its own directory, key and empty
// message list.
void TestSearchWindow::init()
{
    m_env = std::make_unique<ClientsEnvironment>();
}

// The windows are locals of the test functions, so they are gone before the environment they use
// is released here.
void TestSearchWindow::cleanup()
{
    m_env.reset();
}

// Writes no directory beforehand: the window must open with an empty picker, an open but empty
// listing, and no message.
void TestSearchWindow::layoutAndStartState()
{
    TfrmPesquisaCotacao w;
    QCOMPARE(w.objectName(), QStringLiteral("frmPesquisaCotacao"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Pesquisa de Cotação"));
    QCOMPARE(w.size(), QSize(594, 348));
    // The mask joins both flags, so the check fails if either button is present.
    QVERIFY(!(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    w.show();
    // The geometry and focus checks below depend on the window being laid out on screen, so the
    // test waits for that.
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QCOMPARE(w.pnlParametros->height(), 125);
    QCOMPARE(w.pnlBotoes->height(), 53);
    QCOMPARE(w.Bevel1->geometry(), QRect(1, 2, 590, 119));
    QCOMPARE(w.Label3->text(), QStringLiteral("Cliente"));
    QCOMPARE(w.Label3->pos(), QPoint(72, 32));
    QCOMPARE(w.cbbCliente->pos(), QPoint(112, 28));
    QCOMPARE(w.cbbCliente->width(), 313);
    QVERIFY(!w.cbbCliente->isEditable());
    // Index -1 means nothing is chosen, which is why the change and delete buttons start disabled
    // in the table below.
    QCOMPARE(w.cbbCliente->currentIndex(), -1);
    QCOMPARE(w.cbbCliente->currentText(), QString());

    const struct
    {
        QToolButton *button;
        QString hint;
        int x;
        bool enabled;
    } speed[] = {
        {w.btnNovoCliente, QStringLiteral("Cadastrar novo cliente"), 429, true},
        {w.btnAlterarCliente, QStringLiteral("Alterar cliente"), 460, false},
        {w.btnExcluirCLiente, QStringLiteral("Excluir cliente"), 492, false},
    };
    for (const auto &s : speed) {
        QCOMPARE(s.button->toolTip(), s.hint);
        QCOMPARE(s.button->geometry(), QRect(s.x, 24, 29, 29));
        QCOMPARE(s.button->isEnabled(), s.enabled);
        // With NoFocus these buttons are passed over by Tab and do not take the focus from the
        // combo box when clicked.
        QCOMPARE(s.button->focusPolicy(), Qt::NoFocus);
    }

    QCOMPARE(w.btnConectar->text(), QStringLiteral("Conectar"));
    QCOMPARE(w.btnConectar->geometry(), QRect(239, 71, 105, 37));
    QVERIFY(w.btnConectar->isEnabled());
    QCOMPARE(w.btnConfirmar->text(), QStringLiteral("&Confirmar"));
    QCOMPARE(w.btnConfirmar->geometry(), QRect(373, 8, 105, 37));
    QVERIFY(!w.btnConfirmar->isEnabled());
    QCOMPARE(w.btnCancelar->text(), QStringLiteral("Ca&ncelar"));
    QCOMPARE(w.btnCancelar->geometry(), QRect(480, 8, 105, 37));

    DBGrid *grid = w.dbgPesquisaCotacao;
    QCOMPARE(grid->columnCount(), 3);
    QStringList titles;
    for (int c = 0; c < 3; ++c)
        titles.append(grid->model()->headerData(c, Qt::Horizontal).toString());
    QCOMPARE(titles, QStringList({u"Pedido"_s, u"Empresa"_s, u"Observação"_s}));
    QCOMPARE(grid->columnWidth(2), 443);
    QCOMPARE(grid->model()->rowCount(), 0);
    // The listing's dataset is open with no rows before any connection, so the grid can show its
    // columns.
    QVERIFY(w.cdsCotacaoCliente->isActive());
    QCOMPARE(grid->geometry().top(), 125);
    // QRect::bottom() is top plus height minus one, hence the + 1. With a height of 348 the grid
    // must end at 348 - 53 = 295, directly above the button panel.
    QCOMPARE(grid->geometry().bottom() + 1, w.height() - 53);

    // Tab order: the combo box first, then Connect, the grid, Confirm and Cancel.
    QTRY_COMPARE(QApplication::focusWidget(), w.cbbCliente);
    // The focus chain also runs through widgets that are no stops here, so the walk filters by
    // this set. The combo box is included although it is the start: the chain is circular, and if
    // one of the other stops were missing, meeting the combo box again would fill the fourth place
    // and end the loop with a failed comparison.
    const QSet<QWidget *> stops = {w.btnConectar, w.dbgPesquisaCotacao, w.btnConfirmar, w.btnCancelar, w.cbbCliente};
    QStringList order;
    for (QWidget *next = w.cbbCliente->nextInFocusChain(); order.size() < 4; next = next->nextInFocusChain()) {
        if (stops.contains(next))
            order.append(next->objectName());
    }
    QCOMPARE(order, QStringList({u"btnConectar"_s, u"dbgPesquisaCotacao"_s, u"btnConfirmar"_s, u"btnCancelar"_s}));
    // The chain gives only the order; a real key press also shows that Tab moves the focus along
    // it.
    QTest::keyClick(w.cbbCliente, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.btnConectar);
    QVERIFY(m_env->messages.shown().isEmpty());
}

void TestSearchWindow::listsTheDirectoryInOrder()
{
    m_env->writeDirectory(kTwins);
    TfrmPesquisaCotacao w;
    QCOMPARE(pickerNames(w), QStringList({u"ACME"_s, u"BETA"_s, u"ACME"_s}));
    QCOMPARE(w.cbbCliente->currentIndex(), -1);
    QVERIFY(!w.btnAlterarCliente->isEnabled());
    QCOMPARE(w.cdsCliente->recordCount(), 3);
    // Loading must not count as editing: three records are present with no change pending, and
    // change logging is off.
    QCOMPARE(w.cdsCliente->changeCount(), 0);
    QVERIFY(!w.cdsCliente->logChanges());
    QVERIFY(m_env->messages.shown().isEmpty());
}

// Visits index 2, then 0, then 2 again, so the second ACME is reached both from the start state
// and from its twin. A lookup by name would deliver the CNPJ and password of index 0 each time.
void TestSearchWindow::equalNamesAreEachReachable()
{
    m_env->writeDirectory(kTwins);
    TfrmPesquisaCotacao w;
    for (int index : {2, 0, 2}) {
        w.cbbCliente->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which QComboBox sends only for a user's choice.
        // The signal is therefore emitted by hand, here and in the other tests that choose an
        // entry this way.
        emit w.cbbCliente->activated(index);
        QCOMPARE(w.cdsCliente->value(QStringLiteral("CNPJ")).toString(), kTwins.at(index).cnpj);
        QCOMPARE(w.cdsCliente->value(QStringLiteral("Senha")).toString(), kTwins.at(index).senha);
        QVERIFY(w.btnAlterarCliente->isEnabled());
        QVERIFY(w.btnExcluirCLiente->isEnabled());
    }
}

// An empty name at index 0 is a real choice and must be kept apart from index -1, where the combo
// box shows empty text as well.
void TestSearchWindow::entryWithoutANameCanBeChosen()
{
    m_env->writeDirectory({{u""_s, u""_s, u"sem-nome"_s, u"X"_s}, {u"BETA"_s, u""_s, u"beta"_s, u"B"_s}});
    TfrmPesquisaCotacao w;
    QCOMPARE(pickerNames(w), QStringList({QStringLiteral(""), QStringLiteral("BETA")}));
    w.cbbCliente->setCurrentIndex(0);
    emit w.cbbCliente->activated(0);
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Endereco")).toString(), QStringLiteral("sem-nome"));
    QVERIFY(w.btnAlterarCliente->isEnabled());
}

void TestSearchWindow::keyboardChoiceMakesTheEntryCurrent()
{
    m_env->writeDirectory(kTwins);
    TfrmPesquisaCotacao w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The focus can only be taken in an active window, hence the wait before it.
    w.cbbCliente->setFocus();
    // Three presses lead from -1 through 0 and 1 to 2. No signal is emitted by hand here, so the
    // combo box's own key handling has to make the entry current.
    QTest::keyClick(w.cbbCliente, Qt::Key_Down);
    QTest::keyClick(w.cbbCliente, Qt::Key_Down);
    QTest::keyClick(w.cbbCliente, Qt::Key_Down);
    QCOMPARE(w.cbbCliente->currentIndex(), 2);
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Endereco")).toString(), QStringLiteral("acme-rj"));
    QVERIFY(w.btnExcluirCLiente->isEnabled());
}

void TestSearchWindow::newEntryIsSavedAndChosen()
{
    TfrmPesquisaCotacao w;
    // Has to come before the click, since the dialog's input must be ready when the click opens
    // it.
    fillAndConfirm(m_env->modals, {u"nova & cia"_s, u"11222333000181"_s, u"srv\\nova"_s, u"segredo"_s});
    QTest::mouseClick(w.btnNovoCliente, Qt::LeftButton);
    // Runs the event loop until frmCadastraCliente is null again, so the checks below see the
    // state after the dialog has gone.
    QTRY_VERIFY(!frmCadastraCliente);
    QVERIFY2(m_env->messages.shown().isEmpty(), qPrintable(m_env->messages.texts().join(u'|')));

    // What is stored differs from what was typed: letters are in upper case, and the bare digits
    // 11222333000181 carry the CNPJ mask.
    const ClientEntry saved{u"NOVA & CIA"_s, u"11.222.333/0001-81"_s, u"SRV\\NOVA"_s, u"SEGREDO"_s};
    QCOMPARE(m_env->readDirectory(), QList<ClientEntry>{saved});
    const QByteArray file = m_env->fileBytes();
    // These checks read the raw bytes, because readDirectory would undo the escaping and the
    // password's protection. The ampersand and the backslash must be written as entities, and the
    // clear password must not occur.
    QVERIFY(file.contains("Nome=\"NOVA &amp; CIA\""));
    QVERIFY(file.contains("Endereco=\"SRV&#092;NOVA\""));
    QVERIFY(!file.contains("SEGREDO"));

    QCOMPARE(pickerNames(w), QStringList{QStringLiteral("NOVA & CIA")});
    QCOMPARE(w.cbbCliente->currentIndex(), 0);
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Senha")).toString(), QStringLiteral("SEGREDO"));
    QVERIFY(w.btnAlterarCliente->isEnabled());
    // Browse shows that the new record was posted and not left in an open insert.
    QCOMPARE(w.cdsCliente->state(), data::DataSetState::Browse);
}

// Changes the second ACME. Its place in the file and in the picker must stay at index 2, and the
// first ACME must come through untouched.
void TestSearchWindow::changedEntryKeepsItsPlaceAndIsChosen()
{
    m_env->writeDirectory(kTwins);
    TfrmPesquisaCotacao w;
    w.cbbCliente->setCurrentIndex(2);
    emit w.cbbCliente->activated(2);
    fillAndConfirm(m_env->modals, {u"acme rio"_s, u"33000167000101"_s, u"acme-rio"_s, u"novo"_s});
    QTest::mouseClick(w.btnAlterarCliente, Qt::LeftButton);
    QTRY_VERIFY(!frmCadastraCliente);

    QList<ClientEntry> expected = kTwins;
    expected[2] = {u"ACME RIO"_s, u"33.000.167/0001-01"_s, u"ACME-RIO"_s, u"NOVO"_s};
    QCOMPARE(m_env->readDirectory(), expected);
    QCOMPARE(pickerNames(w), QStringList({u"ACME"_s, u"BETA"_s, u"ACME RIO"_s}));
    QCOMPARE(w.cbbCliente->currentIndex(), 2);
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Endereco")).toString(), QStringLiteral("ACME-RIO"));
}

void TestSearchWindow::deleteAnsweredYes()
{
    m_env->writeDirectory(kTwins);
    TfrmPesquisaCotacao w;
    w.cbbCliente->setCurrentIndex(2);
    emit w.cbbCliente->activated(2);
    // The confirmation is answered while the click is being handled, so the answer must be queued
    // first.
    m_env->messages.queueAnswer(MessageAnswer::Yes);
    QTest::mouseClick(w.btnExcluirCLiente, Qt::LeftButton);

    QCOMPARE(m_env->messages.texts(), QStringList{QStringLiteral("Deseja excluir o cliente!")});
    QCOMPARE(m_env->messages.shown().at(0).type, MessageType::Confirmation);
    QCOMPARE(m_env->messages.shown().at(0).buttons, MessageButtons::YesNo);
    QCOMPARE(m_env->readDirectory(), kTwins.mid(0, 2)); // the second ACME, not the first
    QCOMPARE(pickerNames(w), QStringList({QStringLiteral("ACME"), QStringLiteral("BETA")}));
    // After a deletion nothing is chosen, not the neighbouring entry, so a second click cannot
    // delete another client by accident.
    QCOMPARE(w.cbbCliente->currentIndex(), -1);
    QVERIFY(!w.btnAlterarCliente->isEnabled());
    QVERIFY(!w.btnExcluirCLiente->isEnabled());
}

// Answering No must leave the file's bytes, the record count and the current choice as they were,
// with the buttons still enabled.
void TestSearchWindow::deleteAnsweredNo()
{
    m_env->writeDirectory(kTwins);
    const QByteArray before = m_env->fileBytes();
    TfrmPesquisaCotacao w;
    w.cbbCliente->setCurrentIndex(1);
    emit w.cbbCliente->activated(1);
    m_env->messages.queueAnswer(MessageAnswer::No);
    QTest::mouseClick(w.btnExcluirCLiente, Qt::LeftButton);

    QCOMPARE(m_env->messages.texts(), QStringList{QStringLiteral("Deseja excluir o cliente!")});
    QCOMPARE(m_env->fileBytes(), before);
    QCOMPARE(w.cdsCliente->recordCount(), 3);
    QCOMPARE(w.cbbCliente->currentIndex(), 1);
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Nome")).toString(), QStringLiteral("BETA"));
    QVERIFY(w.btnExcluirCLiente->isEnabled());
}

void TestSearchWindow::deletingTheLastEntryWritesAnEmptyDirectory()
{
    m_env->writeDirectory({kTwins.at(0)});
    TfrmPesquisaCotacao w;
    w.cbbCliente->setCurrentIndex(0);
    emit w.cbbCliente->activated(0);
    m_env->messages.queueAnswer(MessageAnswer::Yes);
    w.btnExcluirCLienteClick();
    // Deleting the last entry still writes a complete packet with an empty ROWDATA, not a file of
    // zero bytes.
    QVERIFY(m_env->fileBytes().endsWith("<PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>"));
    QCOMPARE(w.cbbCliente->count(), 0);
}

// A file of zero bytes counts as a directory without entries: the dataset opens, no message
// appears, and a new client can be saved. A file with broken content is treated differently, as
// the next test shows.
void TestSearchWindow::zeroByteFileIsAnEmptyDirectory()
{
    m_env->writeBytes({});
    TfrmPesquisaCotacao w;
    QCOMPARE(w.cbbCliente->count(), 0);
    QVERIFY(w.cdsCliente->isActive());
    QVERIFY(m_env->messages.shown().isEmpty());
    fillAndConfirm(m_env->modals, {u"ACME"_s, u"11222333000181"_s, u"srv"_s, u"s"_s});
    w.btnNovoClienteClick(w.btnNovoCliente);
    QCOMPARE(m_env->readDirectory().size(), 1);
}

void TestSearchWindow::unreadableFileIsNeverOverwritten()
{
    // The XML breaks off inside a tag, so it cannot be parsed as a directory.
    const QByteArray damaged("<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><META");
    m_env->writeBytes(damaged);
    TfrmPesquisaCotacao w;
    QCOMPARE(m_env->messages.shown().size(), 1);
    const ShownMessage shown = m_env->messages.shown().at(0);
    QCOMPARE(shown.type, MessageType::Error);
    QCOMPARE(shown.caption, applicationTitle());
    QVERIFY2(shown.text.contains(QStringLiteral("danificado")), qPrintable(shown.text));
    QCOMPARE(w.cbbCliente->count(), 0);
    // The dataset stays closed, which sets this state apart from an empty directory, where it is
    // open with no records.
    QVERIFY(!w.cdsCliente->isActive());

    // Each click must report the error again and open no dialog. With one message from opening the
    // window, the total is 2 after the first click and 3 after the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QTest::mouseClick(w.btnNovoCliente, Qt::LeftButton);
        QVERIFY(!frmCadastraCliente);
        QCOMPARE(m_env->messages.shown().size(), 2 + attempt);
        QCOMPARE(m_env->messages.shown().last().type, MessageType::Error);
    }
    QCOMPARE(m_env->fileBytes(), damaged);
}

void TestSearchWindow::failedSaveKeepsTheOldFileAndTheChange()
{
    m_env->writeDirectory(kTwins);
    const QByteArray before = m_env->fileBytes();
    TfrmPesquisaCotacao w;
    {
        const FileSizeLimit limit(64);
        fillAndConfirm(m_env->modals, {u"GAMA"_s, u"00000000000000"_s, u"gama"_s, u"g"_s});
        QTest::mouseClick(w.btnNovoCliente, Qt::LeftButton);
    }
    QVERIFY(!frmCadastraCliente);
    QCOMPARE(m_env->messages.shown().size(), 1);
    QCOMPARE(m_env->messages.shown().at(0).type, MessageType::Error);
    QVERIFY2(m_env->messages.texts().at(0).contains(QStringLiteral("não pôde ser gravado")),
             qPrintable(m_env->messages.texts().at(0)));
    QCOMPARE(m_env->fileBytes(), before);
    // The failed entry stays in memory as the fourth record and is chosen, while the file keeps
    // its three old entries.
    QCOMPARE(w.cdsCliente->recordCount(), 4);
    QCOMPARE(pickerNames(w), QStringList({u"ACME"_s, u"BETA"_s, u"ACME"_s, u"GAMA"_s}));
    QCOMPARE(w.cbbCliente->currentIndex(), 3);

    // The next save that succeeds writes the change that failed before.
    m_env->messages.queueAnswer(MessageAnswer::Yes);
    w.cbbCliente->setCurrentIndex(1);
    emit w.cbbCliente->activated(1);
    QTest::mouseClick(w.btnExcluirCLiente, Qt::LeftButton);
    // BETA at index 1 was deleted, so both ACME entries remain, followed by GAMA from the save
    // that failed.
    const QList<ClientEntry> expected = {
        kTwins.at(0), kTwins.at(2), {u"GAMA"_s, u"00.000.000/0000-00"_s, u"GAMA"_s, u"G"_s}};
    QCOMPARE(m_env->readDirectory(), expected);
}

// A directory with passwords in clear must still be readable, and the next save must protect them.
void TestSearchWindow::clearPasswordsAreReadAndProtected()
{
    m_env->writeBytes("<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
                      "<FIELDS><FIELD attrname=\"Nome\" fieldtype=\"string\" WIDTH=\"50\"/>"
                      "<FIELD attrname=\"CNPJ\" fieldtype=\"string\" WIDTH=\"18\"/>"
                      "<FIELD attrname=\"Endereco\" fieldtype=\"string\" WIDTH=\"100\"/>"
                      "<FIELD attrname=\"Senha\" fieldtype=\"string\" WIDTH=\"10\"/></FIELDS>"
                      "<PARAMS/></METADATA><ROWDATA><ROW Nome=\"ACME\" CNPJ=\"11.222.333/0001-81\" "
                      "Endereco=\"acme\" Senha=\"CLARA1\"/><ROW Nome=\"BETA\" Senha=\"CLARA2\"/>"
                      "</ROWDATA></DATAPACKET>");
    TfrmPesquisaCotacao w;
    w.cbbCliente->setCurrentIndex(0);
    emit w.cbbCliente->activated(0);
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Senha")).toString(), QStringLiteral("CLARA1"));

    fillAndConfirm(m_env->modals, {u""_s, u""_s, u""_s, u""_s}); // confirm the entry as it stands
    // The same handler serves both buttons, and the button passed in makes this a change of the
    // current entry, not a new one.
    w.btnNovoClienteClick(w.btnAlterarCliente);
    const QByteArray file = m_env->fileBytes();
    // Both passwords begin with CLARA, so one search covers the two. BETA was never edited, so
    // saving ACME must protect the whole directory.
    QVERIFY(!file.contains("CLARA"));
    QCOMPARE(m_env->readDirectory().at(1).senha, QStringLiteral("CLARA2"));
}

void TestSearchWindow::passwordOfAnotherUserIsReported()
{
    m_env->writeDirectory(kTwins);
    // Must happen after the directory is written with this key and before the window reads it.
    QFile::remove(m_env->keyPath()); // the key is lost
    TfrmPesquisaCotacao w;
    QCOMPARE(m_env->messages.shown().size(), 1);
    QCOMPARE(m_env->messages.shown().at(0).type, MessageType::Warning);
    QVERIFY(m_env->messages.texts().at(0).contains(QStringLiteral("BETA")));
    QCOMPARE(pickerNames(w), QStringList({u"ACME"_s, u"BETA"_s, u"ACME"_s}));
    w.cbbCliente->setCurrentIndex(1);
    emit w.cbbCliente->activated(1);
    // A password that cannot be recovered reads as empty, while the entry's other fields stay
    // usable.
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Senha")).toString(), QString());
    QCOMPARE(w.cdsCliente->value(QStringLiteral("Endereco")).toString(), QStringLiteral("beta"));
}

QTEST_MAIN(TestSearchWindow)
#include "test_search_window.moc"
