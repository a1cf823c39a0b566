// The connection cut in the middle of an apply, by a proxy between the program and the server:
// before the request reaches the server, and after the server committed it but before its
// answer reaches the program. Either way the program gets a clear message, the change stays in
// its change log, and the next apply (after reconnecting) leaves it applied exactly once: the
// retry carries the first attempt's tag, so a committed insert is neither stored twice nor
// refused as a duplicate, and a committed delete is not refused as gone.

#include "CutProxy.h"
#include "FaultSupport.h"

using namespace cotacao;
using namespace cotacao::faults;

using Engine = ServerFixture::Engine;
using Cut = CutProxy::Cut;

enum class Kind { ModifyItem, InsertOffer, DeleteOffer };

Q_DECLARE_METATYPE(Engine)
Q_DECLARE_METATYPE(Cut)
Q_DECLARE_METATYPE(Kind)

namespace {

// The row each kind of change works on (demo quotation 9002).
constexpr int kPricedItem = 106;
constexpr int kOfferItem = 123;   // no offer yet
constexpr int kDeletedItem = 103; // offers 1 and 2 exist
constexpr int kDeletedOffer = 2;
constexpr double kNewPrice = 31.75;

int offerRows(ServerFixture &server, int codPro, int codOferta)
{
    return server
        .scalar(QStringLiteral("SELECT COUNT(*) FROM CotacaoOferta WHERE CodCotacao = $1 AND CodPro = $2 "
                               "AND CodOferta = $3"),
                {kCotacao, codPro, codOferta})
        .toInt();
}

// Whether the change is in the database: false before it was applied, true after.
bool isStored(ServerFixture &server, Kind kind)
{
    switch (kind) {
    case Kind::ModifyItem:
        return storedPrice(server, kPricedItem).toDouble() == kNewPrice;
    case Kind::InsertOffer:
        return offerRows(server, kOfferItem, 1) == 1;
    case Kind::DeleteOffer:
        return offerRows(server, kDeletedItem, kDeletedOffer) == 0;
    }
    return false;
}

data::ClientDataSet &makeChange(Program &program, Kind kind)
{
    switch (kind) {
    case Kind::ModifyItem:
        program.postPrice(kPricedItem, kNewPrice);
        return program.cdsCotacao;
    case Kind::InsertOffer:
        program.postOffer(kOfferItem, 1, QStringLiteral("OC-77"), 12.5);
        return program.cdsCotacaoOferta;
    case Kind::DeleteOffer: {
        data::ClientDataSet &offers = program.cdsCotacaoOferta;
        for (offers.first(); !offers.eof(); offers.next())
            if (offers.value(QStringLiteral("CODPRO")).toInt() == kDeletedItem
                && offers.value(QStringLiteral("CODOFERTA")).toInt() == kDeletedOffer)
                break;
        if (offers.eof())
            throw Error(QStringLiteral("offer to delete not loaded"));
        offers.remove();
        return offers;
    }
    }
    throw Error(QStringLiteral("unknown kind"));
}

} // namespace

class TestConnectionCut final : public QObject
{
    Q_OBJECT

private slots:
    void applyInDoubtIsAppliedOnce_data();
    void applyInDoubtIsAppliedOnce();
};

void TestConnectionCut::applyInDoubtIsAppliedOnce_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<Cut>("cut");
    QTest::addColumn<Kind>("kind");
    const struct
    {
        const char *name;
        Kind kind;
    } kinds[] = {
        {"modify item", Kind::ModifyItem}, {"insert offer", Kind::InsertOffer}, {"delete offer", Kind::DeleteOffer}};
    for (Engine engine : {Engine::Sqlite, Engine::Postgres})
        for (Cut cut : {Cut::DropRequest, Cut::DropReply})
            for (const auto &kind : kinds)
                QTest::addRow("%s/%s/%s", engine == Engine::Sqlite ? "sqlite" : "postgres",
                              cut == Cut::DropRequest ? "before the server" : "after the commit", kind.name)
                    << engine << cut << kind.kind;
}

void TestConnectionCut::applyInDoubtIsAppliedOnce()
{
    QFETCH(Engine, engine);
    QFETCH(Cut, cut);
    QFETCH(Kind, kind);
    if (engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    ServerFixture server;
    QVERIFY2(server.start(engine), qPrintable(server.error()));
    CutProxy proxy(server.port(), server.tlsDirectory());
    Program program(proxy.endereco());
    program.openQuotation();
    QVERIFY(!isStored(server, kind));

    data::ClientDataSet &dataSet = makeChange(program, kind);
    QCOMPARE(dataSet.changeCount(), 1);
    proxy.arm(QStringLiteral("applyUpdates"), cut);
    const QString message = errorOf([&] { dataSet.applyUpdates(0); });
    QCOMPARE(proxy.cutsDone(), 1);
    QVERIFY2(message.contains(QStringLiteral("conexão com o servidor de compras"))
                 && message.contains(QStringLiteral("perdida")),
             qPrintable(QStringLiteral("message: ") + message));
    QCOMPARE(dataSet.changeCount(), 1);
    QCOMPARE(isStored(server, kind), cut == Cut::DropReply);
    QVERIFY(server.isRunning());

    // Save again once connected again.
    program.sckCompras.open();
    const QString retry = errorOf([&] { QCOMPARE(dataSet.applyUpdates(0), 0); });
    QVERIFY2(retry.isEmpty(), qPrintable(retry));
    QCOMPARE(dataSet.changeCount(), 0);
    QVERIFY(isStored(server, kind));
    if (kind == Kind::InsertOffer) {
        const QList<QVariantList> rows = server.query(
            QStringLiteral("SELECT CodProFabr, Valor FROM CotacaoOferta WHERE CodCotacao = $1 AND CodPro = $2"),
            {kCotacao, kOfferItem});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(0).toString(), QStringLiteral("OC-77"));
        QCOMPARE(rows.first().at(1).toDouble(), 12.5);
    }
    if (kind == Kind::DeleteOffer)
        QCOMPARE(offerRows(server, kDeletedItem, 1), 1); // its neighbour stays

    // The connection after the cut serves the program as before.
    program.cdsCotacao.close();
    program.cdsCotacao.open();
    QVERIFY(program.cdsCotacao.recordCount() > 0);
}

QTEST_GUILESS_MAIN(TestConnectionCut)
#include "test_connection_cut.moc"
