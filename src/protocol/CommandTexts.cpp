/*
 * Builds the SQL texts for listing a supplier's open quotations, reading their items and comparing
 * prices. Nothing is run here: each function returns one statement with its arguments written into
 * the text, numbers through codeText and strings of the listings through quotedText. A quotation
 * comes either from a purchase order (CodPedCompra) or from a purchase list (CodPub), and much of
 * the SQL exists to treat both alike. Column aliases are what readers of the results go by, so
 * paired statements keep the same names.
 */
#include "Contract.h"

namespace cotacao::protocol {

namespace {

// An int gives only digits and perhaps a minus sign, so it needs no quotes in the SQL.
QString codeText(int codCotacao)
{
    return QString::number(codCotacao);
}

} // namespace

// A quote inside an SQL string is written twice: D'Oeste becomes 'D''Oeste'. The outer quotes are
// added after the doubling, or they would be doubled too.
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

// Two selects joined by Union All, which matches columns by position: a column added to one half
// must be added to the other at the same place. The first half joins the order, which drops
// quotations with no CodPedCompra; the second takes just those, so no quotation is in both.
// ListaCompra tells the halves apart, 'N' for an order and 'S' for a purchase list, where CodPub
// is given under the name CodPedCompra.
QString singleCompanyListing(const QString &empresa, const QString &cnpj)
{
    const QString company = quotedText(empresa);
    const QString supplier = quotedText(cnpj);
    // The company's name is a constant in every row, not read from a table, and CodEmpresa is
    // fixed at 1.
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

// The same two halves and the same columns as singleCompanyListing, but with the company's code
// and name from Config for each row. The order is matched on its company as well as its code, so
// an equal order code in another company does not bring in a second row.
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

// An aggregate without Group By gives one row in every case, with 0 for a quotation that has no
// items.
QString itemCountQuery(int codCotacao)
{
    return QStringLiteral("Select Count(CodCotacao) As Cont From CotacaoFornecedorProd Where CodCotacao = ")
         + codeText(codCotacao);
}

// One row per open quotation of the supplier that has items; one without items gives no row, so
// the reader must take a missing code as zero. An item counts as answered when its price is above
// 0, and a Null price falls to the Else: prices 10, 0 and Null give Itens 3 and Respondidos 1.
QString itemProgressQuery(int codFor)
{
    return QStringLiteral("Select CP.CodCotacao, Count(CP.CodPro) As Itens, "
                          "Sum(Case When CP.Preco > 0 Then 1 Else 0 End) As Respondidos "
                          "From CotacaoFornecedorProd CP Inner Join CotacaoFornecedor C On CP.CodCotacao = C.CodCotacao "
                          "Where C.Status = 0 And C.CodFor = ")
         + codeText(codFor) + QStringLiteral(" Group By CP.CodCotacao");
}

// The items come from the purchase order, not from the quotation's own rows, and only those marked
// Cotar = 'S'. The Inner Joins to product, manufacturer and description leave out an item that
// lacks one of them.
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

// The counterpart of purchaseOrderSource for a quotation from a purchase list, found through
// CodPub. Qtd is renamed Qtde so that both results have the same column names. There is no Cotar
// condition here.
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

// One row for each similar of each product in the quotation. DesFabr is the manufacturer named in
// the Similares row, not the quoted product's own. The GrupoSim condition keeps a similar only
// while the product is still in the same group.
QString similarProductsQuery(int codCotacao)
{
    return QStringLiteral("Select CF.CodCotacao, S.CodPro, S.CodSim, F.DesFabr From Similares S Inner Join "
                          "Produtos P on S.CodPro = P.CodPro Inner Join Fabricantes F on S.CodFabr = F.CodFabr "
                          "Inner Join CotacaoFornecedorProd CF On S.CodPro = CF.CodPro Where S.Cotar = 'S' And "
                          "P.GrupoSim = S.GrupoSim And CF.CodCotacao = ")
         + codeText(codCotacao);
}

// All the priced offers for one purchase, whichever of the two columns holds its code. Within each
// product the lowest price comes first, so a supplier's place is its position in that product's
// run of rows. Unanswered items, with a price of 0 or Null, take no place.
QString placementQuery(const QString &codPedCompra)
{
    return QStringLiteral("Select C.CodFor, CP.CodPro, CP.Preco From CotacaoFornecedorProd CP Inner Join "
                          "CotacaoFornecedor C on CP.CodCotacao = C.CodCotacao Where (CodPedCompra = ")
         + codPedCompra + QStringLiteral(" ") + QStringLiteral("Or CodPub = ") + codPedCompra + QStringLiteral(") ")
         + QStringLiteral("And CP.Preco > 0 And CP.Preco Is Not null ") + QStringLiteral("Order By CP.CodPro, CP.Preco");
}

// Gives the supplier's earlier prices for the products of this quotation, each with its place
// (Colocacao) among the offers of its purchase and their number (Fornecedores). OP limits the
// products to those in the quotation asked for. Rows come by product, the highest quotation code
// first.
QString priceHistoryQuery(int codCotacao)
{
    const QString code = codeText(codCotacao);
    // H: the supplier's other quotations for the company. Rivais: every other quotation of each
    // one's purchase (the order or, for a purchase list, its publication), matched on both columns
    // as the placement check matches them. The counts are one pass over the joined rival prices,
    // grouped in the order the loops already produce (own quotation, product), so that SQLite
    // needs no sort for them; the Cross Joins keep that loop order. The own price counts itself,
    // as it would among the rivals, whenever it has a purchase. SQLite spends most of it on the
    // primary-key seeks for the rivals' prices (one per rival and product); an automatic index
    // over those prices costs it about twice as much, a window ranking four times.
    const QString others = QStringLiteral("H.CodFor = O.CodFor And H.CodCotacao <> O.CodCotacao And (H.CodEmpresa = "
                                          "O.CodEmpresa Or (H.CodEmpresa Is Null And O.CodEmpresa Is Null))");
    // Null when the quotation has neither an order nor a publication. Null equals nothing in SQL,
    // so such a quotation finds no rivals.
    const QString purchase = QStringLiteral("Coalesce(H.CodPedCompra, H.CodPub)");
    // The own price's share in both counts, 1 with a purchase and 0 without. A quotation with a
    // purchase but no priced rival is then 1 of 1, one without a purchase 0 of 0.
    const QString itself = QStringLiteral("Case When ") + purchase + QStringLiteral(" Is Null Then 0 Else 1 End");
    // Count skips Nulls, and the Case without an Else gives Null for a rival that is not ahead. An
    // equal price is ahead only with the lower quotation code, so places are not shared. For an
    // own price of 10 against 8, 12 and another 10 of lower code, the place is 1 + 2 = 3 of 1 + 3
    // = 4. The Left Joins keep an own price that has no rivals, and the price condition belongs in
    // the join: in the Where it would drop those rows.
    return QStringLiteral("With Rivais As Materialized (Select H.CodCotacao Minha, R.CodCotacao Rival From "
                          "CotacaoFornecedor O Inner Join CotacaoFornecedor H On ")
         + others + QStringLiteral(" Inner Join CotacaoFornecedor R On (R.CodPedCompra = ") + purchase
         + QStringLiteral(" Or R.CodPub = ") + purchase
         + QStringLiteral(") And R.CodCotacao <> H.CodCotacao Where O.CodCotacao = ") + code
         + QStringLiteral(") Select HP.CodCotacao, HP.CodPro, HP.Preco, HP.Observacao, ") + itself
         + QStringLiteral(" + Count(Case When RP.Preco < HP.Preco Or (RP.Preco = HP.Preco And RP.CodCotacao < "
                          "HP.CodCotacao) Then 1 End) Colocacao, ")
         + itself
         + QStringLiteral(" + Count(RP.CodCotacao) Fornecedores From CotacaoFornecedor O Cross Join "
                          "CotacaoFornecedor H Cross Join CotacaoFornecedorProd HP Cross Join CotacaoFornecedorProd OP "
                          "Left Join Rivais V On V.Minha = H.CodCotacao Left Join CotacaoFornecedorProd RP On "
                          "RP.CodCotacao = V.Rival And RP.CodPro = HP.CodPro And RP.Preco > 0 Where O.CodCotacao = ")
         + code + QStringLiteral(" And ") + others
         + QStringLiteral(" And HP.CodCotacao = H.CodCotacao And HP.Preco > 0 And OP.CodCotacao = O.CodCotacao And "
                          "OP.CodPro = HP.CodPro Group By H.CodCotacao, HP.CodPro, HP.CodCotacao Order By HP.CodPro, "
                          "HP.CodCotacao Desc");
}

} // namespace cotacao::protocol
