// The journal of sent changes when things go wrong: the server down when a price is posted (and
// the program killed then, SIGKILL, in a process of its own, its change offered at the next
// opening), the reply lost after the server's commit (found stored at the next opening), a
// resent change the server now refuses, and a journal that cannot be used (its folder read-only,
// bound on itself so that root cannot write either, or its file damaged), which is said once
// while answering goes on.
#include "AnswerFixture.h"
#include "CutProxy.h"
#include "Mounts.h"
#include "TemporaryKnownServers.h"

#include "app/datasets/QuotationDataSets.h"
#include "app/journal/JournalingProvider.h"
#include "data/ClientDataSet.h"
#include "protocol/Contract.h"
#include "remote/KnownServers.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QToolButton>

using namespace cotacao;
using namespace cotacao::faults;
using namespace cotacao::testsupport;
using app::MessageAnswer;
using app::MessageType;
using app::journal::JournalEntry;
using Cut = CutProxy::Cut;
using State = JournalEntry::State;

namespace {

const QString kSaved = QStringLiteral("Cotação salva com sucesso!");

// The fixture's window talking to its server through a proxy, whose address the journal keeps.
struct ProxiedAnswers
{
    AnswerFixture f;
    std::unique_ptr<CutProxy> proxy;

    bool start()
    {
        // The fixture starts first because the proxy needs the port and the TLS folder of its
        // server. The window is then pointed at the proxy, so from here on its requests can be
        // cut.
        if (!f.start())
            return false;
        proxy = std::make_unique<CutProxy>(f.server.port(), f.server.tlsDirectory());
        f.window->sckCompras.setEndereco(proxy->endereco());
        f.window->sckCompras.open();
        return true;
    }
    QList<JournalEntry> entries() const
    {
        // Asks by the proxy's address, not the server's own. The proxy keeps its port when its
        // target changes, so the entries are still found after the server was restarted.
        return f.journal.entriesOf(proxy->endereco(), ServerFixture::demoCnpj(), AnswerFixture::kCotacao);
    }
    void save()
    {
        // Cleared before the click, so that a test comparing the shown messages sees only what
        // this save brought.
        f.messages.clear();
        QTest::mouseClick(f.window->btnSalvarCotacao, Qt::LeftButton);
    }
    // The program started again: a fresh window loads the quotation from the server and is
    // pointed at the proxy (the address the journal knows), then the opening ends.
    bool reopen(const QList<MessageAnswer> &answers = {})
    {
        // The order matters. The messages of loading are cleared before the answers are queued,
        // and the answers are queued before mostrarCotacaoAberta(), because the question about
        // waiting changes comes up during that call. With no answers given, a test expects no
        // question at all.
        if (!f.openWindow() || !f.openQuotation())
            return false;
        f.window->sckCompras.setEndereco(proxy->endereco());
        f.window->sckCompras.open();
        f.messages.clear();
        for (const MessageAnswer answer : answers)
            f.messages.queueAnswer(answer);
        f.window->mostrarCotacaoAberta(QStringLiteral("EMPRESA DEMONSTRAÇÃO"));
        return true;
    }
    // A price posted while the server is down, the server then started again.
    bool leaveWaiting(int row, const QString &typed)
    {
        // The price is typed between stop and restart, so the attempt to send it fails and its
        // entry stays waiting. Rows count from 0: the tests find row 1 as product 106 and row 2 as
        // 111. The proxy gets the port anew, as the restarted server may listen on another one.
        if (!f.server.stop())
            return false;
        f.postPrice(row, typed);
        if (!f.server.restart())
            return false;
        proxy->setTargetPort(f.server.port());
        return true;
    }
    int storedItemCount() const
    {
        // Counts the quotation's item rows in the database; a resent price must change a row and
        // not add one, so the count has to stay at 9.
        return f
            .stored(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd WHERE CodCotacao = ?1"),
                    {AnswerFixture::kCotacao})
            .value(0)
            .value(0)
            .toInt();
    }
};

// The program killed: this test's own executable, started again with the server's address and
// the journal's file here.
const char kKilledProgram[] = "COTACAO_JOURNAL_KILLED_PROGRAM";
// The parent puts its own journal file here, so that the entry left by the killed process is the
// one entries() reads afterwards.
const char kKilledProgramJournal[] = "COTACAO_JOURNAL_KILLED_PROGRAM_FILE";
const char kKilledProgramPins[] = "COTACAO_JOURNAL_KILLED_PROGRAM_PINS"; // where the server is pinned

// Opens the quotation's items through the journal, says "ready", and at the next line posts a
// price of product 106 (the test has stopped the server by then), says "posted" and waits to be
// killed.
int answerUntilKilled()
{
    remote::SocketConnection connection;
    remote::RemoteProvider remote{&connection};
    // The provider sits between the dataset and the remote one, so an apply passes through the
    // journal before it goes out. It gets the file's path from a function, here one that reads the
    // environment.
    app::journal::JournalingProvider journaling(remote, [] { return qEnvironmentVariable(kKilledProgramJournal); });
    data::ClientDataSet items(QStringLiteral("cdsCotacao"));
    QTextStream out(stdout);
    // Has to precede connection.open(), which needs the pin of the proxy's key from the file the
    // parent named.
    remote::KnownServers::setPathOverride(qEnvironmentVariable(kKilledProgramPins));
    try {
        connection.setEndereco(qEnvironmentVariable(kKilledProgram));
        connection.setCredentials(ServerFixture::demoCnpj(), ServerFixture::demoPassword());
        connection.open();
        app::datasets::defineCotacao(items, &journaling);
        items.setParam(QString::fromLatin1(protocol::kParamCodCotacao), AnswerFixture::kCotacao);
        items.open();
        // Neither this exit nor the one below prints "ready", so the parent's first readLineFrom()
        // returns false and the test fails there.
        if (!items.locate(QStringLiteral("CODPRO"), 106))
            return 2;
    } catch (const Error &error) {
        out << error.message() << Qt::endl;
        return 1;
    }
    // Qt::endl also flushes; without that the line could stay in the buffer while the parent waits
    // for it and this process waits for the parent.
    out << "ready" << Qt::endl;
    QTextStream in(stdin);
    // Blocks until the parent writes its line, which it does only after stopping the server.
    // Posting earlier would let the price get through.
    in.readLine();
    items.edit();
    items.setValue(QStringLiteral("PRECO"), 31.75);
    items.post();
    try {
        // With the server down this throws, and the handler reports "posted". By then the journal
        // must already hold the change, since the kill that follows leaves no chance to write it.
        items.applyUpdates(0);
        out << "sent" << Qt::endl; // the server was not down: the test fails on it
    } catch (const Error &) {
        out << "posted" << Qt::endl;
    }
    // No second line is ever written, so the process is still alive, with its change unsent, when
    // the kill arrives. Returning here by itself would give a normal exit, which the parent's
    // CrashExit check rejects.
    in.readLine();
    return 0;
}

bool readLineFrom(QProcess &program, const QByteArray &expected)
{
    // A line may arrive in pieces, so this loops until a whole one is buffered. The 30000 ms limit
    // applies to each wait for more output, not to the total, and a process that ends early also
    // makes it return false.
    while (!program.canReadLine()) {
        if (!program.waitForReadyRead(30000))
            return false;
    }
    return program.readLine().trimmed() == expected;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each of its data rows. Every
// test builds its own fixture, so no journal entry or server state passes from one to the next.
class TestJournalFaults final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aPricePostedWhileTheServerIsDownWaitsAndIsConfirmedOnce();
    void aProgramKilledAfterPostingWhileTheServerIsDownKeepsTheEntry();
    void aReplyLostAfterTheCommitIsSentAgainUnderItsTag();
    void aChangeTheServerHoldsIsConfirmedWithoutAQuestion_data();
    void aChangeTheServerHoldsIsConfirmedWithoutAQuestion();
    void aResentChangeTheServerRefusesIsNotOfferedAgain();
    void answeringNoKeepsTheChangesAndShowsTheServers();
    void closingWithChangesWaitingSaysTheyStay();
    void anUnusableJournalIsSaidOnce_data();
    void anUnusableJournalIsSaidOnce();

private:
    // The default locale found by init(), put back by cleanup().
    QLocale m_locale;
};

void TestJournalFaults::init()
{
    // Saved before it is replaced. The tests type prices with a decimal comma, and under the
    // Brazilian locale "31,75" is read as 31.75.
    m_locale = QLocale();
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void TestJournalFaults::cleanup()
{
    QLocale::setDefault(m_locale);
}

void TestJournalFaults::aPricePostedWhileTheServerIsDownWaitsAndIsConfirmedOnce()
{
    ProxiedAnswers answers;
    QVERIFY2(answers.start(), qPrintable(answers.f.why()));
    AnswerFixture &f = answers.f;
    // Only the server stops; the proxy goes on listening, so the window's address stays valid and
    // the failure comes from behind it.
    QVERIFY(f.server.stop());
    f.postPrice(1, QStringLiteral("31,75"));
    QCOMPARE(f.messages.shown().size(), 1);
    QCOMPARE(f.messages.shown().constFirst().type, MessageType::Error);
    QList<JournalEntry> kept = answers.entries();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().codPro, 106);
    QCOMPARE(kept.first().state, State::Waiting);
    QCOMPARE(kept.first().values.value(QStringLiteral("PRECO")).toDouble(), 31.75);

    QVERIFY2(f.server.restart(), qPrintable(f.server.error()));
    // Must come before the save, or the proxy would still try the port the server had before its
    // restart.
    answers.proxy->setTargetPort(f.server.port());
    answers.save();
    QCOMPARE(f.messages.texts(), QStringList{kSaved});
    QCOMPARE(f.storedItem(106, "Preco").toDouble(), 31.75);
    kept = answers.entries();
    QCOMPARE(kept.size(), 1); // the same entry, settled
    QCOMPARE(kept.first().state, State::Confirmed);
}

void TestJournalFaults::aProgramKilledAfterPostingWhileTheServerIsDownKeepsTheEntry()
{
    ProxiedAnswers answers;
    QVERIFY2(answers.start(), qPrintable(answers.f.why()));
    AnswerFixture &f = answers.f;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kKilledProgram), answers.proxy->endereco());
    environment.insert(QString::fromLatin1(kKilledProgramJournal), f.journal.file());
    // The child process has no fixture to set up its pins, so it is handed the path of the file
    // this process uses.
    environment.insert(QString::fromLatin1(kKilledProgramPins), testsupport::useTemporaryKnownServers());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same executable without arguments; the variable set above makes main() run
    // answerUntilKilled() instead of the tests.
    program.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(program.waitForStarted());
    QVERIFY(readLineFrom(program, "ready"));
    // Only after "ready": the child needs the server to load the items, and needs it gone before
    // it posts.
    QVERIFY(f.server.stop());
    program.write("post\n");
    QVERIFY(readLineFrom(program, "posted"));
    program.kill();
    QVERIFY(program.waitForFinished());
    // A kill is reported as CrashExit; a normal exit would mean the child had ended by itself and
    // nothing was interrupted.
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);

    QList<JournalEntry> kept = answers.entries();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().codPro, 106);
    QCOMPARE(kept.first().state, State::Waiting);
    QCOMPARE(kept.first().values.value(QStringLiteral("PRECO")).toDouble(), 31.75);
    // One tag, for the single attempt the child made.
    QCOMPARE(kept.first().tags.size(), 1);

    // The server back, the program started again, the quotation opened: asked, then stored once.
    QVERIFY2(f.server.restart(), qPrintable(f.server.error()));
    answers.proxy->setTargetPort(f.server.port());
    // Counted over the whole table before the change is resent, so that the comparison further
    // down would also notice a row added under another quotation.
    const int before = f.server.scalar(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd")).toInt();
    QVERIFY2(answers.reopen({MessageAnswer::Yes}), qPrintable(f.why()));
    QCOMPARE(f.messages.shown().size(), 1);
    const auto &asked = f.messages.shown().constFirst();
    QCOMPARE(asked.type, MessageType::Confirmation);
    QCOMPARE(asked.buttons, app::MessageButtons::YesNo);
    // Uses the entry read before the reopening, so the time expected in the question is that of
    // the original posting and not of the resending.
    const QString when = QLocale::c().toString(kept.first().postedAt.toLocalTime(), QStringLiteral("dd/MM/yyyy HH:mm"));
    QCOMPARE(asked.text, QStringLiteral("Este computador guarda 1 alteração desta cotação que o servidor ainda não "
                                        "confirmou (de %1). Deseja enviá-la agora?")
                             .arg(when));
    // The item's code, what was typed, what the server holds now.
    QVERIFY2(asked.details.contains(QStringLiteral("31,75")), qPrintable(asked.details));
    // The details name the item by its CODPROFABR and not by 106, so the expected text is built
    // from the window's own row. The comparison stops before the server's price, which is not
    // spelled out here.
    QVERIFY(f.window->cdsCotacao.locate(QStringLiteral("CODPRO"), 106));
    const QString code = f.window->cdsCotacao.value(QStringLiteral("CODPROFABR")).toString();
    QVERIFY(!code.isEmpty());
    QVERIFY2(asked.details.startsWith(code
                                      + QStringLiteral(" — digitado: item: observação vazio, preço 31,75 — no "
                                                       "servidor: observação vazio, preço ")),
             qPrintable(asked.details));
    QCOMPARE(f.storedItem(106, "Preco").toDouble(), 31.75);
    QCOMPARE(f.server.scalar(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd")).toInt(), before);
    kept = answers.entries();
    QCOMPARE(kept.size(), 1); // the resent change took the waiting one's place
    QCOMPARE(kept.first().state, State::Confirmed);
    QCOMPARE(f.window->cdsCotacao.changeCount(), 0);

    // No answer is queued: with the entry confirmed, this opening has nothing to ask.
    QVERIFY2(answers.reopen(), qPrintable(f.why()));
    QVERIFY(f.messages.shown().isEmpty());
}

void TestJournalFaults::aReplyLostAfterTheCommitIsSentAgainUnderItsTag()
{
    ProxiedAnswers answers;
    QVERIFY2(answers.start(), qPrintable(answers.f.why()));
    AnswerFixture &f = answers.f;
    // Armed only now, so the opening traffic is past and the next applyUpdates is the one cut. The
    // server commits it, then both sides are closed before the answer gets through.
    answers.proxy->arm(QStringLiteral("applyUpdates"), Cut::DropReply);
    f.postPrice(1, QStringLiteral("31,75"));
    QCOMPARE(answers.proxy->cutsDone(), 1);
    QCOMPARE(f.storedItem(106, "Preco").toDouble(), 31.75); // the server did store it
    QList<JournalEntry> kept = answers.entries();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().state, State::Waiting);
    QCOMPARE(kept.first().tags.size(), 1);
    const QByteArray tag = kept.first().tags.first();

    answers.save();
    QCOMPARE(f.messages.texts(), QStringList{kSaved});
    kept = answers.entries();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().state, State::Confirmed);
    // The same single tag shows that the save repeated the first attempt under its own tag. A
    // retry sent as a new change would have left a second or a different one.
    QCOMPARE(kept.first().tags, QByteArrayList{tag});
    QCOMPARE(answers.storedItemCount(), 9);
}

void TestJournalFaults::aChangeTheServerHoldsIsConfirmedWithoutAQuestion_data()
{
    QTest::addColumn<bool>("offer");
    QTest::newRow("a price") << false;
    QTest::newRow("an offer added") << true;
}

// The reply of the change lost after the server's commit, then more applies than the server
// keeps tags of: only the values can tell that the server holds it.
void TestJournalFaults::aChangeTheServerHoldsIsConfirmedWithoutAQuestion()
{
    QFETCH(bool, offer);
    ProxiedAnswers answers;
    QVERIFY2(answers.start(), qPrintable(answers.f.why()));
    AnswerFixture &f = answers.f;
    data::ClientDataSet &items = f.window->cdsCotacao;
    data::ClientDataSet &offers = f.window->cdsCotacaoOferta;
    answers.proxy->arm(QStringLiteral("applyUpdates"), Cut::DropReply);
    // Both branches lose their reply. The offer is sent by the explicit applyUpdates(), while for
    // an item post() is enough, since the window sends it itself; the loop further down relies on
    // the same and ends with no change pending.
    try {
        if (offer) {
            offers.setFiltered(false);
            offers.append();
            offers.setValue(QStringLiteral("CODCOTACAO"), AnswerFixture::kCotacao);
            offers.setValue(QStringLiteral("CODPRO"), 103);
            // Product 103 already has offers 1 and 2, so 3 is free, and the numbers at the end
            // must read 1, 2, 3.
            offers.setValue(QStringLiteral("CODOFERTA"), 3);
            offers.setValue(QStringLiteral("CODPROFABR"), QStringLiteral("AB-12"));
            offers.setValue(QStringLiteral("FABRICANTE"), QStringLiteral("BOSCH"));
            offers.setValue(QStringLiteral("VALOR"), 12.5);
            offers.post();
            offers.applyUpdates(0);
        } else {
            QVERIFY(items.locate(QStringLiteral("CODPRO"), 106));
            items.edit();
            items.setValue(QStringLiteral("PRECO"), 31.75);
            items.post();
        }
    } catch (const Error &) {
        // the reply lost: the connection is gone
    }
    // The handler above accepts any Error, so this check is what proves that the cut happened and
    // not some earlier failure.
    QCOMPARE(answers.proxy->cutsDone(), 1);
    // As a program killed then: the change is only in the journal.
    items.cancelUpdates();
    offers.cancelUpdates();
    f.window->sckCompras.open();
    // The applies that follow go to product 111, leaving 103 and 106 as the lost reply left them.
    QVERIFY(items.locate(QStringLiteral("CODPRO"), 111));
    // Makes 130 applies with prices 1 to 130. Each price differs from the one before, so every
    // round has a real change to send.
    for (int i = 0; i < 2 * 64 + 2; ++i) {
        items.edit();
        items.setValue(QStringLiteral("PRECO"), i + 1);
        items.post();
    }
    QCOMPARE(items.changeCount(), 0);

    QVERIFY2(answers.reopen(), qPrintable(f.why()));
    QVERIFY(f.messages.shown().isEmpty());
    int found = 0;
    // Entries of product 111 may be in the list too, and they must be confirmed as well. Only
    // those of the product under test are counted: exactly one, so settling it added no second
    // entry.
    for (const JournalEntry &entry : answers.entries()) {
        QCOMPARE(entry.state, State::Confirmed);
        found += entry.codPro == (offer ? 103 : 106) ? 1 : 0;
    }
    QCOMPARE(found, 1);
    QCOMPARE(f.storedOfferNumbers(103), offer ? (QList<int>{1, 2, 3}) : (QList<int>{1, 2}));
    if (!offer)
        QCOMPARE(f.storedItem(106, "Preco").toDouble(), 31.75);
}

void TestJournalFaults::aResentChangeTheServerRefusesIsNotOfferedAgain()
{
    ProxiedAnswers answers;
    QVERIFY2(answers.start(), qPrintable(answers.f.why()));
    AnswerFixture &f = answers.f;
    QVERIFY(answers.leaveWaiting(1, QStringLiteral("31,75")));
    // Changed once the server is back and before the window reopens, so the resent price meets a
    // quotation that is already closed.
    f.setQuotationStatus(1); // closed meanwhile

    QVERIFY2(answers.reopen({MessageAnswer::Yes}), qPrintable(f.why()));
    const QString refused = QStringLiteral("A cotação 9002 está encerrada e não aceita mais alterações.");
    // First the question, answered with yes, then the server's refusal, which the entry must keep
    // word for word.
    QCOMPARE(f.messages.shown().size(), 2);
    QCOMPARE(f.messages.shown().at(0).type, MessageType::Confirmation);
    QCOMPARE(f.messages.shown().at(1).text, refused);
    const QList<JournalEntry> kept = answers.entries();
    QCOMPARE(kept.size(), 1);
    // A refused entry is no longer a waiting one, and that is why the second opening below stays
    // silent.
    QCOMPARE(kept.first().state, State::Refused);
    QCOMPARE(kept.first().message, refused);
    QVERIFY(f.storedItem(106, "Preco").toDouble() != 31.75);

    QVERIFY2(answers.reopen(), qPrintable(f.why()));
    QVERIFY(f.messages.shown().isEmpty());
}

void TestJournalFaults::answeringNoKeepsTheChangesAndShowsTheServers()
{
    ProxiedAnswers answers;
    QVERIFY2(answers.start(), qPrintable(answers.f.why()));
    AnswerFixture &f = answers.f;
    QVERIFY(answers.leaveWaiting(1, QStringLiteral("31,75")));
    // This round stops the server again before typing, so neither price gets through and two
    // entries wait.
    QVERIFY(answers.leaveWaiting(2, QStringLiteral("8")));

    QVERIFY2(answers.reopen({MessageAnswer::No}), qPrintable(f.why()));
    QCOMPARE(f.messages.shown().size(), 1);
    const auto &asked = f.messages.shown().constFirst();
    QVERIFY2(asked.text.startsWith(QStringLiteral("Este computador guarda 2 alterações desta cotação que o servidor "
                                                  "ainda não confirmou (a mais recente de ")),
             qPrintable(asked.text));
    QVERIFY(asked.text.endsWith(QStringLiteral("). Deseja enviá-las agora?")));
    // One line of details for each waiting change.
    QCOMPARE(asked.details.split(QLatin1Char('\n')).size(), 2);
    for (const JournalEntry &entry : answers.entries())
        QCOMPARE(entry.state, State::Waiting);
    data::ClientDataSet &items = f.window->cdsCotacao;
    QVERIFY(items.locate(QStringLiteral("CODPRO"), 106));
    // After a no, the window must show what the database holds, not the 31.75 that was typed, and
    // must carry no pending change.
    QCOMPARE(items.value(QStringLiteral("PRECO")).toDouble(), f.storedItem(106, "Preco").toDouble());
    QCOMPARE(items.changeCount(), 0);

    // Kept for the next opening.
    QVERIFY2(answers.reopen({MessageAnswer::Yes}), qPrintable(f.why()));
    QCOMPARE(f.messages.shown().size(), 1);
    QCOMPARE(f.storedItem(106, "Preco").toDouble(), 31.75);
    QCOMPARE(f.storedItem(111, "Preco").toDouble(), 8.0);
    for (const JournalEntry &entry : answers.entries())
        QCOMPARE(entry.state, State::Confirmed);
}

void TestJournalFaults::closingWithChangesWaitingSaysTheyStay()
{
    ProxiedAnswers answers;
    QVERIFY2(answers.start(), qPrintable(answers.f.why()));
    AnswerFixture &f = answers.f;
    QVERIFY(answers.leaveWaiting(1, QStringLiteral("31,75")));
    // Answering no leaves the entry waiting, which is the state that makes close() ask its
    // question.
    QVERIFY2(answers.reopen({MessageAnswer::No}), qPrintable(f.why()));

    const QString question = QStringLiteral("Há alterações desta cotação que o servidor ainda não confirmou. Elas ficam "
                                            "guardadas neste computador e serão oferecidas quando a cotação for aberta "
                                            "de novo. Deseja fechar?");
    struct Case
    {
        MessageAnswer answer;
        bool closes;
    };
    // The refusal goes first because a yes really closes the window. close() returns whether it
    // did, and clearing the messages in each pass leaves exactly one question to compare.
    for (const Case &c : {Case{MessageAnswer::No, false}, Case{MessageAnswer::Yes, true}}) {
        f.messages.clear();
        f.messages.queueAnswer(c.answer);
        QCOMPARE(f.window->close(), c.closes);
        QCOMPARE(f.messages.texts(), QStringList{question});
    }
}

void TestJournalFaults::anUnusableJournalIsSaidOnce_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only folder") << true << QStringLiteral("a pasta do diário não permite gravar");
    QTest::newRow("damaged file") << false << QStringLiteral("o arquivo do diário está danificado");
}

void TestJournalFaults::anUnusableJournalIsSaidOnce()
{
    QFETCH(bool, readOnlyFolder);
    QFETCH(QString, reason);
    AnswerFixture f;
    const QString folder = QFileInfo(f.journal.file()).absolutePath();
    // The folder is made and spoiled before the fixture starts, so the journal is unusable from
    // its first use. A bind mount also needs a folder that exists.
    QVERIFY(QDir().mkpath(folder));
    const QByteArray damaged(4096, 'x');
    // Declared after the fixture and so destroyed before it: the folder is writable again by the
    // time the fixture goes away. It stays empty for the damaged file, which needs no mount.
    std::optional<Mount> readOnly;
    if (readOnlyFolder) {
        readOnly.emplace(Mount::readOnlyBind(folder));
        if (!readOnly->isMounted())
            QSKIP(qPrintable(QStringLiteral("a read-only bind mount is needed (run as root): ") + readOnly->error()));
    } else {
        QFile file(f.journal.file());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    QVERIFY2(f.start(), qPrintable(f.why()));

    // Two prices are posted and the list below holds a single text, so the second post must not
    // repeat the warning, while both prices still reach the database.
    f.postPrice(0, QStringLiteral("12,5"));
    f.postPrice(1, QStringLiteral("7"));
    const QString expected = QStringLiteral("Não foi possível usar o diário de envios deste computador (%1). As respostas "
                                            "continuam sendo enviadas ao servidor, mas não ficam guardadas aqui.")
                                 .arg(reason);
    QCOMPARE(f.messages.texts(), QStringList{expected});
    QCOMPARE(f.messages.shown().constFirst().type, MessageType::Warning);
    QCOMPARE(f.storedItem(103, "Preco").toDouble(), 12.5);
    QCOMPARE(f.storedItem(106, "Preco").toDouble(), 7.0);
    if (readOnlyFolder) {
        // Nothing may have been created in the folder, such as a new journal file.
        QVERIFY(QDir(folder).isEmpty());
    } else {
        QFile file(f.journal.file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), damaged); // the user's file is left as it was
    }
}

int main(int argc, char *argv[])
{
    // Checked before anything else. A child that went on to the tests would start a child of its
    // own, and so on. It shows no window, so a QCoreApplication is enough for it, while the tests
    // need the QApplication below.
    if (qEnvironmentVariableIsSet(kKilledProgram)) {
        QCoreApplication app(argc, argv);
        return answerUntilKilled();
    }
    QApplication app(argc, argv);
    TestJournalFaults test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_journal_faults.moc"
