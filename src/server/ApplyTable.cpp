/*
 * Defines the two writable tables and numbers their columns with the keys first. applyTableOf
 * builds both definitions on its first call and hands out references that stay valid from then on,
 * so callers can keep pointers into them.
 */
#include "ApplyTable.h"

#include "protocol/Contract.h"

namespace cotacao::server {

const ApplyColumn &ApplyTable::column(qsizetype index) const
{
    // With the two keys of items, index 1 is CodPro and index 3 becomes written.at(1), Preco; the
    // index must be below columnCount().
    return index < keys.size() ? keys.at(index) : written.at(index - keys.size());
}

namespace {

QList<QByteArray> namesOf(const QList<ApplyColumn> &columns)
{
    QList<QByteArray> names;
    for (const ApplyColumn &column : columns)
        names.append(QByteArray(column.name));
    return names;
}

ApplyTable withColumns(ApplyTable table)
{
    table.columns = protocol::ChangeColumns(namesOf(table.keys), namesOf(table.written));
    return table;
}

} // namespace

namespace {

// The table's own spelling of the column (it names the column in refusals), with the type,
// size and required flag the program and server agree on.
ApplyColumn stored(const char *tableName, const protocol::Column &column)
{
    return {tableName, column.type, column.size, column.required};
}

} // namespace

const ApplyTable &applyTableOf(ProviderId provider)
{
    namespace item = protocol::item;
    namespace offer = protocol::offer;
    static const ApplyTable items = withColumns(
        {"CotacaoFornecedorProd",
         {stored("CodCotacao", item::CodCotacao), stored("CodPro", item::CodPro)},
         {stored("Qtd", item::Qtd), stored("Preco", item::Preco), stored("Observacao", item::Observacao)},
         true});
    // Seven columns in all; the row buffer in ChangeApplier.cpp holds eight values, so a table
    // wider than that needs kMaxColumns raised.
    static const ApplyTable offers = withColumns(
        {"CotacaoOferta",
         {stored("CodCotacao", offer::CodCotacao), stored("CodPro", offer::CodPro), stored("CodOferta", offer::CodOferta)},
         {stored("CodProFabr", offer::CodProFabr), stored("Fabricante", offer::Fabricante), stored("Valor", offer::Valor),
          stored("Estoque", offer::Estoque)},
         false});
    // Consultas also gets items, so a caller handling a request must rule it out first, as
    // readApplyPayload does.
    return provider == ProviderId::Ofertas ? offers : items;
}

} // namespace cotacao::server
