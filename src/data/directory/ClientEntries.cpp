/*
 * Moves client entries between plain structs and the text columns of a ClientDataSet. Reading and
 * filling find the columns by the same names that declareClientFields gives them, so a changed
 * name has to change for all three.
 */
#include "ClientEntries.h"

#include "data/ClientDataSet.h"

namespace cotacao::data::directory {

namespace {

const QString kNome = QStringLiteral("Nome");
const QString kCnpj = QStringLiteral("CNPJ");
const QString kEndereco = QStringLiteral("Endereco");
const QString kSenha = QStringLiteral("Senha");

} // namespace

void declareClientFields(ClientDataSet &dataSet)
{
    // These are the widths readDirectory cuts to, so an entry loaded from the file fits its
    // columns.
    for (const auto &[name, width] : {std::pair{kNome, kNomeWidth}, std::pair{kCnpj, kCnpjWidth},
                                      std::pair{kEndereco, kEnderecoWidth}, std::pair{kSenha, kSenhaWidth}}) {
        FieldDef def;
        def.name = name;
        def.type = FieldType::Text;
        def.size = width;
        dataSet.addField(def);
    }
}

QList<ClientEntry> entriesOf(const ClientDataSet &dataSet)
{
    const int nome = dataSet.fieldIndex(kNome);
    const int cnpj = dataSet.fieldIndex(kCnpj);
    const int endereco = dataSet.fieldIndex(kEndereco);
    const int senha = dataSet.fieldIndex(kSenha);
    QList<ClientEntry> entries;
    // A closed dataset gives an empty list instead of an error.
    if (!dataSet.isActive())
        return entries;
    for (int row = 0; row < dataSet.recordCount(); ++row) {
        entries.append({dataSet.valueAt(row, nome).toString(), dataSet.valueAt(row, cnpj).toString(),
                        dataSet.valueAt(row, endereco).toString(), dataSet.valueAt(row, senha).toString()});
    }
    return entries;
}

void fillClientDataSet(ClientDataSet &dataSet, const QList<ClientEntry> &entries)
{
    dataSet.emptyDataSet();
    for (const ClientEntry &entry : entries) {
        dataSet.append();
        // The pairs hold references, not copies; the names and the entry outlive the array.
        const std::pair<const QString &, const QString &> values[] = {
            {kNome, entry.nome}, {kCnpj, entry.cnpj}, {kEndereco, entry.endereco}, {kSenha, entry.senha}};
        for (const auto &[field, value] : values) {
            // An empty value is not set at all, so the column stays without a value, as
            // ClientEntry defines it.
            if (!value.isEmpty())
                dataSet.setValue(field, value);
        }
        dataSet.post();
    }
}

} // namespace cotacao::data::directory
