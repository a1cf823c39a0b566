/*
 * Derives dataset field definitions from the protocol's column descriptions and provides the fixed
 * column lists. Each list is built on first use and returned by reference, so it stays valid for
 * the rest of the run. The order inside a list is part of the agreement, since row values carry no
 * column names.
 */
#include "Contract.h"

namespace cotacao::protocol {

namespace {

// Only key columns get InWhere and InKey; a written column gets InUpdate alone.
unsigned providerFlagsOf(ColumnRole role)
{
    switch (role) {
    case ColumnRole::Key:
        return data::InUpdate | data::InWhere | data::InKey;
    case ColumnRole::Written:
        return data::InUpdate;
    case ColumnRole::ReadOnly:
        break;
    }
    // ReadOnly ends here, as does a value outside the enum.
    return data::NoFlags;
}

} // namespace

data::FieldDef fieldDefOf(const Column &column)
{
    data::FieldDef def;
    def.name = QString::fromLatin1(column.name);
    def.type = column.type;
    def.size = column.size;
    def.required = column.required;
    def.providerFlags = providerFlagsOf(column.role);
    return def;
}

QList<data::FieldDef> fieldDefsOf(const QList<Column> &columns)
{
    QList<data::FieldDef> defs;
    defs.reserve(columns.size());
    for (const Column &column : columns)
        defs.append(fieldDefOf(column));
    return defs;
}

const QList<Column> &itemColumns()
{
    using namespace item;
    static const QList<Column> columns{CodCotacao, CodPro, Qtd, Preco, Observacao, CodProFabr, DescDescPro, DesFabr, Cna};
    return columns;
}

const QList<Column> &offerColumns()
{
    using namespace offer;
    static const QList<Column> columns{CodOferta, CodCotacao, CodPro, CodProFabr, Fabricante, Valor, Estoque};
    return columns;
}

const QList<Column> &similarColumns()
{
    using namespace similar;
    static const QList<Column> columns{CodCotacao, CodPro, CodSim, DesFabr};
    return columns;
}

const QList<Column> &offerDataSetColumns()
{
    using namespace offer;
    // Same columns as offerColumns, with CodOferta moved from first to third place.
    static const QList<Column> columns{CodCotacao, CodPro, CodOferta, CodProFabr, Fabricante, Valor, Estoque};
    return columns;
}

} // namespace cotacao::protocol
