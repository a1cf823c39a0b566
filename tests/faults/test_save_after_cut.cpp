// The main window when the connection drops in the middle of a posted row's apply (a proxy cuts
// it before the server gets the row, or after the server committed it): the error is shown
// with a clear message, the row waits in the change log with Save enabled, and Save applies it
// once the server is reachable again, exactly once.

#include "AnswerFixture.h"
#include "CutProxy.h"

#include <QLocale>
#include <QToolButton>

using namespace cotacao;
using namespace cotacao::faults;
using namespace cotacao::testsupport;
using cotacao::app::MessageType;

using Cut = CutProxy::Cut;
Q_DECLARE_METATYPE(Cut)

namespace {

const QString kSaved = QStringLiteral("Cotação salva com sucesso!");

} // namespace

class TestSaveAfterCut final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cutApplyWaitsForSave_data();
    void cutApplyWaitsForSave();

private:
    QLocale m_locale;
};

void TestSaveAfterCut::init()
{
    m_locale = QLocale();
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void TestSaveAfterCut::cleanup()
{
    QLocale::setDefault(m_locale);
}

void TestSaveAfterCut::cutApplyWaitsForSave_data()
{
    QTest::addColumn<Cut>("cut");
    QTest::newRow("before the server") << Cut::DropRequest;
    QTest::newRow("after the commit") << Cut::DropReply;
}

void TestSaveAfterCut::cutApplyWaitsForSave()
{
    QFETCH(Cut, cut);
    AnswerFixture f;
    QVERIFY2(f.start(), qPrintable(f.why()));
    CutProxy proxy(f.server.port(), f.server.tlsDirectory());
    f.window->sckCompras.setEndereco(proxy.endereco());
    f.window->sckCompras.open();
    QToolButton *save = f.window->btnSalvarCotacao;

    proxy.arm(QStringLiteral("applyUpdates"), cut);
    f.goTo(1, AnswerFixture::ColPreco); // product 106
    f.type(QStringLiteral("31,75"));
    f.key(Qt::Key_Return);

    QCOMPARE(proxy.cutsDone(), 1);
    QCOMPARE(f.messages.shown().size(), 1);
    QCOMPARE(f.messages.shown().constFirst().type, MessageType::Error);
    const QString message = f.messages.texts().constFirst();
    QVERIFY2(message.contains(QStringLiteral("conexão com o servidor de compras"))
                 && message.contains(QStringLiteral("perdida")),
             qPrintable(message));
    QCOMPARE(f.items().changeCount(), 1);
    QVERIFY(save->isEnabled());
    QCOMPARE(f.storedItem(106, "Preco").toDouble() == 31.75, cut == Cut::DropReply);

    // Save while the server is still out of reach: a message, and the row keeps waiting.
    proxy.setTargetPort(1);
    f.messages.clear();
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(f.messages.shown().size(), 1);
    QVERIFY2(f.messages.texts().constFirst().contains(QStringLiteral("servidor")),
             qPrintable(f.messages.texts().constFirst()));
    QCOMPARE(f.items().changeCount(), 1);
    QVERIFY(save->isEnabled());

    // Back: Save applies it, once.
    proxy.setTargetPort(f.server.port());
    f.messages.clear();
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(f.messages.texts(), QStringList{kSaved});
    QCOMPARE(f.items().changeCount(), 0);
    QVERIFY(!save->isEnabled());
    QCOMPARE(f.storedItem(106, "Preco").toDouble(), 31.75);
    QCOMPARE(f.stored(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd WHERE CodCotacao = ?1"),
                      {AnswerFixture::kCotacao})
                 .value(0)
                 .value(0)
                 .toInt(),
             9);
    QCOMPARE(proxy.cutsDone(), 1);
}

QTEST_MAIN(TestSaveAfterCut)
#include "test_save_after_cut.moc"
