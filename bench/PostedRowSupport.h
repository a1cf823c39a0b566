#pragma once

// What the benchmarks of posted rows share: a quotation of the demo supplier with many items,
// a logged-in program's connection, and the single-row modify the program sends for a row.
#include "ServerFixture.h"
#include "data/Provider.h"
#include "remote/SocketConnection.h"

#include <QStringList>

#include <memory>

namespace cotacao::bench {

inline constexpr int kPostedQuotation = 9900;

// Items 1..rows of quotation kPostedQuotation, so that posts in turn touch different rows.
inline QStringList postedRowSeed(int rows)
{
    QStringList values;
    for (int i = 1; i <= rows; ++i)
        values.append(QStringLiteral("(%1, %2, 1, 1.0)").arg(kPostedQuotation).arg(i));
    return {QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status) "
                           "VALUES (%1, 1, 1, 1001, NULL, 0)")
                .arg(kPostedQuotation),
            QStringLiteral("INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco) VALUES ")
                + values.join(u',')};
}

inline std::unique_ptr<remote::SocketConnection> loggedIn(const testsupport::ServerFixture &server)
{
    auto connection = std::make_unique<remote::SocketConnection>();
    connection->setEndereco(server.endereco());
    connection->setCredentials(testsupport::ServerFixture::demoCnpj(), testsupport::ServerFixture::demoPassword());
    connection->open();
    return connection;
}

inline data::Change priceChange(int codPro, double preco)
{
    data::Change change;
    change.kind = data::Change::Kind::Modify;
    change.key = {{QStringLiteral("CODCOTACAO"), kPostedQuotation}, {QStringLiteral("CODPRO"), codPro}};
    change.values = {{QStringLiteral("PRECO"), preco}};
    return change;
}

} // namespace cotacao::bench
