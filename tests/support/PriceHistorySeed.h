#pragma once

// The demo supplier's earlier prices for the history tests, beside the demo company:
//  9605 the open quotation (order 3004, company 1): products 951, 952, 953, none priced yet
//  9601 closed, order 3001: 951 10.00; 952 8.00 "Caixa com 10"; 954 4.00 (not in 9605)
//  9602 open, purchase list 3002: 951 12.00 "Frete incluso"
//  9603 open, order 3003 of company 2 (another client on the same server): 951 5.00, 953 8.00
//  9610 closed, order 3010, after the open one: 951 at 0 (never priced), 952 7.50
// Other suppliers: on 3001 951 9.00 (9701) and 10.00 (9702, a later quotation than 9601),
// 952 8.00 twice (9501 before 9601, 9701 after); on the list 3002 951 11.00 (9703).
// So: 951 reads 9602 12.00 "2º de 2", 9601 10.00 "2º de 3", last 12.00; 952 reads
// 9610 7.50 "1º de 1", 9601 8.00 "2º de 3", last 7.50; 953 has none.
#include <QString>
#include <QStringList>

namespace cotacao::testsupport {

inline constexpr int kHistoryQuotation = 9605;
inline constexpr int kHistoryOrder = 3004;

inline QStringList priceHistorySeed()
{
    return {QStringLiteral(
        "INSERT INTO Config (CodEmpresa, Empresa) VALUES (2, 'Filial Norte');"
        "INSERT INTO Fabricantes (CodFabr, DesFabr) VALUES (95, 'Fábrica Antiga');"
        "INSERT INTO DescProd (CodDescPro, DescDescPro) VALUES (951, 'Produto 951'), (952, 'Produto 952'),"
        " (953, 'Produto 953'), (954, 'Produto 954');"
        "INSERT INTO Produtos (CodPro, CodProFabr, CodFabr, CodDescPro, GrupoSim, CNA) VALUES"
        " (951, 'H-951', 95, 951, 951, NULL), (952, 'H-952', 95, 952, 952, NULL),"
        " (953, 'H-953', 95, 953, 953, NULL), (954, 'H-954', 95, 954, 954, NULL);"
        "INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) VALUES"
        " (3001, 1, 'Pedido 3001'), (3003, 2, 'Pedido 3003'), (3004, 1, 'Pedido 3004'), (3010, 1, 'Pedido 3010');"
        "INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, CodPub, Status, Observacao) VALUES"
        " (9501, 4, 1, 3001, NULL, 1, NULL), (9601, 1, 1, 3001, NULL, 1, 'Fechada'),"
        " (9602, 1, 1, NULL, 3002, 0, NULL), (9603, 1, 2, 3003, NULL, 0, NULL),"
        " (9605, 1, 1, 3004, NULL, 0, 'Aberta'), (9610, 1, 1, 3010, NULL, 1, NULL),"
        " (9701, 2, 1, 3001, NULL, 1, NULL), (9702, 3, 1, 3001, NULL, 1, NULL), (9703, 2, 1, NULL, 3002, 0, NULL);"
        "INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, Observacao) VALUES"
        " (9605, 951, 1, 0, NULL), (9605, 952, 2, 0, NULL), (9605, 953, 3, 0, NULL),"
        " (9601, 951, 1, 10, NULL), (9601, 952, 1, 8, 'Caixa com 10'), (9601, 954, 1, 4, NULL),"
        " (9602, 951, 1, 12, 'Frete incluso'), (9603, 951, 1, 5, NULL), (9603, 953, 1, 8, NULL),"
        " (9610, 951, 1, 0, NULL), (9610, 952, 1, 7.5, NULL),"
        " (9501, 952, 1, 8, NULL), (9701, 951, 1, 9, NULL), (9701, 952, 1, 8, NULL), (9702, 951, 1, 10, NULL),"
        " (9703, 951, 1, 11, NULL);")};
}

} // namespace cotacao::testsupport
