// Start and end of the program: the default error display (text, full stop rule, caption), the
// real message boxes, and starting without a screen.
#include "ModalDriver.h"
#include "ProgramWithoutScreen.h"
#include "RecordingMessages.h"

#include "app/ui/DefaultErrorDisplay.h"
#include "app/ui/HandlerGuard.h"
#include "app/ui/QtMessageService.h"
#include "app/untCotacao.h"
#include "data/Error.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

using cotacao::app::MessageAnswer;
using cotacao::app::MessageButtons;
using cotacao::app::MessageType;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ScopedMessageService;
using namespace Qt::StringLiterals;

// Checks how errors and questions reach the user, from a thrown exception or a direct call through
// to the text, caption and buttons on screen. The error tests put a RecordingMessages in place
// through a ScopedMessageService, so no real box opens and the recorded entries are compared. The
// box test uses the real QtMessageService, with a ModalDriver to answer it. Qt Test calls a slot
// ending in _data first, then runs the slot of the same name once for each row, so the two names
// and the column names in QFETCH must match.
class MainWindowStartTest : public QObject
{
    Q_OBJECT

private slots:
    void applicationTitleIsTheProgramName();
    void defaultErrorAddsAFullStop_data();
    void defaultErrorAddsAFullStop();
    void errorsInAHandlerEndItAndTheProgramGoesOn();
    void dataLayerErrorsReachTheDefaultDisplay();
    void messageBoxes_data();
    void messageBoxes();
    void fileDialogFilterForm_data();
    void fileDialogFilterForm();
    void withoutAScreenTheProgramSaysHowToRunIt();
};

void MainWindowStartTest::applicationTitleIsTheProgramName()
{
    // "app_test_main_window_start": no full stop to cut at; letters after the first in lower case.
    const QString file = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QCOMPARE(cotacao::app::applicationTitle(), file.left(1) + file.mid(1).toLower());
    // Pins the real name of the test executable. The comparison above would follow a rename, but
    // this one fails until the literal is changed too.
    QCOMPARE(cotacao::app::applicationTitle(), QStringLiteral("app_test_main_window_start"));
}

// The expected texts fit a comparison of the last character with the full stop by character code:
// a higher code gets a full stop added, an equal or lower one leaves the text as it is. So "/"
// (47) becomes "/." because the full stop is 46, while "-" (45), ")" (41) and "!" (33) stay
// unchanged.
void MainWindowStartTest::defaultErrorAddsAFullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Falha na conexão"
                            << "Falha na conexão.";
    QTest::newRow("digit") << "Erro 10061"
                           << "Erro 10061.";
    QTest::newRow("full stop already") << "Falha."
                                       << "Falha.";
    QTest::newRow("exclamation mark") << "Cotação encerrada!"
                                      << "Cotação encerrada!";
    // The question mark has code 63, above 46, so "?." is the expected result although "!" gets
    // nothing added.
    QTest::newRow("question mark (above the full stop)") << "Qual servidor?"
                                                         << "Qual servidor?.";
    QTest::newRow("closing bracket") << "Falha (timeout)"
                                     << "Falha (timeout)";
    QTest::newRow("hyphen") << "Linha -"
                            << "Linha -";
    QTest::newRow("slash") << "Pasta /"
                           << "Pasta /.";
    QTest::newRow("accented letter") << "Não autorizado: ação"
                                     << "Não autorizado: ação.";
    // The blank (code 32) is itself the last character: it is neither trimmed nor followed by a
    // full stop.
    QTest::newRow("trailing blank") << "Falha "
                                    << "Falha ";
    // There is no last character to look at, and the message must still be shown, with empty text.
    QTest::newRow("empty") << ""
                           << "";
}

void MainWindowStartTest::defaultErrorAddsAFullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    RecordingMessages recorder;
    // Declared after the recorder, so it is destroyed first and the recorder outlives its use as
    // the message service.
    ScopedMessageService service(recorder);
    // The exception must end inside guarded(). If it escaped, the checks below would not be
    // reached.
    cotacao::app::guarded(nullptr, [&] { throw cotacao::Error(message); });
    // Must come before constFirst(): QCOMPARE leaves the function on failure, so an empty list is
    // not read.
    QCOMPARE(recorder.shown().size(), 1);
    const auto &box = recorder.shown().constFirst();
    QCOMPARE(box.text, shown);
    QCOMPARE(box.type, MessageType::Error);
    QCOMPARE(box.buttons, MessageButtons::Ok);
    QCOMPARE(box.caption, cotacao::app::applicationTitle());
}

void MainWindowStartTest::errorsInAHandlerEndItAndTheProgramGoesOn()
{
    RecordingMessages recorder;
    ScopedMessageService service(recorder);
    TfrmCotacao window;
    int opened = 0;
    // The return type is written out because a body that only throws would be deduced as void. The
    // exception is a std::runtime_error, not a cotacao::Error, so this also covers errors from
    // outside the program's own type.
    window.setFileOpener([&](const QString &) -> bool {
        ++opened;
        throw std::runtime_error("sem visualizador");
    });
    window.btnAjuda->click();
    // The second click shows that the first error left the window and its handler working: two
    // calls to the opener and two messages.
    window.btnAjuda->click();
    QCOMPARE(opened, 2);
    QCOMPARE(recorder.texts(), (QStringList{QStringLiteral("sem visualizador."), QStringLiteral("sem visualizador.")}));
    QCOMPARE(recorder.shown().constLast().caption, cotacao::app::applicationTitle());
}

void MainWindowStartTest::dataLayerErrorsReachTheDefaultDisplay()
{
    RecordingMessages recorder;
    ScopedMessageService service(recorder);
    cotacao::app::routeDefaultErrorsToMessages();
    cotacao::showDefaultError(QStringLiteral("Registro não encontrado ou alterado por outro usuário"));
    // The display is set for the whole program, so it is replaced with an empty one before the
    // checks. A failing QCOMPARE returns at once and would otherwise leave the route in place for
    // later tests.
    cotacao::setDefaultErrorDisplay({});
    QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Registro não encontrado ou alterado por outro usuário.")});
    QCOMPARE(recorder.shown().constFirst().type, MessageType::Error);
    QCOMPARE(recorder.shown().constFirst().caption, cotacao::app::applicationTitle());
}

void MainWindowStartTest::messageBoxes_data()
{
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<MessageButtons>("buttons");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("press"); // a button's text, or "Esc"
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("expectedCaption");
    QTest::addColumn<QStringList>("buttonTexts");
    QTest::addColumn<MessageAnswer>("answer");
    QTest::newRow("warning") << MessageType::Warning << MessageButtons::Ok << ""
                             << "OK" << QMessageBox::Warning << QStringLiteral("Aviso") << QStringList{QStringLiteral("OK")}
                             << MessageAnswer::Ok;
    QTest::newRow("error with the program's caption")
        << MessageType::Error << MessageButtons::Ok << "Cotacao"
        << "OK" << QMessageBox::Critical << "Cotacao" << QStringList{QStringLiteral("OK")} << MessageAnswer::Ok;
    // Escape on a box with a single button gives that button's answer, so Ok is expected here and
    // not a cancel.
    QTest::newRow("information") << MessageType::Information << MessageButtons::Ok << ""
                                 << "Esc" << QMessageBox::Information << QStringLiteral("Informação")
                                 << QStringList{QStringLiteral("OK")} << MessageAnswer::Ok;
    // The "&" marks the shortcut letter and is part of what text() returns, so it has to appear in
    // both the press and buttonTexts columns.
    QTest::newRow("question, yes") << MessageType::Confirmation << MessageButtons::YesNo << ""
                                   << "&Sim" << QMessageBox::Question << u"Confirmação"_s
                                   << QStringList{u"&Sim"_s, u"&Não"_s} << MessageAnswer::Yes;
    QTest::newRow("question, escape means no")
        << MessageType::Confirmation << MessageButtons::YesNo << ""
        << "Esc" << QMessageBox::Question << "Confirmação" << QStringList{QStringLiteral("&Sim"), QStringLiteral("&Não")}
        << MessageAnswer::No;
    QTest::newRow("delete record, cancel")
        << MessageType::Confirmation << MessageButtons::OkCancel << ""
        << "Cancelar" << QMessageBox::Question << "Confirmação"
        << QStringList{QStringLiteral("OK"), QStringLiteral("Cancelar")} << MessageAnswer::Cancel;
    QTest::newRow("delete record, ok") << MessageType::Confirmation << MessageButtons::OkCancel << ""
                                       << "OK" << QMessageBox::Question << u"Confirmação"_s
                                       << QStringList{u"OK"_s, u"Cancelar"_s} << MessageAnswer::Ok;
}

void MainWindowStartTest::messageBoxes()
{
    QFETCH(MessageType, type);
    QFETCH(MessageButtons, buttons);
    QFETCH(QString, caption);
    QFETCH(QString, press);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, expectedCaption);
    QFETCH(QStringList, buttonTexts);
    QFETCH(MessageAnswer, answer);
    cotacao::app::QtMessageService service;
    QString seenTitle;
    QString seenText;
    QStringList seenButtons;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    cotacao::testsupport::ModalDriver modals;
    const cotacao::testsupport::ScopedModalRunner scopedModals(modals);
    // Registered before show(), which does not return until the box is answered. The lambda only
    // copies values out, because a failing QCOMPARE inside it would leave the lambda and not the
    // test.
    modals.onNext<QMessageBox>([&](QMessageBox &shown) {
        QMessageBox *box = &shown;
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        QAbstractButton *target = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            seenButtons << button->text();
            if (button->text() == press)
                target = button;
        }
        // "Esc" matches no button text, so target stays null and the key is sent instead. A
        // misspelt text in the press column would also end up here.
        if (target)
            target->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    });
    const MessageAnswer result = service.show(nullptr, type, QStringLiteral("Deseja continuar?"), buttons, caption);
    QCOMPARE(seenText, QStringLiteral("Deseja continuar?"));
    QCOMPARE(seenTitle, expectedCaption);
    QCOMPARE(seenIcon, icon);
    // Both lists are sorted because button order can differ with the platform's layout; only the
    // set of texts matters.
    seenButtons.sort();
    buttonTexts.sort();
    QCOMPARE(seenButtons, buttonTexts);
    QCOMPARE(result, answer);
    // Zero means the driver was really used, so the seen values come from a box and not from their
    // initial state.
    QCOMPARE(modals.pendingDrives(), 0);
}

// The input alternates description and pattern, split by "|". In the second row,
// "Planilhas|*.xls;*.xlsx" becomes "Planilhas (*.xls *.xlsx)": semicolons turn into blanks, and
// ";;" joins it to the next pair. Text without "|" is passed through unchanged.
void MainWindowStartTest::fileDialogFilterForm_data()
{
    QTest::addColumn<QString>("pairs");
    QTest::addColumn<QString>("filter");
    QTest::newRow("one") << "Arquivos do Excel|*.xls"
                         << "Arquivos do Excel (*.xls)";
    QTest::newRow("two") << "Planilhas|*.xls;*.xlsx|Todos|*.*"
                         << "Planilhas (*.xls *.xlsx);;Todos (*.*)";
    QTest::newRow("pattern only") << "*.xls"
                                  << "*.xls";
}

void MainWindowStartTest::fileDialogFilterForm()
{
    QFETCH(QString, pairs);
    QFETCH(QString, filter);
    QCOMPARE(cotacao::app::qtFileFilter(pairs), filter);
}

void MainWindowStartTest::withoutAScreenTheProgramSaysHowToRunIt()
{
    // Runs as a separate process because this one already has its own QApplication from
    // QTEST_MAIN.
    const cotacao::testsupport::ProgramRun run = cotacao::testsupport::runProgramWithoutScreen({});
    QVERIFY2(run.started, qPrintable(run.standardError));
    // Qt aborts the process when it cannot load a platform plugin. The program is expected to end
    // by itself with code 1 and a message naming xvfb-run and DISPLAY.
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.standardError.contains(QStringLiteral("xvfb-run")), qPrintable(run.standardError));
    QVERIFY(run.standardError.contains(QStringLiteral("DISPLAY")));
}

// Creates the QApplication that the widgets need before running the slots. The .moc include after
// it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(MainWindowStartTest)
#include "test_main_window_start.moc"
