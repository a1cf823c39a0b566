// The placement check of the main window against a real server holding several suppliers'
// prices for one purchase: places, ties, untouched items, progress, the closing state, errors.
#include "AnswerFixture.h"
#include "RecordingMessages.h"
#include "ServerFixture.h"
#include "SqliteProbe.h"

#include "app/cotacao/PlacementCheck.h"
#include "app/ui/DefaultErrorDisplay.h"
#include "app/untCotacao.h"
#include "data/Error.h"
#include "protocol/Contract.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <memory>

using cotacao::app::MessageButtons;
using cotacao::app::MessageType;
using cotacao::data::ClientDataSet;
using cotacao::testsupport::AnswerFixture;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ServerFixture;

namespace {

constexpr int kCotacao = 7000;       // the demo supplier's quotation
constexpr int kPedido = 7001;        // its purchase order
constexpr int kSingleCotacao = 7400; // a quotation of one item, on purchase order 7401
constexpr int kSinglePedido = 7401;
const QString kOrdinal = QStringLiteral("\u00BA");

// Every supplier's answers: the demo supplier (CODFOR 1) in 7000 and in a second quotation
// 7099 of the same purchase; 120 other suppliers in 7101..7220 (CODFOR 11..130); supplier 2 in
// 6999, and in 7300 of another purchase (whose prices must not count). Item 103 has no positive
// price of ours; 104 a negative one; 106 has 120 lower prices; 107 and 109 are ties.
const QString kSeed = QStringLiteral(R"(
INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES (7001, 1, 'Colocação'),
    (7002, 1, 'Outra compra'), (7401, 1, 'Um item');
INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status) VALUES
    (7000, 1, 1, 7001, NULL, 0), (7099, 1, 1, 7001, NULL, 1), (6999, 2, 1, 7001, NULL, 0),
    (7300, 2, 1, 7002, NULL, 0), (7400, 1, 1, 7401, NULL, 0), (7401, 3, 1, 7401, NULL, 0);
WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 120)
INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status)
    SELECT 7100 + n, 10 + n, 1, 7001, NULL, 0 FROM k;
INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) VALUES
    (7000, 101, 1, 5.0, NULL), (7000, 102, 2, 5.0, NULL), (7000, 103, 3, 0.0, NULL),
    (7000, 104, 4, -2.0, NULL), (7000, 105, 5, 50.0, NULL), (7000, 106, 6, 500.0, NULL),
    (7000, 107, 7, 20.0, NULL), (7000, 108, 8, 8.0, NULL), (7000, 109, 9, 20.0, NULL),
    (7099, 105, 5, 30.0, NULL),
    (7101, 101, 1, 10.0, NULL), (7300, 101, 1, 1.0, NULL),
    (7101, 102, 1, 3.0, NULL), (7102, 102, 1, 4.0, NULL), (7103, 102, 1, 9.0, NULL),
    (7101, 103, 1, 7.0, NULL), (7101, 104, 1, 1.0, NULL), (7101, 105, 1, 40.0, NULL),
    (7101, 107, 1, 20.0, NULL), (7102, 107, 1, 25.0, NULL),
    (7101, 108, 1, 0.0, NULL), (7102, 108, 1, 0.0, NULL), (7103, 108, 1, 9.0, NULL),
    (6999, 109, 1, 20.0, NULL),
    (7400, 101, 1, 12.0, NULL), (7401, 101, 1, 11.0, NULL);
WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 120)
INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao)
    SELECT 7100 + n, 106, 1, n, NULL FROM k;
CREATE TABLE Escritas (n INTEGER);
INSERT INTO Escritas VALUES (0);
CREATE TRIGGER escrita_upd AFTER UPDATE ON CotacaoFornecedorProd BEGIN UPDATE Escritas SET n = n + 1; END;
CREATE TRIGGER escrita_ins AFTER INSERT ON CotacaoFornecedorProd BEGIN UPDATE Escritas SET n = n + 1; END;
CREATE TRIGGER escrita_del AFTER DELETE ON CotacaoFornecedorProd BEGIN UPDATE Escritas SET n = n + 1; END;
)");

// Records the status label's text each time it is painted.
class PaintRecorder final : public QObject
{
public:
    explicit PaintRecorder(QLabel *label)
        : m_label(label)
    {
        label->installEventFilter(this);
    }
    ~PaintRecorder() override { m_label->removeEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::Paint && !m_label->text().isEmpty())
            texts.append(m_label->text());
        return false;
    }

private:
    QLabel *m_label;
};

} // namespace

class PlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void placesEachItem_data();
    void placesEachItem();
    void placementsStayOnTheClient();
    void priceBeingTypedIsAppliedAndRanked();
    void waitingRefusalIsNotResentPerItem();
    void passCoversEveryItemFromTheFirstWithProgress();
    void singleItemShowsOneOfOne();
    void withoutItemsOnlyWarns_data();
    void withoutItemsOnlyWarns();
    void serverGoneShowsTheErrorAndCloses();
    void queryIsBuiltFromItsPieces();

private:
    void openQuotation(int codCotacao, int codPedCompra);
    void check();
    QString colocacaoOf(int codPro);
    int serverPlaceOf(int codPro);

    std::unique_ptr<AnswerFixture> m_f;
};

void PlacementTest::initTestCase()
{
    QVERIFY2(QFileInfo::exists(ServerFixture::serverProgram()), qPrintable(ServerFixture::serverProgram()));
}

void PlacementTest::init()
{
    m_f = std::make_unique<AnswerFixture>();
    QVERIFY2(m_f->startServer({kSeed}) && m_f->openWindow(true), qPrintable(m_f->why()));
}

void PlacementTest::cleanup()
{
    m_f.reset();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void PlacementTest::openQuotation(int codCotacao, int codPedCompra)
{
    QVERIFY2(m_f->openQuotation(codCotacao, codPedCompra), qPrintable(m_f->why()));
    QCOMPARE(m_f->window->iCodFor, ServerFixture::demoCodFor());
}

void PlacementTest::check()
{
    QTest::mouseClick(m_f->window->btnColocacao, Qt::LeftButton);
}

QString PlacementTest::colocacaoOf(int codPro)
{
    ClientDataSet &items = m_f->window->cdsCotacao;
    for (int row = 0; row < items.recordCount(); ++row) {
        if (items.valueAt(row, items.fieldIndex(QStringLiteral("CODPRO"))).toInt() == codPro)
            return items.valueAt(row, items.fieldIndex(QStringLiteral("Colocacao"))).toString();
    }
    return QStringLiteral("<no item %1>").arg(codPro);
}

// The place the server's own order gives the demo supplier for a product: one plus the rows
// before its first, read from the database with the same query text.
int PlacementTest::serverPlaceOf(int codPro)
{
    const auto rows = cotacao::testsupport::sqliteRows(m_f->server.database(),
                                                       cotacao::protocol::placementQuery(QString::number(kPedido)));
    int place = 0;
    for (const QVariantList &row : rows) {
        if (row[1].toInt() != codPro)
            continue;
        ++place;
        if (row[0].toInt() == ServerFixture::demoCodFor())
            return place;
    }
    return 0;
}

void PlacementTest::placesEachItem_data()
{
    QTest::addColumn<int>("codPro");
    QTest::addColumn<QString>("expected"); // "tie": the server's order decides between 1º and 2º

    QTest::newRow("cheapest, a lower price of another purchase ignored") << 101 << QStringLiteral("1º");
    QTest::newRow("third lowest") << 102 << QStringLiteral("3º");
    QTest::newRow("no positive price of ours: the earlier text stays") << 103 << QStringLiteral("9º");
    QTest::newRow("a negative price of ours: untouched") << 104 << QString();
    QTest::newRow("two rows of ours: the cheaper counts") << 105 << QStringLiteral("1º");
    QTest::newRow("120 lower prices: cut to three characters") << 106 << QStringLiteral("121");
    QTest::newRow("zero prices of others do not rank") << 108 << QStringLiteral("1º");
    QTest::newRow("tie with a later quotation") << 107 << QStringLiteral("tie");
    QTest::newRow("tie with an earlier quotation") << 109 << QStringLiteral("tie");
}

void PlacementTest::placesEachItem()
{
    QFETCH(int, codPro);
    QFETCH(QString, expected);
    openQuotation(kCotacao, kPedido);
    ClientDataSet &items = m_f->window->cdsCotacao;
    // An earlier place on an item the server has no positive price of ours for.
    QVERIFY(items.locate(QStringLiteral("CODPRO"), 103));
    items.edit();
    items.setValue(QStringLiteral("Colocacao"), QStringLiteral("9º"));
    items.post();

    check();

    QVERIFY2(m_f->messages.shown().isEmpty(), qPrintable(m_f->messages.texts().join(u'|')));
    if (expected == QStringLiteral("tie")) {
        const int place = serverPlaceOf(codPro);
        QVERIFY2(place == 1 || place == 2, qPrintable(QString::number(place)));
        expected = QString::number(place) + kOrdinal;
    }
    QCOMPARE(colocacaoOf(codPro), expected);
}

// Colocacao lives only in the item dataset: the check's posts send nothing.
void PlacementTest::placementsStayOnTheClient()
{
    openQuotation(kCotacao, kPedido);
    const auto before = cotacao::testsupport::sqliteRows(
        m_f->server.database(), QStringLiteral("SELECT CodPro, Preco, Observacao FROM CotacaoFornecedorProd "
                                               "WHERE CodCotacao = 7000 ORDER BY CodPro"));
    check();
    QCOMPARE(colocacaoOf(101), QStringLiteral("1º"));
    QCOMPARE(m_f->window->cdsCotacao.changeCount(), 0);
    QVERIFY(!m_f->window->btnSalvarCotacao->isEnabled());
    const auto writes = cotacao::testsupport::sqliteRows(m_f->server.database(), QStringLiteral("SELECT n FROM Escritas"));
    QCOMPARE(writes.value(0).value(0).toInt(), 0);
    const auto after = cotacao::testsupport::sqliteRows(
        m_f->server.database(), QStringLiteral("SELECT CodPro, Preco, Observacao FROM CotacaoFornecedorProd "
                                               "WHERE CodCotacao = 7000 ORDER BY CodPro"));
    QCOMPARE(after, before);
}

// A price typed but not yet posted when the check starts is posted, applied and then ranked.
void PlacementTest::priceBeingTypedIsAppliedAndRanked()
{
    openQuotation(kCotacao, kPedido);
    ClientDataSet &items = m_f->window->cdsCotacao;
    QVERIFY(items.locate(QStringLiteral("CODPRO"), 102));
    items.edit();
    items.setValue(QStringLiteral("PRECO"), 3.5);

    check();

    QVERIFY2(m_f->messages.shown().isEmpty(), qPrintable(m_f->messages.texts().join(u'|')));
    QCOMPARE(colocacaoOf(102), QStringLiteral("2º")); // between 3.00 and 4.00
    QCOMPARE(items.changeCount(), 0);
    const auto rows = cotacao::testsupport::sqliteRows(
        m_f->server.database(),
        QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = 7000 AND CodPro = 102"));
    QCOMPARE(rows.value(0).value(0).toDouble(), 3.5);
}

// A change the server refused waits in the change log (Save enabled). The check's posts do not
// send it again, so the refusal is not reported once per item; it still waits for Save.
void PlacementTest::waitingRefusalIsNotResentPerItem()
{
    openQuotation(kCotacao, kPedido);
    m_f->server.exec(QStringLiteral("UPDATE CotacaoFornecedor SET Status = 1 WHERE CodCotacao = 7000"));
    ClientDataSet &items = m_f->window->cdsCotacao;
    items.edit();
    items.setValue(QStringLiteral("PRECO"), 6.0);
    items.post();
    QCOMPARE(m_f->messages.shown().size(), 1); // the refusal, once
    QCOMPARE(items.changeCount(), 1);
    QVERIFY(m_f->window->btnSalvarCotacao->isEnabled());
    m_f->messages.clear();

    check();

    QVERIFY2(m_f->messages.shown().isEmpty(), qPrintable(m_f->messages.texts().join(u'|')));
    QCOMPARE(colocacaoOf(102), QStringLiteral("3º"));
    QCOMPARE(items.changeCount(), 1);
    QVERIFY(m_f->window->btnSalvarCotacao->isEnabled());
    QVERIFY(items.afterPost);
}

// The pass begins at the first item whichever was current, shows "n de 9" for each and ends on
// the first item with the controls live, an empty label, the default cursor and the side
// panels following the first item.
void PlacementTest::passCoversEveryItemFromTheFirstWithProgress()
{
    openQuotation(kCotacao, kPedido);
    ClientDataSet &items = m_f->window->cdsCotacao;
    items.moveTo(5);
    QStringList scrolledTo;
    const ClientDataSet::Handler afterScroll = items.afterScroll;
    items.afterScroll = [&scrolledTo, afterScroll](ClientDataSet &ds) {
        if (!ds.controlsDisabled())
            scrolledTo.append(ds.asString(QStringLiteral("CODPRO")));
        if (afterScroll)
            afterScroll(ds);
    };
    PaintRecorder painted(m_f->window->lblStatus);

    check();

    QStringList expected;
    for (int i = 1; i <= 9; ++i)
        expected << QStringLiteral("%1 de 9").arg(i);
    QCOMPARE(painted.texts, expected);
    QCOMPARE(colocacaoOf(101), QStringLiteral("1º")); // above the item that was current
    QCOMPARE(colocacaoOf(102), QStringLiteral("3º"));
    QCOMPARE(items.recNo(), 1);
    QVERIFY(!items.controlsDisabled());
    QVERIFY(m_f->window->lblStatus->text().isEmpty());
    QCOMPARE(scrolledTo, QStringList{QStringLiteral("101")});
    QCOMPARE(m_f->window->cdsCotacaoSim.filter(), QStringLiteral("CodPro = 101"));
    QVERIFY(m_f->messages.shown().isEmpty());
}

void PlacementTest::singleItemShowsOneOfOne()
{
    openQuotation(kSingleCotacao, kSinglePedido);
    PaintRecorder painted(m_f->window->lblStatus);
    check();
    QCOMPARE(painted.texts, QStringList{QStringLiteral("1 de 1")});
    QCOMPARE(colocacaoOf(101), QStringLiteral("2º"));
    QVERIFY(m_f->window->lblStatus->text().isEmpty());
}

void PlacementTest::withoutItemsOnlyWarns_data()
{
    QTest::addColumn<bool>("openEmpty");
    QTest::newRow("no quotation open") << false;
    QTest::newRow("a quotation without items") << true;
}

void PlacementTest::withoutItemsOnlyWarns()
{
    QFETCH(bool, openEmpty);
    if (openEmpty) {
        m_f->server.exec(QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, "
                                        "Status) VALUES (7500, 1, 1, 7001, 0)"));
        openQuotation(7500, kPedido);
        QVERIFY(m_f->window->cdsCotacao.isEmpty());
    }
    m_f->window->lblStatus->setText(QStringLiteral("antes"));
    bool busyWhileWarning = true;
    m_f->messages.onShow = [&busyWhileWarning](const auto &) { busyWhileWarning = QGuiApplication::overrideCursor(); };

    check();

    QCOMPARE(m_f->messages.shown().size(), 1);
    QCOMPARE(m_f->messages.shown()[0].type, MessageType::Warning);
    QCOMPARE(m_f->messages.shown()[0].buttons, MessageButtons::Ok);
    QCOMPARE(m_f->messages.shown()[0].text, QStringLiteral("Nenhuma cotação selecionada!"));
    QVERIFY(!busyWhileWarning);
    QCOMPARE(m_f->window->lblStatus->text(), QStringLiteral("antes"));
    QVERIFY(!m_f->window->cdsClassificacao.isActive());
}

// The server is gone when the check asks for the ranking: the connection's message as an error
// (not the default error display), then the closing state, with nothing placed.
void PlacementTest::serverGoneShowsTheErrorAndCloses()
{
    openQuotation(kCotacao, kPedido);
    ClientDataSet &items = m_f->window->cdsCotacao;
    items.moveTo(4);
    QVERIFY(m_f->server.stop());
    QString labelWhileShown = QStringLiteral("<not shown>");
    m_f->messages.onShow = [this, &labelWhileShown](const auto &) { labelWhileShown = m_f->window->lblStatus->text(); };

    check();

    QCOMPARE(m_f->messages.shown().size(), 1);
    const auto &shown = m_f->messages.shown()[0];
    QCOMPARE(shown.type, MessageType::Error);
    QCOMPARE(shown.buttons, MessageButtons::Ok);
    QVERIFY(shown.caption.isEmpty());
    QVERIFY(!shown.text.isEmpty());
    QVERIFY(labelWhileShown.isEmpty()); // the error came before any item was reached
    QCOMPARE(items.recNo(), 1);
    QVERIFY(!items.controlsDisabled());
    QVERIFY(m_f->window->lblStatus->text().isEmpty());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    for (int codPro : {101, 102, 105})
        QVERIFY(colocacaoOf(codPro).isEmpty());
}

void PlacementTest::queryIsBuiltFromItsPieces()
{
    QCOMPARE(cotacao::protocol::placementQuery(QStringLiteral("501")),
             QStringLiteral("Select C.CodFor, CP.CodPro, CP.Preco From CotacaoFornecedorProd CP Inner Join "
                            "CotacaoFornecedor C on CP.CodCotacao = C.CodCotacao Where (CodPedCompra = 501 Or "
                            "CodPub = 501) And CP.Preco > 0 And CP.Preco Is Not null Order By CP.CodPro, CP.Preco"));
}

QTEST_MAIN(PlacementTest)
#include "test_placement.moc"
