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

QString itemProgressQuery(int codFor)
{
    return QStringLiteral("Select CP.CodCotacao, Count(CP.CodPro) As Itens, "
                          "Sum(Case When CP.Preco > 0 Then 1 Else 0 End) As Respondidos "
                          "From CotacaoFornecedorProd CP Inner Join CotacaoFornecedor C On CP.CodCotacao = C.CodCotacao "
                          "Where C.Status = 0 And C.CodFor = ")
         + codeText(codFor) + QStringLiteral(" Group By CP.CodCotacao");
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

} // namespace cotacao::protocol
