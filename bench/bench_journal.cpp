// One price posted through the program's item dataset to a real cotacao-server on loopback
// (SQLite), from the post until the server's confirmation is back: through the journal of sent
// changes (written first, its tag and the answer recorded) beside the same without it. Posts are
// interleaved in rounds; the medians of the single posts are reported.
#include "BenchSupport.h"
#include "QuotationLoader.h"
#include "ServerFixture.h"

#include "app/datasets/QuotationDataSets.h"
#include "app/journal/JournalingProvider.h"
#include "data/ClientDataSet.h"
#include "protocol/Contract.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace cotacao;

namespace {

constexpr int kCotacao = 9002;
constexpr int kRounds = 9;
constexpr int kPostsPerRound = 40;
constexpr int kWarmingPosts = 400;

// The items of the demo quotation behind a provider of the program, with a connection of its own.
struct Answering
{
    remote::SocketConnection connection;
    remote::RemoteProvider remote{&connection};
    std::unique_ptr<app::journal::JournalingProvider> journaling;
    data::ClientDataSet items{QStringLiteral("cdsCotacao")};

    Answering(const testsupport::ServerFixture &server, const QString &journalPath)
    {
        testsupport::connectAsDemoSupplier(connection, server);
        data::DataProvider *provider = &remote;
        if (!journalPath.isEmpty()) {
            journaling = std::make_unique<app::journal::JournalingProvider>(remote, [journalPath] { return journalPath; });
            journaling->onUnavailable = [](const QString &reason) { qFatal("journal: %s", qPrintable(reason)); };
            provider = journaling.get();
        }
        app::datasets::defineCotacao(items, provider);
        items.setParam(QString::fromLatin1(protocol::kParamCodCotacao), kCotacao);
        items.open();
    }

    // Milliseconds from the post to the confirmed apply.
    double post(int codPro, double preco)
    {
        if (!items.locate(QStringLiteral("CODPRO"), codPro))
            qFatal("no item %d", codPro);
        items.edit();
        items.setValue(QStringLiteral("PRECO"), preco);
        QElapsedTimer timer;
        timer.start();
        items.post();
        if (items.applyUpdates(0) != 0)
            qFatal("a price was refused");
        return double(timer.nsecsElapsed()) / 1e6;
    }
};

void figure(const char *name, double value, const char *anchor, double anchorValue, double target)
{
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"ms\", \"anchor\": \"%s\", \"anchor_value\": "
                "%.6g, \"anchor_unit\": \"ms\", \"target\": %g, \"higher_is_better\": false}\n",
                name, value, anchor, anchorValue, target);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    bench::useBuildBinDir(app);
    testsupport::ServerFixture server;
    if (!server.start())
        qFatal("server: %s", qPrintable(server.error()));
    QTemporaryDir folder;
    Answering plain(server, {});
    Answering journaled(server, folder.filePath(QStringLiteral("diario.db")));

    std::vector<double> withJournal;
    std::vector<double> without;
    double preco = 1;
    // A journal in use, not a new file: past its first checkpoint, so its log is written over in
    // place instead of growing with every post.
    for (int i = 0; i < kWarmingPosts; ++i) {
        journaled.post(111, preco += 0.01);
        QCoreApplication::processEvents();
    }
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPostsPerRound; ++i) {
            preco += 0.01;
            without.push_back(plain.post(103, preco));
            withJournal.push_back(journaled.post(106, preco));
            // Between two posts the program is back in its event loop, where the journal writes
            // the confirmations.
            QCoreApplication::processEvents();
        }
    }
    figure("journal_one_price_post_to_confirmation", bench::median(withJournal), "the same post without the journal",
           bench::median(without), 1.2);
    bench::printSpread("journal_one_price_post_to_confirmation", withJournal, without);
    return 0;
}
