// Connecting to the chosen client's server and listing its open quotations, against a real
// cotacao-server: the command texts as the server received them, the states of the buttons and
// the list, the messages, and the connection kept apart from the open quotation's.
#include "SearchFixture.h"

#include "app/db/DBGrid.h"
#include "app/db/DataSetModel.h"
#include "data/Senha.h"

#include <QTcpServer>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::testsupport;
using namespace Qt::StringLiterals;
using data::directory::ClientEntry;
using Engine = ServerFixture::Engine;

// Makes the enum known to QMetaType, through which addColumn<Engine>() and QFETCH pass their
// values. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(cotacao::testsupport::ServerFixture::Engine)

using Companies = QMap<int, QString>; // CODCOTACAO -> EMPRESA of the rows checked

namespace {

// Digits without punctuation, the form in which the listing's CnpjFor condition receives the CNPJ.
const QString kCnpj = QStringLiteral("11222333000181");
// The two sentences are split by a carriage return, not a line feed, and the text is compared
// exactly.
const QString kSenhaMessage = QStringLiteral("Senha do fornecedor não confere!\rVerifique configuração de clientes!");
const QString kNoRowsMessage = QStringLiteral("Não existe nenhuma cotação aberta para esse cliente!");

// The listings exactly as the server must receive them (%1 the company literal, %2 the CNPJ).
const QString kSingleListing = QStringLiteral(
    "Select 1 CodEmpresa, %1 Empresa, C.CodPedCompra, C.CodCotacao, C.Status, P.Observacao, "
    "F.Senha, F.CodFor, 'N' ListaCompra From CotacaoFornecedor C Inner Join Fornecedores F On "
    "C.CodFor = F.CodFor Inner Join PedidoDeCompra P On C.CodPedCompra = P.CodPedCompra Where "
    "C.Status = 0 And F.CnpjFor = %2  Union All Select 1 CodEmpresa, %1 Empresa, C.CodPub "
    "CodPedCompra, C.CodCotacao, C.Status, Null Observacao, F.Senha, F.CodFor, 'S' ListaCompra "
    "From CotacaoFornecedor C Inner Join Fornecedores F On C.CodFor = F.CodFor Where "
    "C.CodPedCompra Is Null And C.Status = 0 And F.CnpjFor = %2");
// The company name comes from Config here, so no literal is filled in and %1 is the CNPJ, in both
// halves. The text is compared character by character: the double space before Union All and the
// join condition written twice belong to it.
const QString kMultiListing = QStringLiteral(
    "Select P.CodEmpresa, CF.Empresa, C.CodPedCompra, C.CodCotacao, C.Status, P.Observacao, "
    "F.Senha, F.CodFor, 'N' ListaCompra From CotacaoFornecedor C Inner Join Fornecedores F On "
    "C.CodFor = F.CodFor Inner Join PedidoDeCompra P On C.CodPedCompra = P.CodPedCompra And "
    "P.CodEmpresa = C.CodEmpresa Inner Join Config CF On P.CodEmpresa = CF.CodEmpresa And "
    "P.CodEmpresa = CF.CodEmpresa Where C.Status = 0 And F.CnpjFor = %1  Union All Select "
    "CF.CodEmpresa, CF.Empresa, C.CodPub CodPedCompra, C.CodCotacao, C.Status, Null Observacao, "
    "F.Senha, F.CodFor, 'S' ListaCompra From CotacaoFornecedor C Inner Join Fornecedores F On "
    "C.CodFor = F.CodFor Inner Join Config CF On C.CodEmpresa = CF.CodEmpresa Where "
    "C.CodPedCompra Is Null And C.Status = 0 And F.CnpjFor = %1");

// Both company names contain an apostrophe, so the literal in the single listing shows the
// quoting: Sant'Ana has to arrive as Sant''Ana.
const QString kDemoEmpresa = QStringLiteral("Auto Peças Sant'Ana Ltda.");
const QString kOtherEmpresa = QStringLiteral("Peças D'Ávila S.A.");

// A second company with one quotation from its own order and one from a purchase list.
const QString kSecondCompany = QStringLiteral(
    "INSERT INTO Config (CodEmpresa, Empresa) VALUES (2, 'Peças D''Ávila S.A.');"
    "INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES (7100, 2, 'Pedido da filial');"
    "INSERT INTO PedidodeCompraItens (CodPedCompra, Seq, CodPro, Qtde, Cotar) VALUES (7100, 1, 901, 1, 'S');"
    "INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status, Observacao)"
    " VALUES (8100, 1, 2, 7100, NULL, 0, NULL), (8101, 1, 2, NULL, 7500, 0, NULL)");

// Port 0 lets the system pick a free port. The number is read while the probe still listens; its
// destructor then closes it.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // nothing listens there once the probe is gone
}

// Any override cursor counts as busy; Qt gives null when none is set.
bool busyCursorShown()
{
    return QGuiApplication::overrideCursor() != nullptr;
}

} // namespace

// Each test writes a client directory, with servers of its own where it needs them, and acts as
// the user in a callback given to search(). The callback copies what it sees into locals that are
// checked afterwards, because a failed check inside a lambda ends just the lambda and not the
// test.
class TestSearchConnect final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noClientChosenTouchesNothing();
    void listingAsTheServerReceivesIt_data();
    void listingAsTheServerReceivesIt();
    void wrongPassword_data();
    void wrongPassword();
    void connectionFailures_data();
    void connectionFailures();
    void keysInAnEmptyListDoNothing();
    void acceptedListingKeepsConnectDisabled();
    void cancelledSearchLeavesTheOpenQuotationOnItsServer();

private:
    bool startServer(ServerFixture &server, const QStringList &sql = {}, Engine engine = Engine::Sqlite);

    std::unique_ptr<SearchEnvironment> m_env;
    // One value for each message shown, true if an override cursor was set at that moment. The
    // tests expect false: a message must not appear under the busy cursor.
    QList<bool> m_cursorAtMessages;
};

// The test object lives through all tests, so the list is emptied here, and the hook is set again
// because it belongs to the new environment.
void TestSearchConnect::init()
{
    m_env = std::make_unique<SearchEnvironment>();
    m_cursorAtMessages.clear();
    m_env->messages().onShow = [this](const ShownMessage &) { m_cursorAtMessages.append(busyCursorShown()); };
}

void TestSearchConnect::cleanup()
{
    m_env.reset();
    // Checked after every test and data row, whatever its outcome: a path that sets the busy
    // cursor and does not restore it fails here.
    QVERIFY(!busyCursorShown());
}

// The extra statements run after the common seed because they change or add to its rows. Gives
// false when PostgreSQL is asked for but not available, or when the server is not running; the
// server's own error text goes to the test log.
bool TestSearchConnect::startServer(ServerFixture &server, const QStringList &sql, Engine engine)
{
    if (engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        return false;
    QStringList all = quotationSeed();
    all += sql;
    if (!server.start(searchServerOptions(all, engine)))
        qWarning("%s", qPrintable(server.error()));
    return server.isRunning();
}

void TestSearchConnect::noClientChosenTouchesNothing()
{
    ServerFixture server;
    QVERIFY(startServer(server));
    m_env->clients.writeDirectory({clientOf(server)});
    // Both start with the value that fails the test, so it cannot pass if the callback does not
    // run.
    bool connectEnabled = false;
    bool listEmpty = false;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        QTest::mouseClick(search.btnConectar, Qt::LeftButton);
        connectEnabled = search.btnConectar->isEnabled() && !search.btnConfirmar->isEnabled();
        // The list is open without rows here, a different state from the closed list that a wrong
        // password leaves.
        listEmpty = search.cdsCotacaoCliente->isActive() && search.cdsCotacaoCliente->isEmpty();
    });
    QCOMPARE(m_env->messages().texts(), QStringList{QStringLiteral("Informe o cliente!")});
    QCOMPARE(m_env->messages().shown().first().type, MessageType::Warning);
    QCOMPARE(m_env->messages().shown().first().buttons, MessageButtons::Ok);
    QCOMPARE(m_cursorAtMessages, QList<bool>{false});
    QVERIFY(connectEnabled);
    QVERIFY(listEmpty);
    // The message alone would not prove that the client check comes before connecting; the
    // server's log does.
    QVERIFY2(!server.log().contains(QLatin1String("session 1 started")), "no connection was made");
}

// Both engines must receive the same texts. One company leads to the listing with the name as a
// literal; two lead to the one that joins Config.
void TestSearchConnect::listingAsTheServerReceivesIt_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expectedListing");
    QTest::addColumn<Companies>("companies");

    const QString cnpj = QLatin1Char('\'') + kCnpj + QLatin1Char('\'');
    const QString single = kSingleListing.arg(QStringLiteral("'Auto Peças Sant''Ana Ltda.'"), cnpj);
    const QString multi = kMultiListing.arg(cnpj);
    const Companies demoOnly{{8001, kDemoEmpresa}, {8003, kDemoEmpresa}};
    const Companies both{{8001, kDemoEmpresa}, {8003, kDemoEmpresa}, {8100, kOtherEmpresa}, {8101, kOtherEmpresa}};
    for (Engine engine : {Engine::Sqlite, Engine::Postgres}) {
        const char *name = engine == Engine::Sqlite ? "sqlite" : "postgres";
        QTest::addRow("%s, one company", name) << engine << QString() << single << demoOnly;
        QTest::addRow("%s, two companies", name) << engine << kSecondCompany << multi << both;
        // Without a company there is no name to put in a literal, so this case takes the joined
        // listing too. Its joins then find no Config row, and the result is empty.
        QTest::addRow("%s, no company", name) << engine << QStringLiteral("DELETE FROM Config") << multi << Companies();
    }
}

void TestSearchConnect::listingAsTheServerReceivesIt()
{
    QFETCH(Engine, engine);
    QFETCH(QString, sql);
    QFETCH(QString, expectedListing);
    QFETCH(Companies, companies);
    if (engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    ServerFixture server;
    QVERIFY(startServer(server, sql.isEmpty() ? QStringList() : QStringList{sql}, engine));
    m_env->clients.writeDirectory({clientOf(server)});

    // Keyed by CODCOTACAO. The value holds the other seven fields, so the indexes below are 0
    // CODEMPRESA, 1 EMPRESA, 2 CODPEDCOMPRA, 3 ListaCompra, 4 Obs, 5 SENHA and 6 CODFOR.
    QMap<int, QVariantList> rows;
    bool confirmEnabled = false;
    bool connectEnabled = true;
    int currentRow = -1;
    int gridRows = -1;
    int codForListed = -1;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        confirmEnabled = search.btnConfirmar->isEnabled();
        connectEnabled = search.btnConectar->isEnabled();
        currentRow = search.cdsCotacaoCliente->recNo();
        gridRows = search.dbgPesquisaCotacao->model()->rowCount();
        codForListed = search.codFor();
        for (const QVariantList &row :
             rowsOf(*search.cdsCotacaoCliente, {u"CODCOTACAO"_s, u"CODEMPRESA"_s, u"EMPRESA"_s, u"CODPEDCOMPRA"_s,
                                                u"ListaCompra"_s, u"Obs"_s, u"SENHA"_s, u"CODFOR"_s}))
            rows.insert(row.first().toInt(), row.mid(1));
    });

    // The whole list is compared: the company query comes first, as its result decides the form of
    // the listing, and nothing else may be sent.
    QCOMPARE(receivedTexts(server), (QStringList{QStringLiteral("Select Empresa From Config"), expectedListing}));
    // Expects as many false values as there were messages: none for a filled listing, one for the
    // empty result.
    QCOMPARE(m_cursorAtMessages, QList<bool>(m_env->messages().shown().size(), false));
    // The main window learns the supplier's code only when a quotation is opened.
    QCOMPARE(m_env->window->iCodFor, 0);
    // An empty result leaves Connect enabled for another try, while a filled listing disables it
    // and enables Confirm.
    if (companies.isEmpty()) {
        QCOMPARE(m_env->messages().texts(), QStringList{kNoRowsMessage});
        QVERIFY(!confirmEnabled);
        QVERIFY(connectEnabled);
        QCOMPARE(gridRows, 0);
        QCOMPARE(codForListed, 0);
        return;
    }
    QVERIFY2(m_env->messages().shown().isEmpty(), qPrintable(m_env->messages().texts().join(u'\n')));
    QVERIFY(confirmEnabled);
    QVERIFY(!connectEnabled);
    QCOMPARE(currentRow, 1);
    // The map holds a quotation code once, so equal sizes also show that no quotation was listed
    // twice.
    QCOMPARE(gridRows, rows.size());
    QCOMPARE(codForListed, 1);
    // The listing carries the password in its coded form, so the clear text is coded before
    // comparing.
    const QString senha = CodificarSenha(QStringLiteral("DEMO"));
    // Goes through the expected quotations, not the listed ones: the seed may list others as well,
    // and those are not checked here.
    for (auto it = companies.cbegin(); it != companies.cend(); ++it) {
        QVERIFY2(rows.contains(it.key()), qPrintable(QString::number(it.key())));
        const QVariantList row = rows.value(it.key());
        QCOMPARE(row.at(1).toString(), it.value());
        QCOMPARE(row.at(0).toInt(), it.value() == kDemoEmpresa ? 1 : 2);
        QCOMPARE(row.at(5).toString(), senha);
        QCOMPARE(row.at(6).toInt(), 1);
    }
    // From an order: its code and observation; from a purchase list: the list's code, no text.
    QCOMPARE(rows.value(8001).mid(2, 3), (QVariantList{7001, QStringLiteral("N"), QStringLiteral("Pedido 7001")}));
    // In the purchase list half of the union, CodPub travels under the name CODPEDCOMPRA, and 7500
    // is that code.
    QCOMPARE(rows.value(8003).at(2).toInt(), 7500);
    QCOMPARE(rows.value(8003).at(3).toString(), QStringLiteral("S"));
    QVERIFY(rows.value(8003).at(4).toString().isEmpty());
}

void TestSearchConnect::wrongPassword_data()
{
    QTest::addColumn<QString>("storedSenha"); // in clear; empty: the demo's
    QTest::addColumn<QString>("typedSenha");
    // A login refused by the server lets no command through. A password refused by the program is
    // found in the listing, so both the company query and the listing have been received by then.
    QTest::addColumn<int>("textsReceived");

    QTest::newRow("the server refuses the login (letter case)") << QString() << QStringLiteral("demo") << 0;
    // Seven characters on a file database that does not enforce its VARCHAR(6): the server takes
    // the login, but the listing's SENHA keeps six of them and the program's own check refuses.
    QTest::newRow("the listed password differs") << QStringLiteral("DEMO123") << QStringLiteral("DEMO123") << 2;
}

// Covers two places where a password can be refused, which must look the same to the user: same
// message, closed list, Connect enabled. An empty storedSenha marks the row that is refused at
// login.
void TestSearchConnect::wrongPassword()
{
    QFETCH(QString, storedSenha);
    QFETCH(QString, typedSenha);
    QFETCH(int, textsReceived);
    ServerFixture server;
    // The column holds coded passwords, so the replacement is coded before it goes into the
    // statement.
    const QStringList sql = storedSenha.isEmpty()
                              ? QStringList()
                              : QStringList{QStringLiteral("UPDATE Fornecedores SET Senha = '%1' WHERE CodFor = 1")
                                                .arg(CodificarSenha(storedSenha))};
    QVERIFY(startServer(server, sql));
    m_env->clients.writeDirectory({clientOf(server, typedSenha)});
    // No supplier in this seed change has the code 77; finding it again at the end shows that a
    // failed search leaves the main window's value alone.
    m_env->window->iCodFor = 77; // as an earlier search left it

    bool listClosed = false;
    bool confirmEnabled = true;
    bool connectEnabled = false;
    int gridRows = -1;
    bool listedAfterFix = false;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        listClosed = !search.cdsCotacaoCliente->isActive();
        confirmEnabled = search.btnConfirmar->isEnabled();
        connectEnabled = search.btnConectar->isEnabled();
        gridRows = search.dbgPesquisaCotacao->model()->rowCount();
        // Leaves just the callback. In the other row the password on the server is itself the
        // cause, so a correction in the directory is not tried.
        if (!storedSenha.isEmpty())
            return;
        // Corrected in the directory, the same Connect gets the listing.
        search.cdsCliente->edit();
        search.cdsCliente->setValue(QStringLiteral("Senha"), QStringLiteral("DEMO"));
        // Posted before the click, so that the new password is in the record when Connect runs
        // again.
        search.cdsCliente->post();
        QTest::mouseClick(search.btnConectar, Qt::LeftButton);
        listedAfterFix = search.btnConfirmar->isEnabled() && !search.cdsCotacaoCliente->isEmpty();
    });

    // value(0) gives an empty text when no message came, so this check fails and returns before
    // first() is called on an empty list.
    QCOMPARE(m_env->messages().texts().value(0), kSenhaMessage);
    QCOMPARE(m_env->messages().shown().first().type, MessageType::Warning);
    QCOMPARE(m_env->messages().shown().first().buttons, MessageButtons::Ok);
    // The default of true makes a missing entry count as a failure.
    QCOMPARE(m_cursorAtMessages.value(0, true), false);
    QVERIFY(listClosed);
    QCOMPARE(gridRows, 0);
    QVERIFY(!confirmEnabled);
    QVERIFY(connectEnabled);
    QCOMPARE(m_env->window->iCodFor, 77);
    // Still one message at the end, so the second Connect, after the correction, raised none.
    QCOMPARE(m_env->messages().texts().size(), 1);
    if (storedSenha.isEmpty()) {
        QVERIFY(server.log().contains(QLatin1String("login refused")));
        QVERIFY(listedAfterFix);
        // These are the company query and the listing of the second attempt, so the refused login
        // before it had sent nothing.
        QCOMPARE(receivedTexts(server).size(), 2); // only after the correction
    } else {
        QCOMPARE(receivedTexts(server).size(), textsReceived);
    }
}

void TestSearchConnect::connectionFailures_data()
{
    QTest::addColumn<QString>("endereco");
    QTest::addColumn<QString>("message");

    // The port is found while the rows are built, and the same address goes into both the
    // directory entry and the expected message.
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    QTest::newRow("nothing listens") << refused
                                     << QStringLiteral("O servidor %1 recusou a conexão. Verifique se o servidor de "
                                                       "compras está em execução e o endereço do cliente.")
                                            .arg(refused);
    // 70000 is above 65535, the highest port number. The empty message means that the wording is
    // left open and the text need only contain the number.
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1:70000") << QString();
}

// Runs without a server. Exactly one warning must come, after the busy cursor is gone, and the
// window must be ready for another Connect.
void TestSearchConnect::connectionFailures()
{
    QFETCH(QString, endereco);
    QFETCH(QString, message);
    ClientEntry entry{QStringLiteral("NINGUÉM"), QString::fromLatin1(kDemoCnpjMasked), endereco, QStringLiteral("DEMO")};
    m_env->clients.writeDirectory({entry});
    bool statesKept = false;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search);
        // Unlike a refused password, a failed connection leaves the list open and empty.
        statesKept = search.btnConectar->isEnabled() && !search.btnConfirmar->isEnabled()
                  && search.cdsCotacaoCliente->isActive() && search.cdsCotacaoCliente->isEmpty();
    });
    QCOMPARE(m_env->messages().shown().size(), 1);
    const ShownMessage shown = m_env->messages().shown().first();
    QCOMPARE(shown.type, MessageType::Warning);
    if (!message.isEmpty())
        QCOMPARE(shown.text, message);
    else
        QVERIFY2(shown.text.contains(QLatin1String("70000")), qPrintable(shown.text));
    QCOMPARE(m_cursorAtMessages, QList<bool>{false});
    QVERIFY(!busyCursorShown());
    QVERIFY(statesKept);
}

// Return and a double click are tried before any Connect, when there is no row to open: the window
// must stay, without a message or a request to the server.
void TestSearchConnect::keysInAnEmptyListDoNothing()
{
    ServerFixture server;
    QVERIFY(startServer(server));
    m_env->clients.writeDirectory({clientOf(server)});
    bool stillOpen = false;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        search.dbgPesquisaCotacao->setFocus();
        QTest::keyClick(search.dbgPesquisaCotacao, Qt::Key_Return);
        // Sent to the viewport, since an item view receives its mouse events there and not on its
        // frame.
        QTest::mouseDClick(search.dbgPesquisaCotacao->viewport(), Qt::LeftButton);
        stillOpen = search.isVisible();
    });
    QVERIFY(stillOpen);
    QVERIFY(m_env->messages().shown().isEmpty());
    QVERIFY(serverRequests(server).isEmpty());
}

// Choosing another client after a listing changes neither button: the listed quotations can still
// be confirmed, and the second server hears nothing.
void TestSearchConnect::acceptedListingKeepsConnectDisabled()
{
    ServerFixture first;
    ServerFixture second;
    QVERIFY(startServer(first));
    QVERIFY(startServer(second));
    m_env->clients.writeDirectory({clientOf(first), clientOf(second, QStringLiteral("DEMO"), QStringLiteral("OUTRO"))});
    bool connectEnabled = true;
    bool confirmEnabled = false;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search, 0);
        chooseClient(search, 1);
        connectEnabled = search.btnConectar->isEnabled();
        confirmEnabled = search.btnConfirmar->isEnabled();
    });
    QVERIFY(!connectEnabled);
    QVERIFY(confirmEnabled);
    QVERIFY(serverRequests(second).isEmpty());
}

// Two clients: the quotation opened from the first one keeps saving there after a search that
// connected to the second one was cancelled.
void TestSearchConnect::cancelledSearchLeavesTheOpenQuotationOnItsServer()
{
    ServerFixture first;
    ServerFixture second;
    QVERIFY(startServer(first));
    // On the second server the same CNPJ is supplier 42.
    QVERIFY(startServer(second, {QStringLiteral("UPDATE Fornecedores SET CodFor = 42 WHERE CodFor = 1;"
                                                "UPDATE CotacaoFornecedor SET CodFor = 42 WHERE CodFor = 1")}));
    m_env->clients.writeDirectory({clientOf(first), clientOf(second, QStringLiteral("DEMO"), QStringLiteral("OUTRO"))});

    m_env->search([](TfrmPesquisaCotacao &search) {
        connectTo(search, 0);
        // A failure here ends only the callback; the supplier code and item count checked after
        // search() then stop the test.
        QVERIFY(confirmQuotation(search, 8005));
    });
    QCOMPARE(m_env->window->iCodFor, 1);
    // Opening quotation 8005 loads its two items into the main window, and the price typed further
    // down goes into one of them.
    QCOMPARE(m_env->window->cdsCotacao.recordCount(), 2);

    int listedOnSecond = 0;
    m_env->search([&](TfrmPesquisaCotacao &search) {
        connectTo(search, 1);
        listedOnSecond = search.codFor();
        QTest::mouseClick(search.btnCancelar, Qt::LeftButton);
    });
    // The code 42 exists on the second server alone, so it proves that the cancelled search really
    // listed from there, while the main window keeps supplier 1.
    QCOMPARE(listedOnSecond, 42);
    QCOMPARE(m_env->window->iCodFor, 1);
    QVERIFY(m_env->window->connection().isConnected());
    // Two servers in one test run differ by port, which is how the connection of the open
    // quotation is told apart.
    QCOMPARE(m_env->window->connection().port(), first.port());

    // A price typed now is stored on the first server and nothing reaches the second.
    data::ClientDataSet &items = m_env->window->cdsCotacao;
    // Makes product 906 the current record; without this the edit below would change whichever
    // item happened to be current.
    QVERIFY(items.locate(QStringLiteral("CODPRO"), 906));
    items.edit();
    items.setValue(QStringLiteral("PRECO"), 33.75);
    items.post();
    // No change is left pending after post(), so the price has already been sent on.
    QCOMPARE(items.changeCount(), 0);
    // Reads the price from the first server's data, so the check does not rest on what the client
    // dataset believes.
    QCOMPARE(first
                 .scalar(QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = 8005 AND CodPro = 906"))
                 .toDouble(),
             33.75);
    // Both servers start from the same seed, so quotation 8005 with product 906 exists on the
    // second as well. A price sent there would find a row to change, which is why both the count
    // of applies and the stored 0 are checked.
    QCOMPARE(applyCount(second), 0);
    QCOMPARE(second
                 .scalar(QStringLiteral("SELECT Preco FROM CotacaoFornecedorProd WHERE CodCotacao = 8005 AND CodPro = 906"))
                 .toDouble(),
             0.0);
}

QTEST_MAIN(TestSearchConnect)
#include "test_search_connect.moc"
