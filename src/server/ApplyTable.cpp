#include "ApplyTable.h"

namespace cotacao::server {

using data::FieldType;

const ApplyColumn &ApplyTable::column(qsizetype index) const
{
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

const ApplyTable &applyTableOf(ProviderId provider)
{
    static const ApplyTable items = withColumns({"CotacaoFornecedorProd",
                                  {{"CodCotacao", FieldType::Integer, 0, true}, {"CodPro", FieldType::Integer, 0, true}},
                                  {{"Qtd", FieldType::Integer, 0, true},
                                   {"Preco", FieldType::Float, 0, true},
                                   {"Observacao", FieldType::Text, 200, false}},
                                  true});
    static const ApplyTable offers = withColumns({"CotacaoOferta",
                                   {{"CodCotacao", FieldType::Integer, 0, true},
                                    {"CodPro", FieldType::Integer, 0, true},
                                    {"CodOferta", FieldType::Integer, 0, true}},
                                   {{"CodProFabr", FieldType::Text, 20, true},
                                    {"Fabricante", FieldType::Text, 40, true},
                                    {"Valor", FieldType::Float, 0, true},
                                    {"Estoque", FieldType::Float, 0, false}},
                                   false});
    return provider == ProviderId::Ofertas ? offers : items;
}

} // namespace cotacao::server
