/*
 * Fills an empty database with a fixed demonstration data set. The constant tables hold the rows
 * and are linked to each other by plain integer codes, so a code used in one must exist in the
 * table it points to. initDemoDatabase() is the way in: within one transaction it looks at which
 * tables exist, creates the schema and calls seed(), which writes the constant tables one after
 * the other. Quotation items are not listed anywhere: insertItems() derives them from the order or
 * list lines through itemsOf() and works out a price for each. Nothing is random, so each new
 * database gets the same rows.
 */
#include "DemoData.h"

#include "Schema.h"
#include "data/Senha.h"

#include <QList>
#include <QVariant>

#include <cmath>
#include <optional>

namespace cotacao::server {

namespace {

// Written to Config and repeated in each order and quotation, which all belong to this one
// company.
constexpr int kCodEmpresa = 1;
constexpr char kEmpresa[] = "Auto Peças Sant'Ana Ltda.";

struct Fabricante
{
    int cod;
    const char *nome;
};
// The fabr fields of kProdutos and kSimilares point to these codes; kOfertas carries the maker's
// name as text instead.
const Fabricante kFabricantes[] = {
    {1, "Bosch"},  {2, "Mann-Filter"}, {3, "Tecfil"}, {4, "Fras-le"},      {5, "Cofap"}, {6, "Monroe"},
    {7, "NGK"},    {8, "SKF"},         {9, "Nakata"}, {10, "Valeo"},       {11, "Sabó"}, {12, "Gates"},
    {13, "Mahle"}, {14, "Wega"},       {15, "TRW"},   {16, "Continental"},
};

struct Descricao
{
    int cod;
    const char *texto;
};
// Accented texts go through text(), which decodes UTF-8, so this source has to stay in that
// encoding.
const Descricao kDescricoes[] = {
    {1, "Filtro de óleo"},
    {2, "Filtro de ar"},
    {3, "Filtro de combustível"},
    {4, "Filtro de cabine"},
    {5, "Pastilha de freio dianteira"},
    {6, "Disco de freio ventilado"},
    {7, "Lona de freio traseira"},
    {8, "Amortecedor dianteiro"},
    {9, "Amortecedor traseiro"},
    {10, "Vela de ignição"},
    {11, "Cabo de vela"},
    {12, "Bobina de ignição"},
    {13, "Correia dentada"},
    {14, "Tensor da correia dentada"},
    {15, "Correia do alternador"},
    {16, "Rolamento de roda dianteira"},
    {17, "Bomba d'água"},
    {18, "Junta do cabeçote"},
    {19, "Retentor do virabrequim"},
    {20, "Kit de embreagem"},
    {21, "Terminal de direção"},
    {22, "Pivô de suspensão"},
    {23, "Bieleta da barra estabilizadora"},
    {24, "Bandeja de suspensão"},
    {25, "Junta homocinética"},
    {26, "Sensor de oxigênio"},
    {27, "Coxim do motor"},
    {28, "Palheta do limpador"},
    {29, "Lâmpada H4 12V"},
    {30, "Radiador de água"},
};

// Each product is its own similarity group; preco is the market price the suppliers'
// answers are spread around.
struct Produto
{
    // Also stored as GrupoSim, so product 101 is in group 101. Rows of kSimilares use the same
    // number in grupo to belong to it.
    int cod;
    const char *codFabr;
    int fabr;
    int desc;
    const char *cna;
    // Not stored in Produtos: it only feeds the prices insertItems() computes.
    double preco;
};
const Produto kProdutos[] = {
    {101, "W712/95", 2, 1, "CNA-0010712", 24.90},      {102, "PSL55", 3, 1, "CNA-0010055", 18.50},
    {103, "0986B00025", 1, 1, "CNA-0010025", 22.40},   {104, "C27192/1", 2, 2, "CNA-0020192", 46.80},
    {105, "ARL2295", 3, 2, "CNA-0022295", 38.70},      {106, "PSC730", 3, 3, "CNA-0030730", 29.90},
    {107, "0450905273", 1, 3, "CNA-0035273", 41.20},   {108, "CU2442", 2, 4, "CNA-0042442", 35.60},
    {109, "PD/580", 4, 5, "CNA-0050580", 89.90},       {110, "0986BB0157", 1, 5, "CNA-0050157", 112.00},
    {111, "RF3012", 4, 6, "CNA-0063012", 154.30},      {112, "DF2457", 15, 6, "CNA-0062457", 168.90},
    {113, "FI/107", 4, 7, "CNA-0070107", 72.50},       {114, "GP32009", 5, 8, "CNA-0082009", 219.00},
    {115, "SP378", 6, 8, "CNA-0080378", 245.50},       {116, "HG33022", 9, 9, "CNA-0093022", 198.40},
    {117, "BKR6E", 7, 10, "CNA-0100006", 19.90},       {118, "FR7DC+", 1, 10, "CNA-0100007", 17.40},
    {119, "SCT-40", 7, 11, "CNA-0110040", 129.00},     {120, "F000ZS0103", 1, 12, "CNA-0120103", 289.90},
    {121, "CT1028", 16, 13, "CNA-0131028", 98.70},     {122, "5539XS", 12, 13, "CNA-0135539", 92.30},
    {123, "T43076", 12, 14, "CNA-0143076", 134.80},    {124, "6PK1035", 16, 15, "CNA-0151035", 45.90},
    {125, "VKBA3525", 8, 16, "CNA-0163525", 176.00},   {126, "VKPC81230", 8, 17, "CNA-0171230", 158.60},
    {127, "JC0457", 13, 18, "CNA-0180457", 87.40},     {128, "01288BRG", 11, 19, "CNA-0191288", 26.30},
    {129, "826818", 10, 20, "CNA-0206818", 612.00},    {130, "N9900", 9, 21, "CNA-0219900", 54.80},
    {131, "N1026", 9, 22, "CNA-0221026", 63.50},       {132, "JBL1020", 15, 23, "CNA-0231020", 39.90},
    {133, "N1256", 9, 24, "CNA-0241256", 187.20},      {134, "VKJA5547", 8, 25, "CNA-0255547", 265.00},
    {135, "0258006046", 1, 26, "CNA-0266046", 319.90}, {136, "CM-2210", 5, 27, "CNA-0272210", 118.40},
    {137, "3397118932", 1, 28, "CNA-0288932", 49.90},  {138, "1987302041", 1, 29, "CNA-0292041", 14.90},
    {139, "732516", 10, 30, "CNA-0302516", 489.00},    {140, "WO340", 14, 1, "CNA-0010340", 16.80},
};

// Alternative makes the buyer accepts (Cotar 'S') or not ('N'); a row of another group is never
// listed with the product.
struct Similar
{
    int codPro;
    // A maker's code as text, not a product number: it may be that of another product here (PSL55
    // is 102) or of none (OC474).
    const char *codSim;
    int fabr;
    const char *cotar;
    // Equal to codPro except in the row of PD/199, whose 999 puts it outside the group of product
    // 109.
    int grupo;
};
const Similar kSimilares[] = {
    {101, "PSL55", 3, "S", 101},    {101, "WO340", 14, "S", 101},   {101, "OC474", 13, "S", 101},
    {101, "P7058", 1, "N", 101},    {103, "W712/83", 2, "S", 103},  {103, "PSL315", 3, "S", 103},
    {104, "ARL2295", 3, "S", 104},  {104, "LX1780", 13, "S", 104},  {106, "WK730/1", 2, "S", 106},
    {109, "N-586", 1, "S", 109},    {109, "HQJ2205", 15, "S", 109}, {109, "PD/199", 4, "N", 999},
    {111, "BD5510", 15, "S", 111},  {114, "SP1120", 6, "S", 114},   {114, "HG41171", 9, "S", 114},
    {117, "FR8DC", 1, "S", 117},    {117, "BKR5E", 7, "N", 117},    {121, "5495XS", 12, "S", 121},
    {125, "BAR-0042", 1, "S", 125}, {128, "BRG0128", 11, "N", 128}, {130, "TD2045", 15, "S", 130},
    {133, "JBA1256", 15, "S", 133}, {137, "AP22U", 1, "S", 137},    {139, "RM-8031", 13, "S", 139},
};

struct Fornecedor
{
    int cod;
    const char *nome;
    const char *cnpj;
    // Held here as typed; seed() passes it through CodificarSenha() before storing it. It is read
    // as Latin-1, unlike the other texts, so keep it to plain ASCII.
    const char *senha;
    // Multiplies the market price in otherSupplierPrice(): 0.96 answers about 4% below it, before
    // the spread. The demo supplier's own factor is not used, since its prices come from other
    // branches of insertItems().
    double fator;
};
const Fornecedor kFornecedores[] = {
    {1, "Distribuidora Demonstração de Autopeças Ltda.", "11222333000181", "DEMO", 1.00},
    {2, "Comercial Paulista de Peças S.A.", "45789123000191", "PAUL24", 0.96},
    {3, "Rodoparts Distribuidora Ltda.", "09345678000180", "RODO77", 1.04},
    {4, "Minas Freios e Embreagens Ltda.", "21876543000147", "MFE913", 0.99},
    {5, "Sul Diesel Comércio de Peças Ltda.", "33669912000100", "SULD55", 1.08},
};

struct Pedido
{
    int cod;
    const char *observacao;
};
const Pedido kPedidos[] = {
    {998, "Compra de janeiro - cotação encerrada"},
    {1001, "Reposição mensal de estoque - entrega em até 5 dias úteis"},
    {1002, "Pedido urgente para a oficina de linha pesada"},
};

struct PedidoItem
{
    int pedido;
    // Starts again at 1 in each order.
    int seq;
    int codPro;
    int qtde;
    // Only "S" lines become quotation items; the others are still stored as lines of the order.
    const char *cotar;
};
// The order of the rows matters, because itemsOf() merges only neighbours. In order 1001 the two
// lines of product 109 (8 and 4) become one item of 12, and the three of 130 (6, 2 and 1) one of
// 9.
const PedidoItem kPedidoItens[] = {
    {998, 1, 140, 20, "S"},  {998, 2, 113, 6, "S"},    {998, 3, 132, 4, "S"},   {998, 4, 136, 2, "S"},
    {1001, 1, 101, 20, "S"}, {1001, 2, 104, 10, "S"},  {1001, 3, 109, 8, "S"},  {1001, 4, 109, 4, "S"},
    {1001, 5, 114, 6, "S"},  {1001, 6, 117, 40, "S"},  {1001, 7, 121, 5, "N"},  {1001, 8, 125, 4, "S"},
    {1001, 9, 128, 10, "S"}, {1001, 10, 130, 6, "S"},  {1001, 11, 130, 2, "S"}, {1001, 12, 130, 1, "S"},
    {1001, 13, 135, 3, "S"}, {1001, 14, 137, 12, "S"}, {1002, 1, 103, 15, "S"}, {1002, 2, 106, 10, "S"},
    {1002, 3, 111, 4, "S"},  {1002, 4, 111, 2, "S"},   {1002, 5, 116, 4, "S"},  {1002, 6, 119, 6, "N"},
    {1002, 7, 123, 3, "S"},  {1002, 8, 126, 2, "S"},   {1002, 9, 129, 2, "S"},  {1002, 10, 133, 4, "S"},
    {1002, 11, 139, 1, "S"},
};

// The code of the single shopping list: all rows of kListaItens are stored under it, and
// quotations refer to it through pub.
constexpr int kListaPub = 501;
struct ListaItem
{
    int seq;
    int codPro;
    int qtd;
};
// Product 124 stands on two lines in a row, 10 and 5, which a quotation turns into one item of 15.
const ListaItem kListaItens[] = {
    {1, 102, 30}, {2, 105, 12}, {3, 110, 8}, {4, 118, 24}, {5, 124, 10}, {6, 124, 5}, {7, 131, 6}, {8, 138, 20},
};

// itens: whether the items are stored already (those of the demo supplier's open quotations
// are built by the program on their first opening).
struct Cotacao
{
    int cod;
    int codFor;
    // Each row sets either pedido or pub, not both. itemsOf() looks at pedido alone and takes the
    // shopping list when it is empty.
    std::optional<int> pedido;
    std::optional<int> pub;
    // 0 while the quotation is open, 1 once closed. For the demo supplier it also decides where
    // insertItems() takes the prices from.
    int status;
    bool itens;
    const char *observacao;
};
// Of the demo supplier's open quotations, 9002 is the one with its items stored: kRespostas takes
// effect only through insertItems(), and kOfertas refers to its products.
const Cotacao kCotacoes[] = {
    {9001, 1, 1001, std::nullopt, 0, false, "Resposta até sexta-feira"},
    {9002, 1, 1002, std::nullopt, 0, true, "Urgente"},
    {9003, 1, std::nullopt, kListaPub, 0, false, "Lista de compras da filial"},
    {9004, 1, 998, std::nullopt, 1, true, "Encerrada"},
    {9101, 2, 1001, std::nullopt, 0, true, nullptr},
    {9102, 3, 1001, std::nullopt, 1, true, nullptr},
    {9103, 4, 1001, std::nullopt, 0, true, nullptr},
    {9104, 5, 1001, std::nullopt, 1, true, nullptr},
    {9201, 2, 1002, std::nullopt, 1, true, nullptr},
    {9202, 3, 1002, std::nullopt, 0, true, nullptr},
    {9203, 4, 1002, std::nullopt, 1, true, nullptr},
    {9204, 5, 1002, std::nullopt, 0, true, nullptr},
    {9301, 2, std::nullopt, kListaPub, 1, true, nullptr},
    {9302, 3, std::nullopt, kListaPub, 0, true, nullptr},
    {9303, 4, std::nullopt, kListaPub, 1, true, nullptr},
    {9401, 2, 998, std::nullopt, 1, true, nullptr},
};

// Prices the demo supplier typed already in its open quotation 9002 (the rest are still 0).
struct Resposta
{
    // A row counts only when both this and codPro match an item being inserted; one for a product
    // outside the quotation would be ignored without an error.
    int cotacao;
    int codPro;
    double preco;
    const char *observacao;
};
const Resposta kRespostas[] = {
    {9002, 103, 21.90, "Entrega em 2 dias"},
    {9002, 106, 30.50, nullptr},
    {9002, 111, 149.00, nullptr},
    {9002, 126, 162.40, "Marca original"},
};

struct Oferta
{
    int cotacao;
    int codPro;
    // Numbers the offers within one product of one quotation, starting at 1.
    int codOferta;
    const char *codFabr;
    const char *fabricante;
    double valor;
    // Empty means that no stock figure is given, which is kept apart from a stock of 0.
    std::optional<double> estoque;
};
const Oferta kOfertas[] = {
    {9002, 103, 1, "OC474", "Mahle", 20.80, 35},
    {9002, 103, 2, "PSL315", "Tecfil", 17.90, std::nullopt},
    {9002, 111, 1, "BD5510", "TRW", 139.90, 8},
};

// A null pointer gives an invalid QVariant, so a missing text is passed on as no value and not as
// an empty string.
QVariant text(const char *value)
{
    return value ? QVariant(QString::fromUtf8(value)) : QVariant();
}

// Tests whether a value is there, not whether it is zero: a 0 is passed on as 0.
QVariant optional(const std::optional<int> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// Rounds to two decimals, halves away from zero: 25.398 becomes 25.40.
double cents(double value)
{
    return std::round(value * 100.0) / 100.0;
}

// Returns a reference into the constant table, valid for the whole run. The code must be one of
// kProdutos.
const Produto &produto(int cod)
{
    for (const Produto &p : kProdutos)
        if (p.cod == cod)
            return p;
    // Reaching this is undefined behaviour, not an error that can be caught: a product added to
    // kPedidoItens or kListaItens needs its row in kProdutos too.
    Q_UNREACHABLE();
}

// The source lines of a quotation, merged as the program merges them on the first opening:
// consecutive lines of one product become one item; order lines not marked for quoting drop out.
QList<std::pair<int, int>> itemsOf(const Cotacao &cotacao)
{
    QList<std::pair<int, int>> items; // product, quantity
    // Compares with the last item only, so a product that comes back after a different one starts
    // a second item.
    const auto add = [&](int codPro, int qtd) {
        if (!items.isEmpty() && items.last().first == codPro)
            items.last().second += qtd;
        else
            items.append({codPro, qtd});
    };
    // Lines not marked "S" never reach add(), so they do not separate two lines of one product
    // around them. Order 1002 has eleven lines and yields nine items: 111 is merged (4 + 2 = 6)
    // and 119 drops out.
    if (cotacao.pedido) {
        for (const PedidoItem &line : kPedidoItens)
            if (line.pedido == *cotacao.pedido && QByteArray(line.cotar) == "S")
                add(line.codPro, line.qtde);
    } else {
        // The whole list is taken, without a look at cotacao.pub, as there is only one list.
        for (const ListaItem &line : kListaItens)
            add(line.codPro, line.qtd);
    }
    return items;
}

// Another supplier's answer: its factor applied to the market price, with a small spread per
// product so that the ranking differs from item to item; every seventh product left unpriced.
double otherSupplierPrice(const Fornecedor &fornecedor, int codPro)
{
    // Adding the supplier's code makes the gaps fall on different products for each supplier:
    // supplier 2 leaves 103 unpriced, since 105 is a multiple of 7. The price 0 stands for no
    // answer.
    if ((codPro + fornecedor.cod) % 7 == 0)
        return 0.0;
    // The remainder runs from 0 to 8, so the spread goes from 0.96 to 1.04. For product 101 and
    // supplier 2: 3737 + 22 = 3759, remainder 6, spread 1.02.
    const double spread = 1.0 + ((codPro * 37 + fornecedor.cod * 11) % 9 - 4) / 100.0;
    // With that spread, product 101 from supplier 2 costs 24.90 * 0.96 * 1.02 = 24.382, stored as
    // 24.38.
    return cents(produto(codPro).preco * fornecedor.fator * spread);
}

// Works like produto(): the code must be in kFornecedores, or the end of the function is undefined
// behaviour.
const Fornecedor &fornecedor(int cod)
{
    for (const Fornecedor &f : kFornecedores)
        if (f.cod == cod)
            return f;
    Q_UNREACHABLE();
}

// Stores one row per merged item. The price comes from one of three sources, chosen by whose
// quotation it is and, for the demo supplier, by its status.
void insertItems(SqlConnection &db, const Cotacao &cotacao)
{
    const QString sql = QStringLiteral("INSERT INTO CotacaoFornecedorProd (CodCotacao, CodPro, Qtd, Preco, "
                                       "Observacao) VALUES ($1, $2, $3, $4, $5)");
    for (const auto &[codPro, qtd] : itemsOf(cotacao)) {
        double preco = 0.0;
        QVariant observacao;
        // Other suppliers get computed prices even while their quotation is open.
        if (cotacao.codFor != kDemoCodFor) {
            preco = otherSupplierPrice(fornecedor(cotacao.codFor), codPro);
        } else if (cotacao.status != 0) {
            // A closed quotation of the demo supplier is priced throughout at 2% above the market:
            // product 140 at 16.80 gives 17.136, stored as 17.14.
            preco = cents(produto(codPro).preco * 1.02);
        } else {
            // An item without a match keeps the price 0 and no remark, as product 116 does in
            // 9002.
            for (const Resposta &r : kRespostas)
                if (r.cotacao == cotacao.cod && r.codPro == codPro) {
                    preco = r.preco;
                    observacao = text(r.observacao);
                }
        }
        db.execute(sql, {cotacao.cod, codPro, qtd, preco, observacao});
    }
}

// Rows that others refer to go in first: makers and descriptions before products, orders before
// their lines, quotations before items and offers. Keep that order when adding a table. It opens
// no transaction of its own and relies on the caller's.
void seed(SqlConnection &db)
{
    db.execute(QStringLiteral("INSERT INTO Config (CodEmpresa, Empresa) VALUES ($1, $2)"), {kCodEmpresa, text(kEmpresa)});
    for (const Fornecedor &f : kFornecedores)
        db.execute(QStringLiteral("INSERT INTO Fornecedores (CodFor, NomeFor, CnpjFor, Senha) "
                                  "VALUES ($1, $2, $3, $4)"),
                   {f.cod, text(f.nome), text(f.cnpj), CodificarSenha(QString::fromLatin1(f.senha))});
    for (const Fabricante &f : kFabricantes)
        db.execute(QStringLiteral("INSERT INTO Fabricantes (CodFabr, DesFabr) VALUES ($1, $2)"), {f.cod, text(f.nome)});
    for (const Descricao &d : kDescricoes)
        db.execute(QStringLiteral("INSERT INTO DescProd (CodDescPro, DescDescPro) VALUES ($1, $2)"),
                   {d.cod, text(d.texto)});
    // p.cod is passed twice, as the product's code and as its GrupoSim.
    for (const Produto &p : kProdutos)
        db.execute(QStringLiteral("INSERT INTO Produtos (CodPro, CodProFabr, CodFabr, CodDescPro, GrupoSim, "
                                  "CNA) VALUES ($1, $2, $3, $4, $5, $6)"),
                   {p.cod, text(p.codFabr), p.fabr, p.desc, p.cod, text(p.cna)});
    for (const Similar &s : kSimilares)
        db.execute(QStringLiteral("INSERT INTO Similares (CodPro, CodSim, CodFabr, Cotar, GrupoSim) "
                                  "VALUES ($1, $2, $3, $4, $5)"),
                   {s.codPro, text(s.codSim), s.fabr, text(s.cotar), s.grupo});
    for (const Pedido &p : kPedidos)
        db.execute(QStringLiteral("INSERT INTO PedidoDeCompra (CodPedCompra, CodEmpresa, Observacao) "
                                  "VALUES ($1, $2, $3)"),
                   {p.cod, kCodEmpresa, text(p.observacao)});
    for (const PedidoItem &i : kPedidoItens)
        db.execute(QStringLiteral("INSERT INTO PedidodeCompraItens (CodPedCompra, Seq, CodPro, Qtde, Cotar) "
                                  "VALUES ($1, $2, $3, $4, $5)"),
                   {i.pedido, i.seq, i.codPro, i.qtde, text(i.cotar)});
    for (const ListaItem &i : kListaItens)
        db.execute(QStringLiteral("INSERT INTO ListaCompras (CodPub, Seq, CodPro, Qtd) VALUES ($1, $2, $3, $4)"),
                   {kListaPub, i.seq, i.codPro, i.qtd});
    for (const Cotacao &c : kCotacoes) {
        db.execute(QStringLiteral("INSERT INTO CotacaoFornecedor (CodCotacao, CodFor, CodEmpresa, CodPedCompra, "
                                  "CodPub, Status, Observacao) VALUES ($1, $2, $3, $4, $5, $6, $7)"),
                   {c.cod, c.codFor, kCodEmpresa, optional(c.pedido), optional(c.pub), c.status, text(c.observacao)});
        // Without the flag only the quotation's own row is stored, and its items are left to the
        // first opening.
        if (c.itens)
            insertItems(db, c);
    }
    // Comes after the loop above, so that the items of 9002 these offers belong to are already
    // stored.
    for (const Oferta &o : kOfertas)
        db.execute(QStringLiteral("INSERT INTO CotacaoOferta (CodCotacao, CodPro, CodOferta, CodProFabr, "
                                  "Fabricante, Valor, Estoque) VALUES ($1, $2, $3, $4, $5, $6, $7)"),
                   {o.cotacao, o.codPro, o.codOferta, text(o.codFabr), text(o.fabricante), o.valor,
                    o.estoque ? QVariant(*o.estoque) : QVariant()});
}

} // namespace

// May be called again on a database that is already set up: it then changes nothing and says so in
// its result. It throws when only some of the tables exist.
DemoOutcome initDemoDatabase(SqlConnection &connection)
{
    // The check, the schema and the rows share one transaction, so a failure halfway does not
    // leave a partly filled database to be taken for a complete one.
    return inTransaction(connection, QStringLiteral("BEGIN"), [&] {
        const QStringList present = existingReferenceTables(connection);
        // Only the number of tables is compared, not their contents: a full set of tables without
        // any rows also counts as already there.
        if (present.size() == referenceTables().size())
            return DemoOutcome::AlreadyThere;
        // Thrown before anything is created; the message lists the tables found, so that the user
        // can tell what is in the way.
        if (!present.isEmpty())
            throw Error(QStringLiteral("O banco de dados já tem parte das tabelas (%1); os dados de "
                                       "demonstração só são criados num banco vazio.")
                            .arg(present.join(QStringLiteral(", "))));
        createReferenceSchema(connection);
        seed(connection);
        return DemoOutcome::Created;
    });
}

} // namespace cotacao::server
