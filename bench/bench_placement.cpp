// The main window's placement check and spreadsheet import at scale, through a real server:
// the check over 10,000 items with 50 suppliers' prices each (500,000 ranking rows) beside
// SQLite ranking the same rows with one window-function query; the import of 10,000 items
// beside one single-row apply round trip, the floor of an import that applies every row.
#include "BenchSupport.h"
#include "QuotationLoader.h"
#include "RecordingMessages.h"
#include "ServerFixture.h"
#include "SqliteProbe.h"

#include "app/cotacao/SpreadsheetExport.h"
#include "app/ui/DefaultErrorDisplay.h"
#include "app/ui/ModalRunner.h"
#include "app/untCotacao.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using cotacao::data::ClientDataSet;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ScopedMessageService;
using cotacao::testsupport::ServerFixture;

namespace {

constexpr int kItems = 10000;
constexpr int kSuppliers = 50; // the demo supplier and 49 others
constexpr int kCotacao = 80000;
constexpr int kPedido = 8001;
constexpr int kRounds = 3; // interleaved rounds of the check and its anchor; medians

// Products 100001.. with codes P100001..; the demo supplier's quotation 80000 and 49 others'
// (80001..80049) on purchase 8001, each pricing every product, prices spread so that ranks vary.
QString seed()
{
    return QStringLiteral(R"(
INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES (8001, 1, 'Bench');
WITH RECURSIVE q(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM q WHERE n < %2 - 1)
INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status)
    SELECT 80000 + n, CASE n WHEN 0 THEN 1 ELSE 1000 + n END, 1, 8001, NULL, 0 FROM q;
WITH RECURSIVE p(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM p WHERE n < %1)
INSERT INTO Produtos (CodPro, CodProFabr, CodFabr, CodDescPro, GrupoSim, CNA)
    SELECT 100000 + n, 'P' || (100000 + n), 1 + n % 16, 1 + n % 30, 100000 + n, NULL FROM p;
WITH RECURSIVE p(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM p WHERE n < %1),
     q(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM q WHERE n < %2 - 1)
INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao)
    SELECT 80000 + q.n, 100000 + p.n, 1 + p.n % 9, ((p.n * 7919 + q.n * 104729) % 10007) / 100.0 + 1, NULL
    FROM p, q;
)")
        .arg(kItems)
        .arg(kSuppliers);
}

const char *kRankQuery = "SELECT C.CodFor, CP.CodPro, CP.Preco, RANK() OVER (PARTITION BY CP.CodPro ORDER BY CP.Preco) "
                         "FROM CotacaoFornecedorProd CP INNER JOIN CotacaoFornecedor C ON CP.CodCotacao = C.CodCotacao "
                         "WHERE (C.CodPedCompra = 8001 OR C.CodPub = 8001) AND CP.Preco > 0 AND CP.Preco IS NOT NULL";

void figure(const char *name, double value, const char *unit, const char *anchor, double anchorValue, double target)
{
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"anchor\": \"%s\", "
                "\"anchor_value\": %.6g, \"anchor_unit\": \"%s\", \"target\": %g, \"higher_is_better\": false}\n",
                name, value, unit, anchor, anchorValue, unit, target);
    std::fflush(stdout);
}

using cotacao::bench::median;

// SQLite ranking every row of the purchase in one statement, all rows read: milliseconds.
double rankWithSqlite(const QString &database)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw cotacao::Error(QStringLiteral("cannot open ") + database);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, kRankQuery, -1, &statement, nullptr);
    qint64 rows = 0;
    qint64 checksum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        checksum += sqlite3_column_int(statement, 0) + sqlite3_column_int(statement, 1) + sqlite3_column_int(statement, 3)
                  + qint64(sqlite3_column_double(statement, 2));
        ++rows;
    }
    sqlite3_finalize(statement);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_close_v2(db);
    if (rows != qint64(kItems) * kSuppliers)
        throw cotacao::Error(QStringLiteral("the rank query gave %1 rows").arg(rows));
    [[maybe_unused]] static volatile qint64 sink = 0;
    sink = checksum; // the values are read, not only stepped over
    return ms;
}

void openBenchQuotation(TfrmCotacao &window, const ServerFixture &server)
{
    window.iCodFor = cotacao::testsupport::connectAsDemoSupplier(window.sckCompras, server);
    cotacao::testsupport::loadStoredQuotation({window.cdsCotacao, window.cdsCotacaoSim, window.cdsCotacaoOferta}, kCotacao,
                                              kPedido);
}

// The check as the button runs it: milliseconds.
double placementCheck(TfrmCotacao &window)
{
    QElapsedTimer timer;
    timer.start();
    window.btnColocacao->click();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const QString first = window.cdsCotacao.asString(QStringLiteral("Colocacao"));
    if (first.isEmpty() || window.cdsCotacao.recNo() != 1)
        throw cotacao::Error(QStringLiteral("the check placed nothing"));
    return ms;
}

// Importar pressed in the import's preview as soon as it opens (its own time is bench_import_preview's).
class ImportarAtOnce final : public cotacao::app::ModalRunner
{
public:
    int run(QDialog &) override { return QDialog::Accepted; }
};

struct ImportTimes
{
    double perItemUs = 0;
    double perApplyUs = 0;
};

// The import of a workbook holding every item with a new price and remark, per item; beside it
// the after-post apply of each posted item (one single-row round trip to the server, durable),
// timed inside the same import so that both see the same load on the machine.
ImportTimes importPerItem(TfrmCotacao &window, RecordingMessages &messages, const QString &dir)
{
    QList<cotacao::sheet::PriceRow> rows = cotacao::app::priceRowsOf(window.cdsCotacao);
    for (int i = 0; i < rows.size(); ++i) {
        rows[i].preco = 10.0 + (i % 100) / 4.0;
        rows[i].observacao = QStringLiteral("Entrega em %1 dias").arg(1 + i % 5);
    }
    const QString file = dir + QStringLiteral("/precos.xls");
    cotacao::sheet::writePriceSheetFile(file, rows);
    messages.clear();
    messages.queueOpenFileName(file);

    ClientDataSet &items = window.cdsCotacao;
    const ClientDataSet::Handler afterPost = items.afterPost;
    qint64 applyNs = 0;
    int applies = 0;
    items.afterPost = [&](ClientDataSet &ds) {
        QElapsedTimer apply;
        apply.start();
        afterPost(ds);
        applyNs += apply.nsecsElapsed();
        ++applies;
    };
    ImportarAtOnce importar;
    cotacao::app::setModalRunner(&importar);
    QElapsedTimer timer;
    timer.start();
    window.btnImportar->click();
    const qint64 totalNs = timer.nsecsElapsed();
    cotacao::app::setModalRunner(nullptr);
    items.afterPost = afterPost;
    if (!messages.shown().isEmpty())
        throw cotacao::Error(QStringLiteral("the import said: ") + messages.shown()[0].text);
    if (applies != kItems || items.changeCount() != 0)
        throw cotacao::Error(QStringLiteral("the import applied %1 items").arg(applies));
    return {double(totalNs) / 1e3 / kItems, double(applyNs) / 1e3 / applies};
}

int run(const ServerFixture &server, const QString &dir)
{
    RecordingMessages messages;
    const ScopedMessageService service(messages);
    cotacao::app::routeDefaultErrorsToMessages();
    TfrmCotacao window;
    frmCotacao = &window;
    window.show();
    QApplication::processEvents();
    openBenchQuotation(window, server);

    std::vector<double> checks;
    std::vector<double> ranks;
    for (int round = 0; round < kRounds; ++round) {
        ranks.push_back(rankWithSqlite(server.database()));
        checks.push_back(placementCheck(window));
    }
    figure("placement check, 10,000 items x 50 suppliers (500,000 ranking rows) through the server", median(checks), "ms",
           "SQLite RANK() OVER (PARTITION BY product ORDER BY price) over the same rows", median(ranks), 3);

    const ImportTimes import = importPerItem(window, messages, dir);
    figure("spreadsheet import of 10,000 items, per item (each posted and applied)", import.perItemUs, "us",
           "one single-row apply round trip (the after-post apply of each item, durable)", import.perApplyUs, 1.5);
    frmCotacao = nullptr;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    cotacao::bench::useBuildBinDir(app);
    QTemporaryDir dir;
    ServerFixture server;
    ServerFixture::Options options;
    options.sql = {seed()};
    QElapsedTimer setup;
    setup.start();
    if (!dir.isValid() || !server.start(options)) {
        std::fprintf(stderr, "cannot start the server: %s\n", qPrintable(server.error()));
        return 1;
    }
    std::fprintf(stderr, "server with %d ranking rows ready in %.1f s\n", kItems * kSuppliers,
                 double(setup.elapsed()) / 1000);
    try {
        return run(server, dir.path());
    } catch (const cotacao::Error &e) {
        std::fprintf(stderr, "bench_placement: %s\n", qPrintable(e.message()));
        return 1;
    }
}
