// Reading the supplier's earlier prices at the opening of a 10,000-item quotation with 20
// earlier quotations of the supplier for the same company (500 products each, with four other
// suppliers' prices), through the real server on SQLite and the program's own dataset, beside the
// opening's own read of its source rows (the purchase order's 10,000 lines) on the same
// connection. Rounds are interleaved; medians with the spread of the rounds.
#include "BenchSupport.h"
#include "LargeOrderSeed.h"
#include "QuotationLoader.h"
#include "ServerFixture.h"

#include "app/cotacao/PriceHistory.h"
#include "app/datasets/QuotationDataSets.h"
#include "app/datasets/ServerConnection.h"
#include "data/ClientDataSet.h"
#include "protocol/Contract.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace cotacao;
using cotacao::testsupport::ServerFixture;

namespace {

constexpr int kProducts = 10000;
constexpr int kEarlier = 20; // earlier quotations of the supplier
// Products priced on each, a window moving along the catalogue: as many earlier prices as items.
constexpr int kEarlierItems = kProducts / kEarlier;
constexpr int kOthers = 4; // other suppliers on each earlier purchase (the demo's 2 to 5)
constexpr int kRounds = 7;
constexpr int kOrder = 77001;
constexpr int kOpen = 87001;   // the open quotation, its items stored
constexpr int kSource = 87002; // the same order not opened yet: the source read's quotation
constexpr int kFirstEarlierOrder = 76001;
constexpr int kFirstEarlier = 86001; // the supplier's; the others' follow from 86101

QStringList seed()
{
    const QString products = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                            "%1) ")
                                 .arg(kProducts);
    QStringList sql = bench::largeOrderSeed(kProducts, kOrder);
    sql << QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status) "
                          "VALUES (%1, 1, 1, %3, NULL, 0), (%2, 1, 1, %3, NULL, 0)")
               .arg(kOpen)
               .arg(kSource)
               .arg(kOrder)
        << QStringLiteral("INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) ") + products
               + QStringLiteral("SELECT %1, 100000 + i, 1, 0, NULL FROM n").arg(kOpen);
    for (int e = 0; e < kEarlier; ++e) {
        const int order = kFirstEarlierOrder + e;
        const int first = (e * kProducts / kEarlier) % kProducts; // the window's start
        sql << QStringLiteral("INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES (%1, 1, NULL)")
                   .arg(order);
        for (int s = 0; s <= kOthers; ++s) {
            const int quotation = s == 0 ? kFirstEarlier + e : kFirstEarlier + 100 * s + e;
            sql << QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, "
                                  "Status) VALUES (%1, %2, 1, %3, NULL, 1)")
                       .arg(quotation)
                       .arg(s + 1)
                       .arg(order)
                << QStringLiteral("INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) ")
                       + products
                       + QStringLiteral("SELECT %1, 100000 + 1 + (%2 + i) % %3, 1, ((i * 7919 + %4 * 104729) % 10007) "
                                        "/ 100.0 + 1, CASE WHEN i % 10 = 0 THEN 'Observação ' || i END FROM n WHERE "
                                        "i <= %5")
                             .arg(quotation)
                             .arg(first)
                             .arg(kProducts)
                             .arg(s)
                             .arg(kEarlierItems);
        }
    }
    return sql;
}

void figure(const char *name, const std::vector<double> &rounds, const char *anchor, const std::vector<double> &anchors,
            double target)
{
    const auto [low, high] = std::minmax_element(rounds.begin(), rounds.end());
    const auto [anchorLow, anchorHigh] = std::minmax_element(anchors.begin(), anchors.end());
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"ms\", \"min\": %.6g, \"max\": %.6g, "
                "\"anchor\": \"%s\", \"anchor_value\": %.6g, \"anchor_unit\": \"ms\", \"anchor_min\": %.6g, "
                "\"anchor_max\": %.6g, \"target\": %g, \"higher_is_better\": false}\n",
                name, bench::median(rounds), *low, *high, anchor, bench::median(anchors), *anchorLow, *anchorHigh, target);
    std::fflush(stdout);
}

double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::useBuildBinDir(app);

    ServerFixture server;
    ServerFixture::Options options;
    options.sql = seed();
    if (!server.start(options))
        qFatal("%s", qPrintable(server.error()));

    remote::SocketConnection connection;
    app::datasets::configureConnection(connection);
    remote::RemoteProvider provider(&connection);
    testsupport::connectAsDemoSupplier(connection, server);

    data::ClientDataSet history(QStringLiteral("cdsHistorico"));
    app::datasets::defineHistorico(history, &provider);
    data::ClientDataSet source(QStringLiteral("cdsPesquisaCotacao"));
    source.setProvider(&provider, QString::fromLatin1(protocol::kDspConsultas));

    const auto readHistory = [&] {
        history.close();
        history.setCommandText(protocol::priceHistoryQuery(kOpen));
        history.open();
        if (app::ultimosPrecos(history).isEmpty())
            qFatal("no earlier prices");
    };
    const auto readSource = [&] {
        source.close();
        source.setCommandText(protocol::purchaseOrderSource(kSource));
        source.open();
    };
    readHistory(); // warm both up: the first reads of the file
    readSource();
    const int historyRows = history.recordCount();
    if (historyRows != kEarlier * kEarlierItems || source.recordCount() != kProducts)
        qFatal("%d earlier prices, %d source rows", historyRows, source.recordCount());

    std::vector<double> historyReads, sourceReads;
    for (int round = 0; round < kRounds; ++round) {
        sourceReads.push_back(milliseconds(readSource));
        historyReads.push_back(milliseconds(readHistory));
    }
    const QByteArray name = QStringLiteral("price history of a %1-item quotation, %2 earlier quotations (%3 earlier "
                                           "prices among %4 suppliers' prices)")
                                .arg(kProducts)
                                .arg(kEarlier)
                                .arg(historyRows)
                                .arg(historyRows * (kOthers + 1))
                                .toUtf8();
    figure(name.constData(), historyReads, "the opening's read of its 10,000 source rows", sourceReads, 2);
    return 0;
}
