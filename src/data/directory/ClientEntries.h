#pragma once

#include <QList>
#include <QString>

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::data::directory {

inline constexpr int kNomeWidth = 50;
inline constexpr int kCnpjWidth = 18;
inline constexpr int kEnderecoWidth = 100;
inline constexpr int kSenhaWidth = 10;
// Blank positions of the mask are stored as spaces, its punctuation with the value.
inline constexpr char kCnpjMask[] = "99.999.999/9999-99";

// One client entry; an empty value is a column without a value.
struct ClientEntry
{
    QString nome;
    QString cnpj;
    QString endereco;
    QString senha; // in clear

    friend bool operator==(const ClientEntry &, const ClientEntry &) = default;
};

// Declares Nome, CNPJ, Endereco and Senha on the directory's dataset.
void declareClientFields(ClientDataSet &dataSet);
// Every entry in directory order, without moving the current row.
QList<ClientEntry> entriesOf(const ClientDataSet &dataSet);
// Replaces the rows of the open dataset by the entries.
void fillClientDataSet(ClientDataSet &dataSet, const QList<ClientEntry> &entries);

} // namespace cotacao::data::directory
