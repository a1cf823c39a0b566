#pragma once

// The catalogue and purchase order behind the opening benchmarks: products with makers and
// descriptions, a few similar products, and one order of one line per product, all made with
// recursive selects so that seeding 10,000 products takes a moment.
#include <QString>
#include <QStringList>

namespace cotacao::bench {

inline QStringList largeOrderSeed(int products, int order)
{
    const QString numbers =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ").arg(products);
    return {
        QStringLiteral("INSERT INTO Fabricantes (CodFabr, DesFabr) ") + numbers
            + QStringLiteral("SELECT 1000 + i, 'Fabricante ' || i FROM n WHERE i <= 50"),
        QStringLiteral("INSERT INTO DescProd (CodDescPro, DescDescPro) ") + numbers
            + QStringLiteral("SELECT 100000 + i, 'Descrição do produto número ' || i FROM n"),
        QStringLiteral("INSERT INTO Produtos (CodPro, CodProFabr, CodFabr, CodDescPro, GrupoSim, CNA) ") + numbers
            + QStringLiteral(
                "SELECT 100000 + i, 'FAB-' || i, 1000 + i % 50 + 1, 100000 + i, 100000 + i, 'CNA-' || i FROM n"),
        QStringLiteral("INSERT INTO Similares (CodPro, CodSim, CodFabr, Cotar, GrupoSim) ") + numbers
            + QStringLiteral("SELECT 100000 + i * 5, 'SIM-' || i, 1001, 'S', 100000 + i * 5 FROM n WHERE i <= %1")
                  .arg(products / 5),
        QStringLiteral("INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES (%1, 1, 'Pedido grande')")
            .arg(order),
        QStringLiteral("INSERT INTO PedidodeCompraItens (CodPedCompra, Seq, CodPro, Qtde, Cotar) ") + numbers
            + QStringLiteral("SELECT %1, i, 100000 + i, 1 + i % 7, 'S' FROM n").arg(order),
    };
}

} // namespace cotacao::bench
