// What TLS costs the program and the server on loopback, SQLite: a connection's connect,
// handshake, hello and login, and one posted row (a single-row modify until its durable
// acknowledgement). With --posted-row it prints only the posted row's median, in microseconds,
// for bench/tls_overhead.sh, which runs this program from the plain-TCP benchmark build too.
#include "BenchSupport.h"
#include "PostedRowSupport.h"
#include "ServerFixture.h"
#include "data/Error.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using cotacao::testsupport::ServerFixture;

namespace {

constexpr int kRows = 200;
constexpr int kRounds = 7;
constexpr int kPostsPerRound = 200;
constexpr int kConnections = 60;

// Mean microseconds of one posted row over a round of posts.
double postedRow(cotacao::remote::RemoteProvider &provider, int round)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kPostsPerRound; ++i) {
        const int n = round * kPostsPerRound + i;
        const cotacao::data::Change change = cotacao::bench::priceChange(1 + n % kRows, n + 0.5);
        if (provider.applyUpdates(QStringLiteral("dspCotacaoFornecedorProd"), {}, {change}, 0).errorCount != 0)
            qFatal("apply refused");
    }
    return double(clock.nsecsElapsed()) / 1000.0 / kPostsPerRound;
}

double postedRowMedian(const ServerFixture &server)
{
    const auto connection = cotacao::bench::loggedIn(server);
    cotacao::remote::RemoteProvider provider(connection.get());
    postedRow(provider, 0); // warm
    std::vector<double> rounds;
    for (int round = 1; round <= kRounds; ++round)
        rounds.push_back(postedRow(provider, round));
    return cotacao::bench::median(rounds);
}

// Milliseconds from nothing to a logged-in session, each connection closed before the next.
std::vector<double> loginTimes(const ServerFixture &server)
{
    cotacao::bench::loggedIn(server); // the program's TLS settings are made once, before its first connection
    std::vector<double> times;
    for (int i = 0; i < kConnections; ++i) {
        QElapsedTimer clock;
        clock.start();
        const auto connection = cotacao::bench::loggedIn(server);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    cotacao::bench::useBuildBinDir(app);
    const bool postedRowOnly = app.arguments().contains(QStringLiteral("--posted-row"));
    ServerFixture server;
    ServerFixture::Options options;
    options.sql = cotacao::bench::postedRowSeed(kRows);
    if (!server.start(options))
        qFatal("%s", qPrintable(server.error()));
    try {
        if (postedRowOnly) {
            std::printf("%.6g\n", postedRowMedian(server));
            return 0;
        }
        std::vector<double> logins = loginTimes(server);
        std::sort(logins.begin(), logins.end());
        std::printf("FIGURE {\"name\": \"tls: connect + handshake + login (loopback)\", \"value\": %.4g, \"unit\": "
                    "\"ms\", \"anchor\": null, \"anchor_value\": null, \"anchor_unit\": \"ms\", \"target\": 5, "
                    "\"higher_is_better\": false, \"spread\": [%.4g, %.4g]}\n",
                    cotacao::bench::median(logins), logins.front(), logins.back());
        std::printf("FIGURE {\"name\": \"tls: one posted row over TLS (SQLite, durable)\", \"value\": %.4g, \"unit\": "
                    "\"us\", \"anchor\": null, \"anchor_value\": null, \"anchor_unit\": \"us\", \"target\": null, "
                    "\"higher_is_better\": false}\n",
                    postedRowMedian(server));
    } catch (const cotacao::Error &error) {
        qFatal("%s", qPrintable(error.message()));
    }
    return 0;
}
