#include "Contract.h"

namespace cotacao::protocol {

namespace {

QString codeText(int codCotacao)
{
    return QString::number(codCotacao);
}

} // namespace

QString quotedText(const QString &text)
{
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QString companyQuery()
{
    return QStringLiteral("Select Empresa From Config");
}

QString singleCompanyListing(const QString &empresa, const QString &cnpj)
{
    const QString company = quotedText(empresa);
    const QString supplier = quotedText(cnpj);
    return QStringLiteral("Select 1 CodEmpresa, ") + company
         + QStringLiteral(" Empresa, C.CodPedCompra, C.CodCotacao, C.Status, P.Observacao, ")
         + QStringLiteral("F.Senha, F.CodFor, 'N' ListaCompra ")
         + QStringLiteral("From CotacaoFornecedor C Inner Join Fornecedores F On C.CodFor = F.CodFor ")
         + QStringLiteral("Inner Join PedidoDeCompra P On C.CodPedCompra = P.CodPedCompra ")
         + QStringLiteral("Where C.Status = 0 And F.CnpjFor = ") + supplier + QStringLiteral(" ")
         + QStringLiteral(" Union All ") + QStringLiteral("Select 1 CodEmpresa, ") + company
         + QStringLiteral(" Empresa, C.CodPub CodPedCompra, C.CodCotacao, C.Status, Null Observacao, ")
         + QStringLiteral("F.Senha, F.CodFor, 'S' ListaCompra ")
         + QStringLiteral("From CotacaoFornecedor C Inner Join Fornecedores F On C.CodFor = F.CodFor ")
         + QStringLiteral("Where C.CodPedCompra Is Null ") + QStringLiteral("And C.Status = 0 And F.CnpjFor = ") + supplier;
}

QString multiCompanyListing(const QString &cnpj)
{
    const QString supplier = quotedText(cnpj);
    // A quotation made from a purchase list has no order to name its company: the quotation's
    // own CodEmpresa finds the publisher's Config row.
    return QStringLiteral("Select P.CodEmpresa, CF.Empresa, C.CodPedCompra, C.CodCotacao, C.Status, P.Observacao, "
                          "F.Senha, F.CodFor, 'N' ListaCompra From CotacaoFornecedor C Inner Join Fornecedores F "
                          "On C.CodFor = F.CodFor Inner Join PedidoDeCompra P On C.CodPedCompra = P.CodPedCompra "
                          "And P.CodEmpresa = C.CodEmpresa Inner Join Config CF On P.CodEmpresa = CF.CodEmpresa "
                          "And P.CodEmpresa = CF.CodEmpresa Where C.Status = 0 And F.CnpjFor = ")
         + supplier + QStringLiteral(" ") + QStringLiteral(" Union All ")
         + QStringLiteral("Select CF.CodEmpresa, CF.Empresa, ")
         + QStringLiteral("C.CodPub CodPedCompra, C.CodCotacao, C.Status, Null Observacao, ")
         + QStringLiteral("F.Senha, F.CodFor, 'S' ListaCompra ")
         + QStringLiteral("From CotacaoFornecedor C Inner Join Fornecedores F On C.CodFor = F.CodFor ")
         + QStringLiteral("Inner Join Config CF On C.CodEmpresa = CF.CodEmpresa ")
         + QStringLiteral("Where C.CodPedCompra Is Null ") + QStringLiteral("And C.Status = 0 And F.CnpjFor = ") + supplier;
}

QString itemCountQuery(int codCotacao)
{
    return QStringLiteral("Select Count(CodCotacao) As Cont From CotacaoFornecedorProd Where CodCotacao = ")
         + codeText(codCotacao);
}

QString purchaseOrderSource(int codCotacao)
{
    return QStringLiteral("Select C.CodCotacao, C.Observacao, PI.CodPro, PI.Qtde, P.CodProFabr, D.DescDescPro, "
                          "F.DesFabr From CotacaoFornecedor C Left Join CotacaoFornecedorProd CP On "
                          "C.CodCotacao = CP.CodCotacao Inner Join PedidodeCompraItens PI on "
                          "C.CodPedCompra = PI.CodPedCompra Inner Join Produtos P On PI.CodPro = P.CodPro "
                          "Inner Join Fabricantes F On P.CodFabr = F.CodFabr Inner Join DescProd D On "
                          "P.CodDescPro = D.CodDescPro Where Cotar = 'S' And C.CodCotacao = ")
         + codeText(codCotacao);
}

QString purchaseListSource(int codCotacao)
{
    return QStringLiteral("Select C.CodCotacao, C.Observacao, PI.CodPro, PI.Qtd Qtde, P.CodProFabr, "
                          "D.DescDescPro, F.DesFabr From CotacaoFornecedor C Left Join CotacaoFornecedorProd CP "
                          "On C.CodCotacao = CP.CodCotacao Inner Join ListaCompras PI on C.CodPub = PI.CodPub "
                          "Inner Join Produtos P On PI.CodPro = P.CodPro Inner Join Fabricantes F On "
                          "P.CodFabr = F.CodFabr Inner Join DescProd D On P.CodDescPro = D.CodDescPro Where "
                          "C.CodCotacao = ")
         + codeText(codCotacao);
}

QString similarProductsQuery(int codCotacao)
{
    return QStringLiteral("Select CF.CodCotacao, S.CodPro, S.CodSim, F.DesFabr From Similares S Inner Join "
                          "Produtos P on S.CodPro = P.CodPro Inner Join Fabricantes F on S.CodFabr = F.CodFabr "
                          "Inner Join CotacaoFornecedorProd CF On S.CodPro = CF.CodPro Where S.Cotar = 'S' And "
                          "P.GrupoSim = S.GrupoSim And CF.CodCotacao = ")
         + codeText(codCotacao);
}

QString placementQuery(const QString &codPedCompra)
{
    return QStringLiteral("Select C.CodFor, CP.CodPro, CP.Preco From CotacaoFornecedorProd CP Inner Join "
                          "CotacaoFornecedor C on CP.CodCotacao = C.CodCotacao Where (CodPedCompra = ")
         + codPedCompra + QStringLiteral(" ") + QStringLiteral("Or CodPub = ") + codPedCompra + QStringLiteral(") ")
         + QStringLiteral("And CP.Preco > 0 And CP.Preco Is Not null ") + QStringLiteral("Order By CP.CodPro, CP.Preco");
}

QString priceHistoryQuery(int codCotacao)
{
    const QString code = codeText(codCotacao);
    // Minhas: the supplier's other quotations for the company, with their purchase (the order or,
    // for a purchase list, its publication). Rivais: every quotation of each such purchase, the
    // supplier's own included, matched on both columns as the placement check matches them;
    // materialized once, so that the per-price counts look it up instead of searching again.
    const QString rivals = QStringLiteral("From Rivais V Inner Join CotacaoFornecedorProd RP On RP.CodCotacao = V.Rival "
                                          "And RP.CodPro = HP.CodPro Where V.Minha = HP.CodCotacao And RP.Preco > 0");
    return QStringLiteral("With Minhas As (Select H.CodCotacao, Coalesce(H.CodPedCompra, H.CodPub) Compra From "
                          "CotacaoFornecedor O Inner Join CotacaoFornecedor H On H.CodFor = O.CodFor And H.CodCotacao "
                          "<> O.CodCotacao And (H.CodEmpresa = O.CodEmpresa Or (H.CodEmpresa Is Null And O.CodEmpresa "
                          "Is Null)) Where O.CodCotacao = ")
         + code
         + QStringLiteral("), Rivais As Materialized (Select M.CodCotacao Minha, R.CodCotacao Rival From Minhas M Inner "
                          "Join CotacaoFornecedor R On R.CodPedCompra = M.Compra Or R.CodPub = M.Compra) Select "
                          "HP.CodCotacao, HP.CodPro, HP.Preco, HP.Observacao, (Select Count(*) ")
         + rivals
         + QStringLiteral(" And (RP.Preco < HP.Preco Or (RP.Preco = HP.Preco And RP.CodCotacao <= HP.CodCotacao))) "
                          "Colocacao, (Select Count(*) ")
         + rivals
         + QStringLiteral(") Fornecedores From Minhas M Inner Join CotacaoFornecedorProd HP On HP.CodCotacao = "
                          "M.CodCotacao Inner Join CotacaoFornecedorProd OP On OP.CodCotacao = ")
         + code + QStringLiteral(" And OP.CodPro = HP.CodPro Where HP.Preco > 0 Order By HP.CodPro, HP.CodCotacao Desc");
}

} // namespace cotacao::protocol
