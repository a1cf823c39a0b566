/*
 * Lists one client's open quotations on a new session and packs the outcome into a ClientAnswer.
 * Connecting and listing come first, then the password check, then a query for the progress of the
 * stored quotations, which is joined to the listing by CodCotacao. The session goes into the
 * answer only when all of that succeeded; otherwise it is destroyed here and the answer carries an
 * error or an unknown server.
 */
#include "ClientListing.h"

#include "data/Error.h"
#include "protocol/Contract.h"
#include "protocol/ErrorCodes.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace cotacao::app::search {

namespace {

using Progress = std::pair<int, int>; // items, answered

// One query covers all the supplier's stored quotations, so the listing needs no query per row. A
// quotation without a row in the result has no entry in the hash.
QHash<int, Progress> readProgress(data::ClientDataSet &cdsAux, int codFor)
{
    // The company query may have left cdsAux open, which happens when it did not return exactly
    // one row.
    cdsAux.close();
    cdsAux.setCommandText(protocol::itemProgressQuery(codFor));
    cdsAux.open();
    const int codCotacao = cdsAux.fieldIndex(QStringLiteral("CodCotacao"));
    const int itens = cdsAux.fieldIndex(QStringLiteral("Itens"));
    const int respondidos = cdsAux.fieldIndex(QStringLiteral("Respondidos"));
    QHash<int, Progress> progress;
    for (int row = 0; row < cdsAux.viewRowCount(); ++row)
        progress.insert(cdsAux.valueAt(row, codCotacao).toInt(),
                        {cdsAux.valueAt(row, itens).toInt(), cdsAux.valueAt(row, respondidos).toInt()});
    cdsAux.close();
    return progress;
}

QList<ListedQuotation> quotationsOf(data::ClientDataSet &listing, const QHash<int, Progress> &progress)
{
    QList<ListedQuotation> quotations;
    for (listing.first(); !listing.eof(); listing.next()) {
        ListedQuotation quotation;
        quotation.codCotacao = listing.value(QStringLiteral("CODCOTACAO")).toInt();
        quotation.codPedCompra = listing.value(QStringLiteral("CODPEDCOMPRA")).toInt();
        quotation.empresa = listing.asString(QStringLiteral("EMPRESA"));
        quotation.observacao = listing.asString(QStringLiteral("OBSERVACAO"));
        const auto found = progress.constFind(quotation.codCotacao);
        // A quotation missing from the hash keeps itens empty, not 0. With an entry of {12, 5} it
        // gets 12 items, 5 of them answered.
        if (found != progress.constEnd()) {
            quotation.itens = found->first;
            quotation.respondidos = found->second;
        }
        quotations.append(quotation);
    }
    std::sort(quotations.begin(), quotations.end(),
              [](const ListedQuotation &a, const ListedQuotation &b) { return a.codCotacao > b.codCotacao; });
    return quotations;
}

} // namespace

ClientAnswer listarCliente(const ClientServer &client)
{
    ClientAnswer answer;
    try {
        auto session = std::make_unique<ClientSession>();
        const Listing listing = session->conectarEListar(client);
        // Only a listed row carries a password to compare. A listing without rows is a success: no
        // error, no quotations, codFor 0 and the session kept.
        if (listing.hasRows && !listing.senhaConfere) {
            answer.error = QString::fromUtf16(protocol::kLoginRefusedMessage);
            return answer;
        }
        answer.codFor = listing.codFor;
        // The progress is read on cdsAux while the listing stays open in cdsCotacaoCliente, so
        // neither disturbs the other.
        if (listing.hasRows)
            answer.quotations = quotationsOf(session->cdsCotacaoCliente, readProgress(session->cdsAux, listing.codFor));
        answer.session = std::move(session);
    } catch (const remote::UnknownServerIdentity &unknown) {
        answer.unknownServer = unknown;
    } catch (const Error &error) {
        answer.error = error.message();
    } catch (const std::exception &error) {
        // It runs on a thread of its own: nothing may leave it.
        answer.error = QString::fromLocal8Bit(error.what());
    }
    return answer;
}

} // namespace cotacao::app::search
