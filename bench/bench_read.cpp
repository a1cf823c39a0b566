// Reading rows: the three reads of a quotation's opening (the purchase order's 10,000 source
// rows through dspConsultas, the 2,000 similar products, the 10,000 stored items), each timed
// end to end through a real server on SQLite and split into its phases:
// - server: the session answering the request, from the request map to the reply's bytes
//   (the same code as the server process, run here on the same database file);
// - decode: the program reading the reply's bytes into a packet;
// - load: a dataset opening on that packet (indexes, views, text conversion).
// The anchor is SQLite itself stepping through the same SELECT. Medians of interleaved rounds.
#include "BenchSupport.h"
#include "LargeOrderSeed.h"
#include "ServerFixture.h"

#include "app/datasets/QuotationDataSets.h"
#include "data/ClientDataSet.h"
#include "protocol/Contract.h"
#include "protocol/LoginProof.h"
#include "protocol/Messages.h"
#include "protocol/RecordsReply.h"
#include "remote/RemoteProvider.h"
#include "remote/SocketConnection.h"
#include "server/Backend.h"
#include "server/Session.h"
#include "server/SqliteConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace cotacao;
using cotacao::testsupport::ServerFixture;

namespace {

// Rows seeded into the purchase order, and so the size of both the source read and the stored
// read. The read names in main spell 10000 out, so a change here has to be repeated there.
constexpr int kProducts = 10000;
constexpr int kRounds = 9; // an argument sets another count (1 under callgrind)
constexpr int kOrder = 77001;
constexpr int kNewQuotation = 87001;    // no items yet: its source is the purchase order
constexpr int kStoredQuotation = 87002; // its items stored

// The large order, a quotation of it still without items and one with them stored.
QStringList seed()
{
    // The order of the statements matters: the item insert selects from the order's rows, so those
    // must already be there. Each arg() fills the lowest placeholder left: %1 becomes 87001, %2
    // becomes 87002, and both places of %3 get order 77001. Only 87002 receives items, all priced
    // 1.5.
    return bench::largeOrderSeed(kProducts, kOrder)
         + QStringList{
             QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status, "
                            "Observacao) VALUES (%1, 1, 1, %3, NULL, 0, NULL), (%2, 1, 1, %3, NULL, 0, NULL)")
                 .arg(kNewQuotation)
                 .arg(kStoredQuotation)
                 .arg(kOrder),
             QStringLiteral("INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) SELECT %1, "
                            "CodPro, Qtde, 1.5, NULL FROM PedidodeCompraItens WHERE CodPedCompra = %2")
                 .arg(kStoredQuotation)
                 .arg(kOrder),
         };
}

using cotacao::bench::median;

// Runs the work once and converts nanoseconds to milliseconds, so 2,500,000 ns gives 2.5. Whatever
// the work captures by reference is left filled for the caller, which is how one phase hands its
// result to the next.
double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void figure(const QByteArray &name, double value, const char *anchor, double anchorValue)
{
    std::printf("FIGURE {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"ms\", \"anchor\": \"%s\", \"anchor_value\": "
                "%.6g, \"anchor_unit\": \"ms\", \"target\": null, \"higher_is_better\": false}\n",
                name.constData(), value, anchor, anchorValue);
    // Flushed line by line, so that figures already printed are not lost in the buffer if the
    // process aborts later.
    std::fflush(stdout);
}

// A provider that hands out one packet, for the load phase alone.
class FixedProvider final : public data::DataProvider
{
public:
    // Must be filled before a dataset opens on this provider. getRecords ignores its arguments and
    // returns a copy, so the packet stays here unchanged.
    data::DataPacket packet;
    data::DataPacket getRecords(const QString &, const QString &, const QVariantMap &) override { return packet; }
    data::ApplyResult applyUpdates(const QString &, const QVariantMap &, const QList<data::Change> &, int) override
    {
        return {};
    }
};

// The server's session in this process, logged in as the demo supplier.
class LocalSession
{
public:
    // Carries out the handshake by direct calls, with no socket. The order is fixed: the login
    // proof is computed from the password, the CNPJ and the nonce, and the nonce exists only in
    // the reply to hello.
    explicit LocalSession(const QString &database)
    {
        server::BackendOptions options;
        options.database = database;
        m_backend = server::openBackend(options);
        m_session = std::make_unique<server::Session>(*m_backend, 1, QStringLiteral("bench"));
        protocol::HelloRequest hello;
        hello.id = 1;
        const QCborMap helloReply = m_session->handle(protocol::encode(hello)).message;
        const QByteArray nonce = protocol::decodeHelloReply(helloReply).nonce;
        protocol::LoginRequest login;
        login.id = 2;
        login.cnpj = ServerFixture::demoCnpj();
        login.proof = protocol::loginProof(ServerFixture::demoPassword(), nonce, login.cnpj);
        m_session->handle(protocol::encode(login));
    }
    // Takes in the encoding of the request as well as its handling, so both count in the server
    // phase. Rows come back as ready bytes in cbor; when that is empty the answer is in message
    // instead, which is printed as the reason for aborting.
    QByteArray reply(const protocol::GetRecordsRequest &request)
    {
        server::SessionReply reply = m_session->handle(protocol::encode(request));
        if (reply.cbor.isEmpty())
            qFatal("getRecords failed: %s", qPrintable(QCborValue(reply.message).toDiagnosticNotation()));
        return reply.cbor;
    }

private:
    // Declared before the session, which is built on a reference to it: members are destroyed in
    // reverse order, so the session goes first.
    std::unique_ptr<server::Backend> m_backend;
    std::unique_ptr<server::Session> m_session;
};

// One kind of read with its samples. define prepares a dataset on whichever provider it is given,
// so the same setup serves the remote opening and the local load.
struct Read
{
    QByteArray name;
    protocol::GetRecordsRequest request;
    std::function<void(data::ClientDataSet &, data::DataProvider *)> define;
    QString anchorSql;
    // One sample per round in each. total is timed on its own through the socket, transport
    // included, so it is not the sum of server, decode and load.
    std::vector<double> total, server, decode, load, anchor;
};

// Preparing the statement is inside the timing. If it fails, the statement stays null, stepping it
// yields no row, and the zero row count aborts the run with the SQL shown.
double sqliteSelect(sqlite3 *db, const QString &sql)
{
    return milliseconds([&] {
        sqlite3_stmt *statement = nullptr;
        const QByteArray text = sql.toUtf8();
        sqlite3_prepare_v2(db, text.constData(), int(text.size()), &statement, nullptr);
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // Text values are fetched, not only stepped over, so that the anchor also pays for
            // reading them.
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                if (sqlite3_column_type(statement, c) == SQLITE_TEXT)
                    sqlite3_column_text(statement, c);
            ++rows;
        }
        sqlite3_finalize(statement);
        if (rows == 0)
            qFatal("no rows for %s", qPrintable(sql));
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    cotacao::bench::useBuildBinDir(app);

    ServerFixture fixture;
    ServerFixture::Options options;
    options.sql = seed();
    if (!fixture.start(options))
        qFatal("%s", qPrintable(fixture.error()));
    remote::SocketConnection connection;
    connection.setEndereco(fixture.endereco());
    connection.setCredentials(ServerFixture::demoCnpj(), ServerFixture::demoPassword());
    // Connected before the rounds, so that connecting is not part of any sample.
    connection.open();
    remote::RemoteProvider provider(&connection);
    LocalSession session(fixture.database());
    sqlite3 *db = nullptr;
    // One read-only handle on the server's own database file serves all rounds, which keeps
    // opening the file out of the anchor.
    sqlite3_open_v2(fixture.database().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);

    const auto consulta = [](const QString &sql) {
        protocol::GetRecordsRequest request;
        request.id = 10;
        request.provider = QStringLiteral("dspConsultas");
        request.commandText = sql;
        return request;
    };
    // This read sends no SQL, only the provider's name and the quotation as a parameter, which is
    // why its anchor has to write the SELECT out.
    protocol::GetRecordsRequest items;
    items.id = 11;
    items.provider = QStringLiteral("dspCotacaoFornecedorProd");
    items.params = {{QStringLiteral("CodCotacao"), kStoredQuotation}};

    std::vector<Read> reads;
    // The same SQL is both the request and the anchor. The five empty braces are the sample
    // vectors, in the order total, server, decode, load, anchor.
    reads.push_back(
        {"read_source_10000_rows",
         consulta(protocol::purchaseOrderSource(kNewQuotation)),
         [](data::ClientDataSet &cds, data::DataProvider *p) { cds.setProvider(p, QStringLiteral("dspConsultas")); },
         protocol::purchaseOrderSource(kNewQuotation),
         {},
         {},
         {},
         {},
         {}});
    reads.push_back({"read_similar_products",
                     consulta(protocol::similarProductsQuery(kStoredQuotation)),
                     [](data::ClientDataSet &cds, data::DataProvider *p) { app::datasets::defineCotacaoSim(cds, p); },
                     protocol::similarProductsQuery(kStoredQuotation),
                     {},
                     {},
                     {},
                     {},
                     {}});
    reads.push_back({"read_stored_10000_items",
                     items,
                     [](data::ClientDataSet &cds, data::DataProvider *p) { app::datasets::defineCotacao(cds, p); },
                     QStringLiteral("SELECT CP.CodCotacao, CP.CodPro, CP.Qtd, CP.Preco, CP.Observacao, P.CodProFabr, "
                                    "D.DescDescPro, F.DesFabr, P.CNA FROM CotacaoFornecedorProd CP "
                                    "LEFT JOIN Produtos P ON P.CodPro = CP.CodPro "
                                    "LEFT JOIN DescProd D ON D.CodDescPro = P.CodDescPro "
                                    "LEFT JOIN Fabricantes F ON F.CodFabr = P.CodFabr "
                                    "WHERE CP.CodCotacao = %1 ORDER BY CP.CodPro")
                         .arg(kStoredQuotation),
                     {},
                     {},
                     {},
                     {},
                     {}});

    // At least one round is run, so the medians have a sample: "3" gives 3, while "0" or a word,
    // which toInt reads as 0, gives 1.
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : kRounds;
    for (int round = 0; round < rounds; ++round) {
        // Every read takes one sample of each phase per round, so a slow spell of the machine is
        // spread over them all.
        for (Read &read : reads) {
            // A new dataset each round, so that open() always fetches. Its definition, command
            // text and parameters are set before the clock starts.
            data::ClientDataSet remoteSet;
            read.define(remoteSet, &provider);
            remoteSet.setCommandText(read.request.commandText);
            for (auto it = read.request.params.cbegin(); it != read.request.params.cend(); ++it)
                remoteSet.setParam(it.key(), it.value());
            read.total.push_back(milliseconds([&] { remoteSet.open(); }));

            // Outside the lambda because the decode phase reads these same bytes.
            QByteArray bytes;
            read.server.push_back(milliseconds([&] { bytes = session.reply(read.request); }));
            FixedProvider fixed;
            read.decode.push_back(milliseconds([&] {
                std::optional<protocol::GetRecordsReply> reply = protocol::decodeGetRecordsByColumn(bytes);
                if (!reply)
                    qFatal("the fast reader refused the reply");
                // Moved, so that copying the rows does not count as decoding.
                fixed.packet = std::move(reply->packet);
            }));
            // Needs no command text or parameters, since FixedProvider ignores them. It is
            // declared after fixed and so destroyed before the provider it points to.
            data::ClientDataSet local;
            read.define(local, &fixed);
            read.load.push_back(milliseconds([&] { local.open(); }));
            // Both paths must give the same number of rows, and at least one; otherwise the phases
            // would describe a different read from the total.
            if (local.recordCount() != remoteSet.recordCount() || local.recordCount() == 0)
                qFatal("%s: %d rows against %d", read.name.constData(), local.recordCount(), remoteSet.recordCount());
            read.anchor.push_back(sqliteSelect(db, read.anchorSql));
        }
    }
    sqlite3_close(db);

    for (const Read &read : reads) {
        // All four figures of a read share this anchor. Each median is taken separately, so the
        // phase medians need not come from the same round.
        const double anchor = median(read.anchor);
        figure(read.name, median(read.total), "sqlite_step_same_select", anchor);
        figure(read.name + "_server", median(read.server), "sqlite_step_same_select", anchor);
        figure(read.name + "_decode", median(read.decode), "sqlite_step_same_select", anchor);
        figure(read.name + "_load", median(read.load), "sqlite_step_same_select", anchor);
    }
    return 0;
}
