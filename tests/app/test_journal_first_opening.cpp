// The journal of sent changes at a first opening through the search window: the inserted items
// are kept, each under the tag of the part it was sent in, one row a part, all of them confirmed.
#include "SearchFixture.h"
#include "SqliteProbe.h"

#include <QHash>
#include <QSet>

#include <QTest>
#include <algorithm>

using namespace cotacao;
using namespace cotacao::testsupport;
using app::journal::JournalEntry;

class TestJournalFirstOpening final : public QObject
{
    Q_OBJECT

private slots:
    void theInsertedItemsAreKeptPartByPart();
};

void TestJournalFirstOpening::theInsertedItemsAreKeptPartByPart()
{
    const int count = 25000; // three parts of protocol::kMaxApplyChanges
    SearchEnvironment env;
    const JournalFolder &journal = env.journal;
    ServerFixture server;
    QVERIFY2(server.start(searchServerOptions(quotationSeed() + largeOrderSql(count, QStringLiteral("1 + i % 3")))),
             qPrintable(server.error()));
    env.clients.writeDirectory({clientOf(server)});
    bool found = false;
    env.search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        found = confirmQuotation(search, 8100);
    });
    QVERIFY(found);
    QVERIFY2(env.messages().shown().isEmpty(), qPrintable(env.messages().texts().join(u'\n')));
    QCOMPARE(env.window->cdsCotacao.recordCount(), count);

    const QList<JournalEntry> entries = journal.entriesOf(server.endereco(), ServerFixture::demoCnpj(), 8100);
    QCOMPARE(entries.size(), count);
    QHash<QByteArray, int> perTag;
    QSet<int> products;
    for (const JournalEntry &entry : entries) {
        QCOMPARE(entry.kind, data::Change::Kind::Insert);
        QCOMPARE(entry.state, JournalEntry::State::Confirmed);
        QCOMPARE(entry.tags.size(), 1);
        ++perTag[entry.tags.first()];
        products.insert(entry.codPro);
        QCOMPARE(entry.values.value(QStringLiteral("QTD")).toInt(), 1 + (entry.codPro - 100000) % 3);
    }
    QCOMPARE(products.size(), count);
    QList<int> partSizes = perTag.values();
    std::sort(partSizes.begin(), partSizes.end());
    QCOMPARE(partSizes, (QList<int>{5000, 10000, 10000}));
    // One row a request, however many changes it carried.
    QCOMPARE(sqliteRows(journal.file(), QStringLiteral("SELECT COUNT(*) FROM Envio")).value(0).value(0), QVariant(3));
}

QTEST_MAIN(TestJournalFirstOpening)
#include "test_journal_first_opening.moc"
