// The window of all clients against real cotacao-servers: every client's open quotations grouped
// in directory order, the error rows with the search window's own messages, servers not known
// yet asked about one at a time, a slow server that holds no other client back, the opening of
// a listed quotation, sorting and asking again, and what a screen reader reads of it.
#include "SearchFixture.h"
#include "TemporaryKnownServers.h"

#include "app/db/DBGrid.h"
#include "app/untTodasCotacoes.h"
#include "protocol/ErrorCodes.h"
#include "remote/KnownServers.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

using namespace cotacao;
using namespace cotacao::app;
using namespace cotacao::testsupport;
using data::directory::ClientEntry;

namespace {

// The two servers hold some of the same quotation numbers (9001 to 9003), so the company name is
// what tells their rows apart. B gets its name from the UPDATE in startServers(); A keeps the one
// it was seeded with.
const QString kEmpresaA = QStringLiteral("Auto Peças Sant'Ana Ltda.");
const QString kEmpresaB = QStringLiteral("Distribuidora Norte Ltda.");
// Stands in the Itens column where there is no count of items: in the error rows and, in the rows
// expected below, beside each quotation with 0 answered.
const QString kDash = QStringLiteral("—");
// The values are the grid's column positions from left to right. They index the cells of
// shownRows() and the header sections in clickTitle(), so a column moved in the window has to move
// here too.
enum Column { Cliente, Empresa, Pedido, Cotacao, Observacao, Itens, Respondidos };

// Listening on port 0 lets the system choose a free port. The number stays useful only while no
// other process takes that port, so callers ask for it just before they use it.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // nothing listens there once the probe is gone
}

// The grid's cells as it shows them, row by row.
QList<QStringList> shownRows(const DBGrid &grid)
{
    QList<QStringList> rows;
    // Reading through the model gives the rows in their present sort order and the cells as text;
    // a cell without a value becomes an empty string, which is what the error rows are compared
    // with.
    const QAbstractItemModel *model = grid.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells.append(model->data(model->index(row, column)).toString());
        rows.append(cells);
    }
    return rows;
}

// The named columns of the shown rows.
QList<QStringList> shownColumns(const DBGrid &grid, const QList<Column> &columns)
{
    QList<QStringList> picked;
    for (const QStringList &row : shownRows(grid)) {
        QStringList cells;
        // The picked cells follow the order of `columns`, not the grid's: with {Cliente,
        // Observacao} the remark is at index 1, whatever its place in the window.
        for (Column column : columns)
            cells.append(row.at(column));
        picked.append(cells);
    }
    return picked;
}

// Makes the row of this client and quotation current, or returns false and leaves the current row
// alone if none matches. The number alone would not do, since 9001 to 9003 exist on both servers.
bool moveToQuotation(TfrmTodasCotacoes &window, const QString &cliente, int codCotacao)
{
    const QList<QStringList> rows = shownRows(*window.dbgTodasCotacoes);
    for (int row = 0; row < rows.size(); ++row) {
        if (rows.at(row).at(Cliente) == cliente && rows.at(row).at(Cotacao) == QString::number(codCotacao)) {
            // The rows counted here start at 0 and the dataset's positions at 1, so the grid's row
            // 6 is record 7.
            window.cdsTodasCotacoes->moveTo(row + 1);
            return true;
        }
    }
    return false;
}

// Finds the window from code that has no reference to it, such as the message handler that runs
// while the window is open. Returns null if no such window is visible.
TfrmTodasCotacoes *openWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<TfrmTodasCotacoes *>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// Clicks once and then double clicks on the centre of the current row's Cotacao cell. visualRect()
// answers in viewport coordinates, and an item view takes its mouse events on the viewport, so
// both clicks go there.
void doubleClickCurrentRow(DBGrid &grid)
{
    const QModelIndex cell = grid.model()->index(grid.dataSet()->currentViewRow(), Cotacao);
    const QPoint centre = grid.visualRect(cell).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, centre);
}

// Clicks 5 pixels inside the left edge of the title. The section's position is relative to the
// header's viewport and the grid is not scrolled first, so the column has to be in view already.
void clickTitle(DBGrid &grid, int column)
{
    QHeaderView *header = grid.horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
}

// A server that takes the connection and holds back what the program sends until it is opened,
// then passes both ways to the real server: a client that answers slowly.
class GateProxy final : public QObject
{
public:
    // `target` is the real server's port on this machine. The proxy's own port is chosen by the
    // system, so endereco() has an address to give only after listen() has run.
    explicit GateProxy(quint16 target)
        : m_target(target)
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, &GateProxy::take);
    }

    // The address a client of the directory must carry to go through the gate. A pin for the
    // server behind it must be stored under this address too, because this is the one the program
    // connects to.
    QString endereco() const { return QStringLiteral("127.0.0.1:%1").arg(m_listener.serverPort()); }
    // Counts the connections accepted from the program, whether or not anything has been passed on
    // for them yet.
    int connections() const { return m_connections; }

    // The flag is set before the held bytes are sent, so whatever arrives later goes straight on
    // behind them and the order of the stream is kept. take() removes the bytes from the map as
    // they are written; a client that has sent nothing yet has an empty array written, which does
    // nothing.
    void open()
    {
        m_open = true;
        for (const auto &[client, upstream] : m_pairs)
            upstream->write(m_held.take(client));
    }

private:
    // Accepts until nextPendingConnection() returns null, so connections that came in together are
    // all served by one call.
    void take()
    {
        while (QTcpSocket *client = m_listener.nextPendingConnection()) {
            ++m_connections;
            // Owned by the client socket, which the listener owns in turn, so destroying the proxy
            // removes both ends of every pair.
            auto *upstream = new QTcpSocket(client);
            // The real server is connected to at once even while the gate is closed. It sees a
            // connection on which nothing arrives, and what it sends itself is not held back.
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
            m_pairs.append(std::make_pair(client, upstream));
            // While the gate is closed the bytes pile up in order of arrival under their client;
            // the first ones create the entry. Once it is open they go straight to the server.
            connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
                if (m_open)
                    upstream->write(client->readAll());
                else
                    m_held[client] += client->readAll();
            });
            // This direction has no gate. With `client` as the context object, the connection ends
            // when that socket is destroyed, so the lambda cannot write to a dead one.
            connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
            // When the real server hangs up, the program is cut off as well; disconnectFromHost()
            // first writes out what is still waiting to be sent.
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        }
    }

    QTcpServer m_listener;
    quint16 m_target;
    // Goes from false to true once, in open(); there is no way to close the gate again.
    bool m_open = false;
    int m_connections = 0;
    // Each accepted client with its socket to the real server, in order of arrival; open() walks
    // this list to send on what was held.
    QList<std::pair<QTcpSocket *, QTcpSocket *>> m_pairs;
    // What each client sent before open(), keyed by the client's socket.
    QHash<QTcpSocket *, QByteArray> m_held;
};

} // namespace

// The tests write a directory of clients, open the window through showWindow(), copy what they
// need out of it inside the lambda and compare most of it once the window is done. A QTest macro
// that fails inside a lambda marks the test as failed but returns from that lambda only, so the
// starting values of the copied variables are chosen not to pass by chance.
class TestAllClients final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void toolbarButtonOpensTheWindow();
    void everyClientInDirectoryOrderWithErrorRows();
    void wrongPasswordGivesTheSearchWindowsMessage();
    void unknownServersAreAskedOneAtATime();
    void slowServerHoldsNoOtherClientBack();
    void openingFromTheWindow_data();
    void openingFromTheWindow();
    void errorRowOpensNothing();
    void titleSortsAndRefreshAsksAgain();
    void screenReaderReadsTheWindowAsShown();

private:
    bool startServers();
    // Opens the window from the main window's button and runs `drive` once every client has
    // answered (or at once with `waitForAll` false).
    void showWindow(const std::function<void(TfrmTodasCotacoes &)> &drive, bool waitForAll = true);

    std::unique_ptr<SearchEnvironment> m_env;
    // Fresh for each test: an opening stores items.
    std::unique_ptr<ServerFixture> m_a; // the demo company and the search tests' quotations
    std::unique_ptr<ServerFixture> m_b; // another company, the demo's quotations only
};

// Runs before each test and each data row. The file of known servers is removed before the
// environment is built, so no pin from an earlier test answers for a server. The two fixtures are
// only created here; startServers() starts them where a test needs them.
void TestAllClients::init()
{
    QFile::remove(useTemporaryKnownServers());
    m_env = std::make_unique<SearchEnvironment>();
    m_a = std::make_unique<ServerFixture>();
    m_b = std::make_unique<ServerFixture>();
}

// The program's side goes first, so its windows and connections are gone before the servers they
// talk to.
void TestAllClients::cleanup()
{
    m_env.reset();
    m_a.reset();
    m_b.reset();
}

// Starts A with the search tests' quotations and B with only its company renamed. A failed start
// is reported as a warning and does not stop the other, so one run shows both reasons; the result
// is true only if both are running.
bool TestAllClients::startServers()
{
    if (!m_a->start(searchServerOptions(quotationSeed())))
        qWarning("%s", qPrintable(m_a->error()));
    // The name is placed between single quotes as it stands, so it must not contain an apostrophe:
    // the one in kEmpresaA would end the SQL string early.
    const QStringList renamed{QStringLiteral("UPDATE Config SET Empresa = '%1'").arg(kEmpresaB)};
    if (!m_b->start(searchServerOptions(renamed)))
        qWarning("%s", qPrintable(m_b->error()));
    return m_a->isRunning() && m_b->isRunning();
}

// Registers the handler for the next window of this type and then clicks the button; the handler
// runs inside that click, while the window is up. The order matters, because a handler registered
// after the click would come too late.
void TestAllClients::showWindow(const std::function<void(TfrmTodasCotacoes &)> &drive, bool waitForAll)
{
    bool driven = false;
    m_env->clients.modals.onNext<TfrmTodasCotacoes>([&](TfrmTodasCotacoes &window) {
        driven = true;
        // Waits up to 20 seconds with the event loop running, which lets the answers come in. With
        // an empty directory both counts are 0 and the wait ends at once. If the time runs out,
        // `drive` is not called.
        if (waitForAll)
            QTRY_COMPARE_WITH_TIMEOUT(window.answeredCount(), window.clientCount(), 20000);
        drive(window);
    });
    QTest::mouseClick(m_env->window->btnTodasCotacoes, Qt::LeftButton);
    // Catches a click that opened nothing; otherwise a test would compare values that no window
    // ever filled in.
    QVERIFY(driven);
}

void TestAllClients::toolbarButtonOpensTheWindow()
{
    QToolButton *button = m_env->window->btnTodasCotacoes;
    QCOMPARE(button->objectName(), QStringLiteral("btnTodasCotacoes"));
    QCOMPARE(button->geometry(), QRect(298, 3, 45, 45));
    QCOMPARE(button->toolTip(), QStringLiteral("Cotações de todos os clientes"));
    QCOMPARE(button->accessibleName(), QStringLiteral("Cotações de todos os clientes"));
    QString caption;
    // A value no count can have, so a lambda that never ran cannot pass for the 0 clients expected
    // below.
    int clients = -1;
    showWindow([&](TfrmTodasCotacoes &window) {
        caption = window.windowTitle();
        clients = window.clientCount();
        QCOMPARE(window.pbClientes->text(), QStringLiteral("0 de 0 clientes"));
    });
    QCOMPARE(caption, QStringLiteral("Cotações de todos os clientes"));
    QCOMPARE(clients, 0); // no directory file: nothing to ask
    QVERIFY(m_env->messages().shown().isEmpty());
}

// Two servers of different companies and an address where nothing listens, between them.
void TestAllClients::everyClientInDirectoryOrderWithErrorRows()
{
    QVERIFY(startServers());
    const QString nobody = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    // The dead address stands between the two live servers, so its error row must land between
    // their rows. Were rows added in order of answer, it could come out first or last.
    m_env->clients.writeDirectory(
        {clientOf(*m_a, QStringLiteral("DEMO"), QStringLiteral("AUTO PEÇAS")),
         {QStringLiteral("SEM SERVIDOR"), QString::fromLatin1(kDemoCnpjMasked), nobody, QStringLiteral("DEMO")},
         clientOf(*m_b, QStringLiteral("DEMO"), QStringLiteral("NORTE"))});
    // What the search window says of the address where nothing listens.
    m_env->search([](TfrmPesquisaCotacao &search) { connectTo(search, 1); });
    // Entry 1, counting from 0, is SEM SERVIDOR. Its message is kept and later compared with the
    // remark in that client's row, so the two windows cannot drift apart in wording.
    QCOMPARE(m_env->messages().shown().size(), 1);
    const QString searchMessage = m_env->messages().shown().first().text;

    QList<QStringList> rows;
    QString progress;
    int current = -1;
    showWindow([&](TfrmTodasCotacoes &window) {
        rows = shownRows(*window.dbgTodasCotacoes);
        progress = window.pbClientes->text();
        current = window.cdsTodasCotacoes->currentViewRow();
    });
    QCOMPARE(progress, QStringLiteral("3 de 3 clientes"));
    QCOMPARE(current, 0); // whichever client answered first
    const QString a = QStringLiteral("AUTO PEÇAS");
    const QString b = QStringLiteral("NORTE");
    // Twelve rows: 0 to 7 from A, 8 the error row, 9 to 11 from B. Within a client the highest
    // quotation number comes first, and the order number plays no part: 7500 stands between 7003
    // and 7002 because its quotation is 8003.
    QList<QStringList> expected{
        // Cliente, Empresa, Pedido, Cotação, Itens, Respondidos
        {a, kEmpresaA, QStringLiteral("501"), QStringLiteral("9003"), kDash, QStringLiteral("0")},
        {a, kEmpresaA, QStringLiteral("1002"), QStringLiteral("9002"), QStringLiteral("9"), QStringLiteral("4")},
        {a, kEmpresaA, QStringLiteral("1001"), QStringLiteral("9001"), kDash, QStringLiteral("0")},
        {a, kEmpresaA, QStringLiteral("7004"), QStringLiteral("8005"), QStringLiteral("2"), QStringLiteral("1")},
        {a, kEmpresaA, QStringLiteral("7003"), QStringLiteral("8004"), kDash, QStringLiteral("0")},
        {a, kEmpresaA, QStringLiteral("7500"), QStringLiteral("8003"), kDash, QStringLiteral("0")},
        {a, kEmpresaA, QStringLiteral("7002"), QStringLiteral("8002"), kDash, QStringLiteral("0")},
        {a, kEmpresaA, QStringLiteral("7001"), QStringLiteral("8001"), kDash, QStringLiteral("0")},
        {QStringLiteral("SEM SERVIDOR"), QString(), QString(), QString(), kDash, QString()},
        {b, kEmpresaB, QStringLiteral("501"), QStringLiteral("9003"), kDash, QStringLiteral("0")},
        {b, kEmpresaB, QStringLiteral("1002"), QStringLiteral("9002"), QStringLiteral("9"), QStringLiteral("4")},
        {b, kEmpresaB, QStringLiteral("1001"), QStringLiteral("9001"), kDash, QStringLiteral("0")},
    };
    QList<QStringList> shown;
    // The remarks are left out of the table and checked one by one below, since the text of the
    // error row is known only at run time.
    for (const QStringList &row : rows)
        shown.append(
            {row.at(Cliente), row.at(Empresa), row.at(Pedido), row.at(Cotacao), row.at(Itens), row.at(Respondidos)});
    QCOMPARE(shown, expected);
    QCOMPARE(rows.at(8).at(Observacao), searchMessage);
    // Row 7 is A's last, quotation 8001, and row 11 is B's last, quotation 9001: the remark is
    // still the right one at the end of each client's block.
    QCOMPARE(rows.at(7).at(Observacao), QStringLiteral("Pedido 7001"));
    QCOMPARE(rows.at(11).at(Observacao), QStringLiteral("Reposição mensal de estoque - entrega em até 5 dias úteis"));
}

void TestAllClients::wrongPasswordGivesTheSearchWindowsMessage()
{
    QVERIFY(startServers());
    // This client reaches a running server and is turned away there, unlike the dead address of
    // the test before, so the message has to be that of a refused login.
    m_env->clients.writeDirectory({clientOf(*m_a, QStringLiteral("ERRADA"), QStringLiteral("SENHA ERRADA")),
                                   clientOf(*m_b, QStringLiteral("DEMO"), QStringLiteral("NORTE"))});
    QList<QStringList> rows;
    showWindow([&](TfrmTodasCotacoes &window) {
        rows = shownColumns(*window.dbgTodasCotacoes, {Cliente, Cotacao, Observacao});
    });
    // One row for the refused client and three for B's quotations; the check also guards the calls
    // of first() that follow.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.first(),
             (QStringList{QStringLiteral("SENHA ERRADA"), QString(), QString::fromUtf16(protocol::kLoginRefusedMessage)}));
    for (int row = 1; row < rows.size(); ++row)
        QCOMPARE(rows.at(row).first(), QStringLiteral("NORTE"));
}

// Two servers not known yet and a pinned one: while the first question is open the pinned
// client's rows show and the other unknown server waits for its turn; Yes pins and lists that
// client, No gives it one row and sends nothing to its server.
void TestAllClients::unknownServersAreAskedOneAtATime()
{
    QVERIFY(startServers());
    ServerFixture first;
    ServerFixture second;
    for (ServerFixture *server : {&first, &second}) {
        ServerFixture::Options options = searchServerOptions();
        // Without the pin the program has no fingerprint for these two servers and must ask. B is
        // started by startServers() with the pin left as it is, so it answers without a question.
        options.pinned = false;
        QVERIFY2(server->start(options), qPrintable(server->error()));
    }
    m_env->clients.writeDirectory({clientOf(first, QStringLiteral("DEMO"), QStringLiteral("PRIMEIRO")),
                                   clientOf(second, QStringLiteral("DEMO"), QStringLiteral("SEGUNDO")),
                                   clientOf(*m_b, QStringLiteral("DEMO"), QStringLiteral("NORTE"))});
    // The answers are used up in order: the first question gets Yes and the second No, whichever
    // server each one is about.
    m_env->messages().queueAnswer(MessageAnswer::Yes);
    m_env->messages().queueAnswer(MessageAnswer::No);
    // `depth` counts the message handlers running inside one another. The waits in the handler
    // keep the event loop going, so a second question that did not wait its turn would enter the
    // handler again and bring `deepest` to 2.
    int depth = 0;
    int deepest = 0;
    QStringList clientsWhileAsking;
    int waitingWhileAsking = -1;
    m_env->messages().onShow = [&](const ShownMessage &) {
        deepest = std::max(deepest, ++depth);
        // Lowers the depth on every way out, including the early return and the return a failed
        // wait makes.
        const auto back = qScopeGuard([&] { --depth; });
        TfrmTodasCotacoes *window = openWindow();
        // The list already holds the message being shown, so a size of 1 means the first question.
        // At the second one there is nobody left waiting to look at.
        if (!window || m_env->messages().shown().size() != 1)
            return;
        // Of the two unknown servers one is being asked about and is not counted, which leaves 1
        // waiting. The single answer awaited next is that of NORTE, the pinned client.
        QTRY_COMPARE_WITH_TIMEOUT(window->unconfirmedCount(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(window->answeredCount() == 1, 20000);
        for (const QStringList &row : shownColumns(*window->dbgTodasCotacoes, {Cliente}))
            clientsWhileAsking.append(row.first());
        waitingWhileAsking = window->unconfirmedCount();
    };
    QList<QStringList> rows;
    showWindow([&](TfrmTodasCotacoes &window) { rows = shownColumns(*window.dbgTodasCotacoes, {Cliente, Observacao}); });
    // The handler holds references to this function's variables while the message service lives on
    // until cleanup(), so it is taken out before they go.
    m_env->messages().onShow = nullptr;

    QCOMPARE(deepest, 1);
    // Still -1 if the handler never got as far as reading the count.
    QCOMPARE(waitingWhileAsking, 1);
    QCOMPARE(clientsWhileAsking, QStringList(3, QStringLiteral("NORTE")));
    const QList<ShownMessage> asked = m_env->messages().shown();
    QCOMPARE(asked.size(), 2);
    // Which unknown server is asked about first depends on which one replies first. The test reads
    // that from the first question and from then on names the servers by the answer they were
    // given.
    const bool firstAskedFirst = asked.first().text.contains(QStringLiteral(" de PRIMEIRO:"));
    ServerFixture &confirmed = firstAskedFirst ? first : second;
    ServerFixture &refused = firstAskedFirst ? second : first;
    const QString confirmedName = firstAskedFirst ? QStringLiteral("PRIMEIRO") : QStringLiteral("SEGUNDO");
    const QString refusedName = firstAskedFirst ? QStringLiteral("SEGUNDO") : QStringLiteral("PRIMEIRO");
    // Question 0 was answered Yes and question 1 No, so each text must carry the name and
    // fingerprint of its own server.
    for (int question = 0; question < 2; ++question) {
        const ServerFixture &server = question == 0 ? confirmed : refused;
        QCOMPARE(asked.at(question).type, MessageType::Confirmation);
        QCOMPARE(asked.at(question).defaultButton, std::optional<MessageAnswer>(MessageAnswer::No));
        QCOMPARE(asked.at(question).text,
                 QStringLiteral("Confirme a identidade do servidor de compras de %1:\n\nSHA-256 %2\n\nEsta impressão "
                                "digital confere com a informada pelo cliente?")
                     .arg(question == 0 ? confirmedName : refusedName, server.fingerprint()));
    }
    // The rows keep the directory's order whichever was asked about first. With Yes for PRIMEIRO
    // there are 3 rows for it, 1 for SEGUNDO and 3 for NORTE, 7 in all; with Yes for SEGUNDO the
    // first two blocks have 1 and 3.
    QList<QStringList> expected;
    for (const QString &name : {QStringLiteral("PRIMEIRO"), QStringLiteral("SEGUNDO")}) {
        if (name == confirmedName)
            expected += QList<QStringList>(3, {name, QString()});
        else
            expected.append({name, QStringLiteral("Identidade do servidor não confirmada")});
    }
    expected += QList<QStringList>(3, {QStringLiteral("NORTE"), QString()});
    for (QStringList &row : rows)
        if (row.first() != refusedName)
            row[1].clear(); // the quotations' own remarks
    QCOMPARE(rows, expected);
    // The pins are stored by address: Yes must have left the confirmed server's fingerprint there,
    // and No nothing at all.
    QCOMPARE(remote::KnownServers().fingerprintFor(confirmed.endereco()), std::optional<QString>(confirmed.fingerprint()));
    QCOMPARE(remote::KnownServers().fingerprintFor(refused.endereco()), std::nullopt);
    // The confirmed server's log shows that this text does appear once a client has got in;
    // without that, its absence from the other log would prove nothing.
    QVERIFY(confirmed.log().contains(QStringLiteral("supplier 1")));
    QVERIFY(!refused.log().contains(QStringLiteral("supplier 1")));
}

// The slow client comes first in the directory: the other's rows show while it is silent, and
// its own rows then take their place above them, the row chosen meanwhile still current.
void TestAllClients::slowServerHoldsNoOtherClientBack()
{
    QVERIFY(startServers());
    GateProxy gate(m_b->port());
    // The proxy passes the bytes on unchanged, so the program meets B's identity at the proxy's
    // address. Without this pin the client would raise a question instead of merely being slow.
    remote::KnownServers().pin(gate.endereco(), m_b->fingerprint()); // the server behind it, known
    m_env->clients.writeDirectory(
        {{QStringLiteral("LENTO"), QString::fromLatin1(kDemoCnpjMasked), gate.endereco(), QStringLiteral("DEMO")},
         clientOf(*m_a, QStringLiteral("DEMO"), QStringLiteral("RÁPIDO"))});
    QStringList whileSilent;
    QStringList afterwards;
    QString progressWhileSilent;
    QStringList chosen;
    // LENTO cannot answer before open(), so showWindow() must not wait for everyone; the lambda
    // does its own waiting, for 1 answer and then for 2.
    showWindow(
        [&](TfrmTodasCotacoes &window) {
        QTRY_COMPARE_WITH_TIMEOUT(window.answeredCount(), 1, 20000);
        // LENTO has been contacted already, so its silence comes from the bytes held at the gate
        // and not from its turn not having come.
        QCOMPARE(gate.connections(), 1);
        progressWhileSilent = window.pbClientes->text();
        for (const QStringList &row : shownColumns(*window.dbgTodasCotacoes, {Cliente}))
            whileSilent.append(row.first());
        // Quotation 8002 is the seventh of RÁPIDO's eight rows, at grid row 6. When LENTO's three
        // rows come in above it must be found at row 9, so the window has to keep the record and
        // not the position.
        QVERIFY(moveToQuotation(window, QStringLiteral("RÁPIDO"), 8002));
        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(window.answeredCount(), 2, 20000);
        for (const QStringList &row : shownColumns(*window.dbgTodasCotacoes, {Cliente}))
            afterwards.append(row.first());
        // value() gives an empty list if no row is current, so the comparisons below then fail
        // instead of reading out of range.
        chosen = shownRows(*window.dbgTodasCotacoes).value(window.cdsTodasCotacoes->currentViewRow());
        },
        false);
    QCOMPARE(progressWhileSilent, QStringLiteral("1 de 2 clientes"));
    QCOMPARE(whileSilent, QStringList(8, QStringLiteral("RÁPIDO")));
    QCOMPARE(afterwards, QStringList(3, QStringLiteral("LENTO")) + QStringList(8, QStringLiteral("RÁPIDO")));
    QCOMPARE(chosen.value(Cliente), QStringLiteral("RÁPIDO"));
    QCOMPARE(chosen.value(Cotacao), QStringLiteral("8002"));
}

void TestAllClients::openingFromTheWindow_data()
{
    QTest::addColumn<int>("server"); // 0: A, 1: B
    QTest::addColumn<int>("codCotacao");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QString>("empresa");
    QTest::addColumn<int>("items");

    // On B, quotation 9002 already has its 9 items stored. On A, 8001 shows a dash in the listing
    // and gets its 4 items only when it is opened, so the two rows cover both kinds of opening and
    // both ways to ask for it.
    QTest::newRow("stored items, Enter") << 1 << 9002 << true << kEmpresaB << 9;
    QTest::newRow("first opening, double click") << 0 << 8001 << false << kEmpresaA << 4;
}

// The opening goes on the very session the listing used, and the window closes.
void TestAllClients::openingFromTheWindow()
{
    QFETCH(int, server);
    QFETCH(int, codCotacao);
    QFETCH(bool, byEnter);
    QFETCH(QString, empresa);
    QFETCH(int, items);
    QVERIFY(startServers());
    ServerFixture &opened = server == 0 ? *m_a : *m_b;
    const QString cliente = server == 0 ? QStringLiteral("AUTO PEÇAS") : QStringLiteral("NORTE");
    m_env->clients.writeDirectory({clientOf(*m_a, QStringLiteral("DEMO"), QStringLiteral("AUTO PEÇAS")),
                                   clientOf(*m_b, QStringLiteral("DEMO"), QStringLiteral("NORTE"))});
    int listingSession = -1;
    // Starts as true, the opposite of what is expected, so a lambda that stops early cannot pass
    // as a closed window.
    bool visibleAfter = true;
    showWindow([&](TfrmTodasCotacoes &window) {
        // Read after the listing has finished and before the opening, so it is the number of the
        // session that listed the quotations.
        listingSession = lastSessionNumber(opened);
        QVERIFY(moveToQuotation(window, cliente, codCotacao));
        if (byEnter)
            QTest::keyClick(window.dbgTodasCotacoes, Qt::Key_Return);
        else
            doubleClickCurrentRow(*window.dbgTodasCotacoes);
        visibleAfter = window.isVisible();
    });
    QVERIFY(!visibleAfter);
    TfrmCotacao &main = *m_env->window;
    QCOMPARE(main.pnlEmpresa->text(), QStringLiteral("COTAÇÃO PARA: ") + empresa);
    QCOMPARE(main.cdsCotacao.recordCount(), items);
    QCOMPARE(main.cdsCotacao.value(QStringLiteral("CODCOTACAO")).toInt(), codCotacao);
    // Both servers run on this machine, so the port is what shows that the main window is
    // connected to the right one.
    QCOMPARE(main.sckCompras.port(), opened.port());
    QVERIFY(main.sckCompras.isConnected());
    QCOMPARE(main.iCodFor, ServerFixture::demoCodFor());
    // The server's last session is still the listing's and has not ended: the connection was
    // handed over to the main window, with no second login.
    QCOMPARE(lastSessionNumber(opened), listingSession);
    QVERIFY(!sessionEnded(opened, listingSession));
    QVERIFY(m_env->messages().shown().isEmpty());
}

void TestAllClients::errorRowOpensNothing()
{
    QVERIFY(startServers());
    m_env->clients.writeDirectory({{QStringLiteral("SEM SERVIDOR"), QString::fromLatin1(kDemoCnpjMasked),
                                    QStringLiteral("127.0.0.1:%1").arg(closedPort()), QStringLiteral("DEMO")},
                                   clientOf(*m_a)});
    // Starts as false because here the window must stay open.
    bool visibleAfter = false;
    showWindow([&](TfrmTodasCotacoes &window) {
        // The dead address is first in the directory, so record 1 is its error row. Enter and the
        // double click are both tried on it.
        window.cdsTodasCotacoes->first();
        QTest::keyClick(window.dbgTodasCotacoes, Qt::Key_Return);
        doubleClickCurrentRow(*window.dbgTodasCotacoes);
        visibleAfter = window.isVisible();
    });
    QVERIFY(visibleAfter);
    // Neither attempt opened a dataset in the main window or put a company name there.
    QVERIFY(!m_env->window->cdsCotacao.isActive());
    QVERIFY(m_env->window->pnlEmpresa->text().isEmpty());
}

// A title click sorts the rows of all clients together; asking again lists every client anew,
// the sort still in force.
void TestAllClients::titleSortsAndRefreshAsksAgain()
{
    QVERIFY(startServers());
    m_env->clients.writeDirectory({clientOf(*m_a, QStringLiteral("DEMO"), QStringLiteral("AUTO PEÇAS")),
                                   clientOf(*m_b, QStringLiteral("DEMO"), QStringLiteral("NORTE"))});
    QList<QStringList> ascending;
    QList<QStringList> byItems;
    QList<QStringList> afterRefresh;
    int listingsBefore = 0;
    showWindow([&](TfrmTodasCotacoes &window) {
        // The first click on a title sorts upwards. A has 8 quotations and B has 3, and 9001 to
        // 9003 come out twice in a row, which shows that the clients' blocks were mixed.
        clickTitle(*window.dbgTodasCotacoes, Cotacao);
        ascending = shownColumns(*window.dbgTodasCotacoes, {Cotacao});
        clickTitle(*window.dbgTodasCotacoes, Itens);
        byItems = shownColumns(*window.dbgTodasCotacoes, {Itens});
        // Counted just before asking again, so the difference at the end is what one round of
        // listing costs the server.
        listingsBefore = int(receivedTexts(*m_b).size());
        QTest::mouseClick(window.btnAtualizar, Qt::LeftButton);
        // Checked straight after the click, before the wait runs the event loop: asking again sets
        // the count back at once, so the wait that follows cannot be satisfied by the old answers.
        QCOMPARE(window.answeredCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(window.answeredCount(), 2, 20000);
        afterRefresh = shownColumns(*window.dbgTodasCotacoes, {Itens});
    });
    QStringList codes;
    for (const QStringList &row : ascending)
        codes.append(row.first());
    QCOMPARE(codes,
             (QStringList{QStringLiteral("8001"), QStringLiteral("8002"), QStringLiteral("8003"), QStringLiteral("8004"),
                          QStringLiteral("8005"), QStringLiteral("9001"), QStringLiteral("9001"), QStringLiteral("9002"),
                          QStringLiteral("9002"), QStringLiteral("9003"), QStringLiteral("9003")}));
    // Eleven rows: 6 dashes from A and 2 from B, then A's 2 and the 9 that each server has for
    // quotation 9002. A row without a count sorts before every number.
    QList<QStringList> itemsOrder = QList<QStringList>(8, {kDash});
    itemsOrder += QList<QStringList>{{QStringLiteral("2")}, {QStringLiteral("9")}, {QStringLiteral("9")}};
    QCOMPARE(byItems, itemsOrder); // as numbers: 2 before 9
    QCOMPARE(afterRefresh, itemsOrder);
    QCOMPARE(receivedTexts(*m_b).size(), listingsBefore + 3); // the company, the listing, the counts
}

void TestAllClients::screenReaderReadsTheWindowAsShown()
{
    QVERIFY(startServers());
    m_env->clients.writeDirectory({clientOf(*m_b, QStringLiteral("DEMO"), QStringLiteral("NORTE")),
                                   {QStringLiteral("SEM SERVIDOR"), QString::fromLatin1(kDemoCnpjMasked),
                                    QStringLiteral("127.0.0.1:%1").arg(closedPort()), QStringLiteral("DEMO")}});
    QStringList names;
    QList<QStringList> read;
    QList<QStringList> shown;
    QStringList titles;
    showWindow([&](TfrmTodasCotacoes &window) {
        // The casts give the list one element type; without them the loop could not deduce it from
        // four different widget classes.
        for (QWidget *widget : {static_cast<QWidget *>(&window), static_cast<QWidget *>(window.dbgTodasCotacoes),
                                static_cast<QWidget *>(window.pbClientes), static_cast<QWidget *>(window.btnAtualizar)})
            names.append(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name));
        QAccessibleTableInterface *table = QAccessible::queryAccessibleInterface(window.dbgTodasCotacoes)->tableInterface();
        QVERIFY(table);
        for (int column = 0; column < table->columnCount(); ++column)
            titles.append(table->columnDescription(column));
        // Builds the same shape as shownRows() out of the accessible names alone, so the two can
        // be compared cell by cell.
        for (int row = 0; row < table->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < table->columnCount(); ++column)
                cells.append(table->cellAt(row, column)->text(QAccessible::Name));
            read.append(cells);
        }
        shown = shownRows(*window.dbgTodasCotacoes);
    });
    QCOMPARE(names, (QStringList{QStringLiteral("Cotações de todos os clientes"),
                                 QStringLiteral("Cotações abertas de todos os clientes"),
                                 QStringLiteral("Clientes que responderam"), QStringLiteral("Atualizar")}));
    QCOMPARE(titles, (QStringList{QStringLiteral("Cliente"), QStringLiteral("Empresa"), QStringLiteral("Pedido"),
                                  QStringLiteral("Cotação"), QStringLiteral("Observação"), QStringLiteral("Itens"),
                                  QStringLiteral("Respondidos")}));
    // Three quotations of NORTE and the error row after them; the check also guards first() and
    // last() below.
    QCOMPARE(read.size(), 4);
    QCOMPARE(read, shown);
    QCOMPARE(read.first().at(Itens), kDash);
    // The port differs from run to run, so only the beginning of the message is compared.
    QVERIFY(read.last().at(Observacao).startsWith(QStringLiteral("O servidor 127.0.0.1:")));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// has to be included at its end.
QTEST_MAIN(TestAllClients)
#include "test_all_clients.moc"
