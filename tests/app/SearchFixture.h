#pragma once

// What the search and opening tests share: a real cotacao-server logging the requests it gets,
// a client directory pointing at it, the main window, and the search window run modally from
// the main window's button.

#include "ClientsFixture.h"
#include "JournalFolder.h"
#include "ServerFixture.h"

#include "app/ui/DefaultErrorDisplay.h"
#include "app/untCotacao.h"
#include "app/untPesquisaCotacao.h"
#include "data/Error.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <memory>

namespace cotacao::testsupport {

// The demo supplier as its client entry stores it, with the punctuation of the mask.
inline constexpr char kDemoCnpjMasked[] = "11.222.333/0001-81";

// One provider request as the server logged it.
struct ServerRequest
{
    int session = 0;
    QString op; // getRecords, applyUpdates
    QString provider;
    QString params; // "CodCotacao=8001"
    QString text;   // the command text, or the apply's count and kinds of changes
};

inline QList<ServerRequest> serverRequests(const ServerFixture &server)
{
    static const QRegularExpression line(
        QStringLiteral("session (\\d+): (getRecords|applyUpdates) (\\S+)(?: \\[([^\\]]*)\\])?(?:: (.*))?$"));
    QList<ServerRequest> requests;
    for (const QString &text : server.log().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            requests.append(
                {match.captured(1).toInt(), match.captured(2), match.captured(3), match.captured(4), match.captured(5)});
    }
    return requests;
}

// The dspConsultas command texts the server received, in order.
inline QStringList receivedTexts(const ServerFixture &server)
{
    QStringList texts;
    for (const ServerRequest &request : serverRequests(server))
        if (request.op == QLatin1String("getRecords") && request.provider == QLatin1String("dspConsultas"))
            texts.append(request.text);
    return texts;
}

// The session of the server's last provider request, and whether a session has ended.
inline int lastSessionNumber(const ServerFixture &server)
{
    const QList<ServerRequest> requests = serverRequests(server);
    return requests.isEmpty() ? 0 : requests.last().session;
}

inline bool sessionEnded(const ServerFixture &server, int session)
{
    return server.log().contains(QStringLiteral("session %1 ended").arg(session));
}

inline int applyCount(const ServerFixture &server)
{
    int count = 0;
    for (const ServerRequest &request : serverRequests(server))
        count += request.op == QLatin1String("applyUpdates") ? 1 : 0;
    return count;
}

// Rows of a dataset, in its view order, as lists of the named fields' values.
inline QList<QVariantList> rowsOf(data::ClientDataSet &dataSet, const QStringList &fields)
{
    QList<QVariantList> rows;
    if (!dataSet.isActive())
        return rows;
    QList<int> columns;
    for (const QString &name : fields)
        columns.append(dataSet.fieldIndex(name));
    for (int row = 0; row < dataSet.viewRowCount(); ++row) {
        QVariantList values;
        for (int column : columns)
            values.append(column < 0 ? QVariant() : dataSet.valueAt(row, column));
        rows.append(values);
    }
    return rows;
}

// Quotations of the demo supplier (CodFor 1) made for these tests, beside the demo's own:
//  8001 from order 7001: 901 x5; 902 x3 + x4; 903 x1 not to be quoted; 904 x2 + x2 + x3; 905 x7
//  8002 from order 7002: 901 x2, 905 x1, 901 x3 (the same product apart)
//  8003 from purchase list 7500: 906 x10, 902 x2 + x3
//  8004 from order 7003: only lines not to be quoted
//  8005 from order 7004, items stored already (903 priced), one offer on 903
// Similar products: 901 two accepted (one refused, one of another group), 903 one, 906 one.
inline QStringList quotationSeed()
{
    return {QStringLiteral(
        "INSERT INTO Fabricantes (CodFabr, DesFabr) VALUES (91, 'Fábrica Um'), (92, 'Fábrica Dois');"
        "INSERT INTO DescProd (CodDescPro, DescDescPro) VALUES (91, 'Produto 901'), (92, 'Produto 902'),"
        " (93, 'Produto 903'), (94, 'Produto 904'), (95, 'Produto 905'), (96, 'Produto 906');"
        "INSERT INTO Produtos (CodPro, CodProFabr, CodFabr, CodDescPro, GrupoSim, CNA) VALUES"
        " (901, 'F-901', 91, 91, 901, 'CNA-901'), (902, 'F-902', 92, 92, 902, NULL),"
        " (903, 'F-903', 91, 93, 903, NULL), (904, 'F-904', 92, 94, 904, NULL),"
        " (905, 'F-905', 91, 95, 905, NULL), (906, 'F-906', 92, 96, 906, NULL);"
        "INSERT INTO Similares (CodPro, CodSim, CodFabr, Cotar, GrupoSim) VALUES"
        " (901, 'S-901-A', 92, 'S', 901), (901, 'S-901-B', 91, 'S', 901), (901, 'S-901-N', 92, 'N', 901),"
        " (901, 'S-901-X', 92, 'S', 999), (903, 'S-903-A', 92, 'S', 903), (906, 'S-906-A', 91, 'S', 906);"
        "INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES"
        " (7001, 1, 'Pedido 7001'), (7002, 1, 'Pedido 7002'), (7003, 1, 'Pedido 7003'), (7004, 1, 'Pedido 7004');"
        "INSERT INTO PedidodeCompraItens (CodPedCompra, Seq, CodPro, Qtde, Cotar) VALUES"
        " (7001, 1, 901, 5, 'S'), (7001, 2, 902, 3, 'S'), (7001, 3, 902, 4, 'S'), (7001, 4, 903, 1, 'N'),"
        " (7001, 5, 904, 2, 'S'), (7001, 6, 904, 2, 'S'), (7001, 7, 904, 3, 'S'), (7001, 8, 905, 7, 'S'),"
        " (7002, 1, 901, 2, 'S'), (7002, 2, 905, 1, 'S'), (7002, 3, 901, 3, 'S'),"
        " (7003, 1, 901, 4, 'N'), (7003, 2, 902, 1, 'N'),"
        " (7004, 1, 903, 2, 'S'), (7004, 2, 906, 1, 'S');"
        "INSERT INTO ListaCompras (CodPub, Seq, CodPro, Qtd) VALUES (7500, 1, 906, 10), (7500, 2, 902, 2), (7500, 3, 902, 3);"
        "INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status, Observacao) VALUES"
        " (8001, 1, 1, 7001, NULL, 0, 'Cotação 8001'), (8002, 1, 1, 7002, NULL, 0, NULL),"
        " (8003, 1, 1, NULL, 7500, 0, 'Lista 7500'), (8004, 1, 1, 7003, NULL, 0, NULL),"
        " (8005, 1, 1, 7004, NULL, 0, NULL);"
        "INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) VALUES"
        " (8005, 903, 2, 11.5, 'Pronta entrega'), (8005, 906, 1, 0, NULL);"
        "INSERT INTO CotacaoOferta (CodCotacao, CodPro, CodOferta, CodProFabr, Fabricante, Valor, Estoque) VALUES"
        " (8005, 903, 1, 'ALT-903', 'Fábrica Dois', 10.25, 5);")};
}

// The test's server: the demo company plus the given SQL, with every provider request logged.
inline ServerFixture::Options searchServerOptions(const QStringList &sql = {},
                                                  ServerFixture::Engine engine = ServerFixture::Engine::Sqlite)
{
    ServerFixture::Options options;
    options.engine = engine;
    options.sql = sql;
    options.arguments = {QStringLiteral("--log-requests")};
    return options;
}

// Order 7100 of `count` products (100001 on), each item's quantity the SQL expression `qtde` of
// its number i, and quotation 8100 of it, not yet opened: a first opening in several parts.
inline QStringList largeOrderSql(int count, const QString &qtde = QStringLiteral("1"))
{
    const QString numbers =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ").arg(count);
    return {QStringLiteral("INSERT INTO Produtos (CodPro, CodProFabr, CodFabr, CodDescPro, GrupoSim, CNA) ") + numbers
                + QStringLiteral("SELECT 100000 + i, 'F', 91, 91, 0, NULL FROM n"),
            QStringLiteral("INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) "
                           "VALUES (7100, 1, 'Pedido grande')"),
            QStringLiteral("INSERT INTO PedidodeCompraItens (CodPedCompra, Seq, CodPro, Qtde, Cotar) ") + numbers
                + QStringLiteral("SELECT 7100, i, 100000 + i, %1, 'S' FROM n").arg(qtde),
            QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, "
                           "CodPub, Status, Observacao) VALUES (8100, 1, 1, 7100, NULL, 0, NULL)")};
}

inline data::directory::ClientEntry clientOf(const ServerFixture &server, const QString &senha = QStringLiteral("DEMO"),
                                             const QString &nome = QStringLiteral("AUTO PEÇAS"))
{
    return {nome, QString::fromLatin1(kDemoCnpjMasked), server.endereco(), senha};
}

// The main window with the environment of the search: directory file, key file, messages.
class SearchEnvironment final
{
public:
    SearchEnvironment()
    {
        app::routeDefaultErrorsToMessages();
        window = std::make_unique<TfrmCotacao>();
        frmCotacao = window.get();
        window->show();
    }
    ~SearchEnvironment()
    {
        messages().onShow = nullptr;
        window.reset();
        setDefaultErrorDisplay({});
    }

    RecordingMessages &messages() { return clients.messages; }

    // Shows the search window from the main window's button and runs `drive` in its modal loop;
    // returns when the window has closed (drive closes it, or it is cancelled after drive).
    void search(const std::function<void(TfrmPesquisaCotacao &)> &drive)
    {
        clients.modals.onNext<TfrmPesquisaCotacao>(drive);
        QTest::mouseClick(window->btnPesquisaCotacao, Qt::LeftButton);
    }

    ClientsEnvironment clients;
    JournalFolder journal;
    std::unique_ptr<TfrmCotacao> window;
};

inline void chooseClient(TfrmPesquisaCotacao &search, int index)
{
    search.cbbCliente->setCurrentIndex(index);
    emit search.cbbCliente->activated(index);
}

inline void connectTo(TfrmPesquisaCotacao &search, int clientIndex = 0)
{
    chooseClient(search, clientIndex);
    QTest::mouseClick(search.btnConectar, Qt::LeftButton);
}

// Makes the listed quotation current, as a click on its row does, and confirms it.
inline bool confirmQuotation(TfrmPesquisaCotacao &search, int codCotacao)
{
    if (!search.cdsCotacaoCliente->locate(QStringLiteral("CODCOTACAO"), codCotacao))
        return false;
    QTest::mouseClick(search.btnConfirmar, Qt::LeftButton);
    return true;
}

} // namespace cotacao::testsupport
