// The purchasing server's speed on SQLite: one posted row (a single-row modify sent by the
// program's connection until its durable acknowledgement) and 50 sessions posting at once,
// each beside pgbench running the same UPDATE on a PostgreSQL server started here, and the
// writer's own CPU time per apply, as the server logs it on stopping.
#include "BenchSupport.h"
#include "PostedRowSupport.h"
#include "ServerBenchSupport.h"
#include "ServerFixture.h"
#include "TlsRoundTrip.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"
#include "server/SqliteConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using cotacao::bench::OwnPostgres;
using cotacao::bench::printFigure;
using cotacao::bench::Rounds;
using cotacao::testsupport::ServerFixture;

namespace {

constexpr int kRows = 2000;
constexpr int kRounds = 7; // interleaved rounds; the medians are reported
constexpr int kPostsPerRound = 100;
constexpr int kSessions = 50;
constexpr int kThroughputRounds = 3; // each of the server's beside one of pgbench's
constexpr int kThroughputSeconds = 5;
constexpr int kTlsRoundTrips = 2000; // per round of the floor

// The anchor's UPDATE, the same as the server's for one posted price.
QByteArray pgbenchScript()
{
    return QByteArray("\\set codpro random(1, ") + QByteArray::number(kRows)
         + ")\n\\set preco random(1, 100000)\n"
           "UPDATE CotacaoFornecedorProd SET Preco = :preco WHERE CodCotacao = 9900 AND CodPro = :codpro;\n";
}

// Mean microseconds of one single-row modify, applied as the program applies a posted row.
double postedRowLatency(cotacao::remote::RemoteProvider &provider, int round)
{
    const QString items = QStringLiteral("dspCotacaoFornecedorProd");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kPostsPerRound; ++i) {
        const int n = round * kPostsPerRound + i;
        const cotacao::data::ApplyResult result = provider.applyUpdates(
            items, {}, {cotacao::bench::priceChange(1 + n % kRows, n + 0.5)}, 0);
        if (result.errorCount != 0)
            throw cotacao::Error(QStringLiteral("apply refused: ") + result.results.first().message);
    }
    return double(clock.nsecsElapsed()) / 1000.0 / kPostsPerRound;
}

// Applies per second from 50 sessions posting single-row modifies for the whole time.
double sessionsThroughput(const ServerFixture &server, int seconds)
{
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<long> applies{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSessions; ++s)
        threads.emplace_back([&, s] {
            try {
                const auto connection = cotacao::bench::loggedIn(server);
                cotacao::remote::RemoteProvider provider(connection.get());
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; !stop; ++i) {
                    const int codPro = 1 + (s * 40 + i % 40) % kRows;
                    if (provider
                            .applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {},
                                          {cotacao::bench::priceChange(codPro, i)}, 0)
                            .errorCount)
                        ++failures;
                    else
                        ++applies;
                }
            } catch (const cotacao::Error &error) {
                std::fprintf(stderr, "session %d: %s\n", s, qPrintable(error.message()));
                ++failures;
            }
        });
    QThread::msleep(1500); // every session connected
    const long before = applies.load();
    QElapsedTimer clock;
    clock.start();
    go = true;
    QThread::sleep(seconds);
    const long done = applies.load() - before;
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    stop = true;
    for (std::thread &t : threads)
        t.join();
    if (failures)
        std::fprintf(stderr, "%d failed applies\n", failures.load());
    return double(done) / elapsed;
}

// Mean microseconds of one durable single-row UPDATE commit on SQLite (WAL, synchronous=FULL).
double durableSqliteCommit(cotacao::server::SqliteConnection &db)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kPostsPerRound; ++i)
        db.execute(QStringLiteral("UPDATE t SET v = $1 WHERE k = 1"), {double(i)});
    return double(clock.nsecsElapsed()) / 1000.0 / kPostsPerRound;
}

// The writer's own CPU time per apply over the server's life, from the line it logs on stopping.
double writerCpuPerApply(const ServerFixture &server)
{
    cotacao::bench::printWriterLines(server.log());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("([0-9.]+) us of CPU per apply")).match(server.log());
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

// The server for one part of the run: the sessions are all the demo supplier's, logging in at
// once from one address.
void startServer(ServerFixture &server)
{
    ServerFixture::Options options;
    options.sql = cotacao::bench::postedRowSeed(kRows);
    options.arguments = {QStringLiteral("--max-sessions-per-supplier"), QString::number(kSessions + 8),
                         QStringLiteral("--max-pending-per-address"), QString::number(kSessions)};
    if (!server.start(options))
        throw cotacao::Error(server.error());
}

void stopServer(ServerFixture &server)
{
    if (!server.stop())
        throw cotacao::Error(QStringLiteral("the server did not stop cleanly:\n") + server.log().right(4000));
}

struct PostedRow
{
    Rounds latency;
    Rounds floor;
    Rounds writerCpu;
};

// The posted row and its floor measured in turns, so that both see the same disk.
PostedRow measurePostedRow(const QString &folder)
{
    ServerFixture server;
    startServer(server);
    cotacao::server::SqliteConnection floorDb(folder + QStringLiteral("/floor.db"),
                                              cotacao::server::SqliteConnection::Mode::ReadWriteCreate);
    floorDb.executeScript(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                                         "CREATE TABLE t (k INTEGER PRIMARY KEY, v DOUBLE); INSERT INTO t VALUES (1, 0)"));
    // The transport's part of the floor: the server's own certificate and TLS settings.
    const QString certificate = server.tlsDirectory() + QStringLiteral("/certificado.pem");
    const QString key = server.tlsDirectory() + QStringLiteral("/chave.pem");
    PostedRow figures;
    {
        const auto connection = cotacao::bench::loggedIn(server);
        cotacao::remote::RemoteProvider provider(connection.get());
        // Warm-up. The server's WAL starts over in place after its first checkpoint (1000
        // frames, about 300 posts of 3 pages each); the floor's database gets there too (SQLite
        // checkpoints it after 1000 frames, one per commit), so that neither measures a WAL that
        // grows with every commit.
        for (int i = 0; i < 4; ++i)
            postedRowLatency(provider, 0);
        for (int i = 0; i < 1100 / kPostsPerRound; ++i)
            durableSqliteCommit(floorDb);
        for (int round = 1; round <= kRounds; ++round) {
            figures.latency.add(postedRowLatency(provider, round));
            figures.floor.add(cotacao::bench::tlsLoopbackRoundTrip(certificate, key, kTlsRoundTrips)
                              + durableSqliteCommit(floorDb));
        }
    }
    stopServer(server);
    figures.writerCpu.add(writerCpuPerApply(server));
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    cotacao::bench::useBuildBinDir(app);
    try {
        QTemporaryDir folder;
        const PostedRow posted = measurePostedRow(folder.path());

        OwnPostgres pg;
        pg.createDemoDatabase(QStringLiteral("bench"), cotacao::bench::postedRowSeed(kRows));
        // The server's sessions and pgbench's clients in turns, each round on the same disk.
        Rounds throughput;
        Rounds pgRate;
        Rounds pgLatency;
        Rounds writerCpu;
        ServerFixture server;
        startServer(server);
        for (int round = 0; round < kThroughputRounds; ++round) {
            throughput.add(sessionsThroughput(server, kThroughputSeconds));
            const OwnPostgres::PgBench many = pg.pgbench(QStringLiteral("bench"), pgbenchScript(), kSessions, 8,
                                                         kThroughputSeconds, false);
            pgRate.add(many.tps);
            const OwnPostgres::PgBench single = pg.pgbench(QStringLiteral("bench"), pgbenchScript(), 1, 1, 3, false);
            pgLatency.add(single.latencyAverageUs);
            if (round == 0)
                std::fprintf(stderr, "pgbench -c 1:\n%s\npgbench -c 50:\n%s\n", qPrintable(single.output),
                             qPrintable(many.output));
        }
        stopServer(server);
        writerCpu.add(writerCpuPerApply(server));

        const QString posts = QStringLiteral("server: one posted row (SQLite, durable)");
        printFigure({posts, QStringLiteral("us"), posted.latency, QStringLiteral("pgbench -c 1 -M prepared, same UPDATE"),
                     pgLatency, 1.0, false});
        printFigure({QStringLiteral("server: floor of one posted row (TLS round trip on loopback + durable SQLite commit)"),
                     QStringLiteral("us"), posted.floor, posts, posted.latency, std::nullopt, false});
        printFigure({QStringLiteral("server: writer CPU per apply, one posted row at a time"),
                     QStringLiteral("us"),
                     posted.writerCpu,
                     {},
                     {},
                     std::nullopt,
                     false});
        printFigure({QStringLiteral("server: 50 sessions posting single-row modifies (SQLite, durable)"),
                     QStringLiteral("applies/s"), throughput, QStringLiteral("pgbench -c 50 -j 8 -M prepared, same UPDATE"),
                     pgRate, 1.5, true});
        printFigure({QStringLiteral("server: writer CPU per apply, 50 sessions"),
                     QStringLiteral("us"),
                     writerCpu,
                     {},
                     {},
                     std::nullopt,
                     false});
        return 0;
    } catch (const cotacao::Error &error) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(error.message()));
        return 1;
    }
}
