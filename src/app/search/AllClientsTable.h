#pragma once

#include <QList>
#include <QString>

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app::search {

struct ClientAnswer;

// The rows of the window of all clients (cdsTodasCotacoes): CLIENTE, EMPRESA, CODPEDCOMPRA,
// CODCOTACAO, OBSERVACAO, ITENS ("—" for a quotation never opened), RESPONDIDOS, and the
// internal IndiceCliente (the client's position in the directory). A client that could not
// list has one row, its message in OBSERVACAO and no CODCOTACAO.
void declareTodasCotacoes(data::ClientDataSet &table);

// One client of the directory as the table shows it; no answer while it has not answered.
struct ClientRows
{
    QString nome;
    const ClientAnswer *answer = nullptr;
};

// Writes the table again from the clients' answers, grouped by client in directory order and
// each client's quotations in its answer's order. The table's order (a sorted column) stays in
// force, and a current row other than the first stays on the same client's same quotation
// when it is still there (else the first row is current).
void preencherTodasCotacoes(data::ClientDataSet &table, const QList<ClientRows> &clients);

// The table's current row: the client's position (-1 without rows) and the quotation (0 on a
// client's error row).
struct TableRow
{
    int client = -1;
    int codCotacao = 0;
};
TableRow currentRow(const data::ClientDataSet &table);

} // namespace cotacao::app::search
