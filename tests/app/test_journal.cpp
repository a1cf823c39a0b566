// The journal of sent changes on its own: what an entry keeps, how a newer change of a waiting
// row replaces it, the server's answers, the clean-up of old entries, the file's rights and
// mode, and two programs writing into it at once.
#include "app/journal/Journal.h"

#include "SqliteProbe.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <thread>

using cotacao::app::journal::Journal;
using cotacao::app::journal::JournalEntry;
using cotacao::app::journal::JournalError;
using cotacao::data::Change;
using cotacao::data::ChangeResult;
using State = JournalEntry::State;

namespace {

const QString kEndereco = QStringLiteral("127.0.0.1:2110");
const QString kCnpj = QStringLiteral("11222333000181");
// Quotes, a backslash, a line break, a tab and letters beyond ASCII, as a supplier may type them.
const QString kAwkwardText = QStringLiteral("Bosch \"Brasil\" \\ 10%\nç\tã");
const QDateTime kPosted = QDateTime(QDate(2026, 12, 1), QTime(10, 30), Qt::UTC);

JournalEntry item(int codPro, double preco, const QDateTime &posted = kPosted)
{
    JournalEntry entry;
    entry.endereco = kEndereco;
    entry.cnpj = kCnpj;
    entry.codCotacao = 9002;
    entry.codPro = codPro;
    entry.kind = Change::Kind::Modify;
    entry.values = {{QStringLiteral("PRECO"), preco}, {QStringLiteral("OBSERVACAO"), QStringLiteral("à vista")}};
    entry.postedAt = posted;
    return entry;
}

qint64 recordOne(Journal &journal, JournalEntry entry)
{
    QList<JournalEntry> entries{std::move(entry)};
    journal.record(entries);
    return entries.first().id;
}

QList<JournalEntry> entriesOf9002(Journal &journal)
{
    return journal.entriesOf(kEndereco, kCnpj, 9002);
}

} // namespace

class JournalTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void anEntryKeepsWhatWasSent();
    void onlyTheQuotationsOwnEntries();
    void aNewerChangeReplacesAWaitingEntryOnly();
    void theServersAnswers();
    void oldSettledEntriesAreRemoved();
    void theFileIsTheUsersOwnInWalMode();
    void aDamagedFileIsRefused();
    void twoProgramsWriteAtOnce();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("pasta/diario.db")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void JournalTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void JournalTest::anEntryKeepsWhatWasSent()
{
    {
        Journal journal(path());
        JournalEntry offer = item(111, 0);
        offer.codOferta = 3;
        offer.kind = Change::Kind::Insert;
        offer.values = {{QStringLiteral("VALOR"), 12.5},
                        {QStringLiteral("ESTOQUE"), QVariant()},
                        {QStringLiteral("QTD"), 7},
                        {QStringLiteral("FABRICANTE"), kAwkwardText}};
        offer.postedAt = kPosted.addSecs(60);
        const qint64 id = recordOne(journal, offer);
        journal.addTag({id}, QByteArray(16, '\x01'));
        JournalEntry deletion = item(139, 0, kPosted.addSecs(120));
        deletion.kind = Change::Kind::Delete;
        deletion.values.clear();
        recordOne(journal, deletion);
    }
    // Read back through another opening of the file.
    Journal journal(path());
    const QList<JournalEntry> entries = entriesOf9002(journal);
    QCOMPARE(entries.size(), 2);
    const JournalEntry &deletion = entries.at(0); // newest first
    QCOMPARE(deletion.codPro, 139);
    QCOMPARE(deletion.kind, Change::Kind::Delete);
    QVERIFY(deletion.values.isEmpty());
    QVERIFY(!deletion.codOferta);
    QVERIFY(deletion.tags.isEmpty());
    const JournalEntry &offer = entries.at(1);
    QCOMPARE(offer.endereco, kEndereco);
    QCOMPARE(offer.cnpj, kCnpj);
    QCOMPARE(offer.codCotacao, 9002);
    QCOMPARE(offer.codPro, 111);
    QVERIFY(offer.codOferta == 3);
    QCOMPARE(offer.kind, Change::Kind::Insert);
    QCOMPARE(offer.values.value(QStringLiteral("VALOR")).toDouble(), 12.5);
    QVERIFY(offer.values.contains(QStringLiteral("ESTOQUE")));
    QVERIFY(offer.values.value(QStringLiteral("ESTOQUE")).isNull());
    QCOMPARE(offer.values.value(QStringLiteral("QTD")).toInt(), 7);
    QCOMPARE(offer.values.value(QStringLiteral("FABRICANTE")).toString(), kAwkwardText);
    QCOMPARE(offer.tags, QByteArrayList{QByteArray(16, '\x01')});
    QCOMPARE(offer.postedAt, kPosted.addSecs(60));
    QCOMPARE(offer.state, State::Waiting);
    QVERIFY(!offer.settledAt.isValid());
}

void JournalTest::onlyTheQuotationsOwnEntries()
{
    Journal journal(path());
    recordOne(journal, item(103, 1));
    JournalEntry otherQuotation = item(103, 2);
    otherQuotation.codCotacao = 9003;
    JournalEntry otherSupplier = item(103, 3);
    otherSupplier.cnpj = QStringLiteral("00000000000604");
    JournalEntry otherServer = item(103, 4);
    otherServer.endereco = QStringLiteral("127.0.0.1:2111");
    for (const JournalEntry &entry : {otherQuotation, otherSupplier, otherServer})
        recordOne(journal, entry);
    const QList<JournalEntry> entries = entriesOf9002(journal);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().values.value(QStringLiteral("PRECO")).toDouble(), 1.0);
    // Each of the others is an entry of its own, not a replacement of the first.
    QCOMPARE(journal.entriesOf(kEndereco, kCnpj, 9003).size(), 1);
    QCOMPARE(journal.entriesOf(kEndereco, QStringLiteral("00000000000604"), 9002).size(), 1);
    QCOMPARE(journal.entriesOf(QStringLiteral("127.0.0.1:2111"), kCnpj, 9002).size(), 1);
}

void JournalTest::aNewerChangeReplacesAWaitingEntryOnly()
{
    Journal journal(path());
    JournalEntry sent = item(103, 1);
    sent.tags = {QByteArray(16, 'a')};
    const qint64 first = recordOne(journal, sent);
    // Sent again under the same tag (a retry), then under a new one.
    JournalEntry retried = item(103, 2, kPosted.addSecs(5));
    retried.tags = {QByteArray(16, 'a')};
    QCOMPARE(recordOne(journal, retried), first);
    journal.addTag({first}, QByteArray(16, 'b'));
    journal.addTag({first}, QByteArray(16, 'b'));
    QList<JournalEntry> entries = entriesOf9002(journal);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().values.value(QStringLiteral("PRECO")).toDouble(), 2.0);
    QCOMPARE(entries.first().postedAt, kPosted.addSecs(5));
    QCOMPARE(entries.first().tags, (QByteArrayList{QByteArray(16, 'a'), QByteArray(16, 'b')}));

    // An offer of the same product is another row.
    JournalEntry offer = item(103, 0);
    offer.codOferta = 1;
    QVERIFY(recordOne(journal, offer) != first);

    // Once confirmed, the entry stays as it was and a new change is a new entry.
    journal.settle({first}, {ChangeResult{}}, kPosted.addSecs(6));
    const qint64 later = recordOne(journal, item(103, 3, kPosted.addSecs(10)));
    QVERIFY(later != first);
    entries = entriesOf9002(journal);
    QCOMPARE(entries.size(), 3);
    // Newest first: the new change, the confirmed one, the offer.
    QCOMPARE(entries.at(0).id, later);
    QCOMPARE(entries.at(0).state, State::Waiting);
    QCOMPARE(entries.at(1).id, first);
    QCOMPARE(entries.at(1).values.value(QStringLiteral("PRECO")).toDouble(), 2.0);
    QCOMPARE(entries.at(1).state, State::Confirmed);
}

void JournalTest::theServersAnswers()
{
    Journal journal(path());
    QList<JournalEntry> entries{item(103, 1), item(106, 2), item(111, 3)};
    journal.record(entries);
    const QDateTime replied = kPosted.addSecs(2);
    journal.settle({entries.at(0).id, entries.at(1).id, entries.at(2).id},
                   {{ChangeResult::Status::Applied, {}},
                    {ChangeResult::Status::Refused, QStringLiteral("=A cotação está encerrada")},
                    {ChangeResult::Status::Skipped, {}}},
                   replied);
    QHash<int, JournalEntry> byProduct;
    for (const JournalEntry &entry : entriesOf9002(journal))
        byProduct.insert(entry.codPro, entry);
    QCOMPARE(byProduct.value(103).state, State::Confirmed);
    QCOMPARE(byProduct.value(103).settledAt, replied);
    QVERIFY(byProduct.value(103).message.isEmpty());
    QCOMPARE(byProduct.value(106).state, State::Refused);
    QCOMPARE(byProduct.value(106).settledAt, replied);
    QCOMPARE(byProduct.value(106).message, QStringLiteral("=A cotação está encerrada"));
    QCOMPARE(byProduct.value(111).state, State::Waiting);
    QVERIFY(!byProduct.value(111).settledAt.isValid());
}

void JournalTest::oldSettledEntriesAreRemoved()
{
    const QDateTime limit = kPosted.addDays(-90);
    struct Case
    {
        int codPro;
        QDateTime posted;
        std::optional<ChangeResult::Status> answer;
        bool kept;
    };
    const Case cases[] = {
        {101, limit.addSecs(-1), ChangeResult::Status::Applied, false},
        {102, limit.addSecs(-1), ChangeResult::Status::Refused, false},
        {103, limit.addDays(-400), std::nullopt, true}, // still waiting: never dropped
        {104, limit.addSecs(1), ChangeResult::Status::Applied, true},
        {105, limit.addSecs(1), ChangeResult::Status::Refused, true},
    };
    Journal journal(path());
    for (const Case &c : cases) {
        const qint64 id = recordOne(journal, item(c.codPro, 1, c.posted));
        if (c.answer)
            journal.settle({id}, {ChangeResult{*c.answer, {}}}, c.posted);
    }
    journal.removeSettledBefore(limit);
    QSet<int> kept;
    for (const JournalEntry &entry : entriesOf9002(journal))
        kept.insert(entry.codPro);
    for (const Case &c : cases)
        QVERIFY2(kept.contains(c.codPro) == c.kept, qPrintable(QString::number(c.codPro)));
}

void JournalTest::theFileIsTheUsersOwnInWalMode()
{
    Journal journal(path());
    recordOne(journal, item(103, 1));
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QCOMPARE(cotacao::testsupport::sqliteRows(path(), QStringLiteral("PRAGMA journal_mode")).value(0).value(0),
             QVariant(QStringLiteral("wal")));
}

void JournalTest::aDamagedFileIsRefused()
{
    {
        Journal created(path());
    }
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(4096, 'x'));
    file.close();
    try {
        Journal journal(path());
        QFAIL("a damaged file was opened");
    } catch (const JournalError &error) {
        QCOMPARE(error.message(), QStringLiteral("o arquivo do diário está danificado"));
    }
}

// Each program its own opening of the file, writing whenever it likes: nothing lost or doubled.
void JournalTest::twoProgramsWriteAtOnce()
{
    {
        Journal created(path());
    }
    constexpr int kBatches = 40;
    constexpr int kPerBatch = 5;
    QString failures[2];
    const auto answer = [&](int program) {
        try {
            Journal journal(path());
            for (int batch = 0; batch < kBatches; ++batch) {
                QList<JournalEntry> entries;
                for (int i = 0; i < kPerBatch; ++i)
                    entries.append(item(program * 10000 + batch * kPerBatch + i, batch));
                journal.record(entries);
                QList<qint64> ids;
                for (const JournalEntry &entry : entries)
                    ids.append(entry.id);
                journal.addTag(ids, QByteArray(16, char('a' + program)));
                journal.settle(ids, QList<ChangeResult>(kPerBatch), kPosted);
            }
        } catch (const JournalError &error) {
            failures[program] = error.message();
        }
    };
    std::thread first(answer, 0);
    std::thread second(answer, 1);
    first.join();
    second.join();
    QCOMPARE(failures[0], QString());
    QCOMPARE(failures[1], QString());

    Journal journal(path());
    const QList<JournalEntry> entries = entriesOf9002(journal);
    QSet<int> products;
    QSet<qint64> ids;
    for (const JournalEntry &entry : entries) {
        products.insert(entry.codPro);
        ids.insert(entry.id);
        QCOMPARE(entry.state, State::Confirmed);
        QCOMPARE(entry.tags, QByteArrayList{QByteArray(16, char('a' + entry.codPro / 10000))});
    }
    QCOMPARE(entries.size(), 2 * kBatches * kPerBatch);
    QCOMPARE(products.size(), entries.size());
    QCOMPARE(ids.size(), entries.size());
}

QTEST_GUILESS_MAIN(JournalTest)
#include "test_journal.moc"
