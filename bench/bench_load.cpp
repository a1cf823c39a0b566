// The purchasing server under load: 200 suppliers at once, each logged in on a connection of its
// own with its own quotation open, posting item rows at random (the program's item dataset,
// applied at once) mixed with offer inserts and placement queries, for 60 s, on SQLite and on
// PostgreSQL (a server started here). Afterwards every acknowledged change is looked up in the
// database: none may be missing, and no call may have failed. Applies and placement queries are
// reported apart; the apply latency's p99 stands beside that of pgbench -c 200 running the same
// UPDATE on the same PostgreSQL server, from its per-transaction log. Each figure is the median
// of the rounds, with their spread.
//
// COTACAO_LOAD_SECONDS, COTACAO_LOAD_SESSIONS and COTACAO_LOAD_ROUNDS shorten a run while
// developing.

#include "BenchSupport.h"
#include "ServerBenchSupport.h"
#include "ServerFixture.h"
#include "app/datasets/QuotationDataSets.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "data/Senha.h"
#include "protocol/Contract.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <semaphore>
#include <thread>
#include <vector>

using namespace cotacao;
using bench::OwnPostgres;
using bench::percentile;
using bench::printFigure;
using bench::Rounds;
using testsupport::ServerFixture;

namespace {

constexpr int kPedido = 5000; // the purchase order every load quotation answers
constexpr int kFirstCodFor = 1001;
constexpr int kFirstCotacao = 20001;
constexpr int kFirstProduct = 101; // the demo products 101..140
constexpr int kProducts = 40;
// Shares of the operations: posted prices, offer inserts, and the rest placement queries (each
// reads the prices of all the load quotations).
constexpr int kPostPercent = 90;
constexpr int kOfferPercent = 8;
constexpr int kPgBenchSeconds = 20;

QString cnpjOf(int session)
{
    return QStringLiteral("9%1").arg(session, 13, 10, QLatin1Char('0'));
}

QString senhaOf(int session)
{
    return QStringLiteral("L%1").arg(session, 3, 10, QLatin1Char('0'));
}

// Suppliers, their open quotations and items, written straight into the database before the
// server starts. The transformed passwords are letters and punctuation without quotes.
QStringList loadSeed(int sessions)
{
    QStringList sql;
    QStringList orderItems;
    for (int p = 0; p < kProducts; ++p)
        orderItems.append(QStringLiteral("(%1, %2, %3, 10, 'S')").arg(kPedido).arg(p + 1).arg(kFirstProduct + p));
    sql << QStringLiteral("INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES (%1, 1, 'Carga')")
               .arg(kPedido)
        << QStringLiteral("INSERT INTO PedidodeCompraItens (CodPedCompra, Seq, CodPro, Qtde, Cotar) VALUES ")
               + orderItems.join(QLatin1Char(','));
    QStringList suppliers;
    QStringList quotations;
    QStringList items;
    for (int s = 0; s < sessions; ++s) {
        suppliers.append(QStringLiteral("(%1, 'Fornecedor de carga %2', '%3', '%4')")
                             .arg(kFirstCodFor + s)
                             .arg(s)
                             .arg(cnpjOf(s), CodificarSenha(senhaOf(s))));
        quotations.append(
            QStringLiteral("(%1, %2, 1, %3, NULL, 0)").arg(kFirstCotacao + s).arg(kFirstCodFor + s).arg(kPedido));
        for (int p = 0; p < kProducts; ++p)
            items.append(QStringLiteral("(%1, %2, 10, 0)").arg(kFirstCotacao + s).arg(kFirstProduct + p));
    }
    sql << QStringLiteral("INSERT INTO Fornecedores (CodFor, NomeFor, CnpjFor, Senha) VALUES ")
               + suppliers.join(QLatin1Char(','))
        << QStringLiteral(
               "INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status) VALUES ")
               + quotations.join(QLatin1Char(','))
        << QStringLiteral("INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco) VALUES ")
               + items.join(QLatin1Char(','));
    return sql;
}

// What one session did, and what the server acknowledged to it.
struct SessionLog
{
    std::vector<float> latenciesUs;      // one per acknowledged apply
    std::vector<float> queryLatenciesUs; // one per placement query answered
    int errors = 0;
    QString firstError;
    std::map<int, double> acknowledgedPrices;            // product -> last acknowledged price
    std::map<int, bool> inDoubt;                         // a later apply of the product failed
    std::vector<std::pair<int, int>> acknowledgedOffers; // product, offer number
};

class LoadSession final
{
public:
    LoadSession(int index, const QString &endereco)
        : m_index(index)
        , m_random(std::uint32_t(index) * 7919u + 17u)
    {
        m_connection.setEndereco(endereco);
        m_connection.setCredentials(cnpjOf(index), senhaOf(index));
        m_connection.setConnectTimeout(60000);
        m_connection.setCallTimeout(120000);
        app::datasets::defineCotacao(m_items, &m_provider);
        app::datasets::defineCotacaoOferta(m_offers, &m_provider);
        app::datasets::defineClassificacao(m_ranking, &m_provider);
    }

    // Logs in and opens the quotation, as the program does when the supplier opens it.
    void open()
    {
        m_connection.open();
        const int codCotacao = kFirstCotacao + m_index;
        m_items.setParam(QStringLiteral("CodCotacao"), codCotacao);
        m_items.open();
        m_offers.setParam(QStringLiteral("CodCotacao"), codCotacao);
        m_offers.open();
        m_ranking.setCommandText(protocol::placementQuery(QString::number(kPedido)));
        m_opened = true;
    }
    bool isOpen() const { return m_opened; }

    void step()
    {
        const int roll = int(m_random() % 100);
        try {
            if (roll < kPostPercent)
                postPrice();
            else if (roll < kPostPercent + kOfferPercent)
                postOffer();
            else
                placement();
        } catch (const Error &error) {
            fail(error.message());
        }
    }

    const SessionLog &log() const { return m_log; }
    // Counts the failure and leaves the session able to go on: nothing waits in its change logs.
    void fail(const QString &message)
    {
        if (m_log.errors++ == 0)
            m_log.firstError = message;
        try {
            if (m_items.isActive()) {
                m_items.cancel();
                m_items.cancelUpdates();
            }
            if (m_offers.isActive()) {
                m_offers.cancel();
                m_offers.cancelUpdates();
            }
            if (m_opened && !m_connection.isConnected())
                m_connection.open();
        } catch (const Error &) {
        }
    }

private:
    template<typename Post>
    bool timedApply(data::ClientDataSet &dataSet, Post &&post)
    {
        post();
        QElapsedTimer clock;
        clock.start();
        const int refused = dataSet.applyUpdates(0);
        if (refused != 0) {
            fail(QStringLiteral("apply refused"));
            return false;
        }
        m_log.latenciesUs.push_back(float(clock.nsecsElapsed() / 1000.0));
        return true;
    }

    void postPrice()
    {
        const int codPro = kFirstProduct + int(m_random() % kProducts);
        const double preco = double(1 + m_random() % 100000) / 100.0;
        m_log.inDoubt[codPro] = true;
        if (timedApply(m_items, [&] {
                if (!m_items.locate(QStringLiteral("CODPRO"), codPro))
                    throw Error(QStringLiteral("item %1 missing").arg(codPro));
                m_items.edit();
                m_items.setValue(QStringLiteral("PRECO"), preco);
                m_items.post();
            })) {
            m_log.acknowledgedPrices[codPro] = preco;
            m_log.inDoubt[codPro] = false;
        }
    }

    void postOffer()
    {
        const int codPro = kFirstProduct + int(m_random() % kProducts);
        const int codOferta = ++m_nextOffer[codPro];
        if (timedApply(m_offers, [&] {
                m_offers.append();
                m_offers.setValue(QStringLiteral("CODCOTACAO"), kFirstCotacao + m_index);
                m_offers.setValue(QStringLiteral("CODPRO"), codPro);
                m_offers.setValue(QStringLiteral("CODOFERTA"), codOferta);
                m_offers.setValue(QStringLiteral("CODPROFABR"), QStringLiteral("ALT-%1").arg(codOferta));
                m_offers.setValue(QStringLiteral("FABRICANTE"), QStringLiteral("Carga"));
                m_offers.setValue(QStringLiteral("VALOR"), double(codOferta));
                m_offers.post();
            }))
            m_log.acknowledgedOffers.emplace_back(codPro, codOferta);
    }

    void placement()
    {
        QElapsedTimer clock;
        clock.start();
        m_ranking.close();
        m_ranking.open();
        m_log.queryLatenciesUs.push_back(float(clock.nsecsElapsed() / 1000.0));
    }

    int m_index;
    std::mt19937 m_random;
    remote::SocketConnection m_connection;
    remote::RemoteProvider m_provider{&m_connection};
    data::ClientDataSet m_items{QStringLiteral("cdsCotacao")};
    data::ClientDataSet m_offers{QStringLiteral("cdsCotacaoOferta")};
    data::ClientDataSet m_ranking{QStringLiteral("cdsClassificacao")};
    std::map<int, int> m_nextOffer;
    bool m_opened = false;
    SessionLog m_log;
};

// One round's figures.
struct LoadResult
{
    double appliesPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double queriesPerSecond = 0;
    double queryP50Ms = 0;
    double queryP99Ms = 0;
    double peakMemoryMiB = 0;
    int errors = 0;
    int missing = 0;
};

double peakMemoryMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : 0;
}

// Acknowledged changes the database does not hold.
int missingChanges(ServerFixture &server, const std::vector<std::unique_ptr<LoadSession>> &sessions)
{
    std::map<std::pair<int, int>, double> prices;
    for (const QVariantList &row :
         server.query(QStringLiteral("SELECT CodCotacao, CodPro, Preco FROM CotacaoFornecedorProd "
                                     "WHERE CodCotacao >= $1"),
                      {kFirstCotacao}))
        prices[{row.at(0).toInt(), row.at(1).toInt()}] = row.at(2).toDouble();
    std::map<std::pair<int, int>, int> offers;
    for (const QVariantList &row : server.query(QStringLiteral("SELECT CodCotacao, CodPro, COUNT(*) FROM CotacaoOferta "
                                                               "WHERE CodCotacao >= $1 GROUP BY CodCotacao, CodPro"),
                                                {kFirstCotacao}))
        offers[{row.at(0).toInt(), row.at(1).toInt()}] = row.at(2).toInt();
    int missing = 0;
    int checked = 0;
    for (size_t s = 0; s < sessions.size(); ++s) {
        const int codCotacao = kFirstCotacao + int(s);
        const SessionLog &log = sessions[s]->log();
        for (const auto &[codPro, preco] : log.acknowledgedPrices) {
            const auto doubt = log.inDoubt.find(codPro);
            if (doubt != log.inDoubt.end() && doubt->second)
                continue; // a later attempt may or may not have landed
            const auto stored = prices.find({codCotacao, codPro});
            missing += stored == prices.end() || stored->second != preco ? 1 : 0;
            ++checked;
        }
        std::map<int, int> acknowledged;
        for (const auto &[codPro, codOferta] : log.acknowledgedOffers)
            ++acknowledged[codPro];
        for (const auto &[codPro, count] : acknowledged) {
            missing += std::max(0, count - offers[{codCotacao, codPro}]);
            checked += count;
        }
    }
    std::fprintf(stderr, "%d acknowledged changes looked up, %d missing\n", checked, missing);
    return missing;
}

LoadResult runLoad(ServerFixture::Engine engine, int sessionCount, int seconds)
{
    ServerFixture server;
    ServerFixture::Options options;
    options.engine = engine;
    options.sql = loadSeed(sessionCount);
    options.arguments = QStringList{QStringLiteral("--max-sessions"), QString::number(sessionCount + 20)};
    if (!server.start(options))
        throw Error(server.error());

    std::vector<std::unique_ptr<LoadSession>> sessions;
    for (int s = 0; s < sessionCount; ++s)
        sessions.push_back(std::make_unique<LoadSession>(s, server.endereco()));
    std::atomic<int> ready{0};
    // Logins a few at a time, as suppliers arrive: all from one address, they would otherwise
    // pass the server's bound of connections per address that have not logged in yet.
    std::counting_semaphore<> loggingIn(8);
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto &session : sessions)
        threads.emplace_back([&, s = session.get()] {
            loggingIn.acquire();
            try {
                s->open();
            } catch (const Error &error) {
                s->fail(QStringLiteral("open: ") + error.message());
            }
            loggingIn.release();
            ++ready;
            while (!go)
                QThread::msleep(5);
            while (!stop && s->isOpen())
                s->step();
        });
    while (ready < sessionCount)
        QThread::msleep(20);
    QElapsedTimer clock;
    clock.start();
    go = true;
    QThread::sleep(seconds);
    stop = true;
    for (std::thread &t : threads)
        t.join();
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;

    LoadResult result;
    result.peakMemoryMiB = peakMemoryMiB(server.processId());
    std::vector<float> applies;
    std::vector<float> queries;
    for (auto &session : sessions) {
        const SessionLog &log = session->log();
        applies.insert(applies.end(), log.latenciesUs.begin(), log.latenciesUs.end());
        queries.insert(queries.end(), log.queryLatenciesUs.begin(), log.queryLatenciesUs.end());
        result.errors += log.errors;
        if (log.errors)
            std::fprintf(stderr, "session: %d error(s), first: %s\n", log.errors, qPrintable(log.firstError));
    }
    result.appliesPerSecond = double(applies.size()) / elapsed;
    result.p50Ms = percentile(applies, 0.50) / 1000.0;
    result.p99Ms = percentile(applies, 0.99) / 1000.0;
    result.queriesPerSecond = double(queries.size()) / elapsed;
    result.queryP50Ms = percentile(queries, 0.50) / 1000.0;
    result.queryP99Ms = percentile(queries, 0.99) / 1000.0;
    if (!server.stop())
        throw Error(QStringLiteral("the server did not stop cleanly:\n") + server.log().right(4000));
    bench::printWriterLines(server.log()); // the SQLite writer's own account of the round
    result.missing = missingChanges(server, sessions);
    return result;
}

// The anchor's UPDATE: one posted price of a load quotation, as the server's apply writes it.
QByteArray pgbenchScript(int sessions)
{
    return QByteArray("\\set cotacao random(") + QByteArray::number(kFirstCotacao) + ", "
         + QByteArray::number(kFirstCotacao + sessions - 1) + ")\n\\set codpro random(" + QByteArray::number(kFirstProduct)
         + ", " + QByteArray::number(kFirstProduct + kProducts - 1)
         + ")\n\\set preco random(1, 100000)\n"
           "UPDATE CotacaoFornecedorProd SET Preco = :preco / 100.0 WHERE CodCotacao = :cotacao AND CodPro = :codpro;\n";
}

// The figures of every round of one engine.
struct EngineRounds
{
    Rounds applies;
    Rounds p50;
    Rounds p99;
    Rounds queries;
    Rounds queryP50;
    Rounds queryP99;
    Rounds memory;
    int errors = 0;
    int missing = 0;

    void add(const LoadResult &r)
    {
        applies.add(r.appliesPerSecond);
        p50.add(r.p50Ms);
        p99.add(r.p99Ms);
        queries.add(r.queriesPerSecond);
        queryP50.add(r.queryP50Ms);
        queryP99.add(r.queryP99Ms);
        memory.add(r.peakMemoryMiB);
        errors += r.errors;
        missing += r.missing;
    }
};

void report(const char *engine, int sessions, const EngineRounds &r, const Rounds &pgbenchP99)
{
    const QString prefix = QStringLiteral("load %1 sessions (%2): ").arg(sessions).arg(QLatin1String(engine));
    const auto alone = [&](const char *name, const Rounds &value, const char *unit, bool higherIsBetter) {
        printFigure({prefix + QLatin1String(name), QLatin1String(unit), value, {}, {}, std::nullopt, higherIsBetter});
    };
    alone("applies per second", r.applies, "applies/s", true);
    alone("apply latency p50", r.p50, "ms", false);
    printFigure({prefix + QStringLiteral("apply latency p99"), QStringLiteral("ms"), r.p99,
                 QStringLiteral("pgbench -c %1 -j 8 -M prepared p99, same UPDATE").arg(sessions), pgbenchP99, 2.0, false});
    alone("placement queries per second", r.queries, "queries/s", true);
    alone("placement query latency p50", r.queryP50, "ms", false);
    alone("placement query latency p99", r.queryP99, "ms", false);
    alone("server peak memory (VmHWM)", r.memory, "MiB", false);
    Rounds errors;
    errors.add(r.errors);
    Rounds missing;
    missing.add(r.missing);
    alone("failed calls (all rounds)", errors, "calls", false);
    alone("acknowledged changes missing (all rounds)", missing, "changes", false);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    cotacao::bench::useBuildBinDir(app);
    const int seconds = bench::envInt("COTACAO_LOAD_SECONDS", 60);
    const int sessions = bench::envInt("COTACAO_LOAD_SESSIONS", 200);
    const int rounds = bench::envInt("COTACAO_LOAD_ROUNDS", 3);
    try {
        OwnPostgres postgres;
        // The fixture's PostgreSQL databases are made in it.
        qputenv("COTACAO_TEST_PG_URL", postgres.adminUrl().toUtf8());
        postgres.createDemoDatabase(QStringLiteral("anchor"), loadSeed(sessions));
        EngineRounds sqlite;
        EngineRounds pg;
        Rounds pgbenchP99;
        for (int round = 0; round < rounds; ++round) {
            sqlite.add(runLoad(ServerFixture::Engine::Sqlite, sessions, seconds));
            pg.add(runLoad(ServerFixture::Engine::Postgres, sessions, seconds));
            const OwnPostgres::PgBench anchor = postgres.pgbench(QStringLiteral("anchor"), pgbenchScript(sessions),
                                                                 sessions, 8, kPgBenchSeconds, true);
            pgbenchP99.add(percentile(anchor.latenciesUs, 0.99) / 1000.0);
            std::fprintf(stderr, "round %d: pgbench -c %d: %zu transactions logged\n", round + 1, sessions,
                         anchor.latenciesUs.size());
        }
        report("SQLite", sessions, sqlite, pgbenchP99);
        report("PostgreSQL", sessions, pg, pgbenchP99);
        // Every call must succeed and nothing acknowledged may be lost.
        return sqlite.errors + sqlite.missing + pg.errors + pg.missing == 0 ? 0 : 1;
    } catch (const Error &error) {
        std::fprintf(stderr, "bench_load: %s\n", qPrintable(error.message()));
        return 1;
    }
}
