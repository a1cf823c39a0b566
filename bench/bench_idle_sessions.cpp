// What idle logged-in sessions cost the server: 1,000 of them (the bounds raised for the
// benchmark), spread over suppliers at most the per-supplier bound each, every one having read
// its own records once, then left waiting (past the few seconds after which a waiting session
// closes its SQLite connection). Printed: the server's resident memory grown from one
// session to all of them, and its thread count, median of the rounds with their spread.
//
// COTACAO_IDLE_SESSIONS and COTACAO_IDLE_ROUNDS change the counts while developing.

#include "BenchSupport.h"
#include "ProcessStatus.h"
#include "RawClient.h"
#include "ServerFixture.h"
#include "data/Senha.h"
#include "protocol/Contract.h"
#include "protocol/Messages.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace cotacao;
using testsupport::RawClient;
using testsupport::ServerFixture;

namespace {

constexpr int kPerSupplier = 8; // the server's default bound of sessions per supplier
constexpr int kFirstCodFor = 5001;
constexpr unsigned long kSettleMs = 6000;

QString cnpjOf(int supplier)
{
    return QStringLiteral("8%1").arg(supplier, 13, 10, QLatin1Char('0'));
}

QString senhaOf(int supplier)
{
    return QStringLiteral("I%1").arg(supplier, 4, 10, QLatin1Char('0'));
}

QStringList suppliersSeed(int suppliers)
{
    QStringList rows;
    for (int s = 0; s < suppliers; ++s)
        rows.append(QStringLiteral("(%1, 'Fornecedor ocioso %2', '%3', '%4')")
                        .arg(kFirstCodFor + s)
                        .arg(s)
                        .arg(cnpjOf(s), CodificarSenha(senhaOf(s))));
    return {QStringLiteral("INSERT INTO Fornecedores (CodFor, NomeFor, CnpjFor, Senha) VALUES ") + rows.join(u',')};
}

// Logs in and reads the supplier's own row, as the program does when it opens.
bool openSession(RawClient &client, int supplier)
{
    const QCborMap login = client.login(client.hello(), cnpjOf(supplier), senhaOf(supplier));
    if (!login.value(QStringLiteral("ok")).toBool())
        return false;
    protocol::GetRecordsRequest request;
    request.provider = QString::fromLatin1(protocol::kDspConsultas);
    request.commandText = QStringLiteral("Select NomeFor From Fornecedores");
    return client.call(protocol::encode(request)).value(QStringLiteral("ok")).toBool();
}

struct Round
{
    double grownMiB = 0;
    double threads = 0;
};

std::optional<Round> runRound(int sessions)
{
    const int suppliers = (sessions + kPerSupplier - 1) / kPerSupplier;
    ServerFixture server;
    ServerFixture::Options options;
    options.sql = suppliersSeed(suppliers);
    options.arguments = {QStringLiteral("--max-sessions"), QString::number(sessions + 10)};
    if (!server.start(options)) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.error()));
        return std::nullopt;
    }
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.push_back(std::make_unique<RawClient>(server.port()));
    if (!openSession(*clients.back(), 0))
        return std::nullopt;
    const qint64 before = testsupport::memoryKb(server.processId(), "VmRSS");
    for (int i = 1; i < sessions; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.port()));
        if (!openSession(*clients.back(), i / kPerSupplier)) {
            std::fprintf(stderr, "session %d did not open\n", i);
            return std::nullopt;
        }
    }
    // Past the time after which a waiting session lets go of its database connection.
    QThread::msleep(kSettleMs);
    Round round;
    round.grownMiB = (testsupport::memoryKb(server.processId(), "VmRSS") - before) / 1024.0;
    round.threads = double(testsupport::statusNumber(server.processId(), "Threads"));
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::useBuildBinDir(app);
    const int sessions = bench::envInt("COTACAO_IDLE_SESSIONS", 1000);
    const int rounds = bench::envInt("COTACAO_IDLE_ROUNDS", 5);
    std::vector<double> grown;
    std::vector<double> threads;
    for (int r = 0; r < rounds; ++r) {
        const std::optional<Round> round = runRound(sessions);
        if (!round)
            return 1;
        std::printf("round %d: %.1f MiB, %.0f threads\n", r + 1, round->grownMiB, round->threads);
        grown.push_back(round->grownMiB);
        threads.push_back(round->threads);
    }
    const auto [least, most] = std::minmax_element(grown.begin(), grown.end());
    std::printf("%d idle sessions: %.1f MiB (%.1f .. %.1f over %d rounds), %.0f threads\n", sessions, bench::median(grown),
                *least, *most, rounds, bench::median(threads));
    const QString name = QStringLiteral("%1 idle logged-in sessions: ").arg(sessions);
    bench::printFigure(name + QStringLiteral("server memory grown (VmRSS)"), bench::median(grown), "MiB",
                       "the bound for them", 50, 1.0);
    bench::printFigure(name + QStringLiteral("server threads (Threads)"), bench::median(threads), "threads",
                       "one thread a session", sessions, 0.05);
    return 0;
}
