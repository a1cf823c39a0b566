/*
 * Starts a server per test and checks what happens to apply requests that are too big, either in
 * changes or in the size of the reply, and whether a long save holds up others. Two tests go
 * through apply() alone, one request a call; the others hand a whole change log to RemoteProvider,
 * which splits it into requests of at most kMaxApplyChanges. Outcomes are checked in the returned
 * results and again in the database. The helpers share one numbering: extraItems() inserts rows,
 * pricesOfExtraItems() prices them and pricedExtraItems() counts them, so the three must change
 * together.
 */
#include "ServerTestSupport.h"

#include "protocol/ApplyLimits.h"
#include "protocol/ApplyRequest.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>

using namespace servertest;
using cotacao::data::ChangeResult;

namespace {

constexpr int kQuotation = 9001; // the demo supplier's, open
constexpr int kFirstCode = 700000;

// count extra items of the demo supplier's open quotation, codes kFirstCode + 1 ...
QString extraItems(int count)
{
    // The recursion yields i = 1 to count, so a count of 3 inserts codes 700001 to 700003. Its
    // first Select is unconditional, so count must be at least 1: a 0 would still insert one row.
    return QStringLiteral("Insert Into CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) "
                          "With Recursive n(i) As (Select 1 Union All Select i + 1 From n Where i < %1) "
                          "Select %2, %3 + i, 1, 0, Null From n")
        .arg(count)
        .arg(kQuotation)
        .arg(kFirstCode);
}

// Each price is the item's offset from kFirstCode: code 700007 gets 7. A price that lands on the
// wrong row can thus be told from the right one.
QList<cotacao::data::Change> pricesOfExtraItems(int count)
{
    QList<cotacao::data::Change> changes;
    for (int i = 1; i <= count; ++i)
        changes.append(modifyPrice(kQuotation, kFirstCode + i, i));
    return changes;
}

qint64 tagsStored(ServerFixture &server)
{
    return server.scalar(QStringLiteral("Select Count(*) From RemotoAplicacoes Where CodFor = 1")).toLongLong();
}

// Undoes the numbering of pricesOfExtraItems(): 700007 counts only if its price is 7. Items still
// at the inserted price of 0 do not count.
qint64 pricedExtraItems(ServerFixture &server)
{
    return server
        .scalar(QStringLiteral("Select Count(*) From CotacaoFornecedorProd Where CodCotacao = %1 And "
                               "CodPro > %2 And Preco = CodPro - %2")
                    .arg(kQuotation)
                    .arg(kFirstCode))
        .toLongLong();
}

// Needed beside errorCount, which does not tell an Applied change from a Skipped one.
int countOf(const cotacao::data::ApplyResult &result, ChangeResult::Status status)
{
    int count = 0;
    for (const ChangeResult &change : result.results)
        count += change.status == status ? 1 : 0;
    return count;
}

} // namespace

// QtTest runs the private slots in the order declared; a slot ending in _data only supplies rows
// to its namesake. Just the first test runs once per engine row, the others fix Engine::Sqlite.
class ApplyLimitsTest final : public QObject
{
    Q_OBJECT

private slots:
    void oversizedReplyIsRefusedAndNothingStored_data();
    void oversizedReplyIsRefusedAndNothingStored();
    void requestAboveTheBoundIsRefused();
    void largeChangeLogGoesInParts();
    void refusalInASecondPartStopsTheThird();
    void laterPartRefusedAsAWholeComesBackRefused();
    void othersApplyWhileALargeSaveGoesOn();
};

void ApplyLimitsTest::oversizedReplyIsRefusedAndNothingStored_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

void ApplyLimitsTest::oversizedReplyIsRefusedAndNothingStored()
{
    QFETCH(Engine, engine);
    // One valid change among changes of rows that do not exist: each refusal's message makes
    // the reply larger than the request, so a frame between the two takes the request only.
    QList<cotacao::data::Change> changes{modifyPrice(9002, 103, 77.5)};
    // Codes 800001 to 804999, which makes 5000 changes in all. That is below kMaxApplyChanges, so
    // the refusal cannot come from their number.
    for (int i = 1; i < 5000; ++i)
        changes.append(modifyPrice(9002, 800000 + i, 1));
    // Built only to be measured. Provider, changes, limit and tag length must match the apply()
    // calls below, or the frame bound worked out from it is off.
    cotacao::protocol::ApplyUpdatesRequest request;
    request.provider = QStringLiteral("dspCotacaoFornecedorProd");
    request.maxErrors = -1;
    request.changes = changes;
    request.tag = QByteArray(16, 'r');
    const qint64 requestBytes = cotacao::protocol::encodeCbor(request).size();

    ServerFixture server;
    ServerFixture::Options options{engine};
    options.arguments = {QStringLiteral("--max-frame"), QString::number(requestBytes + requestBytes / 10)};
    SERVERTEST_START(server, options);
    const QString price = QStringLiteral(
        "Select Preco From CotacaoFornecedorProd Where CodCotacao = 9002 And CodPro = 103");
    const double before = server.scalar(price).toDouble();
    const auto connection = connectTo(server);
    for (int attempt = 0; attempt < 2; ++attempt) { // the retry with the same tag gets the same answer
        QString message;
        QCOMPARE(errorCodeOf([&] { apply(*connection, request.provider, changes, request.tag, -1); }, &message),
                 QStringLiteral("refused"));
        QVERIFY2(message.contains(QLatin1String("nada foi gravado")), qPrintable(message));
        QCOMPARE(server.scalar(price).toDouble(), before);
        // No tag is kept either, so the second refusal is not an answer replayed from this table.
        QCOMPARE(server.scalar(QStringLiteral("Select Count(*) From RemotoAplicacoes")).toLongLong(), 0);
    }
    // The valid change alone goes through.
    const cotacao::data::ApplyResult alone = apply(*connection, request.provider, {changes.first()}, QByteArray(16, 's'),
                                                   -1);
    QCOMPARE(alone.errorCount, 0);
    QCOMPARE(server.scalar(price).toDouble(), 77.5);
}

void ApplyLimitsTest::requestAboveTheBoundIsRefused()
{
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{Engine::Sqlite});
    const auto connection = connectTo(server);
    QList<cotacao::data::Change> changes{modifyPrice(9002, 103, 66.5)};
    // With the change already in the list this makes kMaxApplyChanges + 1, the smallest number
    // over the bound. All name a row that exists, so none is a miss.
    for (int i = 0; i < cotacao::protocol::kMaxApplyChanges; ++i)
        changes.append(modifyPrice(9002, 103, 66.5));
    QString message;
    // apply() sends the list as one request; RemoteProvider would split it and stay within the
    // bound.
    QCOMPARE(errorCodeOf([&] { apply(*connection, QStringLiteral("dspCotacaoFornecedorProd"), changes); }, &message),
             QStringLiteral("refused"));
    // The 10000 is written out, so this text has to follow any change to kMaxApplyChanges.
    QVERIFY2(message.contains(QStringLiteral("no máximo 10000 alterações")), qPrintable(message));
    QVERIFY(
        server.scalar(QStringLiteral("Select Preco From CotacaoFornecedorProd Where CodCotacao = 9002 And CodPro = 103"))
            .toDouble()
        != 66.5);
}

void ApplyLimitsTest::largeChangeLogGoesInParts()
{
    // 25000 changes with a bound of 10000 go as 10000, 10000 and 5000.
    const int total = 2 * cotacao::protocol::kMaxApplyChanges + 5000;
    ServerFixture server;
    ServerFixture::Options options{Engine::Sqlite};
    options.sql = {extraItems(total)};
    SERVERTEST_START(server, options);
    const auto connection = connectTo(server);
    cotacao::remote::RemoteProvider provider(connection.get());
    const cotacao::data::ApplyResult result = provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {},
                                                                    pricesOfExtraItems(total), 0);
    QCOMPARE(result.results.size(), total);
    QCOMPARE(result.errorCount, 0);
    QCOMPARE(countOf(result, ChangeResult::Status::Applied), total);
    QCOMPARE(pricedExtraItems(server), total);
    QCOMPARE(tagsStored(server), 3); // three requests, each with a tag of its own
}

void ApplyLimitsTest::refusalInASecondPartStopsTheThird()
{
    const int part = cotacao::protocol::kMaxApplyChanges;
    const int total = 2 * part + 5000;
    ServerFixture server;
    ServerFixture::Options options{Engine::Sqlite};
    options.sql = {extraItems(total)};
    SERVERTEST_START(server, options);
    QList<cotacao::data::Change> changes = pricesOfExtraItems(total);
    // Index 14999, the 5000th change of the part that covers 10000 to 19999.
    const int refusedAt = part + 4999; // in the second part
    changes[refusedAt] = modifyPrice(kQuotation, 999999, 1);
    const auto connection = connectTo(server);
    cotacao::remote::RemoteProvider provider(connection.get());
    const cotacao::data::ApplyResult result = provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {}, changes,
                                                                    0);

    QCOMPARE(result.results.size(), total);
    QCOMPARE(result.errorCount, 1);
    QCOMPARE(result.results.at(refusedAt).status, ChangeResult::Status::Refused);
    // The index equals the number of changes before it: the first part's 10000 and 4999 of the
    // second stay applied, although the latter share a request with the refusal.
    QCOMPARE(countOf(result, ChangeResult::Status::Applied), refusedAt);
    // 25000 - 14999 - 1 = 10000 skipped: 5000 left in the second part and the third part's 5000.
    QCOMPARE(countOf(result, ChangeResult::Status::Skipped), total - refusedAt - 1);
    QCOMPARE(pricedExtraItems(server), refusedAt);
    QCOMPARE(tagsStored(server), 2); // the third part never went out
}

void ApplyLimitsTest::laterPartRefusedAsAWholeComesBackRefused()
{
    const int part = cotacao::protocol::kMaxApplyChanges;
    const int total = 2 * part + 100;
    // The second part's changes all miss: with no tolerance limit its reply, a refusal with its
    // message per change, outgrows a frame that holds every request and the first reply.
    QList<cotacao::data::Change> changes = pricesOfExtraItems(part);
    // Codes 910000 to 920099, clear of the inserted 700001 to 710000.
    for (int i = part; i < total; ++i)
        changes.append(modifyPrice(kQuotation, 900000 + i, 1));
    cotacao::protocol::ApplyUpdatesRequest first;
    first.provider = QStringLiteral("dspCotacaoFornecedorProd");
    first.maxErrors = -1;
    first.changes = changes.mid(0, part);
    first.tag = QByteArray(16, 't');
    // The first part is the measure for all three: the second has as many changes with codes of
    // the same width, the third only 100.
    const qint64 requestBytes = cotacao::protocol::encodeCbor(first).size();
    ServerFixture server;
    ServerFixture::Options options{Engine::Sqlite};
    options.sql = {extraItems(part)};
    options.arguments = {QStringLiteral("--max-frame"), QString::number(requestBytes + requestBytes / 10)};
    SERVERTEST_START(server, options);
    const auto connection = connectTo(server);
    cotacao::remote::RemoteProvider provider(connection.get());
    const cotacao::data::ApplyResult result = provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {}, changes,
                                                                    -1);

    QCOMPARE(result.results.size(), total);
    QCOMPARE(countOf(result, ChangeResult::Status::Applied), part);
    // The refusal of the whole request is reported on each of its 10000 changes. The last 100 were
    // not sent and come back Skipped, even with a limit of -1.
    QCOMPARE(countOf(result, ChangeResult::Status::Refused), part);
    QCOMPARE(countOf(result, ChangeResult::Status::Skipped), 100);
    QCOMPARE(result.errorCount, part);
    QVERIFY2(result.results.at(part).message.contains(QLatin1String("nada foi gravado")),
             qPrintable(result.results.at(part).message));
    QCOMPARE(pricedExtraItems(server), part);
    QCOMPARE(tagsStored(server), 1);
}

void ApplyLimitsTest::othersApplyWhileALargeSaveGoesOn()
{
    const int total = 10 * cotacao::protocol::kMaxApplyChanges;
    ServerFixture server;
    ServerFixture::Options options{Engine::Sqlite};
    options.sql = {extraItems(total)};
    SERVERTEST_START(server, options);
    // Rows of supplier 2, so the two connections do not write the same ones.
    const QList<QVariantList> others = server.query(
        QStringLiteral("Select P.CodCotacao, P.CodPro From CotacaoFornecedorProd P Inner Join CotacaoFornecedor C "
                       "On C.CodCotacao = P.CodCotacao Where C.CodFor = 2 And C.Status = 0 Order By 1, 2"));
    QVERIFY(!others.isEmpty());
    const auto other = connectTo(server, QStringLiteral("45789123000191"), QStringLiteral("PAUL24"));

    // True before the thread starts, so the loop below cannot end just because the thread has not
    // run yet. The plain object large is written by the thread and read only after join().
    std::atomic<bool> saving = true;
    cotacao::data::ApplyResult large;
    std::thread saver([&] {
        const auto connection = connectTo(server);
        cotacao::remote::RemoteProvider provider(connection.get());
        large = provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {}, pricesOfExtraItems(total), 0);
        saving = false;
    });
    int duringTheSave = 0;
    for (int attempt = 0; attempt < 50 && saving; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        const cotacao::data::ApplyResult one = apply(
            *other, QStringLiteral("dspCotacaoFornecedorProd"),
            {modifyPrice(others.first().at(0).toInt(), others.first().at(1).toInt(), 10 + attempt)});
        const qint64 took = clock.elapsed();
        QCOMPARE(one.errorCount, 0);
        // Read again after the apply: only a round that also ended during the save counts and is
        // held to 500 ms.
        if (saving) {
            ++duringTheSave;
            QVERIFY2(took < 500, qPrintable(QStringLiteral("a one-row apply took %1 ms").arg(took)));
        }
    }
    saver.join();
    QCOMPARE(large.errorCount, 0);
    QCOMPARE(pricedExtraItems(server), total);
    // Without this the test would pass even if no one-row apply had ended before the save did.
    QVERIFY(duringTheSave > 0);
}

QTEST_GUILESS_MAIN(ApplyLimitsTest)
#include "test_apply_limits.moc"
