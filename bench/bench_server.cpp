// The purchasing server's speed on SQLite: one posted row (a single-row modify sent by the
// program's connection until its durable acknowledgement) and 50 sessions posting at once,
// each beside pgbench running the same UPDATE on a PostgreSQL server started here.
#include "BenchSupport.h"
#include "PostedRowSupport.h"
#include "ServerFixture.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"
#include "server/DemoData.h"
#include "server/PgConnection.h"
#include "server/SqliteConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using cotacao::testsupport::ServerFixture;

namespace {

constexpr int kRows = 2000;
constexpr int kRounds = 7; // interleaved rounds; the medians are reported
constexpr int kPostsPerRound = 100;
constexpr int kSessions = 50;
constexpr int kThroughputSeconds = 10;

QString sourceDir()
{
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath(QStringLiteral(".."));
}

const char *kUpdate = "UPDATE CotacaoFornecedorProd SET Preco = :preco WHERE CodCotacao = 9900 AND CodPro = :codpro;\n";

void figure(const char *name, double value, const char *unit, const char *anchor, std::optional<double> anchorValue,
            std::optional<double> target, bool higherIsBetter)
{
    const QByteArray anchorText = anchor ? QByteArray("\"") + anchor + "\"" : QByteArray("null");
    const QByteArray anchorNumber = anchorValue ? QByteArray::number(*anchorValue, 'g', 6) : QByteArray("null");
    const QByteArray targetText = target ? QByteArray::number(*target) : QByteArray("null");
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"anchor\": %s, \"anchor_value\": %s, "
                "\"anchor_unit\": \"%s\", \"target\": %s, \"higher_is_better\": %s}\n",
                name, value, unit, anchorText.constData(), anchorNumber.constData(), unit, targetText.constData(),
                higherIsBetter ? "true" : "false");
    std::fflush(stdout);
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

using cotacao::bench::median;

// Applies per second from 50 sessions posting single-row modifies for the whole time.
double sessionsThroughput(const ServerFixture &server)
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
    QThread::sleep(kThroughputSeconds);
    const long done = applies.load() - before;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    stop = true;
    for (std::thread &t : threads)
        t.join();
    if (failures)
        std::fprintf(stderr, "%d failed applies\n", failures.load());
    return double(done) / seconds;
}

// Mean microseconds of one loopback TCP round trip of a small message.
double loopbackRoundTrip()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    constexpr int rounds = 2000;
    char buffer[64] = {};
    std::thread echo([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        const int on = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char in[64];
        for (int i = 0; i < rounds; ++i) {
            if (::recv(peer, in, sizeof in, MSG_WAITALL) <= 0)
                break;
            ::send(peer, in, sizeof in, 0);
        }
        ::close(peer);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i) {
        ::send(client, buffer, sizeof buffer, 0);
        ::recv(client, buffer, sizeof buffer, MSG_WAITALL);
    }
    const double micros = double(clock.nsecsElapsed()) / 1000.0 / rounds;
    ::close(client);
    echo.join();
    ::close(listener);
    return micros;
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

// A PostgreSQL server of the benchmark's own, with the demo database and the same quotation.
class PgAnchor final
{
public:
    explicit PgAnchor(const QString &folder)
        : m_state(folder + QStringLiteral("/pg.state"))
        , m_script(folder + QStringLiteral("/update.sql"))
    {
        QProcess start;
        start.start(sourceDir() + QStringLiteral("/scripts/pg-test-server"), {QStringLiteral("start"), m_state});
        start.waitForFinished(120000);
        const QString out = QString::fromUtf8(start.readAllStandardOutput());
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("COTACAO_TEST_PG_URL=(\\S+)")).match(out);
        if (!match.hasMatch())
            throw cotacao::Error(QStringLiteral("PostgreSQL did not start: ")
                                 + QString::fromUtf8(start.readAllStandardError()));
        const QUrl admin(match.captured(1));
        m_host = admin.host();
        m_port = admin.port();
        {
            cotacao::server::PgConnection connection(admin.toString());
            connection.executeScript(QStringLiteral("CREATE DATABASE bench"));
        }
        QUrl url = admin;
        url.setPath(QStringLiteral("/bench"));
        cotacao::server::PgConnection db(url.toString());
        cotacao::server::initDemoDatabase(db);
        for (const QString &sql : cotacao::bench::postedRowSeed(kRows))
            db.executeScript(sql);
        db.executeScript(QStringLiteral("VACUUM ANALYZE"));
        QFile script(m_script);
        script.open(QIODevice::WriteOnly);
        script.write(QByteArray("\\set codpro random(1, ") + QByteArray::number(kRows)
                     + ")\n\\set preco random(1, 100000)\n" + kUpdate);
    }

    ~PgAnchor()
    {
        QProcess::execute(sourceDir() + QStringLiteral("/scripts/pg-test-server"), {QStringLiteral("stop"), m_state});
    }

    // pgbench's output: the latency average (ms) and the tps.
    QString run(int clients, int threads, int seconds)
    {
        QProcess pgbench;
        pgbench.start(QStringLiteral("pgbench"),
                      {QStringLiteral("-n"), QStringLiteral("-h"), m_host, QStringLiteral("-p"), QString::number(m_port),
                       QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-c"), QString::number(clients),
                       QStringLiteral("-j"), QString::number(threads), QStringLiteral("-M"), QStringLiteral("prepared"),
                       QStringLiteral("-f"), m_script, QStringLiteral("-T"), QString::number(seconds),
                       QStringLiteral("bench")});
        pgbench.waitForFinished(120000);
        return QString::fromUtf8(pgbench.readAllStandardOutput() + pgbench.readAllStandardError());
    }

private:
    QString m_state;
    QString m_script;
    QString m_host;
    int m_port = 0;
};

double captured(const QString &text, const char *pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(QLatin1String(pattern)).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    cotacao::bench::useBuildBinDir(app);
    try {
        QTemporaryDir folder;
        ServerFixture server;
        ServerFixture::Options options;
        options.sql = cotacao::bench::postedRowSeed(kRows);
        // The sessions are all the demo supplier's, logging in at once from one address, beside
        // the connections of the single-row figures.
        options.arguments = {QStringLiteral("--max-sessions-per-supplier"), QString::number(kSessions + 8),
                             QStringLiteral("--max-pending-per-address"), QString::number(kSessions)};
        if (!server.start(options))
            throw cotacao::Error(server.error());

        // The posted row and its floor measured in turns, so that both see the same disk.
        cotacao::server::SqliteConnection floorDb(folder.path() + QStringLiteral("/floor.db"),
                                                  cotacao::server::SqliteConnection::Mode::ReadWriteCreate);
        floorDb.executeScript(
            QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                           "CREATE TABLE t (k INTEGER PRIMARY KEY, v DOUBLE); INSERT INTO t VALUES (1, 0)"));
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
        std::vector<double> latencies;
        std::vector<double> floors;
        for (int round = 1; round <= kRounds; ++round) {
            latencies.push_back(postedRowLatency(provider, round));
            floors.push_back(loopbackRoundTrip() + durableSqliteCommit(floorDb));
        }
        const double latency = median(latencies);
        const double floor = median(floors);
        const double throughput = sessionsThroughput(server);
        server.stop();

        PgAnchor pg(folder.path());
        const QString single = pg.run(1, 1, 5);
        const QString many = pg.run(kSessions, 8, kThroughputSeconds);
        const double pgLatency = captured(single, "latency average = ([0-9.]+) ms") * 1000.0;
        const double pgRate = captured(many, "tps = ([0-9.]+)");
        std::fprintf(stderr, "pgbench -c 1:\n%s\npgbench -c 50:\n%s\n", qPrintable(single), qPrintable(many));

        figure("server: one posted row (SQLite, durable)", latency, "us", "pgbench -c 1 -M prepared, same UPDATE",
               pgLatency, 1.0, false);
        figure("server: floor of one posted row (loopback round trip + durable SQLite commit)", floor, "us",
               "server: one posted row (SQLite, durable)", latency, std::nullopt, false);
        figure("server: 50 sessions posting single-row modifies (SQLite, durable)", throughput, "applies/s",
               "pgbench -c 50 -j 8 -M prepared, same UPDATE", pgRate, 1.0, true);
        return 0;
    } catch (const cotacao::Error &error) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(error.message()));
        return 1;
    }
}
