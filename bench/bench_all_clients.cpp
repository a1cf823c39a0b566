// The window of all clients over fifty directory entries, each a supplier of its own on a server
// of its own on loopback, beside the same window over one of them: the time from the window's
// creation until every client has answered and its rows are shown. Rounds are interleaved; the
// medians and the spreads are reported. Fifty answer within the time of one plus half a second.
#include "BenchSupport.h"
#include "RecordingMessages.h"
#include "ServerFixture.h"

#include "app/untTodasCotacoes.h"
#include "data/ClientDataSet.h"
#include "data/Senha.h"
#include "data/directory/ClientDirectory.h"
#include "protocol/Contract.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace cotacao;
using cotacao::testsupport::ServerFixture;

namespace {

constexpr int kClients = 50;
constexpr int kRounds = 7;
constexpr int kQuotationsEach = 2;
// The limit for one listing, after which the run is aborted.
constexpr qint64 kGiveUpMs = 120000;
// Added to the one-entry median to form the anchor of the fifty entries.
constexpr double kAllowanceMs = 500;

// Fourteen digits, different for each client: client 3 gets 70000000000103. The supplier's row and
// the directory entry both take it from here, so they agree.
QString cnpjOf(int client)
{
    return QStringLiteral("%1").arg(70000000000100LL + client, 14, 10, QLatin1Char('0'));
}

// A supplier of its own on the demo company, with two open quotations, one of them answered in
// part.
QStringList supplierSeed(int client)
{
    // 700 to 749 for the fifty clients.
    const int codFor = 700 + client;
    // The CNPJ and the password are filled in by one arg() call, so a percent sign in the encoded
    // password is not taken for a place marker. The two quotations must match kQuotationsEach,
    // which the row check in listingMilliseconds() counts on; only 9802 gets item rows, one with a
    // price and one with 0.
    return {QStringLiteral("INSERT INTO Fornecedores (CodFor, NomeFor, CnpjFor, Senha) VALUES (%1, 'Fornecedor %2', "
                           "'%3', %4)")
                .arg(codFor)
                .arg(client)
                .arg(cnpjOf(client), protocol::quotedText(CodificarSenha(QStringLiteral("DEMO")))),
            QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status, "
                           "Observacao) VALUES (9801, %1, 1, 1001, NULL, 0, NULL), (9802, %1, 1, 1002, NULL, 0, NULL)")
                .arg(codFor),
            QStringLiteral("INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) VALUES "
                           "(9802, 103, 1, 5.5, NULL), (9802, 106, 2, 0, NULL)")};
}

// Lists the first count servers, so the single entry is also the first of the fifty. The password
// here must be the one supplierSeed() encodes, and count must not exceed the number of servers.
void writeDirectory(const QString &path, const QString &keyPath, const std::vector<std::unique_ptr<ServerFixture>> &servers,
                    int count)
{
    QList<data::directory::ClientEntry> entries;
    for (int client = 0; client < count; ++client)
        entries.append({QStringLiteral("CLIENTE %1").arg(client), cnpjOf(client), servers.at(client)->endereco(),
                        QStringLiteral("DEMO")});
    data::directory::DirectoryFile(path, data::directory::SenhaProtector(keyPath)).save(entries);
}

// From the window's creation (which asks every client) until every one has answered.
double listingMilliseconds(int clients)
{
    // Started before the window is constructed, so that its creation counts as well.
    QElapsedTimer timer;
    timer.start();
    TfrmTodasCotacoes window;
    window.show();
    while (window.answeredCount() < clients) {
        if (timer.elapsed() > kGiveUpMs)
            qFatal("%d of %d clients answered", window.answeredCount(), clients);
        // The window lives on this thread, so its events have to be handled here; the time limit
        // brings control back to the count and the deadline above.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
    // Read before the rows are checked, so the check is not timed.
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    // Having answered is not enough: fifty clients must show 100 rows, or the time would stand for
    // an incomplete listing.
    if (window.cdsTodasCotacoes->recordCount() != clients * kQuotationsEach)
        qFatal("%d rows shown for %d clients", window.cdsTodasCotacoes->recordCount(), clients);
    return elapsed;
}

// The values must not be empty, as both iterators are dereferenced.
std::pair<double, double> spread(const std::vector<double> &values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {*low, *high};
}

// The value and the anchor are printed as given; the rounds supply only the spread and their
// count.
void figure(const char *name, double value, const std::vector<double> &rounds, const char *anchor, double anchorValue,
            double target)
{
    const auto [low, high] = spread(rounds);
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"ms\", \"spread_ms\": [%.6g, %.6g], "
                "\"rounds\": %zu, \"anchor\": \"%s\", \"anchor_value\": %.6g, \"anchor_unit\": \"ms\", "
                "\"target\": %.6g, \"higher_is_better\": false}\n",
                name, value, low, high, rounds.size(), anchor, anchorValue, target);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which chooses its platform when constructed; a platform set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    cotacao::bench::useBuildBinDir(app);

    // All fifty servers are started before the first measurement and run until main() ends, so the
    // one-entry rounds are timed with the same servers running as the others.
    std::vector<std::unique_ptr<ServerFixture>> servers;
    for (int client = 0; client < kClients; ++client) {
        ServerFixture::Options options;
        options.sql = supplierSeed(client);
        servers.push_back(std::make_unique<ServerFixture>());
        if (!servers.back()->start(options))
            qFatal("%s", qPrintable(servers.back()->error()));
    }
    // Keeps Qt's standard locations apart from the user's own files during the run.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    const QString directoryPath = folder.filePath(QStringLiteral("CotacaoClientes.xml"));
    const QString keyPath = folder.filePath(QStringLiteral("chave-senhas"));
    // Both overrides name the files writeDirectory() saves, and must be set before the first
    // window is created.
    data::directory::DirectoryFile::setPathOverride(directoryPath);
    data::directory::SenhaProtector::setKeyFilePathOverride(keyPath);
    // Collects messages instead of leaving a dialog waiting for an answer; the check after the
    // rounds aborts the run if there were any.
    testsupport::RecordingMessages messages;
    testsupport::ScopedMessageService scopedMessages(messages);

    std::vector<double> one, fifty;
    // Eight passes, of which seven are kept. Taking one and fifty in turn lets a slow spell of the
    // machine weigh on both.
    for (int round = -1; round < kRounds; ++round) { // round -1 warms both up
        // The directory is saved anew before each listing, outside the timed part, because the two
        // sizes share one path.
        writeDirectory(directoryPath, keyPath, servers, 1);
        const double single = listingMilliseconds(1);
        writeDirectory(directoryPath, keyPath, servers, kClients);
        const double all = listingMilliseconds(kClients);
        if (round < 0)
            continue;
        one.push_back(single);
        fifty.push_back(all);
    }
    // Checked before the figure is printed, so a run that showed a message reports none.
    if (!messages.shown().isEmpty())
        qFatal("message shown: %s", qPrintable(messages.texts().join(u'\n')));

    // The median of seven rounds is the fourth smallest.
    const double oneMedian = bench::median(one);
    // The allowance is already in the anchor, so the target is a plain 1.0: with one entry at 80
    // ms the anchor is 580 ms, and fifty entries at 290 ms give a ratio of 0.5.
    figure("all_clients_50_entries_listed", bench::median(fifty), fifty, "one_entry_listed_plus_500_ms",
           oneMedian + kAllowanceMs, 1.0);
    std::printf("one entry: median %.4g ms; fifty entries: median %.4g ms\n", oneMedian, bench::median(fifty));
    return 0;
}
