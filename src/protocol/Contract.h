#pragma once

#include "data/Field.h"

#include <QList>
#include <QString>

// What the program and the purchasing server agree on beyond the frames: the providers, their
// parameter, the columns of the items, offers and similar products, and the command texts the
// program sends to dspConsultas. Both sides take them from here.
namespace cotacao::protocol {

inline constexpr char kDspConsultas[] = "dspConsultas";                         // command texts
inline constexpr char kDspCotacaoFornecedorProd[] = "dspCotacaoFornecedorProd"; // quotation items
inline constexpr char kDspCotacaoOferta[] = "dspCotacaoOferta";                 // product offers

// The one parameter of the items and offers providers: the quotation's code.
inline constexpr char kParamCodCotacao[] = "CodCotacao";

// How applyUpdates treats a column: part of the row's key, written, or only read.
enum class ColumnRole { Key, Written, ReadOnly };

struct Column
{
    const char *name;
    data::FieldType type;
    int size; // text: most characters
    bool required;
    ColumnRole role;
};

// The column as a dataset field: the provider flags follow from its role.
data::FieldDef fieldDefOf(const Column &column);
QList<data::FieldDef> fieldDefsOf(const QList<Column> &columns);

namespace item {
inline constexpr Column CodCotacao{"CODCOTACAO", data::FieldType::Integer, 0, true, ColumnRole::Key};
inline constexpr Column CodPro{"CODPRO", data::FieldType::Integer, 0, true, ColumnRole::Key};
inline constexpr Column Qtd{"QTD", data::FieldType::Integer, 0, true, ColumnRole::Written};
inline constexpr Column Preco{"PRECO", data::FieldType::Float, 0, true, ColumnRole::Written};
inline constexpr Column Observacao{"OBSERVACAO", data::FieldType::Text, 200, false, ColumnRole::Written};
inline constexpr Column CodProFabr{"CODPROFABR", data::FieldType::Text, 20, false, ColumnRole::ReadOnly};
inline constexpr Column DescDescPro{"DESCDESCPRO", data::FieldType::Text, 40, false, ColumnRole::ReadOnly};
inline constexpr Column DesFabr{"DESFABR", data::FieldType::Text, 40, false, ColumnRole::ReadOnly};
inline constexpr Column Cna{"CNA", data::FieldType::Text, 20, false, ColumnRole::ReadOnly};
} // namespace item

namespace offer {
inline constexpr Column CodCotacao = item::CodCotacao;
inline constexpr Column CodPro = item::CodPro;
inline constexpr Column CodOferta{"CODOFERTA", data::FieldType::Integer, 0, true, ColumnRole::Key};
inline constexpr Column CodProFabr{"CODPROFABR", data::FieldType::Text, 20, true, ColumnRole::Written};
inline constexpr Column Fabricante{"FABRICANTE", data::FieldType::Text, 40, true, ColumnRole::Written};
inline constexpr Column Valor{"VALOR", data::FieldType::Float, 0, true, ColumnRole::Written};
inline constexpr Column Estoque{"ESTOQUE", data::FieldType::Float, 0, false, ColumnRole::Written};
} // namespace offer

// The rows of similarProductsQuery, typed as dspConsultas types them (it marks nothing required).
namespace similar {
inline constexpr Column CodCotacao{"CODCOTACAO", data::FieldType::Integer, 0, false, ColumnRole::ReadOnly};
inline constexpr Column CodPro{"CODPRO", data::FieldType::Integer, 0, false, ColumnRole::ReadOnly};
inline constexpr Column CodSim{"CODSIM", data::FieldType::Text, 20, false, ColumnRole::ReadOnly};
inline constexpr Column DesFabr = item::DesFabr;
} // namespace similar

// The columns of each getRecords reply, in the order the server sends them.
const QList<Column> &itemColumns();
const QList<Column> &offerColumns();
const QList<Column> &similarColumns();
// The offers as the program's dataset declares them: the key first.
const QList<Column> &offerDataSetColumns();

// The command texts for dspConsultas, built from fixed pieces and values. Every text value goes
// in as a quoted literal; codes go in as their decimal text.

// 'text' with every single quote inside doubled.
QString quotedText(const QString &text);

QString companyQuery();
// For a server with exactly one company in Config: that company's name goes into every row.
QString singleCompanyListing(const QString &empresa, const QString &cnpj);
// For a server with none or several: each row names the company that published it.
QString multiCompanyListing(const QString &cnpj);

QString itemCountQuery(int codCotacao);
// Per open quotation of the supplier `codFor` that has stored items: CodCotacao, the count of
// its items (Itens) and of those priced above zero (Respondidos).
QString itemProgressQuery(int codFor);
QString purchaseOrderSource(int codCotacao);
QString purchaseListSource(int codCotacao);
QString similarProductsQuery(int codCotacao);

// Every supplier's positive prices for the purchase the quotation belongs to, by product and
// then by ascending price. `codPedCompra` is the item's CodPedCompra in its plain text form: a
// purchase order number or a purchase list's publication number, so it is compared with both
// columns.
QString placementQuery(const QString &codPedCompra);

// The supplier's positive prices on its other quotations of the same company as `codCotacao`
// (open and closed), for the products of that quotation: CodCotacao, CodPro, Preco,
// Observacao, the place among every supplier's positive prices for that product of that
// quotation's purchase (Colocacao, equal prices not merged, the earlier quotation first) and
// how many such prices there are (Fornecedores). By product, the most recent quotation first.
QString priceHistoryQuery(int codCotacao);

} // namespace cotacao::protocol
