/*
 * Sends the server queries that would take too much memory, time or processor, and checks that
 * each is refused with a clear message while the server stays usable. Limits are set through
 * command line arguments or left at their defaults, and a query goes through refusalOf(), which
 * joins error code and message for comparison. The tests cover four sides: memory held for a
 * result, time a query may run, single steps too costly to start, and other clients' logins during
 * heavy queries.
 */
#include "ServerTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <thread>
#include <vector>

using namespace servertest;

namespace {

// Gives "code:message", so one comparison checks both that the server refused the query and why.
QString refusalOf(cotacao::remote::SocketConnection &connection, const QString &sql)
{
    QString message;
    const QString code = errorCodeOf([&] { consulta(connection, sql); }, &message);
    return code + QLatin1Char(':') + message;
}

// The pieces of a supplier's start: hello, login, the company read.
void connectAndRead(const ServerFixture &server)
{
    // A local connection, closed on return, so a call measures a whole new login. The supplier is
    // another one than connectTo's default, which the busy threads use.
    const auto connection = connectTo(server, QStringLiteral("45789123000191"), QStringLiteral("PAUL24"));
    consulta(*connection, QStringLiteral("Select Empresa From Config"));
}

constexpr int kMaxFrame = 16 * 1024 * 1024; // the reply's bound is three quarters of it

} // namespace

// The _data slots are written out one by one because the rows carry a query of their own, and some
// tests are for SQLite alone.
class QueryLimitsTest final : public QObject
{
    Q_OBJECT

private slots:
    void hugeResultsAreRefusedWithinTheServersMemory_data();
    void hugeResultsAreRefusedWithinTheServersMemory();
    void timeoutHoldsWhateverTheQuerySets_data();
    void timeoutHoldsWhateverTheQuerySets();
    void expensiveStepsAreRefusedAtOnce_data();
    void expensiveStepsAreRefusedAtOnce();
    void othersLogInWhileQueriesChurn_data();
    void othersLogInWhileQueriesChurn();
};

void QueryLimitsTest::hugeResultsAreRefusedWithinTheServersMemory_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("sql");
    // hex() gives two digits a byte, so a value has 90,000 characters and stays under the limit of
    // 100,000. The 3000 rows add up to 270 MB: the sum has to be refused, not a value.
    const char *sqlite[] = {
        "With Recursive r(n) As (Select 1 Union All Select n + 1 From r Where n < 3000) "
        "Select replace(hex(zeroblob(45000)), '0', 'x') From r",
    };
    // The ways a result can be too big: many large rows (1.5 GB), one value of 300 MB, a large
    // value between small ones, and ten million short rows.
    const char *postgres[] = {
        "Select repeat('x', 10000000) From generate_series(1, 150)",
        "Select repeat('x', 300000000)",
        "Select 1 As a, repeat('x', 100000000) As b, 2 As c",
        "Select g, repeat('x', 1000) From generate_series(1, 10000000) g",
    };
    for (const char *sql : sqlite)
        QTest::addRow("sqlite/%s", sql) << Engine::Sqlite << QString::fromUtf8(sql);
    for (const char *sql : postgres)
        QTest::addRow("postgres/%s", sql) << Engine::Postgres << QString::fromUtf8(sql);
}

void QueryLimitsTest::hugeResultsAreRefusedWithinTheServersMemory()
{
    QFETCH(Engine, engine);
    QFETCH(QString, sql);
    // A sanitizer build keeps freed memory in quarantine, which would count every row read:
    // a small one keeps the peak what the server holds (other builds ignore the variable).
    const bool sanitizerSet = qEnvironmentVariableIsSet("ASAN_OPTIONS");
    // qgetenv gives an empty value both for an unset and for an empty variable, so whether it was
    // set is kept apart for restoring it.
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "quarantine_size_mb=1");
    ServerFixture server;
    ServerFixture::Options options{engine};
    options.arguments = {QStringLiteral("--max-frame"), QString::number(kMaxFrame)};
    // Started by hand and not with SERVERTEST_START, since a skip or failure returns at once and
    // the variable has to be restored first. The server has taken its copy of the environment by
    // then.
    const bool started = server.start(options);
    if (sanitizerSet)
        qputenv("ASAN_OPTIONS", sanitizer);
    else
        qunsetenv("ASAN_OPTIONS");
    if (!started && engine == Engine::Postgres && !ServerFixture::postgresAvailable())
        QSKIP(qPrintable(ServerFixture::postgresSkipReason()));
    QVERIFY2(started, qPrintable(server.error()));
    const auto connection = connectTo(server);
    // A first query lets the server take the memory that login and an ordinary reply need, so the
    // growth measured below belongs to the huge query.
    consulta(*connection, QStringLiteral("Select Empresa From Config"));
    // VmHWM is the highest memory use so far and never falls, so a short peak inside the query is
    // seen even if the memory was given back.
    const qint64 before = memoryKb(server.processId(), "VmHWM");
    QVERIFY(before > 0);

    const QString refusal = refusalOf(*connection, sql);
    QVERIFY2(refusal.startsWith(QLatin1String("refused:")), qPrintable(refusal));
    QVERIFY2(refusal.contains(QLatin1String("dados demais")) || refusal.contains(QLatin1String("passaria de")),
             qPrintable(refusal));
    // The rows held, a row in libpq's buffer and the reply: a few times the frame, never the result.
    const qint64 grown = memoryKb(server.processId(), "VmHWM") - before;
    // 4 * 16 MiB / 1024 = 65,536 kB. The smallest result from PostgreSQL is 100 MB, about 97,656
    // kB, so holding it whole would go past the bound.
    QVERIFY2(grown < 4 * kMaxFrame / 1024, qPrintable(QStringLiteral("the server grew by %1 kB").arg(grown)));
    // The session goes on.
    QCOMPARE(consulta(*connection, QStringLiteral("Select Empresa From Config")).rows.size(), 1);
}

void QueryLimitsTest::timeoutHoldsWhateverTheQuerySets_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("sql");
    QTest::newRow("postgres/sleep") << Engine::Postgres << QStringLiteral("Select pg_sleep(20)");
    // ts_rewrite runs the text it's given as a query, and that query sets statement_timeout to 0.
    // The limit must therefore not depend on that setting alone.
    QTest::newRow("postgres/statement timeout lifted inside a text")
        << Engine::Postgres
        << QStringLiteral("Select ts_rewrite('a'::tsquery, 'select set_config(''statement_timeout'', ''0'', false)::text"
                          "::tsquery, ''a''::tsquery'), pg_sleep(20)");
    // 100,000 times 100,000 rows are ten billion to count, far more than two seconds allow.
    QTest::newRow("postgres/many rows") << Engine::Postgres
                                        << QStringLiteral("Select count(*) From generate_series(1, 100000) a, "
                                                          "generate_series(1, 100000) b");
    // Without a Where the recursion has no end, so the time limit is what stops it.
    QTest::newRow("sqlite/many steps")
        << Engine::Sqlite
        << QStringLiteral("With Recursive r(n) As (Select 1 Union All Select n + 1 From r) Select count(*) From r");
}

void QueryLimitsTest::timeoutHoldsWhateverTheQuerySets()
{
    QFETCH(Engine, engine);
    QFETCH(QString, sql);
    ServerFixture server;
    ServerFixture::Options options{engine};
    options.arguments = {QStringLiteral("--query-timeout"), QStringLiteral("2")};
    SERVERTEST_START(server, options);
    const auto connection = connectTo(server);
    QElapsedTimer clock;
    clock.start();
    const QString refusal = refusalOf(*connection, sql);
    QVERIFY2(refusal == QStringLiteral("refused:A consulta passou de 2 segundos e foi interrompida."), qPrintable(refusal));
    // Leaves a slow machine room above the 2 seconds, but stays below the 20 of pg_sleep: a query
    // that ran to its end fails here.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(consulta(*connection, QStringLiteral("Select Empresa From Config")).rows.size(), 1);
}

// Each query asks for something too large in few steps, where a check made between steps would
// come too late. They have to be refused for size or function name.
void QueryLimitsTest::expensiveStepsAreRefusedAtOnce_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("refusal");
    const QString length = QStringLiteral("passaria de 100.000 bytes");
    const QString printfRefused = QStringLiteral("a função printf não é permitida");
    // printf('%.*c', n, ...) loops n times in one step whatever the length limit says.
    QTest::newRow("six huge printf") << QStringLiteral(
        "Select printf('%.*c', 999999999, 'x'), printf('%.*c', 999999999, 'x'), printf('%.*c', 999999999, 'x'), "
        "printf('%.*c', 999999999, 'x'), printf('%.*c', 999999999, 'x'), printf('%.*c', 999999999, 'x')")
                                     << printfRefused;
    // Written in capitals, but refused under its lower case name: the check mustn't depend on
    // case.
    QTest::newRow("format") << QStringLiteral("Select FORMAT('%.*c', 999999999, 'x')")
                            << QStringLiteral("a função format não é permitida");
    QTest::newRow("randomblob loop") << QStringLiteral(
        "With Recursive r(n) As (Select 1 Union All Select n + 1 From r Where n < 1000) "
        "Select count(randomblob(999999999)) From r")
                                     << length;
    QTest::newRow("zeroblob") << QStringLiteral("Select length(zeroblob(500000000))") << length;
    // The hex text has 90,000 characters and is allowed. Ten letters for each digit would make it
    // 900,000, so the result of replace has to be checked too.
    QTest::newRow("growing replace") << QStringLiteral("Select length(replace(hex(zeroblob(45000)), '0', 'yyyyyyyyyy'))")
                                     << length;
    // A piece has just 1000 characters; 100,000 of them joined make 100 million. The growing total
    // is what has to be stopped.
    QTest::newRow("group_concat") << QStringLiteral(
        "With Recursive r(n) As (Select 1 Union All Select n + 1 From r Where n < 100000) "
        "Select length(group_concat(hex(zeroblob(500)))) From r")
                                  << length;
    // 2500 bytes give 5000 percent signs, above the limit of 1000 for a pattern though well under
    // the one for a text.
    QTest::newRow("long LIKE pattern") << QStringLiteral("Select 'a' Like replace(hex(zeroblob(2500)), '0', '%')")
                                       << QStringLiteral("padrão de LIKE ou GLOB passa de 1.000 bytes");
    QTest::newRow("long text") << QStringLiteral("Select 1 -- ") + QString(200000, QLatin1Char('x'))
                               << QStringLiteral("texto da consulta passa de 100.000 bytes");
}

void QueryLimitsTest::expensiveStepsAreRefusedAtOnce()
{
    QFETCH(QString, sql);
    QFETCH(QString, refusal);
    ServerFixture server;
    SERVERTEST_START(server, ServerFixture::Options{Engine::Sqlite});
    const auto connection = connectTo(server);
    QElapsedTimer clock;
    clock.start();
    const QString got = refusalOf(*connection, sql);
    QVERIFY2(got.startsWith(QLatin1String("refused:Comando recusado")) && got.contains(refusal), qPrintable(got));
    // Well within the default timeout of 30 s: no step ran long.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

// The values are at or just under 100,000 bytes (49,000 bytes in hex are 98,000), so no size check
// stops them, and the endless recursion makes them over and over until the timeout.
void QueryLimitsTest::othersLogInWhileQueriesChurn_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("randomblob at the limit") << QStringLiteral(
        "With Recursive r(n) As (Select 1 Union All Select n + 1 From r) Select count(randomblob(100000)) From r");
    QTest::newRow("zeroblob at the limit") << QStringLiteral(
        "With Recursive r(n) As (Select 1 Union All Select n + 1 From r) Select count(hex(zeroblob(49000))) From r");
}

void QueryLimitsTest::othersLogInWhileQueriesChurn()
{
    QFETCH(QString, sql);
    ServerFixture server;
    ServerFixture::Options options{Engine::Sqlite};
    options.arguments = {QStringLiteral("--query-timeout"), QStringLiteral("8")};
    SERVERTEST_START(server, options);
    std::vector<std::thread> churners;
    // Sized before the threads start: each writes its own element, and the list never has to grow
    // while they run.
    QStringList refusals(3);
    for (int i = 0; i < 3; ++i)
        churners.emplace_back([&, i] {
            const auto connection = connectTo(server);
            refusals[i] = refusalOf(*connection, sql);
        });
    // Gives the three queries time to get going. This second and three logins of at most 2 seconds
    // make 7, less than the 8 of the timeout, so the server is still busy at the last login.
    QTest::qWait(1000);
    for (int attempt = 0; attempt < 3; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        connectAndRead(server);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QStringLiteral("login and read took %1 ms").arg(clock.elapsed())));
    }
    // The threads write the refusals, so they must have ended before the list is read.
    for (std::thread &churner : churners)
        churner.join();
    // The timeout message shows that each query really kept the server busy up to its limit and
    // wasn't refused early, which would have made the login times meaningless.
    for (const QString &refusal : refusals)
        QCOMPARE(refusal, QStringLiteral("refused:A consulta passou de 8 segundos e foi interrompida."));
}

QTEST_GUILESS_MAIN(QueryLimitsTest)
#include "test_query_limits.moc"
