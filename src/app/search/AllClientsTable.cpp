/*
 * Builds the rows of the table that shows the quotations of all clients together. The table is
 * declared first; then each fill notes the current row, empties or creates the dataset, appends
 * the rows of each client that has answered, and moves back to the noted row. A row is recognised
 * by the pair of IndiceCliente and CODCOTACAO, which both the noting and the search for it rely
 * on.
 */
#include "AllClientsTable.h"

#include "ClientListing.h"

#include "app/db/ControlsDisabled.h"
#include "data/ClientDataSet.h"
#include "data/directory/ClientEntries.h"

namespace cotacao::app::search {

using data::ClientDataSet;
using data::FieldType;

namespace {

const QString kCliente = QStringLiteral("CLIENTE");
const QString kEmpresa = QStringLiteral("EMPRESA");
const QString kCodPedCompra = QStringLiteral("CODPEDCOMPRA");
const QString kCodCotacao = QStringLiteral("CODCOTACAO");
const QString kObservacao = QStringLiteral("OBSERVACAO");
const QString kItens = QStringLiteral("ITENS");
const QString kRespondidos = QStringLiteral("RESPONDIDOS");
const QString kIndiceCliente = QStringLiteral("IndiceCliente");

// A connection's message names the server's address, up to a hundred characters of it.
constexpr int kObservacaoWidth = 400;

void appendRow(ClientDataSet &table, int client, const QString &nome, const ListedQuotation &quotation)
{
    table.append();
    table.setValue(kIndiceCliente, client);
    table.setValue(kCliente, nome);
    table.setValue(kEmpresa, quotation.empresa);
    table.setValue(kCodPedCompra, quotation.codPedCompra);
    table.setValue(kCodCotacao, quotation.codCotacao);
    table.setValue(kObservacao, quotation.observacao);
    // Without a stored count ITENS stays null and shows as the field's nullText, a dash, while a
    // count of 0 shows as 0.
    if (quotation.itens)
        table.setValue(kItens, *quotation.itens);
    table.setValue(kRespondidos, quotation.respondidos);
    table.post();
}

// CODCOTACAO is left null, which reads back as 0. An error row of client 3 is therefore noted as
// {3, 0} and can be found again after the next fill.
void appendErrorRow(ClientDataSet &table, int client, const QString &nome, const QString &message)
{
    table.append();
    table.setValue(kIndiceCliente, client);
    table.setValue(kCliente, nome);
    table.setValue(kObservacao, message);
    table.post();
}

// Takes the first row in view order where both codes match. The default TableRow has client -1,
// which no row carries, so it leads to the first row.
void moveToRow(ClientDataSet &table, const TableRow &wanted)
{
    const int client = table.fieldIndex(kIndiceCliente);
    const int codCotacao = table.fieldIndex(kCodCotacao);
    for (int row = 0; row < table.viewRowCount(); ++row) {
        if (table.valueAt(row, client).toInt() == wanted.client
            && table.valueAt(row, codCotacao).toInt() == wanted.codCotacao) {
            // View rows count from 0 and record numbers from 1: a match at row 4 is record 5.
            table.moveTo(row + 1);
            return;
        }
    }
    table.first();
}

} // namespace

void declareTodasCotacoes(ClientDataSet &table)
{
    const data::FieldDef fields[] = {
        {.name = kCliente, .type = FieldType::Text, .size = data::directory::kNomeWidth},
        {.name = kEmpresa, .type = FieldType::Text, .size = 50},
        {.name = kCodPedCompra, .type = FieldType::Integer},
        {.name = kCodCotacao, .type = FieldType::Integer},
        {.name = kObservacao, .type = FieldType::Text, .size = kObservacaoWidth},
        {.name = kItens, .type = FieldType::Integer, .nullText = QStringLiteral("—")},
        {.name = kRespondidos, .type = FieldType::Integer},
        {.name = kIndiceCliente, .type = FieldType::Integer, .kind = data::FieldKind::Internal},
    };
    for (const data::FieldDef &field : fields)
        table.addField(field);
    // The rows are derived from the answers and written again at each fill, so no log of their
    // changes is kept.
    table.setLogChanges(false);
}

void preencherTodasCotacoes(ClientDataSet &table, const QList<ClientRows> &clients)
{
    // On the first row nothing was chosen yet: the rows coming in above it do not move it down.
    const TableRow current = table.isActive() && table.recNo() > 1 ? currentRow(table) : TableRow{};
    // Comes after the current row was read, since emptying the table loses it, and holds until the
    // function ends, so the controls do not follow each append or the move back.
    ControlsDisabled controls(table);
    if (table.isActive())
        table.emptyDataSet();
    else
        table.createDataSet();
    // The position in this list is what goes into IndiceCliente, so the list must hold clients
    // that have not answered too, with a null answer; leaving one out would shift the numbers of
    // those after it.
    for (int client = 0; client < clients.size(); ++client) {
        const ClientAnswer *answer = clients.at(client).answer;
        if (!answer)
            continue;
        if (!answer->error.isEmpty())
            appendErrorRow(table, client, clients.at(client).nome, answer->error);
        for (const ListedQuotation &quotation : answer->quotations)
            appendRow(table, client, clients.at(client).nome, quotation);
    }
    moveToRow(table, current);
}

TableRow currentRow(const ClientDataSet &table)
{
    // The default's client of -1 tells an absent row from client 0, which is a valid position.
    if (!table.isActive() || table.isEmpty())
        return {};
    return {table.value(kIndiceCliente).toInt(), table.value(kCodCotacao).toInt()};
}

} // namespace cotacao::app::search
