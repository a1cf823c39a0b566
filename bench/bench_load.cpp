// The purchasing server under load: 200 suppliers at once, each logged in on a connection of its
// own with its own quotation open, posting item rows at random (the program's item dataset,
// applied at once) mixed with offer inserts and placement queries, for 60 s, on SQLite and on
// PostgreSQL (a server started here). Afterwards every acknowledged change is looked up in the
// database: none may be missing, and no call may have failed.
//
// COTACAO_LOAD_SECONDS and COTACAO_LOAD_SESSIONS shorten a run while developing.

#include "BenchSupport.h"
#include "ServerFixture.h"
#include "app/datasets/QuotationDataSets.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "data/Senha.h"
#include "protocol/Contract.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    std::vector<float> latenciesUs; // one per acknowledged apply
    long queries = 0;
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
        m_ranking.close();
        m_ranking.open();
        ++m_log.queries;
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

struct LoadResult
{
    double appliesPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double queriesPerSecond = 0;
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

double percentile(std::vector<float> &sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const size_t at = std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())));
    return sorted[at];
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
    std::vector<float> all;
    long queries = 0;
    for (auto &session : sessions) {
        const SessionLog &log = session->log();
        all.insert(all.end(), log.latenciesUs.begin(), log.latenciesUs.end());
        queries += log.queries;
        result.errors += log.errors;
        if (log.errors)
            std::fprintf(stderr, "session: %d error(s), first: %s\n", log.errors, qPrintable(log.firstError));
    }
    std::sort(all.begin(), all.end());
    result.appliesPerSecond = double(all.size()) / elapsed;
    result.queriesPerSecond = double(queries) / elapsed;
    result.p50Ms = percentile(all, 0.50) / 1000.0;
    result.p99Ms = percentile(all, 0.99) / 1000.0;
    if (!server.stop())
        throw Error(QStringLiteral("the server did not stop cleanly:\n") + server.log().right(4000));
    result.missing = missingChanges(server, sessions);
    return result;
}

QString sourceDir()
{
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath(QStringLiteral(".."));
}

// A PostgreSQL server of the benchmark's own; COTACAO_TEST_PG_URL names it for the fixture.
class OwnPostgres final
{
public:
    OwnPostgres()
        : m_state(m_dir.filePath(QStringLiteral("pg.state")))
    {
        QProcess start;
        start.start(sourceDir() + QStringLiteral("/scripts/pg-test-server"), {QStringLiteral("start"), m_state});
        start.waitForFinished(120000);
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("COTACAO_TEST_PG_URL=(\\S+)"))
                                                  .match(QString::fromUtf8(start.readAllStandardOutput()));
        if (!match.hasMatch())
            throw Error(QStringLiteral("PostgreSQL did not start: ") + QString::fromUtf8(start.readAllStandardError()));
        qputenv("COTACAO_TEST_PG_URL", match.captured(1).toUtf8());
    }
    ~OwnPostgres()
    {
        QProcess::execute(sourceDir() + QStringLiteral("/scripts/pg-test-server"), {QStringLiteral("stop"), m_state});
    }

private:
    QTemporaryDir m_dir;
    QString m_state;
};

void figure(const QString &name, double value, const char *unit, bool higherIsBetter)
{
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"anchor\": null, \"anchor_value\": null, "
                "\"anchor_unit\": null, \"target\": null, \"higher_is_better\": %s}\n",
                qPrintable(name), value, unit, higherIsBetter ? "true" : "false");
    std::fflush(stdout);
}

void report(const char *engine, int sessions, const LoadResult &r)
{
    const QString prefix = QStringLiteral("load %1 sessions (%2): ").arg(sessions).arg(QLatin1String(engine));
    figure(prefix + QStringLiteral("applies per second"), r.appliesPerSecond, "applies/s", true);
    figure(prefix + QStringLiteral("apply latency p50"), r.p50Ms, "ms", false);
    figure(prefix + QStringLiteral("apply latency p99"), r.p99Ms, "ms", false);
    figure(prefix + QStringLiteral("placement queries per second"), r.queriesPerSecond, "queries/s", true);
    figure(prefix + QStringLiteral("server peak memory (VmHWM)"), r.peakMemoryMiB, "MiB", false);
    figure(prefix + QStringLiteral("failed calls"), r.errors, "calls", false);
    figure(prefix + QStringLiteral("acknowledged changes missing"), r.missing, "changes", false);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    cotacao::bench::useBuildBinDir(app);
    const int seconds = bench::envInt("COTACAO_LOAD_SECONDS", 60);
    const int sessions = bench::envInt("COTACAO_LOAD_SESSIONS", 200);
    try {
        const LoadResult sqlite = runLoad(ServerFixture::Engine::Sqlite, sessions, seconds);
        report("SQLite", sessions, sqlite);
        OwnPostgres postgres;
        const LoadResult pg = runLoad(ServerFixture::Engine::Postgres, sessions, seconds);
        report("PostgreSQL", sessions, pg);
        // Every call must succeed and nothing acknowledged may be lost.
        return sqlite.errors + sqlite.missing + pg.errors + pg.missing == 0 ? 0 : 1;
    } catch (const Error &error) {
        std::fprintf(stderr, "bench_load: %s\n", qPrintable(error.message()));
        return 1;
    }
}
