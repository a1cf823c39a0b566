// The journal of sent changes when things go wrong: the server down when a price is posted (and
// the program killed then, SIGKILL, in a process of its own), the reply lost after the server's
// commit, and a journal that cannot be used (its folder read-only,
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
        if (!f.start())
            return false;
        proxy = std::make_unique<CutProxy>(f.server.port(), f.server.tlsDirectory());
        f.window->sckCompras.setEndereco(proxy->endereco());
        f.window->sckCompras.open();
        return true;
    }
    QList<JournalEntry> entries() const
    {
        return f.journal.entriesOf(proxy->endereco(), ServerFixture::demoCnpj(), AnswerFixture::kCotacao);
    }
    void save()
    {
        f.messages.clear();
        QTest::mouseClick(f.window->btnSalvarCotacao, Qt::LeftButton);
    }
    int storedItemCount() const
    {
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
const char kKilledProgramJournal[] = "COTACAO_JOURNAL_KILLED_PROGRAM_FILE";
const char kKilledProgramPins[] = "COTACAO_JOURNAL_KILLED_PROGRAM_PINS"; // where the server is pinned

// Opens the quotation's items through the journal, says "ready", and at the next line posts a
// price of product 106 (the test has stopped the server by then), says "posted" and waits to be
// killed.
int answerUntilKilled()
{
    remote::SocketConnection connection;
    remote::RemoteProvider remote{&connection};
    app::journal::JournalingProvider journaling(remote, [] { return qEnvironmentVariable(kKilledProgramJournal); });
    data::ClientDataSet items(QStringLiteral("cdsCotacao"));
    QTextStream out(stdout);
    remote::KnownServers::setPathOverride(qEnvironmentVariable(kKilledProgramPins));
    try {
        connection.setEndereco(qEnvironmentVariable(kKilledProgram));
        connection.setCredentials(ServerFixture::demoCnpj(), ServerFixture::demoPassword());
        connection.open();
        app::datasets::defineCotacao(items, &journaling);
        items.setParam(QString::fromLatin1(protocol::kParamCodCotacao), AnswerFixture::kCotacao);
        items.open();
        if (!items.locate(QStringLiteral("CODPRO"), 106))
            return 2;
    } catch (const Error &error) {
        out << error.message() << Qt::endl;
        return 1;
    }
    out << "ready" << Qt::endl;
    QTextStream in(stdin);
    in.readLine();
    items.edit();
    items.setValue(QStringLiteral("PRECO"), 31.75);
    items.post();
    try {
        items.applyUpdates(0);
        out << "sent" << Qt::endl; // the server was not down: the test fails on it
    } catch (const Error &) {
        out << "posted" << Qt::endl;
    }
    in.readLine();
    return 0;
}

bool readLineFrom(QProcess &program, const QByteArray &expected)
{
    while (!program.canReadLine()) {
        if (!program.waitForReadyRead(30000))
            return false;
    }
    return program.readLine().trimmed() == expected;
}

} // namespace

class TestJournalFaults final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aPricePostedWhileTheServerIsDownWaitsAndIsConfirmedOnce();
    void aProgramKilledAfterPostingWhileTheServerIsDownKeepsTheEntry();
    void aReplyLostAfterTheCommitIsSentAgainUnderItsTag();
    void anUnusableJournalIsSaidOnce_data();
    void anUnusableJournalIsSaidOnce();

private:
    QLocale m_locale;
};

void TestJournalFaults::init()
{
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
    AnswerFixture f;
    QVERIFY2(f.start(), qPrintable(f.why()));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kKilledProgram), f.server.endereco());
    environment.insert(QString::fromLatin1(kKilledProgramJournal), f.journal.file());
    environment.insert(QString::fromLatin1(kKilledProgramPins), testsupport::useTemporaryKnownServers());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(program.waitForStarted());
    QVERIFY(readLineFrom(program, "ready"));
    QVERIFY(f.server.stop());
    program.write("post\n");
    QVERIFY(readLineFrom(program, "posted"));
    program.kill();
    QVERIFY(program.waitForFinished());
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);

    const QList<JournalEntry> kept = f.journal.entriesOf(f.server.endereco(), ServerFixture::demoCnpj(),
                                                         AnswerFixture::kCotacao);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().codPro, 106);
    QCOMPARE(kept.first().state, State::Waiting);
    QCOMPARE(kept.first().values.value(QStringLiteral("PRECO")).toDouble(), 31.75);
    QCOMPARE(kept.first().tags.size(), 1);
}

void TestJournalFaults::aReplyLostAfterTheCommitIsSentAgainUnderItsTag()
{
    ProxiedAnswers answers;
    QVERIFY2(answers.start(), qPrintable(answers.f.why()));
    AnswerFixture &f = answers.f;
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
    QCOMPARE(kept.first().tags, QByteArrayList{tag});
    QCOMPARE(answers.storedItemCount(), 9);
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
    QVERIFY(QDir().mkpath(folder));
    const QByteArray damaged(4096, 'x');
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
        QVERIFY(QDir(folder).isEmpty());
    } else {
        QFile file(f.journal.file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), damaged); // the user's file is left as it was
    }
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(kKilledProgram)) {
        QCoreApplication app(argc, argv);
        return answerUntilKilled();
    }
    QApplication app(argc, argv);
    TestJournalFaults test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_journal_faults.moc"
