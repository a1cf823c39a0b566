// The journal of sent changes on its own: what a part keeps and reads back as entries, how a
// newer change of a waiting row replaces it, the server's answers, the clean-up of old parts,
// the file's rights and mode, and two programs writing into it at once.
#include "app/journal/ChangeEntries.h"
#include "app/journal/Journal.h"

#include "SqliteProbe.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <thread>

using namespace cotacao::app::journal;
using cotacao::data::Change;
using cotacao::data::ChangeResult;
using cotacao::data::ChangeTable;
using State = JournalEntry::State;
using Status = ChangeResult::Status;

namespace {

const JournalClient kClient{QStringLiteral("127.0.0.1:2110"), QStringLiteral("11222333000181")};
// Quotes, a backslash, a line break, a tab and letters beyond ASCII, as a supplier may type them.
const QString kAwkwardText = QStringLiteral("Bosch \"Brasil\" \\ 10%\nç\tã");
// Whole seconds in UTC, so expected times are exact offsets from it and no test depends on the
// clock: kPosted.addSecs(5) is 10:30:05.
const QDateTime kPosted = QDateTime(QDate(2026, 12, 1), QTime(10, 30), Qt::UTC);
const QString kPreco = QStringLiteral("PRECO");

// Prices of products of quotation 9002, as the item dataset hands them over.
ChangeTable prices(const QList<QPair<int, double>> &products, int codCotacao = 9002)
{
    // The table is flat: keys and values hold the rows one after another, so each row must append
    // exactly as many cells as there are columns, in the order of the columns. Two products give
    // four keys: 9002, 103, 9002, 106.
    ChangeTable table;
    table.keyColumns = QStringList{QStringLiteral("CODCOTACAO"), QStringLiteral("CODPRO")};
    table.valueColumns = QStringList{QStringLiteral("OBSERVACAO"), kPreco};
    for (const auto &[codPro, preco] : products) {
        table.kinds.append(Change::Kind::Modify);
        table.keys << codCotacao << codPro;
        table.values << QStringLiteral("à vista") << preco;
    }
    return table;
}

// Takes the quotation from the first key cell of the first row, so the table needs at least one
// row, CODCOTACAO as its first key column and all rows of one quotation. The part is marked as one
// of prices, not offers; a test that needs offers sets that flag afterwards.
JournalPart partOf(const ChangeTable &changes, const QByteArray &tag = {}, const QDateTime &posted = kPosted,
                   const JournalClient &client = kClient)
{
    return {client, changes.key(0, 0).toInt(), false, encodeChanges(changes, 0, changes.size()), tag, posted};
}

QByteArray tag(char c)
{
    // Sixteen equal bytes, so one letter is enough to tell two tags apart.
    return QByteArray(16, c);
}

double priceOf(const JournalEntry &entry)
{
    // An entry without a price reads as 0, so tests that tell entries apart by price use other
    // numbers.
    return entry.values.value(kPreco).toDouble();
}

// A product met twice keeps only the last entry of the list, so this suits lists with one entry
// per product. Where a product has both a price and an offer, or a confirmed and a waiting change,
// the tests go by position or count instead.
QHash<int, JournalEntry> byProduct(const QList<JournalEntry> &entries)
{
    QHash<int, JournalEntry> products;
    for (const JournalEntry &entry : entries)
        products.insert(entry.codPro, entry);
    return products;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data only supplies the
// rows for the test of the same name, which then runs once per row.
class JournalTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void aPartKeepsWhatWasSent_data();
    void aPartKeepsWhatWasSent();
    void aLargePartIsOneRow();
    void onlyTheQuotationsOwnEntries();
    void aNewerChangeReplacesAWaitingOneOnly();
    void theServersAnswers_data();
    void theServersAnswers();
    void aLaterSettleIsWrittenWithTheNextWrite_data();
    void aLaterSettleIsWrittenWithTheNextWrite();
    void oldSettledPartsAreRemoved();
    void theFileIsTheUsersOwnInWalMode();
    void aDamagedFileIsRefused();
    void twoProgramsWriteAtOnce();

private:
    // The folder pasta is not made by init, so the first Journal opened on this path has to create
    // it as well as the file.
    QString path() const { return m_dir->filePath(QStringLiteral("pasta/diario.db")); }
    // Opens a Journal of its own for each call, so it sees what has reached the file and not what
    // another open Journal still holds in memory.
    QList<JournalEntry> entriesOf9002() { return Journal(path()).entriesOf(kClient, 9002); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void JournalTest::init()
{
    // Runs before every test and every data row, so each starts without a file; replacing the
    // pointer also deletes the folder of the test before.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// An offer added and one deleted, stored from the dataset's table and from a list of changes.
void JournalTest::aPartKeepsWhatWasSent_data()
{
    QTest::addColumn<bool>("asTable");
    QTest::newRow("table") << true;
    QTest::newRow("list") << false;
}

void JournalTest::aPartKeepsWhatWasSent()
{
    QFETCH(bool, asTable);
    // One value of each sort that has to survive storing: a fraction, a null, a whole number and
    // text with characters that need escaping.
    const QVariantMap values{{QStringLiteral("VALOR"), 12.5},
                             {QStringLiteral("ESTOQUE"), QVariant()},
                             {QStringLiteral("QTD"), 7},
                             {QStringLiteral("FABRICANTE"), kAwkwardText}};
    const QList<Change> changes{
        {Change::Kind::Insert,
         {{QStringLiteral("CODCOTACAO"), 9002}, {QStringLiteral("CODOFERTA"), 3}, {QStringLiteral("CODPRO"), 111}},
         values},
        {Change::Kind::Delete,
         {{QStringLiteral("CODCOTACAO"), 9002}, {QStringLiteral("CODOFERTA"), 1}, {QStringLiteral("CODPRO"), 139}},
         {}},
    };
    ChangeTable table;
    // The columns come from the first change alone, so both changes must have the same key
    // columns. The deletion carries no values and takes the insert's value columns.
    table.keyColumns = changes.first().key.keys();
    table.valueColumns = values.keys();
    for (const Change &change : changes) {
        table.kinds.append(change.kind);
        for (const QString &column : std::as_const(table.keyColumns))
            table.keys.append(change.key.value(column));
        // For the deletion this appends one invalid value per column, which keeps the flat rows
        // equally long. It must still read back with no values at all, just as when stored from
        // the list.
        for (const QString &column : std::as_const(table.valueColumns))
            table.values.append(change.values.value(column));
    }
    const QByteArray stored = asTable ? encodeChanges(table, 0, 2) : encodeChanges(changes, 0, 2);
    {
        Journal journal(path());
        journal.record({kClient, 9002, true, stored, tag('\x01'), kPosted});
    }
    // Read back through another opening of the file.
    const QList<JournalEntry> entries = entriesOf9002();
    QCOMPARE(entries.size(), 2);
    const JournalEntry &offer = entries.at(0);
    QCOMPARE(offer.endereco, kClient.endereco);
    QCOMPARE(offer.cnpj, kClient.cnpj);
    QCOMPARE(offer.codCotacao, 9002);
    QCOMPARE(offer.codPro, 111);
    QVERIFY(offer.codOferta == 3);
    QCOMPARE(offer.kind, Change::Kind::Insert);
    QCOMPARE(offer.values.value(QStringLiteral("VALOR")).toDouble(), 12.5);
    // A column sent as null is kept as a null, which differs from a column that was not sent;
    // checking isNull alone would pass for both.
    QVERIFY(offer.values.contains(QStringLiteral("ESTOQUE")));
    QVERIFY(offer.values.value(QStringLiteral("ESTOQUE")).isNull());
    QCOMPARE(offer.values.value(QStringLiteral("QTD")).toInt(), 7);
    QCOMPARE(offer.values.value(QStringLiteral("FABRICANTE")).toString(), kAwkwardText);
    QCOMPARE(offer.tags, QByteArrayList{tag('\x01')});
    QCOMPARE(offer.postedAt, kPosted);
    QCOMPARE(offer.state, State::Waiting);
    QVERIFY(!offer.settledAt.isValid());
    const JournalEntry &deletion = entries.at(1);
    QCOMPARE(deletion.codPro, 139);
    QVERIFY(deletion.codOferta == 1);
    QCOMPARE(deletion.kind, Change::Kind::Delete);
    QVERIFY(deletion.values.isEmpty());
    // Changes of one part share its id and are told apart by their position in it, counted from 0.
    QCOMPARE(deletion.id, offer.id);
    QCOMPARE(deletion.change, 1);
}

// A first opening's thousands of inserts are one row, settled by one answer.
void JournalTest::aLargePartIsOneRow()
{
    // Products 100000 to 109999 at prices 0.00 to 99.99; the last one, i = 9999, is checked below.
    QList<QPair<int, double>> products;
    for (int i = 0; i < 10000; ++i)
        products.append({100000 + i, i / 100.0});
    Journal journal(path());
    const qint64 part = journal.record(partOf(prices(products), tag('a')));
    // One result per change, in the order of the part. A default ChangeResult counts as applied,
    // so the whole part becomes confirmed.
    journal.settle(part, QList<ChangeResult>(products.size()), kPosted.addSecs(1));
    QCOMPARE(cotacao::testsupport::sqliteRows(path(), QStringLiteral("SELECT COUNT(*) FROM Envio")).value(0).value(0),
             QVariant(1));
    const QList<JournalEntry> entries = journal.entriesOf(kClient, 9002);
    QCOMPARE(entries.size(), products.size());
    QCOMPARE(entries.last().codPro, 109999);
    QCOMPARE(priceOf(entries.last()), 99.99);
    QCOMPARE(entries.last().state, State::Confirmed);
    QCOMPARE(entries.last().settledAt, kPosted.addSecs(1));
}

void JournalTest::onlyTheQuotationsOwnEntries()
{
    {
        // Four changes of product 103, each differing from the first in just one thing: the
        // quotation, the CNPJ or the address. The prices 1 to 4 show which one is read back.
        Journal journal(path());
        journal.record(partOf(prices({{103, 1}})));
        journal.record(partOf(prices({{103, 2}}, 9003)));
        journal.record(partOf(prices({{103, 3}}), {}, kPosted, {kClient.endereco, QStringLiteral("00000000000604")}));
        journal.record(partOf(prices({{103, 4}}), {}, kPosted, {QStringLiteral("127.0.0.1:2111"), kClient.cnpj}));
    }
    const QList<JournalEntry> entries = entriesOf9002();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(priceOf(entries.first()), 1.0);
    // Each of the others is an entry of its own, not a replacement of the first.
    Journal journal(path());
    QCOMPARE(journal.entriesOf(kClient, 9003).size(), 1);
    QCOMPARE(journal.entriesOf({kClient.endereco, QStringLiteral("00000000000604")}, 9002).size(), 1);
    QCOMPARE(journal.entriesOf({QStringLiteral("127.0.0.1:2111"), kClient.cnpj}, 9002).size(), 1);
}

void JournalTest::aNewerChangeReplacesAWaitingOneOnly()
{
    Journal journal(path());
    const qint64 first = journal.record(partOf(prices({{103, 1}, {106, 1}}), tag('a')));
    // 103 changed again: its first change is replaced, 106's still waits in the first part.
    const qint64 second = journal.record(partOf(prices({{103, 2}}), tag('b'), kPosted.addSecs(5)));
    QHash<int, JournalEntry> products = byProduct(journal.entriesOf(kClient, 9002));
    QCOMPARE(products.size(), 2);
    QCOMPARE(products.value(106).id, first);
    QCOMPARE(products.value(103).id, second);
    QCOMPARE(priceOf(products.value(103)), 2.0);
    QCOMPARE(products.value(103).postedAt, kPosted.addSecs(5));
    // The new entry takes over the tags of the change it replaced, oldest first, and adds its own.
    QCOMPARE(products.value(103).tags, (QByteArrayList{tag('a'), tag('b')}));

    // The same request sent again under its tag: the part left with nothing goes.
    const qint64 retried = journal.record(partOf(prices({{103, 2}}), tag('b'), kPosted.addSecs(6)));
    // The second part held only 103, so its row is deleted once that is replaced, while the first
    // stays because 106 still waits in it. Tag b is already in the list and is not added twice.
    QCOMPARE(cotacao::testsupport::sqliteRows(path(), QStringLiteral("SELECT Id FROM Envio ORDER BY Id")),
             (QList<QVariantList>{{first}, {retried}}));
    products = byProduct(journal.entriesOf(kClient, 9002));
    QCOMPARE(products.value(103).tags, (QByteArrayList{tag('a'), tag('b')}));

    // An offer of the same product is another row.
    JournalPart offer = partOf(prices({{103, 0}}));
    offer.offers = true;
    journal.record(offer);
    QCOMPARE(journal.entriesOf(kClient, 9002).size(), 3);

    // Once confirmed, a change stays as it was and a new one is a new entry.
    journal.settle(retried, {ChangeResult{}}, kPosted.addSecs(7));
    const qint64 later = journal.record(partOf(prices({{103, 3}}), tag('c'), kPosted.addSecs(10)));
    const QList<JournalEntry> entries = journal.entriesOf(kClient, 9002);
    QCOMPARE(entries.size(), 4);
    // Newest first: the new change, the confirmed one, then the offer and 106 posted first.
    QCOMPARE(entries.at(0).id, later);
    QCOMPARE(entries.at(0).state, State::Waiting);
    QCOMPARE(entries.at(0).tags, QByteArrayList{tag('c')});
    // The offer was recorded after this part but posted at 10:30:00, against 10:30:06 here, so the
    // order follows the posting time and not the ids.
    QCOMPARE(entries.at(1).id, retried);
    QCOMPARE(priceOf(entries.at(1)), 2.0);
    QCOMPARE(entries.at(1).state, State::Confirmed);
}

void JournalTest::theServersAnswers_data()
{
    QTest::addColumn<QList<int>>("statuses"); // one per product 103, 106, 111
    // Statuses are 0 applied, 1 refused, 2 skipped; states are 0 waiting, 1 confirmed, 2 refused.
    // A skipped change therefore goes back to 0 and counts as not yet sent.
    QTest::addColumn<QList<int>>("states");
    // A braced list cannot stand to the right of <<, so this turns it into a QList first.
    const auto list = [](std::initializer_list<int> values) { return QList<int>(values); };
    QTest::newRow("all applied") << list({0, 0, 0}) << list({1, 1, 1});
    QTest::newRow("applied, refused, skipped") << list({0, 1, 2}) << list({1, 2, 0});
    QTest::newRow("all refused") << list({1, 1, 1}) << list({2, 2, 2});
}

void JournalTest::theServersAnswers()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QList<int>, states);
    // The leading equals sign and the accented letters must come back unchanged.
    const QString refusal = QStringLiteral("=A cotação está encerrada");
    QList<ChangeResult> results;
    for (const int status : statuses)
        results.append({Status(status), Status(status) == Status::Refused ? refusal : QString()});
    const QDateTime replied = kPosted.addSecs(2);
    {
        Journal journal(path());
        // One part gets a separate answer for each of its changes, so its entries can end in
        // different states. The block closes the file before it is read again.
        journal.settle(journal.record(partOf(prices({{103, 1}, {106, 2}, {111, 3}}))), results, replied);
    }
    const QHash<int, JournalEntry> products = byProduct(entriesOf9002());
    const int codPros[] = {103, 106, 111};
    for (int i = 0; i < 3; ++i) {
        const JournalEntry entry = products.value(codPros[i]);
        QCOMPARE(int(entry.state), states.at(i));
        // Only an answer that settles a change gives it a time; a skipped one has none, although
        // the reply did arrive.
        QCOMPARE(entry.settledAt.isValid(), entry.state != State::Waiting);
        if (entry.settledAt.isValid())
            QCOMPARE(entry.settledAt, replied);
        QCOMPARE(entry.message, entry.state == State::Refused ? refusal : QString());
    }
}

void JournalTest::aLaterSettleIsWrittenWithTheNextWrite_data()
{
    QTest::addColumn<QString>("next");
    for (const char *next : {"writeSettled", "record", "entriesOf", "close"})
        QTest::newRow(next) << QString::fromLatin1(next);
}

// Kept in memory until then: another program reading the file meanwhile sees the part waiting.
void JournalTest::aLaterSettleIsWrittenWithTheNextWrite()
{
    QFETCH(QString, next);
    // Held by pointer so that the close case can destroy it in the middle of the test.
    auto journal = std::make_unique<Journal>(path());
    const qint64 part = journal->record(partOf(prices({{103, 1}})));
    journal->settleLater(part, {ChangeResult{}}, kPosted.addSecs(1));
    QCOMPARE(byProduct(entriesOf9002()).value(103).state, State::Waiting);
    // The last branch is close, where the destructor has to write what is pending. The record case
    // uses product 106, so the entry of 103 under test is not touched by the new part.
    if (next == QLatin1String("writeSettled"))
        journal->writeSettled();
    else if (next == QLatin1String("record"))
        journal->record(partOf(prices({{106, 2}})));
    else if (next == QLatin1String("entriesOf"))
        journal->entriesOf(kClient, 9002);
    else
        journal.reset();
    const JournalEntry settled = byProduct(entriesOf9002()).value(103);
    QCOMPARE(settled.state, State::Confirmed);
    QCOMPARE(settled.settledAt, kPosted.addSecs(1));
}

void JournalTest::oldSettledPartsAreRemoved()
{
    // Ninety days before kPosted. The cases lie one second to either side of it, or 400 days
    // before it for those that must stay however old they are.
    const QDateTime limit = kPosted.addDays(-90);
    struct Case
    {
        int codPro;
        QDateTime posted;
        // Empty when no answer ever came. Skipped is an answer too, but leaves the change waiting,
        // so both cases must be kept.
        std::optional<Status> answer;
        bool kept;
    };
    const Case cases[] = {
        {101, limit.addSecs(-1), Status::Applied, false},  {102, limit.addSecs(-1), Status::Refused, false},
        {103, limit.addDays(-400), std::nullopt, true},    // still waiting: never dropped
        {107, limit.addDays(-400), Status::Skipped, true}, // not sent: waits still
        {104, limit.addSecs(1), Status::Applied, true},    {105, limit.addSecs(1), Status::Refused, true},
    };
    Journal journal(path());
    for (const Case &c : cases) {
        // One part per case and a product of its own, so no case replaces another and each part is
        // kept or removed by itself.
        const qint64 part = journal.record(partOf(prices({{c.codPro, 1}}), {}, c.posted));
        if (c.answer)
            journal.settle(part, {ChangeResult{*c.answer, {}}}, c.posted);
    }
    journal.removeSettledBefore(limit);
    const QHash<int, JournalEntry> kept = byProduct(journal.entriesOf(kClient, 9002));
    for (const Case &c : cases)
        QVERIFY2(kept.contains(c.codPro) == c.kept, qPrintable(QString::number(c.codPro)));
}

void JournalTest::theFileIsTheUsersOwnInWalMode()
{
    Journal journal(path());
    journal.record(partOf(prices({{103, 1}})));
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // st_mode also holds the file type, which the mask removes: 0100600 for a regular file becomes
    // 0600.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    // WAL mode is stored in the database file, so a separate connection reports it too.
    QCOMPARE(cotacao::testsupport::sqliteRows(path(), QStringLiteral("PRAGMA journal_mode")).value(0).value(0),
             QVariant(QStringLiteral("wal")));
}

void JournalTest::aDamagedFileIsRefused()
{
    {
        // Creates the folder and a valid file, then closes it, so the overwriting below does not
        // happen under an open database.
        Journal created(path());
    }
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(4096, 'x'));
    file.close();
    // Only the constructor runs inside the try, so the damage has to be noticed on opening and not
    // at the first read or write.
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
        // Creates the file beforehand, so the two threads compete only in writing to it and not in
        // setting it up.
        Journal created(path());
    }
    constexpr int kParts = 40;
    constexpr int kPerPart = 5;
    // One slot per thread, so they need no lock. The comparisons wait until after the joins
    // because a failed one only returns from the function it stands in.
    QString failures[2];
    const auto answer = [&](int program) {
        // An exception leaving a thread's function would end the whole test program, so it is
        // caught here and kept as text.
        try {
            Journal journal(path());
            for (int part = 0; part < kParts; ++part) {
                // Product numbers never meet, so nothing is replaced: program 0 uses 0 to 199 and
                // program 1 uses 10000 to 10199. Program 1, part 2, i = 3 gives 10000 + 2 * 5 + 3
                // = 10013.
                QList<QPair<int, double>> products;
                for (int i = 0; i < kPerPart; ++i)
                    products.append({program * 10000 + part * kPerPart + i, part});
                const qint64 id = journal.record(partOf(prices(products), tag(char('a' + program))));
                journal.flush();
                journal.settle(id, QList<ChangeResult>(kPerPart), kPosted);
            }
        } catch (const JournalError &error) {
            failures[program] = error.message();
        }
    };
    std::thread first(answer, 0);
    std::thread second(answer, 1);
    // Both joins come before any check: a failed QCOMPARE returns at once, and destroying a thread
    // not yet joined would end the program. The threads also use this function's local variables
    // by reference.
    first.join();
    second.join();
    QCOMPARE(failures[0], QString());
    QCOMPARE(failures[1], QString());

    const QList<JournalEntry> entries = entriesOf9002();
    QSet<int> products;
    for (const JournalEntry &entry : entries) {
        products.insert(entry.codPro);
        QCOMPARE(entry.state, State::Confirmed);
        // Whole-number division gives back the program that wrote the entry: 10013 / 10000 is 1,
        // so tag b.
        QCOMPARE(entry.tags, QByteArrayList{tag(char('a' + entry.codPro / 10000))});
    }
    // 2 * 40 * 5 = 400 entries shows that nothing was lost; as many distinct products shows that
    // none was stored twice.
    QCOMPARE(entries.size(), 2 * kParts * kPerPart);
    QCOMPARE(products.size(), entries.size());
}

// Runs the tests without a GUI. The .moc file is included below because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(JournalTest)
#include "test_journal.moc"
