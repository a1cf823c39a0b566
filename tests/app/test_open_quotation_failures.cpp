// The ways an opening fails, against a real cotacao-server whose tables are renamed or whose
// quotation closes under the supplier: what is shown, what the search window and the main
// window are left with, and that the busy cursor and the item controls always come back.
#include "SearchFixture.h"

#include "app/db/DBGrid.h"

#include <QLabel>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::testsupport;

namespace {

const QString kEmpresaPanel = QStringLiteral("COTAÇÃO PARA: Auto Peças Sant'Ana Ltda.");

// What a test reads of the search window before it closes.
struct SearchState
{
    bool open = false;
    bool confirmEnabled = true;
    bool connectEnabled = true;
    int listedRows = 0;
};

SearchState stateOf(const TfrmPesquisaCotacao &search)
{
    return {search.isVisible(), search.btnConfirmar->isEnabled(), search.btnConectar->isEnabled(),
            search.cdsCotacaoCliente->isActive() ? search.cdsCotacaoCliente->recordCount() : 0};
}

} // namespace

class TestOpenQuotationFailures final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sourceReadFails_data();
    void sourceReadFails();
    void refusedNewItemsLetTheOpeningGoOn();
    void countOrStoredItemsFail_data();
    void countOrStoredItemsFail();
    void errorsAfterTheSourceRestoreCursorAndControls_data();
    void errorsAfterTheSourceRestoreCursorAndControls();

private:
    bool startServer(const QStringList &sql = {});
    void openFirst(int codCotacao);

    std::unique_ptr<SearchEnvironment> m_env;
    std::unique_ptr<ServerFixture> m_server;
    QList<bool> m_busyAtMessages;
};

void TestOpenQuotationFailures::init()
{
    m_env = std::make_unique<SearchEnvironment>();
    m_busyAtMessages.clear();
    m_env->messages().onShow = [this](const ShownMessage &) {
        m_busyAtMessages.append(QGuiApplication::overrideCursor() != nullptr);
    };
}

void TestOpenQuotationFailures::cleanup()
{
    m_env.reset();
    m_server.reset();
    QVERIFY(!QGuiApplication::overrideCursor());
}

bool TestOpenQuotationFailures::startServer(const QStringList &sql)
{
    m_server = std::make_unique<ServerFixture>();
    if (!m_server->start(searchServerOptions(quotationSeed() + sql)))
        qWarning("%s", qPrintable(m_server->error()));
    if (m_server->isRunning())
        m_env->clients.writeDirectory({clientOf(*m_server)});
    return m_server->isRunning();
}

// A quotation in the main window before the one that fails.
void TestOpenQuotationFailures::openFirst(int codCotacao)
{
    m_env->search([codCotacao](TfrmPesquisaCotacao &search) {
        connectTo(search);
        QVERIFY(confirmQuotation(search, codCotacao));
    });
    QCOMPARE(m_env->window->pnlEmpresa->text(), kEmpresaPanel);
}

void TestOpenQuotationFailures::sourceReadFails_data()
{
    QTest::addColumn<int>("codCotacao");
    QTest::addColumn<QString>("renamed");
    QTest::newRow("order lines") << 8001 << QStringLiteral("PedidodeCompraItens");
    QTest::newRow("purchase list") << 8003 << QStringLiteral("ListaCompras");
    QTest::newRow("products") << 8001 << QStringLiteral("Produtos");
}

void TestOpenQuotationFailures::sourceReadFails()
{
    QFETCH(int, codCotacao);
    QFETCH(QString, renamed);
    QVERIFY(startServer());
    openFirst(8005);
    TfrmCotacao &window = *m_env->window;
    const int quotationSession = lastSessionNumber(*m_server);
    m_server->exec(QStringLiteral("ALTER TABLE %1 RENAME TO Antiga").arg(renamed));

    SearchState afterFailure;
    int requestsAfterFailure = -1;
    int requestsAfterKeys = -2;
    bool closedByCancel = false;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        QVERIFY(confirmQuotation(search, codCotacao));
        afterFailure = stateOf(search);
        // The rows stay listed, but Confirm is off: Enter and a double click do nothing.
        requestsAfterFailure = int(serverRequests(*m_server).size());
        search.dbgPesquisaCotacao->setFocus();
        QTest::keyClick(search.dbgPesquisaCotacao, Qt::Key_Return);
        const QRect cell = search.dbgPesquisaCotacao->visualRect(search.dbgPesquisaCotacao->model()->index(0, 1));
        QTest::mouseDClick(search.dbgPesquisaCotacao->viewport(), Qt::LeftButton, {}, cell.center());
        requestsAfterKeys = int(serverRequests(*m_server).size());
        QTest::mouseClick(search.btnCancelar, Qt::LeftButton);
        closedByCancel = !search.isVisible() && search.result() == QDialog::Rejected;
    });

    QCOMPARE(m_env->messages().shown().size(), 1);
    const ShownMessage shown = m_env->messages().shown().first();
    QCOMPARE(shown.type, MessageType::Warning);
    QCOMPARE(shown.buttons, MessageButtons::YesNo);
    QVERIFY2(shown.text.contains(QLatin1String("Erro do banco de dados"))
                 && shown.text.contains(renamed, Qt::CaseInsensitive),
             qPrintable(shown.text));
    QCOMPARE(m_busyAtMessages, QList<bool>{false});
    QVERIFY(afterFailure.open);
    QVERIFY(!afterFailure.confirmEnabled);
    QVERIFY(!afterFailure.connectEnabled);
    QVERIFY(afterFailure.listedRows > 0);
    QCOMPARE(requestsAfterKeys, requestsAfterFailure);
    QVERIFY(closedByCancel);
    QCOMPARE(applyCount(*m_server), 0);

    // The quotation on show is untouched, still on its own connection (its session goes on).
    QVERIFY(!sessionEnded(*m_server, quotationSession));
    QVERIFY(window.connection().isConnected());
    QCOMPARE(window.iCodFor, 1);
    QCOMPARE(window.cdsCotacao.recordCount(), 2);
    QCOMPARE(window.cdsCotacao.value(QStringLiteral("CODCOTACAO")).toInt(), 8005);
    QVERIFY(window.cdsCotacaoOferta.isActive());
    QCOMPARE(window.pnlEmpresa->text(), kEmpresaPanel);
    QVERIFY(!window.cdsCotacao.controlsDisabled());
}

// The quotation closes between the listing and Confirm: the server refuses the new items, the
// reconcile shows why once, and the opening goes on with the items waiting in the change log.
void TestOpenQuotationFailures::refusedNewItemsLetTheOpeningGoOn()
{
    QVERIFY(startServer());
    int result = -1;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        m_server->exec(QStringLiteral("UPDATE CotacaoFornecedor SET Status = 1 WHERE CodCotacao = 8001"));
        QVERIFY(confirmQuotation(search, 8001));
        result = search.result();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(m_env->messages().shown().size(), 1);
    const ShownMessage shown = m_env->messages().shown().first();
    QCOMPARE(shown.type, MessageType::Error);
    QCOMPARE(shown.text, QStringLiteral("A cotação 8001 está encerrada e não aceita mais alterações."));

    TfrmCotacao &window = *m_env->window;
    QCOMPARE(window.cdsCotacao.recordCount(), 4);
    QCOMPARE(window.cdsCotacao.changeCount(), 4); // the refused one and those skipped after it
    QVERIFY(window.btnSalvarCotacao->isEnabled());
    QCOMPARE(window.cdsCotacao.value(QStringLiteral("CodPedCompra")).toInt(), 7001);
    QCOMPARE(window.cdsCotacao.recNo(), 1);
    QVERIFY(!window.cdsCotacao.controlsDisabled());
    QCOMPARE(window.pnlEmpresa->text(), kEmpresaPanel);
    QCOMPARE(m_server->scalar(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd WHERE CodCotacao = 8001")).toInt(),
             0);
}

void TestOpenQuotationFailures::countOrStoredItemsFail_data()
{
    QTest::addColumn<int>("codCotacao");
    QTest::addColumn<QString>("renamed");
    QTest::addColumn<bool>("quotationReplaced");
    // The count fails before anything of the main window is touched.
    QTest::newRow("count") << 8001 << QStringLiteral("CotacaoFornecedorProd") << false;
    // The stored items fail after the main window took the new server over: it is left empty.
    QTest::newRow("stored items") << 8005 << QStringLiteral("Fabricantes") << true;
}

void TestOpenQuotationFailures::countOrStoredItemsFail()
{
    QFETCH(int, codCotacao);
    QFETCH(QString, renamed);
    QFETCH(bool, quotationReplaced);
    QVERIFY(startServer());
    openFirst(8003);
    TfrmCotacao &window = *m_env->window;
    const int quotationSession = lastSessionNumber(*m_server);
    m_server->exec(QStringLiteral("ALTER TABLE %1 RENAME TO Antiga").arg(renamed));

    SearchState afterFailure;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        QVERIFY(confirmQuotation(search, codCotacao));
        afterFailure = stateOf(search);
    });

    QCOMPARE(m_env->messages().shown().size(), 1);
    const ShownMessage shown = m_env->messages().shown().first();
    QCOMPARE(shown.type, MessageType::Error);
    QCOMPARE(shown.caption, applicationTitle());
    QVERIFY2(shown.text.contains(renamed, Qt::CaseInsensitive) && shown.text.endsWith(QLatin1Char('.')),
             qPrintable(shown.text));
    QCOMPARE(m_busyAtMessages, QList<bool>{false});
    QVERIFY(afterFailure.open);
    QVERIFY(!afterFailure.confirmEnabled);
    QVERIFY(!afterFailure.connectEnabled);
    QVERIFY(!window.cdsCotacao.controlsDisabled());
    QVERIFY(window.connection().isConnected());
    // The server notes a session's end on its own thread, a moment after the program closed it.
    if (quotationReplaced)
        QTRY_VERIFY_WITH_TIMEOUT(sessionEnded(*m_server, quotationSession), 5000);
    else
        QVERIFY(!sessionEnded(*m_server, quotationSession));
    if (!quotationReplaced) {
        QCOMPARE(window.cdsCotacao.value(QStringLiteral("CODCOTACAO")).toInt(), 8003);
        QCOMPARE(window.pnlEmpresa->text(), kEmpresaPanel);
        return;
    }
    // Nothing of the old quotation stays beside the connection it no longer uses.
    QVERIFY(!window.cdsCotacao.isActive());
    QVERIFY(!window.cdsCotacaoSim.isActive());
    QVERIFY(!window.cdsCotacaoOferta.isActive());
    QVERIFY(window.pnlEmpresa->text().isEmpty());
    QVERIFY(!window.btnSalvarCotacao->isEnabled());
}

void TestOpenQuotationFailures::errorsAfterTheSourceRestoreCursorAndControls_data()
{
    QTest::addColumn<QString>("sql");     // before the server starts
    QTest::addColumn<QString>("renamed"); // after the listing
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("itemsLeft"); // in the main window and on the server
    // Nothing half built is left to be sent by a later post: the next opening builds it again.
    QTest::newRow("merging: a line without a quantity")
        << QStringLiteral("UPDATE PedidodeCompraItens SET Qtde = NULL WHERE CodPedCompra = 7001 AND Seq = 8") << QString()
        << QStringLiteral("QTD") << 0;
    QTest::newRow("similar products") << QString() << QStringLiteral("Similares") << QStringLiteral("Similares") << 4;
}

void TestOpenQuotationFailures::errorsAfterTheSourceRestoreCursorAndControls()
{
    QFETCH(QString, sql);
    QFETCH(QString, renamed);
    QFETCH(QString, message);
    QFETCH(int, itemsLeft);
    QVERIFY(startServer(sql.isEmpty() ? QStringList() : QStringList{sql}));
    SearchState afterFailure;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        if (!renamed.isEmpty())
            m_server->exec(QStringLiteral("ALTER TABLE %1 RENAME TO Antiga").arg(renamed));
        QVERIFY(confirmQuotation(search, 8001));
        afterFailure = stateOf(search);
    });
    QCOMPARE(m_env->messages().shown().size(), 1);
    QCOMPARE(m_env->messages().shown().first().type, MessageType::Error);
    QVERIFY2(m_env->messages().texts().first().contains(message, Qt::CaseInsensitive),
             qPrintable(m_env->messages().texts().first()));
    QCOMPARE(m_busyAtMessages, QList<bool>{false});
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(afterFailure.open);
    QVERIFY(!afterFailure.confirmEnabled);
    QVERIFY(!afterFailure.connectEnabled);
    TfrmCotacao &window = *m_env->window;
    QVERIFY(!window.cdsCotacao.controlsDisabled());
    QCOMPARE(window.cdsCotacao.state(), data::DataSetState::Browse);
    QCOMPARE(window.cdsCotacao.recordCount(), itemsLeft);
    QCOMPARE(window.dbgCotacao->model()->rowCount(), itemsLeft);
    QCOMPARE(window.cdsCotacao.changeCount(), 0);
    QCOMPARE(m_server->scalar(QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedorProd WHERE CodCotacao = 8001")).toInt(),
             itemsLeft);
}

QTEST_MAIN(TestOpenQuotationFailures)
#include "test_open_quotation_failures.moc"
