// Preparing the database: --init-demo on an empty one, on one that has the schema, on one that
// has only part of it; and the server's start and stop.

#include "ServerTestSupport.h"

#include "data/Senha.h"
#include "server/Schema.h"

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

using namespace servertest;

namespace {

// Every reference table's rows, in a fixed order, as text: two snapshots compare equal only
// when nothing changed.
QString snapshot(ServerFixture &server)
{
    QStringList out;
    // ORDER BY 1, 2 sorts on the first two columns of whichever table it is, so each table listed
    // needs at least two, and rows equal in both may come in either order.
    for (const QString &table : cotacao::server::referenceTables()) {
        const QList<QVariantList> rows = server.query(QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(table));
        // The row count heads each table's block, so an empty table still leaves a line and rows
        // can't be taken for another table's.
        out.append(QStringLiteral("%1: %2").arg(table).arg(rows.size()));
        for (const QVariantList &row : rows) {
            QStringList cells;
            // Nulls get a text of their own; toString would turn them into empty strings, and a
            // change from null to empty would go unseen.
            for (const QVariant &v : row)
                cells.append(v.isNull() ? QStringLiteral("<null>") : v.toString());
            out.append(cells.join(QLatin1Char('|')));
        }
    }
    return out.join(QLatin1Char('\n'));
}

// For queries that give one number. A null or non-numeric value becomes 0.
int count(ServerFixture &server, const QString &sql)
{
    return server.scalar(sql).toInt();
}

} // namespace

// Qt Test runs each slot once per row of the _data slot of the same name. Every test builds its
// own server or process, so none depends on what another left in a database.
class DatabaseTest final : public QObject
{
    Q_OBJECT

private slots:
    void initDemoSeedsAnEmptyDatabaseOnce_data();
    void initDemoSeedsAnEmptyDatabaseOnce();
    void demoCompanyHasWhatTheProgramNeeds_data();
    void demoCompanyHasWhatTheProgramNeeds();
    void unusableDatabasesAreRefused_data();
    void unusableDatabasesAreRefused();
    void stopsCleanlyOnSignals_data();
    void stopsCleanlyOnSignals();
    void badCommandLines_data();
    void badCommandLines();
};

void DatabaseTest::initDemoSeedsAnEmptyDatabaseOnce_data()
{
    // The columns have to be added before the rows, and the type here must be the one QFETCH
    // names.
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

void DatabaseTest::initDemoSeedsAnEmptyDatabaseOnce()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    ServerFixture::Options options{.engine = engine};
    options.seed = ServerFixture::Seed::None; // the server's own --init-demo does it
    options.arguments = {QStringLiteral("--init-demo")};
    SERVERTEST_START(server, options);
    QCOMPARE(count(server, QStringLiteral("SELECT COUNT(*) FROM Produtos")), 40);
    const QString first = snapshot(server);

    // A change of the supplier's, then a start with --init-demo again: nothing is reset.
    QCOMPARE(
        apply(*connectTo(server), QStringLiteral("dspCotacaoFornecedorProd"), {modifyPrice(9002, 116, 3.5)}).errorCount, 0);
    const QString changed = snapshot(server);
    // Shows that the new price is visible in the snapshot. Without this, the comparison after the
    // restart would also hold if the demo rows had simply been written again.
    QVERIFY(changed != first);
    QVERIFY2(server.restart(), qPrintable(server.error()));
    QCOMPARE(snapshot(server), changed);

    if (engine == Engine::Postgres) {
        // Unquoted names, folded to lower case, so that the program's mixed-case texts find them.
        QCOMPARE(count(server, QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = "
                                              "'pedidodecompraitens' AND column_name = 'codpedcompra'")),
                 1);
    }
}

void DatabaseTest::demoCompanyHasWhatTheProgramNeeds_data()
{
    QTest::addColumn<Engine>("engine");
    addEngineRows();
}

void DatabaseTest::demoCompanyHasWhatTheProgramNeeds()
{
    QFETCH(Engine, engine);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{.engine = engine});
    QCOMPARE(count(server, QStringLiteral("SELECT COUNT(*) FROM Config")), 1);
    QCOMPARE(count(server, QStringLiteral("SELECT COUNT(*) FROM Fornecedores")), 5);
    // The column holds the encoded password, so the expected value goes through CodificarSenha
    // too; plain DEMO is not what is compared.
    QCOMPARE(server.scalar(QStringLiteral("SELECT Senha FROM Fornecedores WHERE CnpjFor = '11222333000181'")).toString(),
             cotacao::CodificarSenha(QStringLiteral("DEMO")));
    // Inner joins drop a product whose CodFabr or CodDescPro has no matching row, so one broken
    // reference brings the count down to 39.
    QCOMPARE(count(server, QStringLiteral("SELECT COUNT(*) FROM Produtos P JOIN Fabricantes F ON F.CodFabr = P.CodFabr "
                                          "JOIN DescProd D ON D.CodDescPro = P.CodDescPro")),
             40);
    QVERIFY(count(server, QStringLiteral("SELECT COUNT(*) FROM Similares WHERE Cotar = 'S'")) >= 10);
    QCOMPARE(count(server, QStringLiteral("SELECT COUNT(DISTINCT CodPub) FROM ListaCompras")), 1);
    // Purchase orders with lines not to be quoted and with consecutive lines of one product.
    QCOMPARE(count(server, QStringLiteral("SELECT COUNT(DISTINCT CodPedCompra) FROM PedidodeCompraItens WHERE Cotar = 'N' "
                                          "AND CodPedCompra IN (1001, 1002)")),
             2);
    QCOMPARE(count(server, QStringLiteral("SELECT COUNT(DISTINCT A.CodPedCompra) FROM PedidodeCompraItens A JOIN "
                                          "PedidodeCompraItens B ON B.CodPedCompra = A.CodPedCompra AND B.Seq = A.Seq + 1 "
                                          "AND B.CodPro = A.CodPro")),
             2);
    // The demo supplier: three open quotations (one with its items stored), one closed with items.
    QCOMPARE(count(server, QStringLiteral("SELECT COUNT(*) FROM CotacaoFornecedor WHERE CodFor = 1 AND Status = 0")), 3);
    // The join leaves out quotations without stored items, so of the three open ones just one
    // remains, counted once whatever its number of items.
    QCOMPARE(
        count(server,
              QStringLiteral("SELECT COUNT(DISTINCT C.CodCotacao) FROM CotacaoFornecedor C JOIN "
                             "CotacaoFornecedorProd P ON P.CodCotacao = C.CodCotacao WHERE C.CodFor = 1 AND C.Status = 0")),
        1);
    QCOMPARE(
        count(server,
              QStringLiteral("SELECT COUNT(DISTINCT C.CodCotacao) FROM CotacaoFornecedor C JOIN "
                             "CotacaoFornecedorProd P ON P.CodCotacao = C.CodCotacao WHERE C.CodFor = 1 AND C.Status = 1")),
        1);
    // Other suppliers priced the same purchases.
    QVERIFY(
        count(server, QStringLiteral(
                          "SELECT COUNT(DISTINCT C.CodFor) FROM CotacaoFornecedor C JOIN CotacaoFornecedorProd P "
                          "ON P.CodCotacao = C.CodCotacao WHERE C.CodFor <> 1 AND C.CodPedCompra = 1001 AND P.Preco > 0"))
        >= 3);
}

void DatabaseTest::unusableDatabasesAreRefused_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<bool>("initDemo");
    QTest::addColumn<QString>("message");
    for (Engine engine : {Engine::Sqlite, Engine::Postgres}) {
        // Kept in a variable because constData() points into it and both rows below use it.
        const QByteArray e = engineName(engine);
        QTest::addRow("%s/empty, without --init-demo", e.constData())
            << engine << QStringList{} << false << QStringLiteral("não tem as tabelas");
        // Config is created by hand and left empty. The test can therefore count its rows
        // afterwards, and 0 shows that the refused start put no demo data in it.
        QTest::addRow("%s/part of the schema, with --init-demo", e.constData())
            << engine
            << QStringList{QStringLiteral("CREATE TABLE Config (CodEmpresa INTEGER PRIMARY KEY, Empresa VARCHAR(50))")}
            << true << QStringLiteral("parte das tabelas");
    }
}

void DatabaseTest::unusableDatabasesAreRefused()
{
    QFETCH(Engine, engine);
    QFETCH(QStringList, sql);
    QFETCH(bool, initDemo);
    QFETCH(QString, message);
    ServerFixture server;
    ServerFixture::Options options{.engine = engine};
    options.seed = ServerFixture::Seed::None;
    options.sql = sql;
    if (initDemo)
        options.arguments = {QStringLiteral("--init-demo")};
    // Checked before the start, because this test expects start to fail and a missing PostgreSQL
    // would make it fail for the wrong reason.
    if (engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    QVERIFY(!server.start(options));
    // A failed start alone could have many causes; the text in the log ties it to the expected
    // one.
    QVERIFY2(server.log().contains(message), qPrintable(server.log()));
    // Nothing was created.
    if (initDemo)
        QCOMPARE(count(server, QStringLiteral("SELECT COUNT(*) FROM Config")), 0);
}

void DatabaseTest::stopsCleanlyOnSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void DatabaseTest::stopsCleanlyOnSignals()
{
    QFETCH(int, signal);
    // Declared before the process so that it is destroyed after it: the directory is removed once
    // the server no longer runs.
    QTemporaryDir dir;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 lets the system pick a free port, which is then read from the log.
    process.start(ServerFixture::serverProgram(),
                  {QStringLiteral("--database"), dir.filePath(QStringLiteral("d.db")), QStringLiteral("--init-demo"),
                   QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QByteArray log;
    // The macro evaluates its expression again at each poll, so every pass appends the new output,
    // and log keeps it all for the searches below.
    QTRY_VERIFY_WITH_TIMEOUT((log += process.readAllStandardError()).contains("listening on"), 20000);
    const QByteArray line = log.mid(log.indexOf("listening on"));
    const quint16 port = quint16(line.mid(line.lastIndexOf(':', line.indexOf('\n')) + 1).split('\n').first().toUInt());
    RawClient idle(port); // a session waiting for its next request
    QVERIFY(idle.isConnected());
    // A connected socket may still be waiting to be accepted. The signal must come after the
    // session exists, or its end could not be checked.
    QTRY_VERIFY_WITH_TIMEOUT((log += process.readAllStandardError()).contains("session 1 started"), 20000);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    // Collects what the server wrote while stopping; the last check looks for those lines.
    log += process.readAllStandardError();
    // A process killed by the signal itself is reported as CrashExit, so this holds only if the
    // server handles the signal and exits by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // The client is still open here, so the waiting session was ended from the server's side.
    QVERIFY2(log.contains("session 1 ended") && log.contains("stopped"), log.constData());
}

void DatabaseTest::badCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database") << QStringList{} << QStringLiteral("--database");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--database"), QStringLiteral("x.db"),
                                                   QStringLiteral("--porta")}
                                    << QStringLiteral("Opção desconhecida");
    // 99999 does not fit in 16 bits: cut down to them it would be 34463, a valid port, so the
    // range has to be checked on the full number.
    QTest::newRow("bad port") << QStringList{QStringLiteral("--database"), QStringLiteral("x.db"),
                                             QStringLiteral("--listen"), QStringLiteral("127.0.0.1:99999")}
                              << QStringLiteral("porta de 0 a 65535");
    // The directory is missing as well as the file, so the database can't be created there either.
    QTest::newRow("missing file") << QStringList{QStringLiteral("--database"), QStringLiteral("/nonexistent/dir/x.db")}
                                  << QStringLiteral("Não foi possível abrir");
}

void DatabaseTest::badCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ServerRun run = runServer(arguments);
    // Exactly 1, the server's own refusal, and not just any failure.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DatabaseTest)
#include "test_database.moc"
