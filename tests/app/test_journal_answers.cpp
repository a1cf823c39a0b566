// The journal of sent changes as the main window keeps it against a real server: a posted
// price, a refusal, a deleted item, offers added and deleted, and two windows answering the
// same quotation into one journal.
#include "AnswerFixture.h"

#include "app/db/DBEdit.h"
#include "app/untOferta.h"
#include "protocol/Identity.h"

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using cotacao::app::MessageAnswer;
using cotacao::app::journal::JournalEntry;
using cotacao::data::Change;
using cotacao::testsupport::AnswerFixture;
using cotacao::testsupport::ServerFixture;
using State = JournalEntry::State;

namespace {

// Posts changes from a quotation window to a running test server and then reads back the journal
// entries they left. init() starts a fresh server, journal and window through AnswerFixture for
// each test, and cleanup() takes them down before the locale is put back. The tests drive the
// grid, the offer buttons or the dataset, check the server's stored rows where a change should
// have reached them, and compare the result of entries() field by field. No state passes from one
// test to the next.
const QString kRefused = QStringLiteral("A cotação 9002 está encerrada e não aceita mais alterações.");

} // namespace

class JournalAnswersTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aPostedPriceIsConfirmed();
    void aRefusalKeepsTheServersMessage();
    void aDeletedItemAndOffers();
    void twoWindowsShareTheJournal();

private:
    // Reads the journal afresh on each call, so a list taken before a post doesn't grow with it.
    // Server address, CNPJ and quotation number together select the entries.
    QList<JournalEntry> entries() const
    {
        return m_f->journal.entriesOf(m_f->server.endereco(), ServerFixture::demoCnpj(), AnswerFixture::kCotacao);
    }
    std::unique_ptr<AnswerFixture> m_f;
    QLocale m_locale;
};

void JournalAnswersTest::init()
{
    // The default locale is global to the process, so it is kept here for cleanup() to restore.
    m_locale = QLocale();
    // Prices are typed with a decimal comma, as in "12,5", so the Brazilian locale has to be in
    // force before the fixture is made.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    m_f = std::make_unique<AnswerFixture>();
    QVERIFY2(m_f->start(), qPrintable(m_f->why()));
}

void JournalAnswersTest::cleanup()
{
    // The fixture goes first, while the locale it worked under is still the default.
    m_f.reset();
    QLocale::setDefault(m_locale);
}

void JournalAnswersTest::aPostedPriceIsConfirmed()
{
    // The lower bound lies a millisecond before the clock reading, which leaves some slack for the
    // comparison with postedAt below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    m_f->postPrice(0, QStringLiteral("12,5"));
    QVERIFY(m_f->messages.shown().isEmpty());
    QCOMPARE(m_f->storedItem(103, "Preco").toDouble(), 12.5);

    const QList<JournalEntry> kept = entries();
    QCOMPARE(kept.size(), 1);
    const JournalEntry &entry = kept.first();
    QCOMPARE(entry.endereco, m_f->server.endereco());
    QCOMPARE(entry.cnpj, ServerFixture::demoCnpj());
    QCOMPARE(entry.codPro, 103);
    // An entry without an offer number is about the item itself; changes to offers carry one.
    QVERIFY(!entry.codOferta);
    QCOMPARE(entry.kind, Change::Kind::Modify);
    QCOMPARE(entry.values.value(QStringLiteral("PRECO")).toDouble(), 12.5);
    QCOMPARE(entry.tags.size(), 1);
    QCOMPARE(entry.tags.first().size(), cotacao::protocol::kTagSize);
    QCOMPARE(entry.state, State::Confirmed);
    QVERIFY(entry.postedAt >= before);
    // Both times may fall in the same millisecond, so equality is accepted.
    QVERIFY(entry.settledAt >= entry.postedAt);

    // Nothing of the password is kept, in the file or beside it.
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
        // The second suffix names SQLite's write-ahead log, where recent rows can stay before they
        // are moved into the main file. It need not exist, and is then passed over.
        QFile file(m_f->journal.file() + suffix);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QVERIFY(!file.readAll().contains(ServerFixture::demoPassword().toUtf8()));
    }
}

void JournalAnswersTest::aRefusalKeepsTheServersMessage()
{
    // The status has to change on the server before the price is posted, as the refusal comes in
    // answer to that post.
    m_f->setQuotationStatus(1);
    m_f->postPrice(0, QStringLiteral("5"));
    QCOMPARE(m_f->messages.texts(), QStringList{kRefused});
    const QList<JournalEntry> kept = entries();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().state, State::Refused);
    QCOMPARE(kept.first().message, kRefused);
    QVERIFY(kept.first().settledAt.isValid());
    // A refused entry still holds the price that was tried, though the server did not take it.
    QCOMPARE(kept.first().values.value(QStringLiteral("PRECO")).toDouble(), 5.0);
}

void JournalAnswersTest::aDeletedItemAndOffers()
{
    // Ctrl+Delete on product 139 goes with the next apply.
    m_f->goTo(8, AnswerFixture::ColProduto);
    // The answer is queued before the key press, because the question comes up while the key is
    // being handled.
    m_f->messages.queueAnswer(MessageAnswer::Ok);
    m_f->key(Qt::Key_Delete, Qt::ControlModifier);
    m_f->postPrice(0, QStringLiteral("3"));
    QVERIFY(m_f->storedItem(139, "CodPro").isNull());

    // Product 103: offer 3 added, offer 2 deleted.
    m_f->goTo(0, AnswerFixture::ColProduto);
    // The dialog runs inside the click below, so the code that fills it in has to be registered
    // beforehand.
    m_f->modals.onNext<TfrmOferta>([](TfrmOferta &dialog) {
        QTest::keyClicks(dialog.edtCodProFabr, QStringLiteral("ab-12"));
        QTest::keyClicks(dialog.edtFabricante, QStringLiteral("bosch"));
        QTest::keyClicks(dialog.edtValor, QStringLiteral("12,5"));
        QTest::mouseClick(dialog.btnConfirmar, Qt::LeftButton);
    });
    QTest::mouseClick(m_f->window->btnIncluirOferta, Qt::LeftButton);
    // Deletion works on the current offer, so the row is chosen explicitly instead of relying on
    // where the insertion left the grid.
    m_f->window->dbgOfertas->setCurrentIndex(m_f->window->dbgOfertas->model()->index(1, 0)); // number 2
    m_f->messages.queueAnswer(MessageAnswer::Yes);
    QTest::mouseClick(m_f->window->btnExcluirOferta, Qt::LeftButton);
    QCOMPARE(m_f->storedOfferNumbers(103), (QList<int>{1, 3}));

    struct Expected
    {
        int codPro;
        std::optional<int> codOferta;
        Change::Kind kind;
    };
    // Newest first: offer 2 was deleted last and offer 3 was added just before it. The price and
    // the item deletion left together earlier, so 103 comes before 139.
    const Expected expected[] = {
        {103, 2, Change::Kind::Delete},
        {103, 3, Change::Kind::Insert},
        {103, std::nullopt, Change::Kind::Modify},
        {139, std::nullopt, Change::Kind::Delete},
    };
    QList<JournalEntry> kept = entries();
    // The size is compared first because the loop below uses the positions in kept as indexes into
    // expected. A mismatch ends the test here.
    QCOMPARE(kept.size(), qsizetype(std::size(expected)));
    // Posted in one apply, the deletion and the price have the same time: by product then.
    std::stable_sort(kept.begin(), kept.end(), [](const JournalEntry &a, const JournalEntry &b) {
        return a.postedAt != b.postedAt ? a.postedAt > b.postedAt : a.codPro < b.codPro;
    });
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const JournalEntry &entry = kept.at(i);
        QCOMPARE(entry.codPro, expected[i].codPro);
        QVERIFY(entry.codOferta == expected[i].codOferta);
        QCOMPARE(entry.kind, expected[i].kind);
        QCOMPARE(entry.state, State::Confirmed);
        // A deletion carries no values, while the insertion and the price change must have some.
        QCOMPARE(entry.values.isEmpty(), entry.kind == Change::Kind::Delete);
    }
    // Position 1 is the added offer, as in the expected table.
    const JournalEntry &added = kept.at(1);
    QCOMPARE(added.values.value(QStringLiteral("VALOR")).toDouble(), 12.5);
    // The code was typed as "ab-12" and is kept in capitals.
    QCOMPARE(added.values.value(QStringLiteral("CODPROFABR")).toString(), QStringLiteral("AB-12"));
}

void JournalAnswersTest::twoWindowsShareTheJournal()
{
    // This window has a connection and datasets of its own, but answers as the same supplier on
    // the same quotation, so its entries fall under the same journal key.
    TfrmCotacao second;
    second.iCodFor = cotacao::testsupport::connectAsDemoSupplier(second.sckCompras, m_f->server);
    cotacao::testsupport::loadStoredQuotation({second.cdsCotacao, second.cdsCotacaoSim, second.cdsCotacaoOferta},
                                              AnswerFixture::kCotacao, AnswerFixture::kPedido);
    // Posts through the dataset directly, without a grid. A failed locate leaves only the lambda,
    // though it still marks the test as failed.
    const auto postInSecond = [&second](int codPro, double preco) {
        QVERIFY(second.cdsCotacao.locate(QStringLiteral("CODPRO"), codPro));
        second.cdsCotacao.edit();
        second.cdsCotacao.setValue(QStringLiteral("PRECO"), preco);
        second.cdsCotacao.post();
    };
    // The windows take turns. Rows 0 and 2 of the first are products 103 and 111, and the second
    // answers 106 and 116 in between, so an entry lost to the other window's writing would be
    // missed below.
    m_f->postPrice(0, QStringLiteral("1"));
    postInSecond(106, 2);
    m_f->postPrice(2, QStringLiteral("3"));
    postInSecond(116, 4);
    QVERIFY(m_f->messages.shown().isEmpty());

    QHash<int, double> prices;
    for (const JournalEntry &entry : entries()) {
        QCOMPARE(entry.state, State::Confirmed);
        prices.insert(entry.codPro, entry.values.value(QStringLiteral("PRECO")).toDouble());
    }
    // The hash is keyed by product, so the comparison needs an entry with the right price for each
    // of the four products and none for another.
    QCOMPARE(prices, (QHash<int, double>{{103, 1}, {106, 2}, {111, 3}, {116, 4}}));
}

QTEST_MAIN(JournalAnswersTest)
#include "test_journal_answers.moc"
