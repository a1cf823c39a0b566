// Opening a quotation of 10,000 products through the real server on SQLite, from the Confirm
// click to the first item shown in the main window:
// - first opening (the items built from the purchase order and inserted with one apply), beside
//   SQLite inserting the same 10,000 rows with one INSERT ... SELECT in one transaction;
// - opening it again (the stored items), beside SQLite running the item provider's SELECT;
// - both through the journal of sent changes (which then holds the 10,000 inserts, confirmed),
//   beside the same openings of another quotation of the order without a journal.
// Rounds are interleaved and the medians reported.
#include "BenchSupport.h"
#include "LargeOrderSeed.h"
#include "RecordingMessages.h"
#include "ServerFixture.h"

#include "app/ui/DefaultErrorDisplay.h"
#include "app/ui/ModalRunner.h"
#include "app/untCotacao.h"
#include "app/untPesquisaCotacao.h"
#include "data/directory/ClientDirectory.h"
#include "server/SqliteConnection.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace cotacao;
using cotacao::testsupport::ServerFixture;

namespace {

constexpr int kProducts = 10000;
constexpr int kRounds = 7;
constexpr int kOrder = 77001;
constexpr int kFirstQuotation = 87001;       // one fresh quotation per round, all from the same order
constexpr int kUnjournaledQuotation = 87501; // the same, opened without a journal
constexpr int kAnchorQuotation = 88001;

// The large order, and one quotation of it per round.
QStringList seed()
{
    QStringList quotations;
    for (int round = 0; round < kRounds; ++round) {
        for (const int first : {kFirstQuotation, kUnjournaledQuotation})
            quotations.append(QStringLiteral("(%1, 1, 1, %2, NULL, 0, NULL)").arg(first + round).arg(kOrder));
    }
    return bench::largeOrderSeed(kProducts, kOrder)
        << QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, "
                          "Status, Observacao) VALUES ")
               + quotations.join(u',');
}

using cotacao::bench::median;

void figure(const char *name, double value, const char *anchor, double anchorValue, std::optional<double> target)
{
    const QByteArray targetText = target ? QByteArray::number(*target) : QByteArray("null");
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"ms\", \"anchor\": \"%s\", \"anchor_value\": "
                "%.6g, \"anchor_unit\": \"ms\", \"target\": %s, \"higher_is_better\": false}\n",
                name, value, anchor, anchorValue, targetText.constData());
    std::fflush(stdout);
}

// The search as the main window runs it (its after-post handler detached meanwhile), with the
// window driven in place of its modal loop: connect, make the quotation current, then the time
// of the Confirm click until the window has closed with the first item current and painted.
class ConfirmTimer final : public cotacao::app::ModalRunner
{
public:
    explicit ConfirmTimer(int codCotacao)
        : m_codCotacao(codCotacao)
    {
    }
    int run(QDialog &dialog) override;
    double elapsed = -1;

private:
    int m_codCotacao;
};

int ConfirmTimer::run(QDialog &dialog)
{
    auto &search = static_cast<TfrmPesquisaCotacao &>(dialog);
    search.show();
    search.cbbCliente->setCurrentIndex(0);
    emit search.cbbCliente->activated(0);
    search.btnConectar->click();
    if (!search.cdsCotacaoCliente->locate(QStringLiteral("CODCOTACAO"), m_codCotacao))
        qFatal("quotation %d not listed", m_codCotacao);
    QElapsedTimer timer;
    timer.start();
    search.btnConfirmar->click();
    QCoreApplication::processEvents();
    elapsed = double(timer.nsecsElapsed()) / 1e6;
    if (search.isVisible())
        qFatal("quotation %d did not open", m_codCotacao);
    return dialog.result();
}

double confirmMilliseconds(TfrmCotacao &window, int codCotacao)
{
    ConfirmTimer timing(codCotacao);
    cotacao::app::setModalRunner(&timing);
    window.btnPesquisaCotacao->click();
    cotacao::app::setModalRunner(nullptr);
    const double elapsed = timing.elapsed;
    if (window.cdsCotacao.recordCount() != kProducts || window.cdsCotacao.recNo() != 1)
        qFatal("quotation %d: %d items", codCotacao, window.cdsCotacao.recordCount());
    return elapsed;
}

// SQLite alone, on the same file with the server's durability: the 10,000 items in one
// INSERT ... SELECT and one transaction.
double insertSelectMilliseconds(server::SqliteConnection &db, int codCotacao)
{
    QElapsedTimer timer;
    timer.start();
    db.executeScript(QStringLiteral("BEGIN; INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, "
                                    "Observacao) SELECT %1, CodPro, Qtde, 0, NULL FROM PedidodeCompraItens WHERE "
                                    "CodPedCompra = %2 AND Cotar = 'S'; COMMIT")
                         .arg(codCotacao)
                         .arg(kOrder));
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    db.executeScript(QStringLiteral("DELETE FROM CotacaoFornecedorProd WHERE CodCotacao = %1").arg(codCotacao));
    return elapsed;
}

// SQLite alone reading the stored items the way the item provider does.
double itemSelectMilliseconds(server::SqliteConnection &db, int codCotacao)
{
    QElapsedTimer timer;
    timer.start();
    const server::SqlRows rows = db.query(
        QStringLiteral("SELECT CP.CodCotacao, CP.CodPro, CP.Qtd, CP.Preco, CP.Observacao, P.CodProFabr, "
                       "D.DescDescPro, F.DesFabr, P.CNA FROM CotacaoFornecedorProd CP LEFT JOIN Produtos P ON "
                       "P.CodPro = CP.CodPro LEFT JOIN DescProd D ON D.CodDescPro = P.CodDescPro LEFT JOIN "
                       "Fabricantes F ON F.CodFabr = P.CodFabr WHERE CP.CodCotacao = $1"),
        {codCotacao});
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    if (rows.rows.size() != kProducts)
        qFatal("%lld stored items", qlonglong(rows.rows.size()));
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    cotacao::bench::useBuildBinDir(app);

    ServerFixture server;
    ServerFixture::Options options;
    options.sql = seed();
    if (!server.start(options))
        qFatal("%s", qPrintable(server.error()));
    // A directory of one client and messages recorded, in a folder of the benchmark's own.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    const QString directoryPath = folder.filePath(QStringLiteral("CotacaoClientes.xml"));
    const QString keyPath = folder.filePath(QStringLiteral("chave-senhas"));
    data::directory::DirectoryFile::setPathOverride(directoryPath);
    data::directory::SenhaProtector::setKeyFilePathOverride(keyPath);
    data::directory::DirectoryFile(directoryPath, data::directory::SenhaProtector(keyPath))
        .save(
            {{QStringLiteral("GRANDE"), QStringLiteral("11.222.333/0001-81"), server.endereco(), QStringLiteral("DEMO")}});
    testsupport::RecordingMessages messages;
    testsupport::ScopedMessageService scopedMessages(messages);
    app::routeDefaultErrorsToMessages();
    TfrmCotacao window;
    frmCotacao = &window;
    window.show();

    server::SqliteConnection db(server.database(), server::SqliteConnection::Mode::ReadWrite);
    db.executeScript(QStringLiteral("PRAGMA synchronous = FULL"));

    const QString journalPath = folder.filePath(QStringLiteral("diario.db"));
    const auto useJournal = [&window, journalPath](bool on) {
        window.journaling().setJournalPath(
            on ? app::journal::JournalingProvider::PathSource([journalPath] { return journalPath; })
               : app::journal::JournalingProvider::PathSource());
    };
    std::vector<double> first, insertSelect, again, itemSelect, firstUnjournaled, againUnjournaled;
    for (int round = 0; round < kRounds; ++round) {
        const int code = kFirstQuotation + round;
        useJournal(true);
        window.journaling().journal(); // open, as in a program that has applied before
        insertSelect.push_back(insertSelectMilliseconds(db, kAnchorQuotation + round));
        first.push_back(confirmMilliseconds(window, code));
        itemSelect.push_back(itemSelectMilliseconds(db, code));
        again.push_back(confirmMilliseconds(window, code));
        useJournal(false);
        firstUnjournaled.push_back(confirmMilliseconds(window, kUnjournaledQuotation + round));
        againUnjournaled.push_back(confirmMilliseconds(window, kUnjournaledQuotation + round));
    }
    if (!messages.shown().isEmpty())
        qFatal("message shown: %s", qPrintable(messages.texts().join(u'\n')));
    frmCotacao = nullptr;

    figure("open_first_10000_items", median(first), "sqlite_insert_select_10000_one_transaction", median(insertSelect), 10);
    figure("open_stored_10000_items", median(again), "sqlite_select_10000_stored_items", median(itemSelect), std::nullopt);
    figure("open_first_10000_items_journaled", median(first), "the same first opening without a journal",
           median(firstUnjournaled), 1.1);
    figure("open_stored_10000_items_journal_holding_them_confirmed", median(again), "the same opening without a journal",
           median(againUnjournaled), 1.1);
    cotacao::bench::printSpread("open_first_10000_items_journaled", first, firstUnjournaled);
    cotacao::bench::printSpread("open_stored_10000_items_journal_holding_them_confirmed", again, againUnjournaled);
    return 0;
}
